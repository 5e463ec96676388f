#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace Vantrel {

/// The relay's I/O threads: one Asio I/O context and one thread per hardware thread
/// (or the count given). Every socket lives on one context, so its handlers never move
/// between threads. Thread: start, stop, join and destruction on the relay's control
/// thread; `ioServices` and `threadIds` are fixed once `start` returns.
class IoThreadContext {
public:
    /// threadCount 0 takes the hardware thread count (at least 1).
    explicit IoThreadContext(unsigned threadCount = 0);
    ~IoThreadContext();
    IoThreadContext(const IoThreadContext&) = delete;
    IoThreadContext& operator=(const IoThreadContext&) = delete;

    void start();
    /// Stops every loop; queued handlers are not run.
    void stop();
    void join();

    [[nodiscard]] unsigned threadCount() const { return mThreadCount; }
    [[nodiscard]] const std::vector<boost::asio::io_context*>& ioServices() const { return mServicePointers; }
    [[nodiscard]] const std::vector<std::uint32_t>& threadIds() const { return mThreadIds; }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    unsigned mThreadCount;
    std::vector<std::unique_ptr<boost::asio::io_context>> mServices;
    std::vector<boost::asio::io_context*> mServicePointers;
    std::vector<std::unique_ptr<WorkGuard>> mWorkGuards;
    std::vector<std::thread> mThreads;
    std::vector<std::uint32_t> mThreadIds;
};

} // namespace Vantrel
