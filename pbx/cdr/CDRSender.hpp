#pragma once

#include "common/util/MonotonicClock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace VantPBX {

/// Where and how one tenant's call records are posted.
struct CdrPushParameters {
    std::string url;
    std::string userName;
    std::string password;     // never logged
    std::string authMethod;   // "basic" or "digest" in any case; anything else: none
    std::map<std::string, std::string> headers;
};

/// What became of one finished transfer.
enum class [[nodiscard]] PushOutcome : int { Delivered = 0, Retry = 1, GiveUp = 2 };

/// 2xx delivered; 5xx, 408, 429 and failures that may pass (no connection, time-out,
/// broken transfer) retried; other answers and failures that will not pass (a bad URL,
/// an unknown host, a certificate refused) given up.
[[nodiscard]] PushOutcome classifyPush(int curlCode, long httpStatus);

/// Posts each closed call's JSON record to its tenant's URL over libcurl's multi
/// interface. The info processor only queues (never waits); the sender's own thread runs
/// the transfers, each bounded by the time-out, and keeps a record whose transfer may
/// pass for another try `retryAfter` later. Queued and kept records are bounded: past a
/// limit the oldest one goes and is counted. A tenant without parameters gets nothing:
/// its records are dropped when queued or next taken.
/// Thread: public calls from any thread (mMutex guards parameters and queues); the
/// transfers and the multi handle belong to the sender thread, joined in stop(), which
/// lets started transfers finish (each within the time-out) and drops what waits.
class CDRSender {
public:
    struct Options {
        const Vantrel::MonotonicClock* clock = nullptr;   // the steady clock when null
        std::chrono::milliseconds timeout{5000};
        std::chrono::seconds retryAfter{120};
        std::size_t pendingLimit = 8000;
        std::size_t retryLimit = 10000;
        std::size_t maxTransfers = 64;                    // at once; the rest waits queued
    };

    explicit CDRSender(Options options);
    CDRSender() : CDRSender(Options{}) {}
    ~CDRSender();
    CDRSender(const CDRSender&) = delete;
    CDRSender& operator=(const CDRSender&) = delete;

    void start();
    void stop();

    /// Nothing happens for an empty tenant or URL.
    void addParameters(const std::string& tenant, const std::string& url,
                       const std::map<std::string, std::string>& headers, const std::string& userName,
                       const std::string& password, const std::string& authMethod);
    /// Forgets the tenant's parameters and its queued and kept records; started
    /// transfers finish.
    void removeParameters(const std::string& tenant);
    void queueRecord(const std::string& callId, const std::string& tenant, std::string body);

    /// Has the sender thread look at its queues now (after a clock was moved).
    void wake();

    [[nodiscard]] std::uint64_t delivered() const noexcept { return mDelivered; }
    [[nodiscard]] std::uint64_t givenUp() const noexcept { return mGivenUp; }
    [[nodiscard]] std::uint64_t retried() const noexcept { return mRetried; }
    [[nodiscard]] std::uint64_t overflowDropped() const noexcept { return mOverflow; }
    [[nodiscard]] std::uint64_t unconfiguredDropped() const noexcept { return mUnconfigured; }
    [[nodiscard]] std::size_t waitingForRetry() const;
    /// Queued, in transfer and kept for a retry.
    [[nodiscard]] std::size_t backlog() const;

private:
    struct Record {
        std::string callId;
        std::string tenant;   // as the record names it
        std::string body;
        Vantrel::MonotonicClock::TimePoint due{};
    };
    struct Transfer;

    void run();
    void startDue(void* multi);
    void finish(Transfer& transfer, int curlCode, long httpStatus);
    void keepForRetry(Record record);
    [[nodiscard]] Vantrel::MonotonicClock::TimePoint now() const;

    Options mOptions;
    mutable std::mutex mMutex;
    std::unordered_map<std::string, CdrPushParameters> mParameters;   // by lower-case tenant name
    std::deque<Record> mPending;
    std::deque<Record> mRetries;   // in order of their due time
    std::size_t mTransfers = 0;    // started, not finished
    void* mMulti = nullptr;        // CURLM, made in start()
    std::thread mThread;
    std::atomic<bool> mStopping{false};
    std::atomic<std::uint64_t> mDelivered{0};
    std::atomic<std::uint64_t> mGivenUp{0};
    std::atomic<std::uint64_t> mRetried{0};
    std::atomic<std::uint64_t> mOverflow{0};
    std::atomic<std::uint64_t> mUnconfigured{0};
};

} // namespace VantPBX
