// A program's instance of the linked library: the events it receives are copies with the
// fields the library set, delivered through the handler, and the handle drives the
// exported functions.
#include "sipua/api/VantrelExports.hpp"
#include "sipua/events/SipEventType.hpp"

#include "HostOnLoopback.hpp"
#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

// Builds the path from VT_SOURCE_DIR rather than the working directory, so the tests find their
// scenarios wherever they are started.
std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/" + name;
}

using UserAgentHostTest = test::HostOnLoopback;

// The refusal comes from the SIPp scenario playing the registrar. The test then checks that the
// failure event carries the account id that setUser returned.
TEST_F(UserAgentHostTest, aRefusedRegistrationComesAsACopyNamingTheAccount)
{
    const std::uint16_t registrar = sip::test::freePort();
    // With -m 1 SIPp ends after one call, which is what lets peer.wait() at the end return.
    sip::test::Sipp peer({"-sf", scenario("registrar_refuses.xml"), "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p",
                          std::to_string(registrar)});
    const int id = Vantrel_setUser(mHost.handle(), "alice", "Alice", "alice", "wrong", "", "", "127.0.0.1",
                                   registrar, "", 0, "", 0);
    ASSERT_GT(id, 0);
    ASSERT_EQ(Vantrel_registerServer(mHost.handle(), id, 3600, 0), 0);
    const auto failed = mEvents.waitFor(SIP_REGISTER_FAILURE);
    ASSERT_TRUE(failed) << peer.output();
    EXPECT_EQ(failed->userId, id);
    // A registration belongs to an account and not to a call, so the session id is 0.
    EXPECT_EQ(failed->sessionId, 0);
    EXPECT_EQ(failed->statusCode, 403);
    EXPECT_EQ(failed->statusText, "Forbidden");
    EXPECT_EQ(peer.wait(), 0) << peer.output();
}

TEST_F(UserAgentHostTest, anIncomingCallIsAnsweredThroughTheHandleAndItsEndIsSeen)
{
    ASSERT_EQ(Vantrel_addAudioCodec(mHost.handle(), 0), 0);
    // The account must exist before SIPp starts, because SIPp calls at once and its -s option
    // addresses the INVITE to the user "host".
    const int id = Vantrel_setUser(mHost.handle(), "host", "Host", "host", "pw", "", "", "", 0, "", 0, "", 0);
    ASSERT_GT(id, 0);
    sip::test::Sipp peer({"-sf", scenario("call_in_answered_then_bye.xml"), "-s", "host", "-m", "1", "-t", "u1", "-i",
                          "127.0.0.1", "-p", std::to_string(sip::test::freePort()), "-key", "rtp_port", "40002",
                          "-timeout", "30", "-timeout_error", "127.0.0.1:" + std::to_string(mPort)});
    const auto incoming = mEvents.waitFor(SIP_INVITE_INCOMING);
    ASSERT_TRUE(incoming) << peer.output();
    EXPECT_EQ(incoming->userId, id);
    EXPECT_GT(incoming->sessionId, 0);
    EXPECT_EQ(incoming->callerDisplayName, "Sipp Caller");
    EXPECT_TRUE(incoming->existsAudio);
    EXPECT_NE(incoming->signaling.find("INVITE sip:host@"), std::string::npos);
    // The session id taken from the event is all that is needed to answer the call.
    EXPECT_EQ(Vantrel_answerCall(mHost.handle(), incoming->sessionId, false), 0);
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    // SIPp may exit before the library has reported the end of the call, so the event is waited
    // for and not just looked up.
    const auto closed = mEvents.waitFor(SIP_INVITE_CLOSED);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->sessionId, incoming->sessionId);
    EXPECT_EQ(closed->statusText, "RemoteBye");
}

TEST_F(UserAgentHostTest, endingTwiceIsHarmlessAndLeavesNoHandle)
{
    // Read while the host still runs, so that the empty list further down shows the effect of
    // ending it.
    const auto addresses = mHost.localAddresses();
    EXPECT_FALSE(addresses.empty());
    mHost.uninitialize();
    EXPECT_FALSE(mHost.initialized());
    EXPECT_EQ(mHost.handle(), nullptr);
    EXPECT_TRUE(mHost.localAddresses().empty());
    mHost.uninitialize();
}

TEST(DtmfKey, namesEveryToneAndNothingOutsideThem)
{
    // The order follows the telephone-event codes: 0 to 9 are the digits, 10 is the star, 11 the
    // hash and 12 to 15 are A to D.
    std::string keys;
    for (int tone = 0; tone < 16; ++tone)
        keys += dtmfKey(tone);
    EXPECT_EQ(keys, "0123456789*#ABCD");
    // One below and one above the range 0 to 15 both give the null character.
    EXPECT_EQ(dtmfKey(-1), '\0');
    EXPECT_EQ(dtmfKey(16), '\0');
}

} // namespace
} // namespace Vantrel
