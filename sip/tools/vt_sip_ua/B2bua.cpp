#include "sip/tools/vt_sip_ua/B2bua.hpp"
#include "sip/tools/vt_sip_ua/Bindings.hpp"

#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/ReferTo.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/util/Log.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

/// One call: the caller's session and the forks sent for it.
struct B2bua::Call {
    ServerInviteSessionHandle caller;
    std::vector<AppDialogSetHandle> targets;
    InviteSessionHandle callee;     // the fork that answered
    InviteSessionHandle early;      // the fork whose early offer/answer the caller got
    std::size_t failed = 0;
    int bestStatus = 0;
    bool ringing = false;
    bool ended = false;
    // A transfer's call: the transferee stands where the caller would once the target
    // offers; until then it stays in the call it was in.
    bool isTransfer = false;
    InviteSessionHandle transferee;
    InviteSessionHandle transferor;
    ServerSubscriptionHandle progress;    // the REFER's implicit subscription
    bool reportedFinal = false;
    std::weak_ptr<Call> original;          // the call the transferee is in until then
    // The call being transferred: the transfer under way, and whether its transferor left.
    std::shared_ptr<Call> transfer;
    bool transferorLeft = false;
    // Attended transfer: the transferor's dialog the Replaces named, whose call's far
    // side (callee here) the transferee joins once it has answered that side's description.
    bool attended = false;
    InviteSessionHandle consult;
    std::weak_ptr<Call> consultCall;
    bool absorbAnswer = false;   // the target's answer to the transferee's description stops here

    /// The session on the caller's side: the caller, or a transfer's transferee.
    [[nodiscard]] InviteSessionHandle callerSide() const
    {
        return isTransfer ? transferee : InviteSessionHandle(caller);
    }
};

class B2bua::Leg final : public AppDialogSet {
public:
    Leg(DialogUsageManager& dum, std::shared_ptr<Call> c, bool isCaller)
        : AppDialogSet(dum), call(std::move(c)), caller(isCaller)
    {
    }
    std::shared_ptr<Call> call;
    bool caller;
    std::string aor;                                // callee legs: the binding called
    std::optional<ContactInstanceRecord> binding;
    bool failed = false;                            // callee legs: counted in call->failed
};

struct B2bua::Target {
    Uri uri;
    std::string aor;
    std::optional<ContactInstanceRecord> binding;
};

B2bua::B2bua(DialogUsageManager& dum, RegistrationStore* store, std::optional<Uri> fallbackTarget)
    : mDum(dum), mStore(store), mFallback(std::move(fallbackTarget))
{
}

std::shared_ptr<AppDialogSet> B2bua::createAppDialogSet(DialogUsageManager& dum, const SipMessage& request)
{
    if (request.methodType() == MethodType::Invite)
        return std::make_shared<Leg>(dum, std::make_shared<Call>(), true);
    return std::make_shared<AppDialogSet>(dum);
}

std::shared_ptr<B2bua::Leg> B2bua::legOf(const InviteSessionHandle& h)
{
    InviteSession* session = h.get();
    return session ? std::dynamic_pointer_cast<Leg>(session->getAppDialogSet()) : nullptr;
}

InviteSessionHandle B2bua::peerOf(const Leg& leg)
{
    if (!leg.caller)
        return leg.call->callerSide();
    return leg.call->callee.isValid() ? leg.call->callee : leg.call->early;
}

