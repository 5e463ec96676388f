#pragma once

#include "media/engine/VoiceTypes.hpp"
#include "media/file/FileSource.hpp"
#include "sipua/media/MediaResult.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {

/// What a call's remote party hears from this side: the first file player (with its
/// finished notice), the second player (always looping, mixed over the first) and the
/// feed of queued PCM (the host's audio or the conference mix). The voice engine reads
/// it as the channel's microphone.
/// Thread: start/stop from the engine under its lock; `read` on the media clock thread;
/// the finished callback runs there with no lock held. mMutex guards the feed queue.
class AudioFilePlayer : public media::AudioSource {
public:
    AudioFilePlayer() = default;

    using Poster = std::function<void(std::function<void()>)>;

    /// The session the finished notice names, and how the notice reaches the host (posted
    /// to the engine, so the host may release the channel from it).
    void setContext(int sessionId, Poster poster)
    {
        mSessionId = sessionId;
        mPoster = std::move(poster);
    }
    int startFile(const char* file, int rate, bool loop, void* user, FileFinishedCallback callback, float scaling);
    int stopFile();
    int startFile2(const char* file, int rate);
    int stopFile2();
    [[nodiscard]] bool playing() const { return mFirst.active(); }
    [[nodiscard]] bool active() const { return mFirst.active() || mSecond.active() || mFeed; }
    int position(int& positionMs, int& durationMs) const;
    int forward(int ms);

    /// The feed: PCM queued by `pushData` is what the stream carries (16-bit mono at the
    /// feed rate), at most five runs waiting; more are dropped.
    void setFeed(bool on, int rate);
    [[nodiscard]] bool feed() const { return mFeed; }
    void pushData(const std::int16_t* samples, std::size_t count);

    int read(std::int16_t* out, std::size_t samples, int rate) override;

private:
    /// Feed samples one read takes at most: 10 ms at 192 kHz.
    static constexpr std::size_t kFeedRoom = 1920;

    int mSessionId = -1;
    Poster mPoster;
    media::FileSource mFirst;
    media::FileSource mSecond;
    std::string mFirstName;
    bool mFeed = false;
    int mFeedRate = 16000;
    std::mutex mMutex;
    std::deque<std::vector<std::int16_t>> mQueue;
    media::Resampler mFeedResampler;
};

} // namespace Vantrel
