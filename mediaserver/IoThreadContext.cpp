#include "mediaserver/IoThreadContext.hpp"

#include "mediaserver/AsyncSocketBase.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/Logger.hpp"
#include "mediaserver/UringLoop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <string>

namespace Vantrel {
namespace {
constexpr int kEventsPerWait = 64;
} // namespace

IoThreadContext::IoThreadContext(unsigned threadCount, IoBackend backend, unsigned ringBuffers)
    : mThreadCount(threadCount != 0 ? threadCount : std::max(1u, std::thread::hardware_concurrency())),
      mAsked(backend),
      mEpoll(::epoll_create1(EPOLL_CLOEXEC)),
      mWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (backend != IoBackend::Epoll) {
        std::string why;
        if (UringLoop::available(why)) {
            mBackend = IoBackend::IoUring;
            for (unsigned i = 0; i < mThreadCount; ++i) {
                mLoops.push_back(std::make_unique<UringLoop>(
                    this, ringBuffers != 0 ? ringBuffers : UringLoop::kDefaultReceiveBuffers));
            }
        } else {
            VT_RLOG_WARN("I/O threads: io_uring cannot be used here (" << why << "); epoll instead");
        }
    }
    if (mEpoll < 0 || mWake < 0) {
        VT_RLOG_ERR("I/O threads: no epoll set: " << std::strerror(errno));
        return;
    }
    // Level-triggered and never read: once written, every wait returns at once.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &event) != 0) {
        VT_RLOG_ERR("I/O threads: no wake-up event: " << std::strerror(errno));
    }
}

IoThreadContext::~IoThreadContext() {
    stop();
    join();
    mLoops.clear();
    // Sockets still registered are cut loose: their owners may still close them, which
    // then no longer reaches this context.
    for (auto& slot : mSlots) {
        if (AsyncSocketBase* socket = slot->socket.load(std::memory_order_acquire)) {
            socket->mSlot.store(nullptr);
            socket->mClosed.store(true);
            slot->socket.store(nullptr);
        }
        slot->owner.reset();
    }
    if (mWake >= 0) {
        ::close(mWake);
    }
    if (mEpoll >= 0) {
        ::close(mEpoll);
    }
}

void IoThreadContext::start() {
    mStopping.store(false);
    if (mBackend == IoBackend::IoUring && !startRings()) {
        mBackend = IoBackend::Epoll;
        // Sockets given to the rings before they failed are served by epoll instead.
        std::vector<std::shared_ptr<AsyncSocketBase>> waiting;
        for (auto& loop : mLoops) {
            for (auto& socket : loop->takeUnstarted()) {
                waiting.push_back(std::move(socket));
            }
        }
        mLoops.clear();
        startEpollThreads();
        for (const auto& socket : waiting) {
            (void)addToEpoll(socket);
        }
    } else if (mBackend == IoBackend::Epoll) {
        startEpollThreads();
    }
    VT_RLOG_INFO("I/O threads: " << mThreadCount << " on " << toString(mBackend) << " (setting: " << toString(mAsked)
                                  << ")");
}

bool IoThreadContext::startRings() {
    std::vector<std::future<bool>> results;
    for (auto& loop : mLoops) {
        std::promise<std::uint32_t> id;
        std::promise<bool> ready;
        auto idFuture = id.get_future();
        results.push_back(ready.get_future());
        mThreads.emplace_back([this, ring = loop.get(), id = std::move(id), ready = std::move(ready)]() mutable {
            id.set_value(DataPool::currentThreadId());
            std::string why;
            const bool ok = ring->setUp(why);
            if (!ok) {
                VT_RLOG_ERR("I/O thread: no io_uring: " << why);
            }
            ready.set_value(ok);
            if (ok) {
                ring->run(mStopping);
            }
        });
        mThreadIds.push_back(idFuture.get());
    }
    bool ok = true;
    for (auto& result : results) {
        ok = result.get() && ok;
    }
    if (!ok) {
        stop();
        join();
        mThreadIds.clear();
        mStopping.store(false);
    }
    return ok;
}

void IoThreadContext::startEpollThreads() {
    for (unsigned i = 0; i < mThreadCount; ++i) {
        std::promise<std::uint32_t> id;
        auto idFuture = id.get_future();
        mThreads.emplace_back([this, id = std::move(id)]() mutable {
            id.set_value(DataPool::currentThreadId());
            run();
        });
        mThreadIds.push_back(idFuture.get());
    }
}

