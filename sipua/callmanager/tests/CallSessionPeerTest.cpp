// Calls between an instance with one account and SIPp on loopback: incoming calls
// answered and ended from either side, outgoing calls answered (in the final answer or in a
// reliable provisional one), refused, held and resumed.
// The host sees the events in the order of the call's progress, and the session table is
// empty once the calls are over.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/AbstractCallbackDispatcher.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"

#include "VtTestPaths.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sipua/requests/tests/FilledScenario.hpp"

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <mutex>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Vantrel {
namespace {

constexpr int kKeepAlivePayloadType = 126;

struct SeenEvent {
    int type = 0;
    int sessionId = 0;
    int statusCode = 0;
    std::string statusText;
    std::string caller;
    int tone = 0;
    int referId = -1;
};

/// The host's callback: records each event and hands it back.
class RecordingHost final : public AbstractCallbackDispatcher {
public:
    void onEvent(ICallbackParameters* event) override
    {
        {
            std::lock_guard lock(mMutex);
            mEvents.push_back({event->getEventType(), event->getSessionId(), event->getStatusCode(),
                               event->getStatusText(), event->getCaller(), event->getDTMFTone(),
                               event->getReferId()});
        }
        (void)CallbackParameters::destroyLive(event);
        mWakeup.notify();
    }

    /// The call events (signalling copies left out), in delivery order.
    std::vector<SeenEvent> calls()
    {
        std::lock_guard lock(mMutex);
        std::vector<SeenEvent> out;
        for (const auto& e : mEvents)
            if (e.type != SIP_RECV_SIGNALING && e.type != SIP_SENDING_SIGNALING)
                out.push_back(e);
        return out;
    }
    std::vector<int> types()
    {
        std::vector<int> out;
        for (const auto& e : calls())
            out.push_back(e.type);
        return out;
    }
    bool waitForType(int type)
    {
        return test::waitFor(
            [&] {
                for (const auto t : types())
                    if (t == type)
                        return true;
                return false;
            },
            std::chrono::seconds(20), mWakeup);
    }
    SeenEvent first(int type)
    {
        for (const auto& e : calls())
            if (e.type == type)
                return e;
        return {};
    }

private:
    std::mutex mMutex;
    std::vector<SeenEvent> mEvents;   // guarded by mMutex
    test::Wakeup mWakeup;
};

/// A UDP port SIPp's SDP names as its RTP port, read by the test: RTP from the call's
/// audio channel arrives here.
class RtpSink {
public:
    RtpSink() : mSocket(mIo, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
    [[nodiscard]] int port() const { return mSocket.local_endpoint().port(); }
    /// The port the last PCMU packet came from: the call's local RTP port.
    [[nodiscard]] int senderPort() const { return mSenderPort; }
    /// True once an RTP version-2 packet of payload type 0 (PCMU) came, waiting up to
    /// `tenths` tenths of a second.
    bool receivedPcmu(int tenths = 100)
    {
        pollfd p{mSocket.native_handle(), POLLIN, 0};
        for (int i = 0; i < tenths; ++i) {
            if (::poll(&p, 1, 100) <= 0)
                continue;
            unsigned char packet[1500];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(mSocket.native_handle(), packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n >= 12 && (packet[0] >> 6) == 2 && (packet[1] & 0x7f) == 0) {
                mSenderPort = ntohs(from.sin_port);
                return true;
            }
        }
        return false;
    }

    /// True once an RTP packet of the payload type came within `wait`, whatever else came.
    bool receivedPayloadType(int payloadType, std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        pollfd p{mSocket.native_handle(), POLLIN, 0};
        while (std::chrono::steady_clock::now() < deadline) {
            if (::poll(&p, 1, 100) <= 0)
                continue;
            unsigned char packet[1500];
            const ssize_t n = ::recv(mSocket.native_handle(), packet, sizeof packet, 0);
            if (n >= 12 && (packet[0] >> 6) == 2 && (packet[1] & 0x7f) == payloadType)
                return true;
        }
        return false;
    }

private:
    boost::asio::io_context mIo;
    boost::asio::ip::udp::socket mSocket;
    int mSenderPort = 0;
};

class CallSessionPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        mPort = sip::test::freePort();
        const std::string transports = "UDP:" + std::to_string(mPort);
        ASSERT_EQ(mManager.initialize(&mDispatcher, false, -1, "", transports.c_str(), 4, nullptr, "127.0.0.1", 1, 1),
                  0);
        // Media ports of this instance's own: the instances of the tests running beside it
        // all start from the default range's first ports (a case may set its own range).
        // The instance binds its pairs only when a call comes, so the block is leased for
        // the fixture's life: no other test's relay or peer takes it meanwhile.
        mMediaPorts = test::leaseUdpPortBlock(400);
        const std::uint16_t ports = mMediaPorts.first();
        ASSERT_NE(ports, 0);
        ASSERT_EQ(mManager.setRtpPortRange(ports, ports + 199, ports + 200, ports + 399), 0);
        ASSERT_EQ(mManager.addAudioCodec(0), 0);
        mUserId = mManager.setUser("host", "Host", "host", "secret", "", "", "", 0, "", 0, "", 0);
        ASSERT_GT(mUserId, 0);
    }

    std::vector<std::string> sippArgs(const std::string& scenario, int rtpPort)
    {
        return {"-sf", std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/" + scenario,
                "-s", "host", "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(mSippPort),
                "-key", "rtp_port", std::to_string(rtpPort), "-timeout", "30", "-timeout_error"};
    }

    /// SIPp on loopback with `args` (they name `port`), once it is bound there: what the
    /// instance sends it before is lost, or reaches another program that took the port
    /// between its choice and SIPp's bind. Such a run sent nothing and is made again on
    /// another port, `args` asked again.
    std::unique_ptr<sip::test::Sipp> boundSipp(const std::function<std::vector<std::string>()>& args,
                                               std::uint16_t& port)
    {
        for (int attempt = 0;; ++attempt) {
            auto peer = std::make_unique<sip::test::Sipp>(args());
            if (peer->boundTo(port) || attempt == 4 || !peer->ended() || peer->wait() != sip::test::kSippBindFailed)
                return peer;
            port = sip::test::freePort();
        }
    }
    /// The same on mSippPort, with sippArgs(scenario, rtpPort) and `extra` after them.
    std::unique_ptr<sip::test::Sipp> boundSipp(const std::string& scenario, int rtpPort,
                                               const std::vector<std::string>& extra = {})
    {
        return boundSipp(
            [&] {
                auto args = sippArgs(scenario, rtpPort);
                args.insert(args.end(), extra.begin(), extra.end());
                return args;
            },
            mSippPort);
    }
    /// The instance's own address, for SIPp calling it.
    [[nodiscard]] std::string instance() const { return "127.0.0.1:" + std::to_string(mPort); }

    /// A call of the instance answered by SIPp with a Contact at contactPort: the call's
    /// remote target. The ACK that goes there is awaited, so the port is free again after.
    int connectedCallWithContactAt(std::uint16_t contactPort)
    {
        boost::asio::io_context io;
        boost::asio::ip::udp::socket remote(io, {boost::asio::ip::make_address("127.0.0.1"), contactPort});
        const auto called =
            boundSipp("called_answers_contact_elsewhere.xml", 4000, {"-key", "contact_port", std::to_string(contactPort)});
        const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
        const int sessionId = mManager.call(mUserId, target.c_str(), true, false, nullptr, nullptr);
        EXPECT_TRUE(mHost.waitForType(SIP_INVITE_CONNECTED)) << called->output();
        EXPECT_EQ(called->wait(), 0) << called->output();
        for (;;) {
            std::array<char, 4096> datagram{};
            pollfd ready{remote.native_handle(), POLLIN, 0};
            if (::poll(&ready, 1, 20000) <= 0) {
                ADD_FAILURE() << "no ACK at the call's remote target";
                return -1;
            }
            const std::string text(datagram.data(), remote.receive(boost::asio::buffer(datagram)));
            if (text.rfind("ACK ", 0) == 0)
                return sessionId;
        }
    }

    test::UdpPortLease mMediaPorts; // outlives the manager, which binds within it
    std::uint16_t mPort = 0;
    std::uint16_t mSippPort = sip::test::freePort();
    RecordingHost mHost;
    WindowsCallbackWrapper mDispatcher{&mHost};
    CallManager mManager;
    int mUserId = 0;
};

TEST_F(CallSessionPeerTest, anIncomingCallAnsweredSendsRtpAndTheCallersByeEndsIt)
{
    RtpSink sink;
    const auto peer = boundSipp("call_in_answered_then_bye.xml", sink.port(), {instance()});
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_INCOMING)) << peer->output();
    const SeenEvent incoming = mHost.first(SIP_INVITE_INCOMING);
    EXPECT_EQ(incoming.sessionId, 1);
    EXPECT_NE(incoming.caller.find("sip:sipp@127.0.0.1"), std::string::npos) << incoming.caller;
    EXPECT_EQ(mManager.answerCall(incoming.sessionId, false), 0);
    EXPECT_TRUE(sink.receivedPcmu());
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CLOSED));
    EXPECT_EQ(mHost.types(), (std::vector<int>{SIP_INVITE_INCOMING, SIP_INVITE_CONNECTED, SIP_INVITE_CLOSED}));
    const SeenEvent closed = mHost.first(SIP_INVITE_CLOSED);
    EXPECT_EQ(closed.sessionId, 1);
    EXPECT_EQ(closed.statusText, "RemoteBye");
    EXPECT_EQ(mManager.sessionCount(), 0U);
    EXPECT_EQ(mManager.hangUp(1), -60024);
}

