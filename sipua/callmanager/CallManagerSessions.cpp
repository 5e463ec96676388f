// The session table of the calls and the helpers every call event uses.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/ICallbackDispatcher.hpp"
#include "sipua/session/SessionPorts.hpp"

#include "common/log/Logger.hpp"

#include <string>
#include <utility>
#include <vector>

namespace Vantrel {

DialogSession* CallManager::createSession(int userId)
{
    std::lock_guard lock(mLock);
    if (mMedia == nullptr || static_cast<int>(mSessions.size()) >= mMaximumSessions) {
        return nullptr;
    }
    const int sessionId = ++mLastSessionId;
    auto session = std::make_unique<DialogSession>(nullptr, mSdpSettings, mMedia->getVoiceEngine(),
                                                   mMedia->getVideoEngine(), mSrtpPolicy, mVideoWidth, mVideoHeight, userId,
                                                   sessionId, false);
    auto* const created = session.get();
    applyDefaultBandwidth(*created);
    mSessions.emplace(sessionId, std::move(session));
    return created;
}

DialogSession* CallManager::findSession(int sessionId)
{
    std::lock_guard lock(mLock);
    const auto found = mSessions.find(sessionId);
    return found == mSessions.end() ? nullptr : found->second.get();
}

DialogSession* CallManager::findSessionByDialogId(int key)
{
    std::lock_guard lock(mLock);
    for (const auto& [id, session] : mSessions) {
        if (session->inviteHandleKey == key) {
            return session.get();
        }
    }
    return nullptr;
}

bool CallManager::getSessionByDialogId(int key, int& sessionId)
{
    auto* const session = findSessionByDialogId(key);
    if (session == nullptr) {
        return false;
    }
    sessionId = session->sessionId;
    return true;
}

std::size_t CallManager::sessionCount()
{
    std::lock_guard lock(mLock);
    return mSessions.size();
}

std::int32_t CallManager::runSessionCommand(std::int32_t type, DialogSession& session)
{
    if (mMediaManager == nullptr) {
        return kMediaCommandNotRun;
    }
    auto command = std::make_unique<MediaManagerParameters>();
    command->type = type;
    command->session = &session;
    return mMediaManager->postCommand(std::move(command));
}

void CallManager::removeSession(int sessionId)
{
    std::lock_guard lock(mLock);
    const auto found = mSessions.find(sessionId);
    if (found == mSessions.end()) {
        return;
    }
    auto& session = *found->second;
    // The channels go before the session: the media thread must never see a dead one.
    (void)runSessionCommand(kReleaseVideoChannel, session);
    (void)runSessionCommand(kReleaseAudioChannel, session);
    returnMediaPorts(mPortRange, session);
    unpublishCall(session);
    if (mUserAgent != nullptr) {
        mUserAgent->featureHeaders().dropCall(session.inviteHandleKey);
    }
    mSessions.erase(found);
}

void CallManager::endAllSessions()
{
    std::lock_guard lock(mLock);
    while (!mSessions.empty()) {
        const auto first = mSessions.begin();
        auto& session = *first->second;
        (void)runSessionCommand(kReleaseVideoChannel, session);
        (void)runSessionCommand(kReleaseAudioChannel, session);
        const int key = session.inviteHandleKey;
        unpublishCall(session);
        mSessions.erase(first);
        if (mRequests != nullptr) {
            (void)mRequests->endCall(key);
        }
    }
}

void CallManager::endSessionsOf(int userId)
{
    std::lock_guard lock(mLock);
    std::vector<std::pair<int, int>> calls;   // session id, dialog-set key
    for (const auto& [id, session] : mSessions) {
        if (session->userId == userId) {
            calls.emplace_back(id, session->inviteHandleKey);
        }
    }
    for (const auto& [id, key] : calls) {
        removeSession(id);
        if (mRequests != nullptr) {
            (void)mRequests->endCall(key);
        }
    }
}

CallbackParameters* CallManager::createStatusEvent(int userId, int sessionId, int eventType,
                                                   std::string_view statusText, int statusCode)
{
    const std::string text(statusText);
    return mEventPool.createStatusEvent(userId, sessionId, eventType, text.c_str(), statusCode);
}

void CallManager::postEvent(CallbackParameters* event)
{
    if (event == nullptr) {
        return;
    }
    if (mDispatcher == nullptr) {
        (void)mEventPool.releaseCallbackEvent(event);
        return;
    }
    mDispatcher->post(event);
}

// Media command thread: the session's own channel set-up, which makes a channel only when
// both sides have a port for it and a codec was negotiated.
std::int32_t CallManager::createAudioChannel(DialogSession& session)
{
    const std::int32_t channel = session.createAudioChannel();
    if (channel >= 0 && !mMediaEnabled.load()) {
        applySessionMute(session);   // a call made while media is off starts muted too
    }
    return channel;
}

void CallManager::releaseAudioChannel(DialogSession& session)
{
    if (session.audioChannelId < 0 || session.voiceEngine == nullptr) {
        return;
    }
    session.voiceEngine->releaseChannel(session.audioChannelId);
    session.audioChannelId = -1;
}

std::int32_t CallManager::createVideoChannel(DialogSession& session)
{
    return session.createVideoChannel();
}

void CallManager::releaseVideoChannel(DialogSession& session)
{
    if (session.videoChannelId < 0 || session.videoEngine == nullptr) {
        return;
    }
    VT_LOG_DEBUG << "CallManager::releaseVideoChannelFromThread begin";
    (void)session.videoEngine->releaseChannel(session.videoChannelId);
    session.videoChannelId = -1;
    VT_LOG_DEBUG << "CallManager::releaseVideoChannelFromThread End";
}

bool CallManager::updateAudioChannel(DialogSession& session)
{
    return session.updateAudioChannel();
}

bool CallManager::updateVideoChannel(DialogSession& session)
{
    return session.updateVideoChannel();
}

} // namespace Vantrel
