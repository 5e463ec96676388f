#include "mediaserver/UringLoop.hpp"

#include "mediaserver/AsyncSocketBase.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/Logger.hpp"

#include <boost/asio/error.hpp>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace Vantrel {
namespace {

constexpr unsigned kSqEntries = 4096;
constexpr unsigned kCqEntries = 4 * kSqEntries;
constexpr unsigned kBufferGroup = 0;
constexpr unsigned kCompletionsPerTurn = 256;
/// Submissions tried for a free SQE before the operation is dropped or deferred.
constexpr unsigned kFullQueueAttempts = 8;
/// How long a refused submission (EAGAIN, EBUSY) waits for a completion, and a turn with
/// something deferred waits at most.
constexpr long long kRetryWaitNs = 10'000'000;
/// Header, source address and the largest datagram the relay takes; room for one more
/// byte would only turn an oversized datagram into a truncated one, which MSG_TRUNC reports.
constexpr std::size_t kBufferBytes =
    (sizeof(io_uring_recvmsg_out) + sizeof(sockaddr_in6) + PacketBuffer::kCapacity + 63) / 64 * 64;

// What a CQE's user data points at, in its low bits (every target is 8-byte aligned).
constexpr std::uint64_t kTagMask = 7;
constexpr std::uint64_t kReceiveTag = 0;
constexpr std::uint64_t kSendTag = 1;
constexpr std::uint64_t kWakeTag = 2;
constexpr std::uint64_t kCancelTag = 3;

std::atomic<int> gInjectedError{0};
std::atomic<unsigned> gInjectedFailures{0};

thread_local UringLoop* tCurrent = nullptr;
thread_local const IoThreadContext* tCurrentContext = nullptr;

std::string errorText(int negativeErrno) { return std::strerror(-negativeErrno); }

/// A ring as the I/O threads use it: single issuer with deferred task work (completions
/// are produced only when the thread waits, so they come in batches and no other thread
/// is interrupted), else cooperative task work, else plain, for older kernels.
int setUpRing(io_uring& ring) {
    const unsigned flagSets[] = {
        IORING_SETUP_CQSIZE | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
        IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN,
        IORING_SETUP_CQSIZE,
    };
    int result = -ENOSYS;
    for (const unsigned flags : flagSets) {
        io_uring_params params{};
        params.flags = flags;
        params.cq_entries = kCqEntries;
        result = io_uring_queue_init_params(kSqEntries, &ring, &params);
        if (result == 0) {
            return 0;
        }
        if (result != -EINVAL) {
            break;  // refused outright (ENOSYS, EPERM under seccomp, ENOMEM): no flags help
        }
    }
    return result;
}

} // namespace

struct UringLoop::SendOp {
    std::shared_ptr<AsyncSocketBase> socket;
    PacketBuffer* buffer = nullptr;
    msghdr message{};
    iovec vector{};
    sockaddr_in6 to{};
};

UringLoop::UringLoop(const IoThreadContext* context, unsigned bufferCount)
    : mContext(context), mBufferCount(std::bit_ceil(std::clamp(bufferCount, 1u, 32768u))) {
    mReceiveTemplate.msg_namelen = sizeof(sockaddr_in6);
}

UringLoop::~UringLoop() {
    for (const auto& socket : takeUnstarted()) {
        socket->mClosed.store(true);
    }
    if (mRingReady) {
        io_uring_queue_exit(&mRing);
    }
    if (mBuffersHeld) {
        // The kernel did not confirm the end of every operation: its memory stays.
        (void)mBuffers.release();
        for (auto& op : mSendOps) {
            op->buffer = nullptr;
        }
    } else if (mBufferRing != nullptr) {
        ::munmap(mBufferRing, mBufferRingBytes);
    }
    for (auto& op : mSendOps) {
        DataPool::instance().release(op->buffer);
    }
    if (mWake >= 0) {
        ::close(mWake);
    }
}

UringLoop* UringLoop::current(const IoThreadContext& context) {
    return tCurrentContext == &context ? tCurrent : nullptr;
}