/// The REFER text a host hands to acceptRefer, its branch, tag and Call-ID made from `id`;
/// an empty `referTo` leaves Refer-To out.
std::string referText(const std::string& id, const std::string& referTo)
{
    std::string text = "REFER sip:host@127.0.0.1 SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-" + id + "\r\n";
    text += "From: <sip:sipp@127.0.0.1>;tag=" + id + "\r\n";
    text += "To: <sip:host@127.0.0.1>\r\n";
    text += "Call-ID: " + id + "@127.0.0.1\r\n";
    text += "CSeq: 2 REFER\r\n";
    if (!referTo.empty())
        text += "Refer-To: " + referTo + "\r\n";
    return text + "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

/// A transfer asked of us whose call rings and then gets its final answer.
struct TransferAnswerCase {
    const char* name;
    const char* target;        // the scenario of the party the REFER names
    const char* finalStatus;   // the sipfrag of the last NOTIFY, after "SIP/2.0 "
    bool answered;
};

std::ostream& operator<<(std::ostream& out, const TransferAnswerCase& c) { return out << c.name; }

class TransferAnswers : public CallSessionPeerTest, public ::testing::WithParamInterface<TransferAnswerCase> {};

// RFC 3515 section 2.4.5: the referrer hears each answer to the INVITE the REFER asked for:
// the 180 with the subscription active, and the final one ending it (reason noresource);
// SIPp checks each sipfrag and state.
TEST_P(TransferAnswers, reachTheReferrerUntilTheFinalOneEndsTheSubscription)
{
    const auto& c = GetParam();
    const std::string data = std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/";
    const FilledScenario referrer(data + "call_in_transfer_notified.xml", "[final_status]", c.finalStatus);
    std::uint16_t targetPort = sip::test::freePort();
    const auto target = boundSipp(
        [&] {
            return std::vector<std::string>{"-sf", data + c.target, "-m", "1", "-t", "u1", "-i", "127.0.0.1",
                                            "-p", std::to_string(targetPort), "-timeout", "30", "-timeout_error"};
        },
        targetPort);
    RtpSink sink;
    const auto peer = boundSipp(
        [&] {
            auto args = sippArgs("", sink.port());
            args[1] = referrer.path();
            args.insert(args.end(), {"-key", "target_port", std::to_string(targetPort), instance()});
            return args;
        },
        mSippPort);
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_INCOMING)) << peer->output();
    const int sessionId = mHost.first(SIP_INVITE_INCOMING).sessionId;
    ASSERT_EQ(mManager.answerCall(sessionId, false), 0);
    ASSERT_TRUE(mHost.waitForType(SIP_RECEIVED_REFER)) << peer->output();
    const int referId = mHost.first(SIP_RECEIVED_REFER).referId;
    const std::string refer = referText("transfer", "<sip:carol@127.0.0.1:" + std::to_string(targetPort) + ">");
    const int transferId = mManager.acceptRefer(mUserId, referId, refer.c_str());
    ASSERT_GT(transferId, 0) << peer->output();
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    if (c.answered) {
        ASSERT_TRUE(test::waitFor([&] {
            const auto* session = mManager.findSession(transferId);
            return session != nullptr && session->connected;
        })) << target->output();
        EXPECT_EQ(mManager.hangUp(transferId), 0);
    }
    EXPECT_EQ(target->wait(), 0) << target->output();
    EXPECT_TRUE(test::waitFor([&] { return mManager.sessionCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TransferAnswers,
    ::testing::Values(TransferAnswerCase{"answered", "called_rings_then_answers.xml", "200 OK", true},
                      TransferAnswerCase{"busy", "called_rings_then_busy.xml", "486 Busy Here", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program holding the first RTP port of the range does not stop the call: its
// pair is passed over and the call's media goes from the next one.
// RFC 3515: after its 202 the referrer hears how the transfer went. One that cannot start
// (the REFER text the host gives names no target, so no INVITE can be made) ends the
// subscription with a NOTIFY of 503 after the first one's 100, and the call's next REFER
// reaches the host instead of being refused as one waiting.
TEST_F(CallSessionPeerTest, aTransferThatCannotStartIsNotifiedAsFailedAndTheNextReferIsServed)
{
    RtpSink sink;
    const auto peer = boundSipp("call_in_transfer_fails.xml", sink.port(), {instance()});
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_INCOMING)) << peer->output();
    const int sessionId = mHost.first(SIP_INVITE_INCOMING).sessionId;
    ASSERT_EQ(mManager.answerCall(sessionId, false), 0);
    ASSERT_TRUE(mHost.waitForType(SIP_RECEIVED_REFER)) << peer->output();
    const int referId = mHost.first(SIP_RECEIVED_REFER).referId;
    const std::string noTarget = referText("no-target", "");
    EXPECT_EQ(mManager.acceptRefer(mUserId, referId, noTarget.c_str()), -60063);
    EXPECT_EQ(mManager.sessionCount(), 1U);
    std::vector<SeenEvent> refers;
    ASSERT_TRUE(test::waitFor([&] {
        refers.clear();
        for (const auto& e : mHost.calls())
            if (e.type == SIP_RECEIVED_REFER)
                refers.push_back(e);
        return refers.size() == 2;
    })) << peer->output();
    EXPECT_EQ(refers[1].referId, referId);
    EXPECT_EQ(mManager.rejectRefer(mUserId, refers[1].referId), 0);
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CLOSED));
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

TEST_F(CallSessionPeerTest, aPortPairAnotherProgramHoldsIsPassedOver)
{
    const int base = sip::test::freePort() & ~1;
    boost::asio::io_context io;
    boost::asio::ip::udp::socket held(io, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(),
                                                                         static_cast<std::uint16_t>(base)));
    ASSERT_EQ(mManager.setRtpPortRange(base, base + 40, base + 100, base + 140), 0);
    RtpSink sink;
    const auto peer = boundSipp("call_in_answered_then_bye.xml", sink.port(), {instance()});
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_INCOMING)) << peer->output();
    EXPECT_EQ(mManager.answerCall(1, false), 0);
    EXPECT_TRUE(sink.receivedPcmu());
    EXPECT_EQ(sink.senderPort(), base + 2);
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    EXPECT_TRUE(mHost.waitForType(SIP_INVITE_CLOSED));
}

