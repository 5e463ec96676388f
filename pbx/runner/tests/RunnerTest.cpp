// The runner in this process against the test command's PostgreSQL and Redis: its life
// cycle, the transports and domains changed at run time, and what a settings reload applies.
#include "pbx/runner/PBXRunner.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TestServices.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "pbx/media/tests/RelayProcess.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "sip/dum/DialogUsageManager.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>

// This program's Redis database index; its cases run one at a time.
int Vantrel::test::DaoTest::sRedisDatabase = 5;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using Vantrel::DaoResult;

class PbxRunnerTest : public Vantrel::test::DaoTest {
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        if (IsSkipped())
            return;
        // Cached counters of earlier runs would hide the rows of this database.
        ASSERT_EQ(redis(rediscpp::Command("FLUSHDB")).isOk(), true);
        mBin = mFolder.path() / "bin";
        std::filesystem::create_directories(mBin);
        std::string error;
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(mBin, "pbx.vantrel.test", error)) << error;
        const auto db = dbSettings();
        std::ofstream(mBin / "system.ini") << "[PBX]\nDbHost=" << db.hostAddress << "\nDbPort=" << db.port
                                           << "\nDbPass=" << db.password << "\nDbName=" << db.database
                                           << "\nRedisPort=" << mRedis.port << "\nRedisDb=" << mRedis.database
                                           << "\nRedisPassword=" << mRedis.password << "\n";
        std::string key(48, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
        std::ofstream(mBin / "password.key", std::ios::binary) << key;
        ::chmod((mBin / "password.key").c_str(), 0600);
        mUdpPort = Vantrel::test::freeTcpPort();
        ASSERT_EQ(mDao->createTransport(transport("UDP", mUdpPort)), DaoResult::Ok);
    }

    static Vantrel::TransportInfo transport(const std::string& protocol, int port)
    {
        Vantrel::TransportInfo t;
        t.protocol = protocol;
        t.port = port;
        return t;
    }

    RunnerOptions options()
    {
        RunnerOptions o;
        o.programFolder = mBin.string() + "/";
        o.rpcAddress = "127.0.0.1:0";
        o.sipIpv4 = "127.0.0.1";
        o.sipIpv6 = "::1";
        // Life ids from a sequence, one above 9999 to show the cut.
        o.lifeIdSource = [this] { return mNextLifeId.fetch_add(1111); };
        return o;
    }

    bool stored(const std::string& protocol, int port)
    {
        Vantrel::TransportInfo row;
        return mDao->getTransportInfo(protocol, static_cast<std::uint32_t>(port), row) == DaoResult::Ok && row.status;
    }

    Vantrel::rpc::testkit::TempFolder mFolder{"pbx-runner"};
    std::filesystem::path mBin;
    int mUdpPort = 0;
    std::atomic<int> mNextLifeId{9000};
};

TEST_F(PbxRunnerTest, lifeCycleEdges)
{
    PBXRunner runner(options());
    EXPECT_FALSE(runner.isRunning());
    // A stop of a stopped runner changes nothing; a restart of one starts it.
    runner.shutdown(false);
    EXPECT_FALSE(runner.isRunning());
    runner.restart();
    ASSERT_TRUE(runner.isRunning());
    EXPECT_FALSE(runner.isRestarting());
    const int first = runner.lifeId();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 10000);
    EXPECT_EQ(runner.run(), RunResult::AlreadyRunning);
    EXPECT_EQ(runner.lifeId(), first) << "a refused run draws nothing";
    const int rpcPort = runner.rpcPort();
    EXPECT_GT(rpcPort, 0);
    EXPECT_EQ(runner.openTransports().count("UDP" + std::to_string(mUdpPort) + "0"), 1u);
    EXPECT_TRUE(stored("UDP", mUdpPort));

    // A restart keeps the RPC server and draws a new life id (the sequence passes 9999).
    runner.restart();
    ASSERT_TRUE(runner.isRunning());
    EXPECT_NE(runner.lifeId(), first);
    EXPECT_LT(runner.lifeId(), 10000);
    EXPECT_EQ(runner.rpcPort(), rpcPort);
    EXPECT_TRUE(stored("UDP", mUdpPort));

    // Stopped with its RPC server, then started again with a new one.
    runner.shutdown(true);
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(runner.rpcPort(), 0);
    EXPECT_FALSE(stored("UDP", mUdpPort));
    EXPECT_TRUE(runner.openTransports().empty());
    ASSERT_EQ(runner.run(), RunResult::Ok);
    EXPECT_GT(runner.rpcPort(), 0);
    EXPECT_TRUE(stored("UDP", mUdpPort));
    EXPECT_EQ(runner.tenants().count(mTenant), 1u);
    EXPECT_EQ(runner.tenants().count("admin"), 1u);
}

