#include "VtTestPaths.hpp"
#include "sip/tests/support/SippProcess.hpp"
#include "sip/dum/PublicationPersistenceManager.hpp"
#include "sip/message/PresenceContents.hpp"
#include "sip/tools/vt_sip_ua/EventAgent.hpp"
#include "sip/tools/vt_sip_ua/SipUa.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace sip {
namespace {

using test::freePort;
using test::kSipp;
using test::scenario;
using test::Sipp;

class SipUaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        mFolder = std::filesystem::temp_directory_path() / ("vt_sip_ua_" + std::to_string(::getpid()));
        std::filesystem::create_directories(mFolder);
        std::ofstream(mFolder / "users") << "# test users\nalice secret\nbob secret\n";
    }
    void TearDown() override
    {
        if (mUa)
            mUa->stop();
        std::filesystem::remove_all(mFolder);
    }
    void startB2bua(bool tcp = false, const std::function<void(SipUaSettings&)>& tweak = {},
                    std::vector<std::string> mailboxes = {})
    {
        SipUaSettings s;
        s.mailboxes = std::move(mailboxes);
        s.udpPort = 0;
        s.tcpPort = tcp ? 0 : -1;
        s.usersFile = (mFolder / "users").string();
        if (tweak)
            tweak(s);
        mUa = std::make_unique<SipUa>(s);
        ASSERT_EQ(mUa->start(), SipUaResult::Ok);
        mTarget = "127.0.0.1:" + std::to_string(mUa->ports().at("UDP"));
        if (tcp)
            mTcpTarget = "127.0.0.1:" + std::to_string(mUa->ports().at("TCP"));
    }
    /// Registers contact for user through SIPp (digest included).
    void registerContact(const std::string& user, const std::string& contact)
    {
        ASSERT_EQ(run({"-sf", scenario("register_contact.xml"), "-s", user, "-au", user, "-ap", "secret", "-key",
                       "contact", contact, "-m", "1", mTarget}),
                  0);
    }
    /// A SIPp that sends first, run to its end from a port of its own: its exit code. A run
    /// whose port was taken before SIPp bound it sent nothing and is made again on another.
    static int run(const std::vector<std::string>& args)
    {
        int code = test::kSippBindFailed;
        for (int attempt = 0; attempt < 5 && code == test::kSippBindFailed; ++attempt) {
            auto withPort = args;
            withPort.insert(withPort.end(), {"-p", std::to_string(freePort())});
            code = Sipp(withPort).wait();
        }
        return code;
    }
    /// A SIPp to be sent to, once it is bound to a port of its own (`port` names it): until
    /// then what the B2BUA sends it is lost, or reaches another program that took the port
    /// between its choice and SIPp's bind; such a run is made again on another port.
    static std::unique_ptr<Sipp> listening(const std::vector<std::string>& args, std::uint16_t& port,
                                           bool tcp = false)
    {
        for (int attempt = 0;; ++attempt) {
            port = freePort();
            auto withPort = args;
            withPort.insert(withPort.end(), {"-p", std::to_string(port)});
            auto peer = std::make_unique<Sipp>(withPort);
            if (peer->boundTo(port, tcp) || attempt == 4 || !peer->ended() || peer->wait() != test::kSippBindFailed)
                return peer;
        }
    }

    std::filesystem::path mFolder;
    std::unique_ptr<SipUa> mUa;
    std::string mTarget;
    std::string mTcpTarget;
};

TEST_F(SipUaTest, registerWithDigestTooBriefAndStar)
{
    startB2bua();
    EXPECT_EQ(run({"-sf", scenario("register_digest.xml"), "-s", "alice", "-au", "alice", "-ap", "secret", "-m", "1",
                   mTarget}),
              0);
    EXPECT_TRUE(mUa->store().getContacts("sip:alice@" + mTarget).empty());
}

TEST_F(SipUaTest, inviteAckByeThroughTheB2bua)
{
    startB2bua();
    std::uint16_t uasPort = 0;
    const auto uas = listening({"-sn", "uas", "-m", "1"}, uasPort);
    registerContact("bob", "sip:bob@127.0.0.1:" + std::to_string(uasPort));
    ASSERT_EQ(mUa->store().getContacts("sip:bob@" + mTarget).size(), 1u);
    EXPECT_EQ(run({"-sn", "uac", "-s", "bob", "-m", "1", "-d", "200", mTarget}), 0);
    EXPECT_EQ(uas->wait(), 0);
}

TEST_F(SipUaTest, inviteAckByeOverTcp)
{
    startB2bua(true);
    std::uint16_t uasPort = 0;
    const auto uas = listening({"-sn", "uas", "-t", "t1", "-m", "1"}, uasPort, true);
    registerContact("bob", "sip:bob@127.0.0.1:" + std::to_string(uasPort) + ";transport=tcp");
    EXPECT_EQ(run({"-sn", "uac", "-t", "t1", "-s", "bob", "-m", "1", "-d", "200", mTcpTarget}), 0);
    EXPECT_EQ(uas->wait(), 0);
}

