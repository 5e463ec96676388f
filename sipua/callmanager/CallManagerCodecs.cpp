// The codec lists, packet times, SRTP policy and port ranges that later calls take, and the
// media settings that reach the engines at once.
#include "sipua/callmanager/CallManager.hpp"
#include "sipua/callmanager/CodecBitrates.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel {
namespace {

constexpr int kLongestPtime = 60;

int result(CodecResult code) { return static_cast<int>(code); }
int result(PortRangeResult code) { return static_cast<int>(code); }

} // namespace

int CallManager::addAudioCodec(int codec)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return result(mCodecList.addAudioCodec(codec));
}

int CallManager::addVideoCodec(int codec)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return result(mCodecList.addVideoCodec(codec));
}

// Not initialised answers "not empty": a host that checks before adding adds nothing to
// an instance that cannot take it.
bool CallManager::isAudioCodecEmpty()
{
    std::lock_guard lock(mLock);
    return mInitialized && mCodecList.noAudioEnabled();
}

bool CallManager::isVideoCodecEmpty()
{
    std::lock_guard lock(mLock);
    return mInitialized && mCodecList.noVideoEnabled();
}

int CallManager::setAudioCodecPayloadType(int codec, int payloadType)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return result(mCodecList.setAudioPayloadType(codec, payloadType));
}

int CallManager::setVideoCodecPayloadType(int codec, int payloadType)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return result(mCodecList.setVideoPayloadType(codec, payloadType));
}

void CallManager::clearAudioCodec()
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        mCodecList.clearEnabledAudio();
    }
}

void CallManager::clearVideoCodec()
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        mCodecList.clearEnabledVideo();
    }
}

int CallManager::setAudioCodecParameter(int codec, const char* parameter)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    mCodecList.setCodecParameter(codec, parameter == nullptr ? "" : parameter);
    return 0;
}

// One table lookup serves both media: the codec id says which table it is in.
int CallManager::setVideoCodecParameter(int codec, const char* parameter)
{
    return setAudioCodecParameter(codec, parameter);
}

int CallManager::setSrtpPolicy(int policy)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    mSrtpPolicy = policy;
    return 0;
}

int CallManager::srtpPolicy()
{
    std::lock_guard lock(mLock);
    return mSrtpPolicy;
}

int CallManager::setVideoNackStatus(bool enable)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    mCodecList.videoNackEnabled = enable;
    return 0;
}

int CallManager::setAudioPtime(int ptime, int maximumPtime)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (ptime % 10 != 0 || maximumPtime % 10 != 0) {
        return toInt(ApiResult::PtimeNotMultipleOf10);
    }
    const auto tooLong = [](int value) { return value < 0 || value > kLongestPtime; };
    if (tooLong(ptime) || tooLong(maximumPtime) || (maximumPtime != 0 && maximumPtime < ptime)) {
        return toInt(ApiResult::PtimeTooLarge);
    }
    mCodecList.ptime = ptime;
    mCodecList.maxPtime = maximumPtime;
    return 0;
}

int CallManager::setAudioCodecBitrate(int sessionId, int payloadType, int kbps)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    const auto bitrate = audioCodecBitrate(payloadType, kbps);
    if (!bitrate) {
        return toInt(ApiResult::BitrateNotAllowed);
    }
    return changeSessionBitrate(sessionId, payloadType, *bitrate);
}

int CallManager::setRtpPortRange(int audioMinimum, int audioMaximum, int videoMinimum, int videoMaximum)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    const PortRangeResult room = PortRange::checkRoomForCalls(true, audioMinimum, audioMaximum, videoMinimum,
                                                              videoMaximum, mMaximumSessions);
    if (room == PortRangeResult::TooFewPortsPerCall) {
        VT_LOG_ERROR << "setRtpPortRange" << "minimumRtpAudioPort:" << audioMinimum
                     << " maximumRtpAudioPort:" << audioMaximum << " minimumRtpVideoPort:" << videoMinimum
                     << " maximumRtpVideoPort:" << videoMaximum << " mMaxDialogSessions:" << mMaximumSessions;
    }
    if (room != PortRangeResult::Ok) {
        return result(room);
    }
    return result(mPortRange.setPortRange(audioMinimum, audioMaximum, videoMinimum, videoMaximum));
}