bool UringLoop::setUp(std::string& why) {
    const int result = setUpRing(mRing);
    if (result != 0) {
        why = "no ring: " + errorText(result);
        return false;
    }
    mRingReady = true;
    mWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWake < 0) {
        why = std::string("no eventfd: ") + std::strerror(errno);
        return false;
    }
    mBufferRingBytes = mBufferCount * sizeof(io_uring_buf);
    void* memory = ::mmap(nullptr, mBufferRingBytes, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    if (memory == MAP_FAILED) {
        mBufferRingBytes = 0;
        why = std::string("no memory for the buffer ring: ") + std::strerror(errno);
        return false;
    }
    mBufferRing = static_cast<io_uring_buf_ring*>(memory);
    io_uring_buf_reg registration{};
    registration.ring_addr = reinterpret_cast<std::uint64_t>(mBufferRing);
    registration.ring_entries = mBufferCount;
    registration.bgid = kBufferGroup;
    const int registered = io_uring_register_buf_ring(&mRing, &registration, 0);
    if (registered != 0) {
        why = "no provided-buffer ring: " + errorText(registered);
        return false;
    }
    mBuffers = std::make_unique_for_overwrite<std::uint8_t[]>(mBufferCount * kBufferBytes);
    io_uring_buf_ring_init(mBufferRing);
    const int mask = io_uring_buf_ring_mask(mBufferCount);
    for (unsigned id = 0; id < mBufferCount; ++id) {
        io_uring_buf_ring_add(mBufferRing, mBuffers.get() + id * kBufferBytes, kBufferBytes,
                              static_cast<unsigned short>(id), mask, static_cast<int>(id));
    }
    io_uring_buf_ring_advance(mBufferRing, mBufferCount);
    mBuffersHeld = true;
    return true;
}

bool UringLoop::available(std::string& why) {
    // A loop of no context: set up on this thread, used once, dropped.
    UringLoop probe(nullptr, 1);
    if (!probe.setUp(why)) {
        return false;
    }
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no probe socket: ") + std::strerror(errno);
        return false;
    }
    bool received = false;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        io_uring_sqe* sqe = io_uring_get_sqe(&probe.mRing);
        io_uring_prep_recvmsg_multishot(sqe, fd, &probe.mReceiveTemplate, MSG_TRUNC);
        sqe->flags |= IOSQE_BUFFER_SELECT;
        sqe->buf_group = kBufferGroup;
        io_uring_sqe_set_data64(sqe, kReceiveTag);
        const char byte = 1;
        (void)io_uring_submit(&probe.mRing);
        (void)::sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&local), length);
        __kernel_timespec timeout{1, 0};
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe_timeout(&probe.mRing, &cqe, &timeout);
        if (waited == 0 && cqe != nullptr) {
            received = cqe->res > 0 && (cqe->flags & IORING_CQE_F_BUFFER) != 0 && (cqe->flags & IORING_CQE_F_MORE) != 0;
            if (!received) {
                why = "multishot receive refused: " + (cqe->res < 0 ? errorText(cqe->res) : std::string("no buffer"));
            }
            io_uring_cqe_seen(&probe.mRing, cqe);
        } else {
            why = "multishot receive gave no completion: " + errorText(waited);
        }
    } else {
        why = std::string("no probe address: ") + std::strerror(errno);
    }
    // Ends the receive before the socket and the buffers go; the buffers stay (leaked)
    // unless the kernel confirms the end.
    io_uring_sqe* cancel = io_uring_get_sqe(&probe.mRing);
    io_uring_prep_cancel64(cancel, kReceiveTag, 0);
    io_uring_sqe_set_data64(cancel, kCancelTag);
    (void)io_uring_submit(&probe.mRing);
    for (int attempt = 0; attempt < 20 && probe.mBuffersHeld; ++attempt) {
        __kernel_timespec timeout{0, 50'000'000};
        io_uring_cqe* cqe = nullptr;
        if (io_uring_wait_cqe_timeout(&probe.mRing, &cqe, &timeout) != 0 || cqe == nullptr) {
            continue;
        }
        if (io_uring_cqe_get_data64(cqe) == kReceiveTag && (cqe->flags & IORING_CQE_F_MORE) == 0) {
            probe.mBuffersHeld = false;
        }
        io_uring_cqe_seen(&probe.mRing, cqe);
    }
    ::close(fd);
    return received;
}

void UringLoop::wake() {
    if (mWake >= 0) {
        const std::uint64_t one = 1;
        const auto written = ::write(mWake, &one, sizeof one);
        (void)written;
    }
}