TEST_F(SipUaTest, forksToEveryRegisteredContact)
{
    startB2bua();
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    // One contact answers; the other rings until the B2BUA cancels it with a Reason.
    const auto answers = listening({"-sn", "uas", "-m", "1"}, first);
    const auto rings = listening({"-sf", scenario("uas_fork_loser.xml"), "-m", "1"}, second);
    registerContact("bob", "sip:bob@127.0.0.1:" + std::to_string(first));
    registerContact("bob", "sip:bob@127.0.0.1:" + std::to_string(second));
    ASSERT_EQ(mUa->store().getContacts("sip:bob@" + mTarget).size(), 2u);
    EXPECT_EQ(run({"-sn", "uac", "-s", "bob", "-m", "1", "-d", "200", mTarget}), 0);
    EXPECT_EQ(answers->wait(), 0);
    EXPECT_EQ(rings->wait(), 0);
}

/// A caller scenario against a callee scenario through the B2BUA.
struct CallCase {
    std::string name;
    std::string caller;   // -sf file or -sn name
    std::string callee;
};
std::ostream& operator<<(std::ostream& os, const CallCase& c) { return os << c.name; }

class SipUaCallTest : public SipUaTest, public ::testing::WithParamInterface<CallCase> {};

std::vector<std::string> scenarioArgs(const std::string& s)
{
    if (s.find(".xml") != std::string::npos)
        return {"-sf", scenario(s)};
    return {"-sn", s};
}

TEST_P(SipUaCallTest, passesAcrossTheLegs)
{
    startB2bua();
    auto calleeArgs = scenarioArgs(GetParam().callee);
    calleeArgs.insert(calleeArgs.end(), {"-m", "1"});
    std::uint16_t uasPort = 0;
    const auto uas = listening(calleeArgs, uasPort);
    registerContact("bob", "sip:bob@127.0.0.1:" + std::to_string(uasPort));
    auto callerArgs = scenarioArgs(GetParam().caller);
    callerArgs.insert(callerArgs.end(), {"-s", "bob", "-m", "1", mTarget});
    EXPECT_EQ(run(callerArgs), 0);
    EXPECT_EQ(uas->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sipp, SipUaCallTest,
                         ::testing::Values(CallCase{"lateOffer", "uac_late_offer.xml", "uas"},
                                           CallCase{"holdByReinvite", "uac_hold.xml", "uas_hold.xml"},
                                           CallCase{"cancelOnBothLegs", "uac_cancel.xml", "uas_cancel.xml"}),
                         [](const auto& info) { return info.param.name; });

/// Extensions across the B2BUA: each row a caller and a callee scenario and the B2BUA's
/// 100rel mode and session timer settings.
struct ExtensionCase {
    std::string name;
    std::string caller;
    std::string callee;
    std::string reliable = "never";
    std::uint32_t sessionTime = 0;
    std::uint32_t minSe = 90;
};
std::ostream& operator<<(std::ostream& os, const ExtensionCase& c) { return os << c.name; }

class SipUaExtensionTest : public SipUaTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(SipUaExtensionTest, passesAcrossTheLegs)
{
    const ExtensionCase& c = GetParam();
    startB2bua(false, [&](SipUaSettings& s) {
        s.reliableProvisionals = c.reliable;
        s.sessionTime = c.sessionTime;
        s.minSessionExpires = c.minSe;
    });
    auto calleeArgs = scenarioArgs(c.callee);
    calleeArgs.insert(calleeArgs.end(), {"-m", "1"});
    std::uint16_t uasPort = 0;
    const auto uas = listening(calleeArgs, uasPort);
    registerContact("bob", "sip:bob@127.0.0.1:" + std::to_string(uasPort));
    auto callerArgs = scenarioArgs(c.caller);
    callerArgs.insert(callerArgs.end(), {"-s", "bob", "-m", "1", mTarget});
    EXPECT_EQ(run(callerArgs), 0);
    EXPECT_EQ(uas->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sipp, SipUaExtensionTest,
    ::testing::Values(
        ExtensionCase{"prackAnswerIn183ThenEarlyUpdate", "uac_prack_update.xml", "uas_prack_update.xml", "required"},
        ExtensionCase{"prackOfferIn183AnswerInPrack", "uac_prack_late.xml", "uas_prack_late.xml", "required"},
        ExtensionCase{"confirmedUpdateHolds", "uac_update.xml", "uas_hold.xml"},
        // The callee's re-INVITE crosses the relayed hold: it gets 491, and ours, refused
        // 491 in turn, comes again after RFC 3261 section 14.1's wait.
        ExtensionCase{"reinviteGlare491BothWays", "uac_hold.xml", "uas_glare.xml"},
        // The B2BUA refreshes the caller's leg by UPDATE at half of 4 s.
        ExtensionCase{"sessionTimerRefreshedByUpdate", "uac_timer_refresh.xml", "uas", "never", 4, 2},
        // The caller was to refresh a 3 s session and does not: BYE on both legs.
        ExtensionCase{"sessionTimerExpiryEndsWithBye", "uac_timer_expiry.xml", "uas", "never", 0, 2}),
    [](const auto& info) { return info.param.name; });

/// Two phones of the application register with digest and call each other through the
/// B2BUA; the caller holds, resumes and hangs up on its timers.
TEST_F(SipUaTest, phonesCallHoldResumeAndHangUp)
{
    startB2bua();
    auto phone = [&](const std::string& user) {
        SipUaSettings s;
        s.phone = true;
        s.udpPort = 0;
        s.registerAor = "sip:" + user + "@" + mTarget;
        s.user = user;
        s.password = "secret";
        return s;
    };
    SipUaSettings bobSettings = phone("bob");
    bobSettings.answer = true;
    SipUa bob(bobSettings);
    ASSERT_EQ(bob.start(), SipUaResult::Ok);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto waitFor = [&](SipUa& ua, const std::string& event) {
        while (std::chrono::steady_clock::now() < until) {
            const auto events = ua.phoneEvents();
            if (std::find(events.begin(), events.end(), event) != events.end())
                return true;
            std::this_thread::yield();
        }
        return false;
    };
    ASSERT_TRUE(waitFor(bob, "registered"));
    SipUaSettings aliceSettings = phone("alice");
    aliceSettings.call = "sip:bob@" + mTarget;
    aliceSettings.holdAfterMs = 100;
    aliceSettings.resumeAfterMs = 100;
    aliceSettings.hangupAfterMs = 400;
    SipUa alice(aliceSettings);
    ASSERT_EQ(alice.start(), SipUaResult::Ok);
    ASSERT_TRUE(waitFor(alice, "terminated:3")) << ::testing::PrintToString(alice.phoneEvents());
    ASSERT_TRUE(waitFor(bob, "terminated:4")) << ::testing::PrintToString(bob.phoneEvents());
    const auto events = alice.phoneEvents();
    // Hold answered recvonly, resume sendrecv, both through the B2BUA.
    EXPECT_NE(std::find(events.begin(), events.end(), "answer:recvonly"), events.end())
        << ::testing::PrintToString(events);
    const auto bobEvents = bob.phoneEvents();
    EXPECT_NE(std::find(bobEvents.begin(), bobEvents.end(), "offer:sendonly"), bobEvents.end())
        << ::testing::PrintToString(bobEvents);
    alice.stop();
    bob.stop();
}

TEST_F(SipUaTest, redirectIsFollowedToItsContact)
{
    startB2bua();
    std::uint16_t calleePort = 0;
    std::uint16_t redirectPort = 0;
    const auto callee = listening({"-sn", "uas", "-m", "1"}, calleePort);
    const auto redirect = listening({"-sf", scenario("uas_redirect.xml"), "-key", "target",
                                     "sip:bob@127.0.0.1:" + std::to_string(calleePort), "-m", "1"},
                                    redirectPort);
    registerContact("bob", "sip:bob@127.0.0.1:" + std::to_string(redirectPort));
    EXPECT_EQ(run({"-sn", "uac", "-s", "bob", "-m", "1", "-d", "200", mTarget}), 0);
    EXPECT_EQ(redirect->wait(), 0);
    EXPECT_EQ(callee->wait(), 0);
}

TEST_F(SipUaTest, unknownUserGets404)
{
    startB2bua();
    EXPECT_NE(run({"-sn", "uac", "-s", "nobody", "-m", "1", mTarget}), 0);   // the built-in uac expects 200
}

} // namespace
} // namespace sip