TEST_F(CallSessionPeerTest, anIncomingCallEndedByTheHostGetsAByeAndTheNextCallTheNextId)
{
    for (int round = 1; round <= 2; ++round) {
        RtpSink sink;
        const auto peer = boundSipp("call_in_answered_host_bye.xml", sink.port(), {instance()});
        ASSERT_TRUE(test::waitFor([&] { return mManager.sessionCount() == 1; })) << peer->output();
        ASSERT_TRUE(test::waitFor([&] {
            return static_cast<int>(mHost.calls().size()) >= 1 + 2 * (round - 1);
        }));
        const auto events = mHost.calls();
        const SeenEvent incoming = events.at(static_cast<std::size_t>(2 * (round - 1)));
        EXPECT_EQ(incoming.type, SIP_INVITE_INCOMING);
        EXPECT_EQ(incoming.sessionId, round);
        ASSERT_EQ(mManager.answerCall(round, false), 0);
        ASSERT_TRUE(test::waitFor([&] { return mHost.calls().size() >= static_cast<std::size_t>(2 * round); }));
        EXPECT_EQ(mManager.hangUp(round), 0);
        EXPECT_EQ(peer->wait(), 0) << peer->output();
        EXPECT_EQ(mManager.sessionCount(), 0U);
    }
    // The host's own hang-up raises no closing event: the session is gone when the BYE goes.
    EXPECT_EQ(mHost.types(), (std::vector<int>{SIP_INVITE_INCOMING, SIP_INVITE_CONNECTED, SIP_INVITE_INCOMING,
                                               SIP_INVITE_CONNECTED}));
}

