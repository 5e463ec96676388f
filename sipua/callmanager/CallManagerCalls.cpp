// The host's call operations: placing, answering, refusing, ending and holding calls,
// and requests inside a call.
#include "sipua/callmanager/CallManager.hpp"
#include "sipua/agent/DialogSetKey.hpp"

#include "sipua/callmanager/SessionTexts.hpp"
#include "sipua/callmanager/TargetAddress.hpp"
#include "sipua/sdp/MediaDirection.hpp"
#include "sipua/session/SessionPorts.hpp"

#include "sip/message/MessageParser.hpp"

#include <cstring>

namespace Vantrel {
namespace {

constexpr std::size_t kLongestTarget = 1024;
constexpr std::size_t kLongestName = 128;
constexpr std::size_t kLongestInfoBody = 65536;
constexpr int kLongestMessageBody = 65536;
constexpr int kDtmfByInfo = 1;

bool blank(const char* text)
{
    return text == nullptr || *text == '\0';
}

bool longer(const char* text, std::size_t limit)
{
    return text != nullptr && std::strlen(text) > limit;
}

} // namespace

std::shared_ptr<UserInfo> CallManager::findSessionUser(int sessionId)
{
    auto* session = findSession(sessionId);
    return session == nullptr ? nullptr : findAccount(session->userId);
}

// The stack thread asks as it sends: it must not wait for the instance lock, whose holder
// may be waiting for the stack thread, so the calls it may ask about are kept apart.
std::optional<DecorationOwner::CallRecord> CallManager::findCall(int key)
{
    std::lock_guard lock(mCallRecordsLock);
    const auto found = mCallRecords.find(key);
    if (found == mCallRecords.end()) {
        return std::nullopt;
    }
    return found->second;
}

void CallManager::publishCall(const DialogSession& session)
{
    std::lock_guard lock(mCallRecordsLock);
    mCallRecords[session.inviteHandleKey] = CallRecord{session.sessionId, session.userId, session.callWaiting};
}

void CallManager::unpublishCall(const DialogSession& session)
{
    std::lock_guard lock(mCallRecordsLock);
    if (const auto found = mCallRecords.find(session.inviteHandleKey);
        found != mCallRecords.end() && found->second.sessionId == session.sessionId) {
        mCallRecords.erase(found);
    }
}

int CallManager::completeTarget(const UserInfo& account, const char* target, std::string& out)
{
    const auto& profile = *account.profile;
    return normaliseTarget(target, profile.sipServer, profile.sipServerPort, profile.domain, out);
}

int CallManager::placeCall(int userId, const char* requestUri, const char* callee, bool sendSdp, bool videoCall,
                           const char* remotePartyId, const char* assertedIdentity,
                           const std::optional<ReplacesParts>& replaces)
{
    const auto account = findAccount(userId);
    if (account == nullptr || account->profile == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    std::string target;
    if (const int result = completeTarget(*account, callee, target); result != 0) {
        return result;
    }
    std::string requestTarget;
    if (requestUri != nullptr) {
        if (const int result = completeTarget(*account, requestUri, requestTarget); result != 0) {
            return result;
        }
    }
    const bool audio = !mCodecList.noAudioEnabled();
    const bool video = videoCall && !mCodecList.noVideoEnabled();
    if (!audio && !video) {
        return toInt(ApiResult::NoCodecForCall);
    }
    auto* session = createSession(userId);
    if (session == nullptr) {
        return toInt(ApiResult::SessionNotCreated);
    }
    sip::SdpContents offer;
    if (sendSdp) {
        allocateMediaPorts(*account, *session, audio, video);
        std::string text;
        if (!session->buildLocalSdp(text, true, audio ? kSendRecv : -1, video ? kSendRecv : -1) ||
            !sip::SdpContents::parse(text, offer)) {
            removeSession(session->sessionId);
            return toInt(ApiResult::SdpNotBuilt);
        }
    } else {
        session->sentWithoutSdp = 1;
    }
    const auto dialogSet = newDialogSet(userId);
    int key = -1;
    if (dialogSet != nullptr) {
        key = requestUri != nullptr
                  ? mRequests->makeCallToRequestUri(dialogSet, requestTarget, target, offer)
                  : mRequests->makeCall(dialogSet, target, offer, replaces,
                                        blank(remotePartyId) ? "" : remotePartyId,
                                        blank(assertedIdentity) ? "" : assertedIdentity);
    }
    if (key == -1) {
        removeSession(session->sessionId);
        return toInt(ApiResult::InviteNotSent);
    }
    session->inviteHandleKey = key;
    publishCall(*session);
    return session->sessionId;
}

int CallManager::call(int userId, const char* callee, bool sendSdp, bool videoCall, const char* remotePartyId,
                      const char* pAssertedIdentity)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(callee)) {
        return toInt(ApiResult::NullArgument);
    }
    if (longer(callee, kLongestTarget)) {
        return toInt(ApiResult::TextTooLong);
    }
    return placeCall(userId, nullptr, callee, sendSdp, videoCall, remotePartyId, pAssertedIdentity);
}

