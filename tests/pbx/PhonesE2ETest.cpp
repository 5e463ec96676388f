// Real phones calling each other through the PBX: baresip and linphonec (no sound device,
// a tone file as their source) register with the runner in this process, their call's
// media goes through the real VantMediaServer, and the call leaves its record. The same
// phones hold each other (a SIPp stand-in as the tenant's music-on-hold server) and
// transfer their calls.
#include "tests/pbx/CallWorld.hpp"
#include "tests/pbx/PeerProcess.hpp"
#include "tests/pbx/PhoneOutput.hpp"
#include "tests/pbx/RelayedMedia.hpp"

#include "pbx/stats/StatsCache.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstring>
#include <functional>

int Vantrel::test::DaoTest::sRedisDatabase = 1;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::DaoResult;
using Vantrel::e2e::PeerProcess;
using Vantrel::e2e::PhoneAccount;
using Vantrel::e2e::audioPorts;
using Vantrel::e2e::baresipCount;
using Vantrel::e2e::baresipTalkSeconds;
using Vantrel::e2e::baresipTalking;
using Vantrel::e2e::lineAt;
using Vantrel::e2e::lineEnd;
using Vantrel::e2e::linphonecCount;
using Vantrel::e2e::notifiedCodes;
using Vantrel::e2e::statusLines;

/// The session descriptions in a phone's log as (origin user, audio port, direction), in
/// the order logged; the direction is "sendrecv" when none is written.
struct SdpSeenByPhone {
    std::string origin;
    int port = 0;
    std::string direction;
};
std::vector<SdpSeenByPhone> sessionsSeen(const std::string& log)
{
    std::vector<SdpSeenByPhone> seen;
    for (auto at = log.find("\nm=audio "); at != std::string::npos; at = log.find("\nm=audio ", at + 1)) {
        SdpSeenByPhone sdp;
        const auto origin = log.rfind("\no=", at);
        if (origin == std::string::npos)
            continue;
        const std::string originLine = lineAt(log, origin + 1);
        sdp.origin = originLine.substr(2, originLine.find(' ') - 2);
        const std::string media = lineAt(log, at + 1);
        sdp.port = std::atoi(media.c_str() + 8);
        sdp.direction = "sendrecv";
        // The attribute lines after the medium, up to the first line that is none.
        for (auto line = lineEnd(log, at + 1) + 1; line < log.size(); line = lineEnd(log, line) + 1) {
            const std::string attribute = lineAt(log, line);
            if (attribute.size() < 2 || attribute[1] != '=')
                break;
            for (const char* direction : {"sendonly", "recvonly", "inactive", "sendrecv"})
                if (attribute == std::string("a=") + direction)
                    sdp.direction = direction;
        }
        seen.push_back(sdp);
    }
    return seen;
}

/// The relay's port range from its configuration.
std::pair<int, int> relayRange(const fs::path& bin)
{
    const std::string ini = readFile(bin / "vantrel_media_server.ini");
    return {std::stoi(capture(ini, "port_range_min=([0-9]+)")), std::stoi(capture(ini, "port_range_max=([0-9]+)"))};
}

/// The call world with a TCP transport beside the UDP one and phone programs as its
/// extensions. Owned by the test thread.
class PbxPhonesTest : public CallWorld {
protected:
    /// Both transports: UDP from the world, TCP added here.
    void beforeRun(RunnerOptions&) override
    {
        mSipTcpPort = Vantrel::test::freeTcpAndUdpPort();
        Vantrel::TransportInfo tcp;
        tcp.protocol = "TCP";
        tcp.port = mSipTcpPort;
        ASSERT_EQ(mDao->createTransport(tcp), DaoResult::Ok);
    }

    /// Music on hold on: the hold case's tenant plays it; calls without hold never ask.
    void prepareTenant(Vantrel::TenantInfo& tenant) override { tenant.moh.moh_enable_music_on_hold = true; }

    PhoneAccount account(const std::string& user, const std::string& transport) const
    {
        return PhoneAccount{user, mDomain, "Secret-" + user, transport == "tcp" ? mSipTcpPort : mSipPort, transport};
    }

