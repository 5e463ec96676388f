// The host's call operations: placing, answering, refusing, ending and holding calls,
// and requests inside a call.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/callmanager/SessionTexts.hpp"
#include "sipua/callmanager/TargetAddress.hpp"
#include "sipua/sdp/MediaDirection.hpp"

#include <cstring>

namespace Vantrel {
namespace {

constexpr std::size_t kLongestTarget = 1024;
constexpr std::size_t kLongestName = 128;
constexpr std::size_t kLongestInfoBody = 65536;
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

std::optional<DecorationOwner::CallRecord> CallManager::findCall(int key)
{
    std::lock_guard lock(mLock);
    auto* session = findSessionByDialogId(key);
    if (session == nullptr) {
        return std::nullopt;
    }
    return CallRecord{session->sessionId, session->userId, session->callWaiting};
}

int CallManager::completeTarget(const UserInfo& account, const char* target, std::string& out)
{
    const auto& profile = *account.profile;
    return normaliseTarget(target, profile.sipServer, profile.sipServerPort, profile.domain, out);
}

int CallManager::placeCall(int userId, const char* requestUri, const char* callee, bool sendSdp, bool videoCall,
                           const char* remotePartyId, const char* assertedIdentity)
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
                  : mRequests->makeCall(dialogSet, target, offer, std::nullopt,
                                        blank(remotePartyId) ? "" : remotePartyId,
                                        blank(assertedIdentity) ? "" : assertedIdentity);
    }
    if (key == -1) {
        removeSession(session->sessionId);
        return toInt(ApiResult::InviteNotSent);
    }
    session->inviteHandleKey = key;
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
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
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
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    const int key = session->inviteHandleKey;
    removeSession(sessionId);
    return mRequests->rejectCall(key, 0, statusCode);
}

int CallManager::hangUp(int sessionId)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    const int key = session->inviteHandleKey;
    removeSession(sessionId);
    return mRequests->endCall(key);
}

int CallManager::hold(int sessionId)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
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
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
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
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    auto* session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    const char tone = dtmfCharacter(code);
    if (method == kDtmfByInfo) {
        if (tone == 'd') {
            return toInt(ApiResult::DtmfCodeInvalid);
        }
        const std::string body = std::string("Signal=") + tone + "\r\nDuration=" + std::to_string(duration) + "\r\n";
        (void)mRequests->sendInfo(session->inviteHandleKey, "application/dtmf-relay", body);
        return 0;
    }
    if (session->voiceEngine == nullptr) {
        return toInt(ApiResult::SessionNotConnected);
    }
    return session->voiceEngine->sendDtmf(session->audioChannelId, tone, duration, playLocally);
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

} // namespace Vantrel