int CallManager::callWithHeaders(int userId, const char* requestUri, const char* callee, bool sendSdp, bool videoCall)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(requestUri) || blank(callee)) {
        return toInt(ApiResult::NullArgument);
    }
    if (longer(requestUri, kLongestTarget) || longer(callee, kLongestTarget)) {
        return toInt(ApiResult::TextTooLong);
    }
    return placeCall(userId, requestUri, callee, sendSdp, videoCall, nullptr, nullptr);
}

int CallManager::answerCall(int sessionId, bool videoCall)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    if (findAccount(session->userId) == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    // An early answer's channels are made while the dialog thread holds the instance lock
    // and waits for the media thread, so they are there by the time this runs.
    return acceptIncomingCall(*session, videoCall);
}

int CallManager::rejectCall(int sessionId, int statusCode)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    const int key = session->inviteHandleKey;
    removeSession(sessionId);
    return mRequests->rejectCall(key, 0, statusCode);
}

int CallManager::hangUp(int sessionId)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    const int key = session->inviteHandleKey;
    removeSession(sessionId);
    return mRequests->endCall(key);
}

int CallManager::hold(int sessionId)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    if (!session->connected) {
        return toInt(ApiResult::SessionNotConnected);
    }
    if (session->localHold) {
        return toInt(ApiResult::SessionOnHold);
    }
    return sendHoldOffer(*session);
}

int CallManager::unHold(int sessionId)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    if (!session->connected) {
        return toInt(ApiResult::SessionNotConnected);
    }
    if (!session->localHold) {
        return toInt(ApiResult::SessionNotOnHold);
    }
    return sendUnholdOffer(*session);
}

int CallManager::sendDtmf(int sessionId, int method, int code, int duration, bool playLocally)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    const char tone = dtmfCharacter(code);
    if (method == kDtmfByInfo) {
        if (tone == kNoDtmfTone) {
            return toInt(ApiResult::DtmfCodeInvalid);
        }
        const std::string body = std::string("Signal=") + tone + "\r\nDuration=" + std::to_string(duration) + "\r\n";
        (void)mRequests->sendInfo(session->inviteHandleKey, "application/dtmf-relay", body);
        return 0;
    }
    if (session->voiceEngine == nullptr) {
        return toInt(ApiResult::SessionNotConnected);
    }
    // A code without a tone sends nothing: the engine is handed a character that is no key
    // (the mark itself it would send as D) and gives its answer for one it ignores.
    constexpr char kNoKey = '\0';
    return session->voiceEngine->sendDtmf(session->audioChannelId, tone == kNoDtmfTone ? kNoKey : tone, duration,
                                          playLocally);
}

int CallManager::sendInfo(int sessionId, const char* mimeType, const char* subtype, const char* body)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(mimeType) || blank(subtype) || blank(body)) {
        return toInt(ApiResult::NullArgument);
    }
    if (longer(mimeType, kLongestName) || longer(subtype, kLongestName) || longer(body, kLongestInfoBody)) {
        return toInt(ApiResult::TextTooLong);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    return mRequests->sendInfo(session->inviteHandleKey, std::string(mimeType) + "/" + subtype, body);
}

