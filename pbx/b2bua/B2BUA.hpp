#pragma once

#include "pbx/b2bua/B2BSession.hpp"
#include "pbx/b2bua/CallAdmission.hpp"
#include "pbx/b2bua/Forwarding.hpp"
#include "pbx/b2bua/TargetList.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/DumHandlers.hpp"
#include "sip/dum/InviteSessionHandler.hpp"
#include "sip/dum/RegistrationStore.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sip {
class DialogUsageManager;
class RegistrationStore;
} // namespace sip

namespace VantPBX {

/// The auto-answer headers of page calls, from the settings.
struct AutoAnswerHeaders {
    std::int32_t alertInfoKind = 0;   // 1 "info=intercom", 2 the alert web address, else "info=Auto Answer"
    std::string alertInfoUrl;         // kind 2
    bool requireAnswerMode = false;
};

/// Where the B2BUA finds what it routes with. Every function is called on the dialog
/// thread and must not block on the dialog layer.
struct B2BUAServices {
    sip::RegistrationStore* registrations = nullptr;
    /// Null: SDP passes as it came.
    RelayAllocator* relay = nullptr;
    /// Named in rewritten SDP when the relay has no public address of its own.
    std::string localAddress;
    /// The tenant owning a domain (lower case); nullopt when none does.
    std::function<std::optional<CallTenant>(const std::string& domain)> tenantOfDomain;
    /// Found: ringSeconds is the extension's answer time-out (0: no ring timer).
    std::function<ExtensionLookup(const std::string& tenant, const std::string& number, std::int32_t& ringSeconds)>
        findExtension;
    /// The call's record opens: call id, session id, caller URI, caller's display name,
    /// callee URI, tenant name.
    std::function<void(const std::string&, std::uint64_t, const std::string&, const std::string&, const std::string&,
                       const std::string&)>
        callStarted;
    CallRecordSink records;
    /// Admission: calls in progress per domain, a tenant's blacklist (false: unreadable).
    std::function<std::int32_t(const std::string& domain)> tenantCallCount;
    std::function<bool(const std::string& tenant, std::vector<std::string>& numbers)> blacklist;
    /// An admitted call starts counting (session id, caller and callee addresses of
    /// record) and stops when it ends.
    std::function<void(std::uint64_t, const std::string&, const std::string&)> callCounted;
    std::function<void(std::uint64_t)> callUncounted;
    /// Where a call to an unregistered extension goes (its offline rules); null: 480.
    std::function<ForwardDecision(const std::string& tenant, const std::string& number)> offlineForward;
    /// Ring groups: fills `list` with the targets for `uri` when it names a group of the
    /// tenant (members, or the overflow destination); false when it names none or nothing
    /// can ring. Called again with the same list at each re-hunt.
    std::function<bool(const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                       TargetList& list)>
        findGroupRoute;
    /// A group member answered.
    std::function<void(RingGroupConfig& group, const sip::Uri& member)> memberAnswered;
    std::function<AutoAnswerHeaders()> autoAnswer;
    /// The dialog set of a new request other than INVITE (a SUBSCRIBE, a MESSAGE), made by
    /// the service that handles it; null (or no function): the layer's plain dialog set.
    std::function<std::shared_ptr<sip::AppDialogSet>(sip::DialogUsageManager&, const sip::SipMessage&)>
        eventDialogSet;
    /// The voicemail rows' statuses of a tenant's extension, oldest first; false when
    /// they cannot be read.
    std::function<bool(const std::string& tenant, const std::string& user, std::vector<std::uint16_t>& statuses)>
        mailStatuses;
    /// An out-of-dialog REFER (no subscription) for the call leg of the dialog its
    /// Target-Dialog names: the answer code, 0 for 202. Null: such transfers are refused.
    std::function<int(const std::shared_ptr<CallLeg>& leg, const sip::SipMessage& refer)> referNoSub;
};

/// The voicemail counts of one mailbox (RFC 3842 voice-message class).
struct MailCounts {
    std::uint32_t newCount = 0;
    std::uint32_t oldCount = 0;
    std::uint32_t urgentNew = 0;
    std::uint32_t urgentOld = 0;
};

/// Result codes of routing a new call (the final answer the caller gets when not Routed).
enum class [[nodiscard]] RouteResult : int {
    Routed = 0,
    BadSdp = 488,
    Forbidden = 403,
    NotFound = 404,
    Unavailable = 480,
    LoopDetected = 483,
    ServiceUnavailable = 503,
};

/// The PBX's call control on the dialog layer: the layer's invite-session and dialog-set
/// handler and (through a forwarding factory it hands the layer) its dialog-set factory.
/// A new INVITE becomes a B2BSession whose caller leg is the INVITE's dialog set; the
/// call is routed to the bindings of the called extension of the caller's tenant, one
/// fork per binding, with the SDP rewritten through the media relay both ways.
/// Thread: dialog layer for every callback and `endCalls`; constructed and destroyed
/// with the layer stopped. Owns the live sessions' index (weak); the sessions are
/// owned by their legs.
class B2BUA final : public sip::InviteSessionHandler,
                    public sip::DialogSetHandler,
                    public sip::AppDialogSetFactory,
                    public sip::OutOfDialogHandler {
public:
    /// The hop budget a new call starts from; an INVITE's smaller Max-Forwards lowers it.
    static constexpr int kMaxForwards = 20;
    /// Names the caller whose mailbox the voicemail server opens; the PBX alone writes it.
    static constexpr std::string_view kVoicemailCallerHeader = "vantrel-vm-caller";

    B2BUA(sip::DialogUsageManager& dum, B2BUAServices services);

    /// Hands the layer this handler and a factory forwarding to it.
    void attach();

    std::shared_ptr<sip::AppDialogSet> createAppDialogSet(sip::DialogUsageManager& dum,
                                                          const sip::SipMessage& request) override;

    void onNewSession(sip::ServerInviteSessionHandle, sip::OfferAnswerType, const sip::SipMessage&) override;
    void onProvisional(sip::ClientInviteSessionHandle, const sip::SipMessage&) override;
    void onConnected(sip::ClientInviteSessionHandle, const sip::SipMessage&) override;
    void onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage&) override;
    void onTerminated(sip::InviteSessionHandle, sip::TerminatedReason, const sip::SipMessage*) override;
    void onAnswer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override;
    void onOffer(sip::InviteSessionHandle, const sip::SipMessage&, const sip::SdpContents&) override;
    void onOfferRequired(sip::InviteSessionHandle, const sip::SipMessage&) override;
    void onOfferRejected(sip::InviteSessionHandle, const sip::SipMessage*) override;
    void onInfo(sip::InviteSessionHandle, const sip::SipMessage&) override;

