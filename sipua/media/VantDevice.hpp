#pragma once

#include "sipua/media/MediaResult.hpp"

#include <cstddef>

namespace Vantrel {

namespace media {
class VoiceEngine;
}

/// The device operations the call manager offers (speaker and microphone volume, mutes,
/// device lists) over the null device: no devices, volumes and mutes stored.
class IVantDevice {
public:
    virtual int getNumOfRecordingDevices() = 0;
    virtual int getNumOfPlayoutDevices() = 0;
    virtual int getRecordingDeviceName(int index, char* name, char* id) = 0;
    virtual int getPlayoutDeviceName(int index, char* name, char* id) = 0;
    virtual int setLoudspeakerStatus(bool on) = 0;
    virtual int setSpeakerVolume(unsigned int volume) = 0;
    virtual unsigned int getSpeakerVolume() = 0;
    virtual int setSystemOutputMute(bool mute) = 0;
    virtual bool getSystemOutputMute() = 0;
    virtual int setMicVolume(unsigned int volume) = 0;
    virtual unsigned int getMicVolume() = 0;
    virtual int setSystemInputMute(bool mute) = 0;
    virtual bool getSystemInputMute() = 0;
    virtual int getNumOfVideoCaptureDevices() = 0;
    virtual int getVideoCaptureDevice(int index, char* uniqueId, int uniqueIdSize, char* name, int nameSize) = 0;
    virtual int showVideoCaptureSettings(const char* uniqueId, int length, const char* title, void* parent, int x,
                                         int y) = 0;
    virtual bool getLocalIpv4Text(char* buffer, std::size_t size) = 0;
    virtual bool getLocalIpv6Text(char* buffer, std::size_t size) = 0;
    virtual int getNumOfHostAddresses() = 0;
    virtual ~IVantDevice() = default;
};

/// `IVantDevice` over the null device. Thread: under the call manager's lock.
class VantDevice : public IVantDevice {
public:
    void attach(media::VoiceEngine* engine) { mEngine = engine; }

    int getNumOfRecordingDevices() override { return 0; }
    int getNumOfPlayoutDevices() override { return 0; }
    int getRecordingDeviceName(int index, char* name, char* id) override;
    int getPlayoutDeviceName(int index, char* name, char* id) override;
    int setLoudspeakerStatus(bool) override { return 0; }
    int setSpeakerVolume(unsigned int volume) override;
    unsigned int getSpeakerVolume() override;
    int setSystemOutputMute(bool mute) override;
    bool getSystemOutputMute() override { return mOutputMute; }
    int setMicVolume(unsigned int volume) override;
    unsigned int getMicVolume() override;
    int setSystemInputMute(bool mute) override;
    bool getSystemInputMute() override { return mInputMute; }
    int getNumOfVideoCaptureDevices() override { return 0; }
    int getVideoCaptureDevice(int, char*, int, char*, int) override { return -1; }
    int showVideoCaptureSettings(const char*, int, const char*, void*, int, int) override { return -1; }
    /// Take the buffer's size, unlike the original two operations (which wrote blind).
    bool getLocalIpv4Text(char* buffer, std::size_t size) override;
    bool getLocalIpv6Text(char* buffer, std::size_t size) override;
    int getNumOfHostAddresses() override;

private:
    media::VoiceEngine* mEngine = nullptr;
    unsigned int mMicVolume = 255;
    bool mOutputMute = false;
    bool mInputMute = false;
};

} // namespace Vantrel
