#include "sip/dum/ClientInviteSession.hpp"

#include "sip/dum/DialogEventStateManager.hpp"

#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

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

DumResult ClientInviteSession::provideAnswer(const SdpContents& answer)
{
    if (mPrackFor && mNegotiation == Negotiation::OfferReceived && mServerOffer == 0) {
        // The offer came in a reliable provisional answer: ours goes in its PRACK.
        const SipMessage provisional = std::move(*mPrackFor);
        mPrackFor.reset();
        mLocalSdp = answer;
        mRemoteSdp = std::move(mProposedRemote);
        mProposedRemote.reset();
        mNegotiation = Negotiation::Idle;
        sendPrack(provisional, &answer);
        return DumResult::Ok;
    }
    return InviteSession::provideAnswer(answer);
}

void ClientInviteSession::decorateInvite(SipMessage& invite, const UserProfile& profile)
{
    SessionTimer::addToInitialInvite(invite, profile);
}

bool ClientInviteSession::isReliable(const SipMessage& response) const
{
    if (mDialog.dialogSet().profile()->uacReliableProvisionalMode == ReliableProvisionalMode::Never ||
        !response.has(HeaderType::RSeq) || response.statusCode() == 100)
        return false;
    std::vector<ParamValue> required;
    (void)response.all(HeaderType::Require, required);
    return std::any_of(required.begin(), required.end(), [](const ParamValue& t) { return iequals(t.value, "100rel"); });
}

void ClientInviteSession::sendPrack(const SipMessage& provisional, const SdpContents* answer)
{
    const CSeq* cseq = provisional.cseq();
    SipMessage prack = mDialog.makeRequest("PRACK");
    prack.set(HeaderType::RAck, std::string(trim(provisional.raw(HeaderType::RSeq))) + " " +
                                    std::to_string(cseq ? cseq->sequence : 0) + " INVITE");
    if (answer)
        prack.setBody("application/sdp", answer->encode());
    (void)mDum.sendRequest(std::move(prack), *mDialog.dialogSet().profile(), trackRequest([](const SipMessage&) {}),
                           false);
}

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
    const bool reliable = isReliable(response);
    if (reliable) {
        std::uint64_t rseq = 0;
        if (!parseUnsigned(trim(response.raw(HeaderType::RSeq)), 0xFFFFFFFFu, rseq))
            return;
        // RFC 3262 section 4: a retransmission, or one out of order, is neither
        // acknowledged nor processed.
        if (mLastRSeq && rseq != std::uint64_t{*mLastRSeq} + 1)
            return;
        mLastRSeq = static_cast<std::uint32_t>(rseq);
    }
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
    if (DialogEventStateManager* events = dialogEvents(); events && mState == State::UacEarly)
        events->onEarly(mDialog, *this);
    handler().onProvisional(getHandle(), response);
    if (sdp && mNegotiation == Negotiation::OfferSent && mState != State::Terminated) {
        mEarlyMediaSeen = true;
        handler().onEarlyMedia(getHandle(), response, *sdp);
    }
    if (!reliable || mState == State::Terminated)
        return;
    if (sdp && mNegotiation == Negotiation::OfferSent) {
        // RFC 3262 section 5: an answer in a reliable provisional answer ends the exchange.
        mLocalSdp = std::move(mProposedLocal);
        mProposedLocal.reset();
        mRemoteSdp = *sdp;
        mNegotiation = Negotiation::Idle;
        sendPrack(response, nullptr);
        handler().onAnswer(getSessionHandle(), response, *sdp);
        return;
    }
    if (sdp && mNegotiation == Negotiation::Idle && !mRemoteSdp) {
        // An INVITE without offer: the first reliable provisional answer carries it.
        mProposedRemote = *sdp;
        mNegotiation = Negotiation::OfferReceived;
        mPrackFor = response;
        handler().onOffer(getSessionHandle(), response, *sdp);
        return;
    }
    sendPrack(response, nullptr);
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
    notePeerAllow(response);
    if (mSessionTimer.active() || mDialog.dialogSet().profile()->defaultSessionTime > 0 ||
        response.has(HeaderType::SessionExpires)) {
        mSessionTimer.onSuccess(response);
        startSessionTimer();
    }
    if (mNegotiation == Negotiation::Idle && mRemoteSdp) {
        // The offer and answer went in reliable provisional answers (RFC 3262 section 5).
        sendAckFor(response, nullptr);
        mState = State::Connected;
        handler().onConnected(getHandle(), response);
        return;
    }
    if (mPrackFor) {
        // A 2xx before we answered the offer of a reliable provisional answer: the
        // exchange cannot be finished any more (RFC 3262 section 5).
        mPrackFor.reset();
        sendAckFor(response, nullptr);
        mState = State::Connected;
        handler().onIllegalNegotiation(getSessionHandle(), response);
        (void)end(TerminatedReason::Error);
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
    // Another fork answered: this early dialog ends as a cancelled one would.
    if (DialogEventStateManager* events = dialogEvents())
        events->onTerminated(mDialog, TerminatedReason::LocalCancel, nullptr);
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