    /// The live bindings of `number` in the registrar.
    sip::ContactList bindings(const std::string& number)
    {
        sip::Uri aor;
        EXPECT_TRUE(sip::Uri::parse("sip:" + number + "@" + mDomain, aor));
        sip::ContactList live;
        for (auto& c : mRunner->registrations().getContacts(aor.aor()))
            if (!c.removed)
                live.push_back(c);
        return live;
    }

    /// baresip with a tone file as its source and its RTP summary printed at each call's end,
    /// registered over UDP (or ended: then the test fails on the missing binding).
    std::unique_ptr<PeerProcess> baresip(const std::string& user, const std::string& accountParams = {})
    {
        std::unique_ptr<PeerProcess> phone;
        // A baresip that lost its listening port to another program ends at once: it gets
        // another port.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto dir = mFolder.path() / ("baresip-" + user + "-" + std::to_string(attempt));
            fs::create_directories(dir);
            // The file source ends the call at its end: five minutes outlast every wait here.
            Vantrel::e2e::writeToneWav(dir / "tone.wav", 300);
            phone = Vantrel::e2e::startBaresip(account(user, "udp"), dir,
                                               "net_interface 127.0.0.1\nmodule stdio.so\nmodule aufile.so\n"
                                               "module_app menu.so\naudio_source aufile," +
                                                   (dir / "tone.wav").string() + "\nrtp_stats yes\n",
                                               accountParams, {"-s"});
            if (!phone->started())
                break;
            (void)Vantrel::test::waitFor([&] { return !bindings(user).empty() || !phone->running(); }, 30s);
            if (phone->running())
                break;
        }
        return phone;
    }

    /// linphonec answering by itself, reading and writing files instead of a sound device,
    /// the tone file as what it sends.
    std::unique_ptr<PeerProcess> linphonec(const std::string& user, const std::string& transport)
    {
        const auto dir = mFolder.path() / ("linphonec-" + user);
        fs::create_directories(dir);
        Vantrel::e2e::writeToneWav(dir / "tone.wav", 300);
        auto phone = Vantrel::e2e::startLinphonec(account(user, transport), dir, {"-a"});
        if (Vantrel::test::waitFor([&] { return phone->output().find("linphonec>") != std::string::npos; }, 30s)) {
            phone->send("soundcard use files");
            phone->send("play " + (dir / "tone.wav").string());
        }
        return phone;
    }
    std::string linphonecLog(const std::string& user) const
    {
        return readFile(mFolder.path() / ("linphonec-" + user) / "linphonec.log");
    }

    /// Waits until `number` has a live binding over `transport`.
    bool registered(const std::string& number, sip::TransportType transport)
    {
        return Vantrel::test::waitFor(
            [&] {
                const auto live = bindings(number);
                return std::any_of(live.begin(), live.end(),
                                   [&](const auto& c) { return c.receivedFrom.transport == transport; });
            },
            30s);
    }

    /// After the hang-up: one record of an answered internal call from `caller` to `callee`
    /// ended by `endReason`, one target row, the allocation back, the tenant's count at 0.
    /// `talkSeconds` is baresip's own count of the call's length: the record's talk time may
    /// differ by the rounding of both and the hang-up's trip through a loaded host.
    void expectRecordAndNothingLeft(const std::string& caller, const std::string& callee, int endReason,
                                    int talkSeconds)
    {
        EXPECT_GE(talkSeconds, 1) << "the phone printed no call length";
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return rows("true") == 1; }, 30s));
        EXPECT_EQ(rows("caller = '" + caller + "' AND callee = '" + callee + "' AND direction = 'internal' AND " +
                       "duration >= 1 AND abs(duration - " + std::to_string(talkSeconds) + ") <= 2 AND " +
                       "end_reason = " + std::to_string(endReason)),
                  1)
            << "talk time by the phone: " << talkSeconds << " s\n"
            << sql("SELECT caller, callee, direction, duration, end_reason FROM cdr_detail WHERE tenant_id = '" +
                   mCallTenant + "'");
        EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id IN (SELECT call_id FROM cdr_detail "
                           "WHERE tenant_id = '" +
                           mCallTenant + "')"),
                  1);
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
        EXPECT_TRUE(
            Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 0; }, 30s));
    }

    std::uint16_t mSipTcpPort = 0;
};

