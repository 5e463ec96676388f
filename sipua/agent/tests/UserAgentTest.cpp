/*
 * Runs a real user agent on loopback sockets and checks it from outside, mostly with SIPp as the
 * peer. The fixture opens the agent on UDP and TCP, starts it and pumps its dialog layer from a
 * second thread; each test then runs a scenario and judges it by SIPp's exit code. Work that
 * touches the dialog layer is posted to that thread, and the thread must end before its agent
 * does. Other tests cover TLS through a tunnel, transport names and errors, leaks over repeated
 * starts, and the master profile.
 */
#include "sipua/agent/UserAgent.hpp"

#include "AgentHarness.hpp"
#include "VtTestPaths.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sipua/agent/DialogSetKey.hpp"
#include "sipua/agent/VantDialogSetFactory.hpp"

#include "sip/dum/ServerInviteSession.hpp"
#include "sip/tests/support/IoLoop.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sip/tests/support/SocketDescriptors.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace Vantrel {
namespace {

using sip::test::Sipp;

// Starts at the source folder, so the tests can run from any working directory.
std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/agent/tests/data/sipp/" + name;
}

// Reading /proc/self/fd opens a descriptor that is counted too. Every count includes it, so it
// cancels out when two counts are compared.
std::size_t entriesOf(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

/// Answers every call with a fixed description and keeps it in the agent's table, as
/// the host's handlers will.
class AnsweringCalls : public sip::InviteSessionHandler {
public:
    // Takes a reference to the pointer because the handlers are passed to the agent's constructor,
    // before there is an agent to point to. The test sets the pointer before the first call
    // arrives.
    explicit AnsweringCalls(UserAgent*& agent) : mAgent(agent) {}
    void onNewSession(sip::ServerInviteSessionHandle session, sip::OfferAnswerType, const sip::SipMessage& invite) override
    {
        mAgent->incomingSessions[getDialogSetKey(invite)] = session;
    }
    // Whatever is offered, the answer is one audio stream of format 0 on port 40000. Nothing here
    // opens that port, as the test follows the signalling alone.
    void onOffer(sip::InviteSessionHandle session, const sip::SipMessage&, const sip::SdpContents&) override
    {
        sip::SdpContents answer;
        answer.origin.address = "127.0.0.1";
        answer.connection = sip::SdpContents::Connection{"IN", "IP4", "127.0.0.1"};
        // A session description needs at least one time line, and the default entry supplies it.
        answer.times.emplace_back();
        sip::SdpContents::Media audio;
        audio.type = "audio";
        audio.port = 40000;
        audio.protocol = "RTP/AVP";
        audio.formats = {"0"};
        answer.media.push_back(audio);
        (void)session->provideAnswer(answer);
        // Accepting belongs to the server side of a session, hence the cast from the general
        // handle. The answer is provided first, so that it is there when the call is accepted.
        if (auto* server = dynamic_cast<sip::ServerInviteSession*>(session.get()))
            (void)server->accept();
    }
    void onConnected(sip::InviteSessionHandle, const sip::SipMessage&) override { ++connected; }
    void onTerminated(sip::InviteSessionHandle, sip::TerminatedReason, const sip::SipMessage*) override { ++ended; }

    // Atomic because the dialog thread counts while the test's thread reads.
    std::atomic<int> connected{0};
    std::atomic<int> ended{0};

private:
    UserAgent*& mAgent;
};

// The parameter picks the transport SIPp uses; the agent listens on both in every run.
class UserAgentTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        mFolder = std::filesystem::temp_directory_path() / ("vt_agent_" + std::to_string(::getpid()));
        std::filesystem::create_directories(mFolder);
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    /// The agent on UDP and TCP of one port, running, with its dialog thread. The port the
    /// system gives the UDP side may be held on TCP by another program's connection: then
    /// another agent takes another port.
    void startAgent(UserAgentHandlers handlers = {})
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            mAgent = std::make_unique<UserAgent>(mOwner, "Vantrel test agent", handlers);
            sip::Tuple udp;
            // Port 0 lets the system choose, and the tuple reports the port it chose, which TCP
            // then has to get as well.
            ASSERT_EQ(mAgent->addTransport("UDP", true, 0, false, &udp), AgentResult::Ok);
            mPort = udp.port;
            if (mAgent->addTransport("TCP", true, mPort, false, nullptr) == AgentResult::Ok)
                break;
            // Dropping the agent closes the UDP side before the next try. It also leaves the
            // pointer null once all 20 tries have failed, which the check after the loop relies
            // on.
            mAgent.reset();
        }
        ASSERT_TRUE(mAgent) << "no port was free on both UDP and TCP";
        mAgent->start();
        mDialogThread = std::make_unique<test::DialogThread>(*mAgent);
    }
    void stopAgent()
    {
        // The thread calls process on the agent, so it has to be joined before the agent goes.
        mDialogThread.reset();
        mAgent.reset();
    }
    /// One SIPp run of the scenario over this row's transport; its exit code. A run whose
    /// port was taken before SIPp bound it is made again on another.
    int sipp(const std::string& file, const std::string& service = "agent")
    {
        const bool tcp = std::string(GetParam()) == "TCP";
        // Starts as a failed bind so that the loop is entered; any other exit code ends it, and
        // after five failed binds that code is returned.
        int code = sip::test::kSippBindFailed;
        for (int attempt = 0; attempt < 5 && code == sip::test::kSippBindFailed; ++attempt) {
            Sipp run({"-sf", file, "-s", service, "-m", "1", "-t", tcp ? "t1" : "u1", "-p",
                      std::to_string(sip::test::freePort()), "127.0.0.1:" + std::to_string(mPort)});
            code = run.wait();
        }
        return code;
    }
    // Writes a copy of the refusal scenario that expects the given status. The search for the
    // placeholder begins at the first recv element, so a mention further up stays untouched; 8 is
    // the length of the placeholder. The file lies in the test's folder and is removed with it.
    std::string refusal(int status)
    {
        std::ifstream in(scenario("invite_refused.xml"));
        std::stringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        xml.replace(xml.find("@STATUS@", xml.find("<recv")), 8, std::to_string(status));
        const std::string file = (mFolder / ("refused_" + std::to_string(status) + ".xml")).string();
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // SIPp opens it.
        std::ofstream(file) << xml;
        return file;
    }

    std::filesystem::path mFolder;
    // The order of these members matters: they are destroyed in reverse, which joins the dialog
    // thread before the agent it pumps goes, and ends the agent before the owner it refers to.
    test::AgentOwner mOwner;
    std::unique_ptr<UserAgent> mAgent;
    std::unique_ptr<test::DialogThread> mDialogThread;
    std::uint16_t mPort = 0;
};

