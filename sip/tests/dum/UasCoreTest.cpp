#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/message/TestFiles.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

namespace sip::test {
namespace {

/// A raw request from the wire and the answer RFC 3261 section 8.2 gives it.
struct UasCase {
    std::string name;
    std::string text;        // "file:<name>" reads tests/data/rfc4475/<name>.dat
    int status;
    HeaderType header;       // must be in the answer (Unknown: nothing asked)
    bool byLayer = true;     // answered by the dialog layer (with a To tag), not the receive path
};
std::ostream& operator<<(std::ostream& os, const UasCase& c) { return os << c.name; }

std::string request(std::string_view startLine, std::string_view extra, std::string_view body = {},
                    std::string_view type = "application/sdp")
{
    std::string text(startLine);
    text += "\r\nVia: SIP/2.0/UDP placeholder;branch=z9hG4bKx\r\nTo: <sip:bob@127.0.0.1>\r\n"
            "From: <sip:carol@127.0.0.1>;tag=c1\r\nCall-ID: core-";
    text += std::to_string(std::hash<std::string_view>{}(startLine) ^ std::hash<std::string_view>{}(extra));
    text += "\r\nMax-Forwards: 70\r\nContact: <sip:carol@127.0.0.1>\r\n";
    text += extra;
    if (!body.empty())
        text += "Content-Type: " + std::string(type) + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    return text;
}

class SipDumUasCoreTest : public ::testing::TestWithParam<UasCase> {
protected:
    void SetUp() override
    {
        bob.start();
        me = peer.open(TransportSettings{});
    }
    /// Sends text with our own top Via (so that the answer comes back here).
    SipMessage exchange(std::string text)
    {
        send(std::move(text));
        while (auto got = peer.next()) {
            if (got->msg.isResponse() && got->msg.statusCode() >= 200)
                return got->msg;
        }
        ADD_FAILURE() << "no final answer";
        return {};
    }
    void send(std::string text)
    {
        if (text.rfind("file:", 0) == 0)
            text = readDataFile("rfc4475/" + text.substr(5) + ".dat");
        static int n = 0;
        const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bKcore" +
                                std::to_string(++n) + ";rport";
        text = std::regex_replace(text, std::regex("Via: [^\r]*\r\n"), via + "\r\n", std::regex_constants::format_first_only);
        SipMessage msg;
        EXPECT_TRUE(MessageParser::parse(text, msg).ok()) << text;
        EXPECT_EQ(peer.send(msg, bob.address), TransportResult::Ok);
    }

