#pragma once

#include "pbx/b2bua/RoutingReads.hpp"

#include "common/util/CommandThread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel {
class Cache;
} // namespace Vantrel

namespace VantPBX {

/// Reads what routing a new call reads first (the callee's record, the caller's
/// credentials and the tenant's counters: one Redis round trip) on threads of its own as
/// soon as the INVITE arrives, while it waits for the dialog thread. The dialog thread
/// then takes what was read instead of waiting on Redis itself: under load that wait was
/// a tenth of its time. What is read is kept by the INVITE's Call-ID and taken once, only
/// for the same tenant, caller and callee: when routing asks for others (an inbound rule
/// or a dial code changed the number) or nothing was begun, the dialog thread reads as
/// before. The call is never held back for it: the request goes on to the dialog thread
/// whatever the readers do, so nothing that follows it (a CANCEL) can overtake it.
/// Thread: begin() on one thread (the stack's), take() on another (the dialog layer's),
/// the reads on the readers' own threads; what is kept is guarded by mMutex.
class CallRecordsAhead {
public:
    static constexpr std::size_t kReaders = 2;
    /// Reads begun and not taken that are kept; the oldest go first. An INVITE answered
    /// with a challenge, or refused before routing, never has its read taken.
    static constexpr std::size_t kMaxKept = 4096;
    static constexpr std::chrono::milliseconds kMaxAge{2000};
    static constexpr std::size_t kQueueCapacity = 4096;

    explicit CallRecordsAhead(Vantrel::Cache& cache, std::size_t readers = kReaders);
    ~CallRecordsAhead();
    CallRecordsAhead(const CallRecordsAhead&) = delete;
    CallRecordsAhead& operator=(const CallRecordsAhead&) = delete;

    /// Starts reading for the call; `caller` is empty when its credentials are not read.
    void begin(const std::string& callId, std::string tenant, std::string caller, std::string callee);
    /// What was read for the call, when it was begun for this tenant, caller and callee;
    /// a read still running is waited for up to `wait`. Nullopt: read it yourself.
    [[nodiscard]] std::optional<RoutingReads::Held> take(const std::string& callId, const std::string& tenant,
                                                         const std::string& caller, const std::string& callee,
                                                         std::chrono::microseconds wait);

    /// Samples for tests and load figures.
    [[nodiscard]] std::uint64_t begun() const noexcept { return mBegun; }
    [[nodiscard]] std::uint64_t taken() const noexcept { return mTaken; }
    [[nodiscard]] std::size_t kept() const;

private:
    struct Read {
        std::string tenant;
        std::string caller;
        std::string callee;
        std::chrono::steady_clock::time_point begun;
        bool done = false;
        RoutingReads::Held held;
    };
    struct Begun {
        std::string callId;
        std::chrono::steady_clock::time_point at;
        std::weak_ptr<Read> read;
    };

    void dropOldLocked(std::chrono::steady_clock::time_point now);

    Vantrel::Cache& mCache;
    mutable std::mutex mMutex;
    std::condition_variable mDone;
    std::unordered_map<std::string, std::shared_ptr<Read>> mKept;   // by Call-ID
    std::deque<Begun> mOrder;                                       // oldest first
    std::atomic<std::uint64_t> mBegun{0};
    std::atomic<std::uint64_t> mTaken{0};
    std::atomic<bool> mStopping{false};
    std::size_t mNext = 0;   // the begin() thread's only
    std::vector<std::unique_ptr<Vantrel::CommandThread>> mReaders;   // last: stopped before what they use
};

} // namespace VantPBX