TEST_F(PbxRunnerTest, theDefaultMediaServerItWritesIsCountedOnce)
{
    (void)sql("DELETE FROM media_server WHERE name = 'BUILT_IN_SERVER' RETURNING 1");
    // The counters filled again after that deletion, which went around them.
    (void)redis(rediscpp::Command("DEL").arg("usage@"));
    Vantrel::PublicUsage usage;
    ASSERT_EQ(mDao->getPublicUsage(usage), DaoResult::Ok);
    PBXRunner runner(options());
    ASSERT_EQ(runner.run(), RunResult::Ok);
    ASSERT_EQ(mDao->getPublicUsage(usage), DaoResult::Ok);
    EXPECT_EQ(static_cast<long long>(usage.mediaServers), sqlCount("SELECT count(*) FROM media_server"));
    EXPECT_EQ(sqlCount("SELECT count(*) FROM media_server WHERE name = 'BUILT_IN_SERVER'"), 1);
    runner.shutdown(true);
}

TEST_F(PbxRunnerTest, aFailedStartLeavesNothingRunning)
{
    // The RPC port is taken: the start fails after the stack came up, and it goes down again.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto o = options();
    o.rpcAddress = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());
    PBXRunner runner(o);
    std::string error;
    EXPECT_EQ(runner.run(false, &error), RunResult::NoRpcServer);
    EXPECT_NE(error.find("Gateway Processor"), std::string::npos) << error;
    EXPECT_FALSE(runner.isRunning());
    EXPECT_TRUE(runner.openTransports().empty());
    EXPECT_FALSE(stored("UDP", mUdpPort));
    // The port is free again: nothing of the failed start holds it.
    boost::asio::ip::udp::socket probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::udp::v4());
    probe.bind({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(mUdpPort)}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(PbxRunnerTest, transportsAndDomainsChangeAtRunTime)
{
    PBXRunner runner(options());
    ASSERT_EQ(runner.run(), RunResult::Ok);
    EXPECT_FALSE(runner.addTransport(transport("TCP", 0)));
    EXPECT_FALSE(runner.addTransport(transport("TCP", 70000)));
    EXPECT_FALSE(runner.addTransport(transport("", 5060)));

    const int tcpPort = Vantrel::test::freeTcpPort();
    ASSERT_EQ(mDao->createTransport(transport("TCP", tcpPort)), DaoResult::Ok);
    ASSERT_TRUE(runner.addTransport(transport("TCP", tcpPort)));
    ASSERT_TRUE(runner.drainCommands(30s));
    const std::string key = "TCP" + std::to_string(tcpPort);
    EXPECT_EQ(runner.openTransports().count(key + "0"), 1u);
    EXPECT_EQ(runner.openTransports().count(key + "1"), 1u);
    EXPECT_TRUE(stored("TCP", tcpPort));

    ASSERT_TRUE(runner.removeTransport("", "TCP", tcpPort));
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.openTransports().count(key + "0"), 0u);
    EXPECT_EQ(runner.openTransports().count(key + "1"), 0u);

    // A reload opens what was stored since and leaves what is open alone.
    const int laterPort = Vantrel::test::freeTcpPort();
    ASSERT_EQ(mDao->createTransport(transport("WS", laterPort)), DaoResult::Ok);
    runner.reloadTransportsAndDomains();
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.openTransports().count("WS" + std::to_string(laterPort) + "0"), 1u);
    EXPECT_EQ(runner.openTransports().count("UDP" + std::to_string(mUdpPort) + "0"), 1u);

    // The reload also reads the tenants again: a domain stored since is served.
    ASSERT_EQ(db().updateTenantDomain(mTenant, "Reload.Example.Test"), Vantrel::PersistenceResult::Ok);
    runner.reloadTransportsAndDomains();
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.domains().count("reload.example.test"), 1u);
    // Its requests find the tenant by the domain in any case.
    Vantrel::TenantInfo owner;
    ASSERT_TRUE(runner.tenantByDomain("RELOAD.example.TEST", owner));
    EXPECT_EQ(owner.name, mTenant);
    EXPECT_FALSE(runner.tenantByDomain("", owner));
    // A changed tenant moves its domain; a removed one takes it away.
    ASSERT_EQ(db().updateTenantDomain(mTenant, "moved.example.test"), Vantrel::PersistenceResult::Ok);
    Vantrel::Cache cache;
    ASSERT_EQ(cache.init(dbSettings(), mRedis), 0);
    (void)cache.removeTenant(mTenant);
    ASSERT_TRUE(runner.updateTenant(mTenant, false));
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.domains().count("reload.example.test"), 0u);
    EXPECT_EQ(runner.domains().count("moved.example.test"), 1u);
    EXPECT_FALSE(runner.tenantByDomain("reload.example.test", owner));
    ASSERT_TRUE(runner.tenantByDomain("Moved.Example.Test", owner));
    EXPECT_EQ(owner.name, mTenant);
    ASSERT_EQ(mDao->destroyTenant(mTenant), DaoResult::Ok);
    ASSERT_TRUE(runner.updateTenant(mTenant, true));
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.domains().count("moved.example.test"), 0u);
    EXPECT_EQ(runner.tenants().count(mTenant), 0u);
    EXPECT_FALSE(runner.tenantByDomain("moved.example.test", owner));

    EXPECT_FALSE(runner.addDomain(""));
    ASSERT_TRUE(runner.addDomain("Sales.Example.COM"));
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.domains().count("sales.example.com"), 1u);
    ASSERT_TRUE(runner.removeDomain("sales.example.com"));
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.domains().count("sales.example.com"), 0u);
    runner.shutdown(true);
    EXPECT_FALSE(runner.addDomain("late.example.com")) << "nothing is posted to a stopped PBX";
}