// The header rule and the copy switch are set on an agent that is already running. At least one
// copy is asked for, not exactly one, since a repeated request may be answered again.
TEST_P(UserAgentTest, optionsIsAnsweredWithWhatTheAgentSupportsAndIsCopied)
{
    startAgent();
    ASSERT_EQ(mAgent->featureHeaders().addHeader(FeatureHeaders::kAllMessages, "X-Tenant", "tenant-7"), HeaderResult::Ok);
    mAgent->outboundDecorator().setEnabled(1);
    EXPECT_EQ(sipp(scenario("options_allow.xml")), 0);
    EXPECT_GE(mOwner.copies.load(), 1);
}

TEST(UserAgent, optionsOverTls)
{
    ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
    ASSERT_EQ(::access(sip::test::kStunnel4.c_str(), X_OK), 0) << "stunnel4 is a test dependency";
    const sip::test::TestCertificate cert = sip::test::TestCertificate::make();
    ASSERT_FALSE(cert.folder.empty()) << "openssl could not make a test certificate";
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    // The certificate has to be set before the TLS transport is added, as adding it fails when the
    // files cannot be read.
    agent.setTlsCertificate(cert.certificate, cert.key);
    sip::Tuple tls;
    ASSERT_EQ(agent.addTransport("tls", true, 0, false, &tls), AgentResult::Ok);
    EXPECT_EQ(tls.transport, sip::TransportType::Tls);
    agent.start();
    test::DialogThread dialogThread(agent);
    // SIPp speaks TCP to stunnel, which speaks TLS to the agent.
    sip::test::TlsTunnel tunnel(cert.folder, tls.port);
    ASSERT_TRUE(tunnel.ready());
    ASSERT_EQ(agent.featureHeaders().addHeader(FeatureHeaders::kAllMessages, "X-Tenant", "tenant-7"), HeaderResult::Ok);
    Sipp run({"-sf", scenario("options_allow.xml"), "-s", "agent", "-m", "1", "-t", "t1", "-p",
              std::to_string(sip::test::freePort()), "127.0.0.1:" + std::to_string(tunnel.port())});
    EXPECT_EQ(run.wait(), 0);
    cert.remove();
}