TEST_F(CallSessionPeerTest, anOutgoingCallRingsIsAnsweredHeldResumedAndEnded)
{
    RtpSink sink;
    const auto peer = boundSipp("called_answered_held_resumed.xml", sink.port());
    const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
    const int sessionId = mManager.call(mUserId, target.c_str(), true, false, nullptr, nullptr);
    ASSERT_EQ(sessionId, 1);
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CONNECTED)) << peer->output();
    EXPECT_TRUE(sink.receivedPcmu());
    EXPECT_EQ(mManager.unHold(sessionId), -60050);
    EXPECT_EQ(mManager.hold(sessionId), 0);
    EXPECT_EQ(mManager.hold(sessionId), -60044);
    // The answer to the hold offer raises nothing and only moves the re-INVITE state on.
    ASSERT_TRUE(test::waitFor([&] { return mManager.findSession(sessionId)->inviteState == 2; })) << peer->output();
    EXPECT_EQ(mManager.unHold(sessionId), 0);
    ASSERT_TRUE(test::waitFor([&] { return mManager.findSession(sessionId)->inviteState == 0; }));
    EXPECT_EQ(mManager.hangUp(sessionId), 0);
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    EXPECT_EQ(mHost.types(), (std::vector<int>{SIP_INVITE_TRYING, SIP_INVITE_RINGING, SIP_INVITE_ANSWERED,
                                               SIP_INVITE_CONNECTED}));
    const SeenEvent ringing = mHost.first(SIP_INVITE_RINGING);
    EXPECT_EQ(ringing.statusCode, 180);
    EXPECT_EQ(ringing.statusText, "Ringing");
    EXPECT_EQ(mHost.first(SIP_INVITE_ANSWERED).statusText, "Call established");
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

// Held by us, the call is moved by the peer's re-INVITE to another port: the answer keeps
// the hold and so does the channel, which sends to the new port only once resumed.
TEST_F(CallSessionPeerTest, aHeldCallMovedByThePeerStaysSilentUntilResumed)
{
    RtpSink sink;
    RtpSink moved;
    const auto peer =
        boundSipp("called_held_then_moved.xml", sink.port(), {"-key", "moved_port", std::to_string(moved.port())});
    const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
    const int sessionId = mManager.call(mUserId, target.c_str(), true, false, nullptr, nullptr);
    ASSERT_GT(sessionId, 0);
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CONNECTED)) << peer->output();
    EXPECT_TRUE(sink.receivedPcmu());
    ASSERT_EQ(mManager.hold(sessionId), 0);
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_UPDATED)) << peer->output();
    EXPECT_EQ(mManager.findSession(sessionId)->remoteAudioRtpPort, moved.port());
    EXPECT_FALSE(moved.receivedPcmu(20)) << "the held call sends to the port it was moved to";
    ASSERT_EQ(mManager.unHold(sessionId), 0);
    EXPECT_TRUE(moved.receivedPcmu()) << peer->output();
    EXPECT_EQ(mManager.hangUp(sessionId), 0);
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

