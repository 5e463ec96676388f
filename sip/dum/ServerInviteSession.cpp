#include "sip/dum/ServerInviteSession.hpp"

#include "sip/dum/DialogEventStateManager.hpp"

#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

ServerInviteSession::ServerInviteSession(DialogUsageManager& dum, Dialog& dialog, TransactionId id,
                                         const SipMessage& invite)
    : InviteSession(dum, dialog)
{
    mState = State::UasStart;
    mServerInvite = id;
    mServerInviteRequest = invite;
}

void ServerInviteSession::start(const SipMessage& invite, std::optional<SdpContents> offer)
{
    if (DialogEventStateManager* events = dialogEvents())
        events->onTrying(mDialog, invite, DialogEventInfo::Direction::Recipient);
    notePeerAllow(invite);
    std::vector<ParamValue> supported;
    std::vector<ParamValue> required;
    (void)invite.all(HeaderType::Supported, supported);
    (void)invite.all(HeaderType::Require, required);
    auto lists = [](const std::vector<ParamValue>& tags) {
        return std::any_of(tags.begin(), tags.end(), [](const ParamValue& t) { return iequals(t.value, "100rel"); });
    };
    const ReliableProvisionalMode mode = mDialog.dialogSet().profile()->uasReliableProvisionalMode;
    // An INVITE that requires 100rel passed the Require check, so it gets it whatever
    // this profile's own mode (RFC 3262 section 3).
    mReliable = lists(required) || (mode == ReliableProvisionalMode::Required && lists(supported));
    if (mReliable)
        mRSeq = static_cast<std::uint32_t>(mDum.random().next() % 0x7FFFFFFEu);   // first sent: 1 .. 2^31-1
    if (offer) {
        mProposedRemote = *offer;
        mNegotiation = Negotiation::OfferReceived;
        handler().onNewSession(getHandle(), OfferAnswerType::Offer, invite);
        if (mState != State::Terminated)
            handler().onOffer(getSessionHandle(), invite, *offer);
    } else {
        handler().onNewSession(getHandle(), OfferAnswerType::None, invite);
        if (mState != State::Terminated)
            handler().onOfferRequired(getSessionHandle(), invite);
    }
}

DumResult ServerInviteSession::provisional(int statusCode, bool early)
{
    if ((mState != State::UasStart && mState != State::UasEarly) || statusCode <= 100 || statusCode > 199)
        return DumResult::WrongState;
    SipMessage response = mDum.makeResponse(mServerInviteRequest, statusCode, {}, mDialog.localTag());
    if (!mDialog.localContact.uri.host.empty())
        response.set(HeaderType::Contact, mDialog.localContact.toString());
    if (early && mNegotiation == Negotiation::OfferReceived && mProposedLocal) {
        response.setBody("application/sdp", mProposedLocal->encode());
        mEarlyAnswerSent = mProposedLocal;
        if (mReliable) {
            // RFC 3262 section 5: the answer in a reliable provisional answer is final.
            mLocalSdp = mProposedLocal;
            mRemoteSdp = std::move(mProposedRemote);
            mProposedRemote.reset();
            mProposedLocal.reset();
            mNegotiation = Negotiation::Idle;
        }
    } else if (early && mReliable && mNegotiation == Negotiation::Idle && mProposedLocal && !mLocalSdp) {
        // An INVITE without offer: ours goes in the reliable answer, the answer in the PRACK.
        response.setBody("application/sdp", mProposedLocal->encode());
        mNegotiation = Negotiation::OfferSent;
    }
    mState = State::UasEarly;
    if (DialogEventStateManager* events = dialogEvents())
        events->onEarly(mDialog, *this);
    if (mReliable) {
        response.set(HeaderType::Require, "100rel");
        if (mUnacked)
            mQueuedProvisionals.push_back(std::move(response));   // RFC 3262 section 3: one at a time
        else
            sendReliable(std::move(response));
        return DumResult::Ok;
    }
    mDum.sendResponse(mServerInvite, std::move(response));
    return DumResult::Ok;
}

void ServerInviteSession::sendReliable(SipMessage response)
{
    const std::uint32_t rseq = ++mRSeq;
    response.set(HeaderType::RSeq, std::to_string(rseq));
    Unacked unacked;
    unacked.rseq = rseq;
    unacked.hasSdp = !response.body().empty();
    unacked.interval = mDum.t1();
    unacked.delay = unacked.interval;
    unacked.limit = 64 * unacked.interval;
    unacked.response = response;
    auto weak = weak_from_this();
    unacked.timer = mDum.scheduleTimer(unacked.delay, [weak, rseq] {
        if (auto self = std::static_pointer_cast<ServerInviteSession>(weak.lock()))
            self->onReliableTimer(rseq);
    });
    mUnacked = std::move(unacked);
    mDum.sendResponse(mServerInvite, std::move(response));
}

