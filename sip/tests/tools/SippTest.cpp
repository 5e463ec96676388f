#include "sip/tests/support/IoLoop.hpp"
#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sip/tools/SipPeer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace sip {
namespace {

namespace asio = boost::asio;

using test::freePort;
using test::kSipp;
using test::scenario;

const std::string kStunnel = "/usr/bin/stunnel4";
const std::string kSipsak = "/usr/bin/sipsak";

bool exists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

/// Runs a command to its end (each command bounds its own run time) and returns its exit code.
int run(const std::string& command)
{
    const int status = std::system(("timeout 60 " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using test::TlsTunnel;

struct SippCase {
    std::string scenario;
    std::string transport;   // UDP, TCP, TLS
    int calls;
    std::string countedMethod;
};
std::ostream& operator<<(std::ostream& os, const SippCase& c) { return os << c.scenario << " over " << c.transport; }

class SippTest : public ::testing::TestWithParam<SippCase> {
protected:
    static void SetUpTestSuite() { sCert = test::TestCertificate::make(); }
    static void TearDownTestSuite() { sCert.remove(); }
    static test::TestCertificate sCert;
};
test::TestCertificate SippTest::sCert;

TEST_P(SippTest, scenarioCompletesAgainstThePeer)
{
    const SippCase& c = GetParam();
    ASSERT_TRUE(exists(kSipp)) << "sipp (package sip-tester) is a test dependency";
    ASSERT_TRUE(c.transport != "TLS" || exists(kStunnel)) << "stunnel4 is a test dependency";
    ASSERT_FALSE(sCert.folder.empty());
    SipPeerSettings settings;
    settings.udpPort = 0;
    settings.tcpPort = 0;
    settings.tlsPort = 0;
    settings.ring = true;
    settings.certificateFile = sCert.certificate;
    settings.privateKeyFile = sCert.key;
    SipPeer peer(settings);
    ASSERT_TRUE(peer.start());
    std::uint16_t port = peer.ports().at(c.transport);
    std::unique_ptr<TlsTunnel> tunnel;
    if (c.transport == "TLS") {
        // Debian's SIPp has no TLS of its own: it speaks TCP into a TLS tunnel.
        tunnel = std::make_unique<TlsTunnel>(sCert.folder, port);
        ASSERT_TRUE(tunnel->ready());
        port = tunnel->port();
    }
    const std::string mode = c.transport == "UDP" ? "u1" : "t1";
    // SIPp's own default port, 5060, may be held by another test running beside this one.
    const std::string log = sCert.folder + "/" + c.scenario + "-" + c.transport + ".log";
    std::string command;
    int rc = test::kSippBindFailed;
    for (int attempt = 0; attempt < 5 && rc == test::kSippBindFailed; ++attempt) {
        command = kSipp + " 127.0.0.1:" + std::to_string(port) + " -sf " + scenario(c.scenario) + " -t " + mode +
                  " -i 127.0.0.1 -p " + std::to_string(freePort()) + " -m " + std::to_string(c.calls) +
                  " -r 50 -l 10 -timeout 30s -timeout_error -max_retrans 4 -nostdin -trace_err" + " -error_file " +
                  log + " > /dev/null 2>&1";
        rc = run(command);
    }
    std::ifstream errors(log);
    std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << command << "\n" << text.substr(0, 4000);
    if (c.countedMethod.empty()) {
        // Malformed requests never reach the user: the transport layer answers them.
        EXPECT_GE(peer.stack().transports().counters().answeredMalformed.load(), static_cast<std::uint64_t>(c.calls));
    } else {
        EXPECT_GE(peer.requestsSeen(c.countedMethod), static_cast<std::uint64_t>(c.calls));
    }
    if (c.scenario == "invite.xml") {
        EXPECT_GE(peer.acksSeen(), static_cast<std::uint64_t>(c.calls));
    }
    peer.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, SippTest,
    ::testing::Values(SippCase{"options.xml", "UDP", 10, "OPTIONS"}, SippCase{"options.xml", "TCP", 10, "OPTIONS"},
                      SippCase{"options.xml", "TLS", 5, "OPTIONS"}, SippCase{"register.xml", "UDP", 10, "REGISTER"},
                      SippCase{"register.xml", "TCP", 10, "REGISTER"}, SippCase{"register.xml", "TLS", 5, "REGISTER"},
                      SippCase{"invite.xml", "UDP", 10, "INVITE"}, SippCase{"invite.xml", "TCP", 10, "INVITE"},
                      SippCase{"invite.xml", "TLS", 5, "INVITE"}, SippCase{"malformed.xml", "UDP", 3, ""},
                      SippCase{"malformed.xml", "TCP", 3, ""}),
    [](const auto& info) {
        std::string name = info.param.scenario.substr(0, info.param.scenario.find('.')) + "_" + info.param.transport;
        return name;
    });

TEST(Sipsak, optionsOverTlsDirect)
{
    ASSERT_TRUE(exists(kSipsak)) << "sipsak is a test dependency";
    const auto cert = test::TestCertificate::make();
    ASSERT_FALSE(cert.folder.empty());
    SipPeerSettings settings;
    settings.tlsPort = 0;
    settings.certificateFile = cert.certificate;
    settings.privateKeyFile = cert.key;
    SipPeer peer(settings);
    ASSERT_TRUE(peer.start());
    const std::string command = kSipsak + " -s sip:peer@127.0.0.1:" + std::to_string(peer.ports().at("TLS")) +
                                " --transport=tls --tls-ignore-cert-failure > /dev/null 2>&1";
    EXPECT_EQ(run(command), 0) << command;
    EXPECT_EQ(peer.requestsSeen("OPTIONS"), 1u);
    peer.stop();
    cert.remove();
}

struct WsCase {
    std::string scheme;
};
std::ostream& operator<<(std::ostream& os, const WsCase& c) { return os << c.scheme; }
class SipWebSocketTest : public ::testing::TestWithParam<WsCase> {};

TEST_P(SipWebSocketTest, optionsFromAWebSocketClient)
{
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' > /dev/null 2>&1"), 0)
        << "python3-websockets is a test dependency";
    const auto cert = test::TestCertificate::make();
    ASSERT_FALSE(cert.folder.empty());
    SipPeerSettings settings;
    settings.wsPort = 0;
    settings.wssPort = 0;
    settings.certificateFile = cert.certificate;
    settings.privateKeyFile = cert.key;
    SipPeer peer(settings);
    ASSERT_TRUE(peer.start());
    const std::string port = std::to_string(peer.ports().at(GetParam().scheme == "ws" ? "WS" : "WSS"));
    const std::string command = "/usr/bin/python3 " + std::string(VT_SOURCE_DIR) + "/sip/tests/data/ws_client.py " +
                                GetParam().scheme + "://127.0.0.1:" + port + " > /dev/null 2>&1";
    EXPECT_EQ(run(command), 0) << command;
    EXPECT_EQ(peer.requestsSeen("OPTIONS"), 1u);
    peer.stop();
    cert.remove();
}

INSTANTIATE_TEST_SUITE_P(Schemes, SipWebSocketTest, ::testing::Values(WsCase{"ws"}, WsCase{"wss"}),
                         [](const auto& info) { return info.param.scheme; });

} // namespace
} // namespace sip
