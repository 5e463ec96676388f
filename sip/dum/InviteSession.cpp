#include "sip/dum/InviteSession.hpp"

#include "sip/dum/DialogEventStateManager.hpp"

#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>
#include <utility>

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

namespace {

/// An offer/answer completed: the dialog state agent reports a confirmed dialog again
/// when the peer's session description changed (hold, resume).
void noteSessionChanged(DialogEventStateManager* events, const Dialog& dialog, const InviteSession& session)
{
    if (events != nullptr)
        events->onConfirmed(dialog, session);
}

} // namespace

DialogEventStateManager* InviteSession::dialogEvents() const
{
    return mDum.dialogEventStateManager();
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
    if (mState == State::UacEarly || mState == State::UasEarly)
        return update(offer);   // RFC 3311: the early dialog's only way to change the session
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

DumResult InviteSession::update(const SdpContents& offer)
{
    const bool early = mState == State::UacEarly || mState == State::UasEarly;
    // RFC 3311 section 5.1: early only once the first offer/answer is done; never with an
    // offer of either side open.
    if (!(isConnected() || (early && mLocalSdp && mRemoteSdp)) || mNegotiation != Negotiation::Idle ||
        mServerOffer != 0 || mUpdateOpen)
        return DumResult::WrongState;
    sendUpdate(&offer);
    return DumResult::Ok;
}

DumResult InviteSession::provideAnswer(const SdpContents& answer)
{
    if (mNegotiation != Negotiation::OfferReceived)
        return DumResult::WrongState;
    if (mServerOffer != 0) {
        answerServerOffer(answer);
        return DumResult::Ok;
    }
    if (mPendingAckFor) {
        // The offer came in a 2xx: the answer goes in its ACK.
        const SipMessage response = std::move(*mPendingAckFor);
        mPendingAckFor.reset();
        sendAckFor(response, &answer);
        mLocalSdp = answer;
        mRemoteSdp = std::move(mProposedRemote);
        mProposedRemote.reset();
        mNegotiation = Negotiation::Idle;
        noteSessionChanged(dialogEvents(), mDialog, *this);
        return DumResult::Ok;
    }
    if (mState == State::ReceivedReinvite) {
        answerInvite(200, &answer);
        mLocalSdp = answer;
        mRemoteSdp = std::move(mProposedRemote);
        mProposedRemote.reset();
        mNegotiation = Negotiation::Idle;
        mState = State::WaitingAck;
        noteSessionChanged(dialogEvents(), mDialog, *this);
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
    if (mServerOffer != 0 && statusCode >= 300 && statusCode <= 699) {
        mDum.sendResponse(mServerOffer, mDum.makeResponse(mServerOfferRequest, statusCode));
        mServerOffer = 0;
        mProposedRemote.reset();
        mNegotiation = Negotiation::Idle;
        sendQueuedOffer();
        return DumResult::Ok;
    }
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
    return sendNit("INFO", contentType, body);
}

DumResult InviteSession::message(const std::string& contentType, const std::string& body)
{
    return sendNit("MESSAGE", contentType, body);
}

DumResult InviteSession::sendNit(const char* method, const std::string& contentType, const std::string& body)
{
    if (!isConnected())
        return DumResult::WrongState;
    SipMessage request = mDialog.makeRequest(method);
    request.setBody(contentType, body);
    const bool info = std::string_view(method) == "INFO";
    auto weak = weak_from_this();
    (void)mDum.sendRequest(std::move(request), *mDialog.dialogSet().profile(),
                           trackRequest([weak, info](const SipMessage& response) {
                               auto self = weak.lock();
                               if (!self || self->isTerminated() || response.statusCode() < 200)
                                   return;
                               InviteSessionHandler& handler = self->handler();
                               const InviteSessionHandle h = self->getSessionHandle();
                               const bool ok = response.statusCode() < 300;
                               if (info)
                                   ok ? handler.onInfoSuccess(h, response) : handler.onInfoFailure(h, response);
                               else
                                   ok ? handler.onMessageSuccess(h, response) : handler.onMessageFailure(h, response);
                           }));
    return DumResult::Ok;
}

DumResult InviteSession::acceptNIT(int statusCode, const std::string& contentType, const std::string& body)
{
    if (mServerNit == 0 || statusCode < 200 || statusCode > 299)
        return DumResult::WrongState;
    SipMessage response = mDum.makeResponse(mServerNitRequest, statusCode);
    if (!body.empty())
        response.setBody(contentType, body);
    mDum.sendResponse(std::exchange(mServerNit, 0), std::move(response));
    return DumResult::Ok;
}

DumResult InviteSession::rejectNIT(int statusCode)
{
    if (mServerNit == 0 || statusCode < 300 || statusCode > 699)
        return DumResult::WrongState;
    mDum.sendResponse(std::exchange(mServerNit, 0), mDum.makeResponse(mServerNitRequest, statusCode));
    return DumResult::Ok;
}

void InviteSession::onInDialogRequest(TransactionId id, const SipMessage& request)
{
    switch (request.methodType()) {
    case MethodType::Invite: handleReinvite(id, request); return;
    case MethodType::Bye: handleBye(id, request); return;
    case MethodType::Info:
    case MethodType::Message: {
        const bool info = request.methodType() == MethodType::Info;
        if (!handler().answersInfoAndMessage()) {
            mDum.sendResponse(id, mDum.makeResponse(request, 200));
        } else if (mServerNit != 0) {
            // One at a time, as the peer's own transaction order would have it (RFC 6086 4.2.2).
            SipMessage busy = mDum.makeResponse(request, 500);
            busy.set(HeaderType::RetryAfter, "1");
            mDum.sendResponse(id, std::move(busy));
            return;
        } else {
            mServerNit = id;
            mServerNitRequest = request;
        }
        if (info)
            handler().onInfo(getSessionHandle(), request);
        else
            handler().onMessage(getSessionHandle(), request);
        return;
    }
    case MethodType::Prack: handlePrack(id, request); return;
    case MethodType::Update: handleUpdate(id, request); return;
    default:
        mDum.sendResponse(id, mDum.makeResponse(request, 501));
        return;
    }
}

void InviteSession::handlePrack(TransactionId id, const SipMessage& request)
{
    // No reliable provisional answer of ours waits for it (RFC 3262 section 3).
    mDum.sendResponse(id, mDum.makeResponse(request, 481));
}

void InviteSession::handleReinvite(TransactionId id, const SipMessage& request)
{
    if (mState == State::SentReinvite || (mUpdateOpen && mNegotiation == Negotiation::OfferSent)) {
        // RFC 3261 section 14.2, RFC 3311 section 5.2: both sides offered at once.
        mDum.sendResponse(id, mDum.makeResponse(request, 491));
        return;
    }
    if (mState != State::Connected || mServerOffer != 0) {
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
    if (rejectedTooSmall(id, request))
        return;
    mDialog.refreshTarget(request);
    notePeerAllow(request);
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
    mSessionTimer.addToRequest(request, *mDialog.dialogSet().profile());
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
    const bool refresh = mRefreshing;
    mRefreshing = false;
    if (status < 300) {
        mDialog.refreshTarget(response);
        notePeerAllow(response);
        std::optional<SdpContents> sdp;
        bool malformed = false;
        bodySdp(response, sdp, malformed);
        mState = State::Connected;
        if (mSessionTimer.active() || mDialog.dialogSet().profile()->defaultSessionTime > 0) {
            mSessionTimer.onSuccess(response);
            startSessionTimer();
        }
        sendQueuedOffer();
        if (mReinviteWithOffer) {
            sendAckFor(response, nullptr);
            if (sdp) {
                mLocalSdp = std::move(mProposedLocal);
                mProposedLocal.reset();
                mNegotiation = Negotiation::Idle;
                if (refresh) {
                    // A session refresh: the application hears only of a changed session.
                    const bool changed = !mRemoteSdp || mRemoteSdp->encode() != sdp->encode();
                    mRemoteSdp = *sdp;
                    if (changed) {
                        noteSessionChanged(dialogEvents(), mDialog, *this);
                        handler().onRemoteSdpChanged(getSessionHandle(), response, *sdp);
                    }
                    return;
                }
                mRemoteSdp = *sdp;
                noteSessionChanged(dialogEvents(), mDialog, *this);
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
        if (!self)
            return;
        self->mGlareTimer = 0;
        if (self->mGlareByUpdate) {
            self->mGlareByUpdate = false;
            const bool early = self->mState == State::UacEarly || self->mState == State::UasEarly;
            if ((self->isConnected() || early) && self->mNegotiation == Negotiation::Idle && !self->mUpdateOpen &&
                self->mServerOffer == 0) {
                const std::optional<SdpContents> offer = self->mProposedLocal;
                self->sendUpdate(offer ? &*offer : nullptr);
            }
            return;
        }
        if (self->mState != State::Connected || self->mNegotiation != Negotiation::Idle)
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
    if (status < 300) {
        mSessionTimer.answer(mServerInviteRequest, response, *mDialog.dialogSet().profile(), mIsCallIdOwner);
        startSessionTimer();
    }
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
    noteSessionChanged(dialogEvents(), mDialog, *this);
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

void InviteSession::terminate(TerminatedReason reason, const SipMessage* msg, int sentCode)
{
    if (mState == State::Terminated)
        return;
    mState = State::Terminated;
    if (DialogEventStateManager* events = dialogEvents())
        events->onTerminated(mDialog, reason, msg, sentCode);
    cancelTimers();
    if (mServerOffer != 0) {
        mDum.sendResponse(mServerOffer, mDum.makeResponse(mServerOfferRequest, 487));
        mServerOffer = 0;
    }
    if (mServerNit != 0) {
        mDum.sendResponse(mServerNit, mDum.makeResponse(mServerNitRequest, 481));
        mServerNit = 0;
    }
    auto keep = shared_from_this();
    mDum.noteEndedDialog(mDialog.callId(), mDialog.localTag(), mDialog.remoteTag());
    handler().onTerminated(getSessionHandle(), reason, msg);
    mDialog.dialogSet().removeDialog(mDialog);
}

// ---- UPDATE (RFC 3311) ----

void InviteSession::sendUpdate(const SdpContents* offer)
{
    SipMessage request = mDialog.makeRequest("UPDATE");
    if (offer) {
        request.setBody("application/sdp", offer->encode());
        mProposedLocal = *offer;
        mNegotiation = Negotiation::OfferSent;
    }
    if (isConnected())
        mSessionTimer.addToRequest(request, *mDialog.dialogSet().profile());
    mUpdateOpen = true;
    mUpdateWithOffer = offer != nullptr;
    auto weak = weak_from_this();
    (void)mDum.sendRequest(std::move(request), *mDialog.dialogSet().profile(),
                           trackRequest([weak](const SipMessage& response) {
                               if (auto self = weak.lock())
                                   self->onUpdateResponse(response);
                           }));
}

void InviteSession::onUpdateResponse(const SipMessage& response)
{
    const int status = response.statusCode();
    if (status < 200 || !mUpdateOpen)
        return;
    mUpdateOpen = false;
    const bool refresh = mRefreshing;
    mRefreshing = false;
    if (mState == State::Terminated)
        return;
    const bool offered = mUpdateWithOffer;
    if (status < 300) {
        mDialog.refreshTarget(response);
        if (isConnected() && (mSessionTimer.active() || mDialog.dialogSet().profile()->defaultSessionTime > 0)) {
            mSessionTimer.onSuccess(response);
            startSessionTimer();
        }
        if (offered) {
            std::optional<SdpContents> sdp;
            bool malformed = false;
            bodySdp(response, sdp, malformed);
            mNegotiation = Negotiation::Idle;
            if (!sdp) {
                mProposedLocal.reset();
                handler().onIllegalNegotiation(getSessionHandle(), response);
            } else {
                mLocalSdp = std::move(mProposedLocal);
                mProposedLocal.reset();
                mRemoteSdp = *sdp;
                noteSessionChanged(dialogEvents(), mDialog, *this);
                handler().onAnswer(getSessionHandle(), response, *sdp);
            }
        }
        sendQueuedOffer();
        return;
    }
    if (status == 491) {
        // RFC 3311 section 5.1 with RFC 3261 section 14.1's random wait.
        mNegotiation = Negotiation::Idle;
        mGlareByUpdate = true;
        if (!offered)
            mProposedLocal.reset();
        scheduleGlareRetry();
        return;
    }
    mNegotiation = Negotiation::Idle;
    mProposedLocal.reset();
    if (status == 481 || status == 408) {
        if (status == 408)
            sendBye();
        terminate(status == 408 ? TerminatedReason::Timeout : TerminatedReason::Error, &response);
        return;
    }
    if (offered)
        handler().onOfferRejected(getSessionHandle(), &response);
    else if (refresh && isConnected())
        startSessionTimer();   // a refused refresh: the peer keeps the session; try again later
    sendQueuedOffer();
}

void InviteSession::handleUpdate(TransactionId id, const SipMessage& request)
{
    std::optional<SdpContents> sdp;
    bool malformed = false;
    bodySdp(request, sdp, malformed);
    if (malformed) {
        mDum.sendResponse(id, mDum.makeResponse(request, 488, "Unparsable SDP"));
        return;
    }
    if (sdp) {
        // RFC 3311 section 5.2: our own offer open gives 491, the peer's unanswered one 500.
        if (mNegotiation == Negotiation::OfferSent || (mState == State::SentReinvite && mReinviteWithOffer)) {
            mDum.sendResponse(id, mDum.makeResponse(request, 491));
            return;
        }
        if (mNegotiation == Negotiation::OfferReceived || mServerOffer != 0 || mState == State::ReceivedReinvite ||
            !mLocalSdp || !mRemoteSdp) {
            SipMessage busy = mDum.makeResponse(request, 500);
            busy.set(HeaderType::RetryAfter, std::to_string(mDum.random().next() % 10));
            mDum.sendResponse(id, std::move(busy));
            return;
        }
    }
    if (rejectedTooSmall(id, request))
        return;
    mDialog.refreshTarget(request);
    notePeerAllow(request);
    if (!sdp) {
        // A refresh or target refresh without a new session description.
        SipMessage ok = mDum.makeResponse(request, 200);
        if (!mDialog.localContact.uri.host.empty())
            ok.set(HeaderType::Contact, mDialog.localContact.toString());
        if (isConnected()) {
            mSessionTimer.answer(request, ok, *mDialog.dialogSet().profile(), mIsCallIdOwner);
            startSessionTimer();
        }
        mDum.sendResponse(id, std::move(ok));
        return;
    }
    mServerOffer = id;
    mServerOfferRequest = request;
    mProposedRemote = *sdp;
    mNegotiation = Negotiation::OfferReceived;
    handler().onOffer(getSessionHandle(), request, *sdp);
}

void InviteSession::answerServerOffer(const SdpContents& answer)
{
    SipMessage ok = mDum.makeResponse(mServerOfferRequest, 200);
    ok.setBody("application/sdp", answer.encode());
    if (mServerOfferRequest.methodType() == MethodType::Update) {
        if (!mDialog.localContact.uri.host.empty())
            ok.set(HeaderType::Contact, mDialog.localContact.toString());
        if (isConnected()) {
            mSessionTimer.answer(mServerOfferRequest, ok, *mDialog.dialogSet().profile(), mIsCallIdOwner);
            startSessionTimer();
        }
    }
    mLocalSdp = answer;
    mRemoteSdp = std::move(mProposedRemote);
    mProposedRemote.reset();
    mNegotiation = Negotiation::Idle;
    noteSessionChanged(dialogEvents(), mDialog, *this);
    const TransactionId id = mServerOffer;
    mServerOffer = 0;
    mDum.sendResponse(id, std::move(ok));
    sendQueuedOffer();
}

void InviteSession::notePeerAllow(const SipMessage& msg)
{
    if (!msg.has(HeaderType::Allow))
        return;
    std::vector<ParamValue> methods;
    (void)msg.all(HeaderType::Allow, methods);
    mPeerAllowsUpdate = std::any_of(methods.begin(), methods.end(),
                                    [](const ParamValue& m) { return iequals(m.value, "UPDATE"); });
}

// ---- Session timer (RFC 4028) ----

bool InviteSession::rejectedTooSmall(TransactionId id, const SipMessage& request)
{
    const UserProfile& profile = *mDialog.dialogSet().profile();
    if (SessionTimer::tooSmall(request, profile) == 0)
        return false;
    SipMessage response = mDum.makeResponse(request, 422);
    SessionTimer::fillTooSmall(response, profile);
    mDum.sendResponse(id, std::move(response));
    return true;
}

void InviteSession::startSessionTimer()
{
    if (mSessionTimerId) {
        mDum.cancelTimer(mSessionTimerId);
        mSessionTimerId = 0;
    }
    if (!mSessionTimer.active() || mState == State::Terminated)
        return;
    const Millis after(mSessionTimer.localRefreshes() ? mSessionTimer.refreshAfterMs() : mSessionTimer.expireAfterMs());
    auto weak = weak_from_this();
    mSessionTimerId = mDum.scheduleTimer(after, [weak] {
        if (auto self = weak.lock()) {
            self->mSessionTimerId = 0;
            self->onSessionTimer();
        }
    });
}

void InviteSession::onSessionTimer()
{
    if (mState == State::Terminated || !mSessionTimer.active())
        return;
    if (mSessionTimer.localRefreshes()) {
        if (mState != State::Connected || mNegotiation != Negotiation::Idle || mUpdateOpen || mServerOffer != 0) {
            // Another exchange is open; its answer restarts the timer, else we try again.
            auto weak = weak_from_this();
            mSessionTimerId = mDum.scheduleTimer(Millis(1000), [weak] {
                if (auto self = weak.lock()) {
                    self->mSessionTimerId = 0;
                    self->onSessionTimer();
                }
            });
            return;
        }
        // Section 10: UPDATE without a body where the peer takes it, else a re-INVITE
        // repeating our session description unchanged.
        mRefreshing = true;
        if (mPeerAllowsUpdate || !mLocalSdp) {
            sendUpdate(nullptr);
        } else {
            const SdpContents same = *mLocalSdp;
            mProposedLocal = same;
            sendReinvite(&same);
        }
        return;
    }
    // Section 10: no refresh came in time.
    handler().onSessionExpired(getSessionHandle());
    if (mState != State::Terminated) {
        sendBye();
        terminate(TerminatedReason::Timeout, nullptr);
    }
}

void InviteSession::cancelTimers()
{
    if (mGlareTimer) {
        mDum.cancelTimer(mGlareTimer);
        mGlareTimer = 0;
    }
    if (mSessionTimerId) {
        mDum.cancelTimer(mSessionTimerId);
        mSessionTimerId = 0;
    }
}

} // namespace sip
