#pragma once

#include "common/util/BoundedFifo.hpp"

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace Vantrel {

/// A few threads that run posted jobs in order of posting, for work too slow for
/// an HTTP thread (password hashing). At most `queueLimit` jobs wait in a BoundedFifo;
/// post refuses more. Destruction drops the jobs that have not started and joins the
/// threads.
/// Thread: post from any thread; jobs run on the pool's own threads.
class WorkerPool {
public:
    using Job = std::function<void()>;

    WorkerPool(std::size_t threads, std::size_t queueLimit);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// False when the queue is full or the pool is stopping: the job will not run.
    [[nodiscard]] bool post(Job job);

private:
    void run();

    BoundedFifo<Job> mJobs; // each item owned by the FIFO until a thread takes it
    std::vector<std::thread> mThreads;
};

} // namespace Vantrel
