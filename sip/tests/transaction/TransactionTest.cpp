#include "sip/message/MessageParser.hpp"
#include "sip/tests/message/TestFiles.hpp"
#include "sip/transaction/TransactionLayer.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace sip {
namespace {

using std::chrono::milliseconds;

/// A transaction layer on a manual clock talking to a bare transport manager ("peer")
/// over loopback. The io_context is polled by the test itself: no threads, no sleeps.
class TransactionFixture : public TransactionUser {
public:
    explicit TransactionFixture(TransportType type = TransportType::Udp, std::string clientAddress = "127.0.0.1")
    {
        TransportSettings settings;
        settings.type = type;
        settings.address = std::move(clientAddress);
        EXPECT_EQ(client.addTransport(settings, &clientAddr), TransportResult::Ok);
        settings.address = "127.0.0.1";
        EXPECT_EQ(peer.addTransport(settings, &peerAddr), TransportResult::Ok);
        client.setMessageHandler([this](SipMessage&& msg, const Tuple& source, const Tuple& local) {
            layer.onMessage(std::move(msg), source, local);
        });
        client.setClosedHandler([this](const Tuple& flow) { layer.onFlowClosed(flow); });
        client.setFlowAliveHandler(
            [this](const Tuple& flow, const std::optional<Tuple>& mapped) { layer.onFlowAlive(flow, mapped); });
        peer.setMessageHandler([this](SipMessage&& msg, const Tuple& source, const Tuple&) {
            peerInbox.push_back(std::move(msg));
            peerSources.push_back(source);
        });
        client.hooks().logger.outbound = [this](const Tuple&, const Tuple&, const SipMessage& msg) {
            sends.push_back(Send{elapsed(), msg.brief(), false});
        };
        client.hooks().logger.outboundRetransmit = [this](const Tuple&, const Tuple&, std::string_view bytes) {
            sends.push_back(Send{elapsed(), std::string(bytes.substr(0, bytes.find(' '))), true});
        };
    }

    struct Send {
        std::int64_t at;
        std::string what;
        bool retransmit;
    };

    std::int64_t elapsed() const { return std::chrono::duration_cast<milliseconds>(clock.now() - mStart).count(); }
    void advanceTo(std::int64_t ms)
    {
        while (elapsed() < ms) {
            clock.advance(milliseconds(std::min<std::int64_t>(50, ms - elapsed())));
            timers.process();
            io.poll();
        }
    }
    /// Runs the loop until the peer has n messages (or the deadline passes).
    bool waitPeer(std::size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (peerInbox.size() < n && std::chrono::steady_clock::now() < until)
            io.run_for(milliseconds(5));
        return peerInbox.size() >= n;
    }
    bool waitResponses(std::size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (responses.size() < n && std::chrono::steady_clock::now() < until)
            io.run_for(milliseconds(5));
        return responses.size() >= n;
    }

    SipMessage request(std::string_view method, std::string_view callId = "tx-call")
    {
        SipMessage msg = SipMessage::makeRequest(method, Uri::fromString("sip:peer@127.0.0.1"));
        msg.add(HeaderType::From, "<sip:me@example.com>;tag=f1");
        msg.add(HeaderType::To, "<sip:peer@example.com>");
        msg.add(HeaderType::CallId, std::string(callId));
        msg.add(HeaderType::CSeq, "1 " + std::string(method));
        msg.add(HeaderType::MaxForwards, "70");
        EXPECT_TRUE(layer.addVia(msg, peerAddr));
        return msg;
    }
    /// Starts a client INVITE transaction and waits until the peer has the INVITE.
    TransactionId sendInvite()
    {
        TransactionId id = 0;
        EXPECT_EQ(layer.sendRequest(request("INVITE"), peerAddr, id), TransactionResult::Ok);
        EXPECT_TRUE(waitPeer(1));
        return id;
    }
    /// The peer answers the last message it received.
    void peerAnswers(int status, std::string_view toTag = "t1")
    {
        ASSERT_FALSE(peerInbox.empty());
        const SipMessage& req = peerInbox.back();
        ASSERT_EQ(peer.send(SipMessage::makeResponse(req, status, {}, toTag),
                            TransportManager::responseDestination(req, peerSources.back())),
                  TransportResult::Ok);
    }

