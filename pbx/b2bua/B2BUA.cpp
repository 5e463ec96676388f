#include "pbx/b2bua/B2BUA.hpp"

#include "pbx/b2bua/CallTakeover.hpp"
#include "pbx/b2bua/InviteOptions.hpp"
#include "pbx/b2bua/ReachableBindings.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/OutOfDialogReq.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerInviteSession.hpp"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace VantPBX {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

/// The factory the layer owns; the B2BUA outlives it (both live with the layer).
class ForwardingFactory final : public sip::AppDialogSetFactory {
public:
    explicit ForwardingFactory(B2BUA& b2bua) : mB2bua(b2bua) {}
    std::shared_ptr<sip::AppDialogSet> createAppDialogSet(sip::DialogUsageManager& dum,
                                                          const sip::SipMessage& request) override
    {
        return mB2bua.createAppDialogSet(dum, request);
    }

private:
    B2BUA& mB2bua;
};

} // namespace

B2BUA::B2BUA(sip::DialogUsageManager& dum, B2BUAServices services)
    : mDum(dum), mServices(std::move(services)),
      mAdmission(CallAdmission::Lookups{
          mServices.tenantCallCount, mServices.blacklist,
          [this](const std::string& tenant, const std::string& number) { return callerExtension(tenant, number); },
          mServices.outsideRight}),
      mMusic(dum, mServices.registrations, mServices.tenantOfDomain, mServices.mohServerOrder)
{
}

ExtensionLookup B2BUA::callerExtension(const std::string& tenant, const std::string& number)
{
    if (mServices.callerExtension)
        return mServices.callerExtension(tenant, number);
    std::int32_t ringSeconds = 0;
    return mServices.findExtension ? mServices.findExtension(tenant, number, ringSeconds) : ExtensionLookup::NotFound;
}

void B2BUA::attach()
{
    mDum.setInviteSessionHandler(this);
    mDum.setDialogSetHandler(this);
    mDum.setAppDialogSetFactory(std::make_unique<ForwardingFactory>(*this));
    // MESSAGE reaches this handler only while no pager service is built.
    for (const char* method : {"NOTIFY", "OPTIONS", "REFER", "INFO", "MESSAGE", "PUBLISH"})
        mDum.addOutOfDialogHandler(method, this);
}

std::shared_ptr<sip::AppDialogSet> B2BUA::createAppDialogSet(sip::DialogUsageManager& dum,
                                                             const sip::SipMessage& request)
{
    if (request.methodType() != sip::MethodType::Invite) {
        std::shared_ptr<sip::AppDialogSet> set;
        if (mServices.eventDialogSet)
            set = mServices.eventDialogSet(dum, request);
        if (!set)
            set = std::make_shared<sip::AppDialogSet>(dum);
        // Relayed or served here, a trunk's subscription answers the provider with the
        // trunk's account: its NOTIFYs may be challenged.
        if (request.methodType() == sip::MethodType::Subscribe)
            set->serveWith(trunkProfileOf(request));
        return set;
    }
    const std::int64_t callNumber = ++mNextCallNumber;
    auto session = std::make_shared<B2BSession>(std::string(request.callId()), callNumber, &mServices.records);
    // A relay without a public address of its own is named in the SDP by the address the
    // INVITE arrived at, which the phones can reach; the configured one when unknown.
    const auto arrived = mDum.requestArrivalAddress();
    session->setRelay(mServices.relay, arrived.is_unspecified() ? mServices.localAddress : arrived.to_string());
    keepSession(callNumber, session);
    auto leg = std::make_shared<CallLeg>(dum, std::move(session), true, std::string());
    leg->serveWith(trunkProfileOf(request));
    return leg;
}

std::shared_ptr<sip::UserProfile> B2BUA::trunkProfileOf(const sip::SipMessage& request) const
{
    return mServices.trunks.profile ? mServices.trunks.profile(request) : nullptr;
}

