#include "sip/dum/ServerInviteSession.hpp"

#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"

namespace sip {

ServerInviteSession::ServerInviteSession(DialogUsageManager& dum, Dialog& dialog, TransactionId id,
                                         const SipMessage& invite)
    : InviteSession(dum, dialog)
{
    mState = State::UasStart;
    mServerInvite = id;
    mServerInviteRequest = invite;
}

void ServerInviteSession::start(const SipMessage& invite)
{
    std::optional<SdpContents> sdp;
    bool malformed = false;
    bodySdp(invite, sdp, malformed);
    if (sdp) {
        mProposedRemote = *sdp;
        mNegotiation = Negotiation::OfferReceived;
        handler().onNewSession(getHandle(), OfferAnswerType::Offer, invite);
        if (mState != State::Terminated)
            handler().onOffer(getSessionHandle(), invite, *sdp);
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
    }
    mState = State::UasEarly;
    mDum.sendResponse(mServerInvite, std::move(response));
    return DumResult::Ok;
}

DumResult ServerInviteSession::accept(int statusCode)
{
    if ((mState != State::UasStart && mState != State::UasEarly) || statusCode < 200 || statusCode > 299)
        return DumResult::WrongState;
    if (!mProposedLocal)
        return DumResult::WrongState;   // neither the answer nor (late offer) our offer yet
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
    return DumResult::Ok;
}

DumResult ServerInviteSession::reject(int statusCode)
{
    if (mState != State::UasStart && mState != State::UasEarly)
        return InviteSession::reject(statusCode);
    if (statusCode < 300 || statusCode > 699)
        return DumResult::WrongState;
    mDum.sendResponse(mServerInvite, mDum.makeResponse(mServerInviteRequest, statusCode, {}, mDialog.localTag()));
    terminate(TerminatedReason::Rejected, nullptr);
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
    terminate(TerminatedReason::Referred, nullptr);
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
    terminate(TerminatedReason::RemoteCancel, &cancel);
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
    if ((mState == State::UasStart || mState == State::UasEarly) && mNegotiation == Negotiation::OfferReceived) {
        mProposedLocal = answer;
        return DumResult::Ok;
    }
    return InviteSession::provideAnswer(answer);
}

DumResult ServerInviteSession::provideOffer(const SdpContents& offer)
{
    if ((mState == State::UasStart || mState == State::UasEarly) && mNegotiation == Negotiation::Idle) {
        mProposedLocal = offer;
        return DumResult::Ok;
    }
    return InviteSession::provideOffer(offer);
}

} // namespace sip