    void onRequest(TransactionId id, SipMessage&& msg, const Tuple& source, const Tuple& local) override
    {
        requests.emplace_back(id, msg);
        requestSources.push_back(source);
        requestLocals.push_back(local);
    }
    void onResponse(TransactionId id, const SipMessage& msg, const ResponseOrigin& origin) override
    {
        responses.emplace_back(id, msg.statusCode());
        origins.push_back(origin);
        // A local failure arrives before the transaction ends, and cannot be cancelled then.
        if (msg.statusCode() == 408)
            cancelAfterTimeout.push_back(layer.cancel(id));
    }
    void onAck(const SipMessage& msg, const Tuple&, const Tuple&) override { acks.push_back(msg); }
    void onFlowClosed(const Tuple& flow) override { closedFlows.push_back(flow); }
    void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped) override
    {
        aliveFlows.emplace_back(flow, mapped);
    }
    /// Runs the loop until done() holds (or the deadline passes).
    template <class F>
    bool waitFor(F done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until)
            io.run_for(milliseconds(5));
        return done();
    }
    void onCancel(TransactionId id, const SipMessage&) override { cancels.push_back(id); }
    void onAckTimeout(TransactionId id) override
    {
        ackTimeouts.push_back(id);
        // onTerminated is the last callback of an id.
        if (std::find(terminated.begin(), terminated.end(), id) != terminated.end())
            ackTimeoutAfterEnd = true;
    }
    void onTerminated(TransactionId id) override { terminated.push_back(id); }

    boost::asio::io_context io;
    ManualClock clock;
    SteadyTime mStart = clock.now();
    TimerQueue timers{clock};
    TransportManager client{io};
    TransportManager peer{io};
    SequenceRandom random;
    TransactionLayer layer{client, timers, *this, random};
    Tuple clientAddr;
    Tuple peerAddr;
    std::vector<SipMessage> peerInbox;
    std::vector<Tuple> peerSources;
    std::vector<Send> sends;
    std::vector<std::pair<TransactionId, SipMessage>> requests;
    std::vector<std::pair<TransactionId, int>> responses;
    std::vector<ResponseOrigin> origins;
    std::vector<Tuple> requestLocals;
    std::vector<Tuple> requestSources;
    std::vector<Tuple> closedFlows;
    std::vector<std::pair<Tuple, std::optional<Tuple>>> aliveFlows;
    std::vector<TransactionResult> cancelAfterTimeout;
    std::vector<SipMessage> acks;
    std::vector<TransactionId> cancels;
    std::vector<TransactionId> ackTimeouts;
    bool ackTimeoutAfterEnd = false;
    std::vector<TransactionId> terminated;
};

struct TimerCase {
    std::string method;
    TransportType transport;
    std::int64_t t1;
    std::vector<std::int64_t> sendTimes;   // first send and every retransmission
    std::int64_t timeoutAt;                // Timer B or F: a local 408
};
std::ostream& operator<<(std::ostream& os, const TimerCase& c)
{
    return os << c.method << " over " << transportName(c.transport) << " with T1=" << c.t1;
}

class SipClientTimerTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(SipClientTimerTest, retransmitsAndTimesOutOnSchedule)
{
    const TimerCase& c = GetParam();
    TransactionFixture f(c.transport);
    TimerSettings settings;
    settings.t1 = milliseconds(c.t1);
    f.layer.setTimers(settings);
    TransactionId id = 0;
    ASSERT_EQ(f.layer.sendRequest(f.request(c.method), f.peerAddr, id), TransactionResult::Ok);
    f.advanceTo(c.timeoutAt - 50);
    EXPECT_TRUE(f.responses.empty());
    f.advanceTo(c.timeoutAt);
    ASSERT_EQ(f.responses.size(), 1u);
    EXPECT_EQ(f.responses[0], std::make_pair(id, 408));
    ASSERT_EQ(f.origins.size(), 1u);
    EXPECT_TRUE(f.origins[0].isLocal);   // RFC 3263 section 4.3: fail over to the next target
    EXPECT_TRUE(f.origins[0].source.sameAddress(f.peerAddr));
    const TransactionResult expected =
        c.method == "INVITE" ? TransactionResult::WrongState : TransactionResult::NotFound;
    EXPECT_EQ(f.cancelAfterTimeout, std::vector<TransactionResult>({expected}));
    EXPECT_EQ(f.terminated, std::vector<TransactionId>({id}));
    std::vector<std::int64_t> times;
    for (const auto& s : f.sends)
        times.push_back(s.at);
    EXPECT_EQ(times, c.sendTimes);
    EXPECT_EQ(f.layer.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc3261, SipClientTimerTest,
    ::testing::Values(
        // Timer A doubles without limit; Timer B = 64*T1.
        TimerCase{"INVITE", TransportType::Udp, 500, {0, 500, 1500, 3500, 7500, 15500, 31500}, 32000},
        TimerCase{"INVITE", TransportType::Udp, 1000, {0, 1000, 3000, 7000, 15000, 31000, 63000}, 64000},
        // Timer E doubles up to T2 (4 s); Timer F = 64*T1.
        TimerCase{"OPTIONS", TransportType::Udp, 500,
                  {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, 32000},
        TimerCase{"REGISTER", TransportType::Udp, 2000, {0, 2000, 6000, 10000, 14000, 18000, 22000, 26000, 30000,
                                                         34000, 38000, 42000, 46000, 50000, 54000, 58000, 62000,
                                                         66000, 70000, 74000, 78000, 82000, 86000, 90000, 94000,
                                                         98000, 102000, 106000, 110000, 114000, 118000, 122000, 126000},
                  128000},
        // Reliable transports never retransmit, but still time out.
        TimerCase{"INVITE", TransportType::Tcp, 500, {0}, 32000},
        TimerCase{"BYE", TransportType::Tcp, 100, {0}, 6400}));

TEST(SipClientInvite, non2xxFinalIsAcknowledgedAgainOnEachRetransmission)
{
    TransactionFixture f;
    const TransactionId id = f.sendInvite();
    ASSERT_NE(id, 0u);
    f.peerAnswers(486);
    ASSERT_TRUE(f.waitPeer(2));
    const SipMessage& ack = f.peerInbox[1];
    EXPECT_EQ(ack.method(), "ACK");
    Via inviteVia, ackVia;
    ASSERT_TRUE(f.peerInbox[0].topVia(inviteVia));
    ASSERT_TRUE(ack.topVia(ackVia));
    EXPECT_EQ(ackVia.branch(), inviteVia.branch());
    EXPECT_EQ(ack.to().tag(), "t1");
    CSeq cseq;
    ASSERT_TRUE(ack.cseq(cseq));
    EXPECT_EQ(cseq.method, "ACK");
    EXPECT_EQ(f.layer.stateOf(id), "Completed");
    // The 486 comes again (our ACK was lost): ACK again, the user hears of it once.
    f.peerInbox.resize(1);
    f.peerAnswers(486);
    ASSERT_TRUE(f.waitPeer(2));
    EXPECT_EQ(f.peerInbox[1].method(), "ACK");
    EXPECT_EQ(f.responses.size(), 1u);
    f.advanceTo(32000);   // Timer D
    EXPECT_EQ(f.layer.stateOf(id), "");
}

TEST(SipClientInvite, cancelWaitsForAProvisionalAnswer)
{
    TransactionFixture f;
    const TransactionId id = f.sendInvite();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(f.layer.cancel(id), TransactionResult::Ok);
    EXPECT_EQ(f.layer.cancel(id), TransactionResult::WrongState);
    f.io.poll();
    EXPECT_EQ(f.peerInbox.size(), 1u);   // nothing sent before the 180
    f.peerAnswers(180);
    ASSERT_TRUE(f.waitPeer(2));
    const SipMessage& cancel = f.peerInbox[1];
    EXPECT_EQ(cancel.method(), "CANCEL");
    Via inviteVia, cancelVia;
    ASSERT_TRUE(f.peerInbox[0].topVia(inviteVia));
    ASSERT_TRUE(cancel.topVia(cancelVia));
    EXPECT_EQ(cancelVia.branch(), inviteVia.branch());
    EXPECT_TRUE(cancel.to().tag().empty());
    EXPECT_EQ(f.layer.size(), 2u);   // the INVITE and the CANCEL
    // The CANCEL's own transaction is the layer's: its 200 and its end reach nobody.
    f.peerAnswers(200);
    const TransactionId cancelId = (id + 1) | (TransactionId(1) << 63);
    ASSERT_EQ(f.layer.stateOf(cancelId), "Trying");
    ASSERT_TRUE(f.waitFor([&] { return f.layer.stateOf(cancelId) == "Completed"; }));
    ASSERT_EQ(f.peer.send(SipMessage::makeResponse(f.peerInbox[0], 487, {}, "t1"),
                          TransportManager::responseDestination(f.peerInbox[0], f.peerSources[0])),
              TransportResult::Ok);
    ASSERT_TRUE(f.waitFor([&] { return f.layer.stateOf(id) == "Completed"; }));
    f.advanceTo(64000);
    for (const auto& [responseId, status] : f.responses)
        EXPECT_EQ(responseId, id) << status;
    EXPECT_EQ(f.terminated, std::vector<TransactionId>({id}));
}

TEST(SipClientInvite, aCancelLeftWithoutFinalAnswerEndsTheInviteAs487After64T1)
{
    TransactionFixture f;
    const TransactionId id = f.sendInvite();
    f.peerAnswers(180);
    ASSERT_TRUE(f.waitResponses(1));
    f.advanceTo(40000);   // past the INVITE's own Timer B: ringing may last
    EXPECT_EQ(f.layer.stateOf(id), "Proceeding");
    ASSERT_EQ(f.layer.cancel(id), TransactionResult::Ok);
    ASSERT_TRUE(f.waitPeer(2));
    f.peerAnswers(200);   // the CANCEL is answered, the INVITE never (RFC 3261 section 9.1)
    f.advanceTo(40000 + 32000 - 50);
    EXPECT_EQ(f.responses.size(), 1u);
    f.advanceTo(40000 + 32000);
    ASSERT_EQ(f.responses.size(), 2u);
    EXPECT_EQ(f.responses[1], std::make_pair(id, 487));
    EXPECT_EQ(f.layer.stateOf(id), "");
}

TEST(SipClientInvite, cancelCarriesTheCallersHeaders)
{
    TransactionFixture f;
    const TransactionId id = f.sendInvite();
    f.peerAnswers(180);
    ASSERT_TRUE(f.waitResponses(1));
    ASSERT_EQ(f.layer.cancel(id, {{"Reason", "SIP;cause=200;text=\"Call completed elsewhere\""}}),
              TransactionResult::Ok);
    ASSERT_TRUE(f.waitPeer(2));
    EXPECT_EQ(f.peerInbox[1].method(), "CANCEL");
    EXPECT_EQ(f.peerInbox[1].raw("Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"");
}

TEST(SipClientTransaction, answersSayWhereTheyCameFromAndWhetherTheyAreLocal)
{
    TransactionFixture f;
    TransactionId id = 0;
    ASSERT_EQ(f.layer.sendRequest(f.request("OPTIONS"), f.peerAddr, id), TransactionResult::Ok);
    ASSERT_TRUE(f.waitPeer(1));
    f.peerAnswers(503);   // the peer's own 503 is no reason to fail over
    ASSERT_TRUE(f.waitResponses(1));
    ASSERT_EQ(f.origins.size(), 1u);
    EXPECT_FALSE(f.origins[0].isLocal);
    EXPECT_TRUE(f.origins[0].source.sameAddress(f.peerAddr));
    EXPECT_EQ(f.origins[0].source.transportId, f.clientAddr.transportId);
    EXPECT_TRUE(f.origins[0].local.sameAddress(f.clientAddr));
}

TEST(SipClientTransaction, transportFailureIsALocal503)
{
    TransactionFixture f(TransportType::Tcp);
    Tuple closed = f.peerAddr;
    ASSERT_EQ(f.peer.removeTransport(f.peerAddr.transportId), TransportResult::Ok);
    TransactionId id = 0;
    ASSERT_EQ(f.layer.sendRequest(f.request("OPTIONS"), closed, id), TransactionResult::Ok);
    ASSERT_TRUE(f.waitResponses(1));
    EXPECT_EQ(f.responses[0], std::make_pair(id, 503));
    EXPECT_TRUE(f.origins[0].isLocal);
}

// The request is taken only when the transaction starts: a caller whose send failed still
// holds it, to answer it locally or try the next target.
TEST(SipClientTransaction, refusedRequestStaysWithTheCaller)
{
    TransactionFixture f;
    Tuple unreachable = f.peerAddr;
    unreachable.transport = TransportType::Tls;   // no TLS transport is open
    unreachable.transportId = 0;
    TransactionId id = 0;
    SipMessage request = f.request("OPTIONS");
    const std::string callId(request.callId());
    EXPECT_EQ(f.layer.sendRequest(std::move(request), unreachable, id), TransactionResult::NoTransport);
    EXPECT_EQ(request.callId(), callId);   // NOLINT(bugprone-use-after-move): kept on failure
    EXPECT_EQ(request.methodType(), MethodType::Options);
    EXPECT_EQ(f.layer.sendRequest(std::move(request), f.peerAddr, id), TransactionResult::Ok);
    ASSERT_TRUE(f.waitPeer(1));
}

TEST(SipFlows, streamCloseAndPongsAreReportedPerFlow)
{
    TransactionFixture f(TransportType::Tcp);
    TransactionId id = 0;
    ASSERT_EQ(f.layer.sendRequest(f.request("OPTIONS"), f.peerAddr, id), TransactionResult::Ok);
    ASSERT_TRUE(f.waitPeer(1));
    f.peerAnswers(200);
    ASSERT_TRUE(f.waitResponses(1));
    const Tuple flow = f.origins[0].source;
    EXPECT_NE(flow.connectionId, 0u);
    // RFC 5626 section 3.5.1: our double CRLF is answered by a single one.
    ASSERT_EQ(f.client.sendKeepAlive(flow), TransportResult::Ok);
    ASSERT_TRUE(f.waitFor([&] { return !f.aliveFlows.empty(); }));
    EXPECT_EQ(f.aliveFlows[0].first.connectionId, flow.connectionId);
    EXPECT_FALSE(f.aliveFlows[0].second.has_value());
    ASSERT_EQ(f.peer.removeTransport(f.peerAddr.transportId), TransportResult::Ok);
    ASSERT_TRUE(f.waitFor([&] { return !f.closedFlows.empty(); }));
    EXPECT_EQ(f.closedFlows[0].connectionId, flow.connectionId);
}

TEST(SipFlows, stunAnswersAreReportedWithTheMappedAddress)
{
    TransactionFixture f;
    ASSERT_EQ(f.client.sendStunKeepAlive(f.peerAddr), TransportResult::Ok);
    ASSERT_TRUE(f.waitFor([&] { return !f.aliveFlows.empty(); }));
    EXPECT_TRUE(f.aliveFlows[0].first.sameAddress(f.peerAddr));
    ASSERT_TRUE(f.aliveFlows[0].second.has_value());
    EXPECT_TRUE(f.aliveFlows[0].second->sameAddress(f.clientAddr));
}

TEST(SipClientInvite, acceptedStatePassesRetransmitted2xxUp)
{
    TransactionFixture f;
    const TransactionId id = f.sendInvite();
    ASSERT_NE(id, 0u);
    f.peerAnswers(200);
    ASSERT_TRUE(f.waitResponses(1));
    EXPECT_EQ(f.layer.stateOf(id), "Accepted");
    f.peerAnswers(200);
    ASSERT_TRUE(f.waitResponses(2));
    EXPECT_EQ(f.responses[1].second, 200);
    f.advanceTo(32000);   // Timer M
    EXPECT_EQ(f.layer.stateOf(id), "");
}

/// The peer is now the client: it sends raw requests to the layer.
class ServerSide : public TransactionFixture {
public:
    using TransactionFixture::TransactionFixture;
    SipMessage peerRequest(std::string_view method, std::string_view branch)
    {
        SipMessage msg = SipMessage::makeRequest(method, Uri::fromString("sip:uas@127.0.0.1"));
        msg.add(HeaderType::Via, "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peerAddr.port) + ";branch=" +
                                     std::string(branch));
        msg.add(HeaderType::From, "<sip:peer@example.com>;tag=p1");
        msg.add(HeaderType::To, "<sip:uas@example.com>");
        msg.add(HeaderType::CallId, "server-call");
        msg.add(HeaderType::CSeq, std::string(method == "ACK" ? "7 ACK" : "7 " + std::string(method)));
        msg.add(HeaderType::MaxForwards, "70");
        return msg;
    }
    void peerSends(const SipMessage& msg) { ASSERT_EQ(peer.send(msg, clientAddr), TransportResult::Ok); }
    /// Sends a new request and returns the server transaction it opened (0 when none did).
    TransactionId open(const SipMessage& request)
    {
        const std::size_t before = requests.size();
        peerSends(request);
        return waitRequests(before + 1) ? requests.back().first : 0;
    }
    bool waitRequests(std::size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requests.size() < n && std::chrono::steady_clock::now() < until)
            io.run_for(milliseconds(5));
        return requests.size() >= n;
    }
    std::vector<int> peerStatuses() const
    {
        std::vector<int> out;
        for (const auto& m : peerInbox)
            out.push_back(m.isRequest() ? 0 : m.statusCode());
        return out;
    }
};

TEST(SipServerInvite, finalAnswerIsRetransmittedUntilAckThenAbsorbed)
{
    ServerSide s;
    const SipMessage invite = s.peerRequest("INVITE", "z9hG4bKsrv1");
    ASSERT_NE(s.open(invite), 0u);
    ASSERT_TRUE(s.waitPeer(1));
    EXPECT_EQ(s.peerStatuses(), std::vector<int>({100}));
    const TransactionId id = s.requests[0].first;
    // A retransmitted INVITE brings the 100 again and is not passed up.
    s.peerSends(invite);
    ASSERT_TRUE(s.waitPeer(2));
    EXPECT_EQ(s.requests.size(), 1u);
    ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(invite, 486, {}, "u1")), TransactionResult::Ok);
    EXPECT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(invite, 480, {}, "u1")), TransactionResult::WrongState);
    ASSERT_TRUE(s.waitPeer(3));
    s.advanceTo(500);    // Timer G: T1
    s.advanceTo(1500);   // then 2*T1
    ASSERT_TRUE(s.waitPeer(5));
    EXPECT_EQ(s.peerStatuses(), std::vector<int>({100, 100, 486, 486, 486}));
    SipMessage ack = s.peerRequest("ACK", "z9hG4bKsrv1");
    ack.set(HeaderType::To, "<sip:uas@example.com>;tag=u1");
    s.peerSends(ack);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.layer.stateOf(id) != "Confirmed" && std::chrono::steady_clock::now() < until)
        s.io.run_for(milliseconds(5));
    EXPECT_EQ(s.layer.stateOf(id), "Confirmed");
    EXPECT_TRUE(s.acks.empty());   // the ACK of a non-2xx stays in the transaction
    s.advanceTo(1500 + 5000);      // Timer I: T4
    EXPECT_EQ(s.layer.stateOf(id), "");
    EXPECT_TRUE(s.ackTimeouts.empty());
}

