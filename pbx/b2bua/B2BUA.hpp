#pragma once

#include "pbx/b2bua/B2BSession.hpp"
#include "pbx/b2bua/CallAdmission.hpp"
#include "pbx/b2bua/Forwarding.hpp"
#include "pbx/b2bua/MusicOnHold.hpp"
#include "pbx/b2bua/PickupRequest.hpp"
#include "pbx/b2bua/TargetList.hpp"
#include "pbx/b2bua/TrunkCalls.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/DumHandlers.hpp"
#include "sip/dum/InviteSessionHandler.hpp"
#include "sip/dum/ReferTo.hpp"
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
    /// The SIP URI a Call-Info "<uri>;answer-after=0" names; empty: no Call-Info.
    std::string callInfoUri;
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
    /// The order a tenant's music-on-hold servers are tried in; unset: a random one.
    MusicOnHold::ServerOrder mohServerOrder;
    /// Reads at once the records routing a call of `tenant` from `caller` to `callee` asks
    /// for first (or takes those read for the INVITE of `callId` as it arrived); they
    /// answer until the token goes. Unset: each is read when asked for.
    std::function<std::shared_ptr<void>(const std::string& callId, const std::string& tenant, const sip::Uri& caller,
                                        const std::string& callee)>
        readCallRecords;
    /// Found: ringSeconds is the extension's answer time-out (0: no ring timer).
    std::function<ExtensionLookup(const std::string& tenant, const std::string& number, std::int32_t& ringSeconds)>
        findExtension;
    /// Whether the calling number is an enabled extension (its answer time-out is not
    /// needed); unset: findExtension answers.
    std::function<ExtensionLookup(const std::string& tenant, const std::string& number)> callerExtension;
    /// The call's record opens: call id, session id, caller URI, caller's display name,
    /// callee URI, tenant name.
    std::function<void(const std::string&, std::uint64_t, const std::string&, const std::string&, const std::string&,
                       const std::string&)>
        callStarted;
    CallRecordSink records;
    /// Admission: calls in progress per domain, a tenant's blacklist, the caller's right to
    /// call outside (see CallAdmission::Lookups).
    std::function<std::int32_t(const std::string& domain)> tenantCallCount;
    std::function<BlacklistLookup(const std::string& tenant, const std::vector<std::string>& numbers)> blacklist;
    std::function<OutsideRight(const std::string& tenant, const std::string& number)> outsideRight;
    /// The extension may place intercom calls; unset: nobody may.
    std::function<OutsideRight(const std::string& tenant, const std::string& number)> intercomRight;
    /// The intercom dial code (setting `dial_code`); empty: none.
    std::function<std::string()> intercomDialCode;
    /// An admitted call starts counting (session id, caller and callee addresses of
    /// record) and stops when it ends.
    std::function<void(std::uint64_t, const std::string&, const std::string&)> callCounted;
    std::function<void(std::uint64_t)> callUncounted;
    /// Where a call to an unregistered extension goes (its offline rules); null: 480.
    std::function<ForwardDecision(const std::string& tenant, const std::string& number)> offlineForward;
    /// Where a call a registered extension's phones refused busy (`busy`) or left
    /// unanswered goes (its busy and no-answer rules); null: nowhere.
    std::function<ForwardDecision(const std::string& tenant, const std::string& number, bool busy)> availableForward;
    /// Ring groups: fills `list` with the targets for `uri` when it names a group of the
    /// tenant (members, or the overflow destination); false when it names none or nothing
    /// can ring. Called again with the same list at each re-hunt.
    std::function<bool(const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                       TargetList& list)>
        findGroupRoute;
    /// A group member answered.
    std::function<void(RingGroupConfig& group, const sip::Uri& member)> memberAnswered;
    /// `uri` names the ring group of a call queue: the queue's own server keeps the record
    /// of a call that reaches it, so the leg it sends on to the agents starts none.
    std::function<bool(const sip::Uri& uri)> isCallQueueGroup;
    std::function<AutoAnswerHeaders()> autoAnswer;
    /// Calls in from and out to trunks; unset: none.
    TrunkServices trunks;
    /// The dialog set of a new request other than INVITE (a SUBSCRIBE, a MESSAGE), made by
    /// the service that handles it; null (or no function): the layer's plain dialog set.
    std::function<std::shared_ptr<sip::AppDialogSet>(sip::DialogUsageManager&, const sip::SipMessage&)>
        eventDialogSet;
    /// The voicemail rows' statuses of a tenant's extension, oldest first; false when
    /// they cannot be read.
    std::function<bool(const std::string& tenant, const std::string& user, std::vector<std::uint16_t>& statuses)>
        mailStatuses;
    /// The call-pickup prefixes of the settings; null: no pickup.
    std::function<Vantrel::CallPickupPrefixes()> pickupPrefixes;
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
    [[nodiscard]] bool answersInfoAndMessage() const override { return true; }
    void onInfo(sip::InviteSessionHandle, const sip::SipMessage&) override;
    void onInfoSuccess(sip::InviteSessionHandle, const sip::SipMessage&) override;
    void onInfoFailure(sip::InviteSessionHandle, const sip::SipMessage&) override;
    // Transfer (Transfer.cpp) and in-dialog MESSAGE relay (MessageRelay.cpp).
    void onRefer(sip::InviteSessionHandle, sip::ServerSubscriptionHandle, const sip::SipMessage& refer) override;
    int onReferNoSub(sip::InviteSessionHandle, const sip::SipMessage& refer) override;
    void onMessage(sip::InviteSessionHandle, const sip::SipMessage&) override;

    /// Requests outside any dialog: NOTIFY, OPTIONS, REFER; the others get 501.
    void onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::SipMessage& request) override;
    /// Counts the voicemail of `mailbox` (user and host of a tenant's domain) into
    /// `counts`: status 1 is new, every other status old. False when no tenant owns the
    /// host or the rows cannot be read.
    [[nodiscard]] bool getMessageSummary(const sip::Uri& mailbox, MailCounts& counts);

    /// Ends the calls whose relay sessions were lost (a relay restarted or died).
    void endCalls(const std::vector<std::int64_t>& callNumbers);
    /// Click-to-call (any thread): posts createCallImpl to the dialog thread.
    virtual void createCall(const std::string& source, const std::vector<std::string>& destinations);
    /// Rings `source` once per destination, showing the destination; when the source
    /// answers, the destination is called from it (dialog thread). Each call passes the
    /// admission of any other call first. 0 when at least one call was placed; else the
    /// status the first destination was refused with (403 refused by admission).
    virtual int createCallImpl(const std::string& source, const std::vector<std::string>& destinations);

    /// Calls routed since start and calls alive now.
    [[nodiscard]] std::uint64_t callsRouted() const noexcept { return mRouted; }
    [[nodiscard]] std::size_t liveCalls();

    // Target resolution that ring groups call back into (dialog thread).
    /// A live call leg names `aor` (the caller, a ringing or answered callee).
    [[nodiscard]] bool isInCall(const sip::Uri& aor);
    /// The AORs of `aors` on which isInCall and a walk of every held call disagree (the
    /// tests' check of the busy index: none ever); `busy` gets those in a call.
    [[nodiscard]] std::vector<std::string> busyIndexMisses(const std::vector<std::string>& aors,
                                                           std::vector<std::string>& busy);
    /// Adds the registrations of extension `member` as targets; 0, or what a caller of it hears.
    [[nodiscard]] int findMemberRoute(const sip::Uri& member, TargetList& list);
    /// Resolves a dialled `uri` into `list`: a ring group, else the extension's
    /// registrations (with its ring time); 0, or what the caller hears.
    [[nodiscard]] int resolveTarget(const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                                    TargetList& list);
    /// A new request that came in over a trunk: its trunk recognised (the request URI a
    /// contact the provider registered for us, To naming the trunk, or an IP trunk's
    /// address) and the tenant's inbound rule applied to the number it was sent to (To,
    /// when the request URI is our account's contact). Status 0: `target` becomes the
    /// tenant's number it goes to; else the status it is refused with. nullopt: no trunk's
    /// request, `target` as it was.
    [[nodiscard]] std::optional<TrunkInbound> routeFromTrunk(const sip::SipMessage& request, sip::Uri& target);
    /// The profile of the trunk a new request comes from, for the dialog it opens (what
    /// the PBX sends back on it is the trunk's, as on the dialogs it opens towards the
    /// trunk); null for a request of anyone else, whose dialog keeps the master profile.
    [[nodiscard]] std::shared_ptr<sip::UserProfile> trunkProfileOf(const sip::SipMessage& request) const;
    /// A ring group's member took a message: its last-answer time is now.
    void groupMemberAnswered(RingGroupConfig& group, const sip::Uri& member)
    {
        if (mServices.memberAnswered)
            mServices.memberAnswered(group, member);
    }
    /// The admission a call passes, for a message or relayed subscription from `caller`
    /// dialled to `dialled` and routed to `target`: both tenants enabled and the same,
    /// under their limits, no blacklisted number, the sending extension enabled. A request
    /// a trunk brought in (`trunkTenant`: the tenant whose inbound rule took it) has a
    /// sender of no tenant and stays in that tenant. 0 admits; else the answer.
    [[nodiscard]] int routeCallHelper(const sip::NameAddr& caller, const sip::Uri& dialled, const RouteTarget& target,
                                      const std::string& trunkTenant = {});
    /// After every target of a ring group's `list` failed: the group's next targets (its
    /// strategy, then its no-answer destination) in `list`; false when none is left.
    [[nodiscard]] bool nextGroupTargets(const sip::NameAddr& caller, TargetList& list)
    {
        if (!mServices.findGroupRoute || list.mListType != 2 || !list.mGroupConfig)
            return false;
        const sip::Uri group = list.mGroupConfig->groupUri;
        list.clearTargets();
        return mServices.findGroupRoute(std::string(), caller, group, list) && !list.targets().empty();
    }

