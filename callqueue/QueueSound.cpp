#include "callqueue/QueueSound.hpp"

#include "callqueue/QueueText.hpp"
#include "common/log/Logger.hpp"
#include "voiceprompts/WaveReader.hpp"

#include <sys/stat.h>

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

/// The file's samples, shared; null when it cannot be read or holds none.
SharedSamples loadShared(const std::string& path)
{
    auto samples = loadSamples(path);
    if (samples.empty()) {
        return nullptr;
    }
    return std::make_shared<const std::vector<std::int16_t>>(std::move(samples));
}

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

/// Music and announcement added, held inside -32767..32767 so that a loud mix clips
/// alike both ways.
std::int16_t mix(int music, int spoken)
{
    constexpr int kLimit = std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(std::clamp(music + spoken, -kLimit, kLimit));
}

} // namespace

FileStamp FileStamp::of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    // The change time moves with every write and rename, also one that keeps the size
    // and restores the modification time; the inode tells a file put in place by rename.
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

const FileStamp& HoldFileCheck::stamp(const std::string& path)
{
    auto it = mSeen.find(path);
    if (it == mSeen.end()) {
        it = mSeen.emplace(path, Seen{FileStamp::of(path), false, nullptr}).first;
    }
    return it->second.stamp;
}

SharedSamples HoldFileCheck::load(const std::string& path)
{
    (void)stamp(path);
    auto& seen = mSeen[path];
    if (!seen.read) {
        seen.samples = loadShared(path);
        seen.read = true;
    }
    return seen.samples;
}

void QueueSound::playLooping(const std::string& path)
{
    // Stamped before reading: a write during the read shows as a change at the next look.
    const auto stamp = FileStamp::of(path);
    auto samples = loadShared(path);
    std::lock_guard lock(mMutex);
    mHold = std::move(samples);
    mHoldAt = 0;
    mHoldFinished = false;
    mHoldPath = path;
    mHoldStamp = stamp;
    noteHoldRead(stamp, mHold != nullptr, false);
    mNextHold.reset();
}

void QueueSound::noteHoldRead(const FileStamp& stamp, bool readFine, bool retried)
{
    // A file on disk that cannot be read may be one still being written, or kept from us
    // by a passing fault that leaves its stamp as it was: it is tried again soon, then at
    // looks further apart while it stays so, so that a file that stays broken costs a read
    // (and a warning) only now and then.
    mHoldUnread = stamp.present && !readFine;
    mRetryGap = mHoldUnread && retried ? std::min(mRetryGap * 2, kMaxRetryLooks) : 1;
    mRetryIn = mRetryGap;
}

void QueueSound::refreshHold(HoldFileCheck& check)
{
    SharedSamples retired;
    std::string path;
    FileStamp known;
    bool retryDue = false;
    {
        std::lock_guard lock(mMutex);
        retired = std::move(mRetired);
        if (mHoldPath.empty()) {
            return;
        }
        path = mHoldPath;
        known = mHoldStamp;
        retryDue = mHoldUnread && --mRetryIn == 0;
    }
    const FileStamp stamp = check.stamp(path);
    const bool changed = stamp != known;
    if (!changed && !retryDue) {
        return;
    }
    // A file gone from the disk keeps playing from memory; it is read when it is back.
    auto samples = stamp.present ? check.load(path) : nullptr;
    std::lock_guard lock(mMutex);
    if (mHoldPath != path || mHoldStamp != known) {
        return; // named afresh meanwhile
    }
    mHoldStamp = stamp;
    noteHoldRead(stamp, samples != nullptr, !changed);
    if (samples == nullptr) {
        return;
    }
    if (mHold == nullptr) {
        mHold = std::move(samples);
        mHoldAt = 0;
        mHoldFinished = false;
    } else {
        mNextHold = std::move(samples);
    }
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
    mHold.reset();
    mHoldAt = 0;
    mHoldFinished = false;
    mHoldPath.clear();
    mHoldStamp = {};
    noteHoldRead(mHoldStamp, false, false);
    mNextHold.reset();
    mRetired.reset();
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
        const bool music = mHold != nullptr;
        std::int16_t value = 0;
        if (music) {
            const auto& hold = *mHold;
            value = hold[mHoldAt++];
            if (mHoldAt == hold.size()) {
                mHoldAt = 0;
                mHoldFinished = true;
                if (mNextHold != nullptr) {
                    // The old samples are let go by the worker's next refresh, so no
                    // file's memory is freed on the media thread.
                    mRetired = std::exchange(mHold, std::move(mNextHold));
                }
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
