#include "sipua/handlers/InviteSessionEvents.hpp"

#include "sipua/agent/DialogSetKey.hpp"
#include "sipua/agent/MessageReading.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"
#include "sipua/handlers/CallTexts.hpp"

#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/message/Headers.hpp"

namespace Vantrel {

namespace {

constexpr int kNotFound = 404;
constexpr int kBusyHere = 486;
constexpr int kNoSuchCall = 481;   // "Call/Transaction Does Not Exist"
constexpr int kReferRefused = 488;
constexpr int kReferBusy = 503;    // with Retry-After, as the layer refuses beyond its bounds

bool carriesSdp(const sip::SipMessage& message)
{
    return getSdpContents(message).has_value();
}

}  // namespace

std::optional<int> InviteSessionEvents::accountOf(const sip::AppDialogSet* set)
{
    const auto* own = dynamic_cast<const UserAppDialogSet*>(set);
    if (own == nullptr || mCalls->findAccount(own->accountId()) == nullptr)
        return std::nullopt;
    return own->accountId();
}

std::optional<int> InviteSessionEvents::accountOf(const sip::InviteSession* session)
{
    if (session == nullptr)
        return std::nullopt;
    const auto set = session->getAppDialogSet();
    return accountOf(set.get());
}

std::optional<int> InviteSessionEvents::keyOfIncoming(const sip::InviteSessionHandle& session) const
{
    for (const auto& [key, handle] : mAgent->incomingSessions)
        if (sip::InviteSessionHandle(handle) == session)
            return key;
    return std::nullopt;
}

std::optional<int> InviteSessionEvents::keyOfOutgoing(const sip::InviteSessionHandle& session) const
{
    for (const auto& [key, handle] : mAgent->outgoingSessions)
        if (sip::InviteSessionHandle(handle) == session)
            return key;
    return std::nullopt;
}

void InviteSessionEvents::copy(int accountId, int key, const sip::SipMessage& message, bool force)
{
    mCalls->reportReceivedSignaling(accountId, key, message.encode(), force);
}

void InviteSessionEvents::forget(int key)
{
    mAgent->outgoingSessions.erase(key);
    mAgent->incomingSessions.erase(key);
    mAgent->pendingInvites.erase(key);
}

void InviteSessionEvents::onNewSession(sip::ClientInviteSessionHandle session, sip::OfferAnswerType,
                                       const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    const int key = getDialogSetKey(response);
    if (!account || !isOutgoing(key))
        return;
    mAgent->outgoingSessions.find(key)->second = session;
    mAgent->pendingInvites.erase(key);
    mCalls->onTrying(*account, key, response);
    copy(*account, key, response);
}

void InviteSessionEvents::onNewSession(sip::ServerInviteSessionHandle session, sip::OfferAnswerType,
                                       const sip::SipMessage& invite)
{
    const auto account = accountOf(session.get());
    if (!account) {
        (void)session->reject(kNotFound);
        return;
    }
    const int key = getDialogSetKey(invite);
    const auto user = mCalls->findAccount(*account);
    if (!mCalls->hasSession(key) && user->doNotDisturb) {
        (void)session->reject(kBusyHere);
        return;
    }
    mAgent->incomingSessions[key] = session;
    if (!invite.has(sip::HeaderType::Replaces)) {
        mCalls->onNewSession(*account, key, invite);
    } else {
        sip::DialogRef replaces;
        sip::InviteSessionHandle replaced;
        if (invite.first(sip::HeaderType::Replaces, replaces))
            replaced = mAgent->dum().findInviteSession(replaces).session;
        if (replaced.get() == nullptr) {
            (void)session->reject(kNoSuchCall);
        } else {
            const int replacedKey = dialogSetKeyOf(replaced->dialog().callId());
            if (mCalls->onReplaceCallIncoming(*account, key, replacedKey, invite, getSdpContents(invite)))
                (void)replaced->end();
        }
    }
    if (!carriesSdp(invite))
        copy(*account, key, invite);
}

void InviteSessionEvents::onFailure(sip::ClientInviteSessionHandle session, const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    const int key = getDialogSetKey(response);
    if (!account || !isOutgoing(key))
        return;
    mAgent->outgoingSessions.erase(key);
    mAgent->pendingInvites.erase(key);
    mAgent->notifyReferredCall(key, response);
    mCalls->onFailure(key, response.statusCode(), response.reason());
    copy(*account, key, response);
}

void InviteSessionEvents::onEarlyMedia(sip::ClientInviteSessionHandle session, const sip::SipMessage& response,
                                       const sip::SdpContents& sdp)
{
    const auto account = accountOf(session.get());
    const int key = getDialogSetKey(response);
    if (!account || !isOutgoing(key))
        return;
    mCalls->onEarlyMedia(key, response, sdp);
    copy(*account, key, response);
}

void InviteSessionEvents::onProvisional(sip::ClientInviteSessionHandle session, const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    const int key = getDialogSetKey(response);
    if (!account || !isOutgoing(key))
        return;
    mAgent->notifyReferredCall(key, response);
    mCalls->onRinging(*account, key, response, getSdpContents(response));
    copy(*account, key, response);
}

void InviteSessionEvents::onConnected(sip::ClientInviteSessionHandle session, const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    const int key = getDialogSetKey(response);
    if (!account || !isOutgoing(key))
        return;
    const auto* cseq = response.cseq();
    if (cseq != nullptr && cseq->method == "INVITE")
        mAgent->notifyReferredCall(key, response);
    if (cseq != nullptr && cseq->method == "INVITE" && !carriesSdp(response))
        mCalls->onAnswered(*account, key, response);
    mCalls->onConnected(*account, key, response);
    copy(*account, key, response);
}

std::optional<int> InviteSessionEvents::keyOfConfirmed(const sip::InviteSessionHandle& session,
                                                       const sip::SipMessage& message)
{
    const int key = getDialogSetKey(message);
    if (isOutgoing(key))
        return key;
    if (const auto incoming = keyOfIncoming(session))
        return incoming;
    // A confirmed session that is no call of ours is not left open.
    (void)session->end();
    return std::nullopt;
}

void InviteSessionEvents::onConnected(sip::InviteSessionHandle session, const sip::SipMessage& ack)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    if (const auto key = keyOfConfirmed(session, ack))
        mCalls->onConnected(*account, *key, ack);
}

