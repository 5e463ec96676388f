#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::receptionist {

/// Results of loading a prompt file.
inline constexpr int kPromptNoName = -70000;
inline constexpr int kPromptNotOpened = -70011;
inline constexpr int kPromptBadHeader = -70012;
inline constexpr int kPromptShortData = -30001;

/// How long a prompt stays cached without being read.
inline constexpr std::int64_t kPromptSurvivalMs = 30 * 60 * 1000;

/// The last-write time of `path` in nanoseconds; 0 when it cannot be examined.
[[nodiscard]] std::int64_t fileModifiedTime(const std::string& path);

class VantIVRPromptBuffer;

/// Where one channel is in a prompt: restarts at the first sample when the file was
/// reloaded since the position was set. Thread: the channel's audio thread.
struct PromptCursor {
    std::shared_ptr<VantIVRPromptBuffer> buffer;
    std::size_t position = 0;
    std::size_t left = 0;
    std::int64_t time = -1; // the buffer's modification time when the position was set
};

/// One prompt file in memory as 16-bit mono samples at the file's rate (A-law and µ-law
/// decoded, stereo mixed down by the WAV reader). Reloaded in place when the file
/// changes; a cursor that still holds a buffer the cache dropped keeps reading it.
/// Thread: any; mMutex guards every member.
class VantIVRPromptBuffer {
public:
    /// 0 or one of the kPrompt codes; on failure the buffer holds nothing.
    int load(const std::string& path);
    /// Copies up to `samples` samples at the cursor into `out`; the number copied.
    std::size_t read(std::int16_t* out, std::size_t samples, PromptCursor& cursor);
    void rewind(PromptCursor& cursor);
    /// True when the file's last-write time is still the one loaded.
    [[nodiscard]] bool isUnchanged() const;
    [[nodiscard]] int sampleRate() const;
    [[nodiscard]] std::size_t sampleCount() const;
    /// Takes `ms` off the survival time; true when it has run out.
    bool age(std::int64_t ms);

private:
    mutable std::mutex mMutex;
    std::string mPath;
    std::int64_t mModified = 0;
    std::vector<std::int16_t> mSamples;
    int mRate = 0;
    bool mLoaded = false;
    std::int64_t mSurvivalMs = kPromptSurvivalMs;
};

/// The process's prompt files, each read from disk once and shared by every room and
/// call until it changes or stays unread for 30 minutes.
/// Thread: any; mMutex (taken before a buffer's own lock) guards the map.
class VantIVRPromptCache {
public:
    static VantIVRPromptCache& instance();

    /// The cached buffer of `path`, loaded or reloaded when needed; null when it cannot
    /// be loaded (nothing is cached then, so the next call tries again).
    std::shared_ptr<VantIVRPromptBuffer> acquire(const std::string& path);
    /// 0 or a kPrompt code.
    int load(const std::string& path);
    /// True when `path` is not cached or its file did not change.
    [[nodiscard]] bool isCurrent(const std::string& path) const;
    /// Ages every buffer by `ms` and drops those unread for 30 minutes.
    void age(std::int64_t ms);
    [[nodiscard]] std::size_t size() const;
    void clear();

private:
    mutable std::recursive_mutex mMutex;
    std::map<std::string, std::shared_ptr<VantIVRPromptBuffer>> mBuffers; // guarded by mMutex
};

} // namespace Vantrel::receptionist