// The agent has neither handlers nor an account table here, so no account can claim the call and
// the answer is 404.
TEST_P(UserAgentTest, callOfNoAccountIsRefusedNotFound)
{
    startAgent();
    EXPECT_EQ(sipp(refusal(404)), 0);
}

TEST_P(UserAgentTest, callOfAnAccountNoHandlerTakesIsRefusedUnavailable)
{
    startAgent();
    AccountTable accounts;
    auto account = std::make_shared<UserInfo>(mAgent->masterProfile());
    account->profile->address = sip::NameAddr(sip::Uri::fromString("sip:agent@127.0.0.1"));
    accounts[1] = account;
    struct NoChoice : IncomingProfileSource {
        std::shared_ptr<sip::UserProfile> getIncomingUserProfile(const sip::SipMessage&) override { return nullptr; }
    } chooser;
    // The factory is used by the dialog layer, so it is exchanged on that layer's thread; run
    // returns once this is done.
    mDialogThread->run(
        [&] { mAgent->dum().setAppDialogSetFactory(std::make_unique<VantDialogSetFactory>(accounts, chooser)); });
    EXPECT_EQ(sipp(refusal(480)), 0);
    // The factory keeps references to the account table and the chooser, both local to this test,
    // so the agent must be gone before they are.
    stopAgent();
}

