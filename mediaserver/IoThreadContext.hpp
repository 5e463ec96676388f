#pragma once

#include "mediaserver/IoBackend.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantrel {

class AsyncSocketBase;
class UringLoop;
struct ReceiveBatch;

/// The relay's I/O threads, one per hardware thread (or the count given), on one of two
/// back ends (IoBackend), chosen at construction and logged at start.
///
/// io_uring: each thread has its own ring (UringLoop); a socket is given to one of them
/// in turn when it starts receiving and stays there, so its datagrams are delivered by
/// that one thread in arrival order; a thread held up holds up the sockets it serves.
///
/// epoll: one epoll set shared by every thread. Every socket is in that one set,
/// edge-triggered, so whichever thread is idle serves whichever socket is ready: a thread
/// held up by one socket (preempted, a long callback) holds up no other socket.
/// One socket is served by one thread at a time, which keeps its datagrams in order:
/// each registered socket has a slot with a count of readiness reports; the thread whose
/// report finds the count at zero owns the slot and drains the socket until the count
/// falls back to zero, and a report that finds it above zero only adds to it. The packet
/// path takes no lock.
///
/// Slots are never freed while the context lives (they are reused), so a report that
/// arrives for a socket already gone finds a slot, at worst empty or holding a later
/// socket, which it serves once more to no harm. The slot's owning pointer keeps its
/// socket alive while registered; only the slot's owner takes it out.
///
/// Thread: start, stop, join and destruction on the relay's control thread;
/// `threadIds` and `backend` are fixed once `start` returns; `add` and `remove` from any
/// thread.
class IoThreadContext {
public:
    /// threadCount 0 takes the hardware thread count (at least 1). `Automatic` and
    /// `IoUring` take io_uring when this process can use it (a quick probe), else epoll.
    /// `ringBuffers`: io_uring receive buffers per thread (0: the default, 1024); a thread
    /// that runs out reads on once it has handed its datagrams over.
    explicit IoThreadContext(unsigned threadCount = 0, IoBackend backend = IoBackend::Automatic,
                             unsigned ringBuffers = 0);
    ~IoThreadContext();
    IoThreadContext(const IoThreadContext&) = delete;
    IoThreadContext& operator=(const IoThreadContext&) = delete;

    void start();
    /// Ends every loop after the socket it is serving; later readiness is not served.
    void stop();
    void join();

    [[nodiscard]] unsigned threadCount() const { return mThreadCount; }
    /// `Epoll` or `IoUring`: the back end in use (start falls back to epoll should a
    /// thread's ring fail).
    [[nodiscard]] IoBackend backend() const { return mBackend; }
    [[nodiscard]] const std::vector<std::uint32_t>& threadIds() const { return mThreadIds; }

    /// One registered socket. Internal to the socket layer.
    struct Slot {
        std::atomic<std::uint32_t> reports{0};
        std::atomic<AsyncSocketBase*> socket{nullptr};
        std::shared_ptr<AsyncSocketBase> owner;  ///< written by `add` and by the slot's owner only
    };

    /// Starts serving the socket; false when the system refuses it.
    [[nodiscard]] bool add(const std::shared_ptr<AsyncSocketBase>& socket);
    /// Takes a closed socket out when nobody serves it now, else leaves that to the
    /// thread that does. Any thread.
    void remove(AsyncSocketBase& socket);

private:
    bool startRings();
    void startEpollThreads();
    [[nodiscard]] bool addToEpoll(const std::shared_ptr<AsyncSocketBase>& socket);
    void run();
    /// Serves one readiness report of the slot (see the class comment).
    void serve(Slot& slot, ReceiveBatch& batch);
    void release(Slot& slot);

    unsigned mThreadCount;
    const IoBackend mAsked;
    IoBackend mBackend = IoBackend::Epoll;
    std::vector<std::unique_ptr<UringLoop>> mLoops;  ///< io_uring: one per thread
    std::atomic<unsigned> mNextLoop{0};
    int mEpoll = -1;
    int mWake = -1;  ///< eventfd, level-triggered in the set: wakes every thread at stop
    std::atomic<bool> mStopping{false};
    std::mutex mSlotsMutex;  ///< guards mSlots and mFreeSlots (registration only)
    std::vector<std::unique_ptr<Slot>> mSlots;
    std::vector<Slot*> mFreeSlots;
    std::vector<std::thread> mThreads;
    std::vector<std::uint32_t> mThreadIds;
};

} // namespace Vantrel