TEST_F(PbxRunnerTest, ipv6OnlyWhenEnabledAndRowsTheStackCannotServe)
{
    (void)sql("UPDATE setting SET value = 'FALSE' WHERE name = 'enable_ipv6'");
    const int dtlsPort = Vantrel::test::freeTcpPort();
    ASSERT_EQ(mDao->createTransport(transport("DTLS", dtlsPort)), DaoResult::Ok);
    auto noPort = transport("TCP", 0);
    ASSERT_EQ(mDao->createTransport(noPort), DaoResult::Ok);
    PBXRunner runner(options());
    ASSERT_EQ(runner.run(), RunResult::Ok);
    const auto open = runner.openTransports();
    EXPECT_EQ(open.count("UDP" + std::to_string(mUdpPort) + "0"), 1u);
    EXPECT_EQ(open.count("UDP" + std::to_string(mUdpPort) + "1"), 0u) << "IPv6 is off";
    EXPECT_EQ(open.size(), 1u);
    EXPECT_TRUE(stored("UDP", mUdpPort));
    EXPECT_FALSE(stored("DTLS", dtlsPort));
    EXPECT_FALSE(stored("TCP", 0));
}

TEST_F(PbxRunnerTest, aSettingsReloadAppliesTheAddressesAtOnce)
{
    PBXRunner runner(options());
    ASSERT_EQ(runner.run(), RunResult::Ok);
    EXPECT_FALSE(runner.isAllowedPeer("ipv4:10.0.0.1:5000"));
    ASSERT_EQ(mDao->updatePbxIp("10.0.0.1", false), DaoResult::Ok);
    // IP versions take effect at the next start, not at a reload.
    (void)sql("UPDATE setting SET value = 'FALSE' WHERE name = 'enable_ipv6'");
    ASSERT_TRUE(runner.updateSettings());
    ASSERT_TRUE(runner.drainCommands(30s));
    EXPECT_EQ(runner.settings()->system.pbx_ipv4, "10.0.0.1");
    EXPECT_TRUE(runner.isAllowedPeer("ipv4:10.0.0.1:5000"));
    EXPECT_FALSE(runner.isAllowedPeer("ipv4:10.0.0.10:5000")) << "addresses, not texts, are compared";
    EXPECT_TRUE(runner.isAllowedPeer("ipv6:[::1]:5000"));
    EXPECT_FALSE(runner.settings()->system.enable_ipv6);
    EXPECT_EQ(runner.openTransports().count("UDP" + std::to_string(mUdpPort) + "1"), 1u);

    // The congestion metric and tolerance are re-tuned in the running dialog layer.
    struct Congestion {
        const char* metric;
        const char* tolerance;
        std::size_t queueLimit;
        std::uint32_t waitMs;
    };
    for (const auto& c : {Congestion{"3", "50", 50, 0}, Congestion{"1", "300", 10000, 300}}) {
        (void)sql(std::string("UPDATE setting SET value = '") + c.metric +
                  "' WHERE name = 'congestion_management_metric'");
        (void)sql(std::string("UPDATE setting SET value = '") + c.tolerance +
                  "' WHERE name = 'congestion_management_tolerance'");
        ASSERT_TRUE(runner.updateSettings());
        ASSERT_TRUE(runner.drainCommands(30s));
        ASSERT_NE(runner.dialogLayer(), nullptr);
        EXPECT_EQ(runner.dialogLayer()->congestionQueueLimit(), c.queueLimit) << c.metric;
        EXPECT_EQ(runner.dialogLayer()->congestionToleranceMs(), c.waitMs) << c.metric;
    }
}

