#include "restgateway/netlib/RateLimiter.hpp"

namespace netlib::detail {

RateLimiter::RateLimiter(std::uint32_t limit, std::chrono::milliseconds window, std::set<std::string> exempt,
                         const Vantrel::MonotonicClock& clock)
    : mLimit(limit), mWindow(window), mExempt(std::move(exempt)), mClock(clock)
{
    (void)mWheel.advance(mClock, tickInterval()); // notes the start
}

RateLimiter::~RateLimiter() { stop(); }

RateDecision RateLimiter::admit(const std::string& address)
{
    RateDecision decision;
    decision.limit = mLimit;
    if (address == "127.0.0.1" || address == "::1" || mExempt.count(address) != 0) {
        decision.exempt = true;
        return decision;
    }
    const auto now = mClock.now();
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mTable.find(address);
    if (it == mTable.end()) {
        Record record;
        record.windowStart = now;
        record.address = std::make_shared<std::string>(address);
        it = mTable.emplace(address, std::move(record)).first;
        (void)mWheel.add(it->second.address,
                         [this](const std::shared_ptr<std::string>& a) { onWindowExpired(a); });
    }
    Record& record = it->second;
    if (record.count < mLimit)
        ++record.count;
    else
        decision.allowed = false;
    decision.remaining = decision.allowed ? mLimit - record.count : 0;
    decision.resetSeconds = secondsLeft(record, now);
    return decision;
}

std::int64_t RateLimiter::secondsLeft(const Record& record, Vantrel::MonotonicClock::TimePoint now) const
{
    const auto left = record.windowStart + mWindow - now;
    if (left.count() <= 0)
        return 0;
    return std::chrono::ceil<std::chrono::seconds>(left).count();
}

void RateLimiter::onWindowExpired(const std::shared_ptr<std::string>& address)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mTable.find(*address);
    if (it == mTable.end())
        return;
    if (it->second.count == 0) {
        mTable.erase(it);
        return;
    }
    it->second.count = 0;
    it->second.windowStart = mClock.now();
    (void)mWheel.add(it->second.address, [this](const std::shared_ptr<std::string>& a) { onWindowExpired(a); });
}

void RateLimiter::tick() { mWheel.tick(); }

void RateLimiter::advance() { (void)mWheel.advance(mClock, tickInterval()); }

void RateLimiter::stop() { mWheel.stop(); }

std::size_t RateLimiter::trackedAddresses() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mTable.size();
}

} // namespace netlib::detail