void B2BUA::onReceivedRequest(sip::ServerOutOfDialogReqHandle h, const sip::SipMessage& request)
{
    VT_LOG_DEBUG << "onReceivedRequest(ServerOutOfDialogReqHandle): " << request.brief();
    if (!h.isValid())
        return;
    switch (request.methodType()) {
    case sip::MethodType::Notify:
        // Unsolicited notifications (RFC 6665 section 4.4.1) are taken and dropped.
        if (request.body().empty() || !request.has(sip::HeaderType::Event)) {
            VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): Received OOD NOTIFY w/out an Event header: "
                        << request.brief();
            (void)h->send(h->reject(400));
            return;
        }
        (void)h->send(h->accept(200));
        return;
    case sip::MethodType::Options: (void)h->send(h->answerOptions()); return;
    case sip::MethodType::Refer: {
        if (!request.has(sip::HeaderType::ReferTo)) {
            VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): Received refer w/out a Refer-To: "
                        << request.brief();
            (void)h->send(h->reject(400));
            return;
        }
        const auto* target = request.firstOf<sip::DialogRef>(sip::HeaderType::TargetDialog);
        // The tags are as the sender sees the dialog: its remote tag is our local one (RFC 4538).
        const sip::InviteSessionHandle named =
            target != nullptr
                ? mDum.findInviteSession(target->callId, target->params.get("remote-tag"), target->params.get("local-tag"))
                : sip::InviteSessionHandle{};
        const auto leg = named.isValid() ? legOf(named) : nullptr;
        if (!leg) {
            VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): Received ood refer (noSub) w/out a "
                           "Target-Dialog: "
                        << request.brief();
            (void)h->send(h->reject(400));
            return;
        }
        int status = 500;
        try {
            status = doReferNoSub(named, request);
        } catch (const std::exception& e) {
            VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): exception " << e.what();
        } catch (...) {
            VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): unknown exception";
        }
        if (h.isValid())
            (void)h->send(status == 0 ? h->accept(202) : h->reject(status));
        return;
    }
    default:
        VT_LOG_WARN << "onReceivedRequest(ServerOutOfDialogReqHandle): Received unhandled OOD request: "
                    << request.brief();
        (void)h->send(h->reject(501));
        return;
    }
}

int B2BUA::routeCallHelper(const sip::NameAddr& caller, const sip::Uri& dialled, const RouteTarget& target,
                           const std::string& trunkTenant)
{
    AdmissionRequest admission;
    admission.calleeTenant =
        mServices.tenantOfDomain ? mServices.tenantOfDomain(lower(target.toAor.uri.host)) : std::nullopt;
    // Messages and subscriptions stay within a tenant: a sender of no tenant, or of another
    // one, is refused before anything is relayed. An outside party's, brought in by a
    // trunk, stays in the tenant whose inbound rule took it, as its call would.
    std::string senderTenant = trunkTenant;
    if (senderTenant.empty()) {
        admission.callerTenant =
            mServices.tenantOfDomain ? mServices.tenantOfDomain(lower(caller.uri.host)) : std::nullopt;
        if (admission.callerTenant)
            senderTenant = admission.callerTenant->name;
    }
    if (senderTenant.empty() || !admission.calleeTenant || admission.calleeTenant->name != senderTenant)
        return static_cast<int>(RouteResult::Forbidden);
    admission.callerNumber = caller.uri.user;
    admission.dialledNumber = dialled.user;
    admission.toNumber = target.toAor.uri.user;
    return static_cast<int>(mAdmission.admit(admission));
}

AdmissionResult B2BUA::admitCall(const AdmissionRequest& request, std::int64_t callNumber, const sip::Uri& caller,
                                 const sip::Uri& callee, std::function<void()>& uncount)
{
    if (const AdmissionResult admitted = mAdmission.admit(request); admitted != AdmissionResult::Admitted)
        return admitted;
    if (mServices.callCounted) {
        // Counted from admission to the call's end, so the next admission sees this call.
        const auto sessionId = static_cast<std::uint64_t>(callNumber);
        // Hosts in lower case: the count is looked up by the tenant's domain in lower case.
        sip::Uri callerUri = caller;
        callerUri.host = lower(callerUri.host);
        sip::Uri calleeUri = callee;
        calleeUri.host = lower(calleeUri.host);
        mServices.callCounted(sessionId, callerUri.aor(), calleeUri.aor());
        uncount = [callUncounted = mServices.callUncounted, sessionId] {
            if (callUncounted)
                callUncounted(sessionId);
        };
    }
    return AdmissionResult::Admitted;
}

