// Real phones calling each other through the PBX: baresip and linphonec (no sound device,
// a tone file as their source) register with the runner in this process, their call's
// media goes through the real VantMediaServer, and the call leaves its record.
#include "tests/pbx/CallWorld.hpp"
#include "tests/pbx/PeerProcess.hpp"
#include "tests/pbx/PhoneOutput.hpp"

#include "pbx/stats/StatsCache.hpp"
#include "sip/transport/Tuple.hpp"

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
using Vantrel::e2e::linphonecCount;
using Vantrel::e2e::statusLines;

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

} // namespace
} // namespace VantPBX
