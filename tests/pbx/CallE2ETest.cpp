// Calls through the PBX end to end: the runner in this process against the test run's
// PostgreSQL and Redis, the real VantMediaServer as its built-in relay, and SIPp as the
// calling and the called phone (the callee's binding put into the registration store).
#include "pbx/runner/PBXRunner.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/records/PbxRecords.hpp"
#include "pbx/media/tests/RelayProcess.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/util/Clock.hpp"
#include "VtTestPaths.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

int Vantrel::test::DaoTest::sRedisDatabase = 2;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using Vantrel::DaoResult;
namespace fs = std::filesystem;

std::string dataFile(const std::string& name) { return std::string(VT_SOURCE_DIR) + "/tests/pbx/data/" + name; }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// SIPp as a child process: its screen output to a file, its log actions to `log`.
/// Stopped by its pid when the test is done with it.
class Sipp {
public:
    Sipp(const fs::path& folder, const std::string& name, std::vector<std::string> args)
        : mLog(folder / (name + "-log.txt")), mScreen(folder / (name + "-screen.txt"))
    {
        std::vector<std::string> argv{"/usr/bin/sipp"};
        argv.insert(argv.end(), args.begin(), args.end());
        for (const auto& a : {std::string("-nostdin"), std::string("-trace_logs"), std::string("-log_file"),
                              mLog.string(), std::string("-trace_err"), std::string("-error_file"),
                              (folder / (name + "-errors.txt")).string(), std::string("-timeout"),
                              std::string("60s"), std::string("-timeout_error")})
            argv.push_back(a);
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, mScreen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&mPid, raw[0], &actions, nullptr, raw.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Sipp()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    /// The exit code once SIPp ended on its own (-1 at the deadline or when it never ran).
    int wait(std::chrono::seconds deadline)
    {
        int status = 0;
        const bool ended = Vantrel::test::waitFor(
            [&] { return mPid > 0 && ::waitpid(mPid, &status, WNOHANG) == mPid; }, deadline);
        if (!ended)
            return -1;
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    [[nodiscard]] std::string log() const { return readFile(mLog); }
    [[nodiscard]] std::string screen() const { return readFile(mScreen); }

private:
    fs::path mLog;
    fs::path mScreen;
    pid_t mPid = -1;
};

struct SdpSeen {
    std::string address;
    int port = 0;
};

std::optional<SdpSeen> logged(const std::string& log, const std::string& tag, std::string* rest = nullptr)
{
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(tag + " ([0-9.]+) ([0-9]+)(.*)")))
        return std::nullopt;
    if (rest != nullptr)
        *rest = m[3];
    return SdpSeen{m[1], std::stoi(m[2])};
}

