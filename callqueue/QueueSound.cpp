#include "callqueue/QueueSound.hpp"

#include "callqueue/QueueText.hpp"
#include "common/log/Logger.hpp"
#include "voiceprompts/WaveReader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace Vantrel::callqueue {

namespace {

/// The file's samples at 8000 Hz; empty when it cannot be read.
std::vector<std::int16_t> loadSamples(const std::string& path)
{
    voiceprompts::PcmClip clip;
    const auto result = voiceprompts::WaveReader::loadFile(path.c_str(), clip);
    if (result != voiceprompts::WaveResult::Ok) {
        VT_LOG_WARN << "<SESSION_LOG> :cannot play " << path << ": " << voiceprompts::toString(result);
        return {};
    }
    std::vector<std::int16_t> samples(clip.bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(clip.bytes[2 * i]) |
                                               static_cast<std::uint16_t>(clip.bytes[2 * i + 1]) << 8);
    }
    return samples;
}

/// Music and announcement added, held inside -32767..32767 so that a loud mix clips
/// alike both ways.
std::int16_t mix(int music, int spoken)
{
    constexpr int kLimit = std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(std::clamp(music + spoken, -kLimit, kLimit));
}

} // namespace

void QueueSound::playLooping(const std::string& path)
{
    auto samples = loadSamples(path);
    std::lock_guard lock(mMutex);
    mHold = std::move(samples);
    mHoldAt = 0;
    mHoldFinished = false;
}

void QueueSound::announce(const std::deque<std::string>& files)
{
    std::deque<std::vector<std::int16_t>> loaded;
    for (const auto& file : files) {
        if (auto samples = loadSamples(file); !samples.empty()) {
            loaded.push_back(std::move(samples));
        }
    }
    std::lock_guard lock(mMutex);
    // A newer announcement makes the one still being spoken stale (its position has
    // moved on); queued behind it, announcements at short intervals would pile up.
    mSpeaking.clear();
    mSpeakingAt = 0;
    mPending = std::move(loaded);
}

void QueueSound::stop()
{
    std::lock_guard lock(mMutex);
    mHold.clear();
    mHoldAt = 0;
    mHoldFinished = false;
    mSpeaking.clear();
    mSpeakingAt = 0;
    mPending.clear();
}

void QueueSound::announcePosition(std::uint32_t position, const std::string& folder)
{
    std::deque<std::string> files{folder + "your_at_position.wav"};
    appendNumberPrompts(files, position, folder);
    announce(files);
}

bool QueueSound::startNextAnnouncement()
{
    while (!mPending.empty()) {
        mSpeaking = std::move(mPending.front());
        mPending.pop_front();
        mSpeakingAt = 0;
        if (!mSpeaking.empty()) {
            return true;
        }
    }
    return false;
}

void QueueSound::nextFrame(std::span<std::int16_t, kFrameSamples> out)
{
    std::lock_guard lock(mMutex);
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
        const bool music = !mHold.empty();
        std::int16_t value = 0;
        if (music) {
            value = mHold[mHoldAt++];
            if (mHoldAt == mHold.size()) {
                mHoldAt = 0;
                mHoldFinished = true;
            }
        }
        if (mSpeakingAt >= mSpeaking.size()) {
            (void)startNextAnnouncement();
        }
        if (mSpeakingAt < mSpeaking.size()) {
            const std::int16_t spoken = mSpeaking[mSpeakingAt++];
            value = music ? mix(value, spoken) : spoken;
        }
        out[i] = value;
    }
}

bool QueueSound::takeHoldFinished()
{
    std::lock_guard lock(mMutex);
    return std::exchange(mHoldFinished, false);
}

bool QueueSound::announcing() const
{
    std::lock_guard lock(mMutex);
    return mSpeakingAt < mSpeaking.size() || !mPending.empty();
}

} // namespace Vantrel::callqueue