// The answer came in a reliable 183, so the 200 to the INVITE has no SDP: the channel the
// 183 set up carries the call, which is reported in progress, answered and connected, once each.
TEST_F(CallSessionPeerTest, anOutgoingCallAnsweredInAReliableProvisionalIsAnsweredAndConnectedOnce)
{
    ASSERT_EQ(mManager.enableReliableProvisional(true), 0);
    RtpSink sink;
    const auto peer = boundSipp("called_reliable_answer_ok_without_sdp.xml", sink.port());
    const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
    const int sessionId = mManager.call(mUserId, target.c_str(), true, false, nullptr, nullptr);
    ASSERT_GT(sessionId, 0);
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CONNECTED)) << peer->output();
    EXPECT_TRUE(sink.receivedPcmu());
    EXPECT_EQ(mManager.hangUp(sessionId), 0);
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    EXPECT_EQ(mHost.types(), (std::vector<int>{SIP_INVITE_TRYING, SIP_INVITE_SESSION_PROGRESS, SIP_INVITE_ANSWERED,
                                               SIP_INVITE_CONNECTED}));
    EXPECT_EQ(mHost.first(SIP_INVITE_CONNECTED).sessionId, sessionId);
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

TEST_F(CallSessionPeerTest, aRefusedCallGivesTheFailureEventAndLeavesNoSession)
{
    const auto peer = boundSipp("called_busy.xml", 4000);
    const std::string target = "callee@127.0.0.1:" + std::to_string(mSippPort);
    const int sessionId = mManager.call(mUserId, target.c_str(), true, false, nullptr, nullptr);
    ASSERT_EQ(sessionId, 1);
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_FAILURE)) << peer->output();
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    const SeenEvent failure = mHost.first(SIP_INVITE_FAILURE);
    EXPECT_EQ(failure.sessionId, 1);
    EXPECT_EQ(failure.statusCode, 486);
    EXPECT_EQ(failure.statusText, "Busy Here");
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

TEST_F(CallSessionPeerTest, theCallersHoldIsAnsweredReceiveOnlyAndItsResumeReported)
{
    RtpSink sink;
    const auto peer = boundSipp("call_in_held_by_caller.xml", sink.port(), {instance()});
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_INCOMING)) << peer->output();
    EXPECT_EQ(mManager.answerCall(1, false), 0);
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CLOSED));
    EXPECT_EQ(mHost.types(), (std::vector<int>{SIP_INVITE_INCOMING, SIP_INVITE_CONNECTED, SIP_REMOTE_HOLD,
                                               SIP_REMOTE_UNHOLD, SIP_INVITE_CLOSED}));
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

/// A caller's hold and the media target it leaves: one that names a new address or port
/// moves the target at once, one with the null address names none and keeps the old.
struct CallerHoldCase {
    const char* name;
    const char* holdAddress;
    bool moves;
};

std::ostream& operator<<(std::ostream& out, const CallerHoldCase& c) { return out << c.name; }

class CallerHold : public CallSessionPeerTest, public ::testing::WithParamInterface<CallerHoldCase> {};

// While held the call sends no audio, only keep-alives (here one a second): they go to the
// target the hold offer named.
TEST_P(CallerHold, keepAlivesGoWhereTheHoldOfferSays)
{
    const CallerHoldCase& c = GetParam();
    ASSERT_EQ(mManager.setRtpKeepAlive(true, kKeepAlivePayloadType, 1), 0);
    RtpSink sink;
    RtpSink moved;
    const auto peer = boundSipp("call_in_held_moved_by_caller.xml", sink.port(),
                                {"-key", "hold_address", c.holdAddress, "-key", "hold_port",
                                 std::to_string(moved.port()), instance()});
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_INCOMING)) << peer->output();
    EXPECT_EQ(mManager.answerCall(1, false), 0);
    EXPECT_TRUE(sink.receivedPcmu()) << peer->output();
    ASSERT_TRUE(mHost.waitForType(SIP_REMOTE_HOLD)) << peer->output();
    RtpSink& target = c.moves ? moved : sink;
    EXPECT_TRUE(target.receivedPayloadType(kKeepAlivePayloadType, std::chrono::milliseconds(2500)))
        << "no keep-alive reached the held call's target";
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CLOSED));
    EXPECT_EQ(mHost.types(),
              (std::vector<int>{SIP_INVITE_INCOMING, SIP_INVITE_CONNECTED, SIP_REMOTE_HOLD, SIP_INVITE_CLOSED}));
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Offers, CallerHold,
                         ::testing::Values(CallerHoldCase{"sendOnlyFromANewPort", "127.0.0.1", true},
                                           CallerHoldCase{"nullAddress", "0.0.0.0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallSessionPeerTest, aDtmfInfoGivesTheToneAndTheInfoAndAMessageItsEvent)
{
    const auto peer = boundSipp(
        [&]() -> std::vector<std::string> {
            return {"-sf", std::string(VT_SOURCE_DIR) + "/sipua/handlers/tests/data/sipp/call_answered_then_bye.xml",
                    "-s", "host", "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(mSippPort),
                    "-timeout", "30", "-timeout_error", instance()};
        },
        mSippPort);
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_INCOMING)) << peer->output();
    EXPECT_EQ(mManager.answerCall(1, false), 0);
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    ASSERT_TRUE(mHost.waitForType(SIP_INVITE_CLOSED));
    EXPECT_EQ(mHost.types(), (std::vector<int>{SIP_INVITE_INCOMING, SIP_INVITE_CONNECTED, SIP_RECV_DTMF_TONE,
                                               SIP_RECV_INFO, SIP_RECV_MESSAGE, SIP_INVITE_CLOSED}));
    EXPECT_EQ(mHost.first(SIP_RECV_DTMF_TONE).tone, 11);
}