void UringLoop::watch(const std::shared_ptr<AsyncSocketBase>& socket) {
    {
        std::lock_guard lock(mCommandsMutex);
        mCommands.push_back(Command{true, socket});
        mHasCommands.store(true, std::memory_order_release);
    }
    wake();
}

void UringLoop::unwatch(const std::shared_ptr<AsyncSocketBase>& socket) {
    {
        std::lock_guard lock(mCommandsMutex);
        mCommands.push_back(Command{false, socket});
        mHasCommands.store(true, std::memory_order_release);
    }
    wake();
}

std::vector<std::shared_ptr<AsyncSocketBase>> UringLoop::takeUnstarted() {
    std::vector<Command> commands;
    {
        std::lock_guard lock(mCommandsMutex);
        commands.swap(mCommands);
        mHasCommands.store(false, std::memory_order_release);
    }
    std::vector<std::shared_ptr<AsyncSocketBase>> sockets;
    for (auto& command : commands) {
        if (command.watch) {
            command.socket->mLoop.store(nullptr);
            sockets.push_back(std::move(command.socket));
        }
    }
    return sockets;
}

void UringLoop::failSubmissionsForTest(int negativeErrno, unsigned count) {
    gInjectedError.store(negativeErrno, std::memory_order_relaxed);
    gInjectedFailures.store(count, std::memory_order_relaxed);
}

unsigned UringLoop::injectedFailuresLeft() { return gInjectedFailures.load(std::memory_order_relaxed); }

int UringLoop::submit(unsigned waitNr, bool bounded) {
    unsigned left = gInjectedFailures.load(std::memory_order_relaxed);
    while (left != 0 && !gInjectedFailures.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    if (left != 0) {
        return gInjectedError.load(std::memory_order_relaxed);
    }
    if (waitNr == 0) {
        return io_uring_submit(&mRing);
    }
    if (!bounded) {
        return io_uring_submit_and_wait(&mRing, waitNr);
    }
    __kernel_timespec timeout{0, kRetryWaitNs};
    io_uring_cqe* cqe = nullptr;
    return io_uring_submit_and_wait_timeout(&mRing, &cqe, waitNr, &timeout, nullptr);
}

bool UringLoop::onSubmitFailure(int result) {
    switch (result) {
    case -EINTR:
    case -ETIME:
        return true;
    case -EAGAIN:
    case -EBUSY:
        // The kernel takes nothing more until completions are reaped (or its resources come
        // back). Those already there the caller reaps; with none, wait for one, submitting
        // nothing, rather than asking again at once.
        if (io_uring_cq_ready(&mRing) == 0) {
            __kernel_timespec timeout{0, kRetryWaitNs};
            io_uring_cqe* cqe = nullptr;
            (void)io_uring_wait_cqe_timeout(&mRing, &cqe, &timeout);
        }
        return true;
    default:
        VT_RLOG_ERR("I/O thread: io_uring_enter failed: " << errorText(result));
        mFailed = true;
        return false;
    }
}

io_uring_sqe* UringLoop::nextSqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&mRing);
    // The submission queue is full: hand it over and take a fresh entry. Bounded: the
    // completions the kernel may be waiting for are reaped only when this turn ends.
    for (unsigned attempt = 0; sqe == nullptr && !mFailed && attempt < kFullQueueAttempts; ++attempt) {
        const int result = submit(0, false);
        if (result < 0 && !onSubmitFailure(result)) {
            break;
        }
        sqe = io_uring_get_sqe(&mRing);
    }
    return sqe;
}

void UringLoop::armReceive(AsyncSocketBase* socket) {
    io_uring_sqe* sqe = nextSqe();
    if (sqe == nullptr) {
        mUnarmed.push_back(socket);
        return;
    }
    // MSG_TRUNC: a datagram longer than the buffer reports its real length, so it is
    // refused rather than relayed cut short.
    io_uring_prep_recvmsg_multishot(sqe, socket->descriptor(), &mReceiveTemplate, MSG_TRUNC);
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = kBufferGroup;
    io_uring_sqe_set_data64(sqe, reinterpret_cast<std::uint64_t>(socket) | kReceiveTag);
}

