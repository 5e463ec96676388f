// The media operations of one call (or of every call, for session id -1): mute, host
// audio, stream callbacks, recording, files played to the remote party, bit rates,
// bandwidth lines, the conference and the statistics.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/SipEventType.hpp"

#include <initializer_list>
#include <string>

namespace Vantrel {
namespace {

constexpr int kAllSessions = -1;
constexpr int kFirstPlayer = 0;
constexpr int kSecondPlayer = 1;
constexpr int kLargestAudioData = 65535;     // bytes; one more than a host may hand over
constexpr int kLargestVideoData = 12000000;  // bytes

// A channel id of -1 means the engine's own player or every channel to the voice engine,
// so a call without a channel is refused here rather than handed on.

/// What a session must be for audio to be sent to it: a channel first (the engine's own
/// code), then connected, not held and outgoing audio not muted.
std::int32_t audioReady(const DialogSession& session)
{
    if (session.audioChannelId < 0) {
        return kNoChannel;
    }
    return session.checkMediaReady();
}

/// The same for video, with the code a missing channel gives in this operation.
std::int32_t videoReady(const DialogSession& session, std::int32_t noChannel)
{
    if (session.videoChannelId < 0) {
        return noChannel;
    }
    if (session.localHold || session.remoteVideoHold) {
        return kSessionOnHold;
    }
    if (session.muteOutgoingVideo) {
        return kOutgoingVideoMuted;
    }
    return 0;
}

bool takesAudio(const DialogSession& session) { return session.checkMediaReady() == 0; }

/// The engine's figures into the host's outputs, each of which may be null.
void copyOut(const int* values, std::initializer_list<int*> outputs)
{
    for (int* const output : outputs) {
        if (output != nullptr) {
            *output = *values;
        }
        ++values;
    }
}

} // namespace

DialogSession* CallManager::mediaSession(int sessionId, int& failure)
{
    if (!mInitialized) {
        failure = toInt(ApiResult::NotInitialized);
        return nullptr;
    }
    auto* const session = findSession(sessionId);
    failure = session == nullptr ? toInt(ApiResult::NoSuchSession) : 0;
    return session;
}

void CallManager::applySessionMute(DialogSession& session)
{
    if (session.audioChannelId < 0) {
        return;
    }
    const bool off = !mMediaEnabled.load();
    mMedia->getVoiceEngine()->setMute(session.audioChannelId, session.muteIncomingAudio || off,
                                      session.muteOutgoingAudio || off);
}

int CallManager::muteSession(int sessionId, bool muteIncomingAudio, bool muteOutgoingAudio, bool muteIncomingVideo,
                             bool muteOutgoingVideo)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    session->muteIncomingAudio = muteIncomingAudio;
    session->muteOutgoingAudio = muteOutgoingAudio;
    session->muteIncomingVideo = muteIncomingVideo;
    session->muteOutgoingVideo = muteOutgoingVideo;
    applySessionMute(*session);
    return 0;
}

int CallManager::setMediaEnabled(bool on)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return 0;
    }
    mMediaEnabled = on;
    for (auto& [id, session] : mSessions) {
        applySessionMute(*session);
    }
    return 0;
}

bool CallManager::hasActiveAudioSession()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return false;
    }
    for (const auto& [id, session] : mSessions) {
        if (takesAudio(*session) && !session->muteIncomingAudio) {
            return true;
        }
    }
    return false;
}

int CallManager::setSessionAudioOption(int sessionId, bool on, int samplingRate)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    IVoiceEngine& voice = *mMedia->getVoiceEngine();
    if (sessionId == kAllSessions) {
        for (const auto& [id, session] : mSessions) {
            if (session->audioChannelId >= 0) {
                (void)voice.setExternalAudioSource(session->audioChannelId, on, samplingRate);
            }
        }
        return 0;
    }
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    return session->audioChannelId < 0 ? kNoChannel
                                       : voice.setExternalAudioSource(session->audioChannelId, on, samplingRate);
}

int CallManager::sendSessionAudioData(int sessionId, const void* samples, int bytes)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (bytes >= kLargestAudioData) {
        return toInt(ApiResult::TooLarge);
    }
    // A null buffer or a negative count would be read from by the engine.
    if (samples == nullptr || bytes < 0) {
        return toInt(ApiResult::NullArgument);
    }
    IVoiceEngine& voice = *mMedia->getVoiceEngine();
    const auto* const pcm = static_cast<const short*>(samples);
    if (sessionId == kAllSessions) {
        for (const auto& [id, session] : mSessions) {
            if (takesAudio(*session) && session->audioChannelId >= 0) {
                (void)voice.sendAudioData(session->audioChannelId, pcm, bytes);
            }
        }
        return 0;
    }
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    if (const std::int32_t ready = session->checkMediaReady(); ready != 0) {
        return ready;
    }
    return voice.sendAudioData(session->audioChannelId, pcm, bytes);
}

