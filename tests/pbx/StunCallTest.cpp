// The PBX's public address end to end: public-network mode puts `pbx_ipv4` into the Contact
// of the INVITE a phone gets, and calls go on while a STUN server stays silent.
#include "tests/pbx/CallWorld.hpp"

#include "pbx/media/SdpRewrite.hpp"

#include <boost/asio/ip/udp.hpp>

int Vantrel::test::DaoTest::sRedisDatabase = 9;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;

/// A STUN server that never answers: a socket on loopback nobody reads.
class SilentStunServer {
public:
    SilentStunServer() : mSocket(mIo, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
    [[nodiscard]] int port() const { return mSocket.local_endpoint().port(); }
    [[nodiscard]] bool asked() const { return mSocket.available() > 0; }

private:
    boost::asio::io_context mIo;
    boost::asio::ip::udp::socket mSocket;
};

class PbxPublicAddress : public CallWorld {
protected:
    std::string extraPbxKeys() override { return "StunServers=127.0.0.1:" + std::to_string(mStun.port()) + "\n"; }
    void beforeRun(RunnerOptions& o) override
    {
        // The discovery still waits for the silent server while the call is made.
        o.stun.skipLoopback = false;
        o.stun.steps = 6000;
        Vantrel::PbxSettings settings;
        (void)mDao->getSystemSettings(settings);
        mSaved = settings;
        sql("UPDATE setting SET value = 'public_network' WHERE name = 'pbx_mode'");
        sql("UPDATE setting SET value = '192.0.2.10' WHERE name = 'pbx_ipv4'");
    }
    void TearDown() override
    {
        CallWorld::TearDown();
        sql("UPDATE setting SET value = '" + mSaved.system.pbx_mode + "' WHERE name = 'pbx_mode'");
        sql("UPDATE setting SET value = '" + mSaved.system.pbx_ipv4 + "' WHERE name = 'pbx_ipv4'");
    }

    SilentStunServer mStun;
    Vantrel::PbxSettings mSaved;
};

TEST_F(PbxPublicAddress, inviteToAPhoneNamesPbxIpv4InItsContactWhileTheStunServerIsSilent)
{
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mStun.asked(); }, 30s)) << "no binding request reached the server";
    EXPECT_EQ(mRunner->publicAddress(), "192.0.2.10");

    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("contact_uas.xml"), "102"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "102", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    EXPECT_EQ(capture(callee.log(), "CONTACT ([0-9.]+)"), "192.0.2.10") << callee.log();
    // The caller got its answer with the PBX's own Contact: responses are left alone.
    EXPECT_EQ(mRunner->publicAddress(), "192.0.2.10");
}

TEST_F(PbxPublicAddress, aNewAddressKeepsTheRelayClientWithItsStockAndTheCallsUnderWay)
{
    const auto before = relay();
    ASSERT_TRUE(before);
    AllocateReply underWay;
    ASSERT_TRUE(isGiven(mRunner->mediaServers()->allocate(true, 9001, "audio", kStandardRelay, underWay)));
    EXPECT_EQ(underWay.address, "192.0.2.10");

    ASSERT_EQ(mDao->updatePbxIp("192.0.2.20", false), DaoResult::Ok);
    ASSERT_TRUE(mRunner->updateSettings(true));
    ASSERT_TRUE(mRunner->drainCommands(30s));
    EXPECT_EQ(relay().get(), before.get()) << "a client made anew starts offline and unstocked";
    AllocateReply next;
    ASSERT_TRUE(isGiven(mRunner->mediaServers()->allocate(true, 9002, "audio", kStandardRelay, next)))
        << "the next call is relayed at once";
    EXPECT_EQ(next.address, "192.0.2.20");
    // The call that began before the change still gives its ports back to the relay.
    mRunner->mediaServers()->release(9001, underWay.allocationId);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return before->releasedByRelay() >= 1; }, 20s));
}

} // namespace
} // namespace VantPBX
