#pragma once

#include "pbx/b2bua/BestFailure.hpp"
#include "pbx/b2bua/TargetList.hpp"
#include "pbx/b2bua/TrunkCalls.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/message/NameAddr.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sip {
class SipMessage;
class Via;
} // namespace sip

namespace VantPBX {

class PagerMessageSession;
class PagerService;

/// Where MESSAGEs go back to a sender known only by the top Via of its request: the From
/// URI (no parameters or headers) at the address and port the request came from, over
/// the transport it came over (a stream transport sends over the connection that is
/// still open to that address).
[[nodiscard]] sip::Uri viaReturnAddress(const sip::Uri& from, const sip::Via& top);

/// One incoming MESSAGE: sent over the conversation's sessions when one matches, else
/// routed like a call (after the service had its routing records read aside, when it can;
/// every target admitted as a call would be) and sent to each target through a new target
/// session; answered once with the first 2xx, a 6xx at once (but in a group that rings
/// every member at once, where the others may still take it), or the best failure when
/// every relay failed and a hunting group has no member left to try. A MESSAGE from a
/// trunk is dialled to its To and routed as the trunk's call would be, by the tenant's
/// inbound rule; replies go back to the sender with the trunk's profile.
/// Thread: dialog layer. Shared by the sessions whose relays it waits for.
class PagerMessageRouter final : public std::enable_shared_from_this<PagerMessageRouter> {
public:
    /// The hop budget a MESSAGE starts from; a smaller Max-Forwards lowers it.
    static constexpr int kMaxForwards = 20;
    /// What a MESSAGE refused for a congested dialog layer tells the sender to wait.
    static constexpr int kCongestedRetryAfterSeconds = 5;

    explicit PagerMessageRouter(PagerService& service);
    ~PagerMessageRouter();

    void onMessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& message);
    /// One relay's outcome; true when the MESSAGE was accepted by it. `relayGone`: the
    /// session relaying it went away unanswered (it ended, or the service stops), and no
    /// further members are tried for this MESSAGE.
    bool processClientResponse(int code, const sip::Uri& answerer, bool relayGone = false);

private:
    /// Where replies to the sender go: its binding the MESSAGE came from, else the address
    /// it was sent from.
    void findWayBack(const sip::SipMessage& message);
    /// Sends the MESSAGE over the pair's established sessions; false when it has none.
    bool relayOverSessions();
    /// After the reads aside: over a session set up meanwhile, else routed.
    void relayOrRoute();
    void route();
    void dispatchRouteTargets();
    /// Every relay failed: a ring group's next members, else the best failure.
    void afterEveryRelayFailed();
    /// The targets are a group that rings all its members at once (simultaneous, page).
    [[nodiscard]] bool ringsAllAtOnce() const;
    void answer(int code);
    /// 503 with Retry-After: the dialog layer was too busy to take the MESSAGE back in time.
    void refuseCongested();

    PagerService& mService;
    sip::ServerPagerMessageHandle mServer;
    PagerMessageSession* mCreatorSession = nullptr;   // made for this MESSAGE, else null
    sip::NameAddr mSender;
    sip::Uri mTarget;      // the address dialled: the conversation's other end
    sip::Uri mRouteUri;    // what is routed: the target, or the number a trunk's inbound rule gave
    std::optional<TrunkInbound> mTrunk;   // set when the MESSAGE came in over a trunk
    sip::Uri mSenderContact;   // where replies to the sender go, with its route set
    std::vector<sip::NameAddr> mSenderRouteSet;
    std::string mContentType;
    std::string mBody;
    int mMaxForwards = kMaxForwards;
    TargetList mTargets{TargetList::Kind::Message};
    int mOutstanding = 0;
    bool mHuntOver = false;   // a relay went away: nothing more is sent
    BestFailure mBest;
};

} // namespace VantPBX