std::string capture(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

class PbxCallTest : public Vantrel::test::DaoTest {
protected:
    /// 103 rings this long before the PBX gives up; the others keep the default.
    static constexpr std::int32_t kShortRingSeconds = 2;

    void SetUp() override
    {
        // The test command starts PostgreSQL and Redis; without them this test fails.
        ASSERT_NE(std::getenv("VT_PG_PORT"), nullptr) << "run through scripts/test.sh";
        ASSERT_NE(std::getenv("VT_REDIS_PORT"), nullptr) << "run through scripts/test.sh";
        DaoTest::SetUp();
        ASSERT_FALSE(IsSkipped());
        ASSERT_TRUE(redis(rediscpp::Command("FLUSHDB")).isOk());
        // A tenant of its own per case, with a domain phones can dial.
        static int sCase = 0;
        mCallTenant = "calls" + std::to_string(::getpid()) + "x" + std::to_string(++sCase);
        auto tenant = tenantNamed(mCallTenant);
        tenant.domain = mCallTenant + ".test";
        mDomain = tenant.domain;
        ASSERT_EQ(mDao->createTenant(tenant), DaoResult::Ok);
        ASSERT_EQ(db().updateTenantDomain(mCallTenant, mDomain), Vantrel::PersistenceResult::Ok);
        for (const auto& [number, enabled] : {std::pair{"101", true}, {"102", true}, {"103", true}, {"104", false}}) {
            Vantrel::ExtensionRecord e;
            e.number = number;
            e.password = "Secret-" + std::string(number);
            e.enabled = enabled;
            if (e.number == "103")
                e.forwardRules.noAnswerTime = kShortRingSeconds;
            ASSERT_EQ(mDao->createExtension(mCallTenant, e), DaoResult::Ok) << number;
        }
        // The relay announces itself at the PBX's address.
        ASSERT_EQ(mDao->updatePbxIp("127.0.0.1", false), DaoResult::Ok);
        // The SIPp phones are trusted sources (table acl): their calls are not challenged.
        Vantrel::AclRecord trusted;
        trusted.addr_or_peer_name = "127.0.0.1";
        trusted.transport = "UDP";
        (void)db().createAcl(trusted);   // kept from an earlier case of this binary
        ASSERT_EQ(sqlCount("SELECT count(*) FROM acl WHERE addr_or_peer_name = '127.0.0.1'"), 1);

        mBin = mFolder.path() / "bin";
        fs::create_directories(mBin);
        std::string error;
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(mBin, "pbx.vantrel.test", error)) << error;
        mRelay = std::make_unique<testing::RelayProcess>(mBin, "pbx.vantrel.test", false);
        ASSERT_TRUE(mRelay->start()) << mRelay->console();
        const auto db = dbSettings();
        std::ofstream(mBin / "system.ini") << "[PBX]\nDbHost=" << db.hostAddress << "\nDbPort=" << db.port
                                           << "\nDbPass=" << db.password << "\nDbName=" << db.database
                                           << "\nRedisPort=" << mRedis.port << "\nRedisDb=" << mRedis.database
                                           << "\nRedisPassword=" << mRedis.password
                                           << "\n[MEDIASERVER]\nRpcPort=" << mRelay->rpcPort << "\n";
        std::string key(48, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
        std::ofstream(mBin / "password.key", std::ios::binary) << key;
        ::chmod((mBin / "password.key").c_str(), 0600);
        mSipPort = Vantrel::test::freeTcpPort();
        Vantrel::TransportInfo udp;
        udp.protocol = "UDP";
        udp.port = mSipPort;
        ASSERT_EQ(mDao->createTransport(udp), DaoResult::Ok);

        RunnerOptions o;
        o.programFolder = mBin.string() + "/";
        o.rpcAddress = "127.0.0.1:0";
        o.sipIpv4 = "127.0.0.1";
        o.sipIpv6 = "::1";
        o.rpcCertificateHost = "pbx.vantrel.test";
        mRunner = std::make_unique<PBXRunner>(o);
        ASSERT_EQ(mRunner->run(), RunResult::Ok);
        ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->online() &&
                                                        relay()->stockSize(RelayStock::kStandardKind) > 0; },
                                           60s))
            << mRelay->console();
    }
    void TearDown() override
    {
        if (mRunner)
            mRunner->shutdown(true);
        mRunner.reset();
        if (HasFailure() && fs::exists(mFolder.path() / "data" / "log")) {
            for (const auto& file : fs::directory_iterator(mFolder.path() / "data" / "log"))
                std::cerr << "--- " << file.path() << "\n" << readFile(file.path());
        }
        if (mRelay)
            (void)mRelay->stop();
        DaoTest::TearDown();
    }

    std::shared_ptr<MServer> relay() const
    {
        auto* relays = mRunner ? mRunner->mediaServers() : nullptr;
        return relays != nullptr ? relays->server("BUILT_IN_SERVER") : nullptr;
    }

    /// Binds `number` of the tenant to a phone at 127.0.0.1:port, as a REGISTER would; each
    /// port is a binding of its own, so a number bound twice is called on both.
    void bind(const std::string& number, std::uint16_t port)
    {
        sip::ContactInstanceRecord record;
        ASSERT_TRUE(sip::Uri::parse("sip:" + number + "@127.0.0.1:" + std::to_string(port), record.contact.uri));
        record.regExpires = sip::SteadyClock::instance().now() + std::chrono::hours(1);
        record.lastUpdated = sip::SteadyClock::instance().now();
        record.callId = "binding-" + number + "-" + std::to_string(port);
        record.cseq = 1;
        sip::Uri aor;
        ASSERT_TRUE(sip::Uri::parse("sip:" + number + "@" + mDomain, aor));
        ASSERT_NE(mRunner->registrations().updateContact(aor.aor(), record), sip::RegistrationStore::UpdateStatus::Full);
    }

    std::vector<std::string> callerArgs(const std::string& scenario, const std::string& number, int hops)
    {
        return {"127.0.0.1:" + std::to_string(mSipPort), "-sf", scenario, "-i", "127.0.0.1", "-p",
                std::to_string(Vantrel::test::freeTcpPort()), "-m", "1", "-s", number, "-key", "domain", mDomain,
                "-key", "hops", std::to_string(hops)};
    }

    long long rows(const std::string& where)
    {
        return sqlCount("SELECT count(*) FROM cdr_detail WHERE tenant_id = '" + mCallTenant + "' AND " + where);
    }

    Vantrel::rpc::testkit::TempFolder mFolder{"pbx-call"};
    fs::path mBin;
    std::string mCallTenant;
    std::string mDomain;
    std::uint16_t mSipPort = 0;
    std::unique_ptr<testing::RelayProcess> mRelay;
    std::unique_ptr<PBXRunner> mRunner;
};

