#pragma once

#include "sipua/media/AudioBase.hpp"
#include "sipua/media/VantDevice.hpp"

#include <string>

namespace Vantrel {

/// The video side until the video engine is built: creating a channel fails with a
/// log line, channel operations give kVideoChannelFailed, setters succeed.
class IVideoEngine {
public:
    virtual int createChannel(int sessionId) = 0;
    virtual int releaseChannel(int channel) = 0;
    virtual int startRecording(int channel, const char* folder, const char* fileName, bool appendTimestamp,
                               int codec, int mode, bool videoOnly) = 0;
    virtual int stopRecording(int channel) = 0;
    virtual int setVideoResolution(int width, int height) = 0;
    /// 0, 90, 180 or 270 degrees; kRotationInvalid for any other.
    virtual int setRotation(int degrees) = 0;
    virtual int setLocalVideoWindow(void* window) = 0;
    virtual int setQos(bool on, int dscp) = 0;
    /// 512 to 65507 bytes; kMtuInvalid outside.
    virtual int setMtu(int bytes) = 0;
    virtual int setRtpKeepAlive(bool on, int payloadType, int intervalSeconds) = 0;
    virtual int setRtpStreamCallbacks(void* user, RtpStreamCallback received, RtpStreamCallback sent) = 0;
    virtual ~IVideoEngine() = default;
};

/// The video engine stub.
class VideoBase : public IVideoEngine {
public:
    int createChannel(int sessionId) override;
    int releaseChannel(int) override { return kVideoChannelFailed; }
    int startRecording(int, const char*, const char*, bool, int, int, bool) override { return kVideoChannelFailed; }
    int stopRecording(int) override { return kVideoChannelFailed; }
    int setVideoResolution(int, int) override { return 0; }
    int setRotation(int degrees) override;
    int setLocalVideoWindow(void*) override { return 0; }
    int setQos(bool, int) override { return 0; }
    int setMtu(int bytes) override;
    int setRtpKeepAlive(bool, int, int) override { return 0; }
    int setRtpStreamCallbacks(void*, RtpStreamCallback, RtpStreamCallback) override { return 0; }
};

/// The media engine's single entry object: it owns the audio engine, the video engine
/// (a stub) and the null device, switches on the trace "VantMedia.log", and offers the
/// conference and recording operations that span both engines.
/// Thread: no lock of its own; each forwarded operation takes its engine's lock.
class VantMedia {
public:
    VantMedia() = default;
    ~VantMedia();

    /// 0; -1 when the audio engine cannot start (-2 and -3 belong to the video engine).
    int initialize(int audioDeviceMode, int videoDeviceMode, const char* traceFolder, int traceLevel);
    int createAudioConference(int a, int b, int c) { return mAudio.createAudioConference(a, b, c); }
    int startRecord(int audioChannel, int videoChannel, const char* folder, const char* fileName, bool appendTimestamp,
                    int audioFormat, int audioMode, int videoCodec, int videoMode);
    int stopRecord(int audioChannel, int videoChannel);

    [[nodiscard]] IVoiceEngine* getVoiceEngine() { return &mAudio; }
    [[nodiscard]] IVideoEngine* getVideoEngine() { return &mVideo; }
    [[nodiscard]] IVantDevice* getDevice() { return &mDevice; }

private:
    AudioBase mAudio;
    VideoBase mVideo;
    VantDevice mDevice;
};

} // namespace Vantrel
