#include "restgateway/WorkerPool.hpp"

#include <algorithm>

namespace Vantrel {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit) : mQueueLimit(std::max<std::size_t>(1, queueLimit))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
        mThreads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
        mJobs.clear();
    }
    mReady.notify_all();
    for (auto& thread : mThreads)
        thread.join();
}

bool WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mMutex);
        if (mStopping || mJobs.size() >= mQueueLimit)
            return false;
        mJobs.push_back(std::move(job));
    }
    mReady.notify_one();
    return true;
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mMutex);
            mReady.wait(lock, [this] { return mStopping || !mJobs.empty(); });
            if (mStopping)
                return;
            job = std::move(mJobs.front());
            mJobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job's failure ends that job only; the thread serves the next.
        }
    }
}

} // namespace Vantrel
