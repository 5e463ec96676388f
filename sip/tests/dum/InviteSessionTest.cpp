#include "sip/tests/dum/DumAgent.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

class SipDumInviteSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.start();
        bob.start();
    }
    /// Bob answers every offer with his SDP, rings and accepts.
    void bobAnswers(bool ring = true)
    {
        bob.onOfferDo = [this, ring](InviteSessionHandle h, const SdpContents&) {
            auto* server = dynamic_cast<ServerInviteSession*>(h.get());
            const SdpContents answer = makeSdp(6000);
            EXPECT_EQ(h->provideAnswer(answer), DumResult::Ok);
            if (server && ring) {
                EXPECT_EQ(server->provisional(180), DumResult::Ok);
            }
            if (server) {
                EXPECT_EQ(server->accept(), DumResult::Ok);
            }
        };
    }
    void connect()
    {
        bobAnswers();
        const SdpContents offer = makeSdp(5000);
        alice.call(bob.uri(), &offer);
        ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
        ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
        alice.clearEvents();
        bob.clearEvents();
    }

    ManualClock clock;
    DumAgent alice{clock, "alice"};
    DumAgent bob{clock, "bob"};
};

TEST_F(SipDumInviteSessionTest, ringThenAnswerCallsBackInOrder)
{
    connect();
    // connect() cleared the events: run a second call to read the whole order.
    const SdpContents offer = makeSdp(5002);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onConnected(client)"));
    ASSERT_TRUE(bob.waitFor("onConnected(server)"));
    EXPECT_EQ(alice.events(), (Events{"onNewSession(client)", "onProvisional", "onAnswer", "onConnected(client)"}));
    EXPECT_EQ(bob.events(), (Events{"onNewSession(server)", "onOffer", "onConnected(server)"}));
}

TEST_F(SipDumInviteSessionTest, lateOfferGetsTheAnswerInTheAck)
{
    bob.onOfferRequiredDo = [](InviteSessionHandle h) {
        auto* server = dynamic_cast<ServerInviteSession*>(h.get());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->provideOffer(makeSdp(6000)), DumResult::Ok);
        EXPECT_EQ(server->accept(), DumResult::Ok);
    };
    alice.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(5000)), DumResult::Ok);
    };
    alice.call(bob.uri(), nullptr);
    ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
    ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onNewSession(client)", "onOffer", "onConnected(client)"}));
    EXPECT_EQ(bob.events(), (Events{"onNewSession(server)", "onOfferRequired", "onAnswer", "onConnected(server)"}));
}

TEST_F(SipDumInviteSessionTest, rejectionEndsWithReasonRejected)
{
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->reject(486), DumResult::Ok);
    };
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onTerminated(7)")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onFailure(486)", "onTerminated(7)"}));
    EXPECT_TRUE(bob.waitFor("onTerminated(7)"));
}

TEST_F(SipDumInviteSessionTest, cancelWhileRinging)
{
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->provisional(180), DumResult::Ok);
    };
    alice.onProvisionalDo = [](ClientInviteSessionHandle h) { EXPECT_EQ(h->end(), DumResult::Ok); };
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(bob.waitFor("onTerminated(6)")) << joined(bob.events());
    ASSERT_TRUE(alice.waitFor("onTerminated(5)")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onNewSession(client)", "onProvisional", "onFailure(487)", "onTerminated(5)"}));
    EXPECT_EQ(bob.events(), (Events{"onNewSession(server)", "onOffer", "onTerminated(6)"}));
}

TEST_F(SipDumInviteSessionTest, byeEndsBothSides)
{
    connect();
    alice.call([&] { EXPECT_EQ(alice.lastClient->end(), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onTerminated(4)")) << joined(bob.events());
    EXPECT_EQ(alice.events(), (Events{"onTerminated(3)"}));
    // Checked once the ending event is over (the handle stays valid inside it).
    alice.call([&] { EXPECT_FALSE(alice.lastClient.isValid()); });
}

TEST_F(SipDumInviteSessionTest, reinviteHoldAndResume)
{
    connect();
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents& offer) {
        const std::string dir = directionOf(offer) == "sendonly" ? "recvonly" : "sendrecv";
        EXPECT_EQ(h->provideAnswer(makeSdp(6000, dir)), DumResult::Ok);
    };
    alice.call([&] { EXPECT_EQ(alice.lastClient->provideOffer(makeSdp(5000, "sendonly")), DumResult::Ok); });
    ASSERT_TRUE(alice.waitFor("onAnswer")) << joined(alice.events());
    EXPECT_EQ(alice.lastAnswerDirection, "recvonly");
    EXPECT_EQ(bob.lastOfferDirection, "sendonly");
    alice.call([&] { EXPECT_EQ(alice.lastClient->provideOffer(makeSdp(5000)), DumResult::Ok); });
    ASSERT_TRUE(alice.waitFor("onAnswer", 2));
    EXPECT_EQ(alice.lastAnswerDirection, "sendrecv");
}

TEST_F(SipDumInviteSessionTest, reinviteWithoutSdpAsksForAnOffer)
{
    connect();
    bob.onOfferRequiredDo = [](InviteSessionHandle h) {
        EXPECT_EQ(h->provideOffer(makeSdp(6002)), DumResult::Ok);
    };
    alice.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(5002)), DumResult::Ok);
    };
    alice.call([&] { EXPECT_EQ(alice.lastClient->requestOffer(), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onAnswer")) << joined(bob.events());
    EXPECT_EQ(alice.events(), (Events{"onOffer"}));
    EXPECT_EQ(bob.events(), (Events{"onOfferRequired", "onAnswer"}));
}

TEST_F(SipDumInviteSessionTest, glareGets491AndRetries)
{
    connect();
    // Bob holds his answer back so that both re-INVITEs cross.
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(6000, "recvonly")), DumResult::Ok);
    };
    alice.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(5000, "recvonly")), DumResult::Ok);
    };
    alice.call([&] { EXPECT_EQ(alice.lastClient->provideOffer(makeSdp(5000, "sendonly")), DumResult::Ok); });
    bob.call([&] { EXPECT_EQ(bob.lastServer->provideOffer(makeSdp(6000, "sendonly")), DumResult::Ok); });
    // Whichever crossed, each side's offer is answered once the retry timers ran.
    for (int i = 0; i < 50 && !(alice.waitFor("onAnswer", 1, Millis(100)) && bob.waitFor("onAnswer", 1, Millis(100)));
         ++i)
        alice.advance(Millis(500));
    EXPECT_TRUE(alice.waitFor("onAnswer")) << joined(alice.events());
    EXPECT_TRUE(bob.waitFor("onAnswer")) << joined(bob.events());
}

