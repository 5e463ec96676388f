#include "common/util/testing/WaitFor.hpp"

#include <algorithm>

namespace Vantrel::test {

void Wakeup::notify()
{
    {
        std::lock_guard lock(mMutex);
        ++mCount;
    }
    mChanged.notify_all();
}

std::uint64_t Wakeup::waitAfter(std::uint64_t seen, std::chrono::steady_clock::time_point until)
{
    std::unique_lock lock(mMutex);
    mChanged.wait_until(lock, until, [&] { return mCount != seen; });
    return mCount;
}

std::uint64_t Wakeup::count()
{
    std::lock_guard lock(mMutex);
    return mCount;
}

Wakeup& processWakeup()
{
    static Wakeup wakeup;
    return wakeup;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit, Wakeup& wakeup)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kLongestRecheck{50};
    const auto deadline = Clock::now() + limit;
    std::chrono::milliseconds recheck{1};
    // Read before each check, so that a notify() between the check and the wait is not lost.
    std::uint64_t seen = wakeup.count();
    while (!condition()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return condition();
        const auto next = seen;
        seen = wakeup.waitAfter(next, std::min(deadline, now + recheck));
        if (seen == next)
            recheck = std::min(recheck * 2, kLongestRecheck);
    }
    return true;
}

} // namespace Vantrel::test