namespace {

/// How long a transferor may stay in its call after the final NOTIFY.
constexpr Millis kTransferorGrace{5000};

bool lists100rel(const SipMessage& msg, HeaderType type)
{
    std::vector<ParamValue> tags;
    (void)msg.all(type, tags);
    return std::any_of(tags.begin(), tags.end(), [](const ParamValue& t) { return iequals(t.value, "100rel"); });
}

/// A caller that cannot take an offer in a reliable 183 would leave a target's PRACK
/// without the answer it must carry: such INVITEs go out without 100rel.
void without100rel(SipMessage& invite)
{
    for (const HeaderType type : {HeaderType::Supported, HeaderType::Require}) {
        std::vector<ParamValue> tags;
        (void)invite.all(type, tags);
        std::string kept;
        for (const auto& t : tags)
            if (!iequals(t.value, "100rel"))
                kept += (kept.empty() ? "" : ", ") + t.value;
        invite.remove(type);
        if (!kept.empty())
            invite.set(type, kept);
    }
}

/// A description for the joined parties of an attended transfer: the consult call may have
/// been on hold, the joined one is not.
SdpContents talking(SdpContents sdp)
{
    std::erase_if(sdp.attributes, [](const SdpContents::Attribute& a) {
        return a.name == "sendrecv" || a.name == "sendonly" || a.name == "recvonly" || a.name == "inactive";
    });
    for (auto& stream : sdp.media)
        stream.setDirection("sendrecv");
    return sdp;
}

} // namespace

std::vector<B2bua::Target> B2bua::targetsFor(const Uri& requestUri)
{
    std::vector<Target> targets;
    if (mStore)
        for (auto& binding : bindingsFor(*mStore, requestUri))
            targets.push_back(Target{binding.record.contact.uri, std::move(binding.aor), std::move(binding.record)});
    if (targets.empty() && mFallback) {
        Uri target = *mFallback;
        if (target.user.empty())
            target.user = requestUri.user;
        targets.push_back(Target{target, {}, std::nullopt});
    }
    return targets;
}

void B2bua::onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& msg)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    ++mCalls;
    leg->call->caller = h;
    const std::vector<Target> targets = targetsFor(msg.requestUri());
    if (targets.empty()) {
        (void)h->reject(404);
        return;
    }
    SdpContents offer;
    const bool hasOffer = !msg.body().empty() && SdpContents::parse(msg.body(), offer);
    auto profile = std::make_shared<UserProfile>(*mDum.getMasterProfile());
    NameAddr from = msg.from();
    from.params.remove("tag");
    profile->defaultFrom = from;
    const bool dropReliable =
        !hasOffer && !lists100rel(msg, HeaderType::Supported) && !lists100rel(msg, HeaderType::Require);
    for (const auto& target : targets) {
        auto callee = std::make_shared<Leg>(mDum, leg->call, false);
        callee->aor = target.aor;
        callee->binding = target.binding;
        leg->call->targets.push_back(callee->getHandle());
        NameAddr to = msg.to();
        to.params.remove("tag");
        SipMessage invite = mDum.makeInviteSession(to, profile, hasOffer ? &offer : nullptr, callee);
        if (dropReliable)
            without100rel(invite);
        if (callTarget(std::move(invite), target) != DumResult::Ok)
            ++leg->call->failed;
    }
}

DumResult B2bua::callTarget(SipMessage invite, const Target& target)
{
    invite.setRequestUri(target.uri);
    if (target.binding && target.binding->reachedOverFlow())
        mDum.setFlow(invite, target.binding->receivedFrom);
    return mDum.send(std::move(invite));
}

void B2bua::relayNit(const InviteSessionHandle& h, const SipMessage& request)
{
    auto leg = legOf(h);
    InviteSessionHandle peer = leg ? peerOf(*leg) : InviteSessionHandle();
    const std::string type(request.contentType());
    const std::string body(request.body());
    const bool info = request.methodType() == MethodType::Info;
    const DumResult sent = !peer.isValid() ? DumResult::WrongState
                           : info          ? peer->info(type, body)
                                           : peer->message(type, body);
    if (sent != DumResult::Ok)
        (void)h->rejectNIT(481);
}

void B2bua::answerRelayedNit(const InviteSessionHandle& h, const SipMessage& answer)
{
    auto leg = legOf(h);
    InviteSessionHandle sender = leg ? peerOf(*leg) : InviteSessionHandle();
    if (!sender.isValid() || !sender->hasPendingNIT())
        return;
    const int status = answer.statusCode();
    if (status < 300)
        (void)sender->acceptNIT(status, std::string(answer.contentType()), std::string(answer.body()));
    else
        (void)sender->rejectNIT(status);
}