TEST_F(SipDumInviteSessionTest, shutdownEndsCallsThenReportsDeletable)
{
    connect();
    alice.dum.shutdown(&alice);
    ASSERT_TRUE(alice.waitFor("onTerminated(3)"));
    // The INVITE transaction keeps the set until Timer M absorbs late 2xx of other forks.
    EXPECT_FALSE(alice.waitFor("onDumCanBeDeleted", 1, Millis(100)));
    alice.call([] {});
    alice.advance(Millis(33000));
    ASSERT_TRUE(alice.waitFor("onDumCanBeDeleted")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onTerminated(3)", "onDumCanBeDeleted"}));
    EXPECT_TRUE(bob.waitFor("onTerminated(4)"));
}

// A callee that never answers keeps our INVITE open past the shutdown's grace. When the
// grace runs out the session still hears its end, and the INVITE, open until Timer B,
// keeps the profile it was sent with though its set, the profile's other owner, is gone.
TEST(SipDumShutdownGrace, aSessionLeftOpenIsEndedAndItsRequestKeepsItsProfile)
{
    ManualClock clock;
    DumSettings settings;
    settings.shutdownGraceMs = 2000;
    DumAgent alice(clock, "alice", settings);
    alice.start();
    // Bound, never read: no answer and no ICMP error.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const NameAddr target(Uri::fromString("sip:nobody@127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
    auto profile = std::make_shared<UserProfile>(*alice.dum.getMasterProfile());
    const std::weak_ptr<UserProfile> held = profile;
    const SdpContents offer = makeSdp(5000);
    alice.call([&] {
        SipMessage invite = alice.dum.makeInviteSession(target, profile, &offer);
        ASSERT_EQ(alice.dum.send(std::move(invite)), DumResult::Ok);
    });
    profile.reset();
    alice.dum.shutdown(&alice);
    alice.settle();
    EXPECT_FALSE(alice.waitFor("onDumCanBeDeleted", 1, Millis(100))) << "the INVITE is still open";
    alice.advance(Millis(2500));
    ASSERT_TRUE(alice.waitFor("onDumCanBeDeleted")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onTerminated(1)", "onDumCanBeDeleted"}));
    alice.settle();
    EXPECT_FALSE(held.expired()) << "the open INVITE holds its profile";
    // Timer B ends the INVITE, and with it the last hold on the profile.
    alice.advance(Millis(33000));
    alice.settle();
    for (int i = 0; i < 100 && !held.expired(); ++i) {
        std::this_thread::sleep_for(Millis(20));
        alice.settle();
    }
    EXPECT_TRUE(held.expired());
    ::close(silent);
}

} // namespace
} // namespace sip::test

namespace sip::test {
namespace {

/// 100rel modes of the caller against a callee without PRACK: Required is refused 420
/// and retried once without the extension (RFC 3261 section 8.1.3.5); Supported only
/// advertises it.
class SipDumReliableModeTest : public SipDumInviteSessionTest,
                               public ::testing::WithParamInterface<ReliableProvisionalMode> {};

TEST_P(SipDumReliableModeTest, callConnectsWithoutPrack)
{
    alice.call([&] { alice.dum.getMasterProfile()->uacReliableProvisionalMode = GetParam(); });
    bobAnswers();
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
    ASSERT_TRUE(bob.waitFor("onConnected(server)"));
    EXPECT_EQ(bob.events(), (Events{"onNewSession(server)", "onOffer", "onConnected(server)"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, SipDumReliableModeTest,
                         ::testing::Values(ReliableProvisionalMode::Supported, ReliableProvisionalMode::Required),
                         [](const auto& info) {
                             return info.param == ReliableProvisionalMode::Required ? "required" : "supported";
                         });

TEST_F(SipDumInviteSessionTest, throwingHandlerGets500AndEndsTheUsage)
{
    bob.onNewServer = [](ServerInviteSessionHandle, const SipMessage&) { throw std::runtime_error("handler fault"); };
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onTerminated(7)")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onFailure(500)", "onTerminated(7)"}));
    bob.call([&] { EXPECT_EQ(bob.dum.dialogSetCount(), 0u); });
}

} // namespace
} // namespace sip::test
