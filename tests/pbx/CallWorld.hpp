// The world of the PBX call tests: the runner in this process against the test run's
// PostgreSQL and Redis, the real VantMediaServer as its built-in relay, and SIPp phones.
#pragma once

#include "pbx/runner/PBXRunner.hpp"
#include "tests/pbx/BusyIndexWatch.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/records/PbxRecords.hpp"
#include "pbx/media/tests/RelayProcess.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/util/Clock.hpp"
#include "tests/pbx/Sipp.hpp"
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
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <fstream>
#include <regex>
#include <sstream>

namespace VantPBX::calltest {

using namespace std::chrono_literals;
using Vantrel::DaoResult;
namespace fs = std::filesystem;

inline std::string dataFile(const std::string& name) { return std::string(VT_SOURCE_DIR) + "/tests/pbx/data/" + name; }

struct SdpSeen {
    std::string address;
    int port = 0;
};

inline std::optional<SdpSeen> logged(const std::string& log, const std::string& tag, std::string* rest = nullptr)
{
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(tag + " ([0-9.]+) ([0-9]+)(.*)")))
        return std::nullopt;
    if (rest != nullptr)
        *rest = m[3];
    return SdpSeen{m[1], std::stoi(m[2])};
}

inline std::string capture(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

/// One case's world: a tenant of its own with extensions 101 to 104 (104 disabled, 103
/// ringing kShortRingSeconds), the real relay as "BUILT_IN_SERVER", a UDP transport on a
/// free port and the runner in this process. Owned by the test thread; each binary that
/// uses it sets its own Redis database index (Vantrel::test::DaoTest::sRedisDatabase).
class CallWorld : public Vantrel::test::DaoTest {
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
        prepareTenant(tenant);
        mDomain = tenant.domain;
        ASSERT_NO_FATAL_FAILURE(storeTenant(tenant));
        for (const auto& [number, enabled] : {std::pair{"101", true}, {"102", true}, {"103", true}, {"104", false}}) {
            Vantrel::ExtensionRecord e;
            e.number = number;
            e.password = "Secret-" + std::string(number);
            e.enabled = enabled;
            if (e.number == "103")
                e.forwardRules.noAnswerTime = kShortRingSeconds;
            prepareExtension(e);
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
        mRelay = std::make_unique<testing::RelayProcess>(mBin, "pbx.vantrel.test", false, relayPorts(),
                                                         relaySessions());
        ASSERT_TRUE(mRelay->start()) << mRelay->console();
        const auto db = dbSettings();
        std::ofstream(mBin / "system.ini") << "[PBX]\nDbHost=" << db.hostAddress << "\nDbPort=" << db.port
                                           << "\nDbPass=" << db.password << "\nDbName=" << db.database
                                           << "\nRedisPort=" << mRedis.port << "\nRedisDb=" << mRedis.database
                                           << "\nRedisPassword=" << mRedis.password << "\n"
                                           << extraPbxKeys() << "[MEDIASERVER]\nRpcPort=" << mRelay->rpcPort
                                           << "\n";
        std::string key(48, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
        std::ofstream(mBin / "password.key", std::ios::binary) << key;
        ::chmod((mBin / "password.key").c_str(), 0600);
        mSipPort = Vantrel::test::freeTcpAndUdpPort();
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
        // Every peer is done by the case's end: the stop need not wait out Timer M of the
        // answered INVITEs, only the BYEs it sends itself.
        o.stopGrace = 500ms;
        beforeRun(o);
        mRunner = std::make_unique<PBXRunner>(o);
        ASSERT_EQ(mRunner->run(), RunResult::Ok);
        ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->online() &&
                                                        relay()->stockSize(RelayStock::kStandardKind) > 0; },
                                           60s))
            << mRelay->console();
        std::vector<std::string> extensions;
        for (const char* number : {"101", "102", "103", "104"})
            extensions.push_back("sip:" + std::string(number) + "@" + mDomain);
        mBusyWatch = std::make_unique<BusyIndexWatch>(*mRunner, std::move(extensions));
    }
    /// Stores `tenant` and its domain, which phones dial.
    void storeTenant(const Vantrel::TenantInfo& tenant)
    {
        ASSERT_EQ(mDao->createTenant(tenant), DaoResult::Ok) << tenant.name;
        ASSERT_EQ(db().updateTenantDomain(tenant.name, tenant.domain), Vantrel::PersistenceResult::Ok);
    }
    /// A tenant beside the case's own, named `name`, with the domain "<name>.test"; from
    /// beforeRun(), so the runner loads it.
    void addTenant(const std::string& name)
    {
        auto tenant = tenantNamed(name);
        tenant.domain = name + ".test";
        ASSERT_NO_FATAL_FAILURE(storeTenant(tenant));
    }
    /// A case's own tenant settings, before the tenant is stored and the runner starts.
    virtual void prepareTenant(Vantrel::TenantInfo& tenant) { (void)tenant; }
    /// A case's own settings of one of the extensions, before it is stored.
    virtual void prepareExtension(Vantrel::ExtensionRecord& extension) { (void)extension; }

    void TearDown() override
    {
        if (mBusyWatch) {
            const auto misses = mBusyWatch->stop();
            EXPECT_TRUE(misses.empty()) << "the busy index disagreed with the held calls on " << misses.front()
                                        << " (" << misses.size() << " times)";
        }
        mBusyWatch.reset();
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

    /// A case's own keys of section PBX ("Key=value\n" lines) and last changes before the
    /// runner starts (options, settings rows).
    virtual std::string extraPbxKeys() { return {}; }
    /// The relay's port range: the default holds its standard stock only; page calls
    /// need room for the page stock too.
    virtual unsigned relayPorts() { return 1000; }
    /// Calls the relay carries at once.
    virtual unsigned relaySessions() { return 100; }
    virtual void beforeRun(RunnerOptions&) {}

    std::shared_ptr<MServer> relay() const
    {
        auto* relays = mRunner ? mRunner->mediaServers() : nullptr;
        return relays != nullptr ? relays->server("BUILT_IN_SERVER") : nullptr;
    }

    /// Binds `number` of the tenant to a phone at 127.0.0.1:port for `lifetime`, as a
    /// REGISTER would; each port is a binding of its own, so a number bound twice is called
    /// on both.
    void bind(const std::string& number, std::uint16_t port, std::chrono::seconds lifetime = std::chrono::hours(1),
              const std::string& domain = {})
    {
        sip::ContactInstanceRecord record;
        ASSERT_TRUE(sip::Uri::parse("sip:" + number + "@127.0.0.1:" + std::to_string(port), record.contact.uri));
        record.regExpires = sip::SteadyClock::instance().now() + lifetime;
        record.lastUpdated = sip::SteadyClock::instance().now();
        record.callId = "binding-" + number + "-" + std::to_string(port);
        record.cseq = 1;
        sip::Uri aor;
        ASSERT_TRUE(sip::Uri::parse("sip:" + number + "@" + (domain.empty() ? mDomain : domain), aor));
        ASSERT_NE(mRunner->registrations().updateContact(aor.aor(), record), sip::RegistrationStore::UpdateStatus::Full);
    }
    /// bind(), and the store's observers told of it as after a REGISTER.
    void registerPhone(const std::string& number, std::uint16_t port)
    {
        ASSERT_NO_FATAL_FAILURE(bind(number, port));
        sip::Uri aor;
        ASSERT_TRUE(sip::Uri::parse("sip:" + number + "@" + mDomain, aor));
        mRunner->registrations().notify(aor.aor());
    }

    /// SIPp answering one call with `scenario` on a free port of 127.0.0.1, bound to
    /// `number` of the tenant as a REGISTER would bind it.
    std::vector<std::string> boundCalleeArgs(const std::string& scenario, const std::string& number)
    {
        const std::uint16_t port = Vantrel::test::freeTcpAndUdpPort();
        bind(number, port);
        return {"-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1"};
    }

    /// SIPp calling `number` from `caller` (scenarios that name [caller]; the others call from 101).
    std::vector<std::string> callerArgs(const std::string& scenario, const std::string& number, int hops,
                                        const std::string& caller = "101")
    {
        return {"127.0.0.1:" + std::to_string(mSipPort), "-sf", scenario, "-i", "127.0.0.1", "-p",
                std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m", "1", "-s", number, "-key", "domain", mDomain,
                "-key", "hops", std::to_string(hops), "-key", "caller", caller};
    }

    /// Waits for the consultation call of xfer_consult_uac.xml to log its dialog and gives
    /// the Replaces value naming it. RFC 3891: the to-tag is the PBX's (the party the INVITE
    /// with Replaces would reach).
    static void consultReplaces(const Sipp& consult, std::string& replaces, const Sipp* consulted = nullptr)
    {
        std::string consultLog;   // the matches below point into it
        std::smatch ids;
        const std::regex line("CONSULT CALLID ([^ ]+) LOCAL ([^ ]+) REMOTE ([^ ]+) END");
        ASSERT_TRUE(Vantrel::test::waitFor(
            [&] {
                consultLog = consult.log();
                return std::regex_search(consultLog, ids, line);
            },
            30s))
            << consult.screen() << consult.log() << (consulted ? consulted->log() : std::string());
        replaces = ids[1].str() + ";to-tag=" + ids[3].str() + ";from-tag=" + ids[2].str();
    }

    /// A scenario of the data folder with its @NAME@ markers replaced, written to the case's folder.
    fs::path scenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values)
    {
        return writeScenario(dataFile(name), mFolder.path() / name, values);
    }

    /// The caller of call_uac.xml talking `talk` instead of one second, written to the case's folder.
    std::string callerTalking(std::chrono::milliseconds talk)
    {
        std::string text = readFile(dataFile("call_uac.xml"));
        const std::string pause = "<pause milliseconds=\"1000\"/>";
        text.replace(text.find(pause), pause.size(),
                     "<pause milliseconds=\"" + std::to_string(talk.count()) + "\"/>");
        const fs::path file = mFolder.path() / ("talk" + std::to_string(talk.count()) + "_uac.xml");
        std::ofstream(file) << text;
        return file.string();
    }
    /// A call that lasts the case.
    std::string longCallScenario() { return callerTalking(90s); }
    /// A call that hangs up as soon as it is set up, for cases that look only at what its
    /// INVITE carried (many such calls one after another).
    std::string briefCallScenario() { return callerTalking(100ms); }

    /// SIPp on `sipPort` announcing media on `rtpPort`; its notes go to notesFile().
    std::vector<std::string> sippArgs(const fs::path& file, std::uint16_t sipPort, std::uint16_t rtpPort)
    {
        return {"-sf", file.string(), "-i", "127.0.0.1", "-p", std::to_string(sipPort), "-m", "1",
                "-key", "rtpport", std::to_string(rtpPort), "-key", "notes", notesFile().string()};
    }

    /// The lines the scenarios append as they go (their "exec echo" actions).
    fs::path notesFile() const { return mFolder.path() / "notes.txt"; }
    std::vector<std::string> notes() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(notesFile()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    /// The `n`th note (0 first) starting with `prefix`, once there is one.
    std::optional<std::string> note(const std::string& prefix, std::size_t n = 0,
                                    std::chrono::seconds wait = std::chrono::seconds(20))
    {
        std::optional<std::string> found;
        (void)Vantrel::test::waitFor(
            [&] {
                std::size_t seen = 0;
                for (const auto& line : notes())
                    if (line.rfind(prefix, 0) == 0 && seen++ == n) {
                        found = line;
                        return true;
                    }
                return false;
            },
            wait);
        return found;
    }
    /// Word `field` (0 first) of a note, as a number.
    static int portOf(const std::string& line, int field)
    {
        std::istringstream in(line);
        std::string word;
        for (int i = 0; i <= field; ++i)
            in >> word;
        return std::stoi(word);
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
    std::unique_ptr<BusyIndexWatch> mBusyWatch;   // compares the busy index with the calls while the case runs
};

}  // namespace VantPBX::calltest