    ManualClock clock;
    DumAgent bob{clock, "bob"};
    Endpoint peer;
    Tuple me;
};

TEST_P(SipDumUasCoreTest, answersAsTheRfcSays)
{
    const SipMessage answer = exchange(GetParam().text);
    EXPECT_EQ(answer.statusCode(), GetParam().status) << answer.encode();
    if (GetParam().header != HeaderType::Unknown) {
        EXPECT_TRUE(answer.has(GetParam().header)) << answer.encode();
    }
    if (GetParam().byLayer) {
        EXPECT_FALSE(answer.to().tag().empty());
    }
}

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SipDumUasCoreTest,
    ::testing::Values(
        UasCase{"unknownMethod405", request("FOO sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 FOO\r\n"), 405, HeaderType::Allow},
        UasCase{"unkscm416", "file:unkscm", 416, HeaderType::Unknown},
        UasCase{"bext01Require420", "file:bext01", 420, HeaderType::Unsupported},
        UasCase{"invut415", "file:invut", 415, HeaderType::Accept},
        UasCase{"sdp01Accept406", "file:sdp01", 406, HeaderType::Unknown},
        UasCase{"optionsFromProfile", request("OPTIONS sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 OPTIONS\r\n"), 200,
                HeaderType::Allow},
        UasCase{"byeWithoutDialog481",
                request("BYE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 2 BYE\r\n"), 481, HeaderType::Unknown},
        UasCase{"unknownDialog481",
                std::regex_replace(request("INFO sip:bob@127.0.0.1 SIP/2.0", "CSeq: 2 INFO\r\n"),
                                   std::regex("To: <sip:bob@127.0.0.1>"), "To: <sip:bob@127.0.0.1>;tag=nope"),
                481, HeaderType::Unknown},
        UasCase{"unparsableSdp488",
                request("INVITE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 INVITE\r\n", "v=0\r\nnonsense\r\n"), 488,
                HeaderType::Unknown},
        UasCase{"inviteWithoutContact400",
                std::regex_replace(request("INVITE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 INVITE\r\n", kSdp),
                                   std::regex("Contact: [^\r]*\r\n"), ""),
                400, HeaderType::Unknown},
        UasCase{"badExpiresFullCheck400",
                request("OPTIONS sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 OPTIONS\r\nExpires: soon\r\n"), 400,
                HeaderType::Unknown, false}),
    [](const auto& info) { return info.param.name; });

class SipDumInviteFlowTest : public SipDumUasCoreTest {};

TEST_F(SipDumInviteFlowTest, mergedRequestGets482)
{
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->provisional(180), DumResult::Ok);
    };
    const std::string invite = request("INVITE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 INVITE\r\n", kSdp);
    static int n = 0;
    SipMessage first;
    std::string text = std::regex_replace(invite, std::regex("Via: [^\r]*\r\n"),
                                          "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) +
                                              ";branch=z9hG4bKm" + std::to_string(++n) + ";rport\r\n",
                                          std::regex_constants::format_first_only);
    ASSERT_TRUE(MessageParser::parse(text, first).ok());
    ASSERT_EQ(peer.send(first, bob.address), TransportResult::Ok);
    ASSERT_TRUE(bob.waitFor("onOffer"));
    // The same request over another path (a new branch): RFC 3261 section 8.2.2.2.
    EXPECT_EQ(exchange(invite).statusCode(), 482);
}

TEST_F(SipDumInviteFlowTest, lowerCSeqInDialogGets500)
{
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->accept(), DumResult::Ok);
    };
    const SipMessage ok = exchange(request("INVITE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 10 INVITE\r\n", kSdp));
    ASSERT_EQ(ok.statusCode(), 200);
    const std::string tag(ok.to().tag());
    const std::string callId(ok.callId());
    auto inDialog = [&](std::string_view method, int cseq) {
        std::string text = request(std::string(method) + " sip:bob@127.0.0.1 SIP/2.0",
                                   "CSeq: " + std::to_string(cseq) + " " + std::string(method) + "\r\n");
        text = std::regex_replace(text, std::regex("To: <sip:bob@127.0.0.1>"), "To: <sip:bob@127.0.0.1>;tag=" + tag);
        return std::regex_replace(text, std::regex("Call-ID: [^\r]*"), "Call-ID: " + callId);
    };
    EXPECT_EQ(exchange(inDialog("INFO", 5)).statusCode(), 500);
    EXPECT_EQ(exchange(inDialog("INFO", 11)).statusCode(), 200);
    EXPECT_EQ(exchange(inDialog("BYE", 12)).statusCode(), 200);
    EXPECT_TRUE(bob.waitFor("onTerminated(4)"));
}