void B2bua::reportTransfer(Call& transfer, int status, std::string_view reason, bool final)
{
    static const std::string kSipfrag = "message/sipfrag;version=2.0";
    ServerSubscription* progress = transfer.progress.get();
    if (!progress || transfer.reportedFinal)
        return;
    std::string body = "SIP/2.0 " + std::to_string(status) + " " +
                       std::string(reason.empty() ? reasonPhrase(status) : reason) + "\r\n";
    if (final) {
        transfer.reportedFinal = true;
        progress->end(SubscriptionEndReason::NoResource, kSipfrag, std::move(body));
    } else {
        (void)progress->send(progress->update(kSipfrag, std::move(body)));
    }
}

void B2bua::onRefer(InviteSessionHandle h, ServerSubscriptionHandle progress, const SipMessage& refer)
{
    const int refused = startTransfer(h, progress, refer);
    if (refused != 0)
        (void)progress->send(progress->reject(refused));
}

int B2bua::onReferNoSub(InviteSessionHandle h, const SipMessage& refer)
{
    return startTransfer(h, ServerSubscriptionHandle(), refer);
}

int B2bua::startTransfer(const InviteSessionHandle& h, const ServerSubscriptionHandle& progress,
                         const SipMessage& refer)
{
    auto leg = legOf(h);
    InviteSessionHandle transferee = leg ? peerOf(*leg) : InviteSessionHandle();
    ReferTarget referTo;
    // Only a connected call with nobody else being transferred from it.
    if (!parseReferTo(refer, referTo))
        return 400;
    if (!transferee.isValid() || !transferee->isConnected() || leg->call->transfer)
        return 603;
    if (referTo.replaces)
        return startAttendedTransfer(h, transferee, progress, *referTo.replaces);
    const std::vector<Target> targets = targetsFor(referTo.target.uri);
    if (targets.empty() && !progress.isValid())
        return 404;
    auto transfer = acceptTransfer(h, transferee, progress);
    if (targets.empty()) {
        reportTransfer(*transfer, 404, {}, true);
        return 0;
    }
    leg->call->transfer = transfer;
    // The target sees the transferee calling, referred by the transferor.
    auto profile = std::make_shared<UserProfile>(*mDum.getMasterProfile());
    NameAddr from = transferee->dialog().remoteNameAddr();
    from.params.remove("tag");
    profile->defaultFrom = from;
    for (const auto& target : targets) {
        auto callee = std::make_shared<Leg>(mDum, transfer, false);
        callee->aor = target.aor;
        callee->binding = target.binding;
        transfer->targets.push_back(callee->getHandle());
        // No offer: the target's goes to the transferee, whose answer comes back in the ACK.
        SipMessage invite = mDum.makeInviteSessionFromRefer(refer, profile, nullptr, callee);
        if (callTarget(std::move(invite), target) != DumResult::Ok)
            ++transfer->failed;
    }
    if (transfer->failed >= transfer->targets.size()) {
        leg->call->transfer.reset();
        if (!progress.isValid())
            return 503;
        reportTransfer(*transfer, 503, {}, true);
    }
    return 0;
}

std::shared_ptr<B2bua::Call> B2bua::acceptTransfer(const InviteSessionHandle& h, const InviteSessionHandle& transferee,
                                                   const ServerSubscriptionHandle& progress)
{
    auto transfer = std::make_shared<Call>();
    transfer->isTransfer = true;
    transfer->transferee = transferee;
    transfer->transferor = h;
    transfer->progress = progress;
    transfer->original = legOf(h)->call;
    if (ServerSubscription* subscription = progress.get())
        (void)subscription->send(subscription->accept(202));
    reportTransfer(*transfer, 100, "Trying", false);
    return transfer;
}

