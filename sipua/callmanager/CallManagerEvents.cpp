// The call events: what the invite-session handlers report, turned into session changes,
// answers to the SIP stack and host events.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/agent/MessageReading.hpp"
#include "sipua/callmanager/SessionTexts.hpp"
#include "sipua/events/SipEventType.hpp"

#include "common/log/Logger.hpp"

#include <string>

namespace Vantrel {
namespace {

constexpr int kTemporarilyUnavailable = 480;
constexpr int kNotAcceptableHere = 488;
constexpr int kNotFound = 404;

/// The token among the comma-separated values of every header of that name.
bool listsToken(const sip::SipMessage& message, std::string_view header, std::string_view token)
{
    std::vector<std::string> values;
    getHeaderValues(message, header, values);
    for (const auto& joined : values) {
        std::size_t start = 0;
        while (start <= joined.size()) {
            const auto end = std::min(joined.find_first_of(",#", start), joined.size());
            auto value = std::string_view(joined).substr(start, end - start);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ')
                value.remove_suffix(1);
            if (value == token)
                return true;
            start = end + 1;
        }
    }
    return false;
}

} // namespace

bool CallManager::hasSession(int key)
{
    return findSessionByDialogId(key) != nullptr;
}

void CallManager::setParties(CallbackParameters& event, const sip::SipMessage& message)
{
    const sip::NameAddr from = message.from();
    const sip::NameAddr to = message.to();
    event.setCallerDisplayName(from.displayName.c_str());
    event.setCalleeDisplayName(to.displayName.c_str());
    event.setCallee(to.uri.toString().c_str());
    event.setCaller(from.uri.toString().c_str());
}

void CallManager::fillMediaInfo(const DialogSession& session, CallbackParameters& event)
{
    std::string audio;
    const bool audioUsable = session.remoteAudioRtpPort > 0 && !session.audioCodecs.empty() &&
                             (!session.connected || session.localAudioRtpPort > 0 || session.publicAudioPort > 0);
    if (audioUsable) {
        for (std::size_t i = 0; i < session.audioCodecs.size() && i < DialogSdp::kMaxAudioCodecs; ++i) {
            if (!audio.empty())
                audio += '#';
            audio += session.audioCodecs[i]->getName();
        }
    }
    event.setAudioCodecs(audio.c_str());
    event.setExistsAudio(!audio.empty());
    std::string video;
    const bool videoUsable = session.remoteVideoRtpPort > 0 && !session.videoCodecs.empty() &&
                             (!session.connected || session.localVideoRtpPort > 0 || session.publicVideoPort > 0);
    if (videoUsable) {
        for (std::size_t i = 0; i < session.videoCodecs.size() && i < DialogSdp::kMaxVideoCodecs; ++i) {
            if (!video.empty())
                video += '#';
            video += session.videoCodecs[i]->getName();
        }
    }
    event.setVideoCodecs(video.c_str());
    event.setExistsVideo(!video.empty());
}

void CallManager::raise(const DialogSession& session, int eventType, int statusCode, std::string_view statusText,
                        const sip::SipMessage* message, bool parties, bool media)
{
    auto* event = createStatusEvent(session.userId, session.sessionId, eventType, statusText, statusCode);
    if (event == nullptr)
        return;
    if (parties && message != nullptr)
        setParties(*event, *message);
    if (media)
        fillMediaInfo(session, *event);
    if (message != nullptr && eventType != SIP_INVITE_CONNECTED && eventType != SIP_INVITE_FAILURE)
        event->setSignaling(message->encode().c_str());
    postEvent(event);
}

bool CallManager::checkReliableProvisional(DialogSession& session, const sip::SipMessage& message)
{
    bool uses = false;
    if (message.isRequest()) {
        uses = listsToken(message, "Supported", "100rel") || listsToken(message, "Require", "100rel");
    } else {
        const bool rseq = message.has("RSeq");
        uses = rseq && (listsToken(message, "Require", "100rel") || listsToken(message, "Supported", "100rel"));
    }
    if (uses)
        session.reliableProvisional = mReliableProvisional;
    return uses;
}

// The decoration marks the provisional as call-waiting from the session's flag (findCall).
int CallManager::sendProvisional(DialogSession& session, int statusCode, bool communicationWaiting)
{
    session.callWaiting = communicationWaiting;
    publishCall(session);
    return mRequests->sendProvisional(session.inviteHandleKey, statusCode);
}

void CallManager::rejectIncoming(int key, int statusCode)
{
    (void)mRequests->rejectCall(key, 0, statusCode);
}

bool CallManager::forwardIfEnabled(UserInfo& account, int key)
{
    if (account.forwardTargets.empty())
        return false;
    if (account.forwardBusyOnly) {
        bool busy = false;
        for (const auto& [id, session] : mSessions)
            busy = busy || session->userId == account.userId;
        if (!busy)
            return false;
    }
    if (mRequests->redirect(key, account.forwardTargets) != 0)
        return false;
    auto* event = createStatusEvent(account.userId, 0, SIP_INVITE_BEGINING_FORWARD, "", 0);
    if (event != nullptr) {
        event->setForwardTo(account.forwardTargets.front().uri.toString().c_str());
        postEvent(event);
    }
    return true;
}

void CallManager::reportReceivedSignaling(int accountId, int key, std::string text, bool force)
{
    if (!receivedSignalingEvent())
        return;
    int sessionId = 0;
    if (!getSessionByDialogId(key, sessionId) && !force)
        return;
    auto* event = createStatusEvent(accountId, sessionId, SIP_RECV_SIGNALING, "", 0);
    if (event == nullptr)
        return;
    event->setSignaling(text.c_str());
    postEvent(event);
}

void CallManager::onTrying(int /*accountId*/, int key, const sip::SipMessage& response)
{
    if (auto* session = findSessionByDialogId(key))
        raise(*session, SIP_INVITE_TRYING, 0, "", &response, true, false);
}

void CallManager::onNewSession(int accountId, int key, const sip::SipMessage& invite)
{
    if (getSdpContents(invite).has_value())
        return;   // the offer handler sets the call up
    const auto account = findAccount(accountId);
    if (account == nullptr || forwardIfEnabled(*account, key))
        return;
    if (mCodecList.noAudioEnabled() && mCodecList.noVideoEnabled()) {
        rejectIncoming(key, kNotAcceptableHere);
        return;
    }
    auto* session = createSession(accountId);
    if (session == nullptr) {
        rejectIncoming(key, kTemporarilyUnavailable);
        return;
    }
    session->inviteHandleKey = key;
    publishCall(*session);
    session->incomingInvite = 1;
    session->weOffer = true;
    session->callWaiting = hasCommunicationWaitingIndication(invite);
    if (checkReliableProvisional(*session, invite) && mReliableProvisional) {
        allocateMediaPorts(*account, *session, !mCodecList.noAudioEnabled(), !mCodecList.noVideoEnabled());
        sip::SdpContents offer;
        if (!buildOffer(*session, true, offer)) {
            removeSession(session->sessionId);
            rejectIncoming(key, kTemporarilyUnavailable);
            return;
        }
        (void)mRequests->acceptWithOffer(key, 0, &offer);
        (void)sendProvisional(*session, 183, session->callWaiting);
    } else {
        (void)sendProvisional(*session, 180, session->callWaiting);
    }
    raise(*session, SIP_INVITE_INCOMING, 0, "", &invite, true, true);
}

DialogSession* CallManager::createIncomingSession(int accountId, int key, const sip::SipMessage& invite,
                                                  const sip::SdpContents& sdp)
{
    const auto account = findAccount(accountId);
    if (account == nullptr || forwardIfEnabled(*account, key))
        return nullptr;
    auto* session = createSession(accountId);
    if (session == nullptr) {
        rejectIncoming(key, kTemporarilyUnavailable);
        return nullptr;
    }
    session->inviteHandleKey = key;
    publishCall(*session);
    session->incomingInvite = 1;
    if (const int status = applyRemoteOffer(*session, sdp); status != 0) {
        removeSession(session->sessionId);
        rejectIncoming(key, status);
        return nullptr;
    }
    session->callWaiting = hasCommunicationWaitingIndication(invite);
    if (!answerProvisionally(*account, *session, invite)) {
        removeSession(session->sessionId);
        rejectIncoming(key, kNotAcceptableHere);
        return nullptr;
    }
    raise(*session, SIP_INVITE_INCOMING, 0, "", &invite, true, true);
    return session;
}

bool CallManager::answerProvisionally(UserInfo& account, DialogSession& session, const sip::SipMessage& invite)
{
    if (!(checkReliableProvisional(session, invite) && mReliableProvisional))
        return sendProvisional(session, 180, session.callWaiting) == 0;
    // The answer goes out early, in a reliable 183: media is set up now.
    allocateMediaPorts(account, session, session.hasAudio(), session.hasVideo());
    if (!requestChannels(session, session.hasAudio(), session.hasVideo()))
        return false;
    sip::SdpContents answer;
    if (!buildAnswer(session, true, answer))
        return false;
    resumeRecording(session);
    (void)mRequests->acceptWithAnswer(session.inviteHandleKey, 0, &answer);
    return sendProvisional(session, 183, session.callWaiting) == 0;
}

bool CallManager::onReplaceCallIncoming(int accountId, int key, int replacedKey, const sip::SipMessage& invite,
                                        const std::optional<sip::SdpContents>& sdp)
{
    VT_LOG_DEBUG << "onReplaceCallIncoming with call ID = " << key << " , originCallId = " << replacedKey;
    const auto account = findAccount(accountId);
    if (account == nullptr || forwardIfEnabled(*account, key))
        return false;
    auto* session = createSession(accountId);
    if (session == nullptr) {
        rejectIncoming(key, kTemporarilyUnavailable);
        return false;
    }
    session->inviteHandleKey = key;
    publishCall(*session);
    session->incomingInvite = 1;
    auto* replaced = findSessionByDialogId(replacedKey);
    if (replaced == nullptr) {
        removeSession(session->sessionId);
        rejectIncoming(key, kNotFound);
        return false;
    }
    (void)checkReliableProvisional(*session, invite);
    if (sdp) {
        if (!answerReplacingInvite(*account, *session, invite, *sdp))
            return false;
        session = takeOverSession(*session, *replaced);
        clearHoldState(*session);
        raise(*session, SIP_REMOTE_UNHOLD, 0, "", nullptr, false, false);
        return true;
    }
    session = takeOverSession(*session, *replaced);
    session->weOffer = true;
    allocateMediaPorts(*account, *session, !mCodecList.noAudioEnabled(), !mCodecList.noVideoEnabled());
    sip::SdpContents offer;
    if (!buildOffer(*session, true, offer)) {
        rejectIncoming(key, kTemporarilyUnavailable);
        return false;
    }
    (void)mRequests->acceptWithOffer(key, 200, &offer);
    clearHoldState(*session);
    raise(*session, SIP_REMOTE_UNHOLD, 0, "", nullptr, false, false);
    return true;
}

DialogSession* CallManager::takeOverSession(DialogSession& fresh, DialogSession& old)
{
    const int oldId = old.sessionId;
    const bool sendVideo = old.sendingVideo;
    auto node = mSessions.extract(fresh.sessionId);
    removeSession(oldId);
    node.key() = oldId;
    node.mapped()->sessionId = oldId;
    auto* session = node.mapped().get();
    mSessions.insert(std::move(node));
    publishCall(*session);
    if (session->videoChannelId >= 0 && !(sendVideo && (session->localHold || session->remoteVideoHold ||
                                                          session->muteOutgoingVideo)))
        (void)session->sendVideo(sendVideo);
    return session;
}

void CallManager::onFailure(int key, int statusCode, std::string_view reason)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return;
    auto* event = createStatusEvent(session->userId, session->sessionId, SIP_INVITE_FAILURE, reason, statusCode);
    removeSession(session->sessionId);
    if (statusCode == 408 || statusCode == 481)
        (void)mRequests->endCall(key);
    postEvent(event);
}