void InviteSessionEvents::onConnectedConfirmed(sip::InviteSessionHandle session, const sip::SipMessage& message)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    if (const auto key = keyOfConfirmed(session, message)) {
        mCalls->onConnected(*account, *key, message);
        copy(*account, *key, message);
    }
}

void InviteSessionEvents::onTerminated(sip::InviteSessionHandle session, sip::TerminatedReason reason,
                                       const sip::SipMessage* message)
{
    auto* ended = session.get();
    if (ended == nullptr || ended->getAppDialogSet() == nullptr)
        return;
    const auto account = accountOf(ended);
    if (!account)
        return;
    int key = dialogSetKeyOf(ended->dialog().callId());
    if (!isOutgoing(key) && !mAgent->incomingSessions.contains(key)) {
        if (const auto outgoing = keyOfOutgoing(session))
            key = *outgoing;
        else if (const auto incoming = keyOfIncoming(session))
            key = *incoming;
    }
    forget(key);
    mAgent->endReferredCall(key);
    // A REFER of the call may outlive it (RFC 3515: its subscription is a dialog usage of
    // its own) and stays while it waits for the host; the ended ones go with the call.
    mAgent->forgetEndedRefers();
    mCalls->onCallTerminated(*account, key, terminatedReasonText(static_cast<int>(reason)));
    if (message != nullptr)
        copy(*account, key, *message, true);
}

void InviteSessionEvents::onRedirected(sip::ClientInviteSessionHandle session, const sip::SipMessage& response)
{
    if (const auto account = accountOf(session.get()))
        copy(*account, getDialogSetKey(response), response);
}

void InviteSessionEvents::onAnswer(sip::InviteSessionHandle session, const sip::SipMessage& message,
                                   const sip::SdpContents&)
{
    const auto account = accountOf(session.get());
    const int key = getDialogSetKey(message);
    if (!account || (!isOutgoing(key) && !mAgent->incomingSessions.contains(key)))
        return;
    mCalls->onAnswer(*account, key, message);
    copy(*account, key, message);
}

void InviteSessionEvents::onOffer(sip::InviteSessionHandle session, const sip::SipMessage& message,
                                  const sip::SdpContents&)
{
    if (message.has(sip::HeaderType::Replaces))
        return;
    const auto account = accountOf(session.get());
    if (!account)
        return;
    auto key = keyOfIncoming(session);
    if (key == -1)
        key.reset();
    if (!key)
        key = keyOfOutgoing(session);
    if (!key || !carriesSdp(message))
        return;
    mCalls->onOffer(*account, *key, message);
    copy(*account, *key, message);
}