// The video engine makes no channel yet, so every session fails the video checks; the
// checks are kept so that hosts see the codes they will see with video.
int CallManager::setSessionVideoOption(int sessionId, bool /*on*/)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (sessionId == kAllSessions) {
        return 0;
    }
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    return session == nullptr ? failure : kVideoChannelFailed;
}

int CallManager::sendSessionVideoData(int sessionId, const void* /*picture*/, int bytes, int /*width*/,
                                      int /*height*/)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (bytes >= kLargestVideoData) {
        return toInt(ApiResult::TooLarge);
    }
    if (sessionId == kAllSessions) {
        return 0;
    }
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    const std::int32_t ready = videoReady(*session, kSessionNotReady);
    return ready != 0 ? ready : kVideoChannelFailed;
}

int CallManager::enableAudioStreamCallback(int sessionId, bool on, int kind, void* user, AudioStreamCallback callback)
{
    if (on) {
        return onAudioChannel(sessionId, [&](IVoiceEngine& voice, int channel) {
            return voice.enableAudioStreamCallback(channel, true, kind, user, callback);
        });
    }
    // The off call waits for a call of the callback already running, and that callback may
    // call any of our functions, which take the lock: the wait is made without it.
    IVoiceEngine* voice = nullptr;
    int channel = -1;
    const int found = onAudioChannel(sessionId, [&](IVoiceEngine& engine, int id) {
        voice = &engine;
        channel = id;
        ++mUnlockedEngineCalls;
        return 0;
    });
    if (found != 0) {
        return found;
    }
    const int result = voice->enableAudioStreamCallback(channel, false, kind, user, callback);
    {
        std::lock_guard lock(mLock);
        --mUnlockedEngineCalls;
    }
    mUnlockedEngineCallsDone.notify_all();
    return result;
}

int CallManager::enableVideoStreamCallback(int sessionId, int /*direction*/, void* /*user*/, void* /*callback*/)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    return session == nullptr ? failure : kVideoChannelFailed;
}

int CallManager::startRecord(int sessionId, const char* folder, const char* fileName, bool appendTimeStamp,
                             int audioFileFormat, int audioMode, int videoCodec, int videoMode)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    // Kept so that channels made later (after the answer or a re-offer) record too.
    (void)session->startRecord(folder == nullptr ? "" : folder, fileName == nullptr ? "" : fileName,
                               appendTimeStamp, audioFileFormat, audioMode, videoCodec, videoMode);
    if (session->audioChannelId < 0 && session->videoChannelId < 0) {
        return 0;
    }
    return mMedia->startRecord(session->audioChannelId, session->videoChannelId, session->recordFolder.c_str(),
                               session->recordFileName.c_str(), appendTimeStamp, audioFileFormat, audioMode,
                               videoCodec, videoMode);
}

// The request stays, so channels re-created after a re-offer record again: what the host
// asked for is a recorded call, not a recorded first leg of it.
int CallManager::stopRecord(int sessionId)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    return mMedia->stopRecord(session->audioChannelId, session->videoChannelId);
}

// On a media engine thread, which must not wait for the instance lock: a host holding it
// may be waiting for the engine to stop that very thread. The event is made on the dialog
// thread, under the lock, as every call event is.
void CallManager::onPlayAudioFileFinished(void* user, int sessionId, const char* file)
{
    auto* const manager = static_cast<CallManager*>(user);
    std::lock_guard notices(manager->mNoticeLock);
    if (!manager->mTakesNotices) {
        return;
    }
    (void)manager->mUserAgent->dum().post([manager, sessionId, name = std::string(file == nullptr ? "" : file)] {
        std::lock_guard lock(manager->mLock);
        auto* const session = manager->findSession(sessionId);
        if (session == nullptr) {
            return;   // the call ended before its file did
        }
        auto* const event =
            manager->createStatusEvent(session->userId, sessionId, SIP_PLAY_AUDIO_FILE_FINISHED, "", 0);
        if (event == nullptr) {
            return;
        }
        event->setPlayedAudioFileName(name.c_str());
        manager->postEvent(event);
    });
}

// On a media engine thread, for the reason above.
void CallManager::onDtmfDetected(void* user, int sessionId, unsigned char tone, int /*reserved*/)
{
    auto* const manager = static_cast<CallManager*>(user);
    std::lock_guard notices(manager->mNoticeLock);
    if (!manager->mTakesNotices) {
        return;
    }
    (void)manager->mUserAgent->dum().post([manager, sessionId, tone] {
        std::lock_guard lock(manager->mLock);
        manager->reportDtmfFromRtp(sessionId, tone);
    });
}

