// Hold and music on hold end to end: the runner in this process on the call tests' world
// (the real relay, PostgreSQL and Redis) with SIPp phones 101 (holder) and 102 (held)
// and a SIPp stand-in for the tenant's music-on-hold server (user "moh"). The media the
// phones and the server announce are UDP sockets of the test, so the relayed RTP is seen.
#include "tests/pbx/CallWorld.hpp"

#include "tests/pbx/RelayedMedia.hpp"

#include <algorithm>

int Vantrel::test::DaoTest::sRedisDatabase = 0;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::test::Phone;

constexpr std::uint32_t kMusic = 0x6d6f6821;   // tags carried in the test's RTP
constexpr std::uint32_t kFrom101 = 101;
constexpr std::uint32_t kFrom102 = 102;

struct HoldCase {
    const char* name;
    bool music;                  // the tenant's music-on-hold switch
    int serverAnswerDelayMs;     // the music-on-hold server's 2xx comes this late
    int heldMs;                  // the holder resumes this long after its hold was answered
    std::vector<std::string> heldOffers;   // origin user and direction of each re-offer 102 gets
    bool checkMedia;             // follow the RTP through hold and resume
    bool holderSendsOnHold = false;   // 101's RTP goes on through the hold, as some phones' does
};
std::ostream& operator<<(std::ostream& os, const HoldCase& c) { return os << c.name; }

class PbxHold : public CallWorld, public ::testing::WithParamInterface<HoldCase> {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override
    {
        tenant.moh.moh_enable_music_on_hold = GetParam().music;
    }

};