TEST_F(SipDumInviteFlowTest, aTwoHundredNeverAckedIsReportedForTheInviteAndForTheReinvite)
{
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);   // a re-INVITE's 200 goes here
        if (auto* server = dynamic_cast<ServerInviteSession*>(h.get()); server && !h->isConnected()) {
            EXPECT_EQ(server->accept(), DumResult::Ok);
        }
    };
    auto inDialog = [](std::string text, const SipMessage& ok) {
        text = std::regex_replace(text, std::regex("To: <sip:bob@127.0.0.1>"),
                                  "To: <sip:bob@127.0.0.1>;tag=" + std::string(ok.to().tag()));
        return std::regex_replace(text, std::regex("Call-ID: [^\r]*"), "Call-ID: " + std::string(ok.callId()));
    };
    // Call 1 is answered and never ACKed. Call 2 is ACKed, then its re-INVITE's 200 is not.
    const SipMessage first = exchange(request("INVITE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 INVITE\r\n", kSdp));
    ASSERT_EQ(first.statusCode(), 200);
    const SipMessage second =
        exchange(request("INVITE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 INVITE\r\nSubject: two\r\n", kSdp));
    ASSERT_EQ(second.statusCode(), 200);
    ASSERT_NE(first.callId(), second.callId());
    send(inDialog(request("ACK sip:bob@127.0.0.1 SIP/2.0", "CSeq: 1 ACK\r\nSubject: two\r\n"), second));
    ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
    EXPECT_EQ(exchange(inDialog(request("INVITE sip:bob@127.0.0.1 SIP/2.0", "CSeq: 2 INVITE\r\nSubject: two\r\n",
                                        kSdp), second)).statusCode(), 200);
    // RFC 3261 section 13.3.1.4: 64*T1 without the ACK ends each session (reason Timeout).
    for (int step = 0; step < 40; ++step)
        bob.advance(Millis(1000));
    EXPECT_TRUE(bob.waitFor("onAckNotReceived", 2)) << joined(bob.events());
    EXPECT_TRUE(bob.waitFor("onTerminated(1)", 2)) << joined(bob.events());
}

TEST_F(SipDumInviteFlowTest, everyForkIsAckedAndTheRestDestroyed)
{
    // The peer plays a forking proxy: forks A and B ring, C rings; A then B answer.
    DumAgent alice{clock, "alice"};
    alice.start();
    std::vector<std::string> secondConnected;
    alice.onConnectedClientDo = [&](ClientInviteSessionHandle h) {
        if (alice.clients.size() > 1 && !(h == alice.clients.front()))
            (void)h->end();   // the handler keeps the first answer and ends the later one
    };
    const SdpContents offer = makeSdp(5000);
    NameAddr target(Uri::fromString("sip:fork@127.0.0.1:" + std::to_string(me.port)));
    alice.call(target, &offer);
    auto invite = peer.next();
    ASSERT_TRUE(invite && invite->msg.methodType() == MethodType::Invite);
    auto answer = [&](int status, const std::string& tag, bool sdp) {
        SipMessage r = SipMessage::makeResponse(invite->msg, status, {}, tag);
        r.set(HeaderType::Contact, "<sip:fork-" + tag + "@127.0.0.1:" + std::to_string(me.port) + ">");
        if (sdp)
            r.setBody("application/sdp", kSdp);
        ASSERT_EQ(peer.send(r, invite->source), TransportResult::Ok);
    };
    answer(180, "A", false);
    answer(180, "B", false);
    answer(180, "C", false);
    ASSERT_TRUE(alice.waitFor("onProvisional", 3));
    answer(200, "A", true);
    answer(200, "B", true);
    int acks = 0;
    int byes = 0;
    while (acks < 2 || byes < 1) {
        auto got = peer.next();
        ASSERT_TRUE(got) << joined(alice.events());
        if (got->msg.methodType() == MethodType::Ack)
            ++acks;
        if (got->msg.methodType() == MethodType::Bye) {
            ++byes;
            EXPECT_EQ(got->msg.to().tag(), "B");
            ASSERT_EQ(peer.send(SipMessage::makeResponse(got->msg, 200), got->source), TransportResult::Ok);
        }
    }
    alice.advance(Millis(33000));   // Timer M ends the INVITE: fork C never answered
    ASSERT_TRUE(alice.waitFor("onForkDestroyed")) << joined(alice.events());
    EXPECT_EQ(alice.events(),
              (std::vector<std::string>{"onNewSession(client)", "onProvisional", "onNewSession(client)", "onProvisional",
                                        "onNewSession(client)", "onProvisional", "onAnswer", "onConnected(client)",
                                        "onConnected(client)", "onTerminated(3)", "onForkDestroyed"}));
}