TEST(SipServerInvite, missingAckEndsWithTimerH)
{
    ServerSide s;
    const SipMessage invite = s.peerRequest("INVITE", "z9hG4bKsrv2");
    const TransactionId id = s.open(invite);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(invite, 603, {}, "u2")), TransactionResult::Ok);
    s.advanceTo(31950);
    EXPECT_TRUE(s.ackTimeouts.empty());
    s.advanceTo(32000);
    EXPECT_EQ(s.ackTimeouts, std::vector<TransactionId>({id}));
    EXPECT_EQ(s.terminated, std::vector<TransactionId>({id}));
    EXPECT_FALSE(s.ackTimeoutAfterEnd);
}

TEST(SipServerInvite, twoHundredIsRetransmittedUntilItsAck)
{
    ServerSide s;
    const SipMessage invite = s.peerRequest("INVITE", "z9hG4bKsrv3");
    const TransactionId id = s.open(invite);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(invite, 200, {}, "u3")), TransactionResult::Ok);
    s.advanceTo(500);
    ASSERT_TRUE(s.waitPeer(3));
    EXPECT_EQ(s.peerStatuses(), std::vector<int>({100, 200, 200}));
    SipMessage ack = s.peerRequest("ACK", "z9hG4bKnewbranch");
    s.peerSends(ack);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.acks.empty() && std::chrono::steady_clock::now() < until)
        s.io.run_for(milliseconds(5));
    ASSERT_EQ(s.acks.size(), 1u);
    const std::size_t sentBefore = s.peerInbox.size();
    s.advanceTo(4000);
    s.io.poll();
    EXPECT_EQ(s.peerInbox.size(), sentBefore);   // no more 200s
    s.advanceTo(32000);                          // Timer L
    EXPECT_EQ(s.layer.stateOf(id), "");
    EXPECT_TRUE(s.ackTimeouts.empty());
}