bool B2BUA::getMessageSummary(const sip::Uri& mailbox, MailCounts& counts)
{
    const auto tenant = mServices.tenantOfDomain ? mServices.tenantOfDomain(lower(mailbox.host)) : std::nullopt;
    if (!tenant || tenant->domain.empty() || !mServices.mailStatuses)
        return false;
    std::vector<std::uint16_t> statuses;
    if (!mServices.mailStatuses(tenant->name, mailbox.user, statuses))
        return false;
    for (const auto status : statuses)
        ++(status == 1 ? counts.newCount : counts.oldCount);
    return true;
}

std::shared_ptr<CallLeg> B2BUA::legOf(const sip::InviteSessionHandle& h)
{
    sip::InviteSession* session = h.get();
    return session != nullptr ? std::dynamic_pointer_cast<CallLeg>(session->getAppDialogSet()) : nullptr;
}

void B2BUA::onNewSession(sip::ServerInviteSessionHandle h, sip::OfferAnswerType, const sip::SipMessage& msg)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    const auto& session = leg->session();
    session->setCaller(h);
    if (msg.has(sip::HeaderType::Replaces)) {
        const int status = replaces(h, *leg, msg);
        if (status == 0)
            return;   // the offer (or the need for one) goes to the other side of the call
        VT_LOG_WARN << "B2BUA: call " << msg.callId() << " names a dialog to replace; refused with " << status;
        (void)h->reject(status);
        return;
    }
    session->setCallerOfferBody(std::string(msg.body()));
    // The pickup prefixes come before routing: "**102" is no number to call.
    if (pickProcessing(h, *leg, msg) != PickupOutcome::NotPickup)
        return;
    const RouteResult result = routeCall(session, msg);
    if (result == RouteResult::Routed) {
        ++mRouted;
        return;
    }
    VT_LOG_INFO << "B2BUA: call " << msg.callId() << " to " << msg.requestUri().toString() << " refused with "
                << static_cast<int>(result);
    (void)h->reject(static_cast<int>(result));
}

int B2BUA::replaces(sip::ServerInviteSessionHandle h, CallLeg& leg, const sip::SipMessage& invite)
{
    const auto* named = invite.firstOf<sip::DialogRef>(sip::HeaderType::Replaces);
    if (named == nullptr)
        return 400;
    // Only a call of the caller's own tenant may be taken over.
    const auto callerTenant =
        mServices.tenantOfDomain ? mServices.tenantOfDomain(lower(invite.from().uri.host)) : std::nullopt;
    return takeOverDialog(mDum, *named, callerTenant ? callerTenant->name : std::string(), leg, h,
                          invite.from().uri.aor());
}

RouteResult B2BUA::findRoute(const CallTenant& tenant, std::string& number, std::string& aor, std::string& mailbox,
                             std::int32_t& ringSeconds, sip::ContactList& bindings, bool followForwards)
{
    for (int forwards = 0;; ++forwards) {
        if (mailbox.empty()) {   // a voicemail number need not be an extension
            const ExtensionLookup found = mServices.findExtension
                                              ? mServices.findExtension(tenant.name, number, ringSeconds)
                                              : ExtensionLookup::NotFound;
            if (found != ExtensionLookup::Found)
                return static_cast<RouteResult>(static_cast<int>(found));
        }
        if (mServices.registrations != nullptr)
            bindings = reachableContacts(*mServices.registrations, aor);
        if (!bindings.empty())
            return RouteResult::Routed;
        // Offline: the extension's rules say where to, at most kMaxForwardHops times, so
        // that two extensions forwarding to each other end.
        if (!mailbox.empty() || !followForwards || !mServices.offlineForward || forwards == kMaxForwardHops)
            return RouteResult::Unavailable;
        const ForwardDecision next = mServices.offlineForward(tenant.name, number);
        if (next.code != 0)
            return static_cast<RouteResult>(next.code);
        sip::Uri destination;
        if (next.destination.empty() || !sip::Uri::parse(next.destination, destination) || destination.user.empty())
            return RouteResult::Unavailable;
        if (next.toVoicemail) {
            mailbox = aor;
            ringSeconds = 0;   // the mailbox answers; no ring timer cuts it
        }
        number = destination.user;
        aor = destination.aor();
    }
}

