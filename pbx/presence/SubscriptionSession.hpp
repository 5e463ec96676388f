#pragma once

#include "pbx/b2bua/BestFailure.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"

#include <cstdint>
#include <vector>

namespace sip {
class DialogUsageManager;
class SipMessage;
} // namespace sip

namespace VantPBX {

class SubscriptionRelay;

/// One relayed subscription, back to back (RFC 6665). The originator is the dialog set of
/// the subscriber's SUBSCRIBE: it routes it like a call (one from a trunk by its To,
/// through the tenant's inbound rule) and sends a SUBSCRIBE of its own to each route
/// target through one client session each. The subscriber's SUBSCRIBE is
/// accepted with the first NOTIFY of any target, refused with a 6xx at once, else with
/// the best failure once every target failed; NOTIFYs are relayed back as they come.
/// Either end going away ends the other: the originator ends all its clients, the last
/// client gone ends the subscriber's subscription (410 while it is unanswered).
/// Thread: dialog layer. Owned by its dialog set; the relay's registry and the two ends'
/// links to each other are plain pointers, cleared by the destructor.
class SubscriptionSession final : public sip::AppDialogSet {
public:
    /// The hop budget a subscription starts from; a smaller Max-Forwards lowers it.
    static constexpr int kMaxForwards = 20;
    /// The expiry a relayed SUBSCRIBE asks for when the subscriber's named none.
    static constexpr std::uint32_t kDefaultExpires = 3600;

    /// `originator` null: the originator itself.
    SubscriptionSession(SubscriptionRelay& relay, sip::DialogUsageManager& dum, SubscriptionSession* originator);
    ~SubscriptionSession() override;

    // Originator (the subscriber's side).
    void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe);
    void onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe);
    void onTerminated(sip::ServerSubscriptionHandle h);
    /// One client's outcome; true when the subscriber's SUBSCRIBE was accepted by it.
    bool processClientResponse(int status);

    // Client (one target's side).
    /// A NOTIFY of the target, in `state`; `extension`: a state other than pending or active.
    void onUpdate(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, sip::SubscriptionState state,
                  bool extension);
    void onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify);
    void onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg);

    /// Unlinks a client that ended; the last one gone ends the subscriber's subscription.
    void detachSession(SubscriptionSession& client);

    [[nodiscard]] std::uint32_t handle() const noexcept { return mHandle; }
    [[nodiscard]] bool isOriginator() const noexcept { return mIsOriginator; }

private:
    /// Sends one SUBSCRIBE per route target; the status to refuse with when none was sent.
    [[nodiscard]] int relay(const sip::SipMessage& subscribe, int budget);
    void answer(int status);
    /// The subscriber's subscription, when it can still take a NOTIFY or an answer.
    [[nodiscard]] bool serverLive() const;

    SubscriptionRelay& mRelay;
    std::uint32_t mHandle = 0;
    bool mIsOriginator;
    SubscriptionSession* mOriginator;
    std::vector<SubscriptionSession*> mClients;
    sip::ServerSubscriptionHandle mServer;
    sip::ClientSubscriptionHandle mClient;
    int mOutstanding = 0;
    BestFailure mBest;
    bool mAccepted = false;   // originator: the subscriber's SUBSCRIBE got its 2xx
    bool mAnswered = false;   // client: its outcome went to the originator
};

} // namespace VantPBX
