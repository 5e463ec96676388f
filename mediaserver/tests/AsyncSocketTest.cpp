/*
 * Exercises the UDP socket layer over loopback, on whichever back end the run selects and on
 * io_uring with simulated refusals. A test opens sockets on an IoThreadContext, sends tagged
 * datagrams from a Phone, and judges order, loss and blocking by the tags that reach the callbacks
 * or come back. Callbacks run on I/O threads while the test body waits on atomics, so what they
 * share is atomic or published through one. Setup runs context, pool, socket; teardown closes
 * sockets, joins the threads, then frees sockets, context and pool. A buffer given to a callback
 * must be released to the DataPool or handed on to send().
 */
#include "mediaserver/AsyncSocketBase.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/IoThreadContext.hpp"
#include "mediaserver/UringLoop.hpp"
#include "mediaserver/tests/RelayHarness.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <thread>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace Vantrel::test {
namespace {

/// A socket of the layer whose receive callback the test supplies.
class TestSocket final : public AsyncUdpSocketBase {
public:
    explicit TestSocket(IoThreadContext& io) : AsyncUdpSocketBase(io) {}

    // Asks the kernel for the port, since the sockets here are mostly bound to port 0. Reading
    // through sockaddr_in6 works for an IPv4 address too, because the port sits at the same offset
    // in both structures.
    [[nodiscard]] std::uint16_t port() const {
        sockaddr_in6 local{};
        socklen_t length = sizeof local;
        ::getsockname(descriptor(), reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin6_port);
    }

    // Must be set before receive() is called: a datagram that finds it empty would make the call
    // throw on an I/O thread.
    std::function<void(PacketBuffer*)> onDatagram;

protected:
    // Passes ownership of the buffer to the callback, which runs on the I/O thread serving the
    // socket.
    void onReceiveSuccess(const boost::asio::ip::address&, std::uint16_t, PacketBuffer* buffer) override {
        onDatagram(buffer);
    }
    // Failures are swallowed here and in onSendFailure, so a test notices one only as a datagram
    // that does not arrive.
    void onReceiveFailure(const boost::system::error_code&) override {}
    void onSendSuccess() override {}
    void onSendFailure(const boost::system::error_code&) override {}
};

class AsyncSocketLayer : public testing::Test {
protected:
    // The pool is set up from the context's thread ids, hence after the context has started and
    // before a socket is opened. A ringBuffers of 0 is what tests pass when they do not care about
    // the number of receive buffers.
    void start(unsigned threads, unsigned ringBuffers = 0) {
        mIo = std::make_unique<IoThreadContext>(threads, testBackend(), ringBuffers);
        mIo->start();
        DataPool::instance().init(mIo->threadIds(), 64);
    }
    // The order matters. A callback may still be running until join() returns, so sockets are
    // freed only after it; the context they were built on goes next, and the pool last, once
    // nobody can hold a buffer. This also runs after a skipped test, where the socket list is
    // simply empty.
    void TearDown() override {
        for (auto& socket : mSockets) {
            socket->close();
        }
        mIo->stop();
        mIo->join();
        mSockets.clear();
        mIo.reset();
        DataPool::instance().clear();
    }
    // Binds to a free loopback port chosen by the kernel and installs the callback before
    // receiving starts, as a datagram may come in at once. bind() returns an error code, so false
    // means success. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::shared_ptr<TestSocket> open(std::function<void(PacketBuffer*)> onDatagram) {
        auto socket = std::make_shared<TestSocket>(*mIo);
        EXPECT_FALSE(socket->bind(boost::asio::ip::make_address("127.0.0.1"), 0));
        socket->onDatagram = std::move(onDatagram);
        EXPECT_TRUE(socket->receive());
        mSockets.push_back(socket);
        return socket;
    }

    std::unique_ptr<IoThreadContext> mIo;
    std::vector<std::shared_ptr<TestSocket>> mSockets;
};