namespace sip {
namespace {

// Two devices publish for one presentity: tuples merge by id, and the person element
// (RFC 4479, with RFC 4480 activities) of the newest publication that has one is kept.
TEST_F(SipUaTest, mergedPresenceKeepsPersonElements)
{
    startB2bua();
    const auto doc = [](const std::string& tupleId, const std::string& person) {
        return "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
               "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"sip:dave@127.0.0.1\"><tuple id=\"" +
               tupleId + "\"><status><basic>open</basic></status></tuple>" + person + "</presence>";
    };
    const std::string onThePhone = "<dm:person id=\"p\"><rpid:activities><rpid:on-the-phone/></rpid:activities></dm:person>";
    const std::string away = "<dm:person id=\"p\"><rpid:activities><rpid:away/></rpid:activities></dm:person>";
    EventAgent& agent = *mUa->events();
    std::string merged;
    ASSERT_TRUE(agent.mergeETag(merged, "", doc("desk", onThePhone), "application/pidf+xml", true));
    ASSERT_TRUE(agent.mergeETag(merged, "application/pidf+xml", doc("mobile", ""), "application/pidf+xml", false));
    PidfContents out;
    ASSERT_TRUE(PidfContents::parse(merged, out)) << merged;
    EXPECT_EQ(out.tuples.size(), 2u) << merged;
    EXPECT_NE(merged.find("<rpid:on-the-phone/>"), std::string::npos) << merged;
    ASSERT_TRUE(agent.mergeETag(merged, "application/pidf+xml", doc("mobile", away), "application/pidf+xml", false));
    EXPECT_EQ(merged.find("on-the-phone"), std::string::npos) << merged;
    EXPECT_NE(merged.find("<rpid:away/>"), std::string::npos) << merged;
}

} // namespace
} // namespace sip