TEST_P(PbxHold, heldPartyHearsTheTenantsMusicUntilResumed)
{
    const auto& c = GetParam();
    Phone phone101;
    Phone phone102;
    Phone server;
    const std::uint16_t heldSip = Vantrel::test::freeTcpPort();
    const std::uint16_t serverSip = Vantrel::test::freeTcpPort();
    bind("102", heldSip);
    bind("moh", serverSip);
    Sipp held(mFolder.path(), "held", sippArgs(scenario("held_uas.xml", {}), heldSip, phone102.port()));
    Sipp moh(mFolder.path(), "moh",
             sippArgs(scenario("moh_uas.xml", {{"@DELAY_MS@", std::to_string(c.serverAnswerDelayMs)}}), serverSip,
                      server.port()));
    const int talkMs = c.checkMedia ? 12000 : 500;
    auto holderArgs = sippArgs(scenario("hold_uac.xml", {{"@HELD_MS@", std::to_string(c.heldMs)},
                                                         {"@TALK_MS@", std::to_string(talkMs)}}),
                               Vantrel::test::freeTcpPort(), phone101.port());
    holderArgs.insert(holderArgs.begin(), "127.0.0.1:" + std::to_string(mSipPort));
    for (const auto& extra : {std::string("-s"), std::string("102"), std::string("-key"), std::string("domain"), mDomain})
        holderArgs.push_back(extra);
    Sipp holder(mFolder.path(), "holder", holderArgs);

    // 102 is told the relay port its media goes to (P1); 101 the one facing it (P2).
    const auto offer = note("HELD OFFER");
    const auto answer = note("HOLDER ANSWER");
    ASSERT_TRUE(offer && answer) << readFile(notesFile()) << holder.screen() << held.screen();
    const int toHeld = portOf(*offer, 3);
    const int toHolder = portOf(*answer, 3);

    // A holder that sends from the start: the relay port facing it is latched to it.
    std::optional<RtpStream> holderStream;
    if (c.holderSendsOnHold)
        holderStream.emplace(phone101, static_cast<std::uint16_t>(toHolder), 0x31303121);
    if (c.checkMedia) {
        const auto music = note("HELD REOFFER moh");
        ASSERT_TRUE(music) << readFile(notesFile()) << moh.screen();
        const auto serverAnswer = note("MOH ANSWER");
        ASSERT_TRUE(serverAnswer) << readFile(notesFile());
        // The music comes from the port 102 already sends to; the server sends where 101 did.
        EXPECT_EQ(portOf(*music, 4), toHeld) << *music;
        EXPECT_EQ(portOf(*serverAnswer, 3), toHolder) << *serverAnswer;
        phone102.sendTag(static_cast<std::uint16_t>(toHeld), kFrom102);   // as a phone's own RTP would
        EXPECT_TRUE(reaches(server, static_cast<std::uint16_t>(toHolder), kMusic, phone102));
        if (holderStream) {
            // The holder's stream is refused while the music plays: 102 hears the music only.
            std::vector<std::uint32_t> heard;
            for (int i = 0; i < 50; ++i) {
                server.sendTag(static_cast<std::uint16_t>(toHolder), kMusic);
                while (const auto got = phone102.receiveTag(i == 49 ? 100 : 0))
                    heard.push_back(*got);
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_GE(std::count(heard.begin(), heard.end(), kMusic), 40);
            EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](std::uint32_t tag) { return tag != kMusic; }), 0);
        }

        ASSERT_TRUE(note("RESUME ANSWERED", 0, 30s)) << readFile(notesFile()) << holder.screen();
        EXPECT_TRUE(note("MOH BYE")) << readFile(notesFile());
        holderStream.reset();   // 101's socket is the test's again
        // 101's media returns both ways once the server has gone quiet.
        EXPECT_TRUE(reaches(phone101, static_cast<std::uint16_t>(toHolder), kFrom101, phone102));
        EXPECT_TRUE(reaches(phone102, static_cast<std::uint16_t>(toHeld), kFrom102, phone101));
    }
    ASSERT_EQ(holder.wait(120s), 0) << holder.screen() << readFile(notesFile());
    ASSERT_EQ(held.wait(60s), 0) << held.screen() << readFile(notesFile());

    // What 102 was offered after the call was set up, in order, each on the same relay port.
    std::vector<std::string> reoffers;
    for (const auto& line : notes()) {
        if (line.rfind("HELD REOFFER", 0) != 0)
            continue;
        EXPECT_EQ(portOf(line, 4), toHeld) << line;
        std::istringstream in(line);
        std::string skip, origin, address, port, direction;
        in >> skip >> skip >> origin >> address >> port >> direction;
        reoffers.push_back(origin + " " + direction);
    }
    EXPECT_EQ(reoffers, c.heldOffers) << readFile(notesFile());
    const auto all = readFile(notesFile());
    if (c.music) {
        EXPECT_NE(all.find("MOH INVITE length=0 hops=20."), std::string::npos) << all;
        EXPECT_EQ(moh.wait(30s), 0) << moh.screen();
        // The resume reached 102 only after its answer to the music.
        const auto resumed = all.find("RESUME ANSWERED");
        const auto musicOffer = all.find("HELD REOFFER moh");
        EXPECT_LT(musicOffer, resumed) << all;
    } else {
        EXPECT_EQ(all.find("MOH INVITE"), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PbxHold,
    ::testing::Values(
        HoldCase{"musicReachesHeldPartyAndResumeEndsIt", true, 0, 7000,
                 {"holder dir=sendonly.", "moh dir=sendonly.", "holder dir=sendrecv."}, true},
        HoldCase{"holderThatGoesOnSendingIsReplacedByTheMusic", true, 0, 7000,
                 {"holder dir=sendonly.", "moh dir=sendonly.", "holder dir=sendrecv."}, true, true},
        HoldCase{"resumeBeforeMusicIsAnsweredWaitsForIt", true, 2500, 200,
                 {"holder dir=sendonly.", "moh dir=sendonly.", "holder dir=sendrecv."}, false},
        HoldCase{"musicOffHoldsWithoutMusic", false, 0, 1500, {"holder dir=sendonly.", "holder dir=sendrecv."},
                 false}),
    [](const auto& info) { return info.param.name; });

// A tenant with two music-on-hold servers: when the one invited first refuses, the held
// party hears the other.
class PbxHoldServers : public CallWorld {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override { tenant.moh.moh_enable_music_on_hold = true; }
    // The servers are tried in the store's order here, not in a random one.
    void beforeRun(RunnerOptions& options) override { options.mohServerOrder = [](sip::ContactList&) {}; }
};

TEST_F(PbxHoldServers, refusingServerIsFollowedByTheNextOne)
{
    Phone phone101;
    Phone phone102;
    Phone server;
    const std::uint16_t heldSip = Vantrel::test::freeTcpPort();
    const std::uint16_t refusingSip = Vantrel::test::freeTcpPort();
    const std::uint16_t serverSip = Vantrel::test::freeTcpPort();
    bind("102", heldSip);
    bind("moh", refusingSip);   // first in the store's order
    bind("moh", serverSip);
    std::string busy = readFile(dataFile("busy_uas.xml"));
    busy.replace(busy.find("INVITE sip:([0-9]+)@"), 20, "INVITE sip:([^@]+)@");
    std::ofstream(mFolder.path() / "moh_busy_uas.xml") << busy;
    Sipp refusing(mFolder.path(), "refusing",
                  sippArgs(mFolder.path() / "moh_busy_uas.xml", refusingSip, Vantrel::test::freeTcpAndUdpPort()));
    Sipp held(mFolder.path(), "held", sippArgs(scenario("held_uas.xml", {}), heldSip, phone102.port()));
    Sipp moh(mFolder.path(), "moh", sippArgs(scenario("moh_uas.xml", {{"@DELAY_MS@", "0"}}), serverSip, server.port()));
    auto holderArgs = sippArgs(scenario("hold_uac.xml", {{"@HELD_MS@", "3000"}, {"@TALK_MS@", "500"}}),
                               Vantrel::test::freeTcpPort(), phone101.port());
    holderArgs.insert(holderArgs.begin(), "127.0.0.1:" + std::to_string(mSipPort));
    for (const auto& extra : {std::string("-s"), std::string("102"), std::string("-key"), std::string("domain"), mDomain})
        holderArgs.push_back(extra);
    Sipp holder(mFolder.path(), "holder", holderArgs);

    ASSERT_EQ(refusing.wait(60s), 0) << refusing.screen() << refusing.log();
    EXPECT_NE(refusing.log().find("BUSY AT moh"), std::string::npos) << refusing.log();
    ASSERT_EQ(holder.wait(120s), 0) << holder.screen() << readFile(notesFile());
    ASSERT_EQ(held.wait(60s), 0) << held.screen() << readFile(notesFile());
    EXPECT_EQ(moh.wait(30s), 0) << moh.screen() << readFile(notesFile());
    const auto all = readFile(notesFile());
    EXPECT_NE(all.find("MOH INVITE length=0 hops=20."), std::string::npos) << all;
    // The music reached 102 before the resume did.
    const auto musicOffer = all.find("HELD REOFFER moh");
    ASSERT_NE(musicOffer, std::string::npos) << all;
    EXPECT_LT(musicOffer, all.find("RESUME ANSWERED")) << all;
}

// A held party that refuses the hold offer is not held: the holder hears the refusal, and
// its resume reaches the party instead of waiting for an answer the hold already had.
class PbxHoldRefused : public CallWorld {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override { tenant.moh.moh_enable_music_on_hold = true; }
};

TEST_F(PbxHoldRefused, resumeAfterARefusedHoldReachesTheParty)
{
    Phone phone101;
    Phone phone102;
    const std::uint16_t heldSip = Vantrel::test::freeTcpPort();
    bind("102", heldSip);
    Sipp held(mFolder.path(), "held", sippArgs(scenario("hold_refusing_uas.xml", {}), heldSip, phone102.port()));
    auto holderArgs = sippArgs(scenario("hold_refused_uac.xml", {{"@HELD_MS@", "500"}, {"@TALK_MS@", "500"}}),
                               Vantrel::test::freeTcpPort(), phone101.port());
    holderArgs.insert(holderArgs.begin(), "127.0.0.1:" + std::to_string(mSipPort));
    for (const auto& extra : {std::string("-s"), std::string("102"), std::string("-key"), std::string("domain"), mDomain})
        holderArgs.push_back(extra);
    Sipp holder(mFolder.path(), "holder", holderArgs);

    ASSERT_EQ(holder.wait(120s), 0) << holder.screen() << readFile(notesFile());
    ASSERT_EQ(held.wait(60s), 0) << held.screen() << readFile(notesFile());
    const auto all = readFile(notesFile());
    EXPECT_NE(all.find("HOLD REFUSED dir=sendonly."), std::string::npos) << all;
    EXPECT_NE(all.find("HOLD REFUSED TO HOLDER"), std::string::npos) << all;
    EXPECT_NE(all.find("HELD REOFFER holder 127.0.0.1"), std::string::npos) << all;
    EXPECT_NE(all.find("RESUME ANSWERED"), std::string::npos) << all;
    EXPECT_EQ(all.find("MOH INVITE"), std::string::npos) << all;   // a party not held hears no music
}

} // namespace
} // namespace VantPBX
