#include "platform/CpuSampler.hpp"

#include <utility>

namespace Vantrel::platform {

CpuSampler::CpuSampler(std::chrono::milliseconds interval, Reader reader)
    : mInterval(interval), mReader(std::move(reader))
{
}

CpuSampler::~CpuSampler()
{
    stop();
}

void CpuSampler::start()
{
    if (mThread.joinable())
        return;
    {
        std::lock_guard lock(mMutex);
        mStopping = false;
    }
    sampleNow();
    mThread = std::thread([this] { run(); });
}

void CpuSampler::stop()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    if (mThread.joinable())
        mThread.join();
}

std::optional<unsigned> CpuSampler::lastPercent() const
{
    std::lock_guard lock(mMutex);
    return mPercent;
}

void CpuSampler::sampleNow()
{
    CpuTimes now;
    const bool read = mReader(now);
    {
        std::lock_guard lock(mMutex);
        if (read) {
            if (mPrevious)
                mPercent = cpuLoad(*mPrevious, now);
            mPrevious = now;
        }
        ++mTicks;
    }
    mChanged.notify_all();
}

bool CpuSampler::waitForTicks(std::uint64_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] { return mTicks >= count; });
}

void CpuSampler::run()
{
    std::unique_lock lock(mMutex);
    while (!mChanged.wait_for(lock, mInterval, [this] { return mStopping; })) {
        lock.unlock();
        sampleNow();
        lock.lock();
    }
}

} // namespace Vantrel::platform