TEST_P(UserAgentTest, shutdownEndsTheCallInProgress)
{
    UserAgent* agent = nullptr;
    AnsweringCalls calls(agent);
    UserAgentHandlers handlers;
    handlers.invite = &calls;
    startAgent(handlers);
    agent = mAgent.get();
    const bool tcp = std::string(GetParam()) == "TCP";
    // Started directly instead of through sipp(), which waits for the exit: this peer has to stay
    // in its call while the agent shuts down.
    Sipp peer({"-sf", scenario("call_ended_by_peer.xml"), "-s", "agent", "-m", "1", "-t", tcp ? "t1" : "u1", "-p",
               std::to_string(sip::test::freePort()), "127.0.0.1:" + std::to_string(mPort)});
    ASSERT_TRUE(test::waitFor([&] { return calls.connected.load() == 1; }));
    // The session table is filled by onNewSession on the dialog thread, so it is emptied and
    // checked there too. The stale usages are ended first, then the shutdown of the layer is
    // requested.
    mDialogThread->run([&] {
        mAgent->endStaleUsages();
        EXPECT_TRUE(mAgent->incomingSessions.empty());
        mAgent->requestDumShutdown();
    });
    // The shutdown completes later, while the dialog thread goes on pumping, so the test waits for
    // it instead of checking once.
    EXPECT_TRUE(test::waitFor([&] { return mAgent->dumCanBeDeleted(); }));
    EXPECT_TRUE(mAgent->shuttingDown());
    EXPECT_EQ(peer.wait(), 0) << "the peer saw no BYE";
    EXPECT_EQ(calls.ended.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, UserAgentTest, ::testing::Values("UDP", "TCP"),
                         [](const auto& info) { return std::string(info.param); });

// Counts threads and descriptors before the first agent and after the last. Binding the same port
// in all three rounds also shows that each agent releases it.
TEST(UserAgent, startsStopsAndStartsAgainWithoutLeaks)
{
    const sip::test::TestCertificate cert = sip::test::TestCertificate::make();
    ASSERT_FALSE(cert.folder.empty()) << "openssl could not make a test certificate";
    test::AgentOwner owner;
    const std::size_t threads = entriesOf("/proc/self/task");
    const std::size_t descriptors = entriesOf("/proc/self/fd");
    // Every round binds the same port again. It lies below the system's ephemeral range,
    // and below the relays' port ranges, so no outgoing connection nor test relay takes it
    // between two rounds.
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        const std::uint16_t candidate = test::freeUdpPortBlock(1, 10000, 20000);
        // The port must be free for both protocols, as every round binds UDP and TCP to it; 0
        // means that no candidate was found.
        if (candidate != 0 && test::canBindLoopback(SOCK_STREAM, candidate))
            port = candidate;
    }
    ASSERT_NE(port, 0) << "no port was free on both UDP and TCP";
    for (int round = 0; round < 3; ++round) {
        UserAgent agent(owner, "Vantrel test agent");
        agent.setTlsCertificate(cert.certificate, cert.key);
        ASSERT_EQ(agent.addTransport("UDP", true, port, false, nullptr), AgentResult::Ok) << "round " << round;
        ASSERT_EQ(agent.addTransport("TCP", true, port, false, nullptr), AgentResult::Ok) << "round " << round;
        ASSERT_EQ(agent.addTransport("TLS", true, 0, false, nullptr), AgentResult::Ok) << "round " << round;
        agent.start();
        // Declared after the agent, so at the end of each round it is joined before the agent is
        // destroyed.
        test::DialogThread dialogThread(agent);
        // Shows that a running agent does raise the count; otherwise the equality after the loop
        // would prove nothing.
        EXPECT_GT(entriesOf("/proc/self/task"), threads);
    }
    // A thread that has been told to end may still be leaving the process when the
    // last agent is gone (seen under a full parallel run): a leak is one that stays.
    EXPECT_TRUE(test::waitFor([&] { return entriesOf("/proc/self/task") == threads; }, std::chrono::seconds(10)))
        << entriesOf("/proc/self/task") << " threads, " << threads << " before";
    // Compared after the wait above, when the threads that might still hold descriptors have left.
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors);
    cert.remove();
}

struct TransportCase {
    const char* name;
    sip::TransportType type;
};
std::ostream& operator<<(std::ostream& os, const TransportCase& c) { return os << c.name; }

class TransportNameTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportNameTest, namesTheTransportWithoutRegardToCase)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    sip::Tuple opened;
    ASSERT_EQ(agent.addTransport(GetParam().name, true, 0, false, &opened), AgentResult::Ok);
    EXPECT_EQ(opened.transport, GetParam().type);
    EXPECT_NE(opened.port, 0);
}

// A child process that inherited the socket would keep the port in use after the agent had closed
// it.
TEST_P(TransportNameTest, transportSocketIsNotInheritedByChildProcesses)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    sip::Tuple opened;
    ASSERT_EQ(agent.addTransport(GetParam().name, true, 0, false, &opened), AgentResult::Ok);
    const auto sockets = sip::test::socketsOnPort(opened.port);
    // With an empty list the loop below would pass without checking a single socket.
    ASSERT_FALSE(sockets.empty());
    for (const auto& socket : sockets)
        EXPECT_TRUE(socket.closeOnExec) << "descriptor " << socket.fd << " would be inherited";
}