RouteResult B2BUA::routeCall(const std::shared_ptr<B2BSession>& session, const sip::SipMessage& invite)
{
    // Hop budget: 20, lowered to the INVITE's Max-Forwards; every fork carries it less one.
    std::uint64_t maxForwards = kMaxForwards;
    if (invite.has(sip::HeaderType::MaxForwards) &&
        !invite.number(sip::HeaderType::MaxForwards, 255, maxForwards))
        maxForwards = 0;
    const int budget = std::min<int>(kMaxForwards, static_cast<int>(maxForwards));
    if (budget <= 0)
        return RouteResult::LoopDetected;

    // A call from a trunk is routed by the tenant's inbound rule to a number of its own.
    sip::Uri target = invite.requestUri();
    const std::optional<TrunkInbound> fromTrunk = routeFromTrunk(invite, target);
    if (fromTrunk && fromTrunk->status != 0)
        return static_cast<RouteResult>(fromTrunk->status);
    const std::string domain = lower(target.host);
    const auto tenant = mServices.tenantOfDomain ? mServices.tenantOfDomain(domain) : std::nullopt;
    if (!tenant)
        return RouteResult::NotFound;   // no record: the domain is no one's

    const std::string callId(invite.callId());
    const sip::NameAddr from = invite.from();
    // The intercom dial code and an extension: a page call to that extension's phones only
    // (no group, no forward, no trunk), which they answer by themselves.
    bool intercom = false;
    if (const std::string code = mServices.intercomDialCode && !fromTrunk ? mServices.intercomDialCode() : std::string();
        !code.empty() && target.user.starts_with(code)) {
        target.user.erase(0, code.size());
        intercom = true;
    }
    const std::string calleeAor = target.aor();
    const bool queueLeg = mServices.isCallQueueGroup &&
                          (mServices.isCallQueueGroup(from.uri) || mServices.isCallQueueGroup(target));
    if (mServices.callStarted && !queueLeg)
        mServices.callStarted(callId, static_cast<std::uint64_t>(session->callNumber()), from.uri.aor(),
                              from.displayName, calleeAor, tenant->name);
    auto fail = [&](RouteResult result) {
        if (mServices.records.callFailed)
            mServices.records.callFailed(callId, static_cast<int>(result));
        return result;
    };
    if (fromTrunk && mServices.trunks.direction)
        mServices.trunks.direction(callId, tenant->name, fromTrunk->trunkName, "inbound", fromTrunk->dialled);
    session->setTenant(tenant->name);
    if (fromTrunk)
        session->setRecordKind(RecordKind::TrunkToInside);
    session->setMusicOnHold(&mMusic, tenant->domain);
    if (!tenant->enabled)
        return fail(RouteResult::Forbidden);
    if (target.user.empty())
        return fail(RouteResult::NotFound);
    const auto callerTenant =
        mServices.tenantOfDomain ? mServices.tenantOfDomain(lower(from.uri.host)) : std::nullopt;
    if (intercom) {
        OutsideRight right = OutsideRight::Forbidden;
        if (callerTenant && callerTenant->name == tenant->name && mServices.intercomRight)
            right = mServices.intercomRight(tenant->name, from.uri.user);
        if (right != OutsideRight::Allowed)
            return fail(static_cast<RouteResult>(static_cast<int>(right)));
        // Taken before the caller's offer is rewritten: the allocation is a page relay's.
        session->callerRelay().relayKind = kPageRelay;
        session->calleeRelay().relayKind = kPageRelay;
        session->setPage();
    }
    // The callee's record, the caller's credentials and the tenant's counters come in one
    // round trip instead of one each, and answer until the call is routed.
    const auto heldRecords =
        mServices.readCallRecords ? mServices.readCallRecords(callId, tenant->name, from.uri, target.user) : nullptr;
    session->setCallerAor(from.uri.aor());
    // The dialled number, or the one an offline forward sent the call on to.
    std::string reached = target.user;
    // The admission every call passes before anything is sent for it; once admitted, the
    // call holds its places in the tenants' and the trunks' counts until it ends.
    const auto admit = [&](const std::optional<TrunkOutbound>& outside) {
        AdmissionRequest admission;
        admission.callerTenant = callerTenant;
        admission.calleeTenant = tenant;
        admission.callerNumber = from.uri.user;
        admission.dialledNumber = target.user;
        admission.toNumber = invite.to().uri.user;
        if (reached != target.user)
            admission.forwardNumber = reached;
        // The right to call outside is the calling extension's; a trunk's call passing through has none to check.
        admission.leavesOverTrunk = outside.has_value() && !fromTrunk;
        std::function<void()> uncount;
        if (const AdmissionResult admitted = admitCall(admission, session->callNumber(), from.uri, target, uncount);
            admitted != AdmissionResult::Admitted)
            return static_cast<RouteResult>(static_cast<int>(admitted));
        std::vector<std::shared_ptr<void>> trunkSlots;
        if (fromTrunk && fromTrunk->slot)
            trunkSlots.push_back(fromTrunk->slot);
        if (outside && outside->slot)
            trunkSlots.push_back(outside->slot);
        if (uncount || !trunkSlots.empty())
            session->onUncount([uncount = std::move(uncount), trunkSlots = std::move(trunkSlots)] {
                (void)trunkSlots;   // released with this function, once the call is over
                if (uncount)
                    uncount();
            });
        return RouteResult::Routed;
    };
    // A group's call is admitted as any other; a call queue's leg to its agents belongs to
    // the call the queue took in, which was admitted and counted as it came.
    const auto admitGroupCall = [&] { return queueLeg ? RouteResult::Routed : admit(std::nullopt); };
    if (const auto grouped = intercom ? std::nullopt : routeGroup(session, invite, target, budget, admitGroupCall))
        return *grouped == RouteResult::Routed ? *grouped : fail(*grouped);
    std::int32_t ringSeconds = 0;
    std::string routedAor = calleeAor;
    std::string mailbox;   // set when a forward chose voicemail: the dialled mailbox
    if (fromTrunk && !fromTrunk->mailboxUser.empty()) {
        mailbox = "sip:" + fromTrunk->mailboxUser + "@" + domain;
        ringSeconds = 0;
    }
    sip::ContactList bindings;
    std::optional<TrunkOutbound> outside;
    // A number that is not the tenant's own may leave over a trunk: for the tenant's own
    // callers and for calls its trunks brought in, never for strangers. A forward to an
    // outside number sends that number out, not the extension's.
    const ForwardOrigin origin{fromTrunk || (callerTenant && callerTenant->name == tenant->name),
                               fromTrunk.has_value(), fromTrunk ? std::string() : from.uri.user, callerTenant};
    if (const auto result = findRoute(*tenant, reached, routedAor, mailbox, ringSeconds, bindings, !intercom);
        result != RouteResult::Routed) {
        TrunkOutbound route;
        if (result != RouteResult::NotFound || !origin.mayGoOut || intercom || !mServices.trunks.outbound ||
            !mServices.trunks.outbound(tenant->name, origin.callerUser, reached, route))
            return fail(result);
        outside = std::move(route);
    }

    if (const RouteResult admitted = admit(outside); admitted != RouteResult::Routed)
        return fail(admitted);

    // The digest user proved the From user (the authentication checks they are the same).
    const std::string authUser = mDum.requestAuthUser();

    sip::SdpContents offer;
    const bool hasOffer = !invite.body().empty() && sip::SdpContents::parse(invite.body(), offer);
    if (hasOffer && session->rewrite(true, offer) != 0)
        return fail(RouteResult::BadSdp);

    if (outside)
        return sendOutside(session, invite, *outside, tenant->name, hasOffer ? &offer : nullptr, budget);

    auto profile = std::make_shared<sip::UserProfile>(*mDum.getMasterProfile());
    sip::NameAddr caller = from;
    caller.params.remove("tag");
    profile->defaultFrom = caller;
    sip::NameAddr to = invite.to();
    to.params.remove("tag");

    // An extension already on a call is busy: its busy rule applies before its phones
    // ring, and only "ring anyway" (or no rule to follow) rings them.
    bool forwards = mailbox.empty() && !intercom;
    if (forwards && routedAor != from.uri.aor() && isInCall(sip::Uri::fromString(routedAor))) {
        addForwardHunt(session, *tenant, routedAor, caller, hasOffer ? &offer : nullptr, profile, budget, origin);
        forwards = false;
        const int outcome = session->huntBeforeRinging(486);   // Busy Here
        if (outcome == GroupHunt::kRehunted)
            return RouteResult::Routed;
        if (outcome > 0) {
            session->releaseMedia();
            return fail(static_cast<RouteResult>(outcome));
        }
    }

    std::vector<std::shared_ptr<CallLeg>> unsent;
    for (const auto& binding : bindings) {
        // Each binding is a target of its own in the record, named by the URI it is sent to:
        // with one name per number, the forks' outcomes would all land on the first.
        const std::string targetId = binding.contact.uri.toString();
        auto fork = std::make_shared<CallLeg>(mDum, session, false, targetId);
        fork->setAor(calleeAor);
        session->addFork(fork->getHandle());
        if (mServices.records.targetAdded)
            mServices.records.targetAdded(callId, targetId, routedAor, session->recordKind());
        sip::SipMessage out = mDum.makeInviteSession(to, profile, hasOffer ? &offer : nullptr, fork);
        out.setRequestUri(binding.contact.uri);
        out.set(sip::HeaderType::MaxForwards, std::to_string(budget - 1));
        // The voicemail server opens a mailbox to the caller named here, so only the PBX
        // names one: an extension whose digest it checked, calling its own tenant's
        // voicemail (the digest proves the user in its own tenant only).
        out.remove(kVoicemailCallerHeader);
        if (!authUser.empty() && callerTenant && callerTenant->name == tenant->name &&
            target.user == tenant->voicemailNumber)
            out.set(kVoicemailCallerHeader, authUser);
        without100rel(out);
        if (!mailbox.empty())
            out.set(kVoicemailReceiverHeader, mailbox);
        if (intercom)
            addAutoAnswerHeaders(out);
        if (binding.reachedOverFlow())
            mDum.setFlow(out, binding.receivedFrom);
        if (mDum.send(std::move(out)) != sip::DumResult::Ok)
            unsent.push_back(fork);
    }
    if (unsent.size() == bindings.size()) {
        session->releaseMedia();
        return fail(RouteResult::ServiceUnavailable);
    }
    if (forwards)
        addForwardHunt(session, *tenant, routedAor, caller, hasOffer ? &offer : nullptr, profile, budget, origin);
    if (ringSeconds > 0 && !intercom)
        session->startRingTimer(mDum, std::chrono::seconds(ringSeconds));
    for (const auto& fork : unsent)
        session->forkFailed(*fork, 503);
    return RouteResult::Routed;
}

