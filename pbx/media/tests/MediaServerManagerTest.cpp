// The relay client against the real VantMediaServer over TLS gRPC on loopback: stock,
// shared allocations, release back to the relay, and a relay that restarts mid-call.
#include "pbx/media/MediaServerManager.hpp"
#include "pbx/media/SdpRewrite.hpp"

#include "pbx/media/tests/RelayProcess.hpp"
#include "tests/pbx/RelayedMedia.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ServiceProgramProcess.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace VantPBX {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Vantrel::test::waitFor;

constexpr const char* kHost = "relay.pbx.test";
constexpr const char* kBuiltIn = "BUILT_IN_SERVER";

class RelayClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRelay = std::make_unique<testing::RelayProcess>(mFolder.path(), kHost);
        ASSERT_TRUE(mRelay->start()) << mRelay->console();
        MediaServerManager::Options o;
        o.trustedCertificate = mRelay->certificate();
        o.certificateHost = kHost;
        o.pbxLifeId = [] { return 4242; };
        o.onEndSessions = [this](std::vector<std::int64_t> calls) {
            {
                std::lock_guard lock(mMutex);
                mEnded.insert(mEnded.end(), calls.begin(), calls.end());
            }
            Vantrel::test::processWakeup().notify();
        };
        mManager = std::make_unique<MediaServerManager>(std::move(o));
        ASSERT_TRUE(mManager->addMediaServer(kBuiltIn, {"127.0.0.1", mRelay->rpcPort}, {"127.0.0.1", 0}, {}, {}));
        ASSERT_EQ(mManager->start(), GrpcClientResult::Ok);
        mServer = mManager->server(kBuiltIn);
        ASSERT_TRUE(mServer);
        ASSERT_TRUE(waitFor([&] { return mServer->online() && mServer->stockSize(RelayStock::kStandardKind) > 0; },
                            30s))
            << mRelay->console();
    }
    void TearDown() override
    {
        if (mManager) {
            mManager->stop();
        }
        if (mRelay && mRelay->running()) {
            EXPECT_EQ(mRelay->stop(), 0) << mRelay->console();
        }
    }
    std::vector<std::int64_t> ended()
    {
        std::lock_guard lock(mMutex);
        return mEnded;
    }

    Vantrel::test::TempDir mFolder{"vt-pbx-relay"};
    std::unique_ptr<testing::RelayProcess> mRelay;
    std::unique_ptr<MediaServerManager> mManager;
    std::shared_ptr<MServer> mServer;
    std::mutex mMutex;
    std::vector<std::int64_t> mEnded;
};

const char* kOffer = "v=0\r\no=a 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio 10000 RTP/AVP 0\r\n";

TEST_F(RelayClient, bothLegsShareOneAllocationThatGoesBackWhenTheLastLetsGo)
{
    RelayLeg caller{nullptr, kStandardRelay, 501, kInternalRouteClass, "127.0.0.1"};
    RelayLeg callee{nullptr, kStandardRelay, 501, kInternalRouteClass, "127.0.0.1"};
    sip::SdpContents offer, answer;
    ASSERT_TRUE(sip::SdpContents::parse(kOffer, offer));
    ASSERT_TRUE(sip::SdpContents::parse(kOffer, answer));
    ASSERT_EQ(replaceSdp(caller, *mManager, offer), 0);
    ASSERT_EQ(replaceSdp(callee, *mManager, answer), 0);
    const auto* a = caller.allocations->find("audio");
    const auto* b = callee.allocations->find("audio");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->allocationId, b->allocationId);
    EXPECT_TRUE(a->firstPort);
    EXPECT_FALSE(b->firstPort);
    EXPECT_NE(offer.media[0].port, answer.media[0].port);
    EXPECT_NE(offer.media[0].port, 10000);
    EXPECT_EQ(offer.connection->address, "127.0.0.1");
    EXPECT_EQ(mServer->inUseCount(), 1U);

    caller.allocations.reset();
    EXPECT_EQ(mServer->inUseCount(), 1U) << "the callee still relays through it";
    callee.allocations.reset();
    EXPECT_EQ(mServer->inUseCount(), 0U);
    // One pending id leaves within about a second, not only once 200 have gathered.
    EXPECT_TRUE(waitFor([&] { return mServer->releasedByRelay() == 1; }, 20s));
    EXPECT_TRUE(ended().empty());
}