int CallManager::sessionTarget(int sessionId, const char* target, bool connectedOnly, DialogSession*& session,
                               sip::NameAddr& address)
{
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(target)) {
        return toInt(ApiResult::EmptyTarget);
    }
    if (longer(target, kLongestTarget)) {
        return toInt(ApiResult::TextTooLong);
    }
    session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    const auto account = findAccount(session->userId);
    if (account == nullptr || account->profile == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    if (connectedOnly && !session->connected) {
        return toInt(ApiResult::SessionNotConnected);
    }
    std::string completed;
    if (const int result = completeTarget(*account, target, completed); result != 0) {
        return result;
    }
    return parseTarget(completed, address) ? 0 : toInt(ApiResult::InvalidSipAddress);
}

int CallManager::forwardCall(int sessionId, const char* target)
{
    std::lock_guard lock(mLock);
    DialogSession* session = nullptr;
    sip::NameAddr contact;
    if (const int result = sessionTarget(sessionId, target, false, session, contact); result != 0) {
        return result;
    }
    const int key = session->inviteHandleKey;
    removeSession(sessionId);
    return mRequests->redirect(key, {contact});
}

int CallManager::updateCall(int sessionId, bool audio, bool video)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    const auto account = findAccount(session->userId);
    if (account == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    if (!session->connected || session->localHold || session->remoteAudioHold || session->remoteVideoHold ||
        session->inviteState != 0) {
        return toInt(ApiResult::SessionNotUpdatable);
    }
    if (audio && mCodecList.noAudioEnabled()) {
        return toInt(ApiResult::NoAudioCodec);
    }
    if (video && mCodecList.noVideoEnabled()) {
        return toInt(ApiResult::NoVideoCodec);
    }
    allocateMediaPorts(*account, *session, audio && session->localAudioRtpPort == 0,
                       video && session->localVideoRtpPort == 0);
    // A medium dropped keeps its line, with port 0 (RFC 3264 section 8.2); its pair goes
    // back to the pools now, as the call's end returns only the ports still set.
    returnMediumPorts(mPortRange, *session, !audio, !video);
    std::string text;
    sip::SdpContents offer;
    if (!session->buildLocalSdp(text, true, mCodecList.noAudioEnabled() ? -1 : kSendRecv,
                                mCodecList.noVideoEnabled() ? -1 : kSendRecv) ||
        !sip::SdpContents::parse(text, offer)) {
        return toInt(ApiResult::SdpNotBuilt);
    }
    return mRequests->sendReinvite(session->inviteHandleKey, offer);
}

int CallManager::refer(int sessionId, const char* target)
{
    std::lock_guard lock(mLock);
    DialogSession* session = nullptr;
    sip::NameAddr referTo;
    if (const int result = sessionTarget(sessionId, target, true, session, referTo); result != 0) {
        return result;
    }
    return mRequests->refer(session->inviteHandleKey, referTo);
}

int CallManager::attendedRefer(int sessionId, int replacedSessionId, const char* target)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(target)) {
        return toInt(ApiResult::EmptyTarget);
    }
    if (longer(target, kLongestTarget)) {
        return toInt(ApiResult::TextTooLong);
    }
    return referReplacing(sessionId, replacedSessionId, target, {});
}

