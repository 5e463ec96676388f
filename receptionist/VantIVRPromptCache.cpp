/*
 * Keeps decoded prompt files in memory and reloads one when its last-write time changes. acquire
 * looks up a path, lets load fill or refresh the buffer, and hands out a shared pointer; each
 * reader then pulls samples through its own cursor, so several can play one buffer at different
 * positions. Reads renew a buffer's survival time, while age runs it down and removes expired
 * entries from the map.
 */
#include "receptionist/VantIVRPromptCache.hpp"

#include "media/file/WavFile.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Vantrel::receptionist {

std::int64_t fileModifiedTime(const std::string& path)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) {
        return 0;
    }
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

int VantIVRPromptBuffer::load(const std::string& path)
{
    std::lock_guard lock(mMutex);
    mSamples.clear();
    mLoaded = false;
    mPath.clear();
    mModified = 0;
    // Taken before the file is opened: if the file is rewritten during the load, the stored time
    // is the older one and the next isUnchanged asks for a reload.
    const auto modified = fileModifiedTime(path);
    media::WavReader reader;
    switch (reader.open(path)) {
    case media::WavResult::Ok:
        break;
    case media::WavResult::OpenFailed:
        return kPromptNotOpened;
    default:
        return kPromptBadHeader;
    }
    std::vector<std::int16_t> samples(reader.totalFrames());
    if (reader.read(samples.data(), samples.size()) != samples.size()) {
        return kPromptShortData;
    }
    mSamples = std::move(samples);
    mRate = reader.sampleRate();
    mPath = path;
    mModified = modified;
    mLoaded = true;
    mSurvivalMs = kPromptSurvivalMs;
    return 0;
}

std::size_t VantIVRPromptBuffer::read(std::int16_t* out, std::size_t samples, PromptCursor& cursor)
{
    std::lock_guard lock(mMutex);
    if (!mLoaded || mSamples.empty()) {
        return 0;
    }
    // A new cursor's time is -1, so its first read starts here with the whole prompt. With 8000
    // samples, a read of 160 leaves position 160 and left 7840; once left is 0, reads return 0
    // until a rewind or a reload.
    if (cursor.time != mModified || cursor.position + cursor.left > mSamples.size()) {
        cursor.position = 0;
        cursor.left = mSamples.size();
        cursor.time = mModified;
    }
    const auto count = std::min(samples, cursor.left);
    std::copy_n(mSamples.begin() + static_cast<std::ptrdiff_t>(cursor.position), count, out);
    cursor.position += count;
    cursor.left -= count;
    mSurvivalMs = kPromptSurvivalMs;
    return count;
}

void VantIVRPromptBuffer::rewind(PromptCursor& cursor)
{
    std::lock_guard lock(mMutex);
    if (mLoaded && !mSamples.empty()) {
        cursor.position = 0;
        cursor.left = mSamples.size();
        cursor.time = mModified;
    }
}

bool VantIVRPromptBuffer::isUnchanged() const
{
    std::lock_guard lock(mMutex);
    // A deleted file gives 0, which differs from the stored time and counts as a change.
    return fileModifiedTime(mPath) == mModified;
}

int VantIVRPromptBuffer::sampleRate() const
{
    std::lock_guard lock(mMutex);
    return mRate;
}

std::size_t VantIVRPromptBuffer::sampleCount() const
{
    std::lock_guard lock(mMutex);
    return mSamples.size();
}

bool VantIVRPromptBuffer::age(std::int64_t ms)
{
    std::lock_guard lock(mMutex);
    mSurvivalMs -= ms;
    return mSurvivalMs < 1;
}

VantIVRPromptCache& VantIVRPromptCache::instance()
{
    static VantIVRPromptCache cache;
    return cache;
}

std::shared_ptr<VantIVRPromptBuffer> VantIVRPromptCache::acquire(const std::string& path)
{
    std::lock_guard lock(mMutex);
    const auto found = mBuffers.find(path);
    if (found == mBuffers.end() || !found->second->isUnchanged()) {
        if (load(path) < 0) {
            return nullptr;
        }
    }
    return mBuffers.at(path);
}

int VantIVRPromptCache::load(const std::string& path)
{
    // Recursive, because acquire calls in here with the lock already held.
    std::lock_guard lock(mMutex);
    if (path.empty()) {
        return kPromptNoName;
    }
    auto found = mBuffers.find(path);
    if (found != mBuffers.end() && found->second->isUnchanged()) {
        return 0;
    }
    // An existing buffer is refilled rather than replaced, so cursors that hold it get the new
    // samples.
    const auto buffer = found != mBuffers.end() ? found->second : std::make_shared<VantIVRPromptBuffer>();
    const int result = buffer->load(path);
    if (result != 0) {
        // A failed buffer has an empty path and time 0, which isUnchanged would take for
        // unchanged; erasing it makes the next acquire try the file again.
        mBuffers.erase(path);
        return result;
    }
    mBuffers[path] = buffer;
    return 0;
}

bool VantIVRPromptCache::isCurrent(const std::string& path) const
{
    std::lock_guard lock(mMutex);
    const auto found = mBuffers.find(path);
    return found == mBuffers.end() || found->second->isUnchanged();
}

void VantIVRPromptCache::age(std::int64_t ms)
{
    std::lock_guard lock(mMutex);
    for (auto entry = mBuffers.begin(); entry != mBuffers.end();) {
        entry = entry->second->age(ms) ? mBuffers.erase(entry) : std::next(entry);
    }
}

std::size_t VantIVRPromptCache::size() const
{
    std::lock_guard lock(mMutex);
    return mBuffers.size();
}

void VantIVRPromptCache::clear()
{
    std::lock_guard lock(mMutex);
    mBuffers.clear();
}

} // namespace Vantrel::receptionist