    /// Requests outside any dialog: NOTIFY, OPTIONS, REFER; the others get 501.
    void onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::SipMessage& request) override;
    /// Counts the voicemail of `mailbox` (user and host of a tenant's domain) into
    /// `counts`: status 1 is new, every other status old. False when no tenant owns the
    /// host or the rows cannot be read.
    [[nodiscard]] bool getMessageSummary(const sip::Uri& mailbox, MailCounts& counts);

    /// Ends the calls whose relay sessions were lost (a relay restarted or died).
    void endCalls(const std::vector<std::int64_t>& callNumbers);
    /// Calls routed since start and calls alive now.
    [[nodiscard]] std::uint64_t callsRouted() const noexcept { return mRouted; }
    [[nodiscard]] std::size_t liveCalls();

    // Target resolution that ring groups call back into (dialog thread).
    /// A live call leg names `aor` (the caller, a ringing or answered callee).
    [[nodiscard]] bool isInCall(const sip::Uri& aor);
    /// Adds the registrations of extension `member` as targets; 0, or what a caller of it hears.
    [[nodiscard]] int findMemberRoute(const sip::Uri& member, TargetList& list);
    /// Resolves a dialled `uri` into `list`: a ring group, else the extension's
    /// registrations (with its ring time); 0, or what the caller hears.
    [[nodiscard]] int resolveTarget(const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                                    TargetList& list);
    /// The admission a call passes, for a message or relayed subscription from `caller`
    /// dialled to `dialled` and routed to `target`: both tenants enabled and the same,
    /// under their limits, no blacklisted number, the sending extension enabled. 0 admits;
    /// else the answer.
    /// A ring group's member took a message: its last-answer time is now.
    void groupMemberAnswered(RingGroupConfig& group, const sip::Uri& member)
    {
        if (mServices.memberAnswered)
            mServices.memberAnswered(group, member);
    }
    [[nodiscard]] int routeCallHelper(const sip::NameAddr& caller, const sip::Uri& dialled, const RouteTarget& target);

private:
    [[nodiscard]] static std::shared_ptr<CallLeg> legOf(const sip::InviteSessionHandle& h);
    RouteResult routeCall(const std::shared_ptr<B2BSession>& session, const sip::SipMessage& invite);
    /// The answer to an INVITE with Replaces (RFC 3891 section 3).
    [[nodiscard]] int replaces(const sip::SipMessage& invite);
    /// The bindings a call to `number` rings, following offline forwards; `aor` becomes
    /// the routed address, `mailbox` the dialled one when a forward chose voicemail.
    RouteResult findRoute(const CallTenant& tenant, std::string number, std::string& aor, std::string& mailbox,
                          std::int32_t& ringSeconds, sip::ContactList& bindings);
    /// What one group call keeps between its hunts (B2BUAGroups.cpp).
    struct GroupCall;
    /// Routes a call dialled to a ring group; nullopt when the number is no group (or the
    /// group rings nobody and has no overflow): it is then tried as an extension.
    std::optional<RouteResult> routeGroup(const std::shared_ptr<B2BSession>& session, const sip::SipMessage& invite,
                                          int budget);
    /// Sends one fork per target of the group call's list; false when none left.
    bool dispatchTargets(const std::shared_ptr<B2BSession>& session, GroupCall& call);
    void addAutoAnswerHeaders(sip::SipMessage& invite) const;
    /// The extension's registrations as targets; its ring time into `ringSeconds`.
    [[nodiscard]] int addExtensionTargets(const sip::Uri& uri, TargetList& list, std::int32_t& ringSeconds);

    sip::DialogUsageManager& mDum;
    B2BUAServices mServices;
    CallAdmission mAdmission;
    std::int64_t mNextCallNumber = 0;
    std::uint64_t mRouted = 0;
    std::map<std::int64_t, std::weak_ptr<B2BSession>> mSessions;
};

} // namespace VantPBX