TEST_F(SipDumInviteFlowTest, answerOfAnotherDialogAfterTheAckIsAckedAndEnded)
{
    // A forking proxy's second 2xx, from a dialog that sent no provisional answer, arrives
    // once the first is acknowledged: it is ACKed and handed to the handler, which ends it
    // (RFC 3261 section 13.2.2.4).
    DumAgent alice{clock, "alice"};
    alice.start();
    alice.onConnectedClientDo = [&](ClientInviteSessionHandle h) {
        if (alice.clients.size() > 1 && !(h == alice.clients.front()))
            (void)h->end();
    };
    const SdpContents offer = makeSdp(5000);
    alice.call(NameAddr(Uri::fromString("sip:fork@127.0.0.1:" + std::to_string(me.port))), &offer);
    auto invite = peer.next();
    ASSERT_TRUE(invite && invite->msg.methodType() == MethodType::Invite);
    auto answer = [&](const std::string& tag) {
        SipMessage r = SipMessage::makeResponse(invite->msg, 200, {}, tag);
        r.set(HeaderType::Contact, "<sip:fork-" + tag + "@127.0.0.1:" + std::to_string(me.port) + ">");
        r.setBody("application/sdp", kSdp);
        ASSERT_EQ(peer.send(r, invite->source), TransportResult::Ok);
    };
    answer("A");
    auto ack = peer.next();
    ASSERT_TRUE(ack && ack->msg.methodType() == MethodType::Ack) << joined(alice.events());
    EXPECT_EQ(ack->msg.to().tag(), "A");
    answer("B");
    auto secondAck = peer.next();
    ASSERT_TRUE(secondAck && secondAck->msg.methodType() == MethodType::Ack) << joined(alice.events());
    EXPECT_EQ(secondAck->msg.to().tag(), "B");
    auto bye = peer.next();
    ASSERT_TRUE(bye && bye->msg.methodType() == MethodType::Bye) << joined(alice.events());
    EXPECT_EQ(bye->msg.to().tag(), "B");
    ASSERT_EQ(peer.send(SipMessage::makeResponse(bye->msg, 200), bye->source), TransportResult::Ok);
    EXPECT_TRUE(alice.waitFor("onTerminated(3)")) << joined(alice.events());
}

} // namespace
} // namespace sip::test