class PbxPhonesCall : public PbxPhonesTest, public ::testing::WithParamInterface<const char*> {};

// baresip 101 calls linphonec 102 (registered over UDP, or over TCP: the INVITE then reaches
// it over TCP, the only transport it has); both send a tone. Each phone's remote SDP names a relay port, never the other
// phone, and each receives what the other sends: the media can only have gone through the
// relay's allocation.
TEST_P(PbxPhonesCall, baresipCallsLinphonecAndTheMediaGoesThroughTheRelayBothWays)
{
    const std::string transport = GetParam();
    auto callee = linphonec("102", transport);
    ASSERT_TRUE(callee->started()) << "linphonec is missing: the test command installs it";
    auto caller = baresip("101");
    ASSERT_TRUE(caller->started()) << "baresip is missing: the test command installs it";
    ASSERT_TRUE(registered("102", transport == "tcp" ? sip::TransportType::Tcp : sip::TransportType::Udp))
        << callee->output() << linphonecLog("102").substr(0, 4000);
    ASSERT_TRUE(registered("101", sip::TransportType::Udp)) << caller->output();

    caller->send("/dial 102");
    // Media both ways: baresip's status line shows traffic each way after two seconds of
    // talk, linphonec reports download and upload.
    const std::regex bothWays(R"(RTP : \[d=[1-9][0-9.]*,u=[1-9][0-9.]*\])");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipTalking(caller->output()); }, 30s))
        << caller->output() << callee->output();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return std::regex_search(linphonecLog("102"), bothWays); }, 30s))
        << callee->output();
    EXPECT_EQ(relay()->inUseCount(), 1U);
    EXPECT_EQ(mRunner->statsCache()->getTenantCallCount(mDomain), 1);

    caller->send("/hangup");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipCount(caller->output()).has_value(); }, 30s))
        << caller->output();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return linphonecCount(linphonecLog("102")).has_value(); }, 30s))
        << callee->output();
    const auto callerRtp = *baresipCount(caller->output());
    const auto calleeRtp = *linphonecCount(linphonecLog("102"));
    EXPECT_GT(callerRtp.sent, 0);
    EXPECT_GT(callerRtp.received, 0);
    EXPECT_GT(calleeRtp.sent, 0);
    EXPECT_GT(calleeRtp.received, 0);

    // linphonec logs the offer it received, then its answer; baresip's own port is in its
    // offer only, and the PBX's answer reaches it as the relay's port.
    const auto [low, high] = relayRange(mBin);
    const auto calleePorts = audioPorts(linphonecLog("102"));
    ASSERT_GE(calleePorts.size(), 2U);
    const int calleeRemote = calleePorts[0];
    const int calleeOwn = calleePorts[1];
    EXPECT_GE(calleeRemote, low);
    EXPECT_LE(calleeRemote, high);
    EXPECT_TRUE(calleeOwn < low || calleeOwn > high) << calleeOwn;
    // baresip's trace holds its offer (its own port) and the answer it was given.
    const auto callerPorts = audioPorts(caller->output());
    ASSERT_GE(callerPorts.size(), 2U);
    EXPECT_TRUE(callerPorts.front() < low || callerPorts.front() > high) << callerPorts.front();
    EXPECT_GE(callerPorts.back(), low);
    EXPECT_LE(callerPorts.back(), high);
    EXPECT_NE(callerPorts.back(), calleeRemote);
    for (const int port : callerPorts)
        EXPECT_NE(port, calleeOwn) << "the caller saw the callee's own port";
    for (const int port : calleePorts)
        EXPECT_NE(port, callerPorts.front()) << "the callee saw the caller's own port";
    expectRecordAndNothingLeft("101", "102", 1, baresipTalkSeconds(caller->output()));
}