int B2bua::startAttendedTransfer(const InviteSessionHandle& h, const InviteSessionHandle& transferee,
                                 const ServerSubscriptionHandle& progress, const DialogRef& replaces)
{
    auto leg = legOf(h);
    const DialogUsageManager::ReplacesMatch match = mDum.findInviteSession(replaces);
    auto consultLeg = match.status == 0 ? legOf(match.session) : nullptr;
    InviteSessionHandle target;
    if (consultLeg && consultLeg->call != leg->call && !consultLeg->call->transfer)
        target = peerOf(*consultLeg);
    int status = match.status;
    if (status == 0 && (!target.isValid() || !target->isConnected() || !target->hasRemoteSdp() || target == transferee))
        status = 481;   // nothing on the far side of that dialog to join
    if (status != 0 && !progress.isValid())
        return status;
    auto transfer = acceptTransfer(h, transferee, progress);
    transfer->attended = true;
    if (status != 0) {
        reportTransfer(*transfer, status, {}, true);
        return 0;
    }
    // The transferee hears the target's description first; the target hears the
    // transferee's answer once it comes (joinAttended).
    if (transferee->provideOffer(talking(target->getRemoteSdp())) != DumResult::Ok) {
        if (!progress.isValid())
            return 491;
        reportTransfer(*transfer, 491, {}, true);
        return 0;
    }
    transfer->callee = target;
    transfer->consult = match.session;
    transfer->consultCall = consultLeg->call;
    leg->call->transfer = transfer;
    consultLeg->call->transfer = transfer;
    return 0;
}

void B2bua::joinAttended(const std::shared_ptr<Call>& transfer, const SdpContents& transfereeAnswer)
{
    InviteSessionHandle target = transfer->callee;
    auto transfereeLeg = legOf(transfer->transferee);
    auto targetLeg = legOf(target);
    if (!targetLeg || target->isTerminated() || !transfereeLeg) {
        abandonTransfer(*transfer, 487);
        return;
    }
    releaseCalls(*transfer);
    transfereeLeg->call = transfer;
    transfereeLeg->caller = true;
    targetLeg->call = transfer;
    targetLeg->caller = false;
    // The transferor's legs are out of every call: their BYEs end nobody else.
    for (const InviteSessionHandle& own : {transfer->transferor, transfer->consult})
        if (auto ownLeg = legOf(own))
            ownLeg->call = std::make_shared<Call>();
    transfer->absorbAnswer = target->provideOffer(talking(transfereeAnswer)) == DumResult::Ok;
    reportTransfer(*transfer, 200, "OK", true);
    // Both BYEs after the final NOTIFY has been answered, so that they cannot overtake it.
    auto endTransferor = [transferor = transfer->transferor, consult = transfer->consult] {
        for (const InviteSessionHandle& own : {consult, transferor})
            if (InviteSession* session = own.get(); session && !session->isTerminated())
                (void)session->end();
    };
    if (ServerSubscription* progress = transfer->progress.get())
        progress->whenNotified(endTransferor);
    else
        endTransferor();
}

void B2bua::releaseCalls(Call& transfer)
{
    for (const auto& call : {transfer.original.lock(), transfer.consultCall.lock()})
        if (call && call->transfer.get() == &transfer)
            call->transfer.reset();
}

void B2bua::abandonTransfer(Call& transfer, int status)
{
    reportTransfer(transfer, status, {}, true);
    auto original = transfer.original.lock();
    releaseCalls(transfer);
    // The transferee stays in its call; alone there when the transferor already left.
    if (original && original->transferorLeft && transfer.transferee.isValid())
        (void)transfer.transferee->end();
}

void B2bua::takeOverTransferee(Call& transfer, const std::shared_ptr<Call>& self)
{
    auto transfereeLeg = legOf(transfer.transferee);
    auto transferorLeg = legOf(transfer.transferor);
    if (transfereeLeg) {
        transfereeLeg->call = self;
        transfereeLeg->caller = true;
    }
    // The transferor's call is over for the B2BUA: its BYE ends nobody else.
    if (transferorLeg)
        transferorLeg->call = std::make_shared<Call>();
}

void B2bua::onProvisional(ClientInviteSessionHandle h, const SipMessage& msg)
{
    auto leg = legOf(h);
    if (leg && leg->call->isTransfer && !leg->call->ringing && msg.statusCode() > 100) {
        leg->call->ringing = true;
        reportTransfer(*leg->call, msg.statusCode(), msg.reason(), false);
        return;
    }
    if (!leg || leg->call->ringing || !leg->call->caller.isValid())
        return;
    if (msg.has(HeaderType::RSeq) && !msg.body().empty())
        return;   // its offer or answer goes to the caller with the SDP (onAnswer, onOffer)
    leg->call->ringing = true;
    (void)leg->call->caller->provisional(msg.statusCode() == 183 ? 183 : 180);
}

