/*
 * Prepares the data, configuration files and processes that a PBX load run needs, then answers
 * questions about their state. The order is fixed: store() fills the database, the Redis database
 * and the bin folder, and start() turns what it finds there into two ini files and two child
 * processes. Both steps stop at the first failure and return its text, leaving what was already
 * written in place. The query methods open their own connections on each call, so they read what
 * the running PBX has written and share no state with it but the database and Redis.
 */
#include "bench/pbx/PbxWorld.hpp"

#include "bench/pbx/BenchEnv.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/util/testing/FreePort.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <openssl/rand.h>
#include <pqxx/pqxx>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace Vantrel::bench {
namespace {

using namespace std::chrono_literals;
constexpr const char* kCertificateHost = "pbx.bench.test";

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before its mode changes. The files hold keys and passwords, hence owner-only
    // access.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

/// Pins every thread of `pid` to `cpus`; the threads it starts later inherit it.
bool pin(pid_t pid, const std::string& cpus)
{
    const std::string command = "taskset -a -p -c " + cpus + " " + std::to_string(pid) + " > /dev/null";
    // system() gives the shell's wait status, which is zero only when taskset ran and succeeded.
    // The caller's text goes into the command as written, so it must be a taskset list such as 2,3
    // or 4-7.
    return std::system(command.c_str()) == 0;
}

// Shared by every pool this class opens, each of which serves one thread for a short time, so two
// connections are enough.
DBSettings settingsOf(const vt::testing::PgTestDatabase& db)
{
    DBSettings s;
    s.database = db.name();
    s.hostAddress = db.server().host;
    s.port = db.server().port;
    s.user = db.server().user;
    s.password = db.server().password;
    s.maxConnections = 2;
    s.initialConnections = 1;
    return s;
}

} // namespace

PbxWorld::PbxWorld(const vt::testing::PgServer& pg, const rediscpp::Endpoint& redis,
                   const std::filesystem::path& folder)
    : mDb(pg, "pbx_callcore"), mRedis(redis), mBin(folder / "bin")
{
    std::filesystem::create_directories(mBin);
}

PbxWorld::~PbxWorld()
{
    // Runs before the members are destroyed, so the database object still exists while the
    // programs shut down. The PBX goes first because it is the relay's client. Either pointer is
    // null when start() was not reached or returned early.
    if (mPbx)
        (void)mPbx->stop(30s);
    if (mRelay)
        (void)mRelay->stop(30s);
}

