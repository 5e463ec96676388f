#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantrel {

/// A few threads that run posted jobs in order of posting, for work too slow for
/// an HTTP thread (password hashing). At most `queueLimit` jobs wait; post refuses
/// more. Destruction drops the jobs that have not started and joins the threads.
/// Thread: post from any thread; jobs run on the pool's own threads.
class WorkerPool {
public:
    WorkerPool(std::size_t threads, std::size_t queueLimit);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// False when the queue is full or the pool is stopping: the job will not run.
    [[nodiscard]] bool post(std::function<void()> job);

private:
    void run();

    const std::size_t mQueueLimit;
    std::mutex mMutex;
    std::condition_variable mReady;
    std::deque<std::function<void()>> mJobs;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};

} // namespace Vantrel
