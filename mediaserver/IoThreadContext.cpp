#include "mediaserver/IoThreadContext.hpp"

#include "mediaserver/DataPool.hpp"
#include "mediaserver/Logger.hpp"

#include <exception>
#include <future>

namespace Vantrel {

IoThreadContext::IoThreadContext(unsigned threadCount)
    : mThreadCount(threadCount != 0 ? threadCount : std::max(1u, std::thread::hardware_concurrency())) {}

IoThreadContext::~IoThreadContext() {
    stop();
    join();
    mWorkGuards.clear();
    mServicePointers.clear();
    mServices.clear();
}

void IoThreadContext::start() {
    for (unsigned i = 0; i < mThreadCount; ++i) {
        auto service = std::make_unique<boost::asio::io_context>();
        mWorkGuards.push_back(std::make_unique<WorkGuard>(service->get_executor()));
        mServicePointers.push_back(service.get());
        std::promise<std::uint32_t> id;
        auto idFuture = id.get_future();
        mThreads.emplace_back([io = service.get(), id = std::move(id)]() mutable {
            id.set_value(DataPool::currentThreadId());
            // A handler that throws must not take the process down; the loop resumes.
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (const std::exception& e) {
                    VT_RLOG_ERR("I/O thread caught an exception: " << e.what());
                }
            }
        });
        mThreadIds.push_back(idFuture.get());
        mServices.push_back(std::move(service));
    }
}

void IoThreadContext::stop() {
    for (auto* service : mServicePointers) {
        service->stop();
    }
}

void IoThreadContext::join() {
    for (auto& thread : mThreads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    mThreads.clear();
}

} // namespace Vantrel