// Reads the tag from bytes 12 to 15, high byte first: 0, 0, 1, 2 gives 258. The casts come before
// the shifts because a byte would otherwise widen to a signed int, which a shift by 24 can
// overflow.
std::uint32_t tagOf(const PacketBuffer& buffer) {
    const std::uint8_t* data = buffer.data.get();
    return static_cast<std::uint32_t>(data[12]) << 24 | static_cast<std::uint32_t>(data[13]) << 16 |
           static_cast<std::uint32_t>(data[14]) << 8 | data[15];
}

TEST_F(AsyncSocketLayer, aSocketHeldUpInItsCallbackHoldsUpNoOtherSocket) {
    start(2);
    if (mIo->backend() == IoBackend::IoUring) {
        GTEST_SKIP() << "io_uring: a socket stays on one thread, whose other sockets it may hold up";
    }
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    std::atomic<int> slowGot{0};
    std::atomic<int> otherGot{0};
    std::atomic<bool> slowDone{false};
    auto slow = open([&](PacketBuffer* buffer) {
        DataPool::instance().release(buffer);
        ++slowGot;
        // Blocks this I/O thread until the test sets the promise. The counter is raised first, so
        // the test can tell that the thread is held.
        goSignal.wait();
        slowDone = true;
    });
    auto other = open([&](PacketBuffer* buffer) {
        DataPool::instance().release(buffer);
        ++otherGot;
    });
    Phone phone;
    phone.sendTag(slow->port(), 1);
    ASSERT_TRUE(waitFor([&] { return slowGot == 1; }));
    phone.sendTag(other->port(), 2);
    phone.sendTag(other->port(), 3);
    EXPECT_TRUE(waitFor([&] { return otherGot == 2; }));
    go.set_value();
    // Waits for the held callback to get past its last use of the locals it captured by reference,
    // which vanish when the test returns.
    ASSERT_TRUE(waitFor([&] { return slowDone.load(); }));
}

TEST_F(AsyncSocketLayer, oneSocketIsServedByOneThreadAtATimeInArrivalOrder) {
    start(4);
    constexpr std::uint32_t kCount = 2000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::uint32_t> tags;  // written by one callback at a time, or TSan says otherwise
    std::atomic<std::uint32_t> got{0};
    auto socket = open([&](PacketBuffer* buffer) {
        // fetch_add returns the earlier value, so anything but 0 means another thread is inside
        // the callback at this moment.
        if (inside.fetch_add(1) != 0) {
            ++overlaps;
        }
        tags.push_back(tagOf(*buffer));
        DataPool::instance().release(buffer);
        inside.fetch_sub(1);
        // Comes last and with release order: the test's acquire load then sees the tags pushed
        // before it, which makes reading the plain vector sound.
        got.fetch_add(1, std::memory_order_release);
    });
    Phone phone;
    // In rounds that the socket buffer surely holds, so nothing is lost to the system.
    constexpr std::uint32_t kRound = 100;
    // With rounds of 100, the first wait comes at i = 99 and asks for 100 datagrams. As 2000 is a
    // multiple of 100, the last wait covers the whole run and the vector is no longer being
    // written when it is checked below.
    for (std::uint32_t i = 0; i < kCount; ++i) {
        phone.sendTag(socket->port(), i);
        if ((i + 1) % kRound == 0) {
            ASSERT_TRUE(waitFor([&] { return got.load(std::memory_order_acquire) == i + 1; })) << i;
        }
    }
    EXPECT_EQ(overlaps, 0);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(tags[i], i) << "datagram " << i << " out of order";
    }
}

// Automatic leaves the choice to the context, so there is nothing to compare in that case.
TEST_F(AsyncSocketLayer, runsOnTheBackEndAskedFor) {
    start(2);
    if (testBackend() != IoBackend::Automatic) {
        EXPECT_EQ(mIo->backend(), testBackend());
    }
}

