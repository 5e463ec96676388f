#include "media/engine/MediaClock.hpp"

#include "common/log/Logger.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

namespace Vantrel::media {

MediaClock::~MediaClock()
{
    stop();
}

bool MediaClock::start()
{
    if (mThread.joinable())
        return true;
    mTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    mWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mTimer < 0 || mWake < 0) {
        stop();
        return false;
    }
    itimerspec spec{};
    spec.it_interval.tv_nsec = kPeriodMs * 1000000L;
    spec.it_value.tv_nsec = kPeriodMs * 1000000L;
    if (::timerfd_settime(mTimer, 0, &spec, nullptr) != 0) {
        stop();
        return false;
    }
    mStop = false;
    mThread = std::thread([this] { run(); });
    return true;
}

void MediaClock::stop()
{
    mStop = true;
    if (mWake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(mWake, &one, sizeof one);
    }
    if (mThread.joinable())
        mThread.join();
    if (mTimer >= 0)
        ::close(mTimer);
    if (mWake >= 0)
        ::close(mWake);
    mTimer = mWake = -1;
}

void MediaClock::add(std::uintptr_t key, Handler handler)
{
    std::lock_guard lock(mMutex);
    mEntries.push_back({key, std::move(handler)});
}

void MediaClock::remove(std::uintptr_t key)
{
    std::unique_lock lock(mMutex);
    mIdle.wait(lock, [&] { return mRunningKey != key; });
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.key == key; }),
                   mEntries.end());
}

void MediaClock::run()
{
    pollfd fds[2] = {{mTimer, POLLIN, 0}, {mWake, POLLIN, 0}};
    while (!mStop.load()) {
        if (::poll(fds, 2, -1) <= 0)
            continue;
        if (fds[1].revents != 0)
            break;
        std::uint64_t expirations = 0;
        if (::read(mTimer, &expirations, sizeof expirations) != sizeof expirations)
            continue;
        if (expirations > kMaxCatchUpTicks) {
            const std::uint64_t dropped = expirations - kMaxCatchUpTicks;
            // The first stall is worth a warning; a machine that keeps stalling would
            // otherwise fill the log.
            if (mDropped.fetch_add(dropped) == 0)
                VT_LOG_WARN << "media clock held up for " << expirations * kPeriodMs << " ms: " << dropped
                            << " ticks given up";
            else
                VT_LOG_DEBUG << "media clock held up for " << expirations * kPeriodMs << " ms: " << dropped
                             << " ticks given up";
            expirations = kMaxCatchUpTicks;
        }
        for (std::uint64_t tick = 0; tick < expirations && !mStop.load(); ++tick) {
            ++mTicks;
            // Each handler runs without the lock; `remove` waits for the one running.
            for (std::size_t i = 0;; ++i) {
                Handler handler;
                {
                    std::lock_guard lock(mMutex);
                    if (i >= mEntries.size())
                        break;
                    mRunningKey = mEntries[i].key;
                    handler = mEntries[i].handler;
                }
                handler();
                {
                    std::lock_guard lock(mMutex);
                    // Handlers before it may have been removed meanwhile: go on after the
                    // one that ran (remove waits for it, so it is still there).
                    const auto ran = std::find_if(mEntries.begin(), mEntries.end(),
                                                  [&](const Entry& e) { return e.key == mRunningKey; });
                    if (ran != mEntries.end())
                        i = static_cast<std::size_t>(ran - mEntries.begin());
                    mRunningKey = 0;
                }
                mIdle.notify_all();
            }
        }
    }
}

} // namespace Vantrel::media