void B2BUA::onProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg)
{
    auto leg = legOf(h);
    if (leg && !leg->isCaller())
        leg->session()->peerProvisional(*leg, msg);
}

void B2BUA::onAnswer(sip::InviteSessionHandle h, const sip::SipMessage&, const sip::SdpContents& sdp)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    const auto& session = leg->session();
    if (!leg->isCaller() && !(session->callee() == h)) {   // a fork's answer to the INVITE
        session->peerAnswered(*leg, h, &sdp, nullptr);
        return;
    }
    if (!session->relayAnswer(*leg, sdp)) {
        VT_LOG_WARN << "B2BUA: call " << session->callId() << ": an answer could not be relayed";
    }
}

void B2BUA::onOffer(sip::InviteSessionHandle h, const sip::SipMessage&, const sip::SdpContents& sdp)
{
    if (const auto moh = MohLeg::of(h)) {   // the music-on-hold server's offer in its 2xx
        if (auto session = moh->session())
            session->mohOffered(*moh, h, sdp);
        else
            (void)h->end();
        return;
    }
    auto leg = legOf(h);
    if (!leg)
        return;
    const auto& session = leg->session();
    if (session->isTransferFork(*leg)) {
        session->transferAnswered(*leg, h, sdp);   // a transfer target's offer in its 2xx
        return;
    }
    const bool answered = session->callee().isValid();
    if (!leg->isCaller() && !answered) {
        session->peerAnswered(*leg, h, nullptr, &sdp);   // late offer in the callee's 2xx
        return;
    }
    if (leg->isCaller() && !answered)
        return;   // the INVITE's own offer: it went out with the forks
    if (!session->relayOffer(*leg, sdp))
        (void)h->reject(488);
}