// --- answered calls -----------------------------------------------------------------------

struct AnsweredCase {
    int hops;           // the caller's Max-Forwards
    int calleeHops;     // what the callee must see
};
std::ostream& operator<<(std::ostream& os, const AnsweredCase& c)
{
    return os << "Max-Forwards " << c.hops << " -> " << c.calleeHops;
}

class PbxAnsweredCall : public PbxCallTest, public ::testing::WithParamInterface<AnsweredCase> {};

TEST_P(PbxAnsweredCall, mediaThroughOneRelayAllocationAndOneRecord)
{
    const auto& c = GetParam();
    const std::uint16_t calleePort = Vantrel::test::freeTcpPort();
    Sipp callee(mFolder.path(), "callee", {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p",
                                           std::to_string(calleePort), "-m", "1"});
    bind("102", calleePort);
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "102", c.hops));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();

    std::string calleeRest;
    const auto offer = logged(callee.log(), "OFFER", &calleeRest);
    const auto answer = logged(caller.log(), "ANSWER");
    ASSERT_TRUE(offer && answer) << callee.log() << caller.log();
    // Each phone sees the relay, never the other phone: two ports of one allocation.
    EXPECT_EQ(offer->address, "127.0.0.1");
    EXPECT_EQ(answer->address, "127.0.0.1");
    EXPECT_NE(offer->port, 16000);
    EXPECT_NE(answer->port, 17000);
    EXPECT_NE(offer->port, answer->port);
    EXPECT_EQ(capture(calleeRest, "HOPS ([0-9]+)"), std::to_string(c.calleeHops));

    const std::string callId = capture(caller.log(), "CALLID ([^ ]+)");
    ASSERT_FALSE(callId.empty());
    // One record: answered, talked (the caller waited a second before its BYE), ended by the caller.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return rows("call_id = '" + callId + "'") == 1; }, 30s));
    EXPECT_EQ(rows("call_id = '" + callId + "' AND caller = '101' AND callee = '102' AND duration >= 1 AND "
                   "end_reason = 1 AND direction = 'internal'"),
              1);
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId + "'"), 1);
    // The allocation went back to the relay.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(HopBudget, PbxAnsweredCall,
                         ::testing::Values(AnsweredCase{70, 19}, AnsweredCase{5, 4}));

TEST_F(PbxCallTest, callerCancelWhileRingingEndsTheForkAndRecordsTheCallerHangup)
{
    const std::uint16_t calleePort = Vantrel::test::freeTcpPort();
    Sipp callee(mFolder.path(), "callee", {"-sf", dataFile("cancel_uas.xml"), "-i", "127.0.0.1", "-p",
                                           std::to_string(calleePort), "-m", "1"});
    bind("102", calleePort);
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("cancel_uac.xml"), "102", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    const std::string callId = capture(caller.log(), "CANCELLED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND end_reason = 1 AND duration = 0") == 1; }, 30s));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// --- answered calls in their confirmed dialog ---------------------------------------------

struct DialogCase {
    std::string name;
    std::string callerScenario;
    std::string calleeScenario;
    std::string callerSees;   // in the caller's log
    std::string calleeSees;   // in the callee's log
    int endReason;            // cdr_detail.end_reason
    enum class Sdp { Initial, Reoffer, LateOffer } sdp = Sdp::Initial;
};
std::ostream& operator<<(std::ostream& os, const DialogCase& c)
{
    return os << c.name << " (" << c.callerScenario << " -> " << c.calleeScenario << ")";
}