std::string PbxWorld::store(const std::vector<std::pair<std::string, std::string>>& users)
{
    std::string error;
    // start() later copies server.crt and server.key out of this folder for the relay, so this
    // must have succeeded before it runs.
    if (!rpc::testkit::makeTestCertificate(mBin, kCertificateHost, error))
        return error;
    std::string key(48, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
    writeFile(mBin / "password.key", key);
    // Loads the key into this process too: encryptPassword() below depends on it, and the file
    // stays in the folder the PBX is started from.
    if (loadPasswordKey((mBin / "password.key").string(), PasswordProfile::Pbx) != PasswordKeyResult::Ok)
        return "the password key does not load";
    {
        rediscpp::Connection connection(mRedis);
        // Empties the whole selected Redis database, so the endpoint must name one that holds
        // nothing else of value. It has to come before the writes below, which would otherwise be
        // wiped.
        if (!connection.execute(rediscpp::Command("FLUSHDB")).isOk())
            return "Redis does not answer";
    }
    DAO dao;
    const auto settings = settingsOf(mDb);
    if (dao.init(settings, mRedis) != DaoResult::Ok)
        return "the data access does not open";
    if (dao.updatePbxIp("127.0.0.1", false) != DaoResult::Ok)
        return "the PBX address cannot be stored";
    mSipPort = test::freeTcpAndUdpPort();
    TransportInfo udp;
    udp.protocol = "UDP";
    udp.port = mSipPort;
    if (dao.createTransport(udp) != DaoResult::Ok)
        return "the transport cannot be stored";
    TenantInfo tenant;
    tenant.name = kTenant;
    tenant.password = "5f933566e6a228758725650790720349";
    tenant.first_name = "Bench";
    tenant.last_name = "Tenant";
    tenant.company_name = "Bench";
    tenant.voicemail.vm_ext_id = "8000";
    tenant.moh.moh_ext_id = "8001";
    tenant.domain = kDomain;
    tenant.enabled = true;
    // Leaves ten spare places above the users created below: 2041 users give a limit of 2051.
    tenant.max_extensions = static_cast<std::uint32_t>(users.size() + 10);
    tenant.max_concurrent_calls = 1000000;   // far above any load here
    if (dao.createTenant(tenant) != DaoResult::Ok)
        return "the tenant cannot be stored";
    bool duplicate = false;
    if (dao.updateTenantDomain(kTenant, kDomain, duplicate) != DaoResult::Ok)
        return "the tenant's domain cannot be stored";
    for (const auto& [number, password] : users) {
        ExtensionRecord extension;
        extension.number = number;
        extension.enabled = true;
        // The left side fills extension.password before the right side stores the record; if
        // encryption fails, nothing is written for this number.
        if (encryptPassword(password, extension.password) != PasswordCipherResult::Ok ||
            dao.createExtension(kTenant, extension) != DaoResult::Ok)
            return "extension " + number + " cannot be stored";
    }
    Persistence records;
    if (records.init(settings) != 0)
        return "the records do not open";
    AclRecord acl;
    // The load generators bind their calling side to this same address, so the two must change
    // together.
    acl.addr_or_peer_name = kCallerSource;
    acl.transport = "UDP";
    if (records.createAcl(acl) != PersistenceResult::Ok)
        return "the acl row cannot be stored";
    // The credentials in Redis, as the PBX caches them after a first look-up: the run
    // measures registrations against warm credentials, as Kamailio's are in its htable.
    Cache cache;
    if (cache.init(settings, mRedis) != 0)
        return "the cache does not open";
    // A second pass, since it reads back the rows the first loop stored: the cache then holds the
    // database's form of the credentials, not the plain password passed in.
    for (const auto& user : users) {
        ExtensionAuthRecord auth;
        if (records.retrieveExtensionAuth(kTenant, user.first, auth) != PersistenceResult::Ok ||
            cache.setExtensionAuth(kTenant, user.first, auth) != Cache::kOk)
            return "the credentials of " + user.first + " cannot be cached";
    }
    return {};
}

std::string PbxWorld::start(const std::string& cpus, unsigned relayPorts)
{
    const auto& pg = mDb.server();
    // The relay's RPC port goes into three places that must agree: its own ini, its stored record
    // and the PBX's system.ini.
    const auto rpcPort = test::freeTcpPort();
    const auto relayRpcPort = test::freeTcpPort();
    // Other test runs hold ports of the usual range: look beside it too, never in the
    // kernel's ephemeral range, where the ports handed to SIPp come from (the relay
    // binding one of those for a call made SIPp fail to bind), nor below 10000, where
    // SIPp's own media sockets lie (6000 up).
    mRelayLow = test::freeUdpPortBlock(relayPorts);
    if (mRelayLow == 0)
        mRelayLow = test::freeUdpPortBlock(relayPorts, 10000, test::ephemeralPorts().first);
    if (mRelayLow == 0)
        return "no block of " + std::to_string(relayPorts) + " free UDP ports for the relay";
    // The range is inclusive: 2000 ports from 20000 end at 21999.
    mRelayHigh = mRelayLow + relayPorts - 1;
    std::ostringstream relayIni;
    relayIni << "[media_server]\nmax_sessions=" << relayPorts << "\nsession_life_time=300\nrpc_port=" << relayRpcPort
             << "\nport_range_min=" << mRelayLow << "\nport_range_max=" << mRelayHigh << "\n";
    // A folder of its own (each program writes its console.log beside itself), with the
    // PBX's certificate: the PBX trusts the relay with it.
    const auto relayFolder = mBin.parent_path() / "relay";
    std::filesystem::create_directories(relayFolder);
    for (const char* file : {"server.crt", "server.key"})
        std::filesystem::copy_file(mBin / file, relayFolder / file, std::filesystem::copy_options::overwrite_existing);
    writeFile(relayFolder / "vantrel_media_server.ini", relayIni.str());
    // The PBX tells the relay the limit stored for it, as an administrator sizes it for the
    // relay's port range; the default of 2000 would refuse stock long before the ports run out.
    {
        DAO dao;
        if (dao.init(settingsOf(mDb), mRedis) != DaoResult::Ok)
            return "the data access does not open";
        MediaServerRecord relayRecord;
        relayRecord.name = "BUILT_IN_SERVER";
        relayRecord.type = 1;
        relayRecord.port = relayRpcPort;
        relayRecord.ipv4 = "127.0.0.1";
        relayRecord.maxConcurrent = relayPorts;
        MediaServerRecord stored;
        // A failed look-up and an empty name both count as absent, which leads to a create instead
        // of an update.
        const bool exists = dao.getMediaServer(relayRecord.name, stored) == DaoResult::Ok && !stored.name.empty();
        if ((exists ? dao.updateMediaServer(relayRecord.name, relayRecord) : dao.createMediaServer(relayRecord)) !=
            DaoResult::Ok)
            return "the built-in relay's record cannot be stored";
    }
    std::ostringstream ini;
    ini << "[PBX]\nDbHost=" << pg.host << "\nDbPort=" << pg.port << "\nDbPass=" << pg.password
        << "\nDbName=" << mDb.name() << "\nRedisPort=" << mRedis.port << "\nRedisDb=" << mRedis.database
        << "\nRedisPassword=" << mRedis.password << "\nRpcPort=" << rpcPort
        << "\nRpcCertificateHost=" << kCertificateHost << "\n";
    // VT_BENCH_PBX_UDP_RECEIVE_BUFFER: the PBX's SO_RCVBUF in bytes (its own default, 4 MiB, when unset),
    // to compare the figures with a small buffer such as the system's usual 212992.
    if (const auto buffer = envNumber("VT_BENCH_PBX_UDP_RECEIVE_BUFFER", 0); buffer > 0)
        ini << "UdpReceiveBuffer=" << buffer << "\n";
    // Opens a new ini section, so any further [PBX] key, like the optional buffer size above, must
    // be written before this line.
    ini << "[MEDIASERVER]\nRpcPort=" << relayRpcPort << "\n";
    writeFile(mBin / "system.ini", ini.str());

    // Stored in the member before it starts, so that a failed start can still be read through
    // consoles() and is stopped by the destructor. The relay listens before the PBX is launched.
    mRelay = std::make_unique<test::ServiceProgramProcess>(relayFolder, VT_RELAY_PROGRAM, "VantMediaServer");
    if (!mRelay->start() || !mRelay->waitListening(relayRpcPort, 60s))
        return "VantMediaServer did not come up:\n" + mRelay->consoleOutput();
    if (!pin(mRelay->pid(), cpus))
        return "VantMediaServer cannot be pinned to " + cpus;
    mPbx = std::make_unique<e2e::PbxProcess>(mBin);
    if (!mPbx->start() || !mPbx->waitRunning(120s))
        return "VantPBX did not come up:\n" + mPbx->consoleOutput();
    if (!pin(mPbx->pid(), cpus))
        return "VantPBX cannot be pinned to " + cpus;
    return {};
}

long PbxWorld::cachedExtensions(const std::vector<std::string>& numbers) const
{
    Cache cache;
    if (cache.init(settingsOf(mDb), mRedis) != 0)
        return -1;
    long cached = 0;
    for (const auto& number : numbers) {
        ExtensionRecord record;
        if (cache.getExtension(kTenant, number, record) == Cache::kOk)
            ++cached;
    }
    return cached;
}

bool PbxWorld::waitRoutingRead(const std::vector<std::pair<std::string, std::string>>& users,
                               std::chrono::seconds limit) const
{
    if (users.empty())
        return true;
    std::vector<std::string> sample;
    // At least 1, or fewer than 50 users would give a step of zero and an endless loop. With 2041
    // users the step is 40, which picks 52 entries, from index 0 to 2040.
    const std::size_t step = std::max<std::size_t>(1, users.size() / 50);
    for (std::size_t i = 0; i < users.size(); i += step)
        sample.push_back(users[i].first);
    // May repeat an entry already picked, as index 2040 in that example. The comparison still
    // holds, because cachedExtensions() counts a repeated number each time: 53 of 53.
    sample.push_back(users.back().first);
    const auto since = std::chrono::steady_clock::now();
    bool read = false;
    // Looks once before testing the clock, so even a zero limit gets one check. A result of -1
    // never equals the sample size and is simply retried. The one-second sleep sets the precision
    // of the printed time, which counts from entry here, so call this right after the
    // registrations.
    while (!(read = cachedExtensions(sample) == static_cast<long>(sample.size())) &&
           std::chrono::steady_clock::now() - since < limit)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("  VantPBX %s the routing records of its %zu bound users %.0f s after their REGISTERs\n",
                read ? "read" : "had not read", users.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    std::fflush(stdout);
    return read;
}

long long PbxWorld::callRecords() const
{
    try {
        pqxx::connection connection(mDb.connectionString());
        pqxx::work tx(connection);
        // count(*) yields exactly one row, as exec1 demands. The transaction only reads, so it is
        // left to end without a commit.
        return tx.exec1("SELECT count(*) FROM cdr_detail WHERE tenant_id = " + tx.quote(kTenant))[0].as<long long>();
    } catch (const std::exception&) {
        return -1;
    }
}

std::string PbxWorld::consoles() const
{
    // Keeps the beginning of each output, where start-up messages stand, and leaves out a program
    // that was never created.
    return (mPbx ? "VantPBX:\n" + mPbx->consoleOutput().substr(0, 4000) : std::string()) +
           (mRelay ? "\nVantMediaServer:\n" + mRelay->consoleOutput().substr(0, 2000) : std::string());
}

} // namespace Vantrel::bench