// Relays made over RPC are stored: a PBX that starts again adds the enabled ones with an
// address and a usable port, and leaves the others out.
TEST_F(PbxRunnerTest, theStoredRelaysAreAddedAgainAtStart)
{
    testing::RelayProcess relay(mBin, "pbx.vantrel.test", false);
    ASSERT_TRUE(relay.start()) << relay.console();
    const struct {
        const char* name;
        bool enabled;
        const char* ipv4;
        std::uint32_t port;
        bool added;
    } rows[] = {{"relay-on", true, "127.0.0.1", relay.rpcPort, true},
                {"relay-off", false, "127.0.0.1", relay.rpcPort, false},
                {"relay-nowhere", true, "", relay.rpcPort, false},
                {"relay-port0", true, "127.0.0.1", 0, false},
                {"relay-port70000", true, "127.0.0.1", 70000, false}};
    for (const auto& row : rows) {
        Vantrel::MediaServerRecord record;
        record.name = row.name;
        record.type = 2;
        record.enabled = row.enabled;
        record.ipv4 = row.ipv4;
        record.port = row.port;
        record.maxConcurrent = 50;
        ASSERT_EQ(mDao->createMediaServer(record), DaoResult::Ok) << row.name;
    }
    auto o = options();
    o.rpcCertificateHost = "pbx.vantrel.test";
    PBXRunner runner(o);
    ASSERT_EQ(runner.run(), RunResult::Ok);
    auto* relays = runner.mediaServers();
    ASSERT_NE(relays, nullptr);
    for (const auto& row : rows) {
        EXPECT_EQ(relays->server(row.name) != nullptr, row.added) << row.name;
    }
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return runner.isMediaServerOnline("relay-on"); }, 30s))
        << relay.console();
    runner.shutdown(true);
}

