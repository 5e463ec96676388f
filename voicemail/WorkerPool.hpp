#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Vantrel::voicemail {

/// The voicemail server's task pool: one queue of tasks and timer completions run by a
/// fixed set of threads. Tasks posted before start wait in the queue; after stop nothing
/// runs any more (a running task finishes first). Timers made here complete as tasks
/// of the pool; a cancelled timer's handler sees operation_aborted. Tasks given to
/// postInOrder run one at a time in the order given (a strand of the pool), beside the
/// others.
/// Thread: post and makeTimer from any thread; start and stop from the owner's thread,
/// which joins every worker in stop.
class WorkerPool {
public:
    static constexpr std::size_t kThreads = 3;

    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Starts the threads; true (also when they run already).
    bool start(std::size_t threads = kThreads);
    /// Stops the pool and joins the threads; the pool does not start again.
    void stop();
    [[nodiscard]] std::size_t threadCount() const { return mWorkers.size(); }
    /// True once stop has begun: no task that has not started runs any more.
    [[nodiscard]] bool stopped() const { return mContext.stopped(); }

    void post(std::function<void()> task);
    /// As post, after every task given here before it has ended.
    void postInOrder(std::function<void()> task);
    [[nodiscard]] std::unique_ptr<boost::asio::steady_timer> makeTimer();

private:
    void runWorker();

    boost::asio::io_context mContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWorkGuard;
    boost::asio::strand<boost::asio::io_context::executor_type> mInOrder;
    std::vector<std::thread> mWorkers;
};

} // namespace Vantrel::voicemail