/// Makes io_uring_setup fail with EPERM on the calling thread and the threads it starts,
/// as a container's seccomp profile does. False when the system refuses the filter.
bool forbidIoUringHere() {
    // Loads the system call number and compares it. On a match the jump skips nothing and reaches
    // the EPERM return; otherwise it skips one instruction and lands on the allow.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // An unprivileged thread may install a filter only after giving up new privileges, so the
    // first call must succeed before the second is tried. Neither step can be undone, which is why
    // the caller uses a thread it can throw away.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

TEST(AsyncSocketBackEnd, fallsBackToEpollWhereTheSystemRefusesIoUring) {
    // On a thread of its own: the filter stays with it and the I/O threads it starts.
    bool filtered = false;
    IoBackend chosen = IoBackend::Automatic;
    // Stays empty if binding, receiving or the echo fails, and so compares unequal to 7 at the
    // end. These plain variables are written by the confined thread and read after join(), which
    // orders the accesses.
    std::optional<std::uint32_t> echoed;
    std::thread confined([&] {
        filtered = forbidIoUringHere();
        if (!filtered) {
            return;
        }
        IoThreadContext io(2, IoBackend::IoUring);
        io.start();
        chosen = io.backend();
        DataPool::instance().init(io.threadIds(), 16);
        Phone phone;
        auto socket = std::make_shared<TestSocket>(io);
        if (!socket->bind(boost::asio::ip::make_address("127.0.0.1"), 0)) {
            const TransportTuple back(TransportType::UDP, boost::asio::ip::make_address("127.0.0.1"), phone.port());
            // Captures the shared pointer by reference, since a copy stored in the socket's own
            // callback would keep the socket alive for good. The local must therefore outlast the
            // callbacks, so it is reset only after io.join(). The buffer is not released here
            // because send() takes it over.
            socket->onDatagram = [&socket, back](PacketBuffer* buffer) { socket->send(back, 0, buffer); };
            if (socket->receive()) {
                phone.sendTag(socket->port(), 7);
                echoed = phone.receiveTag();
            }
            socket->close();
        }
        io.stop();
        io.join();
        socket.reset();
        DataPool::instance().clear();
    });
    confined.join();
    if (!filtered) {
        GTEST_SKIP() << "no seccomp filter here";
    }
    EXPECT_EQ(chosen, IoBackend::Epoll);
    EXPECT_EQ(echoed, std::optional<std::uint32_t>(7)) << "the epoll fallback must carry datagrams";
}

TEST_F(AsyncSocketLayer, aBacklogLargerThanTheReceiveBuffersArrivesWholeAndInOrder) {
    start(1, 16);
    // Far more datagrams than an io_uring thread has receive buffers pile up while the
    // thread is held up; once it goes on they must all come, in order (the socket buffer
    // holds them: 20-byte datagrams, well under its size).
    constexpr std::uint32_t kBacklog = 1000;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    std::vector<std::uint32_t> tags;  // one callback at a time
    std::atomic<std::uint32_t> got{0};
    auto socket = open([&](PacketBuffer* buffer) {
        tags.push_back(tagOf(*buffer));
        DataPool::instance().release(buffer);
        // Only the first callback sees 0 and blocks. The count is raised before the wait, so the
        // test knows the thread is held before it sends the other 1000 datagrams; together they
        // make the 1001 awaited below.
        if (got.fetch_add(1, std::memory_order_release) == 0) {
            goSignal.wait();
        }
    });
    Phone phone;
    phone.sendTag(socket->port(), 0);
    ASSERT_TRUE(waitFor([&] { return got.load(std::memory_order_acquire) == 1; }));
    for (std::uint32_t i = 1; i <= kBacklog; ++i) {
        phone.sendTag(socket->port(), i);
    }
    go.set_value();
    ASSERT_TRUE(waitFor([&] { return got.load(std::memory_order_acquire) == kBacklog + 1; }))
        << got.load() << " of " << kBacklog + 1;
    for (std::uint32_t i = 0; i <= kBacklog; ++i) {
        ASSERT_EQ(tags[i], i) << "datagram " << i << " out of order";
    }
}

TEST_F(AsyncSocketLayer, aClosedSocketGivesItsPortBack) {
    start(2);
    std::atomic<int> got{0};
    auto socket = open([&](PacketBuffer* buffer) {
        DataPool::instance().release(buffer);
        ++got;
    });
    const std::uint16_t port = socket->port();
    Phone phone;
    phone.sendTag(port, 1);
    ASSERT_TRUE(waitFor([&] { return got == 1; }));
    socket->close();
    // Drops the fixture's reference as well as the local one, so that the test itself no longer
    // keeps the socket alive.
    mSockets.clear();
    socket.reset();

    // The thread serving it may still be finishing its round; it lets go right after.
    EXPECT_TRUE(waitFor([&] {
        // Each attempt uses a new socket, and bind() reports an error while the port is still
        // taken. The one that succeeds is freed as the lambda returns.
        auto again = std::make_shared<TestSocket>(*mIo);
        return !again->bind(boost::asio::ip::make_address("127.0.0.1"), port);
    }));
}

TEST_F(AsyncSocketLayer, sendsFromAnyThreadLeaveInOrderAndClosedSocketsSendNothing) {
    start(2);
    auto socket = open([](PacketBuffer* buffer) { DataPool::instance().release(buffer); });
    Phone phone;
    const TransportTuple to(TransportType::UDP, boost::asio::ip::make_address("127.0.0.1"), phone.port());
    for (std::uint32_t tag = 1; tag <= 3; ++tag) {
        // Builds the datagram by hand on the test's thread, which is not an I/O thread. The size
        // must be set along with the bytes, and the buffer belongs to send() from the call on.
        PacketBuffer* buffer = DataPool::instance().allocate();
        const auto bytes = Phone::tagged(tag);
        std::copy(bytes.begin(), bytes.end(), buffer->data.get());
        buffer->size = static_cast<std::uint32_t>(bytes.size());
        socket->send(to, 0, buffer);
    }
    for (std::uint32_t tag = 1; tag <= 3; ++tag) {
        EXPECT_EQ(phone.receiveTag(), tag);
    }
    EXPECT_EQ(phone.lastSourcePort(), socket->port());
    socket->close();
    socket->send(to, 0, DataPool::instance().allocate());
    EXPECT_FALSE(phone.hasPending());
}

/// One io_uring thread (whatever the run's back end) with an echoing socket, whose
/// submissions the test makes the kernel seem to refuse.
class RefusedSubmissions : public testing::Test {
protected:
    void SetUp() override {
        mIo = std::make_unique<IoThreadContext>(1, IoBackend::IoUring);
        mIo->start();
        // The context may have fallen back to another back end, where injected refusals would mean
        // nothing. A skip here leaves the socket null and TearDown still runs, hence the check
        // there.
        if (mIo->backend() != IoBackend::IoUring) {
            std::string why;
            (void)UringLoop::available(why);
            GTEST_SKIP() << "io_uring not available: " << why;
        }
        DataPool::instance().init(mIo->threadIds(), 64);
        mSocket = std::make_shared<TestSocket>(*mIo);
        ASSERT_FALSE(mSocket->bind(boost::asio::ip::make_address("127.0.0.1"), 0));
        const TransportTuple back(TransportType::UDP, boost::asio::ip::make_address("127.0.0.1"), mPhone.port());
        mSocket->onDatagram = [this, back](PacketBuffer* buffer) {
            // The burst tag gives 4999 copies plus the original, 5000 sends in one callback; other
            // tags give a single echo. The original goes last because the copies are read from it,
            // and it is handed over once sent.
            const std::uint32_t burst = tagOf(*buffer) == kBurstTag ? kBurst : 1;
            for (std::uint32_t i = 1; i < burst; ++i) {
                PacketBuffer* copy = DataPool::instance().allocate();
                std::copy(buffer->data.get(), buffer->data.get() + buffer->size, copy->data.get());
                copy->size = buffer->size;
                mSocket->send(back, 0, copy);
            }
            mSocket->send(back, 0, buffer);
            // Raised after the final send, so it is reached only when the callback has got through
            // its whole burst.
            mCallbacks.fetch_add(1);
        };
        ASSERT_TRUE(mSocket->receive());
        // Proves the round trip before a refusal is injected, so a later failure can be put down
        // to the injection.
        ASSERT_TRUE(echoes(1));
    }
    void TearDown() override {
        // Ends the injection first, so that closing and stopping do not run into refusals. The
        // setting is static, not tied to this context, and could otherwise carry over into the
        // next test.
        UringLoop::failSubmissionsForTest(0, 0);
        if (mSocket) {
            mSocket->close();
        }
        mIo->stop();
        mIo->join();
        mSocket.reset();
        mIo.reset();
        DataPool::instance().clear();
    }
    // Judges only the next datagram to arrive, so a leftover from earlier traffic makes it return
    // false. Callers must have drained the phone first.
    bool echoes(std::uint32_t tag) {
        mPhone.sendTag(mSocket->port(), tag);
        return mPhone.receiveTag() == tag;
    }

    /// Sends from the loop thread in one callback: more than its submission queue holds.
    static constexpr std::uint32_t kBurstTag = 99;
    static constexpr std::uint32_t kBurst = 5000;
    std::unique_ptr<IoThreadContext> mIo;
    std::shared_ptr<TestSocket> mSocket;
    Phone mPhone;
    std::atomic<int> mCallbacks{0};
};

// One kind of refusal; error is a negated errno value, the form in which io_uring reports
// failures.
struct RefusalCase {
    const char* name;
    int error;
    bool waitsForCompletions;  ///< false: retried at once (a signal)
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class RefusedSubmission : public RefusedSubmissions, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedSubmission, isWaitedOutWithoutSpinningAndLosesNothing) {
    const auto& c = GetParam();
    constexpr unsigned kRefusals = 40;
    // Armed before the datagram is sent, so that the submissions the echo leads to meet the
    // refusals.
    UringLoop::failSubmissionsForTest(c.error, kRefusals);
    const auto begin = std::chrono::steady_clock::now();
    // The echo's send waits in the submission queue until the kernel takes it again.
    mPhone.sendTag(mSocket->port(), 5);
    ASSERT_TRUE(waitFor([] { return UringLoop::injectedFailuresLeft() == 0; }, std::chrono::milliseconds(10000)));
    const auto took = std::chrono::steady_clock::now() - begin;
    if (c.waitsForCompletions) {
        // Nothing completes meanwhile: each refusal waits its 10 ms out.
        EXPECT_GE(took, kRefusals * std::chrono::milliseconds(10) * 3 / 4) << "the loop spun on the refusals";
    }
    EXPECT_EQ(mPhone.receiveTag(), 5u) << "the send held back by the refusals must leave";
    EXPECT_TRUE(echoes(6));
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedSubmission,
                         testing::Values(RefusalCase{"again", -EAGAIN, true}, RefusalCase{"busy", -EBUSY, true},
                                         RefusalCase{"interrupted", -EINTR, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefusedSubmissions, aFullQueueTheKernelKeepsRefusingDropsSendsInsteadOfSpinning) {
    // About a billion refusals, which at one per wait will not run out during the test; the kernel
    // thus seems to refuse until the count is reset below.
    UringLoop::failSubmissionsForTest(-EAGAIN, 1u << 30);
    const int before = mCallbacks.load();
    mPhone.sendTag(mSocket->port(), kBurstTag);
    EXPECT_TRUE(waitFor([&] { return mCallbacks.load() == before + 1; }, std::chrono::milliseconds(5000)))
        << "the loop is stuck on a full submission queue";
    UringLoop::failSubmissionsForTest(0, 0);
    // Empties the phone of whatever part of the burst got out. The number is not checked, as sends
    // may be dropped, but one left behind would be taken for the answer to tag 7.
    while (mPhone.receive(200)) {
    }
    EXPECT_TRUE(echoes(7)) << "the loop must go on once the kernel takes submissions again";
}

// A single refusal is enough, as this error is not retried. The test does not close the socket
// itself, so isClosed() turning true shows that the stopping loop did. TearDown then closes it
// again and joins a thread whose loop has already ended.
TEST_F(RefusedSubmissions, anErrorNoWaitMendsStopsTheLoopAndLetsItsSocketsGo) {
    UringLoop::failSubmissionsForTest(-EBADF, 1);
    mPhone.sendTag(mSocket->port(), 8);
    EXPECT_TRUE(waitFor([&] { return mSocket->isClosed(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(UringLoop::injectedFailuresLeft(), 0u);
}

} // namespace
} // namespace Vantrel::test
