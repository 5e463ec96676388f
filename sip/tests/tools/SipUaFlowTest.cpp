#include "VtTestPaths.hpp"
#include "sip/tests/support/IoLoop.hpp"
#include "sip/tests/support/SipUaTestBed.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sip {
namespace {

using test::ChildProcess;
using test::freePort;
using test::scenario;
using test::Sipp;
using test::TlsTunnel;

const std::string kPython = "/usr/bin/python3";

/// The registrar and B2BUA with UDP, TLS, WS and WSS listeners and digest users, and
/// the peers' checks (a peer the test command installs must be there).
class SipUaFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system((kPython + " -c 'import websockets' > /dev/null 2>&1").c_str()), 0)
            << "python3-websockets is a test dependency";
        SipUaSettings s;
        ASSERT_TRUE(test::prepareSipUa(mCert, {"alice", "bob"}, s));
        s.wsPort = 0;
        s.wssPort = 0;
        s.flowTimer = 120;
        mUa = std::make_unique<SipUa>(s);
        ASSERT_EQ(mUa->start(), SipUaResult::Ok);
        mTarget = "127.0.0.1:" + std::to_string(mUa->ports().at("UDP"));
    }
    void TearDown() override
    {
        if (mUa)
            mUa->stop();
        mCert.remove();
    }
    std::uint16_t port(const std::string& transport) const { return mUa->ports().at(transport); }

    test::TestCertificate mCert;
    std::unique_ptr<SipUa> mUa;
    std::string mTarget;
};

struct WsCase {
    std::string scheme;
};
std::ostream& operator<<(std::ostream& os, const WsCase& c) { return os << c.scheme; }

class SipUaWebSocketTest : public SipUaFlowTest, public ::testing::WithParamInterface<WsCase> {};

/// A WebSocket phone registers with digest and outbound; a SIPp caller on UDP calls it
/// through the B2BUA, which can reach it only over the phone's own connection (its
/// Contact names an .invalid host): INVITE, ACK and BYE all go that way.
TEST_P(SipUaWebSocketTest, registersAndIsCalledOverItsFlow)
{
    const bool secure = GetParam().scheme == "wss";
    const std::string url = GetParam().scheme + "://127.0.0.1:" + std::to_string(port(secure ? "WSS" : "WS"));
    ChildProcess phone({kPython, std::string(VT_SOURCE_DIR) + "/sip/tests/data/ws_phone.py", url, "bob", "secret"});
    ASSERT_TRUE(phone.waitForLine("registered")) << phone.output();

    const ContactList bindings = mUa->store().getContacts("sip:bob@127.0.0.1");
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_TRUE(bindings.front().outbound);
    EXPECT_TRUE(bindings.front().reachedOverFlow());
    EXPECT_EQ(bindings.front().receivedFrom.transport, secure ? TransportType::Wss : TransportType::Ws);
    EXPECT_EQ(bindings.front().regId, 1u);

    Sipp caller({"-sn", "uac", "-s", "bob", "-m", "1", "-p", std::to_string(freePort()), "-d", "200", mTarget});
    EXPECT_EQ(caller.wait(), 0);
    EXPECT_TRUE(phone.waitForLine("acked")) << phone.output();
    EXPECT_TRUE(phone.waitForLine("ended")) << phone.output();
    EXPECT_EQ(phone.wait(), 0) << phone.output();
}

INSTANTIATE_TEST_SUITE_P(Schemes, SipUaWebSocketTest, ::testing::Values(WsCase{"ws"}, WsCase{"wss"}),
                         [](const auto& info) { return info.param.scheme; });

/// SIPp over TLS (Debian's SIPp has none: stunnel4 carries its TCP): REGISTER with digest,
/// 423 and Contact *, then a call from the TLS side to a UDP callee.
class SipUaTlsTest : public SipUaFlowTest {
protected:
    /// A tunnel to our TLS port; another if the port it was given was taken meanwhile.
    std::unique_ptr<TlsTunnel> tunnel()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto t = std::make_unique<TlsTunnel>(mCert.folder, port("TLS"));
            if (t->ready())
                return t;
        }
        return nullptr;
    }
};

TEST_F(SipUaTlsTest, registerWithDigestOverTls)
{
    auto tls = tunnel();
    ASSERT_TRUE(tls);
    Sipp sipp({"-sf", scenario("register_digest.xml"), "-t", "t1", "-s", "alice", "-au", "alice", "-ap", "secret", "-m",
               "1", "-p", std::to_string(test::freeTcpPort()), "127.0.0.1:" + std::to_string(tls->port())});
    EXPECT_EQ(sipp.wait(), 0);
}

TEST_F(SipUaTlsTest, callFromTlsToUdp)
{
    auto tls = tunnel();
    ASSERT_TRUE(tls);
    const std::uint16_t uasPort = freePort();
    Sipp callee({"-sn", "uas", "-m", "1", "-p", std::to_string(uasPort)});
    Sipp reg({"-sf", scenario("register_contact.xml"), "-s", "bob", "-au", "bob", "-ap", "secret", "-key", "contact",
              "sip:bob@127.0.0.1:" + std::to_string(uasPort), "-m", "1", "-p", std::to_string(freePort()), mTarget});
    ASSERT_EQ(reg.wait(), 0);
    Sipp caller({"-sn", "uac", "-t", "t1", "-s", "bob", "-m", "1", "-p", std::to_string(test::freeTcpPort()), "-d",
                 "200", "127.0.0.1:" + std::to_string(tls->port())});
    EXPECT_EQ(caller.wait(), 0);
    EXPECT_EQ(callee.wait(), 0);
}

} // namespace
} // namespace sip
