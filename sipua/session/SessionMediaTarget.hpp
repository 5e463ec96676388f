#pragma once
#include "sipua/media/VantMedia.hpp"
#include "sipua/mediacmd/MediaCommandTarget.hpp"

#include <memory>

namespace Vantrel {

/// The media commands over the media engine and the call sessions: what the call
/// manager's media operations do (it will own one and hand it to its MediaManager).
/// Thread: the media command thread; voiceEngine()/videoEngine() are read by the poster
/// after the engine command has completed.
class SessionMediaTarget : public MediaCommandTarget {
public:
    /// 0, or -60081 when the engine cannot start.
    std::int32_t createMediaEngine() override;
    void releaseMediaEngine() override;
    std::int32_t createAudioChannel(DialogSession& session) override;
    void releaseAudioChannel(DialogSession& session) override;
    std::int32_t createVideoChannel(DialogSession& session) override;
    void releaseVideoChannel(DialogSession& session) override;
    bool updateAudioChannel(DialogSession& session) override;
    bool updateVideoChannel(DialogSession& session) override;
    // The video engine has no capture yet.
    std::int32_t startVideoCapture() override { return 0; }
    void stopVideoCapture() override {}
    void selectCaptureDevice(std::int32_t) override {}
    void restartVideoCapture() override {}

    [[nodiscard]] IVoiceEngine* voiceEngine() const { return mMedia ? mMedia->getVoiceEngine() : nullptr; }
    [[nodiscard]] IVideoEngine* videoEngine() const { return mMedia ? mMedia->getVideoEngine() : nullptr; }

private:
    std::unique_ptr<VantMedia> mMedia;
};

inline constexpr std::int32_t kMediaEngineFailed = -60081;

}  // namespace Vantrel