void B2BUA::onOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage&)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    sip::InviteSessionHandle peer = leg->session()->peerOf(*leg);
    if (leg->isCaller() && !peer.isValid())
        return;   // a late-offer INVITE: the forks went out without SDP
    if (!peer.isValid() || peer->requestOffer() != sip::DumResult::Ok)
        (void)h->reject(488);
}

void B2BUA::onOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    const auto& session = leg->session();
    // The music-on-hold server's offer was the PBX's own: the holder waits for nothing.
    const bool musicOffer = session->heldState(leg->isCaller()) == HeldState::MOHServerSdpOfferSent;
    sip::InviteSessionHandle peer = session->peerOf(*leg);
    // The other side hears why: a 491 (the two re-INVITEs crossed, RFC 3261 section 14.1)
    // tells it to try again after a while, where a 488 would make it give up.
    const int status = msg != nullptr && msg->statusCode() >= 400 && msg->statusCode() < 700 ? msg->statusCode() : 488;
    if (peer.isValid() && !musicOffer)
        (void)peer->reject(status);
    if (!leg->detached())
        session->offerRefused(leg->isCaller());
}

void B2BUA::onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg)
{
    // The body (DTMF, picture updates) goes on to the other side as a request of that
    // dialog (RFC 6086 section 4.2); the sender gets the answer the other side gives.
    auto leg = legOf(h);
    sip::InviteSessionHandle peer = leg ? leg->session()->peerOf(*leg) : sip::InviteSessionHandle{};
    if (!peer.isValid() || peer->isTerminated() || msg.body().empty()) {
        (void)h->acceptNIT();
        return;
    }
    if (peer->info(std::string(msg.contentType()), std::string(msg.body())) != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BUA: call " << leg->session()->callId() << ": an INFO could not be relayed";
        (void)h->rejectNIT(500);
    }
}