private:
    [[nodiscard]] static std::shared_ptr<CallLeg> legOf(const sip::InviteSessionHandle& h);
    /// Whether the calling `number` of `tenant` is an enabled extension (the admission's test).
    [[nodiscard]] ExtensionLookup callerExtension(const std::string& tenant, const std::string& number);
    RouteResult routeCall(const std::shared_ptr<B2BSession>& session, const sip::SipMessage& invite);
    /// The admission every call passes before anything is sent for it. Once admitted, the
    /// call counts among its tenants' calls in progress (under `callNumber`, from `caller`
    /// to `callee`) until `uncount` runs, which the call's end must do.
    [[nodiscard]] AdmissionResult admitCall(const AdmissionRequest& request, std::int64_t callNumber,
                                            const sip::Uri& caller, const sip::Uri& callee,
                                            std::function<void()>& uncount);
    /// An INVITE with Replaces (RFC 3891 section 3): 0 when it took the named dialog's
    /// place, else the status it is refused with.
    [[nodiscard]] int replaces(sip::ServerInviteSessionHandle h, CallLeg& leg, const sip::SipMessage& invite);
    /// What a new INVITE dialled with a pickup prefix came to (CallPickup.cpp).
    enum class PickupOutcome : int { NotPickup = 0, Refused = 1, RingPickupStarted = 2, HeldCallTaken = 3 };
    /// Handles an INVITE whose dialled user starts with a pickup prefix; NotPickup lets it
    /// be routed as a call.
    [[nodiscard]] PickupOutcome pickProcessing(sip::ServerInviteSessionHandle h, CallLeg& leg,
                                               const sip::SipMessage& invite);
    /// The first call (by call number) of `tenant` ringing at `extension`; null when none.
    [[nodiscard]] std::shared_ptr<B2BSession> findRingingCall(const std::string& tenant, const sip::Uri& extension);
    /// The first call of `tenant` in which `extension` holds the other side; `holderIsCaller`
    /// tells which side `extension` is.
    [[nodiscard]] std::shared_ptr<B2BSession> findHeldCall(const std::string& tenant, const sip::Uri& extension,
                                                           bool& holderIsCaller);
    /// Calls the picker back with the ringing call's offer, replacing its pickup call; the
    /// new fork joins the ringing call. False when it could not be sent.
    [[nodiscard]] bool sendPickupFork(const std::shared_ptr<B2BSession>& call, sip::ServerInviteSessionHandle h,
                                      const sip::SipMessage& invite);
    /// The bindings a call to `number` rings, following offline forwards unless
    /// `followForwards` is false; `number` and `aor` become the number and address routed
    /// last (a forward's destination), `mailbox` the dialled one when a forward chose voicemail.
    RouteResult findRoute(const CallTenant& tenant, std::string& number, std::string& aor, std::string& mailbox,
                          std::int32_t& ringSeconds, sip::ContactList& bindings, bool followForwards = true);
    /// What one group call keeps between its hunts (B2BUAGroups.cpp).
    struct GroupCall;
    /// Routes a call dialled to a ring group; nullopt when the number is no group (or the
    /// group rings nobody and has no overflow): it is then tried as an extension. `admit`
    /// runs once the group has targets, before anything is sent; Routed lets the call on.
    std::optional<RouteResult> routeGroup(const std::shared_ptr<B2BSession>& session, const sip::SipMessage& invite,
                                          const sip::Uri& dialled, int budget,
                                          const std::function<RouteResult()>& admit);
    /// Sends the call out over the trunk chosen for it (B2BUATrunks.cpp).
    RouteResult sendOutside(const std::shared_ptr<B2BSession>& session, const sip::SipMessage& invite,
                            const TrunkOutbound& route, const std::string& tenant, const sip::SdpContents* offer,
                            int budget);
    /// The one fork of `session` to the trunk of `route`, from `caller` (no tag); false when
    /// it could not be sent. With `referredBy` it is a transfer's fork, carrying that
    /// Referred-By.
    bool sendTrunkFork(const std::shared_ptr<B2BSession>& session, const sip::NameAddr& caller,
                       const TrunkOutbound& route, const std::string& tenant, const sip::SdpContents* offer,
                       int budget, const std::string* referredBy = nullptr);
    /// A number `callerUser` of `tenant` asks to call that is not the tenant's: 0 with the
    /// trunk of the tenant's outbound rule in `route`, else what the call fails with (404
    /// no rule, 403 no right to call outside or a blacklisted number, 503 a failed read),
    /// as for a number the extension dialled.
    [[nodiscard]] int outsideRoute(const CallTenant& tenant, const std::string& callerUser, const std::string& number,
                                   TrunkOutbound& route);
    /// A transfer to `number`, which is no number of the tenant: 0 with the trunk it leaves
    /// over when `transferor` (the remote party of `leg`) is an extension of the tenant that
    /// may call it outside; else the status the transfer fails with (404 when it may not
    /// leave at all).
    [[nodiscard]] int transferOutside(const CallLeg& leg, const sip::Uri& transferor, const sip::Uri& number,
                                      std::optional<TrunkOutbound>& route);
    /// Who a forwarded call comes from, for a forward to a number that is not the tenant's:
    /// it may leave over a trunk only for the tenant's own callers (their outbound rules
    /// and their right to call outside apply) and for calls the tenant's trunks brought in.
    struct ForwardOrigin {
        bool mayGoOut = false;
        bool fromTrunk = false;
        std::string callerUser;   // the calling extension; empty for a trunk's caller
        std::optional<CallTenant> callerTenant;   // whose blacklist a forward's target faces too
    };
    /// Sends one fork per target of the group call's list; false when none left.
    bool dispatchTargets(const std::shared_ptr<B2BSession>& session, GroupCall& call);
    /// The group's next members after its ringing ones failed or went unanswered.
    bool huntGroupAgain(const std::shared_ptr<B2BSession>& session, GroupCall& call);
    std::function<void(const CallLeg&)> memberAnswered(const std::shared_ptr<GroupCall>& call);
    /// The registered bindings of `uri` as targets; false when there are none.
    bool addBindings(const sip::Uri& uri, TargetList& list);
    /// Lets the call to extension `aor` follow the extension's busy and no-answer rules
    /// when its phones refuse it busy or its ring time runs out (B2BUAForwards.cpp).
    void addForwardHunt(const std::shared_ptr<B2BSession>& session, const CallTenant& tenant, const std::string& aor,
                        const sip::NameAddr& caller, const sip::SdpContents* offer,
                        std::shared_ptr<sip::UserProfile> profile, int budget, const ForwardOrigin& origin);
    /// A busy or no-answer forward to `number`, which is not the tenant's: the call leaves
    /// over the trunk of the tenant's outbound rule. A GroupHunt outcome.
    int forwardOutside(const std::shared_ptr<B2BSession>& session, GroupCall& call, const std::string& tenant,
                       const ForwardOrigin& origin, const std::string& number);
    void addAutoAnswerHeaders(sip::SipMessage& invite) const;
    /// 0 when `h`'s user agent may transfer its call to the REFER's target (filled in);
    /// else the status the REFER is refused with.
    [[nodiscard]] int checkTransfer(const sip::InviteSessionHandle& h, const sip::SipMessage& refer,
                                    sip::ReferTarget& target);
    /// Calls a click-to-call destination with the source's (rewritten) offer: 0, or the
    /// status the call fails with when no fork could be sent.
    int dialDestination(const std::shared_ptr<B2BSession>& session, const sip::Uri& destination,
                        const sip::SdpContents& offer);
    /// One fork of `session` to `target`; false when it could not be sent. A `recorded` fork
    /// is a target of the call's record; a click-to-call source's forks are its caller side.
    bool sendFork(const std::shared_ptr<B2BSession>& session, const RouteTarget& target,
                  const std::shared_ptr<sip::UserProfile>& profile, const sip::SdpContents* offer, bool recorded);
    /// The call leg of the dialog an embedded Replaces names; null when none.
    [[nodiscard]] std::shared_ptr<CallLeg> replacedLeg(const sip::DialogRef& replaces);
    /// Attended transfer: joins the transferee with the party of the consultation call the
    /// Refer-To's Replaces names; false when there is none to join (a blind transfer then).
    [[nodiscard]] bool joinConsultation(const sip::InviteSessionHandle& h, const sip::ReferTarget& target);
    /// A transfer without subscription (in the dialog, or out of it through Target-Dialog),
    /// carried out before it is answered: 0 once the parties are joined or the target is
    /// called, else the status to refuse it with.
    [[nodiscard]] int doReferNoSub(const sip::InviteSessionHandle& h, const sip::SipMessage& refer);
    /// Calls the target for the transferee; the outcome goes to `progress` (if any). 0 once
    /// the target is called, else the failure status (also told to `progress`).
    int startTransfer(const sip::InviteSessionHandle& h, const sip::SipMessage& refer,
                       const sip::ReferTarget& target, const sip::ServerSubscriptionHandle& progress);
    /// The extension's registrations as targets; its ring time into `ringSeconds`.
    [[nodiscard]] int addExtensionTargets(const sip::Uri& uri, TargetList& list, std::int32_t& ringSeconds);
    /// Holds a new call in mSessions and its busy index.
    void keepSession(std::int64_t callNumber, const std::shared_ptr<B2BSession>& session);
    /// Drops the ended calls from mSessions.
    void sweepSessions();

    sip::DialogUsageManager& mDum;
    B2BUAServices mServices;
    CallAdmission mAdmission;
    MusicOnHold mMusic;
    std::int64_t mNextCallNumber = 0;
    std::uint64_t mRouted = 0;
    std::map<std::int64_t, std::weak_ptr<B2BSession>> mSessions;
    /// mSessions' size after its last sweep of ended calls: the next sweep waits until it
    /// has doubled, so a new call costs no walk of every call (readers skip ended ones).
    std::size_t mSessionsAfterSweep = 0;
    /// The AORs the calls of mSessions may name, so that the busy check asks only those calls.
    std::shared_ptr<BusyIndex> mBusyIndex = std::make_shared<BusyIndex>();
};

} // namespace VantPBX
