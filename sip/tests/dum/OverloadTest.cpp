// The dialog layer under more than its stack thread sends: new requests are refused with
// 503 and Retry-After, the work already taken is answered, and nothing decided is lost;
// a burst of answers the stack thread is about to send refuses nothing.
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace sip::test {
namespace {

struct BacklogCase {
    const char* name;
    std::size_t room;        // DumSettings::outboundQueueSize
    std::size_t highWater;   // DumSettings::outboundHighWater
    int first;               // new requests queued and answered before the stack stalls
    int behind;              // new requests queued behind them, run after the stall began
    int stallMs;             // how long the stack thread sends nothing (0: a busy core's burst)
    int fresh;               // new requests that arrive behind that backlog
    bool behindRefused;
    bool freshRefused;
};
std::ostream& operator<<(std::ostream& os, const BacklogCase& c) { return os << c.name; }

class SipDumOverload : public ::testing::TestWithParam<BacklogCase> {};

constexpr std::uint32_t kToleranceMs = 50;   // DumSettings::outboundWaitToleranceMs here

/// A request from `from` with Call-ID `callId`, in a dialog when toTag is set.
SipMessage request(const Tuple& from, const std::string& callId, std::string_view toTag = {})
{
    SipMessage msg = options(from, "z9hG4bK" + callId);
    msg.set(HeaderType::CallId, callId);
    if (!toTag.empty())
        msg.set(HeaderType::To, "<sip:peer@example.com>;tag=" + std::string(toTag));
    return msg;
}

/// Runs on the stack thread and waits for it: what it read before is handed on by then.
void passStackTurn(DumAgent& agent)
{
    std::promise<void> done;
    agent.stack.post([&done] { done.set_value(); });
    done.get_future().wait();
}

// The stack thread is held while the layer works off its queue, so every answer waits in
// the outbound queue. A backlog past the mark whose oldest message waited beyond the
// tolerance is a stack that does not keep up: the layer answers the requests queued
// behind it 503 itself, and requests that arrive meanwhile are read by the stack thread
// once it is let go, while most of that backlog is still waiting (it sends 128 answers a
// turn, and the socket's readiness is looked at every turn), and refused there. A backlog
// as large but young is a burst the stack sends in its next turn: nothing is refused.
// The stall is the shared clock moving while the stack holds still.
TEST_P(SipDumOverload, newRequestsBehindAStalledBacklogGet503WhileTakenWorkIsAnswered)
{
    const BacklogCase& c = GetParam();
    DumSettings settings;
    settings.outboundQueueSize = c.room;
    settings.outboundHighWater = c.highWater;
    settings.outboundWaitToleranceMs = kToleranceMs;
    settings.retryAfterSeconds = 7;
    ManualClock clock;
    DumAgent server{clock, "flooded", settings};
    server.stack.run();   // the layer is pumped by the test until the stack is let go
    Endpoint peer(1024);
    // Room in the socket for every answer of a burst, should the peer's loop fall behind.
    TransportSettings udp;
    udp.receiveBufferSize = 4 << 20;
    const Tuple me = peer.open(udp);
    const Millis stall(c.stallMs);

    const int queued = c.first + c.behind;
    // In steps the server's receive buffer of the system's default size holds.
    const auto sendQueued = [&](int from, int to) {
        for (int step = from; step < to; step += 100) {
            const int end = std::min(to, step + 100);
            for (int i = step; i < end; ++i)
                ASSERT_EQ(peer.send(request(me, "queued" + std::to_string(i)), server.address), TransportResult::Ok);
            ASSERT_TRUE(server.waitForWire("OPTIONS", static_cast<std::size_t>(end)));
        }
    };
    sendQueued(0, c.first);
    if (HasFatalFailure())
        return;
    passStackTurn(server);
    // The first answers are made before the clock moves: they are the stalled backlog.
    if (c.stallMs > 0) {
        ASSERT_EQ(server.dum.post([&clock, stall] { clock.advance(stall); }), DumResult::Ok);
    }
    sendQueued(c.first, queued);
    if (HasFatalFailure())
        return;

    // Held behind the handler that read the last of them: every one is queued by then.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.stack.post([&held, released] {
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    // One answer for each must fit in the room: those beyond it were refused on arrival.
    const std::size_t admitted = std::min<std::size_t>(c.room, static_cast<std::size_t>(queued));
    ASSERT_EQ(server.dum.inboundDepth(), admitted + (c.stallMs > 0 ? 1 : 0));
    while (server.dum.process(Millis(0)) > 0) {
    }
    EXPECT_EQ(server.dum.outboundDepth(), admitted);
    EXPECT_EQ(server.dum.statistics().outboundDropped, 0u) << "nothing decided is lost";
    // Still stalled: the whole backlog has waited that long when the stack moves again.
    clock.advance(stall);

    for (int i = 0; i < c.fresh; ++i)
        ASSERT_EQ(peer.send(request(me, "fresh" + std::to_string(i)), server.address), TransportResult::Ok);
    // In a dialog (one this layer does not know: it answers 481 itself), where the room is
    // not all taken by the answers waiting.
    const bool inDialog = admitted < c.room;
    if (inDialog) {
        ASSERT_EQ(peer.send(request(me, "inDialog", "theirs"), server.address), TransportResult::Ok);
    }
    release.set_value();
    server.dum.run();

    std::map<std::string, SipMessage> answers;
    const std::size_t expected = static_cast<std::size_t>(queued + c.fresh) + (inDialog ? 1 : 0);
    while (answers.size() < expected) {
        auto got = peer.next();
        if (!got)
            break;
        if (got->msg.isResponse() && got->msg.statusCode() >= 200)
            answers[std::string(got->msg.callId())] = got->msg;
    }
    ASSERT_EQ(answers.size(), expected);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(queued); ++i) {
        const auto it = answers.find("queued" + std::to_string(i));
        ASSERT_NE(it, answers.end()) << "queued" << i;
        const bool isTaken = i < admitted && (i < static_cast<std::size_t>(c.first) || !c.behindRefused);
        taken += isTaken ? 1 : 0;
        EXPECT_EQ(it->second.statusCode(), isTaken ? 200 : 503) << "queued" << i;
        if (!isTaken) {
            EXPECT_EQ(it->second.raw(HeaderType::RetryAfter), "7") << "queued" << i;
        }
    }
    for (int i = 0; i < c.fresh; ++i) {
        const SipMessage& answer = answers["fresh" + std::to_string(i)];
        EXPECT_EQ(answer.statusCode(), c.freshRefused ? 503 : 200) << "fresh" << i;
        if (c.freshRefused) {
            EXPECT_EQ(answer.raw(HeaderType::RetryAfter), "7") << "fresh" << i;
        }
    }
    if (inDialog) {
        EXPECT_EQ(answers["inDialog"].statusCode(), 481) << "a request in a dialog is never pushed back";
    }
    EXPECT_EQ(server.dum.statistics().refused,
              static_cast<std::size_t>(queued) - taken + (c.freshRefused ? static_cast<std::size_t>(c.fresh) : 0u));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SipDumOverload,
    ::testing::Values(BacklogCase{"stalledBacklogPastTheMarkRefusesNewWork", 1000, 20, 20, 480, 100, 8, true, true},
                      BacklogCase{"burstOfAnswersOnABusyCoreTakesNewWork", 1000, 20, 20, 480, 0, 8, false, false},
                      BacklogCase{"stallWithinTheToleranceTakesNewWork", 1000, 20, 20, 480, 20, 8, false, false},
                      BacklogCase{"stalledBacklogBelowTheMarkTakesNewWork", 1000, 1000, 20, 480, 100, 8, false, false},
                      BacklogCase{"newRequestsBeyondTheRoomAreRefusedOnArrival", 500, 20, 20, 680, 100, 8, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Work handed to another thread item by item is woken once a batch: atBatchEnd() work
// runs after the last item of the batch it was asked in, once per call, and at once when
// asked outside the layer's turn.
TEST(SipDumBatchEnd, runsAfterTheBatchsLastItemAndAtOnceOutsideATurn)
{
    ManualClock clock;
    DumAgent agent(clock);
    agent.start();
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    // The first item holds the layer until the rest are queued: they then run in its turn.
    std::promise<void> queued;
    std::shared_future<void> release = queued.get_future().share();
    ASSERT_EQ(agent.dum.post([release] { release.wait(); }), DumResult::Ok);
    std::promise<void> lastEnd;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(agent.dum.post([&, i] {
            note("item" + std::to_string(i));
            agent.dum.atBatchEnd([&, i] {
                note("end" + std::to_string(i));
                if (i == 2)
                    lastEnd.set_value();
            });
        }), DumResult::Ok);
    queued.set_value();
    ASSERT_EQ(lastEnd.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"item0", "item1", "item2", "end0", "end1", "end2"}));
        order.clear();
    }
    agent.dum.atBatchEnd([&] { note("outside"); });
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"outside"}));
}

} // namespace
} // namespace sip::test