namespace sip::test {
namespace {

TEST_F(SipDumInviteFlowTest, losingForkIsCancelledWithReason)
{
    DumAgent alice{clock, "alice"};
    alice.start();
    const SdpContents offer = makeSdp(5000);
    alice.call(NameAddr(Uri::fromString("sip:fork@127.0.0.1:" + std::to_string(me.port))), &offer);
    auto invite = peer.next();
    ASSERT_TRUE(invite && invite->msg.methodType() == MethodType::Invite);
    SipMessage ringing = SipMessage::makeResponse(invite->msg, 180, {}, "A");
    ringing.set(HeaderType::Contact, "<sip:fork@127.0.0.1:" + std::to_string(me.port) + ">");
    ASSERT_EQ(peer.send(ringing, invite->source), TransportResult::Ok);
    ASSERT_TRUE(alice.waitFor("onProvisional"));
    alice.call([&] { alice.lastClient->getAppDialogSet()->end("SIP;cause=200;text=\"Call completed elsewhere\""); });
    auto cancel = peer.next();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->msg.methodType(), MethodType::Cancel);
    EXPECT_EQ(cancel->msg.raw("Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"");
    ASSERT_EQ(peer.send(SipMessage::makeResponse(cancel->msg, 200), cancel->source), TransportResult::Ok);
    ASSERT_EQ(peer.send(SipMessage::makeResponse(invite->msg, 487, {}, "A"), invite->source), TransportResult::Ok);
    EXPECT_TRUE(alice.waitFor("onTerminated(5)")) << joined(alice.events());
}

} // namespace
} // namespace sip::test

namespace sip::test {
namespace {

TEST_F(SipDumInviteFlowTest, fullInboundQueueRefusesNewRequestsWith503)
{
    DumSettings settings;
    settings.inboundQueueSize = 1;
    settings.retryAfterSeconds = 7;
    DumAgent busy{clock, "busy", settings};
    busy.stack.run();   // the layer's thread never runs: its queue stays full
    auto send = [&](const std::string& callId) {
        std::string text = request("OPTIONS sip:busy@127.0.0.1 SIP/2.0", "CSeq: 1 OPTIONS\r\n");
        text = std::regex_replace(text, std::regex("Via: [^\r]*\r\n"),
                                  "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bK" +
                                      callId + ";rport\r\n");
        text = std::regex_replace(text, std::regex("Call-ID: [^\r]*"), "Call-ID: " + callId);
        SipMessage msg;
        ASSERT_TRUE(MessageParser::parse(text, msg).ok());
        ASSERT_EQ(peer.send(msg, busy.address), TransportResult::Ok);
    };
    send("first");
    send("second");
    auto answer = peer.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->msg.statusCode(), 503);
    EXPECT_EQ(answer->msg.callId(), "second");
    EXPECT_EQ(answer->msg.raw(HeaderType::RetryAfter), "7");
    EXPECT_EQ(busy.dum.inboundDepth(), 1u);
}

// A settings reload re-tunes the refusal without a new layer: a lower bound
// refuses at once, a higher one lets new requests queue again.
TEST_F(SipDumInviteFlowTest, congestionLimitsFollowARetune)
{
    DumSettings settings;
    settings.inboundQueueSize = 8;
    DumAgent busy{clock, "retuned", settings};
    busy.stack.run();   // the layer's thread never runs: what is queued stays
    auto send = [&](const std::string& callId) {
        std::string text = request("OPTIONS sip:retuned@127.0.0.1 SIP/2.0", "CSeq: 1 OPTIONS\r\n");
        text = std::regex_replace(text, std::regex("Via: [^\r]*\r\n"),
                                  "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bK" +
                                      callId + ";rport\r\n");
        text = std::regex_replace(text, std::regex("Call-ID: [^\r]*"), "Call-ID: " + callId);
        SipMessage msg;
        ASSERT_TRUE(MessageParser::parse(text, msg).ok());
        ASSERT_EQ(peer.send(msg, busy.address), TransportResult::Ok);
    };
    // Datagrams of one peer are taken in order: the first answer is for the first refusal.
    send("one");
    send("two");
    busy.dum.setCongestionLimits(2, 0);
    send("refused");
    auto answer = peer.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->msg.statusCode(), 503);
    EXPECT_EQ(answer->msg.callId(), "refused");
    EXPECT_EQ(busy.dum.inboundDepth(), 2u);

    busy.dum.setCongestionLimits(3, 0);
    send("three");
    send("four");
    answer = peer.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->msg.callId(), "four") << "three was queued under the raised bound";
    EXPECT_EQ(answer->msg.statusCode(), 503);
    EXPECT_EQ(busy.dum.inboundDepth(), 3u);
}

// The wait guard judges the queue as it is: a request that waited past the tolerance
// refuses what arrives while the backlog is worked off, and once the queue is empty the
// next new request is taken again (refused requests are never queued, so they cannot
// clear the guard themselves).
TEST_F(SipDumInviteFlowTest, waitGuardRefusesDuringABacklogAndReopensOnceItIsWorkedOff)
{
    DumSettings settings;
    settings.congestionToleranceMs = 200;
    DumAgent busy{clock, "guarded", settings};
    busy.stack.run();   // the layer is pumped by the test
    auto options = [&](const std::string& callId) {
        std::string text = request("OPTIONS sip:guarded@127.0.0.1 SIP/2.0", "CSeq: 1 OPTIONS\r\n");
        text = std::regex_replace(text, std::regex("Via: [^\r]*\r\n"),
                                  "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bK" +
                                      callId + ";rport\r\n");
        text = std::regex_replace(text, std::regex("Call-ID: [^\r]*"), "Call-ID: " + callId);
        SipMessage msg;
        EXPECT_TRUE(MessageParser::parse(text, msg).ok());
        EXPECT_EQ(peer.send(msg, busy.address), TransportResult::Ok);
    };
    auto queued = [&](std::size_t depth) {
        for (int i = 0; i < 500 && busy.dum.inboundDepth() < depth; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return busy.dum.inboundDepth() >= depth;
    };

    // A command that waited 300 ms: while it runs, a new request is refused.
    std::optional<Received> duringBacklog;
    ASSERT_EQ(busy.dum.post([&] {
        options("during");
        duringBacklog = peer.next();
    }), DumResult::Ok);
    clock.advance(Millis(300));
    (void)busy.dum.process(Millis(0));
    ASSERT_TRUE(duringBacklog);
    EXPECT_EQ(duringBacklog->msg.callId(), "during");
    EXPECT_EQ(duringBacklog->msg.statusCode(), 503);

    // The queue has been worked off: the next request is queued and answered.
    options("after");
    ASSERT_TRUE(queued(1)) << "refused although nothing was waiting";
    (void)busy.dum.process(Millis(0));
    auto answer = peer.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->msg.callId(), "after");
    EXPECT_NE(answer->msg.statusCode(), 503);
}

