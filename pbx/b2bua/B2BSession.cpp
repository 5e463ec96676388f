/*
 * Joins the caller's session to the forks that ring the callee, and takes the call from ringing to
 * its end. Fork events come in through peerProvisional, peerAnswered and forkFailed, later offers
 * and answers through relayOffer and relayAnswer, and hang-ups through peerGone. SDP is rewritten
 * for the relay before the other side gets it. Ending a leg can report back into this object, so
 * the paths that end a call set mEnded before they end the other legs. They finish in
 * releaseMedia, which may run more than once.
 */
#include "pbx/b2bua/B2BSession.hpp"

#include "pbx/b2bua/Transfer.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerInviteSession.hpp"

#include <algorithm>
#include <utility>

namespace VantPBX {

B2BSession::~B2BSession()
{
    // The layer is ending the music-on-hold calls with everything else by now.
    for (auto& side : mHeld)
        side = HeldSide{};
    // Does the work for a call that was never released; after an earlier release the allocations
    // and the count are already given back.
    releaseMedia();
    leaveBusyIndex();
}

void B2BSession::setCaller(const sip::ServerInviteSessionHandle& caller) { mCaller = caller; }

// Null once a callee is kept, and also when the caller's side is no server session, as after a
// transfer has moved another party there.
sip::ServerInviteSession* B2BSession::unansweredCaller() const
{
    return mCallee.isValid() ? nullptr : dynamic_cast<sip::ServerInviteSession*>(mCaller.get());
}

void B2BSession::refuseCaller(int status)
{
    if (auto* caller = dynamic_cast<sip::ServerInviteSession*>(mCaller.get()))
        (void)caller->reject(status);
    else if (mCaller.isValid())
        (void)mCaller->end();
}

void B2BSession::setRelay(RelayAllocator* relay, std::string localAddress)
{
    mRelay = relay;
    mCallerRelay.localAddress = localAddress;
    mCalleeRelay.localAddress = std::move(localAddress);
}

// The caller's leg gets mCallee, which is invalid until a fork has answered, so callers must test
// the handle. A detached leg has no peer at all.
sip::InviteSessionHandle B2BSession::peerOf(const CallLeg& leg) const
{
    if (leg.detached())
        return {};
    if (!leg.isCaller())
        return sip::InviteSessionHandle(mCaller);
    return mCallee;
}

int B2BSession::rewrite(bool callerSide, sip::SdpContents& sdp)
{
    if (mRelay == nullptr)
        return 0;
    return replaceSdp(callerSide ? mCallerRelay : mCalleeRelay, *mRelay, sdp);
}

void B2BSession::peerProvisional(const CallLeg& leg, const sip::SipMessage& response)
{
    if (isTransferFork(leg)) {
        transferProvisional(response);
        return;
    }
    if (mRecords != nullptr && mRecords->targetRinging)
        mRecords->targetRinging(mCallId, leg.targetUri());
    // Every ringing fork is recorded above, but the caller is told once: with three phones ringing
    // it gets one provisional response.
    if (mRinging || !mCaller.isValid() || mCallee.isValid())
        return;
    mRinging = true;
    // 183 is passed on as 183 and any other status becomes 180, so a 182 reaches the caller as
    // 180.
    if (auto* caller = unansweredCaller())
        (void)caller->provisional(response.statusCode() == 183 ? 183 : 180);
}

void B2BSession::peerAnswered(const CallLeg& leg, sip::InviteSessionHandle fork, const sip::SdpContents* answer,
                              const sip::SdpContents* offer)
{
    if (sourceAnswered(fork, offer))
        return;
    if (mCallee.isValid() || mEnded) {
        // The kept session reporting again is no second answer; going on would end the call's own
        // callee.
        if (mCallee == fork)
            return;
        // Only one answer is kept (RFC 3261 section 13.2.2.4), but a page keeps every
        // member that answers with the caller's offer.
        if (mPage && !mEnded && offer == nullptr) {
            // One leg can hold several dialogs, so the leg's address is looked up first and the
            // member is recorded as answered once.
            if (std::find(mPageKept.begin(), mPageKept.end(), &leg) == mPageKept.end()) {
                mPageKept.push_back(&leg);
                if (mRecords != nullptr && mRecords->targetAnswered)
                    mRecords->targetAnswered(mCallId, leg.targetUri());
            }
            return;
        }
        (void)fork->end();
        return;
    }
    mCallee = fork;
    noteAor(leg.aor());
    // Makes a running ring timer stale: one started as number 1 finds 2 here and does nothing.
    ++mRingTimerSeq;
    mAnsweredTarget = leg.targetUri();
    if (mHunt.answered)
        mHunt.answered(leg);
    if (mRecords != nullptr && mRecords->targetAnswered)
        mRecords->targetAnswered(mCallId, leg.targetUri());
    if (mRecords != nullptr && mRecords->callAnswered)
        mRecords->callAnswered(static_cast<std::uint64_t>(mCallNumber));
    // mCallee is already set, so failures reported by the cancelled forks stop in forkFailed and
    // do not refuse the caller. In a page the other members ring on.
    if (!mPage)
        cancelOtherForks(fork->getAppDialogSet().get());
    auto* caller = dynamic_cast<sip::ServerInviteSession*>(mCaller.get());
    if (caller == nullptr) {
        // A click-to-call source: it offered in its 2xx and waits for the answer in the ACK.
        if (answer != nullptr && mCaller.isValid()) {
            sip::SdpContents sdp = *answer;
            if (rewrite(false, sdp) == 0 && mCaller->provideAnswer(sdp) == sip::DumResult::Ok)
                return;
        }
        VT_LOG_WARN << "B2BSession: call " << mCallId << ": the destination's answer could not reach the source";
        endPeer();
        return;
    }
    if (answer != nullptr || offer != nullptr) {
        sip::SdpContents sdp = answer != nullptr ? *answer : *offer;
        if (rewrite(false, sdp) != 0) {
            (void)caller->reject(488);
            (void)fork->end();
            return;
        }
        if (answer != nullptr)
            (void)caller->provideAnswer(sdp);
        else
            (void)caller->provideOffer(sdp);
    }
    (void)caller->accept();
}

void B2BSession::forkFailed(const CallLeg& leg, int status)
{
    if (isTransferFork(leg)) {
        transferForkFailed(leg, status);
        return;
    }
    if (!isCurrentFork(leg))
        return;   // a fork a ring group's re-hunt replaced: recorded as not answered
    ++mFailed;
    mBest.offer(status);
    mHuntBest.offer(status);
    if (mNoAnswer)
        return;   // ended by the ring timer: recorded as not answered
    if (mRecords != nullptr && mRecords->targetFailed)
        mRecords->targetFailed(mCallId, leg.targetUri(), status);
    // The caller hears nothing while a fork is still open: with three forks, the second failure
    // gives 2 < 3 and returns, and the third goes on.
    if (mFailed < mForks.size() || mCallee.isValid() || mEnded)
        return;
    if (rehunt(false))
        return;
    // Set before the caller is refused, so that peerGone takes the caller's end for the result of
    // this failure. For the status, the hunt's own refusal comes before the best failure: with 0
    // from the hunt and a best of 486, the caller hears 486.
    mEnded = true;
    // A fork that never answered (timeout, transport) leaves the callee unreachable.
    const int best = mHuntRefusal != 0 ? mHuntRefusal : mBest.status() == 0 ? 480 : mBest.status();
    // The record closes first: the rejected caller's session ends within reject() and
    // would close it as a hang-up.
    if (!mRecordClosed && mRecords != nullptr && mRecords->callFailed) {
        mRecordClosed = true;
        mRecords->callFailed(mCallId, best);
    }
    refuseCaller(best);
    releaseMedia();
}

void B2BSession::peerGone(const CallLeg& leg, const sip::InviteSessionHandle& session, sip::TerminatedReason reason)
{
    (void)reason;
    if (leg.detached() || transferorLeft(leg))
        return;
    if (leg.isCaller()) {
        // The caller's end follows from a call that was already ended and recorded here, so only
        // the media is left to release.
        if (mEnded && mRecordClosed) {
            releaseMedia();
            return;
        }
        // Set before the callee is ended; its own end then arrives as that of an ended call and is
        // not taken for a callee hang-up.
        mEnded = true;
        endTransfer(487);
        if (mCallee.isValid())
            (void)mCallee->end();
        cancelOtherForks(nullptr);
        closeRecord(CallEnd::CallerHangup);
        releaseMedia();
        return;
    }
    // A fork that lost or failed (its failure was counted already), or a second dialog of
    // the answering fork that was ended on arrival.
    if (!mCallee.isValid() || !(mCallee == session))
        return;
    // Recorded whichever side hung up first, so it stands outside the check of mEnded.
    if (mRecords != nullptr && mRecords->targetEnded)
        mRecords->targetEnded(mCallId, leg.targetUri());
    if (!mEnded) {
        mEnded = true;
        endTransfer(487);
        closeRecord(CallEnd::CalleeHangup);   // before the caller's end reports it
        if (mCaller.isValid())
            (void)mCaller->end();
        // A page's other members, answered or ringing, are no longer heard by anyone;
        // the caller's end no longer reaches them once the call has ended.
        if (mPage)
            cancelOtherForks(nullptr);
    }
    releaseMedia();
}

void B2BSession::endPeer()
{
    if (mEnded)
        return;
    mEnded = true;
    endTransfer(503);
    closeRecord(CallEnd::None);   // before the legs' ends report hang-ups
    if (mCallee.isValid())
        (void)mCallee->end();
    cancelOtherForks(nullptr);
    if (mCaller.isValid())
        (void)mCaller->end();
    releaseMedia();
}

void B2BSession::startRingTimer(sip::DialogUsageManager& dum, std::chrono::milliseconds after)
{
    const std::uint32_t id = ++mRingTimerSeq;
    // A weak pointer, so a waiting timer does not keep a finished call alive.
    std::weak_ptr<B2BSession> weak = weak_from_this();
    if (dum.postDelayed(after, [weak, id] {
            if (auto self = weak.lock())
                self->onRingTimer(id);
        }) != sip::DumResult::Ok) {
        VT_LOG_WARN << "B2BSession: call " << mCallId << ": the ring timer could not be started";
    }
}

void B2BSession::onRingTimer(std::uint32_t timerId)
{
    if (timerId != mRingTimerSeq || mCallee.isValid() || mEnded)
        return;
    VT_LOG_INFO << "B2BSession: call " << mCallId << ": nobody answered in time";
    // With a hunt set, rehunt has already recorded and ended the old forks and taken them out of
    // mForks, so the loop below does not report them again.
    if (rehunt(true))
        return;
    mEnded = true;
    // Set before the forks are ended, because forkFailed uses it to skip the failures that these
    // ends cause.
    mNoAnswer = true;
    // Walks a copy, so the loop stays valid if ending a fork changes mForks.
    for (const auto& handle : std::vector<sip::AppDialogSetHandle>(mForks)) {
        auto* fork = dynamic_cast<CallLeg*>(handle.get());
        if (fork == nullptr)
            continue;
        if (mRecords != nullptr && mRecords->targetNoAnswer)
            mRecords->targetNoAnswer(mCallId, fork->targetUri());
        fork->end();
    }
    if (!mRecordClosed && mRecords != nullptr && mRecords->callNoAnswer) {
        mRecordClosed = true;
        mRecords->callNoAnswer(mCallId);
    }
    refuseCaller(mHuntRefusal != 0 ? mHuntRefusal : 480);
    releaseMedia();
}

bool B2BSession::relayOffer(const CallLeg& leg, const sip::SdpContents& sdp)
{
    if (!provideOfferToPeer(leg.isCaller(), sdp, false, isHoldSdp(sdp)))
        return false;
    acceptTakeover(peerOf(leg));
    return true;
}

bool B2BSession::relayAnswer(const CallLeg& leg, const sip::SdpContents& sdp)
{
    // An answer that belongs to an attended transfer or to the music-on-hold server is used up
    // here and must not reach the peer.
    if (connectAnswer(leg, sdp) || answerMusicOnHold(leg.isCaller(), sdp))
        return true;
    sip::InviteSessionHandle peer = peerOf(leg);
    sip::SdpContents copy = sdp;
    const bool relayed =
        peer.isValid() && rewrite(leg.isCaller(), copy) == 0 && peer->provideAnswer(copy) == sip::DumResult::Ok;
    // Runs even when the answer could not be relayed, since this side has answered its offer
    // either way.
    holdAnswered(leg.isCaller());
    if (relayed)
        acceptTakeover(peer);
    return relayed;
}

void B2BSession::releaseMedia()
{
    for (auto& side : mHeld)
        endMusicOnHold(side);
    // The containers give their allocations back when the last leg sharing them lets go.
    mCallerRelay.allocations.reset();
    mCalleeRelay.allocations.reset();
    // The function is taken out before it runs, so a repeated or nested release cannot lower the
    // count twice.
    if (auto uncount = std::exchange(mUncount, nullptr))
        uncount();
}

void B2BSession::cancelOtherForks(const sip::AppDialogSet* keep)
{
    for (const auto& handle : std::vector<sip::AppDialogSetHandle>(mForks)) {
        sip::AppDialogSet* fork = handle.get();
        if (fork == nullptr || fork == keep)
            continue;
        // The forks are told that the call was completed elsewhere only when one of them is kept;
        // a call that just ends gives no such reason.
        if (keep != nullptr)
            fork->end("SIP;cause=200;text=\"Call completed elsewhere\"");
        else
            fork->end();
    }
}

bool B2BSession::isCurrentFork(const CallLeg& leg) const
{
    return std::any_of(mForks.begin(), mForks.end(),
                       [&](const sip::AppDialogSetHandle& handle) { return handle.get() == &leg; });
}

int B2BSession::huntBeforeRinging(int status)
{
    if (!mHunt.rehunt || mEnded || !mCaller.isValid())
        return GroupHunt::kNoRehunt;
    const int outcome = mHunt.rehunt(false, status);
    // Only a positive outcome is a status for the caller. A hunt that returns 486 leaves 486 here,
    // while kRehunted (0) and kNoRehunt (-1) both leave 0.
    mHuntRefusal = outcome > 0 ? outcome : 0;
    return outcome;
}

bool B2BSession::rehunt(bool noAnswer)
{
    if (!mHunt.rehunt || mEnded || !mCaller.isValid())
        return false;
    // The ringing forks are done with; their late failures no longer count.
    const auto forks = std::exchange(mForks, {});
    // The count is compared with the size of mForks, so it starts again with the new forks;
    // otherwise two old failures would already use up two new forks.
    mFailed = 0;
    for (const auto& handle : forks) {
        auto* fork = dynamic_cast<CallLeg*>(handle.get());
        if (fork == nullptr)
            continue;
        if (noAnswer && mRecords != nullptr && mRecords->targetNoAnswer)
            mRecords->targetNoAnswer(mCallId, fork->targetUri());
        fork->end();
    }
    // The hunt is told the best failure of these forks alone, while mBest runs on over all hunts
    // for the caller's final status.
    const int failure = std::exchange(mHuntBest, BestFailure{}).status();
    const int outcome = mHunt.rehunt(noAnswer, failure);
    mHuntRefusal = outcome > 0 ? outcome : 0;
    return outcome == GroupHunt::kRehunted;
}

bool B2BSession::names(const std::string& aor) const
{
    if (mEnded)
        return false;
    if (mCaller.isValid() && mCallerAor == aor)
        return true;
    // Once a fork has answered, the forks that lost no longer make their parties busy, so only the
    // answering leg is compared.
    if (mCallee.isValid()) {
        const auto* answered = dynamic_cast<const CallLeg*>(mCallee->getAppDialogSet().get());
        return answered != nullptr && answered->aor() == aor;
    }
    return std::any_of(mForks.begin(), mForks.end(), [&](const sip::AppDialogSetHandle& handle) {
        const auto* fork = dynamic_cast<const CallLeg*>(handle.get());
        return fork != nullptr && fork->aor() == aor;
    });
}

void B2BSession::closeRecord(CallEnd reason)
{
    // The first close wins: after endPeer has closed the record with None, the hang-ups its legs
    // report change nothing. Without a callEnded function the record is not marked as closed.
    if (mRecordClosed || mRecords == nullptr || !mRecords->callEnded)
        return;
    mRecordClosed = true;
    mRecords->callEnded(mCallId, reason);
}

} // namespace VantPBX
