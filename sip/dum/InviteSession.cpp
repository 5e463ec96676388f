#include "sip/dum/InviteSession.hpp"

#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/util/Text.hpp"

namespace sip {

namespace {

InviteSessionHandler& defaultHandler()
{
    static InviteSessionHandler handler;
    return handler;
}

} // namespace

std::string_view toString(TerminatedReason reason) noexcept
{
    switch (reason) {
    case TerminatedReason::Error: return "ended due to an error";
    case TerminatedReason::Timeout: return "ended due to a timeout";
    case TerminatedReason::Replaced: return "ended due to being replaced";
    case TerminatedReason::LocalBye: return "ended locally via BYE";
    case TerminatedReason::RemoteBye: return "received a BYE from peer";
    case TerminatedReason::LocalCancel: return "ended locally via CANCEL";
    case TerminatedReason::RemoteCancel: return "received a CANCEL from peer";
    case TerminatedReason::Rejected: return "received a rejection from peer";
    case TerminatedReason::Referred: return "ended due to being reffered";
    }
    return "";
}

InviteSession::InviteSession(DialogUsageManager& dum, Dialog& dialog)
    : mDum(dum), mDialog(dialog), mState(State::UacStart)
{
}

InviteSessionHandler& InviteSession::handler() const
{
    InviteSessionHandler* h = mDum.inviteHandler();
    return h ? *h : defaultHandler();
}

bool InviteSession::isConnected() const noexcept
{
    return mState == State::Connected || mState == State::SentReinvite || mState == State::ReceivedReinvite ||
           mState == State::WaitingAck;
}

const SdpContents& InviteSession::getLocalSdp() const
{
    static const SdpContents empty;
    return mLocalSdp ? *mLocalSdp : empty;
}

const SdpContents& InviteSession::getRemoteSdp() const
{
    static const SdpContents empty;
    return mRemoteSdp ? *mRemoteSdp : empty;
}

std::shared_ptr<AppDialogSet> InviteSession::getAppDialogSet() const { return mDialog.dialogSet().app(); }

bool InviteSession::bodySdp(const SipMessage& msg, std::optional<SdpContents>& out, bool& malformed)
{
    out.reset();
    malformed = false;
    if (msg.body().empty())
        return false;
    const std::string_view type = trim(msg.contentType().substr(0, msg.contentType().find(';')));
    if (!iequals(type, "application/sdp"))
        return false;
    SdpContents sdp;
    if (!SdpContents::parse(msg.body(), sdp)) {
        malformed = true;
        return false;
    }
    out = std::move(sdp);
    return true;
}

DumResult InviteSession::provideOffer(const SdpContents& offer)
{
    if (mState == State::Connected && mNegotiation == Negotiation::Idle) {
        mProposedLocal = offer;
        sendReinvite(&offer);
        return DumResult::Ok;
    }
    if (mState == State::ReceivedReinvite && mNegotiation == Negotiation::Idle) {
        // The peer's re-INVITE asked for an offer: it goes in our 2xx, the answer in the ACK.
        mProposedLocal = offer;
        mNegotiation = Negotiation::OfferSent;
        answerInvite(200, &offer);
        mState = State::WaitingAck;
        return DumResult::Ok;
    }
    if (mState == State::WaitingAck || mState == State::SentReinvite || mState == State::ReceivedReinvite) {
        mQueuedOffer = offer;
        return DumResult::Ok;
    }
    return DumResult::WrongState;
}

void InviteSession::sendQueuedOffer()
{
    if (!mQueuedOffer)
        return;
    auto weak = weak_from_this();
    (void)mDum.scheduleTimer(Millis(0), [weak] {
        auto self = weak.lock();
        if (!self || !self->mQueuedOffer || self->mState != State::Connected ||
            self->mNegotiation != Negotiation::Idle)
            return;
        const SdpContents offer = std::move(*self->mQueuedOffer);
        self->mQueuedOffer.reset();
        (void)self->provideOffer(offer);
    });
}

DumResult InviteSession::provideAnswer(const SdpContents& answer)
{
    if (mNegotiation != Negotiation::OfferReceived)
        return DumResult::WrongState;
    if (mPendingAckFor) {
        // The offer came in a 2xx: the answer goes in its ACK.
        const SipMessage response = std::move(*mPendingAckFor);
        mPendingAckFor.reset();
        sendAckFor(response, &answer);
        mLocalSdp = answer;
        mRemoteSdp = std::move(mProposedRemote);
        mProposedRemote.reset();
        mNegotiation = Negotiation::Idle;
        return DumResult::Ok;
    }
    if (mState == State::ReceivedReinvite) {
        answerInvite(200, &answer);
        mLocalSdp = answer;
        mRemoteSdp = std::move(mProposedRemote);
        mProposedRemote.reset();
        mNegotiation = Negotiation::Idle;
        mState = State::WaitingAck;
        return DumResult::Ok;
    }
    return DumResult::WrongState;
}

DumResult InviteSession::requestOffer()
{
    if (mState != State::Connected || mNegotiation != Negotiation::Idle)
        return DumResult::WrongState;
    sendReinvite(nullptr);
    return DumResult::Ok;
}

DumResult InviteSession::end(TerminatedReason reason)
{
    if (mState == State::Terminated)
        return DumResult::WrongState;
    if (mState == State::ReceivedReinvite)
        mDum.sendResponse(mServerInvite, mDum.makeResponse(mServerInviteRequest, 487));
    sendBye();
    terminate(reason, nullptr);
    return DumResult::Ok;
}

DumResult InviteSession::reject(int statusCode)
{
    if (mState != State::ReceivedReinvite || statusCode < 300 || statusCode > 699)
        return DumResult::WrongState;
    mDum.sendResponse(mServerInvite, mDum.makeResponse(mServerInviteRequest, statusCode));
    mProposedRemote.reset();
    mNegotiation = Negotiation::Idle;
    mState = State::Connected;
    sendQueuedOffer();
    return DumResult::Ok;
}

DumResult InviteSession::info(const std::string& contentType, const std::string& body)
{
    if (!isConnected())
        return DumResult::WrongState;
    SipMessage request = mDialog.makeRequest("INFO");
    request.setBody(contentType, body);
    auto weak = weak_from_this();
    (void)mDum.sendRequest(std::move(request), *mDialog.dialogSet().profile(),
                           trackRequest([weak](const SipMessage& response) {
                               auto self = weak.lock();
                               if (!self || self->isTerminated() || response.statusCode() < 200)
                                   return;
                               if (response.statusCode() < 300)
                                   self->handler().onInfoSuccess(self->getSessionHandle(), response);
                               else
                                   self->handler().onInfoFailure(self->getSessionHandle(), response);
                           }));
    return DumResult::Ok;
}

void InviteSession::onInDialogRequest(TransactionId id, const SipMessage& request)
{
    switch (request.methodType()) {
    case MethodType::Invite: handleReinvite(id, request); return;
    case MethodType::Bye: handleBye(id, request); return;
    case MethodType::Info:
        mDum.sendResponse(id, mDum.makeResponse(request, 200));
        handler().onInfo(getSessionHandle(), request);
        return;
    case MethodType::Message:
        mDum.sendResponse(id, mDum.makeResponse(request, 200));
        handler().onMessage(getSessionHandle(), request);
        return;
    case MethodType::Prack:
        // No reliable provisional answer of ours waits for it (RFC 3262 section 3).
        mDum.sendResponse(id, mDum.makeResponse(request, 481));
        return;
    default:
        mDum.sendResponse(id, mDum.makeResponse(request, 501));
        return;
    }
}

void InviteSession::handleReinvite(TransactionId id, const SipMessage& request)
{
    if (mState == State::SentReinvite) {
        // RFC 3261 section 14.2: both sides offered at once.
        mDum.sendResponse(id, mDum.makeResponse(request, 491));
        return;
    }
    if (mState != State::Connected) {
        // RFC 3261 section 14.2: an INVITE while ours is still being answered.
        SipMessage busy = mDum.makeResponse(request, 500);
        busy.set(HeaderType::RetryAfter, std::to_string(mDum.random().next() % 10));
        mDum.sendResponse(id, std::move(busy));
        return;
    }
    std::optional<SdpContents> sdp;
    bool malformed = false;
    bodySdp(request, sdp, malformed);
    if (malformed) {
        mDum.sendResponse(id, mDum.makeResponse(request, 488));
        return;
    }
    mDialog.refreshTarget(request);
    mServerInvite = id;
    mServerInviteRequest = request;
    mState = State::ReceivedReinvite;
    if (sdp) {
        mProposedRemote = *sdp;
        mNegotiation = Negotiation::OfferReceived;
        handler().onOffer(getSessionHandle(), request, *sdp);
    } else {
        mNegotiation = Negotiation::Idle;
        handler().onOfferRequired(getSessionHandle(), request);
    }
}

void InviteSession::handleBye(TransactionId id, const SipMessage& request)
{
    mDum.sendResponse(id, mDum.makeResponse(request, 200));
    if (mState == State::UasStart || mState == State::UasEarly || mState == State::ReceivedReinvite)
        mDum.sendResponse(mServerInvite, mDum.makeResponse(mServerInviteRequest, 487));
    terminate(TerminatedReason::RemoteBye, &request);
}

void InviteSession::sendReinvite(const SdpContents* offer)
{
    SipMessage request = mDialog.makeRequest("INVITE");
    if (offer)
        request.setBody("application/sdp", offer->encode());
    mReinviteWithOffer = offer != nullptr;
    mNegotiation = offer ? Negotiation::OfferSent : Negotiation::Idle;
    mState = State::SentReinvite;
    auto weak = weak_from_this();
    mReinviteRequest = mDum.sendRequest(std::move(request), *mDialog.dialogSet().profile(),
                                        trackRequest([weak](const SipMessage& response) {
                                            if (auto self = weak.lock())
                                                self->onReinviteResponse(response);
                                        }));
}

void InviteSession::onReinviteResponse(const SipMessage& response)
{
    const int status = response.statusCode();
    if (status < 200)
        return;
    const CSeq* cseq = response.cseq();
    if (status < 300 && cseq && mLastAck && cseq->sequence == mAckedCSeq) {
        mDum.sendAck(*mLastAck);   // a retransmitted 2xx
        return;
    }
    if (mState == State::Terminated) {
        if (status < 300)
            sendAckFor(response, nullptr);
        return;
    }
    if (status < 300) {
        mDialog.refreshTarget(response);
        std::optional<SdpContents> sdp;
        bool malformed = false;
        bodySdp(response, sdp, malformed);
        mState = State::Connected;
        sendQueuedOffer();
        if (mReinviteWithOffer) {
            sendAckFor(response, nullptr);
            if (sdp) {
                mLocalSdp = std::move(mProposedLocal);
                mProposedLocal.reset();
                mRemoteSdp = *sdp;
                mNegotiation = Negotiation::Idle;
                handler().onAnswer(getSessionHandle(), response, *sdp);
            } else {
                mNegotiation = Negotiation::Idle;
                mProposedLocal.reset();
                handler().onIllegalNegotiation(getSessionHandle(), response);
            }
            return;
        }
        if (!sdp) {
            sendAckFor(response, nullptr);
            handler().onIllegalNegotiation(getSessionHandle(), response);
            return;
        }
        // We asked for an offer: the answer goes in the ACK (provideAnswer).
        mProposedRemote = *sdp;
        mNegotiation = Negotiation::OfferReceived;
        mPendingAckFor = response;
        handler().onOffer(getSessionHandle(), response, *sdp);
        return;
    }
    mState = State::Connected;
    if (status == 491) {
        // RFC 3261 section 14.1: retry after a random time, longer for the Call-ID's owner.
        mNegotiation = Negotiation::Idle;
        scheduleGlareRetry();
        return;
    }
    const bool offered = mReinviteWithOffer;
    mNegotiation = Negotiation::Idle;
    mProposedLocal.reset();
    sendQueuedOffer();
    if (status == 481 || status == 408) {
        // RFC 3261 section 14.1: the dialog is gone.
        if (status == 408)
            sendBye();
        terminate(status == 408 ? TerminatedReason::Timeout : TerminatedReason::Error, &response);
        return;
    }
    if (offered)
        handler().onOfferRejected(getSessionHandle(), &response);
    else
        handler().onOfferRequestRejected(getSessionHandle(), response);
}

void InviteSession::scheduleGlareRetry()
{
    const std::uint64_t tenMs = mIsCallIdOwner ? 210 + mDum.random().next() % 190 : mDum.random().next() % 200;
    auto weak = weak_from_this();
    mGlareTimer = mDum.scheduleTimer(Millis(tenMs * 10), [weak] {
        auto self = weak.lock();
        if (!self || self->mState != State::Connected || self->mNegotiation != Negotiation::Idle)
            return;
        if (self->mProposedLocal) {
            const SdpContents offer = *self->mProposedLocal;
            self->sendReinvite(&offer);
        } else {
            self->sendReinvite(nullptr);
        }
    });
}

void InviteSession::sendAckFor(const SipMessage& response, const SdpContents* answer)
{
    const CSeq* cseq = response.cseq();
    SipMessage ack = mDialog.makeAck(cseq ? cseq->sequence : mDialog.localCSeq());
    if (answer)
        ack.setBody("application/sdp", answer->encode());
    mAckedCSeq = cseq ? cseq->sequence : 0;
    mLastAck = ack;
    mDum.sendAck(std::move(ack));
}

void InviteSession::sendBye()
{
    SipMessage request = mDialog.makeRequest("BYE");
    (void)mDum.sendRequest(std::move(request), *mDialog.dialogSet().profile(),
                           trackRequest([](const SipMessage&) {}), false);
}

std::function<void(const SipMessage&)> InviteSession::trackRequest(std::function<void(const SipMessage&)> next)
{
    DialogSet& set = mDialog.dialogSet();
    set.requestStarted();
    auto counted = std::make_shared<bool>(false);
    // The set may be gone by the time a retransmitted 2xx arrives: found again by key.
    return [&dum = mDum, callId = set.callId(), tag = set.localTag(), counted,
            next = std::move(next)](const SipMessage& response) {
        next(response);
        if (response.statusCode() >= 200 && !*counted) {
            *counted = true;
            if (DialogSet* s = dum.findDialogSet(callId, tag))
                s->requestEnded();
        }
    };
}

void InviteSession::answerInvite(int status, const SdpContents* body)
{
    SipMessage response = mDum.makeResponse(mServerInviteRequest, status, {}, mDialog.localTag());
    if (body)
        response.setBody("application/sdp", body->encode());
    if (!mDialog.localContact.uri.host.empty())
        response.set(HeaderType::Contact, mDialog.localContact.toString());
    mDum.sendResponse(mServerInvite, std::move(response));
}

void InviteSession::onAck(const SipMessage& ack)
{
    if (mState != State::WaitingAck)
        return;   // a retransmitted ACK, or one for a 2xx we never sent: dropped
    mState = State::Connected;
    sendQueuedOffer();
    if (mNegotiation != Negotiation::OfferSent) {
        handler().onAckReceived(getSessionHandle(), ack);
        return;
    }
    std::optional<SdpContents> sdp;
    bool malformed = false;
    bodySdp(ack, sdp, malformed);
    mNegotiation = Negotiation::Idle;
    if (!sdp) {
        mProposedLocal.reset();
        handler().onIllegalNegotiation(getSessionHandle(), ack);
        if (malformed)
            (void)end(TerminatedReason::Error);
        return;
    }
    mLocalSdp = std::move(mProposedLocal);
    mProposedLocal.reset();
    mRemoteSdp = *sdp;
    handler().onAnswer(getSessionHandle(), ack, *sdp);
}

void InviteSession::onAckTimeout()
{
    if (mState != State::WaitingAck)
        return;
    handler().onAckNotReceived(getSessionHandle());
    if (mState != State::Terminated) {
        sendBye();
        terminate(TerminatedReason::Timeout, nullptr);
    }
}

void InviteSession::terminate(TerminatedReason reason, const SipMessage* msg)
{
    if (mState == State::Terminated)
        return;
    mState = State::Terminated;
    if (mGlareTimer)
        mDum.cancelTimer(mGlareTimer);
    auto keep = shared_from_this();
    handler().onTerminated(getSessionHandle(), reason, msg);
    mDialog.dialogSet().removeDialog(mDialog);
}

} // namespace sip