TEST_F(CallSessionPeerTest, anOfferWithNoCodecInCommonIsRefusedWithoutAnEvent)
{
    const auto peer = boundSipp("call_in_no_common_codec.xml", 4000, {instance()});
    EXPECT_EQ(peer->wait(), 0) << peer->output();
    EXPECT_TRUE(mHost.types().empty());
    EXPECT_EQ(mManager.sessionCount(), 0U);
}

/// A REFER outside a call's dialog, as the call's remote party receives it.
struct OutOfDialogReferCase {
    const char* name;
    const char* method;          // as the host passes it
    const char* secondAddress;
    const char* methodSeen;      // in the Refer-To
    const char* referredBySeen;  // a pattern of the Referred-By
};

class OutOfDialogRefer : public CallSessionPeerTest, public ::testing::WithParamInterface<OutOfDialogReferCase> {};

TEST_P(OutOfDialogRefer, reachesTheCallsRemotePartyNamingTheMethod)
{
    const auto& c = GetParam();
    // The called party's Contact is a second SIPp: the call's remote target, where the REFER goes.
    const std::uint16_t contactPort = sip::test::freePort();
    const FilledScenario withMethod(
        std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/refer_out_of_dialog_received.xml", "[method]",
        c.methodSeen);
    const FilledScenario filled(withMethod.path(), "[referred_by]", c.referredBySeen);
    const int sessionId = connectedCallWithContactAt(contactPort);
    ASSERT_GT(sessionId, 0);
    // The REFER is sent again until answered (RFC 3261 timer E), so SIPp may start after it.
    sip::test::Sipp remote({"-sf", filled.path(), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(contactPort),
                            "-timeout", "30", "-timeout_error"});
    EXPECT_EQ(mManager.referOutOfDialog(sessionId, c.method, "sip:carol@127.0.0.1", c.secondAddress), 0);
    EXPECT_EQ(remote.wait(), 0) << remote.output();
    EXPECT_EQ(mManager.hangUp(sessionId), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, OutOfDialogRefer,
    ::testing::Values(OutOfDialogReferCase{"byeForTheSecondAddress", "BYE", "sip:dave@127.0.0.1", "BYE",
                                           "sip:dave@127\\.0\\.0\\.1"},
                      OutOfDialogReferCase{"inviteByDefaultForTheAccount", "", "", "INVITE", "sip:host@127\\.0\\.0\\.1"}),
    [](const auto& info) { return std::string(info.param.name); });

/// The refusals of a REFER outside a connected call's dialog, each before anything is sent.
struct ReferRefusalCase {
    const char* name;
    std::string method;
    std::string target;
    std::string secondAddress;
    int result;
};

TEST_F(CallSessionPeerTest, anOutOfDialogReferIsRefusedForBadTexts)
{
    const ReferRefusalCase cases[] = {
        {"methodTooLong", std::string(129, 'A'), "sip:carol@127.0.0.1", "", -60077},
        {"targetTooLong", "BYE", "sip:" + std::string(1021, 'c'), "", -60077},
        {"secondAddressTooLong", "BYE", "sip:carol@127.0.0.1", "sip:" + std::string(1021, 'd'), -60077},
        {"noTarget", "BYE", "", "", -60003},
        {"methodNoToken", "BY E", "sip:carol@127.0.0.1", "", -60064},
        {"methodEndingTheUri", "BYE>", "sip:carol@127.0.0.1", "", -60064},
        {"targetWithoutHost", "BYE", "carol", "", -60027},
        {"secondAddressWithoutHost", "BYE", "sip:carol@127.0.0.1", "dave", -60027},
    };
    const std::uint16_t contactPort = sip::test::freePort();
    const int sessionId = connectedCallWithContactAt(contactPort);
    ASSERT_GT(sessionId, 0);
    // Nothing may reach the remote party: its port is watched.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket remote(io, {boost::asio::ip::make_address("127.0.0.1"), contactPort});
    for (const auto& c : cases)
        EXPECT_EQ(mManager.referOutOfDialog(sessionId, c.method.c_str(), c.target.c_str(), c.secondAddress.c_str()),
                  c.result)
            << c.name;
    EXPECT_EQ(mManager.referOutOfDialog(sessionId + 1, "BYE", "sip:carol@127.0.0.1", ""), -60024);
    // A REFER that does go out, to a target of its own, is the first the remote party sees.
    ASSERT_EQ(mManager.referOutOfDialog(sessionId, "BYE", "sip:accepted@127.0.0.1", ""), 0);
    std::string refer;
    while (refer.empty()) {
        std::array<char, 4096> datagram{};
        pollfd ready{remote.native_handle(), POLLIN, 0};
        ASSERT_GT(::poll(&ready, 1, 20000), 0);
        const std::string text(datagram.data(), remote.receive(boost::asio::buffer(datagram)));
        if (text.rfind("REFER ", 0) == 0)
            refer = text;
    }
    EXPECT_NE(refer.find("sip:accepted@127.0.0.1;method=BYE"), std::string::npos) << refer;
    EXPECT_EQ(mManager.hangUp(sessionId), 0);
}

/// An attended transfer to a telephone number: two calls of SIPp answered, the first
/// referred to the number with a Replaces of the second, after the refusals in a table.
TEST_F(CallSessionPeerTest, aPhoneTargetIsReferredWithItsContextAndAReplacesOfTheSecondCall)
{
    const std::string data = std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/";
    const FilledScenario referredPattern(data + "call_in_phone_referred.xml", "[refer_to_pattern]",
                                         "sip:\\+4930123;phone-context=example\\.com@127\\.0\\.0\\.1;user=phone");
    const FilledScenario referredCall(referredPattern.path(), "[replaced_call_id_pattern]",
                                      "phone-replaced-1(@|%40)127\\.0\\.0\\.1");
    const FilledScenario referredTag(referredCall.path(), "[replaced_tag]", "phone-tag-3");
    // The second address is the referrer the REFER names.
    const FilledScenario referred(referredTag.path(), "[referred_by_pattern]", "sip:dave@127\\.0\\.0\\.1");
    const FilledScenario replaced(std::string(VT_SOURCE_DIR) + "/sipua/host/tests/data/sipp/call_in_to_be_replaced.xml",
                                  "[replaced_tag]", "phone-tag-3");
    const auto calling = [&](const std::string& file, const std::vector<std::string>& extra) {
        std::uint16_t port = sip::test::freePort();
        return boundSipp(
            [&] {
                // No -mp: a media port given is not passed over when taken (SIPp then exits
                // at once), nor is its video port beside it; SIPp finds free ones itself.
                std::vector<std::string> args{"-sf", file, "-s", "host", "-m", "1", "-t", "u1", "-i", "127.0.0.1",
                                              "-p", std::to_string(port), "-timeout", "30", "-timeout_error"};
                args.insert(args.end(), extra.begin(), extra.end());
                args.push_back(instance());
                return args;
            },
            port);
    };
    const auto incoming = [&](std::size_t nth) {
        int id = 0;
        EXPECT_TRUE(test::waitFor([&] {
            std::size_t seen = 0;
            for (const auto& e : mHost.calls())
                if (e.type == SIP_INVITE_INCOMING && ++seen == nth)
                    id = e.sessionId;
            return id != 0;
        }));
        return id;
    };
    auto first = calling(referred.path(), {});
    const int firstId = incoming(1);
    ASSERT_GT(firstId, 0) << first->output();
    ASSERT_EQ(mManager.answerCall(firstId, false), 0);
    auto second = calling(replaced.path(), {"-cid_str", "phone-replaced-%u@%s"});
    const int secondId = incoming(2);
    ASSERT_GT(secondId, 0) << second->output();
    ASSERT_EQ(mManager.answerCall(secondId, false), 0);
    ASSERT_TRUE(test::waitFor([&] {
        return mManager.findSession(firstId)->connected && mManager.findSession(secondId)->connected;
    }));

    struct PhoneReferCase {
        const char* name;
        int replacedId;
        std::string parameter, secondAddress, target;
        int result;
    };
    const std::string number = "sip:+4930123@127.0.0.1";
    const PhoneReferCase cases[] = {
        {"noTarget", secondId, "example.com", "sip:dave@127.0.0.1", "", -60026},
        {"noParameter", secondId, "", "sip:dave@127.0.0.1", number, -60026},
        {"noSecondAddress", secondId, "example.com", "", number, -60026},
        {"targetTooLong", secondId, "example.com", "sip:dave@127.0.0.1", "sip:" + std::string(1021, '1'), -60077},
        {"secondAddressTooLong", secondId, "example.com", "sip:" + std::string(1021, 'd'), number, -60077},
        {"parameterTooLong", secondId, std::string(129, 'e'), "sip:dave@127.0.0.1", number, -60077},
        {"parameterEndingTheUser", secondId, "example.com@evil", "sip:dave@127.0.0.1", number, -60027},
        {"sameCallTwice", firstId, "example.com", "sip:dave@127.0.0.1", number, -60101},
        {"noSuchReplacedCall", secondId + 7, "example.com", "sip:dave@127.0.0.1", number, -60024},
        {"secondAddressWithoutHost", secondId, "example.com", "dave", number, -60027},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mManager.referWithPhoneTarget(firstId, c.replacedId, c.parameter.c_str(), c.secondAddress.c_str(),
                                                c.target.c_str()),
                  c.result)
            << c.name;
    ASSERT_EQ(mManager.referWithPhoneTarget(firstId, secondId, "example.com", "sip:dave@127.0.0.1", number.c_str()), 0);
    ASSERT_TRUE(mHost.waitForType(SIP_REFER_ACCEPTED)) << first->output();
    EXPECT_EQ(mManager.hangUp(firstId), 0);
    EXPECT_EQ(mManager.hangUp(secondId), 0);
    EXPECT_EQ(first->wait(), 0) << first->output();
    EXPECT_EQ(second->wait(), 0) << second->output();
}

/// The call operations' refusals: before initialise, and for a session id no call has.
struct RefusalCase {
    const char* name;
    std::function<int(CallManager&)> operation;
};

const RefusalCase kRefusals[] = {
    {"answerCall", [](CallManager& m) { return m.answerCall(7, false); }},
    {"rejectCall", [](CallManager& m) { return m.rejectCall(7, 486); }},
    {"hangUp", [](CallManager& m) { return m.hangUp(7); }},
    {"hold", [](CallManager& m) { return m.hold(7); }},
    {"unHold", [](CallManager& m) { return m.unHold(7); }},
    {"sendDtmf", [](CallManager& m) { return m.sendDtmf(7, 1, 5, 160, false); }},
    {"sendInfo", [](CallManager& m) { return m.sendInfo(7, "text", "plain", "hi"); }},
    {"updateCallMedia", [](CallManager& m) { return m.updateCallMedia(7, true, false, false, false); }},
    {"forwardCall", [](CallManager& m) { return m.forwardCall(7, "sip:carol@127.0.0.1"); }},
    {"updateCall", [](CallManager& m) { return m.updateCall(7, true, false); }},
    {"refer", [](CallManager& m) { return m.refer(7, "sip:carol@127.0.0.1"); }},
    {"attendedRefer", [](CallManager& m) { return m.attendedRefer(7, 8, "sip:carol@127.0.0.1"); }},
    {"referWithPhoneTarget",
     [](CallManager& m) { return m.referWithPhoneTarget(7, 8, "example.com", "sip:d@127.0.0.1", "sip:+1@127.0.0.1"); }},
    {"referOutOfDialog", [](CallManager& m) { return m.referOutOfDialog(7, "BYE", "sip:carol@127.0.0.1", ""); }},
    {"sendMessage", [](CallManager& m) {
         const unsigned char body[] = "hi";
         return m.sendMessage(7, "text", "plain", body, 2);
     }},
};

TEST(CallRefusalTest, everyCallOperationWantsAnInstanceAndThenASession)
{
    CallManager idle;
    for (const auto& c : kRefusals)
        EXPECT_EQ(c.operation(idle), -60001) << c.name;
    EXPECT_EQ(idle.call(1, "sip:a@127.0.0.1", true, false, nullptr, nullptr), -60001);

    RecordingHost host;
    WindowsCallbackWrapper dispatcher(&host);
    CallManager manager;
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", "UDP:5099", 4, nullptr, "127.0.0.1", 1, 1), 0);
    for (const auto& c : kRefusals)
        EXPECT_EQ(c.operation(manager), -60024) << c.name;
    EXPECT_EQ(manager.call(1, "", true, false, nullptr, nullptr), -60003);
    EXPECT_EQ(manager.call(1, std::string(1025, 'a').c_str(), true, false, nullptr, nullptr), -60077);
    EXPECT_EQ(manager.call(1, "sip:a@127.0.0.1", true, false, nullptr, nullptr), -60096);
    const int userId = manager.setUser("host", "Host", "host", "secret", "", "", "", 0, "", 0, "", 0);
    ASSERT_GT(userId, 0);
    // No codec is enabled, and a bare user names no host without a SIP server.
    EXPECT_EQ(manager.call(userId, "bob", true, false, nullptr, nullptr), -60027);
    EXPECT_EQ(manager.call(userId, "bob@127.0.0.1", true, false, nullptr, nullptr), -60028);
    // Checks that come before the session is looked for.
    EXPECT_EQ(manager.attendedRefer(7, 7, "sip:carol@127.0.0.1"), -60101);
    const std::string big(65537, 'x');
    EXPECT_EQ(manager.sendMessage(7, "text", "plain", reinterpret_cast<const unsigned char*>(big.data()), 65537),
              -60065);
    EXPECT_EQ(manager.acceptRefer(userId, 3, "not a SIP message"), -60100);
    EXPECT_EQ(manager.sessionCount(), 0U);
}

}  // namespace
}  // namespace Vantrel