/// The SDP of a party whose RTP socket is `port` on loopback.
sip::SdpContents partySdp(std::uint16_t port)
{
    sip::SdpContents sdp;
    EXPECT_TRUE(sip::SdpContents::parse(std::string(kOffer).replace(std::string(kOffer).find("10000"), 5,
                                                                     std::to_string(port)),
                                        sdp));
    return sdp;
}

/// Reads whatever `phone` has been sent so far.
void drain(Vantrel::test::Phone& phone)
{
    while (phone.receive(50)) {
    }
}

/// Tags `to` receives within about `ms` while `from` keeps sending `tag` to `port`.
std::vector<std::uint32_t> heardWhileSending(Vantrel::test::Phone& from, std::uint16_t port, std::uint32_t tag,
                                             Vantrel::test::Phone& to, int ms)
{
    std::vector<std::uint32_t> heard;
    for (int elapsed = 0; elapsed < ms; elapsed += 20) {
        from.sendTag(port, tag);
        while (const auto got = to.receiveTag(elapsed + 20 >= ms ? 200 : 20))
            heard.push_back(*got);
    }
    return heard;
}

// Callee B holds caller A and goes on sending; the music server M takes B's place on the
// relay port B sent to (the port A's SDP names), and B gets it back on resume.
TEST_F(RelayClient, aRepointedPortSendsToTheNewPartyAndRefusesTheOldOne)
{
    using Vantrel::test::Phone;
    Phone a, b, music;
    RelayLeg caller{nullptr, kStandardRelay, 901, kInternalRouteClass, "127.0.0.1"};
    RelayLeg callee{nullptr, kStandardRelay, 901, kInternalRouteClass, "127.0.0.1"};
    auto offer = partySdp(a.port());
    auto answer = partySdp(b.port());
    ASSERT_EQ(replaceSdp(caller, *mManager, offer), 0);
    ASSERT_EQ(replaceSdp(callee, *mManager, answer), 0);
    const auto toA = static_cast<std::uint16_t>(offer.media[0].port);    // B sends here
    const auto toB = static_cast<std::uint16_t>(answer.media[0].port);   // A sends here
    ASSERT_TRUE(calltest::talk(a, toB, 1, b, toA, 2));

    repointRelay(caller, *mManager, "audio", {"127.0.0.1", music.port()});
    // A's media goes to the server as soon as the relay has it, before the server sends.
    EXPECT_TRUE(calltest::reaches(a, toB, 3, music));
    // B goes on sending: A hears the server only.
    drain(a);
    std::vector<std::uint32_t> heard;
    for (int i = 0; i < 50; ++i) {
        b.sendTag(toA, 2);
        music.sendTag(toA, 4);
        while (const auto got = a.receiveTag(i == 49 ? 200 : 20))
            heard.push_back(*got);
    }
    EXPECT_GE(std::count(heard.begin(), heard.end(), 4U), 45) << "the server is heard";
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 2U), 0) << "the replaced party is refused";

    repointRelay(caller, *mManager, "audio", {"127.0.0.1", b.port()});
    EXPECT_TRUE(calltest::reaches(b, toA, 5, a));
    drain(a);
    const auto afterResume = heardWhileSending(music, toA, 4, a, 500);
    EXPECT_EQ(std::count(afterResume.begin(), afterResume.end(), 4U), 0) << "the server is refused now";
    EXPECT_TRUE(calltest::reaches(a, toB, 6, b));

    // No usable address, or a medium the leg does not hold: nothing is asked of the relay.
    repointRelay(caller, *mManager, "audio", {"0.0.0.0", music.port()});
    repointRelay(caller, *mManager, "audio", {"127.0.0.1", 0});
    repointRelay(caller, *mManager, "video", {"127.0.0.1", music.port()});
    EXPECT_TRUE(calltest::reaches(b, toA, 7, a));
}