void ServerInviteSession::onReliableTimer(std::uint32_t rseq)
{
    if (!mUnacked || mUnacked->rseq != rseq || (mState != State::UasStart && mState != State::UasEarly))
        return;
    mUnacked->timer = 0;
    mUnacked->waited += mUnacked->delay;
    if (mUnacked->waited >= mUnacked->limit) {
        // RFC 3262 section 3: no PRACK at all: the INVITE is refused with a 5xx.
        mUnacked.reset();
        mQueuedProvisionals.clear();
        mDum.sendResponse(mServerInvite,
                          mDum.makeResponse(mServerInviteRequest, 500, "No PRACK", mDialog.localTag()));
        terminate(TerminatedReason::Timeout, nullptr);
        return;
    }
    mUnacked->interval *= 2;
    mUnacked->delay = std::min(mUnacked->interval, mUnacked->limit - mUnacked->waited);
    auto weak = weak_from_this();
    mUnacked->timer = mDum.scheduleTimer(mUnacked->delay, [weak, rseq] {
        if (auto self = std::static_pointer_cast<ServerInviteSession>(weak.lock()))
            self->onReliableTimer(rseq);
    });
    mDum.sendResponse(mServerInvite, SipMessage(mUnacked->response));
}

void ServerInviteSession::handlePrack(TransactionId id, const SipMessage& request)
{
    const RAck* rack = request.firstOf<RAck>(HeaderType::RAck);
    const CSeq* inviteCSeq = mServerInviteRequest.cseq();
    const bool matches = rack && mUnacked && inviteCSeq && rack->rseq == mUnacked->rseq &&
                         rack->cseq == inviteCSeq->sequence && iequals(rack->method, "INVITE");
    if (!matches) {
        // RFC 3262 section 3: a PRACK that acknowledges nothing we wait for.
        mDum.sendResponse(id, mDum.makeResponse(request, 481));
        return;
    }
    if (mUnacked->timer)
        mDum.cancelTimer(mUnacked->timer);
    mUnacked.reset();
    std::optional<SdpContents> sdp;
    bool malformed = false;
    bodySdp(request, sdp, malformed);
    if (sdp && mNegotiation == Negotiation::OfferSent) {
        // The answer to the offer of our reliable provisional answer.
        mLocalSdp = std::move(mProposedLocal);
        mProposedLocal.reset();
        mRemoteSdp = *sdp;
        mNegotiation = Negotiation::Idle;
        mDum.sendResponse(id, mDum.makeResponse(request, 200));
        handler().onAnswer(getSessionHandle(), request, *sdp);
    } else if (sdp && mNegotiation == Negotiation::Idle && mLocalSdp && mRemoteSdp) {
        // A new offer in the PRACK: answered in its 200 (provideAnswer).
        mServerOffer = id;
        mServerOfferRequest = request;
        mProposedRemote = *sdp;
        mNegotiation = Negotiation::OfferReceived;
        handler().onOffer(getSessionHandle(), request, *sdp);
    } else {
        mDum.sendResponse(id, mDum.makeResponse(request, malformed ? 488 : 200));
    }
    if (mState == State::UasStart || mState == State::UasEarly)
        afterPrack();
}

void ServerInviteSession::afterPrack()
{
    if (!mQueuedProvisionals.empty()) {
        SipMessage next = std::move(mQueuedProvisionals.front());
        mQueuedProvisionals.pop_front();
        sendReliable(std::move(next));
        return;
    }
    if (mAcceptAfterPrack != 0) {
        const int status = mAcceptAfterPrack;
        mAcceptAfterPrack = 0;
        (void)accept(status);
    }
}

void ServerInviteSession::cancelTimers()
{
    InviteSession::cancelTimers();
    if (mUnacked && mUnacked->timer)
        mDum.cancelTimer(mUnacked->timer);
    mUnacked.reset();
    mQueuedProvisionals.clear();
}

DumResult ServerInviteSession::accept(int statusCode)
{
    if ((mState != State::UasStart && mState != State::UasEarly) || statusCode < 200 || statusCode > 299)
        return DumResult::WrongState;
    if ((mUnacked && mUnacked->hasSdp) || !mQueuedProvisionals.empty()) {
        // RFC 3262 section 3: no 2xx before the PRACK of a provisional answer with SDP.
        mAcceptAfterPrack = statusCode;
        return DumResult::Ok;
    }
    if (mNegotiation == Negotiation::Idle && mLocalSdp && mRemoteSdp) {
        // Offer and answer went in reliable provisional answers: the 2xx repeats nothing.
        if (mUnacked && mUnacked->timer)
            mDum.cancelTimer(mUnacked->timer);
        mUnacked.reset();
        answerInvite(statusCode, nullptr);
        mState = State::UasAccepted;
        reportConfirmed();
        return DumResult::Ok;
    }
    if (mNegotiation == Negotiation::OfferSent && !mProposedLocal)
        return DumResult::WrongState;
    if (!mProposedLocal)
        return DumResult::WrongState;   // neither the answer nor (late offer) our offer yet
    if (mUnacked && mUnacked->timer)
        mDum.cancelTimer(mUnacked->timer);
    mUnacked.reset();
    const SdpContents body = *mProposedLocal;
    if (mNegotiation == Negotiation::OfferReceived) {
        mLocalSdp = body;
        mRemoteSdp = std::move(mProposedRemote);
        mProposedRemote.reset();
        mProposedLocal.reset();
        mNegotiation = Negotiation::Idle;
    } else {
        mNegotiation = Negotiation::OfferSent;   // the answer comes in the ACK
    }
    answerInvite(statusCode, &body);
    mState = State::UasAccepted;
    reportConfirmed();
    return DumResult::Ok;
}