void IoThreadContext::stop() {
    mStopping.store(true, std::memory_order_release);
    for (auto& loop : mLoops) {
        loop->wake();
    }
    if (mWake >= 0) {
        const std::uint64_t one = 1;
        const auto written = ::write(mWake, &one, sizeof one);
        (void)written;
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

void IoThreadContext::run() {
    ReceiveBatch batch;
    epoll_event events[kEventsPerWait];
    while (!mStopping.load(std::memory_order_acquire)) {
        const int count = ::epoll_wait(mEpoll, events, kEventsPerWait, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            VT_RLOG_ERR("I/O thread: epoll_wait failed: " << std::strerror(errno));
            break;
        }
        for (int i = 0; i < count && !mStopping.load(std::memory_order_relaxed); ++i) {
            if (events[i].data.ptr == nullptr) {
                continue;
            }
            // A callback that throws must not take the process down nor leave its slot
            // owned for good; the datagram is lost, the thread goes on.
            try {
                serve(*static_cast<Slot*>(events[i].data.ptr), batch);
            } catch (const std::exception& e) {
                VT_RLOG_ERR("I/O thread caught an exception: " << e.what());
            }
        }
    }
}

bool IoThreadContext::add(const std::shared_ptr<AsyncSocketBase>& socket) {
    if (mBackend == IoBackend::IoUring) {
        const std::uint32_t key = socket->mIoAffinity;
        const std::size_t index = key != 0 ? key : mNextLoop.fetch_add(1, std::memory_order_relaxed);
        UringLoop* loop = mLoops[index % mLoops.size()].get();
        socket->mLoop.store(loop);
        loop->watch(socket);
        return true;
    }
    return addToEpoll(socket);
}

bool IoThreadContext::addToEpoll(const std::shared_ptr<AsyncSocketBase>& socket) {
    if (mEpoll < 0) {
        return false;
    }
    Slot* slot = nullptr;
    {
        std::lock_guard lock(mSlotsMutex);
        if (!mFreeSlots.empty()) {
            slot = mFreeSlots.back();
            mFreeSlots.pop_back();
        } else {
            mSlots.push_back(std::make_unique<Slot>());
            slot = mSlots.back().get();
        }
    }
    slot->owner = socket;
    socket->mSlot.store(slot);
    slot->socket.store(socket.get(), std::memory_order_release);
    // Edge-triggered: every datagram queued on the socket reports it once. A datagram
    // already waiting is reported by the insertion itself.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.ptr = slot;
    if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, socket->descriptor(), &event) != 0) {
        VT_RLOG_ERR("I/O threads: cannot watch socket " << socket->descriptor() << ": " << std::strerror(errno));
        socket->mClosed.store(true);
        remove(*socket);
        return false;
    }
    return true;
}

void IoThreadContext::remove(AsyncSocketBase& socket) {
    if (UringLoop* loop = socket.mLoop.load()) {
        loop->unwatch(socket.shared_from_this());
    } else if (Slot* slot = socket.mSlot.load()) {
        ReceiveBatch batch;
        serve(*slot, batch);
    }
}

void IoThreadContext::serve(Slot& slot, ReceiveBatch& batch) {
    if (slot.reports.fetch_add(1, std::memory_order_acq_rel) != 0) {
        return;  // its owner goes round once more
    }
    bool released = false;
    std::uint32_t seen = 1;
    for (;;) {
        if (AsyncSocketBase* socket = slot.socket.load(std::memory_order_acquire)) {
            if (socket->isClosed()) {
                release(slot);
                released = true;
            } else {
                socket->readReady(batch);
            }
        }
        const std::uint32_t left = slot.reports.fetch_sub(seen, std::memory_order_acq_rel) - seen;
        if (left == 0) {
            break;
        }
        seen = left;
    }
    // Reused only once nobody owns it, so a later socket in it loses no report.
    if (released) {
        std::lock_guard lock(mSlotsMutex);
        mFreeSlots.push_back(&slot);
    }
}

void IoThreadContext::release(Slot& slot) {
    AsyncSocketBase* socket = slot.socket.load(std::memory_order_acquire);
    if (mEpoll >= 0) {
        (void)::epoll_ctl(mEpoll, EPOLL_CTL_DEL, socket->descriptor(), nullptr);
    }
    socket->mSlot.store(nullptr);
    slot.socket.store(nullptr, std::memory_order_release);
    // May be the last reference: the socket is destroyed (and its descriptor closed) here.
    std::shared_ptr<AsyncSocketBase> owner = std::move(slot.owner);
}

} // namespace Vantrel
