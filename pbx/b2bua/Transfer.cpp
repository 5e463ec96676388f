// Transfer by REFER (RFC 3515, RFC 4488): the PBX calls the Refer-To target itself and
// tells the transferor the progress as message/sipfrag NOTIFYs. The transferee stays
// connected to the transferor while the target rings; when the target answers it takes
// the transferor's place on the same relay legs, so the transferee keeps its relay port.
#include "pbx/b2bua/Transfer.hpp"

#include "pbx/b2bua/B2BSession.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/InviteOptions.hpp"
#include "pbx/b2bua/ReachableBindings.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/dum/ReferTo.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerSubscription.hpp"

#include <algorithm>
#include <cctype>

namespace VantPBX {
namespace {

// Domains are case-insensitive, so hosts are folded to lower case before they are looked up in
// tenantOfDomain.
std::string lowerHost(std::string host)
{
    // The unsigned char parameter matters: std::tolower is undefined for a negative char.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

// Incremented before use, so the first transfer gets 1 and differs from the default id 0 of
// CallTransfer.
std::uint32_t gTransferIds = 0;   // dialog thread only

} // namespace

// 180 with "Ringing" gives "SIP/2.0 180 Ringing" and a CRLF; an empty reason leaves out the space
// as well, giving "SIP/2.0 180".
std::string sipfragStatusLine(int status, std::string_view reason)
{
    std::string line = "SIP/2.0 " + std::to_string(status);
    if (!reason.empty()) {
        line += ' ';
        line += reason;
    }
    return line + "\r\n";
}

// Does nothing for an empty handle or a terminated subscription, so callers report every outcome
// without asking first whether the REFER had a subscription.
void notifyTransfer(const sip::ServerSubscriptionHandle& progress, int status, std::string_view reason, bool final)
{
    sip::ServerSubscription* subscription = progress.get();
    if (subscription == nullptr || subscription->isTerminated())
        return;
    std::string body = sipfragStatusLine(status, reason);
    // The last status travels in the NOTIFY that ends the subscription, so nothing may be reported
    // on it afterwards.
    if (final)
        subscription->end(sip::SubscriptionEndReason::NoResource, std::string(kSipfragType), std::move(body));
    else
        (void)subscription->send(subscription->update(std::string(kSipfragType), std::move(body)));
}

// --- the call's side ----------------------------------------------------------------------

bool B2BSession::beginTransfer(const CallLeg& transferor, sip::ServerSubscriptionHandle progress)
{
    // One transfer at a time, and only on a live call with a party on the other side of the
    // transferor. A refusal changes nothing and sends nothing; the caller has to report it.
    if (mTransfer || mEnded || !mCallee.isValid() || !peerOf(transferor).isValid())
        return false;
    mTransfer = std::make_shared<CallTransfer>();
    mTransfer->transferor = &transferor;
    // Kept apart from the pointer, because transferorLeft clears that one while transferAnswered
    // still has to know which side of the call is replaced.
    mTransfer->transferorWasCaller = transferor.isCaller();
    mTransfer->progress = std::move(progress);
    mTransfer->id = ++gTransferIds;
    // The subscription becomes active before the first NOTIFY goes out on it.
    if (sip::ServerSubscription* subscription = mTransfer->progress.get())
        subscription->setSubscriptionState(sip::SubscriptionState::Active);
    notifyTransfer(mTransfer->progress, 100, "Trying", false);
    return true;
}

// transferForkFailed compares the failures with the number of forks held here, so every fork must
// be added before the first failure is reported.
void B2BSession::addTransferFork(sip::AppDialogSetHandle fork)
{
    if (mTransfer)
        mTransfer->forks.push_back(std::move(fork));
}

// The transfer owns the slot while the target rings: a transfer that fails drops its reference
// with the rest of its state, and one that is answered hands it on to the call.
void B2BSession::keepTransferSlot(std::shared_ptr<void> slot)
{
    if (mTransfer)
        mTransfer->trunkSlot = std::move(slot);
}

// Only stores the change; transferAnswered applies it.
void B2BSession::markTransferTrunk(RecordKind kind, std::function<void()> reached)
{
    if (!mTransfer)
        return;
    mTransfer->trunkKind = kind;
    mTransfer->trunkReached = std::move(reached);
}

// Compares addresses only. A fork that is already gone resolves to null and so matches no leg.
bool B2BSession::isTransferFork(const CallLeg& leg) const
{
    return mTransfer && std::any_of(mTransfer->forks.begin(), mTransfer->forks.end(),
                                    [&](const sip::AppDialogSetHandle& handle) { return handle.get() == &leg; });
}

void B2BSession::abandonTransfer(int status)
{
    // Read before endTransfer, which moves mTransfer away and with it the flag.
    const bool alone = mTransfer && mTransfer->transferorGone;
    endTransfer(status);
    // The transferor hung up while the target rang: nobody is left to talk to.
    if (alone)
        endPeer();
}

// Needs a transfer already begun. A ring time of 0 starts no timer, and the target then rings
// until it answers, fails or the transfer is ended otherwise.
void B2BSession::startTransferTimer(sip::DialogUsageManager& dum, std::chrono::seconds after)
{
    if (!mTransfer || after.count() <= 0)
        return;
    // The timer is not cancelled when the transfer ends, so it carries the id. If transfer 3 has
    // failed and transfer 4 is ringing, the timer of 3 finds another id and does nothing.
    const std::uint32_t id = mTransfer->id;
    // A weak pointer, so that a pending timer does not keep an ended call alive.
    std::weak_ptr<B2BSession> weak = weak_from_this();
    if (dum.postDelayed(after, [weak, id] {
            auto self = weak.lock();
            if (self && self->mTransfer && self->mTransfer->id == id) {
                VT_LOG_INFO << "B2BSession: call " << self->mCallId << ": the transfer target did not answer";
                self->abandonTransfer(480);
            }
        }) != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BSession: call " << mCallId << ": the transfer's ring timer could not be started";
    }
}

// Ends every fork and sends the transferor the final status. The call itself goes on;
// abandonTransfer decides whether the transferee must be hung up too.
void B2BSession::endTransfer(int status)
{
    // Taken out of the session first: whatever ending the forks calls back into finds no transfer
    // in progress, and a second call returns at once.
    auto transfer = std::move(mTransfer);
    if (!transfer)
        return;
    for (const auto& handle : transfer->forks) {
        if (sip::AppDialogSet* fork = handle.get())
            fork->end();
    }
    notifyTransfer(transfer->progress, status, sip::reasonPhrase(status), true);
}

void B2BSession::transferProvisional(const sip::SipMessage& response)
{
    // The transferor hears the target's first ringing or progress, once (the 100 Trying
    // it heard came from us).
    if (!mTransfer || mTransfer->provisionalTold || response.statusCode() <= 100)
        return;
    // With several forks only the first progress counts: after a 180 from one phone, a 183 from
    // another is not passed on.
    mTransfer->provisionalTold = true;
    const std::string_view reason =
        response.reason().empty() ? sip::reasonPhrase(response.statusCode()) : response.reason();
    notifyTransfer(mTransfer->progress, response.statusCode(), reason, false);
}

// Precondition: a transfer is in progress, as mTransfer is not checked here. Each fork may be
// reported once only, since the count decides when the transfer is over.
void B2BSession::transferForkFailed(const CallLeg& fork, int status)
{
    ++mTransfer->failed;
    mTransfer->best.offer(status);
    if (mRecords != nullptr && mRecords->targetFailed)
        mRecords->targetFailed(mCallId, fork.targetUri(), status);
    // With three forks, the first two failures are only noted and the third ends the transfer with
    // the best status offered.
    if (mTransfer->failed < mTransfer->forks.size())
        return;
    abandonTransfer(mTransfer->best.status() == 0 ? 480 : mTransfer->best.status());
}

// True only for the transferor of a transfer in progress; any other leg that leaves is not handled
// here.
bool B2BSession::transferorLeft(const CallLeg& leg)
{
    if (!mTransfer || mTransfer->transferor != &leg)
        return false;
    // RFC 5589: a transferor may hang up once the REFER is accepted; the transferee waits
    // for the target alone.
    mTransfer->transferorGone = true;
    // Cleared so that the same leg is not recognised twice, nor a later one that happens to get
    // its address.
    mTransfer->transferor = nullptr;
    return true;
}

// Puts the answering fork in the transferor's place: ends the other forks, detaches the
// transferor, makes the transferee the caller if needed, updates the records and relays the
// target's offer. The final NOTIFY comes last, when it is known whether the transferee could be
// offered the media.
void B2BSession::transferAnswered(const CallLeg& fork, sip::InviteSessionHandle session,
                                  const sip::SdpContents& offer)
{
    // An answer can cross with the end of the transfer or of the call; the target is then hung up.
    if (!mTransfer || mEnded) {
        (void)session->end();
        return;
    }
    const bool transferorWasCaller = mTransfer->transferorWasCaller;
    // Both handles are copied now, because mCaller and mCallee are reassigned below.
    const sip::InviteSessionHandle transferee = transferorWasCaller ? mCallee : mCaller;
    const sip::InviteSessionHandle transferor = transferorWasCaller ? mCaller : mCallee;
    auto* transfereeLeg = transferee.isValid()
                              ? dynamic_cast<CallLeg*>(transferee->getAppDialogSet().get())
                              : nullptr;
    // Without the transferee's leg there is nobody to connect the target to.
    if (transfereeLeg == nullptr) {
        (void)session->end();
        abandonTransfer(487);
        return;
    }
    // From here on the ring timer and late answers find no transfer, while the local copy keeps
    // what is still needed for the hand-over.
    auto transfer = std::move(mTransfer);
    for (const auto& handle : transfer->forks) {
        sip::AppDialogSet* other = handle.get();
        // The reason with cause 200 tells the other phones that the call was answered elsewhere,
        // so they need not show it as missed.
        if (other != nullptr && other != &fork)
            other->end("SIP;cause=200;text=\"Call completed elsewhere\"");
    }
    if (!transfer->transferorGone && transferor.isValid()) {
        if (auto* transferorLeg = dynamic_cast<CallLeg*>(transferor->getAppDialogSet().get())) {
            // A transferor that was the callee was itself a target in the records, so its part
            // ends here. A transferor that was the caller has no such entry.
            if (!transferorWasCaller && mRecords != nullptr && mRecords->targetEnded)
                mRecords->targetEnded(mCallId, transferorLeg->targetUri());
            transferorLeg->detach();
        }
    }
    // If A called B and A transfers, B becomes the caller and the target the callee. If B
    // transfers, A stays the caller and nothing has to be swapped.
    if (transferorWasCaller) {
        // The transferee takes the caller's place, and with it the relay leg it sends from:
        // the target is then given the relay leg the transferor used.
        std::swap(mCallerRelay, mCalleeRelay);
        mCaller = transferee;
        transfereeLeg->setCaller(true);
        setCallerAor(transfereeLeg->aor());
    }
    if (transfer->trunkSlot)
        holdUntilUncount(std::move(transfer->trunkSlot));
    // Set before targetAnswered is reported below, so the record already has its new kind by then.
    if (transfer->trunkKind)
        setRecordKind(*transfer->trunkKind);
    if (transfer->trunkReached)
        transfer->trunkReached();
    mCallee = session;
    // The answering dialog set is now the call's only fork, and the failure count starts again
    // with it.
    mForks.assign(1, session->getAppDialogSet()->getHandle());
    noteAor(fork.aor());
    mFailed = 0;
    mAnsweredTarget = fork.targetUri();
    if (mRecords != nullptr && mRecords->targetAnswered)
        mRecords->targetAnswered(mCallId, fork.targetUri());
    // The target's offer goes to the transferee in a re-INVITE; its answer comes back to
    // the target in the ACK (B2BUA::onAnswer).
    sip::SdpContents sdp = offer;
    // A failed rewrite skips the offer. Either failure leaves the parties without common media, so
    // the transferor gets 488 and the call is ended.
    if (rewrite(false, sdp) != 0 || mCaller->provideOffer(sdp) != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BSession: call " << mCallId << ": the transfer target's offer could not be relayed";
        notifyTransfer(transfer->progress, 488, sip::reasonPhrase(488), true);
        endPeer();
        return;
    }
    notifyTransfer(transfer->progress, 200, "OK", true);
}

// --- the call control's side ----------------------------------------------------------------

int B2BUA::transferOutside(const CallLeg& leg, const sip::Uri& transferor, const sip::Uri& number,
                           std::optional<TrunkOutbound>& route)
{
    // Without the tenant lookup neither domain resolves, and the number is refused as not found.
    const auto tenant =
        mServices.tenantOfDomain ? mServices.tenantOfDomain(lowerHost(number.host)) : std::nullopt;
    // Only the tenant's own extension may send its call out: never a party a trunk brought
    // in, whatever its From names.
    const RecordKind kind = leg.session()->recordKind();
    // Only the caller's leg counts as the trunk's side: an extension that answered a call from a
    // trunk may still transfer it outside.
    const bool fromTrunk = leg.isCaller() && (kind == RecordKind::TrunkToInside || kind == RecordKind::TrunkToTrunk);
    const auto transferorTenant =
        mServices.tenantOfDomain ? mServices.tenantOfDomain(lowerHost(transferor.host)) : std::nullopt;
    // The order matters: both tenants are known to exist before their names are compared.
    if (!tenant || fromTrunk || !transferorTenant || transferorTenant->name != tenant->name ||
        callerExtension(tenant->name, transferor.user) != ExtensionLookup::Found)
        return static_cast<int>(RouteResult::NotFound);
    // Filled locally, so the caller's route stays empty unless a trunk was found.
    TrunkOutbound out;
    if (const int status = outsideRoute(*tenant, transferor.user, number.user, out); status != 0)
        return status;
    route = std::move(out);
    return 0;
}

// Returns 0 or the SIP status to refuse with, and changes nothing on the call. The target is
// filled in only once the call's state allows a transfer, so it is usable only after 0.
int B2BUA::checkTransfer(const sip::InviteSessionHandle& h, const sip::SipMessage& refer, sip::ReferTarget& target)
{
    const auto leg = legOf(h);
    if (!leg || leg->detached())
        return 403;
    const auto& session = leg->session();
    if (!session->answered() || session->ended() || !session->peerOf(*leg).isValid())
        return 403;   // nobody to transfer
    // A second REFER while the first target still rings gets 491, request pending, and may be
    // tried again later.
    if (session->transferPending())
        return 491;
    if (!sip::parseReferTo(refer, target))
        return 400;
    if (target.method != "INVITE")
        return 501;
    // The target is looked for in the call's own tenant only: another tenant's number is
    // refused whether it exists or not.
    const auto tenant =
        mServices.tenantOfDomain ? mServices.tenantOfDomain(lowerHost(target.target.uri.host)) : std::nullopt;
    if (!tenant || tenant->name != session->tenant())
        return 403;
    // A consultation call named by an embedded Replaces must be of the same tenant too.
    if (target.replaces) {
        // A Replaces that matches no dialog is not refused here: joinConsultation then declines
        // and the target is called as in a plain transfer.
        const auto replaced = replacedLeg(*target.replaces);
        if (replaced && replaced->session()->tenant() != session->tenant())
            return 403;
    }
    return 0;
}

// Null both when no dialog matches and when its session has no leg here, so callers test the
// result.
std::shared_ptr<CallLeg> B2BUA::replacedLeg(const sip::DialogRef& replaces)
{
    const auto match = mDum.findInviteSession(replaces);
    return match.status == 0 ? legOf(match.session) : nullptr;
}

// Attended transfer: connects the transferee straight to the party the transferor consulted,
// without a new INVITE. False means no join took place, and the caller goes on with startTransfer.
bool B2BUA::joinConsultation(const sip::InviteSessionHandle& h, const sip::ReferTarget& target)
{
    if (!target.replaces)
        return false;
    const auto leg = legOf(h);
    const auto replaced = replacedLeg(*target.replaces);
    const std::string uri = target.target.uri.toString();
    if (!replaced) {
        VT_LOG_WARN << "B2BUA::joinConsultation: refer has embedded replaces, but can't find session: " << uri;
        return false;
    }
    // The consultation must be another call; a Replaces naming this one would join the call to
    // itself.
    if (replaced == leg || replaced->session() == leg->session()) {
        VT_LOG_WARN << "B2BUA::joinConsultation: refer has embedded replaces, that refers to this session: " << uri;
        return false;
    }
    const auto other = replaced->session();   // kept alive while the parties move
    // The party to connect is the peer of the replaced leg, so that leg must still be in its call
    // and have one.
    if (replaced->detached() || !other->peerOf(*replaced).isValid()) {
        VT_LOG_WARN << "B2BUA::joinConsultation: refer has embedded replaces, found session, but session has no peer: "
                    << uri;
        return false;
    }
    if (!leg->session()->connectParties(*leg, *other, *replaced)) {
        VT_LOG_WARN << "B2BUA::joinConsultation: refer has embedded replaces, found session, but the parties to "
                       "connect are gone: "
                    << uri;
        return false;
    }
    VT_LOG_INFO << "B2BUA::joinConsultation: connected the transferee with the consulted party: " << uri;
    return true;
}

void B2BUA::onRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle progress, const sip::SipMessage& refer)
{
    sip::ServerSubscription* subscription = progress.get();
    // The REFER is answered through its subscription, so without it there is nothing to reply on.
    if (subscription == nullptr)
        return;
    sip::ReferTarget target;
    const int status = checkTransfer(h, refer, target);
    VT_LOG_INFO << "B2BUA::onRefer: call " << refer.callId() << " asks to transfer to "
                << refer.raw(sip::HeaderType::ReferTo) << ": " << (status == 0 ? 202 : status);
    if (status != 0) {
        (void)subscription->send(subscription->reject(status));
        return;
    }
    (void)subscription->send(subscription->accept(202));
    // The 202 has gone out already, so from here on the outcome can only be told by NOTIFY.
    if (joinConsultation(h, target)) {
        notifyTransfer(progress, 200, "OK", true);
        return;
    }
    startTransfer(h, refer, target, progress);
}

int B2BUA::onReferNoSub(sip::InviteSessionHandle h, const sip::SipMessage& refer)
{
    return doReferNoSub(h, refer);
}

// No subscription exists here, so the returned status is all the transferor learns. 0 means that
// the parties were joined or the target is being called, not that it answered.
int B2BUA::doReferNoSub(const sip::InviteSessionHandle& h, const sip::SipMessage& refer)
{
    sip::ReferTarget target;
    int status = checkTransfer(h, refer, target);
    VT_LOG_INFO << "B2BUA::doReferNoSub: call " << refer.callId() << " asks to transfer to "
                << refer.raw(sip::HeaderType::ReferTo) << (status == 0 ? "" : ": refused with ")
                << (status == 0 ? std::string() : std::to_string(status));
    if (status == 0 && !joinConsultation(h, target))
        status = startTransfer(h, refer, target, {});
    return status;
}

// Relies on checkTransfer having returned 0: the leg and its peer are used without a check.
// Returns 0 once the target is being called; every failure is also reported on the subscription,
// if there is one.
int B2BUA::startTransfer(const sip::InviteSessionHandle& h, const sip::SipMessage& refer,
                          const sip::ReferTarget& target, const sip::ServerSubscriptionHandle& progress)
{
    const auto leg = legOf(h);
    const auto session = leg->session();
    const sip::InviteSessionHandle peer = session->peerOf(*leg);
    // The target sees the transferee calling, as it would had the transferee dialled it.
    sip::NameAddr transferee = peer->dialog().remoteNameAddr();
    // The tag belongs to the transferee's present dialog; the new INVITE opens a dialog of its
    // own.
    transferee.params.remove("tag");
    TargetList list(TargetList::Kind::Call);
    list.callerIdentity = transferee;
    std::optional<TrunkOutbound> outside;
    // Routing comes before beginTransfer, so a target without a route leaves no transfer behind.
    // Only "not found" inside the tenant leads on to the trunks; any other refusal stands.
    if (int status = resolveTarget(session->callId(), transferee, target.target.uri, list); status != 0) {
        if (status == static_cast<int>(RouteResult::NotFound))
            status = transferOutside(*leg, h->dialog().remoteNameAddr().uri, target.target.uri, outside);
        if (status != 0) {
            VT_LOG_WARN << "B2BUA::startTransfer: no route to " << target.target.uri.toString()
                        << ", notify result=" << status;
            notifyTransfer(progress, status, sip::reasonPhrase(status), true);
            return status;
        }
    }
    // Must precede the forks and the trunk slot, which are dropped when no transfer is in
    // progress.
    if (!session->beginTransfer(*leg, progress)) {
        notifyTransfer(progress, 500, sip::reasonPhrase(500), true);
        return 500;
    }
    // A copy, so that the transferee's From does not end up in the master profile that other calls
    // use.
    auto profile = std::make_shared<sip::UserProfile>(*mDum.getMasterProfile());
    profile->defaultFrom = transferee;
    const std::string referredBy = refer.has(sip::HeaderType::ReferredBy)
                                       ? std::string(refer.raw(sip::HeaderType::ReferredBy))
                                       : refer.from().toString();
    if (outside) {
        // No offer, as to an extension: the provider's offer in its 2xx goes to the transferee.
        if (!sendTrunkFork(session, transferee, *outside, session->tenant(), nullptr, kMaxForwards, &referredBy)) {
            // Rather than a bare return: this clears the transfer, tells the transferor, and hangs
            // up the transferee if the transferor has left.
            session->abandonTransfer(503);
            return 503;
        }
        session->keepTransferSlot(std::move(outside->slot));
        return 0;
    }
    std::vector<std::shared_ptr<CallLeg>> unsent;
    for (const auto& routeTarget : list.targets()) {
        const std::string targetId = routeTarget.requestUri.toString();
        const std::string aor = routeTarget.toAor.uri.aor();
        auto fork = std::make_shared<CallLeg>(mDum, session, false, targetId);
        fork->setAor(aor);
        // Added before the INVITE is sent, so that isTransferFork recognises the leg from its
        // first response on.
        session->addTransferFork(fork->getHandle());
        if (mServices.records.targetAdded)
            mServices.records.targetAdded(session->callId(), targetId, aor, session->recordKind());
        // No offer: the target's offer in its 2xx goes to the transferee as a re-INVITE.
        sip::SipMessage out = mDum.makeInviteSession(
            routeTarget.toAor, routeTarget.userProfile ? routeTarget.userProfile : profile, nullptr, fork);
        out.setRequestUri(routeTarget.requestUri);
        out.set(sip::HeaderType::MaxForwards, std::to_string(kMaxForwards - 1));
        out.set(sip::HeaderType::ReferredBy, referredBy);
        without100rel(out);
        if (mServices.registrations != nullptr) {
            for (const auto& binding : mServices.registrations->getContacts(aor)) {
                // A phone that registered over a flow is called back over that same flow, because
                // its contact address alone may not be reachable, as behind NAT.
                if (binding.contact.uri.equals(routeTarget.requestUri) && binding.reachedOverFlow() &&
                    isReachable(binding))
                    mDum.setFlow(out, binding.receivedFrom);
            }
        }
        // Only collected here. Reported at once, a failure of the first of two targets would count
        // as one of one and end the transfer before the second was called.
        if (mDum.send(std::move(out)) != sip::DumResult::Ok)
            unsent.push_back(fork);
    }
    // Also true for an empty list, 0 of 0, so a route that yields no targets ends in 503.
    if (unsent.size() == list.targets().size()) {
        session->abandonTransfer(503);
        return 503;
    }
    session->startTransferTimer(mDum, std::chrono::seconds(list.ringTime));
    // Now that every fork is counted, the failed ones can be reported while the others ring on.
    for (const auto& fork : unsent)
        session->forkFailed(*fork, 503);
    return 0;
}

} // namespace VantPBX