void UringLoop::armWake() {
    io_uring_sqe* sqe = nextSqe();
    if (sqe == nullptr) {
        return;  // armed again next turn
    }
    io_uring_prep_poll_multishot(sqe, mWake, POLLIN);
    io_uring_sqe_set_data64(sqe, kWakeTag);
    mWakeArmed = true;
}

void UringLoop::queueSend(std::shared_ptr<AsyncSocketBase> socket, PacketBuffer* buffer, const sockaddr_in6& to,
                          socklen_t length) {
    SendOp* op = nullptr;
    if (mFreeSendOps.empty()) {
        mSendOps.push_back(std::make_unique<SendOp>());
        op = mSendOps.back().get();
    } else {
        op = mFreeSendOps.back();
        mFreeSendOps.pop_back();
    }
    op->socket = std::move(socket);
    op->buffer = buffer;
    op->to = to;
    op->vector.iov_base = buffer->data.get() + buffer->offset;
    op->vector.iov_len = buffer->size > buffer->offset ? buffer->size - buffer->offset : 0;
    op->message = msghdr{};
    op->message.msg_name = &op->to;
    op->message.msg_namelen = length;
    op->message.msg_iov = &op->vector;
    op->message.msg_iovlen = 1;
    io_uring_sqe* sqe = nextSqe();
    if (sqe == nullptr) {
        // The kernel takes no more now: the datagram is dropped, as a full socket buffer
        // drops it.
        const std::shared_ptr<AsyncSocketBase> owner = std::move(op->socket);
        op->buffer = nullptr;
        mFreeSendOps.push_back(op);
        DataPool::instance().release(buffer);
        owner->reportSend(boost::asio::error::no_buffer_space);
        return;
    }
    // MSG_DONTWAIT: a full socket buffer drops the datagram at once, as a direct send
    // would, instead of holding it (and every later one) back.
    io_uring_prep_sendmsg(sqe, op->socket->descriptor(), &op->message, MSG_DONTWAIT | MSG_NOSIGNAL);
    io_uring_sqe_set_data64(sqe, reinterpret_cast<std::uint64_t>(op) | kSendTag);
    ++mSendsInFlight;
}

void UringLoop::run(const std::atomic<bool>& stopping) {
    tCurrent = this;
    tCurrentContext = mContext;
    armWake();
    std::array<io_uring_cqe*, kCompletionsPerTurn> completions{};
    while (!stopping.load(std::memory_order_acquire)) {
        armDeferred();
        if (mHasCommands.load(std::memory_order_acquire)) {
            runCommands();
        }
        if (mFailed) {
            break;
        }
        // One system call: this turn's sends and re-arms go in, the next completions come
        // out. With something left for a later turn (no SQE was free), the wait is bounded:
        // the wake poll may be among it, and nothing else might end the wait.
        const bool deferred =
            !mWakeArmed || !mUnarmed.empty() || mHasCommands.load(std::memory_order_acquire);
        const int result = submit(1, deferred);
        if (result < 0 && !onSubmitFailure(result)) {
            break;
        }
        // At most one batch per turn, so the sends it makes leave with the next submission
        // rather than waiting behind a long run of completions.
        const unsigned count = io_uring_peek_batch_cqe(&mRing, completions.data(), kCompletionsPerTurn);
        for (unsigned i = 0; i < count; ++i) {
            // A callback that throws must not take the process down; the datagram is lost.
            try {
                onCompletion(*completions[i]);
            } catch (const std::exception& e) {
                VT_RLOG_ERR("I/O thread caught an exception: " << e.what());
            }
        }
        io_uring_cq_advance(&mRing, count);
        if (mRecycled != 0) {
            io_uring_buf_ring_advance(mBufferRing, static_cast<int>(mRecycled));
            mRecycled = 0;
        }
        if (mFailed) {
            break;
        }
    }
    drain();
    tCurrent = nullptr;
    tCurrentContext = nullptr;
}

void UringLoop::armDeferred() {
    if (!mWakeArmed) {
        armWake();
    }
    std::vector<AsyncSocketBase*> unarmed;
    unarmed.swap(mUnarmed);
    for (AsyncSocketBase* socket : unarmed) {
        const auto it = mWatched.find(socket);
        if (it == mWatched.end()) {
            continue;
        }
        if (it->second.ending || socket->isClosed()) {
            // No receive of it is in the kernel: let it go as its last CQE would have.
            socket->mLoop.store(nullptr);
            const auto owner = std::move(it->second.owner);
            mWatched.erase(it);
            continue;
        }
        armReceive(socket);
    }
}