void CallManager::reportDtmfFromRtp(int sessionId, int tone)
{
    auto* const session = findSession(sessionId);
    if (session == nullptr) {
        return;   // the call ended before its tone was handed on
    }
    auto* const event = createStatusEvent(session->userId, sessionId, SIP_RECV_DTMF_TONE, "", 0);
    if (event == nullptr) {
        return;
    }
    event->setDTMFTone(tone);
    postEvent(event);
}

int CallManager::playAudioFileToRemote(int sessionId, const char* file, int samplingRate, bool loop)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    if (const std::int32_t ready = audioReady(*session); ready != 0) {
        return ready;
    }
    {
        std::lock_guard notices(mNoticeLock);
        mTakesNotices = mUserAgent != nullptr;
    }
    return mMedia->getVoiceEngine()->playFileToRemote(session->audioChannelId, kFirstPlayer, file, samplingRate, loop,
                                                      this, &CallManager::onPlayAudioFileFinished);
}

int CallManager::stopPlayAudioFileToRemote(int sessionId)
{
    return onAudioChannel(sessionId, [](IVoiceEngine& voice, int channel) {
        return voice.stopPlayFileToRemote(channel, kFirstPlayer);
    });
}

int CallManager::playAudioFileToRemote2(int sessionId, const char* file, int samplingRate)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    if (const std::int32_t ready = audioReady(*session); ready != 0) {
        return ready;
    }
    return mMedia->getVoiceEngine()->playFileToRemote(session->audioChannelId, kSecondPlayer, file, samplingRate,
                                                      true, nullptr, nullptr);
}

int CallManager::stopPlayAudioFileToRemote2(int sessionId)
{
    return onAudioChannel(sessionId, [](IVoiceEngine& voice, int channel) {
        return voice.stopPlayFileToRemote(channel, kSecondPlayer);
    });
}

int CallManager::playVideoFileToRemote(int sessionId, const char* /*file*/, bool /*loop*/, bool /*playAudio*/)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    const std::int32_t ready = videoReady(*session, kVideoChannelFailed);
    return ready != 0 ? ready : kVideoChannelFailed;
}

int CallManager::stopPlayVideoFileToRemote(int sessionId)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    return session->videoChannelId < 0 ? kVideoChannelFailed : 0;
}

int CallManager::registerExternalEncoder(int sessionId, bool /*enable*/, void* /*encoder*/)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    const std::int32_t ready = videoReady(*session, kSessionNotReady);
    return ready != 0 ? ready : kVideoChannelFailed;
}

int CallManager::unRegisterExternalEncoder(int sessionId, int /*payloadType*/)
{
    return registerExternalEncoder(sessionId, false, nullptr);
}

int CallManager::changeSessionBitrate(int sessionId, int payloadType, int bitrate)
{
    auto* const session = findSession(sessionId);
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    for (const auto& codec : session->audioCodecs) {
        if (codec->getSendPayloadType() == payloadType) {
            codec->setBitrate(bitrate);
            if (session->audioChannelId < 0) {
                return 0;   // the channel made later takes the codec as it is now
            }
            (void)mMedia->getVoiceEngine()->changeSendCodec(session->audioChannelId, codec.get());
            return 0;
        }
    }
    return toInt(ApiResult::BitrateNotAllowed);
}

int CallManager::setOutputVolumeScaling(int sessionId, int percent)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    const float scaling = static_cast<float>(percent) / 100.0f;
    if (sessionId == kAllSessions) {
        return mMedia->getVoiceEngine()->setOutputVolumeScaling(-1, scaling);
    }
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    return session->audioChannelId < 0
               ? kNoChannel
               : mMedia->getVoiceEngine()->setOutputVolumeScaling(session->audioChannelId, scaling);
}

void CallManager::applyDefaultBandwidth(DialogSdp& sdp) const
{
    sdp.audioBandwidthRr = mAudioBandwidth.rr;
    sdp.audioBandwidthRs = mAudioBandwidth.rs;
    sdp.audioBandwidthAs = mAudioBandwidth.as;
    sdp.videoBandwidthRr = mVideoBandwidth.rr;
    sdp.videoBandwidthRs = mVideoBandwidth.rs;
    sdp.videoBandwidthAs = mVideoBandwidth.as;
}

// An id names that session, and -1 every session present as well as the defaults of
// those made later: applying -1 to the first session only would leave the others with
// lines the host asked to change.
int CallManager::setSessionBandwidth(int sessionId, Bandwidth values, Bandwidth CallManager::*defaults,
                                     void (*apply)(DialogSdp&, const Bandwidth&))
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (sessionId == kAllSessions) {
        this->*defaults = values;
        for (auto& [id, session] : mSessions) {
            apply(*session, values);
        }
        return 0;
    }
    if (auto* const session = findSession(sessionId); session != nullptr) {
        apply(*session, values);
    }
    return 0;
}