void InviteSessionEvents::onOfferRequired(sip::InviteSessionHandle session, const sip::SipMessage& message)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(message);
    mCalls->onOfferRequired(key);
    copy(*account, key, message);
}

void InviteSessionEvents::onOfferRejected(sip::InviteSessionHandle session, const sip::SipMessage* message)
{
    const auto account = accountOf(session.get());
    if (account && message != nullptr)
        copy(*account, getDialogSetKey(*message), *message);
}

void InviteSessionEvents::onInfo(sip::InviteSessionHandle session, const sip::SipMessage& info)
{
    // The dialog layer has answered 200 already (answersInfoAndMessage is false).
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(info);
    std::string type;
    std::string subtype;
    std::string body;
    getContentType(info, type, subtype, body);
    if (type == "application" && subtype == "dtmf-relay") {
        if (const int tone = parseDtmfRelayBody(body); tone != -1)
            mCalls->reportDtmfFromInfo(*account, key, tone);
    }
    mCalls->onInfo(*account, key, info.encode());
}

void InviteSessionEvents::onMessage(sip::InviteSessionHandle session, const sip::SipMessage& message)
{
    // Answered 200 by the dialog layer before this call.
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(message);
    std::string type;
    std::string subtype;
    std::string body;
    getContentType(message, type, subtype, body);
    mCalls->onMessage(*account, key, type, subtype, body);
    copy(*account, key, message);
}

void InviteSessionEvents::onMessageSuccess(sip::InviteSessionHandle session, const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(response);
    const auto* cseq = response.cseq();
    mCalls->onMessageSent(*account, key, sentMessageId(cseq != nullptr ? cseq->sequence : 0, key));
    copy(*account, key, response, true);
}

void InviteSessionEvents::onMessageFailure(sip::InviteSessionHandle session, const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(response);
    const auto* cseq = response.cseq();
    mCalls->onMessageFailure(*account, key, sentMessageId(cseq != nullptr ? cseq->sequence : 0, key),
                            response.reason(), response.statusCode());
    copy(*account, key, response, true);
}

void InviteSessionEvents::onRefer(sip::InviteSessionHandle session, sip::ServerSubscriptionHandle refer,
                                  const sip::SipMessage& message)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(message);
    mAgent->forgetEndedRefers();
    if (mAgent->receivedRefers.contains(key)) {
        // The host answers a call's REFERs by the call's key, so one waits for it at a time:
        // another would take its entry and leave it to the layer until its answer timer.
        if (auto* subscription = refer.get())
            (void)subscription->send(subscription->reject(kReferBusy));
        copy(*account, key, message);
        return;
    }
    mAgent->receivedRefers[key] = {refer, session};
    if (!mCalls->onRefer(*account, key, message)) {
        if (auto* subscription = refer.get())
            (void)subscription->send(subscription->reject(kReferRefused));
        mAgent->receivedRefers.erase(key);
    }
    copy(*account, key, message);
}

int InviteSessionEvents::onReferNoSub(sip::InviteSessionHandle session, const sip::SipMessage& refer)
{
    if (const auto account = accountOf(session.get()))
        copy(*account, getDialogSetKey(refer), refer);
    return 0;
}

void InviteSessionEvents::onReferAccepted(sip::InviteSessionHandle session, sip::ClientSubscriptionHandle,
                                          const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(response);
    mCalls->onReferAccepted(*account, key);
    copy(*account, key, response, true);
}

void InviteSessionEvents::onReferRejected(sip::InviteSessionHandle session, const sip::SipMessage& response)
{
    const auto account = accountOf(session.get());
    if (!account)
        return;
    const int key = getDialogSetKey(response);
    mCalls->onReferRejected(*account, key, response);
    copy(*account, key, response, true);
}

void InviteSessionEvents::onTrying(sip::AppDialogSetHandle set, const sip::SipMessage& response)
{
    const auto account = accountOf(set.get());
    const int key = getDialogSetKey(response);
    if (account && isOutgoing(key))
        copy(*account, key, response);
}

void InviteSessionEvents::onNonDialogCreatingProvisional(sip::AppDialogSetHandle set, const sip::SipMessage& response)
{
    const auto account = accountOf(set.get());
    const int key = getDialogSetKey(response);
    if (!account || !isOutgoing(key))
        return;
    mAgent->notifyReferredCall(key, response);
    mCalls->onRinging(*account, key, response, getSdpContents(response));
    copy(*account, key, response);
}

}  // namespace Vantrel