void UringLoop::runCommands() {
    std::vector<Command> commands;
    {
        std::lock_guard lock(mCommandsMutex);
        commands.swap(mCommands);
        mHasCommands.store(false, std::memory_order_release);
    }
    for (auto& command : commands) {
        AsyncSocketBase* socket = command.socket.get();
        auto it = mWatched.find(socket);
        if (command.watch) {
            if (it != mWatched.end() || socket->isClosed()) {
                if (it == mWatched.end()) {
                    socket->mLoop.store(nullptr);
                }
                continue;
            }
            mWatched.emplace(socket, Watched{std::move(command.socket), false});
            armReceive(socket);
        } else if (it != mWatched.end() && !it->second.ending) {
            io_uring_sqe* sqe = nextSqe();
            if (sqe == nullptr) {
                // Asked again next turn.
                std::lock_guard lock(mCommandsMutex);
                mCommands.push_back(std::move(command));
                mHasCommands.store(true, std::memory_order_release);
                continue;
            }
            it->second.ending = true;
            io_uring_prep_cancel64(sqe, reinterpret_cast<std::uint64_t>(socket) | kReceiveTag, 0);
            io_uring_sqe_set_data64(sqe, kCancelTag);
        }
    }
}

void UringLoop::onCompletion(const io_uring_cqe& cqe) {
    const std::uint64_t data = io_uring_cqe_get_data64(&cqe);
    switch (data & kTagMask) {
    case kReceiveTag:
        onReceive(reinterpret_cast<AsyncSocketBase*>(data & ~kTagMask), cqe);
        break;
    case kSendTag:
        onSend(reinterpret_cast<SendOp*>(data & ~kTagMask), cqe);
        break;
    case kWakeTag: {
        std::uint64_t value = 0;
        const auto got = ::read(mWake, &value, sizeof value);
        (void)got;
        if ((cqe.flags & IORING_CQE_F_MORE) == 0) {
            mWakeArmed = false;
            armWake();
        }
        break;
    }
    default:
        break;  // a cancel's own completion: the receive it ends reports separately
    }
}

void UringLoop::onReceive(AsyncSocketBase* socket, const io_uring_cqe& cqe) {
    if ((cqe.flags & IORING_CQE_F_BUFFER) != 0) {
        const unsigned bufferId = cqe.flags >> IORING_CQE_BUFFER_SHIFT;
        std::uint8_t* block = mBuffers.get() + static_cast<std::size_t>(bufferId) * kBufferBytes;
        io_uring_recvmsg_out* out =
            cqe.res > 0 ? io_uring_recvmsg_validate(block, cqe.res, &mReceiveTemplate) : nullptr;
        if (out != nullptr && !socket->isClosed()) {
            if ((out->flags & MSG_TRUNC) != 0 || out->payloadlen > PacketBuffer::kCapacity) {
                socket->deliverFailure(boost::asio::error::message_size);
            } else {
                PacketBuffer* buffer = DataPool::instance().allocate();
                std::memcpy(buffer->data.get(), io_uring_recvmsg_payload(out, &mReceiveTemplate), out->payloadlen);
                buffer->size = out->payloadlen;
                buffer->offset = 0;
                sockaddr_in6 source{};
                std::memcpy(&source, io_uring_recvmsg_name(out),
                            std::min<std::size_t>(out->namelen, sizeof source));
                socket->deliver(source, buffer);
            }
        }
        recycle(bufferId);
    } else if (cqe.res < 0 && cqe.res != -ECANCELED && cqe.res != -ENOBUFS && !socket->isClosed()) {
        // An error report of an earlier send (ICMP) ends the multishot receive; it is
        // delivered and the receive armed again below.
        socket->deliverFailure(boost::system::error_code(-cqe.res, boost::system::system_category()));
    }
    if ((cqe.flags & IORING_CQE_F_MORE) != 0) {
        return;
    }
    const auto it = mWatched.find(socket);
    if (it == mWatched.end()) {
        return;
    }
    if (it->second.ending || socket->isClosed()) {
        socket->mLoop.store(nullptr);
        // May be the last reference: the socket is destroyed (and its descriptor closed) here.
        const auto owner = std::move(it->second.owner);
        mWatched.erase(it);
        return;
    }
    // Out of buffers or ended by an error: the datagrams still queued are read on re-arming.
    armReceive(socket);
}