TEST_F(PbxRunnerTest, theBuiltInRelayIsKeptAliveAndStockedAcrossRestarts)
{
    // The relay beside the PBX shares its folder and certificate, as installed.
    testing::RelayProcess relay(mBin, "pbx.vantrel.test", false);
    ASSERT_TRUE(relay.start()) << relay.console();
    std::ofstream(mBin / "system.ini", std::ios::app) << "[MEDIASERVER]\nRpcPort=" << relay.rpcPort << "\n";
    auto o = options();
    o.rpcCertificateHost = "pbx.vantrel.test";
    PBXRunner runner(o);
    ASSERT_EQ(runner.run(), RunResult::Ok);
    auto stocked = [&] {
        auto* relays = runner.mediaServers();
        auto server = relays != nullptr ? relays->server("BUILT_IN_SERVER") : nullptr;
        return server && server->online() && server->stockSize(RelayStock::kStandardKind) > 0;
    };
    EXPECT_TRUE(Vantrel::test::waitFor(stocked, 30s)) << relay.console();
    runner.restart();
    ASSERT_TRUE(runner.isRunning());
    EXPECT_TRUE(Vantrel::test::waitFor(stocked, 30s)) << relay.console();
    runner.shutdown(true);
    EXPECT_EQ(runner.mediaServers(), nullptr);
    EXPECT_EQ(relay.stop(), 0) << relay.console();
}

TEST_F(PbxRunnerTest, theBuiltInRelayIsToldTheLimitOfItsStoredRecord)
{
    testing::RelayProcess relay(mBin, "pbx.vantrel.test", false);
    ASSERT_TRUE(relay.start()) << relay.console();
    std::ofstream(mBin / "system.ini", std::ios::app) << "[MEDIASERVER]\nRpcPort=" << relay.rpcPort << "\n";
    // The administrator gave the relay beside the PBX room for more calls than the default.
    (void)sql("DELETE FROM media_server WHERE name = 'BUILT_IN_SERVER' RETURNING 1");
    Vantrel::MediaServerRecord record;
    record.name = "BUILT_IN_SERVER";
    record.type = 1;
    record.port = relay.rpcPort;
    record.maxConcurrent = 7000;
    ASSERT_EQ(mDao->createMediaServer(record), DaoResult::Ok);

    const auto shownLimit = [&] { return relay.shownSessionLimit(); };
    auto o = options();
    o.rpcCertificateHost = "pbx.vantrel.test";
    PBXRunner runner(o);
    ASSERT_EQ(runner.run(), RunResult::Ok);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return shownLimit() == 7000; }, 30s)) << shownLimit();
    // A restart reads the record again.
    runner.restart();
    ASSERT_TRUE(runner.isRunning());
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return shownLimit() == 7000; }, 30s)) << shownLimit();
    // A new limit reaches a relay the PBX holds; one it does not hold cannot take it.
    EXPECT_TRUE(runner.updateMediaServerLimit("BUILT_IN_SERVER", 6000));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return shownLimit() == 6000; }, 30s)) << shownLimit();
    EXPECT_FALSE(runner.updateMediaServerLimit("relay-never-added", 6000));
    runner.shutdown(true);
    EXPECT_FALSE(runner.updateMediaServerLimit("BUILT_IN_SERVER", 5000)) << "a stopped PBX holds no relay";
    EXPECT_EQ(relay.stop(), 0) << relay.console();
}

// An extension search tells a number the tenant lacks from a read that failed.
TEST_F(PbxRunnerTest, aStoredExtensionIsFoundMissingOrUnreadable)
{
    PBXRunner runner(options());
    ASSERT_EQ(runner.run(), RunResult::Ok);
    Vantrel::ExtensionRecord e;
    e.number = "101";
    e.password = "Secret-101";
    e.profile.firstName = "Ann";
    ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok);

    DirectoryEntry found;
    ASSERT_TRUE(runner.storedExtension(mTenant, "101", found));
    EXPECT_EQ(found.number, "101");
    EXPECT_EQ(found.firstName, "Ann");
    DirectoryEntry missing;
    EXPECT_TRUE(runner.storedExtension(mTenant, "199", missing)) << "a number the tenant lacks is an answer";
    EXPECT_TRUE(missing.number.empty());
    {
        Vantrel::test::TestServiceStopped pg("pg");
        ASSERT_TRUE(pg.stopped());
        DirectoryEntry unread;
        EXPECT_FALSE(runner.storedExtension(mTenant, "198", unread)) << "a failed read is no answer";
    }
    runner.shutdown(true);
}

} // namespace
} // namespace VantPBX