// Caller T came in over a trunk (its leg asks for first packets), X is an extension. The
// first packet comes from the port T sends to, so it opens T's NAT for the relay's reply
// and X's media reaches T before T has sent anything; T never hears itself.
TEST_F(RelayClient, aTrunkLegsFirstPacketComesFromThePortItSendsTo)
{
    using Vantrel::test::Phone;
    Phone trunk, extension;
    RelayLeg caller{nullptr, kStandardRelay, 951, 1, "127.0.0.1"};
    RelayLeg callee{nullptr, kStandardRelay, 951, kInternalRouteClass, "127.0.0.1"};
    auto offer = partySdp(trunk.port());
    auto answer = partySdp(extension.port());
    ASSERT_EQ(replaceSdp(caller, *mManager, offer), 0);
    ASSERT_EQ(replaceSdp(callee, *mManager, answer), 0);
    const auto toTrunk = static_cast<std::uint16_t>(offer.media[0].port);       // the extension sends here
    const auto toExtension = static_cast<std::uint16_t>(answer.media[0].port);  // the trunk sends here

    const auto first = trunk.receive(5000);
    ASSERT_TRUE(first.has_value()) << "no first packet";
    EXPECT_EQ(first->size(), 172U);
    EXPECT_EQ(trunk.lastSourcePort(), toExtension);

    // The trunk speaks first: its media must not come back to it.
    for (int i = 0; i < 10; ++i) {
        trunk.sendTag(toExtension, 1);
        std::this_thread::sleep_for(20ms);
    }
    std::vector<std::uint32_t> echoed;
    while (const auto got = trunk.receiveTag(300))
        echoed.push_back(*got);
    EXPECT_EQ(std::count(echoed.begin(), echoed.end(), 1U), 0) << "the trunk hears itself";
    EXPECT_TRUE(calltest::reaches(extension, toTrunk, 2, trunk));
    EXPECT_EQ(trunk.lastSourcePort(), toExtension);
    EXPECT_TRUE(calltest::reaches(trunk, toExtension, 3, extension));
}

TEST_F(RelayClient, aRestartedRelayEndsTheCallsThatUsedIt)
{
    AllocateReply reply;
    ASSERT_TRUE(isGiven(mManager->allocate(true, 601, "audio", kStandardRelay, reply)));
    ASSERT_TRUE(isGiven(mManager->allocate(true, 602, "audio", kStandardRelay, reply)));
    const auto life = mServer->relayLifeId();
    ASSERT_EQ(mRelay->stop(), 0);
    ASSERT_TRUE(mRelay->start()) << mRelay->console();
    ASSERT_TRUE(waitFor([&] { return ended().size() >= 2; }, 60s)) << mRelay->console();
    auto calls = ended();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::int64_t>{601, 602}));
    EXPECT_NE(mServer->relayLifeId(), life);
    EXPECT_EQ(mServer->inUseCount(), 0U);
    // The new relay process stocks the client again.
    EXPECT_TRUE(waitFor([&] { return mServer->online() && mServer->stockSize(RelayStock::kStandardKind) > 0; }, 30s));
}

TEST_F(RelayClient, aStoppedRelayLeavesNewCallsTheirOwnSdp)
{
    ASSERT_EQ(mRelay->stop(), 0);
    ASSERT_TRUE(waitFor([&] { return !mServer->online(); }, 60s));
    RelayLeg leg{nullptr, kStandardRelay, 701, kInternalRouteClass, "127.0.0.1"};
    sip::SdpContents offer;
    ASSERT_TRUE(sip::SdpContents::parse(kOffer, offer));
    const auto before = offer.encode();
    EXPECT_EQ(replaceSdp(leg, *mManager, offer), 0);
    EXPECT_EQ(offer.encode(), before);
    AllocateReply reply;
    EXPECT_EQ(mManager->allocate(true, 702, "audio", kStandardRelay, reply), AllocateResult::NoServer);
}