class PbxDialogCall : public PbxCallTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(PbxDialogCall, requestsReachTheOtherSideAndTheRecordNamesWhoEnded)
{
    const auto& c = GetParam();
    const std::uint16_t calleePort = Vantrel::test::freeTcpPort();
    Sipp callee(mFolder.path(), "callee", {"-sf", dataFile(c.calleeScenario), "-i", "127.0.0.1", "-p",
                                           std::to_string(calleePort), "-m", "1"});
    bind("102", calleePort);
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile(c.callerScenario), "102", 70));
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    EXPECT_NE(caller.log().find(c.callerSees), std::string::npos) << caller.log();
    EXPECT_NE(callee.log().find(c.calleeSees), std::string::npos) << callee.log();
    if (c.sdp == DialogCase::Sdp::LateOffer) {
        // The callee's offer reaches the caller in the 200, the caller's answer the callee in
        // the ACK: each names the relay, never the other phone.
        const auto offer = logged(caller.log(), "ANSWER");
        const auto answer = logged(callee.log(), "ACKSDP");
        ASSERT_TRUE(offer && answer) << callee.log() << caller.log();
        EXPECT_EQ(offer->address, "127.0.0.1");
        EXPECT_EQ(answer->address, "127.0.0.1");
        EXPECT_NE(offer->port, 17000);
        EXPECT_NE(answer->port, 16000);
        EXPECT_NE(offer->port, answer->port);
    }
    if (c.sdp == DialogCase::Sdp::Reoffer) {
        const auto offer = logged(callee.log(), "OFFER");
        const auto reoffer = logged(callee.log(), "REOFFER");
        const auto answer = logged(caller.log(), "ANSWER");
        const auto reanswer = logged(caller.log(), "REANSWER");
        ASSERT_TRUE(offer && reoffer && answer && reanswer) << callee.log() << caller.log();
        // Each phone keeps talking to the same relay port; the relay follows the moved media.
        EXPECT_EQ(reoffer->address, "127.0.0.1");
        EXPECT_EQ(reoffer->port, offer->port);
        EXPECT_EQ(reanswer->port, answer->port);
        EXPECT_NE(reoffer->port, 16002);
        EXPECT_NE(reanswer->port, 17002);
    }
    const std::string callId = capture(caller.log(), "CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] {
        return rows("call_id = '" + callId + "' AND end_reason = " + std::to_string(c.endReason)) == 1;
    }, 30s)) << sqlCount("SELECT max(end_reason) FROM cdr_detail WHERE call_id = '" + callId + "'");
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Confirmed, PbxDialogCall,
    ::testing::Values(DialogCase{"calleeHangsUp", "callee_bye_uac.xml", "callee_bye_uas.xml", "HUNG UP", "", 2},
                      DialogCase{"infoBothWays", "info_uac.xml", "info_uas.xml", "CALLER GOT Signal=7",
                                 "CALLEE GOT Signal=5", 1},
                      DialogCase{"reofferOnTheSameRelayPorts", "reinvite_uac.xml", "reinvite_uas.xml", "REANSWER",
                                 "REOFFER", 1, DialogCase::Sdp::Reoffer},
                      DialogCase{"answerInTheAck", "late_offer_uac.xml", "late_offer_uas.xml", "ANSWER",
                                 "INVITE Content-Length: 0", 1, DialogCase::Sdp::LateOffer}),
    [](const auto& info) { return info.param.name; });

// --- forked calls that every binding refuses ---------------------------------------------

struct ForkCase {
    std::string name;
    std::vector<int> forks;   // each binding's final answer
    int status;               // what the caller hears and the record keeps
};
std::ostream& operator<<(std::ostream& os, const ForkCase& c)
{
    os << c.name << " (";
    for (const int f : c.forks)
        os << f << " ";
    return os << "-> " << c.status << ")";
}