void UringLoop::onSend(SendOp* op, const io_uring_cqe& cqe) {
    --mSendsInFlight;
    const std::shared_ptr<AsyncSocketBase> socket = std::move(op->socket);
    PacketBuffer* buffer = op->buffer;
    op->buffer = nullptr;
    mFreeSendOps.push_back(op);
    if (cqe.res >= 0) {
        socket->reportSend({});
    } else {
        socket->reportSend(boost::system::error_code(-cqe.res, boost::system::system_category()));
    }
    DataPool::instance().release(buffer);
}

void UringLoop::recycle(unsigned bufferId) {
    io_uring_buf_ring_add(mBufferRing, mBuffers.get() + static_cast<std::size_t>(bufferId) * kBufferBytes,
                          kBufferBytes, static_cast<unsigned short>(bufferId), io_uring_buf_ring_mask(mBufferCount),
                          static_cast<int>(mRecycled));
    ++mRecycled;
}

void UringLoop::drain() {
    if (!mRingReady) {
        return;
    }
    for (auto& [socket, watched] : mWatched) {
        watched.ending = true;
    }
    // Those whose receive found no SQE have none in the kernel to wait for.
    for (AsyncSocketBase* socket : mUnarmed) {
        if (const auto it = mWatched.find(socket); it != mWatched.end()) {
            cutLoose(*socket);
            const auto owner = std::move(it->second.owner);
            mWatched.erase(it);
        }
    }
    mUnarmed.clear();
    if (io_uring_sqe* sqe = nextSqe()) {
        io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
        io_uring_sqe_set_data64(sqe, kCancelTag);
    }
    // Bounded: a kernel that does not end a receive within this keeps the buffers (leaked
    // on purpose rather than freed under it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool wakeEnded = !mWakeArmed;
    while ((!mWatched.empty() || mSendsInFlight != 0 || !wakeEnded) && std::chrono::steady_clock::now() < deadline) {
        (void)io_uring_submit(&mRing);
        __kernel_timespec timeout{0, 50'000'000};
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe_timeout(&mRing, &cqe, &timeout);
        if (waited != 0 || cqe == nullptr) {
            if (waited != -ETIME && waited != -EINTR && waited != -EAGAIN && waited != -EBUSY) {
                break;  // the ring is unusable: what it holds stays with the kernel
            }
            continue;
        }
        const std::uint64_t data = io_uring_cqe_get_data64(cqe);
        if ((data & kTagMask) == kWakeTag) {
            wakeEnded = wakeEnded || (cqe->flags & IORING_CQE_F_MORE) == 0;
        } else if ((data & kTagMask) == kReceiveTag && data != kReceiveTag) {
            auto* socket = reinterpret_cast<AsyncSocketBase*>(data & ~kTagMask);
            if ((cqe->flags & IORING_CQE_F_BUFFER) != 0) {
                recycle(cqe->flags >> IORING_CQE_BUFFER_SHIFT);
            }
            if ((cqe->flags & IORING_CQE_F_MORE) == 0) {
                const auto it = mWatched.find(socket);
                if (it != mWatched.end()) {
                    cutLoose(*socket);
                    const auto owner = std::move(it->second.owner);
                    mWatched.erase(it);
                }
            }
        } else if ((data & kTagMask) == kSendTag) {
            onSend(reinterpret_cast<SendOp*>(data & ~kTagMask), *cqe);
        }
        io_uring_cqe_seen(&mRing, cqe);
    }
    if (mWatched.empty() && mSendsInFlight == 0) {
        mBuffersHeld = false;
    }
    // Whatever is left is cut loose; its memory stays if the kernel may still use it.
    for (auto& [socket, watched] : mWatched) {
        cutLoose(*socket);
    }
    mWatched.clear();
}

void UringLoop::cutLoose(AsyncSocketBase& socket) {
    socket.mLoop.store(nullptr);
    socket.mClosed.store(true);
}

} // namespace Vantrel