TEST(SipServerInvite, cancelIsAnsweredAndReported)
{
    ServerSide s;
    const SipMessage invite = s.peerRequest("INVITE", "z9hG4bKsrv4");
    const TransactionId id = s.open(invite);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(s.waitPeer(1));
    EXPECT_TRUE(s.requestLocals[0].sameAddress(s.clientAddr));
    ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(invite, 180, {}, "ring1")), TransactionResult::Ok);
    ASSERT_TRUE(s.waitPeer(2));
    s.peerSends(s.peerRequest("CANCEL", "z9hG4bKsrv4"));
    ASSERT_TRUE(s.waitPeer(3));
    EXPECT_EQ(s.peerInbox[2].statusCode(), 200);
    EXPECT_EQ(s.peerInbox[2].to().tag(), "ring1");   // RFC 3261 section 9.2
    ASSERT_EQ(s.cancels, std::vector<TransactionId>({id}));
    EXPECT_EQ(s.requests.size(), 1u);   // CANCEL is not a new request for the user
    s.peerSends(s.peerRequest("CANCEL", "z9hG4bKunknown"));
    ASSERT_TRUE(s.waitPeer(4));
    EXPECT_EQ(s.peerInbox[3].statusCode(), 481);
    ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(invite, 487, {}, "ring1")), TransactionResult::Ok);
    s.advanceTo(64000);
    // Only the INVITE, which the user was given, is reported as ended.
    EXPECT_EQ(s.terminated, std::vector<TransactionId>({id}));
}

