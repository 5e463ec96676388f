#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace sip {

class DialogSet;
class DialogUsageManager;

/// Our registration of one AOR (RFC 3261 section 10.2): refreshes before expiry with
/// the same Call-ID and a rising CSeq, 423 answered with the Min-Expires asked for, a
/// failure offered to the handler for retry (onRequestRetry) before onFailure,
/// removal of our bindings (onRemoved). Keeps the contacts of the last 2xx.
/// With a reg-id in the profile it registers with RFC 5626 outbound: a 439 is retried
/// once without it (section 11.6), the flow the 2xx came over is kept alive through the
/// layer's KeepAliveManager (the registrar's Flow-Timer bounds the interval), and when
/// that flow fails the handler hears onFlowTerminated and we register again at once
/// over a new flow (section 4.5).
/// Thread: dialog layer. Owned by its DialogSet.
class ClientRegistration : public std::enable_shared_from_this<ClientRegistration> {
public:
    ClientRegistration(DialogUsageManager& dum, DialogSet& set, SipMessage request, std::uint32_t expires);

    [[nodiscard]] ClientRegistrationHandle getHandle() { return ClientRegistrationHandle(weak_from_this()); }
    void start();
    /// A new REGISTER now (optionally with another expiry).
    DumResult requestRefresh(std::uint32_t expires = 0);
    /// Expires 0 for our contact; onRemoved when answered.
    DumResult removeMyBindings();
    /// Removes our bindings and ends the usage.
    void end();
    /// The Contacts of the last 2xx (every binding of the AOR, ours included).
    [[nodiscard]] const std::vector<NameAddr>& allContacts() const noexcept { return mContacts; }
    [[nodiscard]] std::uint32_t expires() const noexcept { return mExpires; }
    [[nodiscard]] bool isRegistered() const noexcept { return mRegistered; }
    /// The flow our last 2xx came over (port 0: none yet), and whether the registrar
    /// confirmed outbound for it.
    [[nodiscard]] const Tuple& flow() const noexcept { return mFlow; }
    [[nodiscard]] bool outboundConfirmed() const noexcept { return mOutboundConfirmed; }
    [[nodiscard]] bool usesFlow(const Tuple& flow) const noexcept;
    /// The layer found our flow gone: onFlowTerminated, then a new REGISTER.
    void onFlowFailed();

private:
    void send();
    void onResponse(const SipMessage& response);
    void scheduleRefresh(std::uint32_t seconds);
    void finish();
    void keepFlow(const SipMessage& response);
    void dropFlow();
    [[nodiscard]] bool usesOutbound() const;

    DialogUsageManager& mDum;
    DialogSet& mSet;
    SipMessage mRequest;
    std::uint32_t mExpires;
    std::uint32_t mCSeq = 1;
    std::vector<NameAddr> mContacts;
    std::uint64_t mTimer = 0;
    bool mRegistered = false;
    bool mRemoving = false;
    bool mEnding = false;
    bool mInFlight = false;
    bool mTried423 = false;
    bool mWithoutOutbound = false;   // a 439 came: registering without reg-id
    bool mOutboundConfirmed = false;
    Tuple mFlow;
};

} // namespace sip
