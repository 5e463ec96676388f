#pragma once
#include <cstdint>

namespace Vantrel {

class DialogSession;

/// What the media commands do, as the call manager does it (the call manager implements
/// this; its voice, video and device interfaces and the sessions' channel ids are its own).
/// Thread: called on the media command thread only.
class MediaCommandTarget {
public:
    virtual ~MediaCommandTarget() = default;
    /// CallManager::createMediaEngine: the engine and its voice and video interfaces; 0 or -60081.
    virtual std::int32_t createMediaEngine() = 0;
    /// Clears the voice, video and device interfaces and deletes the engine.
    virtual void releaseMediaEngine() = 0;
    /// CallManager::createAudioChannel, ending in DialogSession::createAudioChannel: channel id or -1.
    virtual std::int32_t createAudioChannel(DialogSession& session) = 0;
    /// With an audio channel id of 0 or more: the voice engine's channel deleted, the id set to -1.
    virtual void releaseAudioChannel(DialogSession& session) = 0;
    /// CallManager::createVideoChannel, ending in DialogSession::createVideoChannel: channel id or -1.
    virtual std::int32_t createVideoChannel(DialogSession& session) = 0;
    /// CallManager::releaseVideoChannelFromThread.
    virtual void releaseVideoChannel(DialogSession& session) = 0;
    /// DialogSession::updateAudioChannel and updateVideoChannel: true on success.
    virtual bool updateAudioChannel(DialogSession& session) = 0;
    virtual bool updateVideoChannel(DialogSession& session) = 0;
    /// The video engine's capture and local rendering: start gives the engine's code.
    virtual std::int32_t startVideoCapture() = 0;
    virtual void stopVideoCapture() = 0;
    virtual void selectCaptureDevice(std::int32_t device) = 0;
    /// Capture again at the library's current capture width and height.
    virtual void restartVideoCapture() = 0;
};

}  // namespace Vantrel