DumResult ServerInviteSession::reject(int statusCode)
{
    if (mServerOffer != 0 || (mState != State::UasStart && mState != State::UasEarly))
        return InviteSession::reject(statusCode);
    if (statusCode < 300 || statusCode > 699)
        return DumResult::WrongState;
    mDum.sendResponse(mServerInvite, mDum.makeResponse(mServerInviteRequest, statusCode, {}, mDialog.localTag()));
    terminate(TerminatedReason::Rejected, nullptr, statusCode);
    return DumResult::Ok;
}

DumResult ServerInviteSession::redirect(const std::vector<NameAddr>& contacts, int statusCode)
{
    if ((mState != State::UasStart && mState != State::UasEarly) || statusCode < 300 || statusCode > 399)
        return DumResult::WrongState;
    SipMessage response = mDum.makeResponse(mServerInviteRequest, statusCode, {}, mDialog.localTag());
    for (const auto& contact : contacts)
        response.add(HeaderType::Contact, contact.toString());
    mDum.sendResponse(mServerInvite, std::move(response));
    terminate(TerminatedReason::Referred, nullptr, statusCode);
    return DumResult::Ok;
}

DumResult ServerInviteSession::end(TerminatedReason reason)
{
    if (mState == State::UasStart || mState == State::UasEarly)
        return reject(480);
    return InviteSession::end(reason);
}

void ServerInviteSession::onCancel(const SipMessage& cancel)
{
    if (mState != State::UasStart && mState != State::UasEarly)
        return;   // answered already: the CANCEL has no effect (RFC 3261 section 9.2)
    mDum.sendResponse(mServerInvite, mDum.makeResponse(mServerInviteRequest, 487, {}, mDialog.localTag()));
    terminate(TerminatedReason::RemoteCancel, &cancel, 487);
}

void ServerInviteSession::onAck(const SipMessage& ack)
{
    if (mState != State::UasAccepted) {
        InviteSession::onAck(ack);
        return;
    }
    mState = State::Connected;
    if (mNegotiation == Negotiation::OfferSent) {
        std::optional<SdpContents> sdp;
        bool malformed = false;
        bodySdp(ack, sdp, malformed);
        if (!sdp) {
            // RFC 3261 section 13.2.2.4 leaves us an offer without answer: end it.
            mNegotiation = Negotiation::Idle;
            handler().onIllegalNegotiation(getSessionHandle(), ack);
            if (mState != State::Terminated)
                (void)end(TerminatedReason::Error);
            return;
        }
        mLocalSdp = std::move(mProposedLocal);
        mProposedLocal.reset();
        mRemoteSdp = *sdp;
        mNegotiation = Negotiation::Idle;
        handler().onAnswer(getSessionHandle(), ack, *sdp);
    }
    if (mState == State::Connected) {
        sendQueuedOffer();
        handler().onConnected(getSessionHandle(), ack);
    }
}

void ServerInviteSession::onAckTimeout()
{
    if (mState != State::UasAccepted) {
        InviteSession::onAckTimeout();
        return;
    }
    handler().onAckNotReceived(getSessionHandle());
    if (mState != State::Terminated) {
        sendBye();
        terminate(TerminatedReason::Timeout, nullptr);
    }
}

DumResult ServerInviteSession::provideAnswer(const SdpContents& answer)
{
    if ((mState == State::UasStart || mState == State::UasEarly) && mNegotiation == Negotiation::OfferReceived &&
        mServerOffer == 0) {
        mProposedLocal = answer;
        return DumResult::Ok;
    }
    return InviteSession::provideAnswer(answer);
}

DumResult ServerInviteSession::provideOffer(const SdpContents& offer)
{
    if ((mState == State::UasStart || mState == State::UasEarly) && mNegotiation == Negotiation::Idle &&
        !(mLocalSdp && mRemoteSdp)) {
        mProposedLocal = offer;
        return DumResult::Ok;
    }
    return InviteSession::provideOffer(offer);
}

// RFC 4235 section 3.7.1: a recipient's dialog is confirmed once it sent the 2xx.
void ServerInviteSession::reportConfirmed()
{
    if (DialogEventStateManager* events = dialogEvents())
        events->onConfirmed(mDialog, *this);
}

} // namespace sip