void CallManager::onRinging(int /*accountId*/, int key, const sip::SipMessage& response,
                            const std::optional<sip::SdpContents>& sdp)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr) {
        (void)mRequests->endCall(key);
        return;
    }
    (void)checkReliableProvisional(*session, response);
    if (sdp)
        return;   // early media raises its own event
    raise(*session, SIP_INVITE_RINGING, response.statusCode(), reasonPhrase(response.statusCode()), &response,
          false, false);
}

void CallManager::onAnswered(int /*accountId*/, int key, const sip::SipMessage& response)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return;
    session->connected = true;
    if (session->answeredEventRaised)
        return;
    session->answeredEventRaised = true;
    raise(*session, SIP_INVITE_ANSWERED, 200, "OK", &response, true, true);
}

void CallManager::onConnected(int /*accountId*/, int key, const sip::SipMessage& message)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return;
    session->connected = true;
    // Its own flag: a 2xx without SDP marks the call connected in onAnswered just before this.
    if (session->connectedEventRaised)
        return;
    session->connectedEventRaised = true;
    raise(*session, SIP_INVITE_CONNECTED, 200, "Dialog Connected", &message, true, false);
}

void CallManager::onCallTerminated(int /*accountId*/, int key, std::string_view reason)
{
    VT_LOG_DEBUG << "onCallTerminated with call ID = " << key;
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return;
    const int userId = session->userId;
    const int sessionId = session->sessionId;
    removeSession(sessionId);
    postEvent(createStatusEvent(userId, sessionId, SIP_INVITE_CLOSED, reason, 0));
}

