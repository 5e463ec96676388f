#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

namespace VantPBX {

/// One source's failed authentications.
struct FailedSource {
    std::uint16_t failureCount = 0;
    std::int64_t windowStart = 0;   // ms, the block list's clock
    bool blocked = false;
    std::int64_t blockedAt = 0;     // ms, when the block began
};

/// Sources that keep failing digest authentication. More than kMaxFailures counted
/// failures within one window block the source; a block lapses after the block time
/// (a new window starts then), and a success of the source clears its entry. The map is
/// bounded: past its limit the oldest unblocked entries make room (blocked ones last),
/// never the whole map at once. Time comes from an injected millisecond clock.
/// Thread: dialog layer only (no lock).
class BlockList {
public:
    static constexpr std::uint16_t kMaxFailures = 30;
    static constexpr std::int64_t kWindowMs = 60'000;
    static constexpr std::int64_t kDefaultBlockMs = 600'000;
    static constexpr std::size_t kDefaultCapacity = 10'000;

    using Clock = std::function<std::int64_t()>;   // milliseconds, monotonic

    explicit BlockList(Clock clock, std::int64_t blockMs = kDefaultBlockMs, std::size_t capacity = kDefaultCapacity);

    /// Counts a bad-credential failure of the source; true when this failure blocked it.
    bool onFailure(const std::string& source);
    void onSuccess(const std::string& source);
    /// Whether the source is blocked now (a lapsed block is lifted here).
    [[nodiscard]] bool isBlocked(const std::string& source);
    [[nodiscard]] std::size_t size() const noexcept { return mEntries.size(); }
    [[nodiscard]] const FailedSource* find(const std::string& source) const;

private:
    struct Entry {
        FailedSource state;
        std::list<std::string>::iterator age;   // position in mAge (oldest first)
    };
    void makeRoom();
    void touch(Entry& entry);

    Clock mClock;
    std::int64_t mBlockMs;
    std::size_t mCapacity;
    std::unordered_map<std::string, Entry> mEntries;
    std::list<std::string> mAge;   // sources by their last counted failure, oldest first
};

} // namespace VantPBX