INSTANTIATE_TEST_SUITE_P(CalleeTransport, PbxPhonesCall, ::testing::Values("udp", "tcp"),
                         [](const auto& info) { return std::string(info.param); });

// linphonec registers over TCP (its binding is a TCP flow; 127.0.0.1 is a trusted source of
// this world, so its digest is not asked for: the registrar binary covers that) and calls
// baresip, which answers by itself; linphonec hangs up.
TEST_F(PbxPhonesTest, linphonecRegistersAndCallsOverTcp)
{
    auto callee = baresip("101", ";answermode=auto");
    ASSERT_TRUE(callee->started()) << "baresip is missing: the test command installs it";
    auto caller = linphonec("102", "tcp");
    ASSERT_TRUE(caller->started()) << "linphonec is missing: the test command installs it";
    ASSERT_TRUE(registered("101", sip::TransportType::Udp)) << callee->output();
    ASSERT_TRUE(registered("102", sip::TransportType::Tcp)) << caller->output() << linphonecLog("102").substr(0, 4000);
    for (const auto& binding : bindings("102"))
        EXPECT_EQ(binding.receivedFrom.transport, sip::TransportType::Tcp);

    caller->send("call sip:101@" + mDomain);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipTalking(callee->output()); }, 30s))
        << callee->output() << caller->output() << statusLines(linphonecLog("102"));
    EXPECT_EQ(relay()->inUseCount(), 1U);

    caller->send("terminate");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipCount(callee->output()).has_value(); }, 30s))
        << callee->output();
    const auto calleeRtp = *baresipCount(callee->output());
    EXPECT_GT(calleeRtp.sent, 0);
    EXPECT_GT(calleeRtp.received, 0);
    expectRecordAndNothingLeft("102", "101", 1, baresipTalkSeconds(callee->output()));
}

/// linphonec's RTP rates (kbit/s received and sent) that it logged after `from` of its log,
/// in order: "RTP : [d=<down>,u=<up>]", each over its last second or so.
std::vector<std::pair<double, double>> linphonecRates(const std::string& log, std::size_t from)
{
    std::vector<std::pair<double, double>> rates;
    const std::string mark = "RTP : [d=";
    for (auto at = log.find(mark, std::min(from, log.size())); at != std::string::npos; at = log.find(mark, at + 1)) {
        const char* text = log.c_str() + at + mark.size();
        char* end = nullptr;
        const double down = std::strtod(text, &end);
        if (std::strncmp(end, ",u=", 3) == 0)
            rates.emplace_back(down, std::strtod(end + 3, nullptr));
    }
    return rates;
}

/// True once linphonec logged, after `from`, a rate line that `test` accepts.
bool linphonecRateAfter(const std::string& log, std::size_t from, const std::function<bool(double, double)>& test)
{
    const auto rates = linphonecRates(log, from);
    return std::any_of(rates.begin(), rates.end(), [&](const auto& r) { return test(r.first, r.second); });
}

/// True once baresip printed, after `from` of its output, a status line whose audio rates
/// (bit/s sent, received: "audio=<tx>/<rx>") `test` accepts.
bool baresipRateAfter(const std::string& output, std::size_t from, const std::function<bool(long, long)>& test)
{
    const std::string mark = "audio=";
    for (auto at = output.find(mark, std::min(from, output.size())); at != std::string::npos;
         at = output.find(mark, at + 1)) {
        const char* text = output.c_str() + at + mark.size();
        char* end = nullptr;
        const long sent = std::strtol(text, &end, 10);
        if (end != text && *end == '/' && test(sent, std::strtol(end + 1, nullptr, 10)))
            return true;
    }
    return false;
}

/// A phone of a held call seen through its output: baresip's status line or linphonec's
/// rates, and the offers in its trace (its own descriptions carry `ownOrigin`).
struct HeldView {
    std::function<std::string()> trace;
    std::string ownOrigin;
    bool isBaresip = false;