// The owner's loop sleeps until the next timer is due: a wait rounded down to whole
// milliseconds would return at once for the fraction before every deadline and spin.
TEST(SipDumProcessLoop, sleepsUntilATimerIsDueInsteadOfSpinning)
{
    DialogUsageManager dum(SteadyClock::instance());
    bool fired = false;
    (void)dum.scheduleTimer(Millis(5), [&] { fired = true; });
    int turns = 0;
    while (!fired && turns < 1000) {
        (void)dum.process(Millis(50));
        ++turns;
    }
    EXPECT_TRUE(fired);
    EXPECT_LE(turns, 3) << "process() returned before the timer was due";
}

// An owner that holds a lock of its own around process() waits for work with the lock
// let go, so its other threads get the lock between turns; what they do meanwhile (a
// timer scheduled, a command posted) ends the wait, and the wait it planned still holds.
TEST(SipDumProcessLoop, anOwnerWaitsOutsideItsLockAndIsWokenByWhatItsOtherThreadsDo)
{
    using namespace std::chrono;
    DialogUsageManager dum(SteadyClock::instance());
    EXPECT_EQ(dum.idleWait(Millis(50)), Millis(50));
    (void)dum.scheduleTimer(Millis(200), [] {});
    EXPECT_EQ(dum.idleWait(Millis(50)), Millis(50));
    EXPECT_GT(dum.idleWait(Millis(1000)), Millis(150));
    EXPECT_LE(dum.idleWait(Millis(1000)), Millis(200));

    std::mutex ownerLock;
    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    std::thread owner([&] {
        Millis wait{0};
        while (!stop.load()) {
            dum.awaitWork(wait);
            std::lock_guard lock(ownerLock);
            (void)dum.process(Millis(0));
            wait = dum.idleWait(Millis(5000));
        }
    });
    const auto timed = [](auto&& f) {
        const auto start = steady_clock::now();
        f();
        return duration_cast<milliseconds>(steady_clock::now() - start);
    };
    // The owner's thread sleeps for the 200 ms timer by now; a host call takes the lock at once.
    std::this_thread::sleep_for(Millis(20));
    EXPECT_LT(timed([&] { std::lock_guard lock(ownerLock); }), Millis(100));
    // A timer scheduled under the owner's lock, sooner than the wait planned, runs in time.
    const auto soon = timed([&] {
        {
            std::lock_guard lock(ownerLock);
            (void)dum.scheduleTimer(Millis(10), [&] { ++fired; });
        }
        while (fired.load() == 0)
            std::this_thread::sleep_for(Millis(1));
    });
    EXPECT_LT(soon, Millis(150));
    // A command posted from any thread ends the wait too.
    const auto posted = timed([&] {
        ASSERT_EQ(dum.post([&] { ++fired; }), DumResult::Ok);
        while (fired.load() == 1)
            std::this_thread::sleep_for(Millis(1));
    });
    EXPECT_LT(posted, Millis(150));
    stop = true;
    ASSERT_EQ(dum.post([] {}), DumResult::Ok);
    owner.join();
}

} // namespace
} // namespace sip::test