class SipServerAckTimeoutTest : public ::testing::TestWithParam<TransportType> {};

// RFC 3261 section 13.3.1.4: a 2xx whose ACK never comes ends the session after 64*T1,
// whatever the transport (streams do not retransmit it, but still wait).
TEST_P(SipServerAckTimeoutTest, twoHundredWithoutAckIsReportedAfter64T1)
{
    ServerSide s(GetParam());
    SipMessage invite = s.peerRequest("INVITE", "z9hG4bKsrv6");
    if (GetParam() != TransportType::Udp) {
        invite.set(HeaderType::Via, "SIP/2.0/" + std::string(transportName(GetParam())) + " 127.0.0.1:" +
                                        std::to_string(s.peerAddr.port) + ";branch=z9hG4bKsrv6");
    }
    const TransactionId id = s.open(invite);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(invite, 200, {}, "u6")), TransactionResult::Ok);
    s.advanceTo(31950);
    EXPECT_TRUE(s.ackTimeouts.empty());
    s.advanceTo(32000);
    EXPECT_EQ(s.ackTimeouts, std::vector<TransactionId>({id}));
    EXPECT_EQ(s.terminated, std::vector<TransactionId>({id}));
    EXPECT_FALSE(s.ackTimeoutAfterEnd);
}

INSTANTIATE_TEST_SUITE_P(Transports, SipServerAckTimeoutTest,
                         ::testing::Values(TransportType::Udp, TransportType::Tcp),
                         [](const auto& info) { return std::string(transportName(info.param)); });

TEST(SipServerNonInvite, retransmittedRequestGetsTheLastAnswerUntilTimerJ)
{
    ServerSide s;
    const SipMessage options = s.peerRequest("OPTIONS", "z9hG4bKsrv5");
    const TransactionId id = s.open(options);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(options, 200, {}, "u5")), TransactionResult::Ok);
    ASSERT_TRUE(s.waitPeer(1));
    s.peerSends(options);
    ASSERT_TRUE(s.waitPeer(2));
    EXPECT_EQ(s.peerStatuses(), std::vector<int>({200, 200}));
    EXPECT_EQ(s.requests.size(), 1u);
    s.advanceTo(32000);   // Timer J
    EXPECT_EQ(s.layer.stateOf(id), "");
    EXPECT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(options, 200)), TransactionResult::NotFound);
}

// A challenge goes statelessly (RFC 3261 section 8.2.7): the transaction ends at once, and
// a retransmission of the request reaches the user again, to be challenged again.
TEST(SipServerNonInvite, aChallengeIsNotKeptAndARetransmissionIsPassedUpAgain)
{
    for (const int status : {401, 407}) {
        ServerSide s;
        const SipMessage request = s.peerRequest("REGISTER", "z9hG4bKsrv6");
        const TransactionId id = s.open(request);
        ASSERT_NE(id, 0u);
        ASSERT_EQ(s.layer.sendResponse(id, SipMessage::makeResponse(request, status, {}, "u6")), TransactionResult::Ok);
        ASSERT_TRUE(s.waitPeer(1));
        s.advanceTo(1);
        EXPECT_EQ(s.terminated, std::vector<TransactionId>({id})) << status;
        EXPECT_EQ(s.layer.stateOf(id), "") << status;
        s.peerSends(request);
        ASSERT_TRUE(s.waitFor([&] { return s.requests.size() == 2; })) << status;
        EXPECT_NE(s.requests[1].first, id) << status;
        EXPECT_EQ(s.peerStatuses(), std::vector<int>({status})) << status;
    }
}

