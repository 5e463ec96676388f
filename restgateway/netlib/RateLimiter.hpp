#pragma once

#include "restgateway/TimingWheel.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace netlib::detail {

/// What the rate limit decided for one request.
struct RateDecision {
    bool exempt = false;  ///< no rate headers at all
    bool allowed = true;
    std::uint32_t limit = 0;
    std::uint32_t remaining = 0;
    std::int64_t resetSeconds = 0; ///< until the address's window ends
};

/// Per-address request counting. Each request of an address is counted first
/// and then compared, so no more than `limit` requests pass in one window.
/// A window ends one window length (within a tenth) after it began; an address
/// that sent nothing in the window that ends is forgotten.
/// Exempt addresses (127.0.0.1, ::1 and the host's own) are never counted.
/// Thread: any thread; the table is guarded by mMutex, taken before the wheel's lock.
class RateLimiter {
public:
    /// `clock` times the windows and must outlive the limiter.
    RateLimiter(std::uint32_t limit, std::chrono::milliseconds window, std::set<std::string> exempt,
                const Vantrel::MonotonicClock& clock = Vantrel::MonotonicClock::steady());
    ~RateLimiter();

    [[nodiscard]] RateDecision admit(const std::string& address);
    /// Advances the window wheel by a tenth of the window.
    void tick();
    /// Advances the window wheel by the tenths of the window passed on the clock.
    void advance();
    void stop();
    [[nodiscard]] std::size_t trackedAddresses() const;
    [[nodiscard]] std::chrono::milliseconds tickInterval() const { return mWindow / 10; }

private:
    struct Record {
        std::uint32_t count = 0;
        Vantrel::MonotonicClock::TimePoint windowStart;
        std::shared_ptr<std::string> address;
    };

    void onWindowExpired(const std::shared_ptr<std::string>& address);
    std::int64_t secondsLeft(const Record& record, Vantrel::MonotonicClock::TimePoint now) const;

    const std::uint32_t mLimit;
    const std::chrono::milliseconds mWindow;
    const std::set<std::string> mExempt;
    const Vantrel::MonotonicClock& mClock;
    mutable std::mutex mMutex;
    std::map<std::string, Record> mTable;
    Vantrel::TimingWheel<std::string> mWheel;
};

} // namespace netlib::detail
