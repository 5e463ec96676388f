#include "sipua/media/AudioFilePlayer.hpp"

#include <algorithm>
#include <cstring>

namespace Vantrel {

int AudioFilePlayer::startFile(const char* file, int rate, bool loop, void* user, FileFinishedCallback callback,
                               float scaling)
{
    if (file == nullptr)
        return kFileCannotPlay;
    mFirstName = file;
    const int session = mSessionId;
    const std::string name = mFirstName;
    media::FileSource::Finished finished;
    if (callback != nullptr) {
        auto notice = [user, callback, session, name] { callback(user, session, name.c_str()); };
        if (mPoster)
            finished = [poster = mPoster, notice] { poster(notice); };
        else
            finished = notice;
    }
    if (mFirst.start(file, rate, loop, std::move(finished), scaling) != media::FileSourceResult::Ok)
        return kFileCannotPlay;
    return kMediaOk;
}

int AudioFilePlayer::stopFile()
{
    mFirst.stop();
    return kMediaOk;
}

int AudioFilePlayer::startFile2(const char* file, int rate)
{
    if (mFeed)
        return kSecondPlayerRefused;
    if (file == nullptr || mSecond.start(file, rate, true) != media::FileSourceResult::Ok)
        return kFileCannotPlay;
    return kMediaOk;
}

int AudioFilePlayer::stopFile2()
{
    mSecond.stop();
    return kMediaOk;
}

int AudioFilePlayer::position(int& positionMs, int& durationMs) const
{
    std::uint32_t position = 0, duration = 0;
    if (!mFirst.position(position, duration))
        return kNotPlaying;
    positionMs = static_cast<int>(position);
    durationMs = static_cast<int>(duration);
    return kMediaOk;
}

int AudioFilePlayer::forward(int ms)
{
    return mFirst.forward(static_cast<std::uint32_t>(std::max(ms, 0))) ? kMediaOk : kNotPlaying;
}

void AudioFilePlayer::setFeed(bool on, int rate)
{
    std::lock_guard lock(mMutex);
    mFeed = on;
    mFeedRate = rate > 0 ? rate : 16000;
    if (!on)
        mQueue.clear();
}

void AudioFilePlayer::pushData(const std::int16_t* samples, std::size_t count)
{
    std::lock_guard lock(mMutex);
    if (!mFeed || mQueue.size() >= 5)
        return;
    mQueue.emplace_back(samples, samples + count);
}

int AudioFilePlayer::read(std::int16_t* out, std::size_t samples, int rate)
{
    std::fill_n(out, samples, 0);
    const bool first = mFirst.active();
    if (first)
        (void)mFirst.read(out, samples, rate);
    if (mSecond.active()) {
        std::int16_t second[960] = {};
        const std::size_t n = std::min(samples, std::size(second));
        (void)mSecond.read(second, n, rate);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::int16_t>(std::clamp(first ? out[i] + second[i] : second[i], -32767, 32767));
    }
    std::lock_guard lock(mMutex);
    if (mFeed && rate > 0) {
        // Queued PCM at the feed rate, as much as one frame needs. The host names the feed
        // rate: one beyond what a frame's buffer holds gets that much, never more.
        std::int16_t pcm[kFeedRoom] = {};
        const std::size_t wanted = std::min(
            samples * static_cast<std::size_t>(mFeedRate) / static_cast<std::size_t>(rate), std::size(pcm));
        std::size_t got = 0;
        while (got < wanted && got < std::size(pcm) && !mQueue.empty()) {
            auto& front = mQueue.front();
            const std::size_t n = std::min({front.size(), wanted - got, std::size(pcm) - got});
            std::memcpy(pcm + got, front.data(), n * sizeof(std::int16_t));
            got += n;
            front.erase(front.begin(), front.begin() + static_cast<long>(n));
            if (front.empty())
                mQueue.pop_front();
        }
        if (got > 0)
            (void)mFeedResampler.process(pcm, wanted, mFeedRate, out, samples, rate);
    }
    return static_cast<int>(samples);
}

} // namespace Vantrel