void B2BUA::onInfoSuccess(sip::InviteSessionHandle h, const sip::SipMessage& response)
{
    auto leg = legOf(h);
    sip::InviteSessionHandle sender = leg ? leg->session()->peerOf(*leg) : sip::InviteSessionHandle{};
    if (sender.isValid() && sender->hasPendingNIT())
        (void)sender->acceptNIT(response.statusCode(), std::string(response.contentType()), std::string(response.body()));
}

void B2BUA::onInfoFailure(sip::InviteSessionHandle h, const sip::SipMessage& response)
{
    auto leg = legOf(h);
    sip::InviteSessionHandle sender = leg ? leg->session()->peerOf(*leg) : sip::InviteSessionHandle{};
    if (sender.isValid() && sender->hasPendingNIT())
        (void)sender->rejectNIT(response.statusCode());
}

void B2BUA::onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage&)
{
    auto leg = legOf(h);
    if (leg && !leg->isCaller())
        leg->session()->peerAnswered(*leg, h, nullptr, nullptr);
}

void B2BUA::onFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg)
{
    if (const auto moh = MohLeg::of(h)) {
        if (auto session = moh->session())
            session->mohGone(*moh, msg.statusCode());
        return;
    }
    auto leg = legOf(h);
    if (leg && !leg->isCaller())
        leg->session()->forkFailed(*leg, msg.statusCode());
}

void B2BUA::onTerminated(sip::InviteSessionHandle h, sip::TerminatedReason reason, const sip::SipMessage* msg)
{
    if (const auto moh = MohLeg::of(h)) {
        if (auto session = moh->session())
            session->mohGone(*moh, msg != nullptr ? msg->statusCode() : 0);
        return;
    }
    auto leg = legOf(h);
    if (leg)
        leg->session()->peerGone(*leg, h, reason);
}

void B2BUA::endCalls(const std::vector<std::int64_t>& callNumbers)
{
    for (const auto number : callNumbers) {
        auto it = mSessions.find(number);
        if (it == mSessions.end())
            continue;
        if (auto session = it->second.lock())
            session->endPeer();
    }
}

void B2BUA::sweepSessions()
{
    std::erase_if(mSessions, [](const auto& entry) { return entry.second.expired(); });
    mSessionsAfterSweep = mSessions.size();
}

void B2BUA::keepSession(std::int64_t callNumber, const std::shared_ptr<B2BSession>& session)
{
    // A sweep per call walked every call in progress for each new one.
    constexpr std::size_t kFewCalls = 64;
    if (mSessions.size() >= std::max(kFewCalls, 2 * mSessionsAfterSweep))
        sweepSessions();
    mSessions[callNumber] = session;
    session->joinBusyIndex(mBusyIndex);
}

std::size_t B2BUA::liveCalls()
{
    sweepSessions();
    return mSessions.size();
}

} // namespace VantPBX