// Names are matched without regard to case, and a name that is neither TCP nor TLS opens UDP.
INSTANTIATE_TEST_SUITE_P(Names, TransportNameTest,
                         ::testing::Values(TransportCase{"tcp", sip::TransportType::Tcp},
                                           TransportCase{"Tcp", sip::TransportType::Tcp},
                                           TransportCase{"UDP", sip::TransportType::Udp},
                                           TransportCase{"VERS", sip::TransportType::Udp},
                                           TransportCase{"anything", sip::TransportType::Udp}));

// Each protocol has its own error code, and a refused transport leaves the agent usable for the
// next try.
TEST(UserAgent, refusedTransportsGiveTheirCodes)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    sip::Tuple udp;
    ASSERT_EQ(agent.addTransport("UDP", true, 0, false, &udp), AgentResult::Ok);
    // The port is still held by the first transport of the same agent, so the second bind must
    // fail.
    EXPECT_EQ(agent.addTransport("udp", true, udp.port, false, nullptr), AgentResult::UdpTransportFailed);
    sip::Tuple tcp;
    ASSERT_EQ(agent.addTransport("TCP", true, 0, false, &tcp), AgentResult::Ok);
    EXPECT_EQ(agent.addTransport("TCP", true, tcp.port, false, nullptr), AgentResult::TcpTransportFailed);
    agent.setTlsCertificate("/nonexistent/cert.pem", "/nonexistent/key.pem");
    EXPECT_EQ(agent.addTransport("TLS", true, 0, false, nullptr), AgentResult::TlsTransportFailed);
    // The highest port is 65535. Cut to 16 bits, 70000 would become 4464 and might bind, so the
    // number has to be refused before it is narrowed.
    EXPECT_EQ(agent.addTransport("UDP", true, 70000, false, nullptr), AgentResult::UdpTransportFailed);
}

TEST(UserAgent, transportAddedAndRemovedWhileRunning)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    agent.start();
    sip::Tuple opened;
    ASSERT_EQ(agent.addTransport("TCP", true, 0, false, &opened), AgentResult::Ok);
    // The socket must be closed by the time this returns, because the next line binds the same
    // port at once.
    agent.removeTransport(opened.transportId);
    // The port is free again.
    EXPECT_EQ(agent.addTransport("TCP", true, opened.port, false, nullptr), AgentResult::Ok);
}

// Pins what a new agent announces to its peers. The order of the methods and tags counts, as the
// values are compared whole.
TEST(UserAgent, masterProfileSaysWhatTheAgentSupports)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    const sip::MasterProfile& profile = *agent.masterProfile();
    EXPECT_EQ(profile.allowValue(), "INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, REGISTER, SUBSCRIBE, "
                                    "INFO, PUBLISH");
    EXPECT_EQ(profile.supportedOptionTags, (std::vector<std::string>{"replaces", "outbound", "path"}));
    EXPECT_EQ(profile.allowedEvents, (std::vector<std::string>{"hold", "talk", "conference"}));
    EXPECT_TRUE(profile.isMimeTypeSupported("INVITE", "application/vnd.3gpp.cw+xml"));
    EXPECT_TRUE(profile.isMimeTypeSupported("INFO", "application/dtmf-relay"));
    EXPECT_FALSE(profile.isMimeTypeSupported("MESSAGE", "application/pidf+xml"));
    EXPECT_EQ(profile.keepAliveTimeForStream, 30u);
    EXPECT_EQ(profile.userAgent, "Vantrel test agent");
    // Copying of messages and the IMS headers are both off until the host turns them on.
    EXPECT_EQ(agent.outboundDecorator().enabled(), 0);
    EXPECT_FALSE(agent.featureHeaders().imsServiceHeaders());
}

}  // namespace
}  // namespace Vantrel