// 0.0.0.0 is no address a peer can answer to: Via names the source the system routes
// from, and UDP answers leave from the address the request arrived at (IP_PKTINFO).
TEST(SipWildcardBind, viaNamesARealSourceAndAnswersLeaveFromTheArrivalAddress)
{
    ServerSide s(TransportType::Udp, "0.0.0.0");
    ASSERT_TRUE(s.clientAddr.address.is_unspecified());
    std::vector<Tuple> decoratedSources;
    s.client.hooks().decorator = [&](SipMessage&, const Tuple& source, const Tuple&) {
        decoratedSources.push_back(source);
    };
    const SipMessage request = s.request("OPTIONS");
    ASSERT_NE(request.topVia(), nullptr);
    EXPECT_EQ(request.topVia()->host, "127.0.0.1");
    EXPECT_EQ(request.topVia()->port, s.clientAddr.port);

    // The peer reaches us at 127.0.0.2, another of the loopback's addresses.
    Tuple second = s.clientAddr;
    second.address = boost::asio::ip::make_address("127.0.0.2");
    second.transportId = 0;
    SipMessage options = s.peerRequest("OPTIONS", "z9hG4bKwild1");
    ASSERT_EQ(s.peer.send(options, second), TransportResult::Ok);
    ASSERT_TRUE(s.waitRequests(1));
    EXPECT_EQ(s.requestLocals[0].address, second.address);
    ASSERT_EQ(s.layer.sendResponse(s.requests[0].first, SipMessage::makeResponse(options, 200, {}, "w1")),
              TransactionResult::Ok);
    ASSERT_TRUE(s.waitPeer(1));
    EXPECT_EQ(s.peerInbox[0].statusCode(), 200);
    EXPECT_EQ(s.peerSources[0].address, second.address);
    ASSERT_FALSE(decoratedSources.empty());
    for (const Tuple& source : decoratedSources)
        EXPECT_FALSE(source.address.is_unspecified()) << source.toString();
    EXPECT_EQ(decoratedSources.back().address, second.address);
}

// A decorator that says it would leave a request alone gets no copy of it: the request
// leaves as it stands. One that would change it decorates what leaves, and the
// retransmissions repeat the decorated bytes, not the request the transaction keeps.
TEST(SipTransportHooks, aKeptRequestIsCopiedForTheDecoratorOnlyWhenItWouldChangeIt)
{
    TransactionFixture f;
    bool wanted = false;
    int decorated = 0;
    std::vector<Tuple> checkedSources;
    f.client.hooks().decorator = [&](SipMessage& msg, const Tuple&, const Tuple&) {
        ++decorated;
        msg.set("X-Decorated", "yes");
    };
    f.client.hooks().decorates = [&](const SipMessage&, const Tuple& source, const Tuple&) {
        checkedSources.push_back(source);
        return wanted;
    };
    TransactionId id = 0;
    ASSERT_EQ(f.layer.sendRequest(f.request("OPTIONS", "left-alone"), f.peerAddr, id), TransactionResult::Ok);
    ASSERT_TRUE(f.waitPeer(1));
    EXPECT_EQ(decorated, 0);
    EXPECT_FALSE(f.peerInbox[0].has("X-Decorated"));

    wanted = true;
    ASSERT_EQ(f.layer.sendRequest(f.request("OPTIONS", "decorated"), f.peerAddr, id), TransactionResult::Ok);
    ASSERT_TRUE(f.waitPeer(2));
    EXPECT_EQ(decorated, 1);
    EXPECT_EQ(f.peerInbox[1].raw("X-Decorated"), "yes");
    ASSERT_EQ(checkedSources.size(), 2u);
    for (const Tuple& source : checkedSources)
        EXPECT_TRUE(source.sameAddress(f.clientAddr)) << source.toString();

    // Timer E: both go again as they first left.
    f.advanceTo(600);
    ASSERT_TRUE(f.waitPeer(4));
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_EQ(f.peerInbox[i].has("X-Decorated"), f.peerInbox[i].callId() == "decorated") << i;
    EXPECT_EQ(decorated, 1);
}

TEST(SipWildcardBind, anAdvertisedAddressIsWhatViaSays)
{
    boost::asio::io_context io;
    TransportManager manager(io);
    TransportSettings settings;
    settings.address = "0.0.0.0";
    settings.advertisedAddress = "198.51.100.7";
    settings.advertisedPort = 5999;
    Tuple opened;
    ASSERT_EQ(manager.addTransport(settings, &opened), TransportResult::Ok);
    const Tuple destination{boost::asio::ip::make_address("127.0.0.1"), 5060, TransportType::Udp, 0, 0, {}, {}};
    Tuple local;
    ASSERT_TRUE(manager.localFor(destination, local));
    EXPECT_EQ(local.address.to_string(), "198.51.100.7");
    EXPECT_EQ(local.port, 5999);
    // STUN found another mapping: advertise that (port 0 keeps the bound one).
    Tuple mapped;
    mapped.address = boost::asio::ip::make_address("203.0.113.9");
    ASSERT_EQ(manager.setAdvertised(opened.transportId, mapped), TransportResult::Ok);
    ASSERT_TRUE(manager.localFor(destination, local));
    EXPECT_EQ(local.address.to_string(), "203.0.113.9");
    EXPECT_EQ(local.port, opened.port);
    ASSERT_EQ(manager.setAdvertised(opened.transportId, std::nullopt), TransportResult::Ok);
    ASSERT_TRUE(manager.localFor(destination, local));
    EXPECT_EQ(local.address.to_string(), "127.0.0.1");
    settings.advertisedAddress = "not an address";
    EXPECT_EQ(manager.addTransport(settings), TransportResult::InvalidSettings);
}

