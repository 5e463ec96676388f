#include "pbx/cdr/CDRSender.hpp"
#include "pbx/cdr/tests/PushReceiver.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ManualClock.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace VantPBX {
namespace {

using test::PushReceiver;
using Vantrel::test::waitFor;
using namespace std::chrono_literals;

/// A sender on a manual clock, started, with its receiver.
struct PushWorld {
    explicit PushWorld(CDRSender::Options options = {})
    {
        // Replaces any clock the caller put in the options; the other options, such as retryLimit,
        // pass through unchanged.
        options.clock = &clock;
        sender = std::make_unique<CDRSender>(options);
        sender->start();
    }
    // The destructor body runs before the members go, so the sender is stopped while the clock and
    // the receiver still exist.
    ~PushWorld() { sender->stop(); }

    void configure(const std::string& tenant, const std::string& method = "", const std::string& user = "",
                   const std::string& password = "")
    {
        // The argument order differs: configure() takes the method before user and password,
        // addParameters() takes it last.
        sender->addParameters(tenant, receiver.url(), {}, user, password, method);
    }
    /// Transfers that ended, whatever their outcome.
    std::uint64_t finished() const { return sender->delivered() + sender->givenUp() + sender->retried(); }
    // Accepts more than count as well, so tests that need an exact number also check the
    // receiver's requests.
    bool delivered(std::uint64_t count) { return waitFor([&] { return sender->delivered() >= count; }); }
    /// Moves the clock on and has the sender look at its kept records.
    void advance(std::chrono::seconds by)
    {
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(by));
        sender->wake();
    }

    // Declared before the sender, which is given its address, so that it is destroyed after the
    // sender.
    Vantrel::ManualClock clock;
    PushReceiver receiver;
    std::unique_ptr<CDRSender> sender;
};

TEST(CdrPush, PostsTheBodyAsTextJsonWithOurUserAgent)
{
    PushWorld w;
    w.configure("t1");
    const std::string body = "{\"call_id\": \"c1\", \"tenant_id\": \"t1\"}";
    w.sender->queueRecord("c1", "t1", body);
    ASSERT_TRUE(w.delivered(1));
    const auto seen = w.receiver.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/cdr");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].contentType, "text/json");
    EXPECT_EQ(seen[0].userAgent, "Vantrel PBX");
    EXPECT_EQ(seen[0].authorization, "");
    // Read without a wait: the record must have left the backlog by the time delivered() shows it.
    EXPECT_EQ(w.sender->backlog(), 0u);
}

struct StatusCase {
    int status;
    PushOutcome outcome;
};
// GoogleTest prints a failing case through this operator; the outcome shows as its enum number.
std::ostream& operator<<(std::ostream& os, const StatusCase& c)
{
    return os << "HTTP " << c.status << " -> " << static_cast<int>(c.outcome);
}

class CdrPushStatus : public ::testing::TestWithParam<StatusCase> {};

// A retried record goes again once the retry time has passed, and not before: the
// record of another call queued after the clock moved short of it is sent alone.
TEST_P(CdrPushStatus, DeliversRetriesOrDropsByTheReceiversAnswer)
{
    const auto c = GetParam();
    PushWorld w;
    w.configure("t1");
    // The script holds one status, so only the first request gets it; later ones find the script
    // empty and get 200.
    w.receiver.script({c.status});
    const bool retry = c.outcome == PushOutcome::Retry;
    w.sender->queueRecord("c1", "t1", "first");
    // finished() adds up all three outcomes, so a wrong outcome fails in the checks below instead
    // of running into the wait's time limit.
    ASSERT_TRUE(waitFor([&] { return w.finished() == 1; }));
    EXPECT_EQ(w.sender->delivered(), c.outcome == PushOutcome::Delivered ? 1u : 0u);
    EXPECT_EQ(w.sender->givenUp(), c.outcome == PushOutcome::GiveUp ? 1u : 0u);
    EXPECT_EQ(w.sender->waitingForRetry(), retry ? 1u : 0u);

    // One second short of the 120 s after which a kept record is due.
    w.advance(119s);
    w.sender->queueRecord("c2", "t1", "second");
    ASSERT_TRUE(waitFor([&] { return w.finished() == 2; }));
    // One request for "first" and one for "second": the kept record has not gone out early.
    EXPECT_EQ(w.receiver.requests().size(), 2u);
    EXPECT_EQ(w.sender->waitingForRetry(), retry ? 1u : 0u);

    w.advance(1s);
    w.sender->queueRecord("c3", "t1", "third");
    // With a retry, four transfers end: the failed "first", "second", "first" again and "third".
    // Without one there are three.
    ASSERT_TRUE(waitFor([&] { return w.finished() == (retry ? 4u : 3u); }));
    EXPECT_EQ(w.sender->backlog(), 0u);
    std::vector<std::string> bodies;
    for (const auto& r : w.receiver.requests()) {
        bodies.push_back(r.body);
    }
    // The retry and the new record go out side by side, in either order.
    std::sort(bodies.begin() + 2, bodies.end());
    // The delivered total is checked for retries only, as the other cases differ among themselves:
    // 3 for a 200, 2 for a 404.
    if (retry) {
        EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "first", "third"}));
        EXPECT_EQ(w.sender->delivered(), 3u);
    } else {
        EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "third"}));
    }
}

