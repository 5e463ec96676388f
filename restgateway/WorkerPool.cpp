#include "restgateway/WorkerPool.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace Vantrel {
namespace {

// Closing the FIFO wakes the threads, so an idle wait needs no bound of its own.
constexpr std::chrono::hours kIdleWait{1};

} // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit) : mJobs(std::max<std::size_t>(1, queueLimit))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
        mThreads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::stop()
{
    std::lock_guard lock(mStopMutex);
    for (Job* dropped : mJobs.closeAndTakeAll())
        std::unique_ptr<Job> discarded(dropped);
    for (auto& thread : mThreads)
        thread.join();
    mThreads.clear();
}

bool WorkerPool::post(Job job)
{
    auto owned = std::make_unique<Job>(std::move(job));
    if (!mJobs.add(owned.get()))
        return false;
    (void)owned.release(); // the FIFO holds it now
    return true;
}

void WorkerPool::run()
{
    for (;;) {
        std::unique_ptr<Job> job(mJobs.getNext(kIdleWait));
        if (!job) {
            if (mJobs.closed())
                return;
            continue;
        }
        try {
            (*job)();
        } catch (...) {
            // A job's failure ends that job only; the thread serves the next.
        }
    }
}

} // namespace Vantrel