struct ReceiveCase {
    std::string file;
    int status;
};
std::ostream& operator<<(std::ostream& os, const ReceiveCase& c) { return os << c.file; }
class SipReceivePathTortureTest : public ::testing::TestWithParam<ReceiveCase> {};

// RFC 4475 messages whose fault only the full check finds must be refused where messages
// really arrive, not only by a check the receive path never runs: the user never sees them.
TEST_P(SipReceivePathTortureTest, isAnsweredWithTheRfcsStatus)
{
    ServerSide s;
    std::string bytes = test::readDataFile("rfc4475/" + GetParam().file + ".dat");
    ASSERT_FALSE(bytes.empty());
    // Answers go to the peer: its address in the top Via.
    const auto via = bytes.find("\r\nVia: ");
    ASSERT_NE(via, std::string::npos);
    const auto end = bytes.find("\r\n", via + 2);
    bytes.replace(via, end - via,
                  "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(s.peerAddr.port) + ";branch=z9hG4bKrx;rport");
    ASSERT_EQ(s.peer.sendRaw(std::make_shared<const std::string>(bytes), s.clientAddr), TransportResult::Ok);
    ASSERT_TRUE(s.waitPeer(1));
    EXPECT_EQ(s.peerInbox[0].statusCode(), GetParam().status);
    EXPECT_TRUE(s.requests.empty());
    // A retransmission is refused again, and still never reaches the user.
    ASSERT_EQ(s.peer.sendRaw(std::make_shared<const std::string>(bytes), s.clientAddr), TransportResult::Ok);
    ASSERT_TRUE(s.waitPeer(2));
    EXPECT_EQ(s.peerInbox[1].statusCode(), GetParam().status);
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.layer.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rfc4475, SipReceivePathTortureTest,
                         ::testing::Values(ReceiveCase{"baddate", 400}, ReceiveCase{"regbadct", 400},
                                           ReceiveCase{"badvers", 505}, ReceiveCase{"mismatch01", 400}),
                         [](const auto& info) { return info.param.file; });

class SipReceivePathRawAnswerTest : public ::testing::TestWithParam<ReceiveCase> {};

// Requests whose fault is in the fields an answer copies (CSeq beyond 2**32, an addr-spec
// with spaces, an unquoted display name with a comma): the answer repeats the fault, so
// the peer reads it as bytes, not through a stack that would drop it as malformed.
TEST_P(SipReceivePathRawAnswerTest, isAnsweredWithTheRfcsStatus)
{
    ServerSide s;
    std::vector<std::string> datagrams;
    s.peer.hooks().interceptor = [&](std::string_view datagram, const Tuple&, const Tuple&) {
        datagrams.emplace_back(datagram);
        return true;
    };
    std::string bytes = test::readDataFile("rfc4475/" + GetParam().file + ".dat");
    ASSERT_FALSE(bytes.empty());
    const auto via = bytes.find("\r\nVia:");
    ASSERT_NE(via, std::string::npos);
    const auto end = bytes.find("\r\n", via + 2);
    bytes.replace(via, end - via,
                  "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(s.peerAddr.port) + ";branch=z9hG4bKraw;rport");
    ASSERT_EQ(s.peer.sendRaw(std::make_shared<const std::string>(bytes), s.clientAddr), TransportResult::Ok);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (datagrams.empty() && std::chrono::steady_clock::now() < until)
        s.io.run_for(milliseconds(5));
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams.front().substr(0, 12), "SIP/2.0 " + std::to_string(GetParam().status) + " ") << datagrams.front();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.layer.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rfc4475, SipReceivePathRawAnswerTest,
                         ::testing::Values(ReceiveCase{"scalar02", 400}, ReceiveCase{"badaspec", 400},
                                           ReceiveCase{"baddn", 400}),
                         [](const auto& info) { return info.param.file; });

// RFC 5626: a request to a registered contact leaves over its flow or not at all.
TEST(SipFlows, requestsOnAFlowNeverOpenAnotherConnection)
{
    ServerSide s(TransportType::Tcp);
    SipMessage options = s.peerRequest("OPTIONS", "z9hG4bKflow1");
    options.set(HeaderType::Via, "SIP/2.0/TCP 127.0.0.1:" + std::to_string(s.peerAddr.port) + ";branch=z9hG4bKflow1");
    ASSERT_NE(s.open(options), 0u);
    const Tuple flow = s.requestSources.at(0);   // the peer's connection to us
    ASSERT_NE(flow.connectionId, 0u);
    TransactionId id = 0;
    ASSERT_EQ(s.layer.sendRequestOnFlow(s.request("OPTIONS", "on-flow"), flow, id), TransactionResult::Ok);
    ASSERT_TRUE(s.waitPeer(1));
    EXPECT_EQ(s.peerInbox[0].method(), "OPTIONS");
    ASSERT_EQ(s.peer.removeTransport(s.peerAddr.transportId), TransportResult::Ok);
    ASSERT_TRUE(s.waitFor([&] { return !s.client.hasFlow(flow); }));
    EXPECT_EQ(s.layer.sendRequestOnFlow(s.request("OPTIONS", "gone"), flow, id), TransactionResult::FlowFailed);
    EXPECT_EQ(s.client.connectionCount(), 0u);
}

} // namespace
} // namespace sip