void B2bua::endTargets(Call& call, bool keepAnswered)
{
    for (const auto& target : std::vector<AppDialogSetHandle>(call.targets)) {
        AppDialogSet* set = target.get();
        if (!set)
            continue;
        if (keepAnswered && call.callee.isValid() && call.callee->getAppDialogSet().get() == set)
            continue;
        if (keepAnswered)
            set->end("SIP;cause=200;text=\"Call completed elsewhere\"");
        else
            set->end();
    }
}

void B2bua::onAnswer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (call.transfer && call.transfer->attended && call.transfer->transferee == h) {
        joinAttended(std::shared_ptr<Call>(call.transfer), sdp);
        return;
    }
    if (call.absorbAnswer && !leg->caller) {
        call.absorbAnswer = false;
        return;
    }
    if (!leg->caller && !call.callee.isValid() && !h->isConnected()) {
        // An early answer (reliable 183, or to an early UPDATE): the caller hears it now.
        if (!call.early.isValid()) {
            call.early = h;
            if (call.caller.isValid()) {
                (void)call.caller->provideAnswer(sdp);
                (void)call.caller->provisional(183, true);
            }
        } else if (call.early == h && call.caller.isValid()) {
            (void)call.caller->provideAnswer(sdp);
        }
        return;
    }
    if (!leg->caller && !call.callee.isValid()) {
        // The first fork to answer our offer: its answer is the caller's.
        call.callee = h;
        if (call.caller.isValid()) {
            (void)call.caller->provideAnswer(sdp);
            (void)call.caller->accept();
        }
        endTargets(call, true);
        return;
    }
    InviteSessionHandle peer = peerOf(*leg);
    if (peer.isValid())
        (void)peer->provideAnswer(sdp);
}

void B2bua::onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (call.isTransfer && !leg->caller && !call.callee.isValid()) {
        // The transfer's target offers (in its 2xx): the transferee gets the offer in a
        // re-INVITE and its answer goes back to the target.
        InviteSessionHandle transferee = call.transferee;
        if (!transferee.isValid() || transferee->provideOffer(sdp) != DumResult::Ok) {
            (void)h->end();
            return;
        }
        call.callee = h;
        takeOverTransferee(call, leg->call);
        return;
    }
    if (leg->caller && !call.callee.isValid()) {
        // The caller's first offer went out with the forks; a later one (early UPDATE)
        // goes to the fork in early exchange.
        if (call.early.isValid() && call.early->provideOffer(sdp) != DumResult::Ok)
            (void)h->reject(488);
        return;
    }
    if (!leg->caller && !call.callee.isValid() && !h->isConnected()) {
        // An offer in a reliable 183 (the INVITE had none), or an early UPDATE.
        if (!call.early.isValid())
            call.early = h;
        if (call.early == h && call.caller.isValid()) {
            if (call.caller->provideOffer(sdp) != DumResult::Ok) {
                (void)h->reject(488);
                return;
            }
            (void)call.caller->provisional(183, true);
        }
        return;
    }
    if (!leg->caller && !call.callee.isValid()) {
        // Late offer: the first fork's 2xx carries the offer the caller has to answer.
        call.callee = h;
        if (call.caller.isValid()) {
            (void)call.caller->provideOffer(sdp);
            (void)call.caller->accept();
        }
        endTargets(call, true);
        return;
    }
    InviteSessionHandle peer = peerOf(*leg);
    if (peer.isValid() && peer->provideOffer(sdp) != DumResult::Ok)
        (void)h->reject(488);
}

void B2bua::onOfferRequired(InviteSessionHandle h, const SipMessage&)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (leg->caller && !call.callee.isValid())
        return;   // late offer: the forks went out without SDP
    InviteSessionHandle peer = peerOf(*leg);
    if (peer.isValid() && peer->requestOffer() != DumResult::Ok)
        (void)h->reject(488);
}