int CallManager::setAudioSessionParameters(int sessionId, int rr, int rs, int as)
{
    return setSessionBandwidth(sessionId, {rr, rs, as}, &CallManager::mAudioBandwidth,
                               [](DialogSdp& sdp, const Bandwidth& b) {
                                   sdp.audioBandwidthRr = b.rr;
                                   sdp.audioBandwidthRs = b.rs;
                                   sdp.audioBandwidthAs = b.as;
                               });
}

int CallManager::setVideoSessionParameters(int sessionId, int rr, int rs, int as)
{
    return setSessionBandwidth(sessionId, {rr, rs, as}, &CallManager::mVideoBandwidth,
                               [](DialogSdp& sdp, const Bandwidth& b) {
                                   sdp.videoBandwidthRr = b.rr;
                                   sdp.videoBandwidthRs = b.rs;
                                   sdp.videoBandwidthAs = b.as;
                               });
}

// The video engine has no channels yet: these reach nothing beyond the session check.
int CallManager::setVideoBitrate(int sessionId, int /*kbps*/)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    if (sessionId != kAllSessions && mediaSession(sessionId, failure) == nullptr) {
        return failure;
    }
    return mInitialized ? 0 : toInt(ApiResult::NotInitialized);
}

int CallManager::setVideoFrameRate(int sessionId, int framesPerSecond)
{
    return setVideoBitrate(sessionId, framesPerSecond);
}

int CallManager::sendVideo(int sessionId, bool send)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    return session == nullptr ? failure : session->sendVideo(send);
}

int CallManager::setRemoteVideoWindow(int sessionId, void* /*window*/)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    return session == nullptr ? failure : 0;
}

// A ringing call has no channel to put into the mix yet; that is no failure.
int CallManager::joinConference(int sessionId)
{
    const int result = onAudioChannel(sessionId, [](IVoiceEngine& voice, int channel) {
        voice.joinConference(channel);
        return 0;
    });
    return result == kNoChannel ? 0 : result;
}

int CallManager::leaveConference(int sessionId)
{
    const int result = onAudioChannel(sessionId, [](IVoiceEngine& voice, int channel) {
        voice.leaveConference(channel);
        return 0;
    });
    return result == kNoChannel ? 0 : result;
}

int CallManager::createAudioConference()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->createAudioConference(0, 0, 0);
}

int CallManager::destroyConference()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getVoiceEngine()->destroyAudioConference();
}

int CallManager::getNetworkStatistics(int sessionId, int* currentBufferSize, int* preferredBufferSize,
                                      int* currentPacketLossRate, int* currentDiscardRate, int* currentExpandRate,
                                      int* currentPreemptiveRate, int* currentAccelerateRate)
{
    return onAudioChannel(sessionId, [&](IVoiceEngine& voice, int channel) {
        int values[7] = {};
        const int read = voice.getNetworkStatistics(channel, values[0], values[1], values[2], values[3], values[4],
                                                    values[5], values[6]);
        copyOut(values, {currentBufferSize, preferredBufferSize, currentPacketLossRate, currentDiscardRate,
                         currentExpandRate, currentPreemptiveRate, currentAccelerateRate});
        return read;
    });
}

int CallManager::getAudioRtpStatistics(int sessionId, int* averageJitter, int* maximumJitter, int* discardedPackets)
{
    return onAudioChannel(sessionId, [&](IVoiceEngine& voice, int channel) {
        int values[3] = {};
        const int read = voice.getRtpStatistics(channel, values[0], values[1], values[2]);
        copyOut(values, {averageJitter, maximumJitter, discardedPackets});
        return read;
    });
}

int CallManager::getAudioRtcpStatistics(int sessionId, int* out1, int* out2, int* out3, int* out4, int* out5,
                                        int* out6, int* out7, int* out8, int* out9)
{
    return onAudioChannel(sessionId, [&](IVoiceEngine& voice, int channel) {
        int values[9] = {};
        const int read = voice.getRtcpStatistics(channel, values[0], values[1], values[2], values[3], values[4],
                                                 values[5], values[6], values[7], values[8]);
        copyOut(values, {out1, out2, out3, out4, out5, out6, out7, out8, out9});
        return read;
    });
}

int CallManager::getVideoRtpStatistics(int sessionId, int* bytesSent, int* packetsSent, int* bytesReceived,
                                       int* packetsReceived)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* const session = mediaSession(sessionId, failure);
    if (session == nullptr) {
        return failure;
    }
    for (int* const out : {bytesSent, packetsSent, bytesReceived, packetsReceived}) {
        if (out != nullptr) {
            *out = 0;
        }
    }
    return kVideoChannelFailed;
}

} // namespace Vantrel