    /// Audio rates after `from` that `test` accepts, as (received, sent) kbit/s.
    bool rateAfter(std::size_t from, const std::function<bool(double, double)>& test) const
    {
        if (isBaresip)
            return baresipRateAfter(trace(), from, [&](long tx, long rx) { return test(rx / 1000.0, tx / 1000.0); });
        return linphonecRateAfter(trace(), from, test);
    }
};

bool hearsOnly(double down, double up) { return down > 20 && up < 1; }
bool hearsNothing(double down, double) { return down < 1; }
bool talksBothWays(double down, double up) { return down > 20 && up > 20; }

/// Which phone of baresip 101's call to linphonec 102 holds the other.
struct HoldCase {
    const char* name;
    bool linphonecHolds;   // the callee (linphonec 102) holds; else the caller (baresip 101)
};
std::ostream& operator<<(std::ostream& os, const HoldCase& c) { return os << c.name; }

class PbxPhonesHold : public PbxPhonesTest, public ::testing::WithParamInterface<HoldCase> {};

// baresip 101 calls linphonec 102 and one holds the other: the held phone accepts the
// hold, the PBX calls the tenant's music-on-hold server (a SIPp stand-in bound as "moh",
// its RTP sent by the test) without an offer and gives the held phone the server's offer
// on the relay port it already sends to, and the music reaches the held phone. The holder
// resumes: the music call ends and the talk goes on both ways.
// linphonec paused goes on sending (64 kbit/s, with or without a hold_music file of its
// own) to the relay port the server now sends to: the PBX points that port at the server,
// so the held phone hears the music and nothing of the holder, and back at the holder on
// resume.
TEST_P(PbxPhonesHold, heldPhoneHearsTheMusicUntilResumed)
{
    const bool linphonecHolds = GetParam().linphonecHolds;
    auto callee = linphonec("102", "udp");
    ASSERT_TRUE(callee->started()) << "linphonec is missing: the test command installs it";
    auto caller = baresip("101");
    ASSERT_TRUE(caller->started()) << "baresip is missing: the test command installs it";
    ASSERT_TRUE(registered("102", sip::TransportType::Udp)) << callee->output();
    ASSERT_TRUE(registered("101", sip::TransportType::Udp)) << caller->output();
    Vantrel::test::Phone musicMedia;
    const std::uint16_t musicSip = Vantrel::test::freeTcpAndUdpPort();
    bind("moh", musicSip);
    Sipp moh(mFolder.path(), "moh",
             sippArgs(scenario("moh_uas.xml", {{"@DELAY_MS@", "0"}}), musicSip, musicMedia.port()));
    const HeldView calleeView{[&] { return linphonecLog("102"); }, "102", false};
    const HeldView callerView{[&] { return caller->output(); }, "-", true};
    const HeldView& held = linphonecHolds ? callerView : calleeView;
    const HeldView& holder = linphonecHolds ? calleeView : callerView;
    const auto tellHolder = [&](const char* baresipCommand, const char* linphonecCommand) {
        if (linphonecHolds)
            callee->send(linphonecCommand);
        else
            caller->send(baresipCommand);
    };

    caller->send("/dial 102");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipTalking(caller->output()); }, 30s))
        << caller->output() << callee->output();
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return calleeView.rateAfter(0, talksBothWays); }, 30s))
        << callee->output();
    const auto [low, high] = relayRange(mBin);
    const auto relayPortsSeen = [&](const HeldView& phone) {
        std::vector<int> ports;
        for (const auto& sdp : sessionsSeen(phone.trace()))
            if (sdp.origin != phone.ownOrigin && sdp.port >= low && sdp.port <= high)
                ports.push_back(sdp.port);
        return ports;
    };
    ASSERT_FALSE(relayPortsSeen(held).empty()) << held.trace();
    const int toHeld = relayPortsSeen(held).front();   // the relay port the held phone sends to

    tellHolder("/hold", "pause");
    const auto musicAnswer = note("MOH ANSWER", 0, 30s);
    ASSERT_TRUE(musicAnswer) << readFile(notesFile()) << moh.screen() << statusLines(holder.trace());
    const auto musicInvite = note("MOH INVITE");
    ASSERT_TRUE(musicInvite);
    EXPECT_NE(musicInvite->find("length=0 "), std::string::npos) << *musicInvite;
    // The held phone receives the music while it sends nothing; when the server stops, it
    // receives nothing: the holder is silent (or refused by the relay) and the music was
    // all it got.
    const auto musicOffered = [&] { return held.trace().find("o=moh "); };
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return musicOffered() != std::string::npos; }, 30s))
        << statusLines(held.trace());
    std::optional<RtpStream> music;
    music.emplace(musicMedia, static_cast<std::uint16_t>(portOf(*musicAnswer, 3)), 0x6d6f6821);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return held.rateAfter(musicOffered(), hearsOnly); }, 30s))
        << held.trace().substr(musicOffered());
    EXPECT_GT(music->sent(), 0);
    music.reset();
    const std::size_t musicStopped = held.trace().size();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return held.rateAfter(musicStopped, hearsNothing); }, 30s))
        << held.trace().substr(musicStopped);

    const std::size_t callerResumedAt = caller->output().size();
    const std::size_t calleeResumedAt = linphonecLog("102").size();
    tellHolder("/resume", "resume");
    EXPECT_TRUE(note("MOH BYE", 0, 30s)) << readFile(notesFile()) << statusLines(holder.trace());
    EXPECT_EQ(moh.wait(30s), 0) << moh.screen();
    // The talk goes on both ways, as each phone sees it.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return callerView.rateAfter(callerResumedAt, talksBothWays); }, 30s))
        << caller->output().substr(callerResumedAt);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return calleeView.rateAfter(calleeResumedAt, talksBothWays); }, 30s))
        << linphonecLog("102").substr(calleeResumedAt);

    // Every offer the held phone was given named the one relay port: the holder's, its
    // hold, the music's and the holder's again on resume (a message logged twice counted
    // once).
    std::vector<std::string> offers;
    for (const auto& sdp : sessionsSeen(held.trace())) {
        if (sdp.origin == held.ownOrigin || sdp.port < low || sdp.port > high)
            continue;
        EXPECT_EQ(sdp.port, toHeld) << sdp.origin;
        const std::string offer = (sdp.origin == "moh" ? "music " : "holder ") + sdp.direction;
        if (offers.empty() || offers.back() != offer)
            offers.push_back(offer);
    }
    EXPECT_EQ(offers, (std::vector<std::string>{"holder sendrecv", "holder sendonly", "music sendonly",
                                                "holder sendrecv"}));

    caller->send("/hangup");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipCount(caller->output()).has_value(); }, 30s));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Holders, PbxPhonesHold,
                         ::testing::Values(HoldCase{"baresipHoldsLinphonec", false},
                                           HoldCase{"linphonecHoldsBaresip", true}),
                         [](const auto& info) { return std::string(info.param.name); });

