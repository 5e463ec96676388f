#include "sip/dum/ClientInviteSession.hpp"

#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"

namespace sip {

ClientInviteSession::ClientInviteSession(DialogUsageManager& dum, Dialog& dialog, std::optional<SdpContents> offer)
    : InviteSession(dum, dialog)
{
    mState = State::UacStart;
    mIsCallIdOwner = true;
    if (offer) {
        mProposedLocal = std::move(offer);
        mNegotiation = Negotiation::OfferSent;
    }
}

DumResult ClientInviteSession::provideAnswer(const SdpContents& answer) { return InviteSession::provideAnswer(answer); }

DumResult ClientInviteSession::end(TerminatedReason reason)
{
    switch (mState) {
    case State::UacStart:
    case State::UacEarly:
        mDialog.dialogSet().cancelInvite();
        return DumResult::Ok;
    case State::UacCancelled:
        return DumResult::Ok;
    default:
        return InviteSession::end(reason);
    }
}

void ClientInviteSession::onProvisional(const SipMessage& response)
{
    if (mState == State::Terminated)
        return;
    std::optional<SdpContents> sdp;
    bool malformed = false;
    bodySdp(response, sdp, malformed);
    if (!mAnnounced) {
        mAnnounced = true;
        const OfferAnswerType type = !sdp ? OfferAnswerType::None
                                     : mNegotiation == Negotiation::OfferSent ? OfferAnswerType::Answer
                                                                              : OfferAnswerType::Offer;
        handler().onNewSession(getHandle(), type, response);
    }
    if (mState == State::UacStart)
        mState = State::UacEarly;
    handler().onProvisional(getHandle(), response);
    if (sdp && mNegotiation == Negotiation::OfferSent && mState != State::Terminated) {
        mEarlyMediaSeen = true;
        handler().onEarlyMedia(getHandle(), response, *sdp);
    }
}

void ClientInviteSession::onSuccess(const SipMessage& response, bool fork)
{
    const CSeq* cseq = response.cseq();
    if (mLastAck && cseq && cseq->sequence == mAckedCSeq) {
        mDum.sendAck(*mLastAck);   // the 2xx again: the same ACK (RFC 3261 section 13.2.2.4)
        return;
    }
    if (mState == State::Terminated) {
        sendAckFor(response, nullptr);
        return;
    }
    std::optional<SdpContents> sdp;
    bool malformed = false;
    bodySdp(response, sdp, malformed);
    const bool cancelled = mState == State::UacCancelled;
    if (!mAnnounced) {
        mAnnounced = true;
        const OfferAnswerType type = !sdp ? OfferAnswerType::None
                                     : mNegotiation == Negotiation::OfferSent ? OfferAnswerType::Answer
                                                                              : OfferAnswerType::Offer;
        handler().onNewSession(getHandle(), type, response);
    }
    if (cancelled || malformed) {
        // The CANCEL crossed the 2xx, or the answer cannot be read: the dialog is
        // confirmed (ACK) and ended at once (RFC 3261 section 15).
        sendAckFor(response, nullptr);
        mState = State::Connected;
        (void)end(cancelled ? TerminatedReason::LocalCancel : TerminatedReason::Error);
        return;
    }
    if (fork) {
        sendAckFor(response, nullptr);
        mState = State::Connected;
        if (sdp && mNegotiation == Negotiation::OfferSent) {
            mLocalSdp = mProposedLocal;
            mRemoteSdp = *sdp;
            mNegotiation = Negotiation::Idle;
        }
        handler().onConnected(getHandle(), response);
        return;
    }
    if (mNegotiation == Negotiation::OfferSent) {
        sendAckFor(response, nullptr);
        mState = State::Connected;
        if (!sdp) {
            handler().onIllegalNegotiation(getSessionHandle(), response);
            (void)end(TerminatedReason::Error);
            return;
        }
        mLocalSdp = std::move(mProposedLocal);
        mProposedLocal.reset();
        mRemoteSdp = *sdp;
        mNegotiation = Negotiation::Idle;
        handler().onAnswer(getSessionHandle(), response, *sdp);
        if (mState == State::Connected)
            handler().onConnected(getHandle(), response);
        return;
    }
    // Late offer: the 2xx carries the peer's offer; our answer goes in the ACK.
    mState = State::Connected;
    if (!sdp) {
        sendAckFor(response, nullptr);
        handler().onIllegalNegotiation(getSessionHandle(), response);
        (void)end(TerminatedReason::Error);
        return;
    }
    mProposedRemote = *sdp;
    mNegotiation = Negotiation::OfferReceived;
    mPendingAckFor = response;
    handler().onOffer(getSessionHandle(), response, *sdp);
    if (mState != State::Terminated)
        handler().onConnected(getHandle(), response);
}

void ClientInviteSession::onFailure(const SipMessage& response, TerminatedReason reason)
{
    if (mState == State::Terminated)
        return;
    handler().onFailure(getHandle(), response);
    terminate(reason, &response);
}

void ClientInviteSession::onForkDestroyed()
{
    if (mState == State::Terminated)
        return;
    mState = State::Terminated;
    handler().onForkDestroyed(getHandle());
    mDialog.dialogSet().removeDialog(mDialog);
}

void ClientInviteSession::onStaleCall()
{
    if (mState != State::UacStart && mState != State::UacEarly)
        return;
    handler().onStaleCallTimeout(getHandle());
    (void)end();
}

} // namespace sip