TEST_F(RelayClient, aNewPublicAddressIsAnnouncedWithoutANewStock)
{
    AllocateReply underWay;
    ASSERT_TRUE(isGiven(mManager->allocate(true, 801, "audio", kStandardRelay, underWay)));
    EXPECT_EQ(underWay.address, "127.0.0.1");

    ASSERT_TRUE(mManager->setPublicAddresses(kBuiltIn, {"192.0.2.10", 0}, {}));
    EXPECT_EQ(mManager->server(kBuiltIn), mServer) << "the same client, with its stock";
    AllocateReply next;
    ASSERT_TRUE(isGiven(mManager->allocate(true, 802, "audio", kStandardRelay, next)))
        << "the next call is relayed at once";
    EXPECT_EQ(next.address, "192.0.2.10");
    EXPECT_EQ(mServer->inUseCount(), 2U);
    // The call that began before the change still gives its ports back to the relay.
    mManager->release(801, underWay.allocationId);
    EXPECT_TRUE(waitFor([&] { return mServer->releasedByRelay() == 1; }, 20s));

    EXPECT_FALSE(mManager->setPublicAddresses("no such relay", {"192.0.2.11", 0}, {}));
    EXPECT_FALSE(mManager->setPublicAddresses(kBuiltIn, {"0.0.0.0", 0}, {}));
    EXPECT_FALSE(mManager->setPublicAddresses(kBuiltIn, {"not an address", 0}, {}));
    ASSERT_TRUE(isGiven(mManager->allocate(true, 803, "audio", kStandardRelay, next)));
    EXPECT_EQ(next.address, "192.0.2.10") << "a refused change changes nothing";
}

TEST_F(RelayClient, theRelayIsToldTheSessionLimitSetForIt)
{
    const auto shownLimit = [&] { return mRelay->shownSessionLimit(); };
    // The relay's own setting is 100; until the PBX sets one, the relay is told the default.
    EXPECT_TRUE(waitFor([&] { return shownLimit() == MServer::kDefaultMaxSessions; }, 20s)) << shownLimit();
    ASSERT_TRUE(mManager->setMaxSessions(kBuiltIn, 37));
    EXPECT_TRUE(waitFor([&] { return shownLimit() == 37; }, 20s)) << shownLimit();
    EXPECT_FALSE(mManager->setMaxSessions("no such relay", 37));
}

TEST(RelayClientList, refusesUnusableAndDuplicateServers)
{
    Vantrel::test::TempDir folder("vt-pbx-relay-list");
    std::string error;
    ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(folder.path(), kHost, error)) << error;
    MediaServerManager::Options options;
    options.trustedCertificate = folder.file("server.crt");
    options.certificateHost = kHost;
    MediaServerManager manager(std::move(options));
    EXPECT_FALSE(manager.addMediaServer("a", {"0.0.0.0", 1}, {"0.0.0.0", 0}, {}, {}));
    EXPECT_FALSE(manager.addMediaServer("a", {"not an address", 1}, {}, {}, {}));
    EXPECT_FALSE(manager.addMediaServer("a", {}, {}, {}, {}));
    EXPECT_TRUE(manager.addMediaServer("a", {"127.0.0.1", 1}, {"192.0.2.1", 0}, {}, {}));
    EXPECT_FALSE(manager.addMediaServer("a", {"127.0.0.1", 2}, {}, {}, {}));
    EXPECT_TRUE(manager.hasMediaServer("a"));
    manager.removeMediaServer("a");
    EXPECT_FALSE(manager.hasMediaServer("a"));
    AllocateReply reply;
    EXPECT_EQ(manager.allocate(true, 1, "audio", kStandardRelay, reply), AllocateResult::NoServer);
}

} // namespace
} // namespace VantPBX
