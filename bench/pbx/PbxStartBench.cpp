// How long VantPBX takes from process start to "PBX is running..." and how long a
// ServerRestart round trip through the gateway's RPC client takes, with 10,000 tenants
// and 20 transports stored. Prints each run and the median; any failure ends the run
// with a non-zero code. Needs the VT_PG_* and VT_REDIS_* variables (bench/pbx/run.sh
// sets them).

#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/FreePort.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "restgateway/rpcclient/PBXServerRPCClient.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "tests/pbx/PbxProcess.hpp"

#include <openssl/rand.h>
#include <pqxx/pqxx>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTenants = 10000;
constexpr int kTransports = 20;
constexpr int kRuns = 5;
constexpr const char* kHost = "pbx.bench.test";

[[noreturn]] void fail(const std::string& why)
{
    std::cerr << "pbx_start_bench: " << why << std::endl;
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

} // namespace

int main()
{
    const auto pg = vt::testing::PgServer::fromEnvironment();
    const auto redisBase = vt::test::redisEndpoint(4);
    if (!pg || !redisBase)
        fail("VT_PG_PORT and VT_REDIS_PORT must be set (bench/pbx/run.sh)");
    vt::testing::PgTestDatabase db(*pg, "pbx_bench");
    Vantrel::rpc::testkit::TempFolder folder("pbx-bench");
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    std::string error;
    if (!Vantrel::rpc::testkit::makeTestCertificate(bin, kHost, error))
        fail(error);
    std::string key(48, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
    writeFile(bin / "password.key", key);
    const auto rpcPort = Vantrel::test::freeTcpPort();
    std::ostringstream ini;
    ini << "[PBX]\nDbHost=" << pg->host << "\nDbPort=" << pg->port << "\nDbPass=" << pg->password
        << "\nDbName=" << db.name() << "\nRedisPort=" << redisBase->port << "\nRedisDb=" << redisBase->database
        << "\nRedisPassword=" << redisBase->password << "\nRpcPort=" << rpcPort << "\n";
    writeFile(bin / "system.ini", ini.str());

    {
        pqxx::connection connection(db.connectionString());
        pqxx::work tx(connection);
        tx.exec("INSERT INTO tenant(name, domain) SELECT 'bench' || g, 'bench' || g || '.example.test' "
                "FROM generate_series(1, " + std::to_string(kTenants) + ") g");
        tx.exec("INSERT INTO tenant_option(id_tenant, name) SELECT id_tenant, name FROM tenant WHERE name LIKE 'bench%'");
        tx.commit();
    }
    Vantrel::DBSettings settings;
    settings.database = db.name();
    settings.hostAddress = pg->host;
    settings.port = pg->port;
    settings.user = pg->user;
    settings.password = pg->password;
    settings.maxConnections = 1;
    settings.initialConnections = 1;
    Vantrel::DAO dao;
    if (dao.init(settings, *redisBase) != Vantrel::DaoResult::Ok)
        fail("the data access does not open");
    {
        rediscpp::Connection connection(*redisBase);
        (void)connection.execute(rediscpp::Command("FLUSHDB"));
    }
    for (int i = 0; i < kTransports; ++i) {
        Vantrel::TransportInfo t;
        t.protocol = i % 2 == 0 ? "UDP" : "TCP";
        t.port = Vantrel::test::freeTcpPort();
        if (dao.createTransport(t) != Vantrel::DaoResult::Ok)
            fail("a transport row cannot be stored");
    }

    Vantrel::RpcClientSettings clientSettings;
    clientSettings.trustedCertificate = bin / "server.crt";
    clientSettings.serverName = kHost;
    std::vector<double> starts;
    std::vector<double> restarts;
    for (int run = 0; run < kRuns; ++run) {
        Vantrel::e2e::PbxProcess pbx(bin);
        const auto began = Clock::now();
        if (!pbx.start() || !pbx.waitRunning(120s))
            fail("VantPBX did not come up:\n" + pbx.consoleOutput());
        starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        // A fresh client per process: a channel whose server went away backs off first.
        Vantrel::PBXServerRPCClient client("127.0.0.1:" + std::to_string(rpcPort), clientSettings);
        Vantrel::CommonServer::ServerRestartReq request;
        request.set_tenantid("admin");
        Vantrel::CommonServer::ServerRep reply;
        const auto asked = Clock::now();
        if (client.ServerRestart(request, reply, 120000) != Vantrel::kCallOk || reply.retcode() != 0)
            fail("ServerRestart failed: " + std::to_string(reply.retcode()) + " " + reply.description());
        restarts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        client.Shutdown();
        if (pbx.stop(30s) != 0)
            fail("VantPBX did not stop cleanly:\n" + pbx.consoleOutput());
        std::printf("run %d: start to \"PBX is running...\" %.0f ms, ServerRestart round trip %.0f ms\n", run + 1,
                    starts.back(), restarts.back());
    }
    std::printf("VantPBX with %d tenants and %d transports: start median %.0f ms, ServerRestart median %.0f ms "
                "(target under 2000 ms each)\n",
                kTenants, kTransports, median(starts), median(restarts));
    return 0;
}
