#include "voicemail/WorkerPool.hpp"

#include "common/log/Logger.hpp"

#include <boost/asio/post.hpp>

namespace Vantrel::voicemail {

WorkerPool::WorkerPool()
    : mWorkGuard(boost::asio::make_work_guard(mContext)), mInOrder(boost::asio::make_strand(mContext))
{
}

WorkerPool::~WorkerPool()
{
    stop();
}

bool WorkerPool::start(std::size_t threads)
{
    if (!mWorkers.empty()) {
        return true;
    }
    for (std::size_t i = 0; i < threads; ++i) {
        mWorkers.emplace_back([this] { runWorker(); });
    }
    return true;
}

void WorkerPool::stop()
{
    if (!mContext.stopped()) {
        mContext.stop();
    }
    for (auto& worker : mWorkers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            // A task cannot join its own thread; it ends when the task returns.
            worker.detach();
            continue;
        }
        worker.join();
    }
    mWorkers.clear();
}

void WorkerPool::post(std::function<void()> task)
{
    boost::asio::post(mContext, std::move(task));
}

void WorkerPool::postInOrder(std::function<void()> task)
{
    boost::asio::post(mInOrder, std::move(task));
}

std::unique_ptr<boost::asio::steady_timer> WorkerPool::makeTimer()
{
    return std::make_unique<boost::asio::steady_timer>(mContext);
}

void WorkerPool::runWorker()
{
    // Exceptions stop at the thread's edge: a task that throws is logged, the thread
    // goes on serving the queue.
    while (!mContext.stopped()) {
        try {
            mContext.run();
        } catch (const std::exception& e) {
            VT_LOG_ERROR << "Worker task failed: " << e.what();
        }
    }
}

} // namespace Vantrel::voicemail