void B2bua::onOfferRejected(InviteSessionHandle h, const SipMessage* msg)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (call.transfer && call.transfer->attended && call.transfer->transferee == h) {
        // The transferee refused the target's description: both calls stay as they were.
        abandonTransfer(*std::shared_ptr<Call>(call.transfer), msg ? msg->statusCode() : 488);
        return;
    }
    if (call.absorbAnswer && !leg->caller) {
        call.absorbAnswer = false;
        return;
    }
    InviteSessionHandle peer = peerOf(*leg);
    if (peer.isValid())
        (void)peer->reject(488);
}

void B2bua::onConnected(ClientInviteSessionHandle h, const SipMessage&)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (call.isTransfer) {
        if (!(call.callee == InviteSessionHandle(h))) {
            (void)h->end();   // a later fork, or a target that never offered
            return;
        }
        reportTransfer(call, 200, "OK", true);
        endTargets(call, true);
        // The transferor hangs up once told (RFC 5589); a BYE now would overtake the
        // NOTIFYs still queued in its dialog. One that stays is sent BYE after a while.
        (void)mDum.postDelayed(kTransferorGrace, [transferor = call.transferor] {
            if (InviteSession* session = transferor.get(); session && !session->isTerminated())
                (void)session->end();
        });
        return;
    }
    if (!call.callee.isValid()) {
        // Offer and answer were done in reliable provisional answers: the 2xx only connects.
        call.callee = h;
        if (call.caller.isValid())
            (void)call.caller->accept();
        endTargets(call, true);
        return;
    }
    if (!(call.callee == InviteSessionHandle(h)))
        (void)h->end();   // a later fork: only one answer is kept
}

void B2bua::onFailure(ClientInviteSessionHandle h, const SipMessage& msg)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    leg->failed = true;
    ++call.failed;
    if (msg.statusCode() == 430 && mStore && leg->binding) {
        // RFC 5626 section 5.3: the binding's flow is gone; the UA registers a new one.
        mStore->removeContact(leg->aor, *leg->binding);
        mStore->notify(leg->aor);
    }
    // RFC 3261 section 16.7 in short: 6xx wins, else the lowest class seen.
    const int status = msg.statusCode();
    if (call.bestStatus == 0 || status >= 600 || (call.bestStatus < 600 && status < call.bestStatus))
        call.bestStatus = status;
    if (call.failed >= call.targets.size() && call.caller.isValid() && !call.callee.isValid())
        (void)call.caller->reject(call.bestStatus == 487 || call.bestStatus == 0 ? 480 : call.bestStatus);
    if (call.isTransfer && call.failed >= call.targets.size() && !call.callee.isValid())
        abandonTransfer(call, call.bestStatus);
}

void B2bua::onTerminated(InviteSessionHandle h, TerminatedReason reason, const SipMessage*)
{
    auto leg = legOf(h);
    if (!leg)
        return;
    Call& call = *leg->call;
    if (call.transfer && call.transfer->transferor == h) {
        // The transferor left before the target answered: the transferee waits for it.
        call.transferorLeft = true;
        return;
    }
    if (call.transfer && (leg->caller || call.callee == h)) {
        // The transferee (or for an attended transfer, a party of the consult call) left:
        // the transfer ends with it.
        auto transfer = call.transfer;
        endTargets(*transfer, false);
        abandonTransfer(*transfer, 487);
        call.transfer.reset();
    }
    if (call.isTransfer && !leg->caller && !call.callee.isValid() && !leg->failed) {
        // A target that ended without offering (its 2xx had no SDP, or the transferee could
        // not take the offer): the transfer fails once no target is left.
        leg->failed = true;
        if (++call.failed >= call.targets.size())
            abandonTransfer(call, call.bestStatus ? call.bestStatus : 488);
        return;
    }
    if (leg->caller) {
        call.ended = true;
        if (call.callee.isValid())
            (void)call.callee->end();
        endTargets(call, false);
        return;
    }
    InviteSessionHandle callerSide = call.callerSide();
    if (call.callee == h && callerSide.isValid())
        (void)callerSide->end(reason == TerminatedReason::RemoteBye ? TerminatedReason::LocalBye : reason);
}

} // namespace sip