// 408 and 429 are the 4xx answers here that lead to a retry, like the 5xx ones. The other 4xx
// answers and the 302 end the record at once.
INSTANTIATE_TEST_SUITE_P(
    Answers, CdrPushStatus,
    ::testing::Values(StatusCase{200, PushOutcome::Delivered}, StatusCase{201, PushOutcome::Delivered},
                      StatusCase{204, PushOutcome::Delivered}, StatusCase{500, PushOutcome::Retry},
                      StatusCase{503, PushOutcome::Retry}, StatusCase{408, PushOutcome::Retry},
                      StatusCase{429, PushOutcome::Retry}, StatusCase{404, PushOutcome::GiveUp},
                      StatusCase{400, PushOutcome::GiveUp}, StatusCase{403, PushOutcome::GiveUp},
                      StatusCase{302, PushOutcome::GiveUp}));

struct AuthCase {
    const char* name;
    const char* method;        // as the tenant stored it
    PushReceiver::Auth required;
    const char* password;      // the tenant's; the receiver expects "s3cret"
    bool delivered;
    const char* scheme;        // of the authorised request's Authorization header
};
// Names the failing case by its label only, which also keeps the credentials out of the test
// output.
std::ostream& operator<<(std::ostream& os, const AuthCase& c) { return os << c.name; }

class CdrPushAuth : public ::testing::TestWithParam<AuthCase> {};

TEST_P(CdrPushAuth, AnswersTheReceiversChallengeWithTheTenantsCredentials)
{
    const auto c = GetParam();
    PushWorld w;
    w.receiver.requireAuth(c.required, "pushuser", "s3cret");
    w.configure("t1", c.method, "pushuser", c.password);
    w.sender->queueRecord("c1", "t1", "{}");
    ASSERT_TRUE(waitFor([&] { return w.finished() == 1; }));
    EXPECT_EQ(w.sender->delivered(), c.delivered ? 1u : 0u);
    EXPECT_EQ(w.sender->givenUp(), c.delivered ? 0u : 1u);   // 401 is a 4xx: dropped
    // The receiver lists authorised requests only. A Digest exchange that begins with a 401
    // therefore still shows one entry, and a refused record shows none.
    const auto seen = w.receiver.requests();
    ASSERT_EQ(seen.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
        // The scheme is the text before the first space. With an empty header find() returns npos,
        // so substr() yields an empty string, which matches the empty scheme of the last case.
        EXPECT_EQ(seen[0].authorization.substr(0, seen[0].authorization.find(' ')), c.scheme);
        // The authorised request has to carry the whole body, even if an earlier attempt was
        // answered with 401.
        EXPECT_EQ(seen[0].body, "{}");
    }
}

// The method is matched without regard to case. An empty method sends no credentials although the
// tenant has some, so a receiver that wants Basic refuses the record; an unlisted method such as
// "ntlm" also sends none and succeeds where none are asked for.
INSTANTIATE_TEST_SUITE_P(
    Methods, CdrPushAuth,
    ::testing::Values(AuthCase{"basic", "basic", PushReceiver::Auth::Basic, "s3cret", true, "Basic"},
                      AuthCase{"BasicUpper", "BASIC", PushReceiver::Auth::Basic, "s3cret", true, "Basic"},
                      AuthCase{"digest", "digest", PushReceiver::Auth::Digest, "s3cret", true, "Digest"},
                      AuthCase{"DigestMixed", "Digest", PushReceiver::Auth::Digest, "s3cret", true, "Digest"},
                      AuthCase{"basicWrongPassword", "basic", PushReceiver::Auth::Basic, "wrong", false, ""},
                      AuthCase{"digestWrongPassword", "digest", PushReceiver::Auth::Digest, "wrong", false, ""},
                      AuthCase{"noneAgainstBasic", "", PushReceiver::Auth::Basic, "s3cret", false, ""},
                      AuthCase{"otherMethodIsNone", "ntlm", PushReceiver::Auth::None, "s3cret", true, ""}));

TEST(CdrPush, RefusedConnectionIsTriedAgainAbout120SecondsLater)
{
    PushWorld w;
    const auto closedPort = Vantrel::test::freeTcpPort();
    ASSERT_NE(closedPort, 0);
    // t1 points at a port without a listener, while t2 uses the working receiver. Both share one
    // sender, so t2 can show that the sender is running while t1's record waits.
    w.sender->addParameters("t1", "http://127.0.0.1:" + std::to_string(closedPort) + "/cdr", {}, "", "", "");
    w.configure("t2");
    w.sender->queueRecord("c1", "t1", "refused");
    ASSERT_TRUE(waitFor([&] { return w.sender->retried() == 1 && w.sender->waitingForRetry() == 1; }));

    w.advance(119s);
    w.sender->queueRecord("c2", "t2", "other tenant");
    // The delivery for t2 proves that the sender was active at 119 s, which gives meaning to the
    // unchanged t1 counters below.
    ASSERT_TRUE(w.delivered(1));
    EXPECT_EQ(w.sender->retried(), 1u);
    EXPECT_EQ(w.sender->waitingForRetry(), 1u);

    w.advance(1s);
    // The port still refuses, so the second attempt raises retried() to 2 and the same record is
    // kept again rather than given up.
    ASSERT_TRUE(waitFor([&] { return w.sender->retried() == 2 && w.sender->waitingForRetry() == 1; }));
    EXPECT_EQ(w.sender->givenUp(), 0u);
}

