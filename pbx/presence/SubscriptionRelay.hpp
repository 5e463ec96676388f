#pragma once

#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sip {
class DialogUsageManager;
}

namespace VantPBX {

class B2BUA;
class SubscriptionSession;

/// Relay of the subscriptions the PBX does not serve itself: the layer's server- and
/// client-subscription handler of those event packages, the maker of their dialog sets,
/// and the registry of live relayed subscriptions (handle order, first handle 1).
/// Every callback goes to the SubscriptionSession of its dialog set.
/// Thread: dialog layer; built and dropped with the layer stopped. Holds the sessions
/// unowned (each leaves the registry in its destructor).
class SubscriptionRelay final : public sip::ServerSubscriptionHandler, public sip::ClientSubscriptionHandler {
public:
    /// Registers for each of `events` on both sides.
    SubscriptionRelay(sip::DialogUsageManager& dum, B2BUA& b2bua, std::vector<std::string> events);
    ~SubscriptionRelay() override;
    SubscriptionRelay(const SubscriptionRelay&) = delete;
    SubscriptionRelay& operator=(const SubscriptionRelay&) = delete;

    /// The originator of a new SUBSCRIBE of a relayed package; null for other requests.
    [[nodiscard]] std::shared_ptr<sip::AppDialogSet> createDialogSet(sip::DialogUsageManager& dum,
                                                                     const sip::SipMessage& request);

    void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onTerminated(sip::ServerSubscriptionHandle h) override;
    void onNotifyRejected(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;
    void onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;
    void onExpiredByClient(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe,
                           sip::SipMessage& notify) override;
    void onExpired(sip::ServerSubscriptionHandle h, sip::SipMessage& notify) override;

    void onUpdatePending(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
    void onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
    void onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool outOfOrder) override;
    void onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg) override;
    void onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify) override;
    /// Never retried: the subscriber hears of the failure instead.
    int onRequestRetry(sip::ClientSubscriptionHandle h, int retrySeconds, const sip::SipMessage& response) override;

    std::uint32_t add(SubscriptionSession& session);
    void remove(std::uint32_t handle);
    /// Live sessions, originators and clients alike; any thread (statistics and tests).
    [[nodiscard]] std::size_t sessionCount() const noexcept { return mCount.load(); }
    [[nodiscard]] B2BUA& b2bua() noexcept { return mB2bua; }
    [[nodiscard]] sip::DialogUsageManager& dum() noexcept { return mDum; }

private:
    [[nodiscard]] static SubscriptionSession* sessionOf(const sip::ServerSubscriptionHandle& h);
    [[nodiscard]] static SubscriptionSession* sessionOf(const sip::ClientSubscriptionHandle& h);

    sip::DialogUsageManager& mDum;
    B2BUA& mB2bua;
    std::vector<std::string> mEvents;
    std::uint32_t mNextHandle = 1;
    std::map<std::uint32_t, SubscriptionSession*> mSessions;
    std::atomic<std::size_t> mCount{0};
};

} // namespace VantPBX
