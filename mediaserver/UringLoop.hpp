#pragma once

#include <liburing.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel {

class AsyncSocketBase;
class IoThreadContext;
struct PacketBuffer;

/// One I/O thread of the io_uring back end (IoThreadContext): its own ring, with
///  - one multishot recvmsg per watched socket, into a ring of buffers provided to the
///    kernel; each datagram is copied into a pooled PacketBuffer and delivered;
///  - the sends made on this thread, queued as SQEs and handed to the kernel together
///    with the next wait, in the order they were made;
///  - a multishot poll of an eventfd that other threads write to wake it for commands.
/// A submission the kernel refuses for want of reaped completions (EAGAIN, EBUSY) is
/// retried only after waiting for one; a full queue that stays refused drops the send
/// (as a full socket buffer would) or leaves a re-arm to the next turn; any other refusal
/// ends the loop, which then lets its sockets go.
/// A socket is watched by one loop for its whole life, so its datagrams are delivered one
/// at a time and in arrival order. A watched socket is kept alive by the loop until the
/// kernel has ended its receive; a queued send keeps its socket alive until it completes.
///
/// Thread: `setUp` and `run` on the loop's own thread (the ring accepts no other
/// submitter); `queueSend` on that thread only (found through `current`); `watch`,
/// `unwatch` and `wake` from any thread (commands under mCommandsMutex). The loop object
/// outlives its thread: the owning context destroys it after the join.
class UringLoop {
public:
    static constexpr unsigned kDefaultReceiveBuffers = 1024;

    /// `context` null: a loop of no context (the availability probe). `bufferCount`:
    /// receive buffers given to the kernel, rounded up to a power of two (at most 32768).
    UringLoop(const IoThreadContext* context, unsigned bufferCount);
    ~UringLoop();
    UringLoop(const UringLoop&) = delete;
    UringLoop& operator=(const UringLoop&) = delete;

    /// Sets up the ring and its buffers on the calling thread; false with the reason.
    [[nodiscard]] bool setUp(std::string& why);
    /// Serves until `stopping` is set and the loop is woken; then lets every socket go.
    void run(const std::atomic<bool>& stopping);
    void wake();

    /// Starts the socket's receive on this loop. Any thread.
    void watch(const std::shared_ptr<AsyncSocketBase>& socket);
    /// Ends the socket's receive; the loop lets it go once the kernel has. Any thread.
    void unwatch(const std::shared_ptr<AsyncSocketBase>& socket);
    /// Sockets handed to `watch` that the loop never took up (it did not run); each is
    /// cut loose from this loop.
    [[nodiscard]] std::vector<std::shared_ptr<AsyncSocketBase>> takeUnstarted();

    /// Queues a send of the buffer's bytes (from `offset` to `size`); owns the buffer from
    /// here on. Loop thread only.
    void queueSend(std::shared_ptr<AsyncSocketBase> socket, PacketBuffer* buffer, const sockaddr_in6& to,
                   socklen_t length);

    /// The loop running on the calling thread when it belongs to `context`, else null.
    [[nodiscard]] static UringLoop* current(const IoThreadContext& context);
    /// Whether this process may use io_uring with multishot receives into provided
    /// buffers: sets up a ring and receives one datagram on loopback. False with the reason.
    [[nodiscard]] static bool available(std::string& why);

    /// Test seam: the next `count` submissions of every loop fail with `negativeErrno`
    /// (-EAGAIN, -EBUSY, -EINTR, ...) without reaching the kernel.
    static void failSubmissionsForTest(int negativeErrno, unsigned count);
    /// Injected failures not yet taken.
    [[nodiscard]] static unsigned injectedFailuresLeft();

private:
    struct SendOp;
    struct Command {
        bool watch = true;
        std::shared_ptr<AsyncSocketBase> socket;
    };

    /// io_uring_submit (waitNr 0) or io_uring_submit_and_wait, `bounded` by a short timeout.
    [[nodiscard]] int submit(unsigned waitNr, bool bounded);
    /// Deals with a failed submission: false (the loop has failed) for an error no wait
    /// mends; for one the kernel raises until completions are reaped, waits (bounded,
    /// submitting nothing) for one to come, so a refusal that lasts is no busy spin.
    [[nodiscard]] bool onSubmitFailure(int result);
    /// A free SQE, or null when the queue is full and the kernel takes none of it now
    /// (the caller drops or defers its operation) or the loop has failed.
    [[nodiscard]] io_uring_sqe* nextSqe();
    /// A socket that finds no free SQE waits in mUnarmed for the next turn.
    void armReceive(AsyncSocketBase* socket);
    /// Arms what found no SQE earlier: the wake poll and the receives in mUnarmed.
    void armDeferred();
    void armWake();
    void onCompletion(const io_uring_cqe& cqe);
    void onReceive(AsyncSocketBase* socket, const io_uring_cqe& cqe);
    void onSend(SendOp* op, const io_uring_cqe& cqe);
    void recycle(unsigned bufferId);
    void runCommands();
    /// Ends every receive and waits (bounded) for the kernel to let go of the buffers.
    void drain();
    void cutLoose(AsyncSocketBase& socket);

    const IoThreadContext* const mContext;
    const unsigned mBufferCount;
    io_uring mRing{};
    bool mRingReady = false;
    io_uring_buf_ring* mBufferRing = nullptr;
    std::size_t mBufferRingBytes = 0;
    std::unique_ptr<std::uint8_t[]> mBuffers;
    unsigned mRecycled = 0;  ///< buffers given back since the last advance
    bool mBuffersHeld = false;  ///< the kernel may still write into mBuffers
    msghdr mReceiveTemplate{};
    int mWake = -1;
    bool mWakeArmed = false;  ///< loop thread only

    /// Sockets whose receive is armed or ending, by the address the CQEs carry.
    struct Watched {
        std::shared_ptr<AsyncSocketBase> owner;
        bool ending = false;  ///< cancel asked; let go at its last CQE
    };
    std::unordered_map<AsyncSocketBase*, Watched> mWatched;
    std::vector<std::unique_ptr<SendOp>> mSendOps;  ///< every SendOp made; reused
    std::vector<SendOp*> mFreeSendOps;
    std::size_t mSendsInFlight = 0;
    std::vector<AsyncSocketBase*> mUnarmed;  ///< watched sockets whose receive found no SQE; loop thread only
    bool mFailed = false;  ///< the ring refused a submission for good; loop thread only

    std::mutex mCommandsMutex;
    std::vector<Command> mCommands;  ///< guarded by mCommandsMutex
    std::atomic<bool> mHasCommands{false};
};

} // namespace Vantrel
