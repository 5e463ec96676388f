/*
 * Runs replaceSdp and isHoldSdp on SDP texts, with StockAllocator in place of a live relay.
 * replaceSdp puts the relay's address and port into the SDP and keeps what it took in the leg's
 * `allocations` container, which gives it back when its last holder lets go. The golden tests
 * compare whole files, the leg tests follow sharing and release between the legs of one call, and
 * the hold table lists which SDPs count as hold. In each test the relay is declared before the
 * legs, so it outlives the containers that release into it.
 */
#include "pbx/media/SdpRewrite.hpp"
#include "pbx/media/tests/StockAllocator.hpp"

#include "VtTestPaths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace VantPBX {
namespace {

using testing::StockAllocator;

// Reads a file from the test data folder and parses it. The checks are non-fatal, so after a
// failure the test goes on with whatever `sdp` holds, and the file name in the message shows which
// one was at fault.
sip::SdpContents readSdp(const std::string& name)
{
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/pbx/media/tests/data/" + name);
    std::stringstream text;
    text << in.rdbuf();
    sip::SdpContents sdp;
    // Reading through rdbuf() leaves the state of `in` alone, so this fails when the file could
    // not be opened.
    EXPECT_TRUE(in.good() || in.eof()) << name;
    EXPECT_TRUE(sip::SdpContents::parse(text.str(), sdp)) << name;
    return sdp;
}

sip::SdpContents parseSdp(const std::string& text)
{
    sip::SdpContents sdp;
    EXPECT_TRUE(sip::SdpContents::parse(text, sdp)) << text;
    return sdp;
}

// One pair of files, `name`.in.sdp and `name`.out.sdp, with the expected return value of
// replaceSdp and the number of allocations the leg holds afterwards.
struct Golden {
    const char* name;
    int result;
    std::size_t allocations;
};

std::ostream& operator<<(std::ostream& out, const Golden& g) { return out << g.name; }

class SdpRewriteGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(SdpRewriteGolden, rewritesAsTheExpectedFileSays)
{
    StockAllocator relay(8);
    RelayLeg leg;
    leg.callNumber = 7;
    auto sdp = readSdp(std::string(GetParam().name) + ".in.sdp");
    // Must run before the comparison below, since replaceSdp changes `sdp` in place.
    EXPECT_EQ(replaceSdp(leg, relay, sdp), GetParam().result);
    // The expected file is parsed and encoded as well, so both sides have the same formatting. Its
    // addresses and ports depend on what StockAllocator hands out; changing the numbering there
    // means changing these files.
    EXPECT_EQ(sdp.encode(), readSdp(std::string(GetParam().name) + ".out.sdp").encode());
    // The container may be null when nothing was allocated, which counts as 0.
    EXPECT_EQ(leg.allocations ? leg.allocations->size() : 0U, GetParam().allocations);
    EXPECT_TRUE(relay.mFirstPackets.empty()) << "an internal call asks for no first packet";
}

// no_connection is the refused case: it returns 400 and takes nothing. session_inactive succeeds
// without taking an allocation either, so a count of 0 does not by itself mean an error.
INSTANTIATE_TEST_SUITE_P(Files, SdpRewriteGolden,
                         ::testing::Values(Golden{"audio_video_session_c", 0, 2}, Golden{"media_c_rtcp", 0, 1},
                                           Golden{"inactive_medium", 0, 1}, Golden{"no_connection", 400, 0},
                                           Golden{"ipv6_remote", 0, 1}, Golden{"session_inactive", 0, 0}));

const char* kOffer = "v=0\r\no=a 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
                     "m=audio 10000 RTP/AVP 0\r\n";
const char* kAnswer = "v=0\r\no=b 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
                      "m=audio 20000 RTP/AVP 0\r\n";

TEST(SdpRewriteLegs, twoLegsOfOneCallTakeBothPortsOfOneAllocation)
{
    StockAllocator relay(4);
    // Both legs carry call number 9 and offer audio, so the second take joins the first one's
    // allocation: the caller's SDP gets 40000, the callee's 40002.
    RelayLeg caller{nullptr, kStandardRelay, 9, kInternalRouteClass, {}};
    RelayLeg callee{nullptr, kStandardRelay, 9, kInternalRouteClass, {}};
    auto offer = parseSdp(kOffer);
    auto answer = parseSdp(kAnswer);
    ASSERT_EQ(replaceSdp(caller, relay, offer), 0);
    ASSERT_EQ(replaceSdp(callee, relay, answer), 0);
    EXPECT_EQ(offer.media[0].port, 40000);
    EXPECT_EQ(answer.media[0].port, 40002);
    EXPECT_EQ(offer.connection->address, "203.0.113.7");
    EXPECT_EQ(answer.connection->address, "203.0.113.7");
    EXPECT_EQ(relay.mStock.inUseCount(), 1U);

    // A re-offer of the same medium reuses the entry and only notes the new remote.
    auto reoffer = parseSdp(std::string(kOffer).replace(std::string(kOffer).find("10000"), 5, "10010"));
    // A second take for the caller would come back with 40002 and add a sharer that nobody
    // releases. The unchanged port 40000 shows that the entry in the container was reused.
    ASSERT_EQ(replaceSdp(caller, relay, reoffer), 0);
    EXPECT_EQ(reoffer.media[0].port, 40000);
    EXPECT_EQ(caller.allocations->find("audio")->remote.port, 10010);

    // Dropping the container is what releases; the legs make no explicit call. The first reset
    // only lowers the number of sharers, the second sends id 1 back.
    caller.allocations.reset();
    EXPECT_TRUE(relay.mReleased.empty()) << "the callee still uses the allocation";
    callee.allocations.reset();
    EXPECT_EQ(relay.mReleased, std::vector<std::uint32_t>{1});
}

// Two counts work together here: the holders of a container, and the containers that share an
// allocation in the stock. An id goes back to the relay only when both have run out.
TEST(SdpRewriteLegs, threeLegsSharingOneAllocationReleaseItOnceTheLastLetsGo)
{
    StockAllocator relay(4);
    RelayLeg caller{nullptr, kStandardRelay, 11, kInternalRouteClass, {}};
    RelayLeg callee{nullptr, kStandardRelay, 11, kInternalRouteClass, {}};
    RelayLeg transferTarget{nullptr, kStandardRelay, 11, kInternalRouteClass, {}};
    for (RelayLeg* leg : {&caller, &callee, &transferTarget}) {
        auto sdp = parseSdp(kOffer);
        ASSERT_EQ(replaceSdp(*leg, relay, sdp), 0);
    }
    // The replaced callee's container is shared by the leg that replaced it.
    auto replacing = callee.allocations;
    callee.allocations.reset();
    EXPECT_TRUE(relay.mReleased.empty());
    caller.allocations.reset();
    EXPECT_TRUE(relay.mReleased.empty());
    transferTarget.allocations.reset();
    EXPECT_TRUE(relay.mReleased.empty()) << "a leg still holds the replaced callee's container";
    replacing.reset();
    EXPECT_EQ(relay.mReleased, std::vector<std::uint32_t>{1});
    // One release for each of the three takes; the extra holder adds none.
    EXPECT_EQ(relay.mReleaseCalls, 3);
}

TEST(SdpRewriteLegs, aContainerReleasesEveryMedium)
{
    StockAllocator relay(4);
    RelayLeg leg{nullptr, kStandardRelay, 12, kInternalRouteClass, {}};
    auto sdp = readSdp("audio_video_session_c.in.sdp");
    ASSERT_EQ(replaceSdp(leg, relay, sdp), 0);
    leg.allocations.reset();
    // Audio and video have separate allocations, ids 1 and 2, and dropping the one container gives
    // back both.
    EXPECT_EQ(relay.mReleased, (std::vector<std::uint32_t>{1, 2}));
}

// An empty stock is not an error for the caller: replaceSdp returns 0 and the SDP keeps the
// party's own address and port.
TEST(SdpRewriteLegs, noAllocationLeavesTheSdpAsItWas)
{
    StockAllocator relay(0);
    RelayLeg leg{nullptr, kStandardRelay, 13, kInternalRouteClass, {}};
    auto sdp = parseSdp(kOffer);
    const auto before = sdp.encode();
    EXPECT_EQ(replaceSdp(leg, relay, sdp), 0);
    EXPECT_EQ(sdp.encode(), before);
}

TEST(SdpRewriteLegs, aRelayWithoutPublicAddressNamesTheAddressTheCallArrivedOn)
{
    StockAllocator relay(2, "", "");
    RelayLeg leg{nullptr, kStandardRelay, 14, kInternalRouteClass, "127.0.0.1"};
    auto sdp = parseSdp(kOffer);
    ASSERT_EQ(replaceSdp(leg, relay, sdp), 0);
    // The address comes from the leg's last field. The encoded text is checked too, so that the
    // change is known to reach the c= line that is sent.
    EXPECT_EQ(sdp.connection->address, "127.0.0.1");
    EXPECT_NE(sdp.encode().find("c=IN IP4 127.0.0.1"), std::string::npos);
}

TEST(SdpRewriteLegs, aTrunkLegAsksTheRelayForAFirstPacketToTheRemote)
{
    StockAllocator relay(2);
    RelayLeg leg{nullptr, kStandardRelay, 15, 2, {}};
    auto sdp = parseSdp(kAnswer);
    ASSERT_EQ(replaceSdp(leg, relay, sdp), 0);
    ASSERT_EQ(relay.mFirstPackets.size(), 1U);
    EXPECT_EQ(relay.mFirstPackets[0].address, "192.0.2.20");
    EXPECT_EQ(relay.mFirstPackets[0].port, 20000);
    // The leg took port 1, which its SDP names to the other party; its own party sends to
    // port 2, which therefore sends the first packet.
    EXPECT_FALSE(relay.mFirstPackets[0].firstPort);
    EXPECT_EQ(relay.mFirstPackets[0].allocationId, 1U);
}

struct Hold {
    const char* name;
    const char* body;   // lines after "t=0 0"
    bool held;
};

std::ostream& operator<<(std::ostream& out, const Hold& h) { return out << h.name; }

class HoldSdp : public ::testing::TestWithParam<Hold> {};

TEST_P(HoldSdp, isRecognised)
{
    const std::string text = std::string("v=0\r\no=a 1 1 IN IP4 192.0.2.10\r\ns=-\r\n") + GetParam().body;
    EXPECT_EQ(isHoldSdp(parseSdp(text)), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HoldSdp,
    ::testing::Values(
        Hold{"sendrecv", "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\na=sendrecv\r\n", false},
        Hold{"noDirection", "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\n", false},
        Hold{"sendonly", "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\na=sendonly\r\n", true},
        Hold{"inactive", "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\na=inactive\r\n", true},
        Hold{"sessionSendonly", "c=IN IP4 192.0.2.10\r\nt=0 0\r\na=sendonly\r\nm=audio 1000 RTP/AVP 0\r\n", true},
        Hold{"recvonly", "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\na=recvonly\r\n", false},
        Hold{"sessionZeroAddress", "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\n", true},
        Hold{"mediumZeroAddress",
             "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", true},
        Hold{"mediumAddressOverridesZeroSession",
             "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\nc=IN IP4 192.0.2.10\r\n", false},
        Hold{"portZero", "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n", true},
        Hold{"upperCaseAudio", "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=AUDIO 1000 RTP/AVP 0\r\na=sendonly\r\n", true},
        Hold{"onlyVideoHeld",
             "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\nm=video 1002 RTP/AVP 96\r\na=sendonly\r\n",
             false},
        Hold{"secondAudioHeld",
             "c=IN IP4 192.0.2.10\r\nt=0 0\r\nm=audio 1000 RTP/AVP 0\r\nm=audio 1002 RTP/AVP 0\r\na=inactive\r\n",
             true}));

} // namespace
} // namespace VantPBX