int CallManager::setRtpPortRange2(int audioMinimum, int audioMaximum, int videoMinimum, int videoMaximum)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    const PortRangeResult room = PortRange::checkRoomForCalls(false, audioMinimum, audioMaximum, videoMinimum,
                                                              videoMaximum, mMaximumSessions);
    if (room != PortRangeResult::Ok) {
        return result(room);
    }
    return result(mPortRange.setPortRange2(audioMinimum, audioMaximum, videoMinimum, videoMaximum));
}

int CallManager::setRtpKeepAlive(bool enable, int payloadType, int interval)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    (void)mMedia->getVoiceEngine()->setRtpKeepAlive(enable, payloadType, interval);
    (void)mMedia->getVideoEngine()->setRtpKeepAlive(enable, payloadType, interval);
    return 0;
}

int CallManager::setEngineOption3(void* user, RtpStreamCallback received, RtpStreamCallback sent)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    (void)mMedia->getVoiceEngine()->setRtpStreamCallbacks(user, received, sent);
    (void)mMedia->getVideoEngine()->setRtpStreamCallbacks(user, received, sent);
    return 0;
}

std::int32_t CallManager::runCaptureCommand(std::int32_t type, std::int32_t argument)
{
    if (mMediaManager == nullptr) {
        return kMediaCommandNotRun;
    }
    auto command = std::make_unique<MediaManagerParameters>();
    command->type = type;
    command->argument = argument;
    command->width = mVideoWidth;
    command->height = mVideoHeight;
    return mMediaManager->postCommand(std::move(command));
}

int CallManager::setVideoResolution(int width, int height)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    mVideoWidth = width;
    mVideoHeight = height;
    (void)runCaptureCommand(kRestartVideoCapture, 0);
    return 0;
}

int CallManager::setVideoDeviceId(int deviceIndex)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    (void)runCaptureCommand(kSelectCaptureDevice, deviceIndex);
    return 0;
}

int CallManager::displayLocalVideo(bool state)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    (void)runCaptureCommand(state ? kStartVideoCapture : kStopVideoCapture, 0);
    return 0;
}

int CallManager::setVideoOrientation(int degrees)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getVideoEngine()->setRotation(degrees);
}

void CallManager::setLocalVideoWindow(void* window)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        (void)mMedia->getVideoEngine()->setLocalVideoWindow(window);
    }
}

int CallManager::setAudioDevice(int recordingDevice, int playoutDevice)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    (void)mMedia->getVoiceEngine()->setAudioDevices(recordingDevice, playoutDevice);
    return 0;
}

int CallManager::setLoudspeakerStatus(bool on)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->setLoudspeakerStatus(on);
}

void CallManager::muteMicrophone(bool mute)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        (void)mMedia->getVoiceEngine()->muteInput(mute);
    }
}

void CallManager::muteSpeaker(bool mute)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        (void)mMedia->getVoiceEngine()->muteSpeaker(mute);
    }
}

// A null output is left alone rather than written through.
void CallManager::getSpeechLevels(int* outputLevel, int* inputLevel)
{
    std::lock_guard lock(mLock);
    unsigned int output = 0;
    unsigned int input = 0;
    if (mInitialized) {
        (void)mMedia->getVoiceEngine()->getSpeechLevels(output, input);
    }
    if (outputLevel != nullptr) {
        *outputLevel = static_cast<int>(output);
    }
    if (inputLevel != nullptr) {
        *inputLevel = static_cast<int>(input);
    }
}

} // namespace Vantrel
