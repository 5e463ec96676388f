#pragma once

#include "common/util/BoundedFifo.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantrel {

/// A few threads that run posted jobs in order of posting, for work too slow for
/// an HTTP thread (password hashing). At most `queueLimit` jobs wait in a BoundedFifo;
/// post refuses more. stop() (and destruction) drops the jobs that have not started
/// and waits for the running ones, so the services they use may go after it returns.
/// Thread: post from any thread; jobs run on the pool's own threads; stop from any
/// thread but a job's own.
class WorkerPool {
public:
    using Job = std::function<void()>;

    WorkerPool(std::size_t threads, std::size_t queueLimit);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// False when the queue is full or the pool is stopping: the job will not run.
    [[nodiscard]] bool post(Job job);
    /// Refuses new jobs, drops the waiting ones and returns once no job runs.
    /// A second call does nothing.
    void stop();
    /// True from the moment stop() refuses new jobs.
    [[nodiscard]] bool stopping() const { return mJobs.closed(); }

private:
    void run();

    BoundedFifo<Job> mJobs; // each item owned by the FIFO until a thread takes it
    std::vector<std::thread> mThreads;
    std::mutex mStopMutex; // one stop joins the threads; a concurrent one waits for it
};

} // namespace Vantrel