void CallManager::reportDtmfFromInfo(int /*accountId*/, int key, int tone)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return;
    auto* event = createStatusEvent(session->userId, session->sessionId, SIP_RECV_DTMF_TONE, "", 0);
    if (event == nullptr)
        return;
    event->setDTMFTone(tone);
    postEvent(event);
}

void CallManager::onInfo(int /*accountId*/, int key, std::string text)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return;
    auto* event = createStatusEvent(session->userId, session->sessionId, SIP_RECV_INFO, "", 0);
    if (event == nullptr)
        return;
    event->setSignaling(text.c_str());
    postEvent(event);
}

void CallManager::onMessage(int accountId, int key, std::string_view type, std::string_view subtype,
                            std::string_view body)
{
    int sessionId = 0;
    (void)getSessionByDialogId(key, sessionId);
    auto* event = createStatusEvent(accountId, sessionId, SIP_RECV_MESSAGE, "", 0);
    if (event == nullptr)
        return;
    event->setMimeType(std::string(type).c_str());
    event->setMimeSubType(std::string(subtype).c_str());
    event->setMessageData(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    postEvent(event);
}

void CallManager::onMessageSent(int accountId, int key, int messageId)
{
    int sessionId = 0;
    (void)getSessionByDialogId(key, sessionId);
    auto* event = createStatusEvent(accountId, sessionId, SIP_SEND_MESSAGE_SUCCESS, "", 200);
    if (event == nullptr)
        return;
    event->setMessageId(messageId);
    postEvent(event);
}

void CallManager::onMessageFailure(int accountId, int key, int messageId, std::string_view reason, int statusCode)
{
    int sessionId = 0;
    (void)getSessionByDialogId(key, sessionId);
    auto* event = createStatusEvent(accountId, sessionId, SIP_SEND_MESSAGE_FAILURE, reason, statusCode);
    if (event == nullptr)
        return;
    event->setMessageId(messageId);
    postEvent(event);
}

bool CallManager::onRefer(int /*accountId*/, int key, const sip::SipMessage& refer)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return false;
    auto* event = createStatusEvent(session->userId, session->sessionId, SIP_RECEIVED_REFER, "", 0);
    if (event == nullptr)
        return true;
    event->setReferId(key);
    sip::NameAddr referTo;
    if (sip::NameAddr::parse(refer.raw(sip::HeaderType::ReferTo), referTo))
        event->setReferTo(referTo.uri.toString().c_str());
    event->setReferFrom(refer.from().uri.toString().c_str());
    event->setSignaling(refer.encode().c_str());
    postEvent(event);
    return true;
}

void CallManager::onReferAccepted(int /*accountId*/, int key)
{
    if (auto* session = findSessionByDialogId(key))
        postEvent(createStatusEvent(session->userId, session->sessionId, SIP_REFER_ACCEPTED, "", 200));
}

void CallManager::onTransferNotify(int /*accountId*/, int key, int statusCode, std::string_view reason)
{
    if (auto* session = findSessionByDialogId(key))
        postEvent(createStatusEvent(session->userId, session->sessionId, transferNoticeEventType(statusCode), reason,
                                    statusCode));
}

void CallManager::onReferRejected(int /*accountId*/, int key, const sip::SipMessage& response)
{
    if (auto* session = findSessionByDialogId(key))
        postEvent(createStatusEvent(session->userId, session->sessionId, SIP_REFER_REJECTED, response.reason(),
                                    response.statusCode()));
}

} // namespace Vantrel