class PbxForkedCall : public PbxCallTest, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(PbxForkedCall, callerHearsTheBestFailureOfAllBindings)
{
    const auto& c = GetParam();
    const std::string uas = readFile(dataFile("fork_fail_uas.xml"));
    std::vector<std::unique_ptr<Sipp>> callees;
    for (std::size_t i = 0; i < c.forks.size(); ++i) {
        std::string scenario = uas;
        scenario.replace(scenario.find("@STATUS@", scenario.find("<send")), 8, std::to_string(c.forks[i]));
        const fs::path file = mFolder.path() / ("fork" + std::to_string(i) + ".xml");
        std::ofstream(file) << scenario;
        const std::uint16_t port = Vantrel::test::freeTcpPort();
        callees.push_back(std::make_unique<Sipp>(mFolder.path(), "fork" + std::to_string(i),
                                                 std::vector<std::string>{"-sf", file.string(), "-i", "127.0.0.1",
                                                                          "-p", std::to_string(port), "-m", "1"}));
        bind("102", port);
    }
    std::string scenario = readFile(dataFile("call_refused.xml"));
    scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, std::to_string(c.status));
    const fs::path file = mFolder.path() / "caller.xml";
    std::ofstream(file) << scenario;
    Sipp caller(mFolder.path(), "caller", callerArgs(file.string(), "102", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    for (auto& callee : callees)
        EXPECT_EQ(callee->wait(120s), 0) << callee->screen() << callee->log();
    const std::string callId = capture(caller.log(), "REFUSED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND fail_code = " + std::to_string(c.status)) == 1; }, 30s))
        << sqlCount("SELECT max(fail_code) FROM cdr_detail WHERE call_id = '" + callId + "'");
    // One target per binding, each with its own failure.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId + "'"),
              static_cast<long long>(c.forks.size()));
    for (const int f : c.forks)
        EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId +
                           "' AND status = 3 AND fail_code = " + std::to_string(f)),
                  std::count(c.forks.begin(), c.forks.end(), f))
            << f;
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Forks, PbxForkedCall,
    ::testing::Values(ForkCase{"busyBeatsUnavailable", {480, 486, 480}, 486},
                      ForkCase{"notFoundBeatsTerminated", {404, 487}, 404},
                      ForkCase{"serverErrorBeatsUnavailable", {503, 500}, 500}),
    [](const auto& info) { return info.param.name; });

TEST_F(PbxCallTest, ringTimeOutEndsTheForksAndRecordsTheCallAsNotAnswered)
{
    const std::uint16_t calleePort = Vantrel::test::freeTcpPort();
    // The callee rings and never answers: only the PBX's CANCEL ends its fork.
    Sipp callee(mFolder.path(), "callee", {"-sf", dataFile("cancel_uas.xml"), "-i", "127.0.0.1", "-p",
                                           std::to_string(calleePort), "-m", "1"});
    bind("103", calleePort);
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("noanswer_uac.xml"), "103", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    const std::string callId = capture(caller.log(), "NOT ANSWERED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND answer_time IS NULL AND duration = 0 AND "
                    "end_reason = 0 AND fail_code = 0") == 1; }, 30s))
        << rows("call_id = '" + callId + "'");
    // The target is not answered (2), not failed with the 487 its CANCEL drew.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId + "' AND status = 2"), 1);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// --- refused calls ------------------------------------------------------------------------

struct RefusedCase {
    std::string name;
    std::string number;
    int hops;
    int status;
    bool recorded;   // a cdr_detail row with the status as fail code
};
std::ostream& operator<<(std::ostream& os, const RefusedCase& c)
{
    return os << c.name << " (" << c.number << ", Max-Forwards " << c.hops << ") -> " << c.status;
}

class PbxRefusedCall : public PbxCallTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PbxRefusedCall, answeredWithoutAForkOrAnAllocation)
{
    const auto& c = GetParam();
    std::string scenario = readFile(dataFile("call_refused.xml"));
    scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, std::to_string(c.status));
    const fs::path file = mFolder.path() / "refused.xml";
    std::ofstream(file) << scenario;
    // 102 has a binding nobody answers at: a fork sent to it would hang the call.
    bind("102", Vantrel::test::freeTcpPort());
    Sipp caller(mFolder.path(), "refused", callerArgs(file.string(), c.number, c.hops));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    const std::string callId = capture(caller.log(), "REFUSED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    if (c.recorded) {
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] { return rows("call_id = '" + callId + "' AND fail_code = " + std::to_string(c.status)) == 1; }, 30s));
    } else {
        // Records are written in order on one thread: a later call's row shows this one wrote none.
        EXPECT_EQ(rows("call_id = '" + callId + "'"), 0);
    }
    EXPECT_EQ(relay()->inUseCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Routing, PbxRefusedCall,
    ::testing::Values(RefusedCase{"noHopsLeft", "102", 0, 483, false},
                      RefusedCase{"unknownNumber", "109", 70, 404, true},
                      RefusedCase{"knownButUnregistered", "103", 70, 480, true},
                      RefusedCase{"disabledExtension", "104", 70, 403, true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace VantPBX