/// Which phone of a call blind-transfers the other.
struct TransferCase {
    const char* name;
    bool linphonecTransfers;   // the callee (linphonec 102) transfers; else the caller (baresip 101)
};
std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

class PbxPhonesTransfer : public PbxPhonesTest, public ::testing::WithParamInterface<TransferCase> {};

// baresip 101 calls linphonec 102, and one of them blind-transfers the other to 103 (a
// second baresip that answers by itself): the PBX calls 103 for the transferee, the
// transferor is told the progress (NOTIFY 100, 180, 200 in that order) and leaves, and the
// transferee talks to 103 through the relay ports the first call had: the transferee keeps
// its own, 103 gets the one the transferor had been given.
TEST_P(PbxPhonesTransfer, blindTransferToAThirdPhone)
{
    const bool byLinphonec = GetParam().linphonecTransfers;
    auto callee = linphonec("102", "udp");
    ASSERT_TRUE(callee->started()) << "linphonec is missing: the test command installs it";
    auto caller = baresip("101");
    ASSERT_TRUE(caller->started()) << "baresip is missing: the test command installs it";
    auto target = baresip("103", ";answermode=auto");
    ASSERT_TRUE(registered("102", sip::TransportType::Udp)) << callee->output();
    ASSERT_TRUE(registered("101", sip::TransportType::Udp)) << caller->output();
    ASSERT_TRUE(registered("103", sip::TransportType::Udp)) << target->output();

    caller->send("/dial 102");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipTalking(caller->output()); }, 30s))
        << caller->output() << callee->output();
    const auto [low, high] = relayRange(mBin);
    const auto inRelay = [&](int port) { return port >= low && port <= high; };
    const auto callerPorts = audioPorts(caller->output());
    ASSERT_GE(callerPorts.size(), 2U);
    const int callerWasGiven = callerPorts.back();
    const auto calleeOffers = sessionsSeen(linphonecLog("102"));
    ASSERT_FALSE(calleeOffers.empty());
    const int calleeWasGiven = calleeOffers.front().port;
    ASSERT_TRUE(inRelay(callerWasGiven) && inRelay(calleeWasGiven)) << callerWasGiven << " " << calleeWasGiven;

    const std::size_t callerBefore = caller->output().size();
    const std::size_t calleeBefore = linphonecLog("102").size();
    const std::string to = "sip:103@" + mDomain;
    if (byLinphonec)
        callee->send("transfer " + to);
    else
        caller->send("/transfer " + to);
    const auto transferorTrace = [&] { return byLinphonec ? linphonecLog("102") : caller->output(); };
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return notifiedCodes(transferorTrace()) == "100,180,200"; }, 30s))
        << notifiedCodes(transferorTrace()) << "\n" << statusLines(transferorTrace());
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipTalking(target->output()); }, 30s))
        << target->output() << statusLines(linphonecLog("102"));
    if (byLinphonec) {
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] { return baresipRateAfter(caller->output(), callerBefore, [](long tx, long rx) { return tx > 0 && rx > 0; }); },
            30s))
            << caller->output().substr(callerBefore);
    } else {
        // baresip hangs up once the final NOTIFY tells it the transfer worked.
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return baresipCount(caller->output()).has_value(); }, 30s))
            << caller->output().substr(callerBefore);
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] {
                return linphonecRateAfter(linphonecLog("102"), calleeBefore, talksBothWays);
            },
            30s))
            << linphonecLog("102").substr(calleeBefore);
    }

    // The transferee was offered 103's media on the relay port it had; 103 was given the
    // port the transferor had.
    const int transfereeWasGiven = byLinphonec ? callerWasGiven : calleeWasGiven;
    const int transferorWasGiven = byLinphonec ? calleeWasGiven : callerWasGiven;
    std::vector<int> transfereeGiven;
    if (byLinphonec) {
        for (const int port : audioPorts(caller->output()))
            if (inRelay(port))
                transfereeGiven.push_back(port);
    } else {
        for (const auto& sdp : sessionsSeen(linphonecLog("102")))
            if (sdp.origin != "102")
                transfereeGiven.push_back(sdp.port);
    }
    ASSERT_GE(transfereeGiven.size(), 2U) << "no offer from 103";
    for (const int port : transfereeGiven)
        EXPECT_EQ(port, transfereeWasGiven);
    std::vector<int> targetGiven;
    for (const int port : audioPorts(target->output()))
        if (inRelay(port))
            targetGiven.push_back(port);
    ASSERT_FALSE(targetGiven.empty()) << target->output();
    for (const int port : targetGiven)
        EXPECT_EQ(port, transferorWasGiven);
    EXPECT_EQ(relay()->inUseCount(), 1U);

    target->send("/hangup");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return baresipCount(target->output()).has_value(); }, 30s))
        << target->output();
    const auto targetRtp = *baresipCount(target->output());
    EXPECT_GT(targetRtp.sent, 0);
    EXPECT_GT(targetRtp.received, 0);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Phones, PbxPhonesTransfer,
                         ::testing::Values(TransferCase{"baresipTransfersLinphonec", false},
                                           TransferCase{"linphonecTransfersBaresip", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