int CallManager::referReplacing(int sessionId, int replacedSessionId, const char* target,
                                const std::function<int(sip::NameAddr&)>& adjustTarget,
                                const sip::NameAddr* referredBy)
{
    if (sessionId == replacedSessionId) {
        return toInt(ApiResult::SessionReplacesItself);
    }
    auto* session = findSession(sessionId);
    const auto account = session == nullptr ? nullptr : findAccount(session->userId);
    if (session != nullptr && (account == nullptr || account->profile == nullptr)) {
        return toInt(ApiResult::NoSuchAccount);
    }
    auto* replaced = findSession(replacedSessionId);
    if (session == nullptr || replaced == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    std::string completed;
    if (const int result = completeTarget(*account, target, completed); result != 0) {
        return result;
    }
    if (!session->connected || !replaced->connected) {
        return toInt(ApiResult::TransferSessionNotConnected);
    }
    sip::NameAddr referTo;
    if (!parseTarget(completed, referTo)) {
        return toInt(ApiResult::InvalidSipAddress);
    }
    if (adjustTarget) {
        if (const int result = adjustTarget(referTo); result != 0) {
            return result;
        }
    }
    return mRequests->referWithReplaces(session->inviteHandleKey, replaced->inviteHandleKey, referTo, referredBy);
}

int CallManager::acceptRefer(int userId, int referId, const char* referMessage)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(referMessage)) {
        return toInt(ApiResult::NullArgument);
    }
    if (longer(referMessage, kLongestTarget)) {
        return toInt(ApiResult::TextTooLong);
    }
    const auto account = findAccount(userId);
    if (account == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    auto* session = createSession(userId);
    if (session == nullptr) {
        mRequests->rejectReferSubscription(referId);
        return toInt(ApiResult::SessionNotCreated);
    }
    sip::SipMessage refer;
    if (!sip::MessageParser::parse(std::make_shared<const std::string>(referMessage), refer).ok() ||
        !refer.isRequest()) {
        removeSession(session->sessionId);
        mRequests->rejectReferSubscription(referId);
        return toInt(ApiResult::ReferNotASipMessage);
    }
    (void)mRequests->acceptReferSubscription(referId);
    allocateMediaPorts(*account, *session, !mCodecList.noAudioEnabled(), !mCodecList.noVideoEnabled());
    sip::SdpContents offer;
    if (!buildOffer(*session, true, offer)) {
        removeSession(session->sessionId);
        mRequests->failReferredInvite(referId);
        return toInt(ApiResult::SdpNotBuilt);
    }
    const auto dialogSet = newDialogSet(userId);
    auto invite = dialogSet == nullptr ? nullptr : mRequests->makeInviteFromRefer(dialogSet, referId, refer, &offer);
    if (invite == nullptr) {
        removeSession(session->sessionId);
        mRequests->failReferredInvite(referId);
        return toInt(ApiResult::StackRefused);
    }
    session->inviteHandleKey = getDialogSetKey(*invite);
    publishCall(*session);
    if (!mRequests->sendReferredInvite(referId, std::move(invite))) {
        removeSession(session->sessionId);
        return toInt(ApiResult::StackRefused);
    }
    return session->sessionId;
}

int CallManager::rejectRefer(int userId, int referId)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (findAccount(userId) == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    mRequests->rejectReferSubscription(referId);
    return 0;
}

int CallManager::sendOptions(int userId, const char* target, const char* body)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(target)) {
        return toInt(ApiResult::EmptyTarget);
    }
    if (longer(target, kLongestTarget)) {
        return toInt(ApiResult::TextTooLong);
    }
    const auto account = findAccount(userId);
    if (account == nullptr || account->profile == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    std::string completed;
    if (const int result = completeTarget(*account, target, completed); result != 0) {
        return result;
    }
    const auto dialogSet = newDialogSet(userId);
    if (dialogSet == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    return mRequests->sendOptions(dialogSet, completed, body == nullptr ? "" : body);
}

int CallManager::sendMessage(int sessionId, const char* mimeType, const char* subtype, const unsigned char* body,
                             int length)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(mimeType) || blank(subtype) || body == nullptr || length < 0) {
        return toInt(ApiResult::NullArgument);
    }
    if (length > kLongestMessageBody) {
        return toInt(ApiResult::TooLarge);
    }
    if (longer(mimeType, kLongestName) || longer(subtype, kLongestName)) {
        return toInt(ApiResult::TextTooLong);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    return mRequests->sendMessage(session->inviteHandleKey, mimeType, subtype,
                                  std::string_view(reinterpret_cast<const char*>(body), static_cast<std::size_t>(length)));
}

} // namespace Vantrel
