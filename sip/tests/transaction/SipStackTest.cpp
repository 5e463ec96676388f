#include "sip/tests/support/IoLoop.hpp"
#include "sip/transaction/SipStack.hpp"
#include "sip/util/Log.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace sip {
namespace {

namespace asio = boost::asio;

/// Throws on its first request, answers the others with 200.
class ThrowingUser final : public TransactionUser {
public:
    SipStack* stack = nullptr;
    int seen = 0;
    void onRequest(TransactionId id, SipMessage&& request, const Tuple&, const Tuple&) override
    {
        if (++seen == 1)
            throw std::runtime_error("handler fault");
        (void)stack->transactions().sendResponse(id, SipMessage::makeResponse(request, 200));
    }
    void onResponse(TransactionId, const SipMessage&, const ResponseOrigin&) override {}
    void onAck(const SipMessage&, const Tuple&, const Tuple&) override {}
    void onCancel(TransactionId, const SipMessage&) override {}
};

std::string options(std::uint16_t port, std::string_view branch)
{
    return "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=" +
           std::string(branch) + "\r\nFrom: <sip:b@c>;tag=1\r\nTo: <sip:a@d>\r\nCall-ID: " + std::string(branch) +
           "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

TEST(SipStackThread, anExceptionFromTheUserDoesNotStopTheStack)
{
    Log::setExternalLogger([](const LogRecord&) { return false; });   // the fault is expected
    ThrowingUser user;
    SipStack stack(user);
    user.stack = &stack;
    Tuple local;
    TransportSettings settings;
    ASSERT_EQ(stack.transports().addTransport(settings, &local), TransportResult::Ok);
    stack.run();
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = socket.local_endpoint().port();
    const asio::ip::udp::endpoint to(local.address, local.port);
    socket.send_to(asio::buffer(options(port, "z9hG4bKfirst")), to);
    socket.send_to(asio::buffer(options(port, "z9hG4bKsecond")), to);
    // The faulty first request is answered 500, the second 200: the stack goes on.
    std::map<std::string, std::string> statusByBranch;
    std::array<char, 4096> buffer{};
    for (int i = 0; i < 2; ++i) {
        pollfd pfd{socket.native_handle(), POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(test::kWait).count())), 1);
        asio::ip::udp::endpoint from;
        const std::string answer(buffer.data(), socket.receive_from(asio::buffer(buffer), from));
        const std::string branch = answer.find("z9hG4bKfirst") != std::string::npos ? "first" : "second";
        statusByBranch[branch] = answer.substr(0, answer.find("\r\n"));
    }
    EXPECT_EQ(statusByBranch["first"], "SIP/2.0 500 Server Internal Error");
    EXPECT_EQ(statusByBranch["second"], "SIP/2.0 200 OK");
    stack.stop();
    Log::setExternalLogger(nullptr);
}

/// Waits for the first response a client transaction gets.
class ResponseWaiter final : public TransactionUser {
public:
    void onRequest(TransactionId, SipMessage&&, const Tuple&, const Tuple&) override {}
    void onResponse(TransactionId, const SipMessage& response, const ResponseOrigin& origin) override
    {
        std::lock_guard lock(mutex);
        status = response.statusCode();
        local = origin.isLocal;
        changed.notify_all();
    }
    void onAck(const SipMessage&, const Tuple&, const Tuple&) override {}
    void onCancel(TransactionId, const SipMessage&) override {}
    std::mutex mutex;
    std::condition_variable changed;
    int status = 0;
    bool local = false;
};

// A request started outside the stack's own entries (here a bare handler on its loop, as
// a DNS answer's is) must still arm the wake-up: its retransmissions go out and Timer F
// ends it with a local 408.
TEST(SipStackThread, timersArmedFromAnyHandlerFire)
{
    ResponseWaiter user;
    SipStack stack(user);
    TimerSettings timers;
    timers.t1 = std::chrono::milliseconds(10);
    stack.transactions().setTimers(timers);
    TransportSettings settings;
    ASSERT_EQ(stack.transports().addTransport(settings), TransportResult::Ok);
    asio::io_context io;
    asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const Tuple target{silent.local_endpoint().address(), silent.local_endpoint().port(), TransportType::Udp, 0, 0, {}, {}};
    stack.run();
    asio::post(stack.io(), [&stack, target] {
        SipMessage options = SipMessage::makeRequest("OPTIONS", Uri::fromString("sip:x@127.0.0.1"));
        options.add(HeaderType::From, "<sip:a@b>;tag=1");
        options.add(HeaderType::To, "<sip:x@127.0.0.1>");
        options.add(HeaderType::CallId, "any-entry");
        options.add(HeaderType::CSeq, "1 OPTIONS");
        options.add(HeaderType::MaxForwards, "70");
        if (!stack.transactions().addVia(options, target))
            return;
        TransactionId id = 0;
        (void)stack.transactions().sendRequest(std::move(options), target, id);
    });
    std::unique_lock lock(user.mutex);
    ASSERT_TRUE(user.changed.wait_for(lock, std::chrono::seconds(20), [&] { return user.status != 0; }));
    EXPECT_EQ(user.status, 408);
    EXPECT_TRUE(user.local);
    lock.unlock();
    stack.stop();
    // The first send and Timer E's retransmissions reached the silent peer.
    std::size_t datagrams = 0;
    std::array<char, 4096> buffer{};
    while (silent.available() > 0) {
        asio::ip::udp::endpoint from;
        (void)silent.receive_from(asio::buffer(buffer), from);
        ++datagrams;
    }
    EXPECT_GE(datagrams, 4u);
}

// Timers due within one slot of the loop's resolution share a wake-up: every arming of
// the loop's timer is a syscall, so a loaded stack must not pay one per deadline. None
// fires before its deadline, none more than a slot (and the scheduling noise) after it.
TEST(SipStackThread, timersDueWithinOneSlotShareAWakeUp)
{
    ResponseWaiter user;
    SipStack stack(user);
    stack.run();
    constexpr int kTimers = 200;
    const auto span = std::chrono::milliseconds(100);
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::chrono::steady_clock::duration> lateness;
    std::uint64_t wakeUpsBefore = 0;
    asio::post(stack.io(), [&] {
        wakeUpsBefore = stack.wakeUps();
        for (int i = 0; i < kTimers; ++i) {
            const auto after = std::chrono::duration_cast<Millis>(span * i / kTimers + TimerQueue::kLenientAfter);
            const auto due = std::chrono::steady_clock::now() + after;
            stack.timers().schedule(after, [&, due] {
                const std::lock_guard lock(mutex);
                lateness.push_back(std::chrono::steady_clock::now() - due);
                done.notify_all();
            });
        }
        stack.rearm();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return lateness.size() == kTimers; }));
    lock.unlock();
    const std::uint64_t wakeUps = stack.wakeUps() - wakeUpsBefore;
    stack.stop();
    for (const auto late : lateness) {
        EXPECT_GE(late, std::chrono::steady_clock::duration::zero());
        EXPECT_LT(late, SipStack::kWakeUpSlot + std::chrono::milliseconds(500));   // a loaded machine's noise
    }
    // 200 deadlines over 100 ms: at most one wake-up per slot they fall in (and a spare).
    EXPECT_LE(wakeUps, static_cast<std::uint64_t>(span / SipStack::kWakeUpSlot) + 2);
    EXPECT_GE(wakeUps, 1u);
}

} // namespace
} // namespace sip