TEST(CdrPush, HangingReceiverTimesOutAfterFiveSecondsAndGetsTheRecordAgain)
{
    PushWorld w;
    w.configure("t1");
    w.receiver.hold(true);
    w.sender->queueRecord("c1", "t1", "held");
    // The manual clock does not move here, so the transfer has to time out in real time; the wait
    // gets 30 s to leave room for that.
    ASSERT_TRUE(waitFor([&] { return w.sender->waitingForRetry() == 1; }, 30s));
    EXPECT_EQ(w.sender->retried(), 1u);
    // Must come before the clock moves, or the second attempt would be held too.
    w.receiver.release();
    w.advance(120s);
    ASSERT_TRUE(w.delivered(1));
    // The receiver lists a request before it holds it, so the unanswered first attempt counts as
    // well.
    EXPECT_EQ(w.receiver.requests().size(), 2u);
}

TEST(CdrPush, TenantWithoutPushGetsNothing)
{
    PushWorld w;
    w.configure("t1");
    w.sender->queueRecord("c1", "t2", "not pushed");
    w.sender->queueRecord("c2", "T1", "pushed");   // tenant names compare without case
    ASSERT_TRUE(w.delivered(1));
    const auto seen = w.receiver.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "pushed");
    EXPECT_EQ(w.sender->unconfiguredDropped(), 1u);
}

TEST(CdrPush, RemovedTenantLosesItsKeptRecordsOthersStay)
{
    PushWorld w;
    w.configure("t1");
    w.configure("t2");
    // One failure for each tenant, so both records are kept; the retry then finds the script empty
    // and gets 200.
    w.receiver.script({500, 500});
    w.sender->queueRecord("c1", "t1", "one");
    w.sender->queueRecord("c2", "t2", "two");
    ASSERT_TRUE(waitFor([&] { return w.sender->waitingForRetry() == 2; }));
    w.sender->removeParameters("T1");
    // Checked without a wait: the kept record must be gone when removeParameters() returns.
    EXPECT_EQ(w.sender->waitingForRetry(), 1u);
    w.advance(120s);
    ASSERT_TRUE(w.delivered(1));
    const auto seen = w.receiver.requests();
    // Two first attempts, in either order, and then the single retry at index 2.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].body, "two");
}

TEST(CdrPush, FullQueueDropsTheOldestAndCountsIt)
{
    // Built by hand because PushWorld starts its sender at once, and here the queue has to fill up
    // before anything is sent.
    Vantrel::ManualClock clock;
    PushReceiver receiver;
    CDRSender::Options options;
    options.clock = &clock;
    options.pendingLimit = 3;
    CDRSender sender(options);
    sender.addParameters("t1", receiver.url(), {}, "", "", "");
    for (int i = 1; i <= 5; ++i) {
        sender.queueRecord("c" + std::to_string(i), "t1", "r" + std::to_string(i));
    }
    // With room for three, r4 pushes out r1 and r5 pushes out r2.
    EXPECT_EQ(sender.overflowDropped(), 2u);
    sender.start();
    ASSERT_TRUE(waitFor([&] { return sender.delivered() == 3; }));
    std::vector<std::string> bodies;
    for (const auto& r : receiver.requests()) {
        bodies.push_back(r.body);
    }
    // Several transfers may run at once, so the order of arrival is not fixed.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"r3", "r4", "r5"}));
    sender.stop();
}

TEST(CdrPush, FullRetryQueueDropsTheOldestKeptRecord)
{
    CDRSender::Options options;
    options.retryLimit = 2;
    options.maxTransfers = 1;   // one answer at a time, so the kept order is the queued one
    PushWorld w(options);
    w.configure("t1");
    w.receiver.script({503, 503, 503});
    for (int i = 1; i <= 3; ++i) {
        w.sender->queueRecord("c" + std::to_string(i), "t1", "r" + std::to_string(i));
    }
    ASSERT_TRUE(waitFor([&] { return w.sender->retried() == 3; }));
    // r1 and r2 fill the retry queue and r3 pushes out r1. retried() still counts all three
    // failures.
    EXPECT_EQ(w.sender->waitingForRetry(), 2u);
    EXPECT_EQ(w.sender->overflowDropped(), 1u);
    w.advance(120s);
    ASSERT_TRUE(w.delivered(2));
    const auto seen = w.receiver.requests();
    // Three failed attempts plus two retries; with one transfer at a time the retries arrive
    // oldest first.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].body, "r2");
    EXPECT_EQ(seen[4].body, "r3");
}

} // namespace
} // namespace VantPBX
