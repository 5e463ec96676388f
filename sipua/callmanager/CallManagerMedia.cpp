// The operations that reach the media engine: audio processing switches, QoS and the
// sound and camera devices.
#include "sipua/callmanager/CallManager.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace Vantrel {
namespace {

/// One value for the whole process, as every instance's negotiated codecs share it.
std::atomic<bool> gVoiceActivity{false};

constexpr int kDeviceTextSize = 128;

/// The device's text, at most size - 1 characters and always terminated.
void copyDeviceText(char* buffer, int size, const char* text)
{
    const std::size_t length = std::min(std::strlen(text), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

} // namespace

bool CallManager::voiceActivityEnabled() noexcept { return gVoiceActivity.load(); }

void CallManager::enableVAD(bool enable)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        gVoiceActivity = enable;
        mSdpSettings.voiceActivity = enable;   // what this instance's calls negotiate with
    }
}

void CallManager::enableAEC(int mode)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        (void)mMedia->getVoiceEngine()->setEcMode(mode);
    }
}

// Comfort noise follows the codecs' VAD setting; the switch is accepted for hosts that
// set it and changes nothing.
void CallManager::enableCNG(bool /*enable*/)
{
    std::lock_guard lock(mLock);
}

void CallManager::enableAGC(int mode)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        (void)mMedia->getVoiceEngine()->setAgcMode(mode);
    }
}

void CallManager::enableANS(int mode)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        (void)mMedia->getVoiceEngine()->setNsMode(mode);
    }
}

int CallManager::enableAudioQos(bool enable, int dscp, int priority)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    (void)mMedia->getVoiceEngine()->setQos(enable, dscp, priority);
    return 0;
}

int CallManager::enableVideoQos(bool enable, int value)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getVideoEngine()->setQos(enable, value);
}

int CallManager::setVideoMtu(int bytes)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getVideoEngine()->setMtu(bytes);
}

int CallManager::getNumOfRecordingDevices()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->getNumOfRecordingDevices();
}

int CallManager::getNumOfPlayoutDevices()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->getNumOfPlayoutDevices();
}

// The device writes its name and id into buffers of its own size; the host's buffer gets
// the name only, and a null buffer counts as one too small.
int CallManager::copyDeviceName(int index, char* buffer, int size, bool recording)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (buffer == nullptr || size < kDeviceTextSize) {
        return toInt(ApiResult::BufferTooSmall);
    }
    std::array<char, kDeviceTextSize> name{};
    std::array<char, kDeviceTextSize> id{};
    IVantDevice& device = *mMedia->getDevice();
    const int found = recording ? device.getRecordingDeviceName(index, name.data(), id.data())
                                : device.getPlayoutDeviceName(index, name.data(), id.data());
    name.back() = '\0';
    copyDeviceText(buffer, size, name.data());
    return found;
}

int CallManager::getRecordingDeviceName(int index, char* buffer, int size)
{
    return copyDeviceName(index, buffer, size, true);
}

int CallManager::getPlayoutDeviceName(int index, char* buffer, int size)
{
    return copyDeviceName(index, buffer, size, false);
}

int CallManager::setSpeakerVolume(int volume)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->setSpeakerVolume(static_cast<unsigned int>(volume));
}

int CallManager::getSpeakerVolume()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return static_cast<int>(mMedia->getDevice()->getSpeakerVolume());
}

int CallManager::setSystemOutputMute(bool mute)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->setSystemOutputMute(mute);
}

bool CallManager::getSystemOutputMute()
{
    std::lock_guard lock(mLock);
    return mInitialized && mMedia->getDevice()->getSystemOutputMute();
}

int CallManager::setMicVolume(int volume)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->setMicVolume(static_cast<unsigned int>(volume));
}

int CallManager::getMicVolume()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return static_cast<int>(mMedia->getDevice()->getMicVolume());
}

int CallManager::setSystemInputMute(bool mute)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->setSystemInputMute(mute);
}

bool CallManager::getSystemInputMute()
{
    std::lock_guard lock(mLock);
    return mInitialized && mMedia->getDevice()->getSystemInputMute();
}

void CallManager::audioPlayLoopbackTest(bool enable)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        (void)mMedia->getVoiceEngine()->setLoopbackTest(enable);
    }
}

int CallManager::getNumOfVideoCaptureDevices()
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->getNumOfVideoCaptureDevices();
}

int CallManager::getVideoCaptureDeviceName(int index, char* uniqueId, int uniqueIdSize, char* name, int nameSize)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (uniqueId == nullptr || name == nullptr || uniqueIdSize < kDeviceTextSize || nameSize < kDeviceTextSize) {
        return toInt(ApiResult::BufferTooSmall);
    }
    return mMedia->getDevice()->getVideoCaptureDevice(index, uniqueId, uniqueIdSize, name, nameSize);
}

int CallManager::showVideoCaptureSettings(const char* uniqueId, int uniqueIdLength, const char* title,
                                          void* parentWindow, int x, int y)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    return mMedia->getDevice()->showVideoCaptureSettings(uniqueId, uniqueIdLength, title, parentWindow, x, y);
}

} // namespace Vantrel
