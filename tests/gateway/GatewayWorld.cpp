/*
 * Builds the surroundings of one end-to-end test process, runs the gateway program inside them and
 * gives the tests their HTTP helpers. The environment's `SetUp` constructs the world, checks its
 * helper servers, empties Redis, starts the other programs and starts the gateway last; `TearDown`
 * undoes this in reverse. A failed step leaves its reason in the static `sWhy`, and every test's
 * own `SetUp` then fails with it. Settings reach the programs through "system.ini", which is
 * rewritten whole at each change and has to be on disk before the start it is meant for. Tests act
 * over HTTP through `post` and `get`, or go straight to the database through `dao()`.
 */
#include "tests/gateway/GatewayWorld.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/FreePort.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <openssl/rand.h>
#include <pqxx/pqxx>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

// Replaces the whole file and leaves it readable and writable by its owner only.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is changed.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

// FLUSHDB empties only the database index the endpoint selects, so other indexes on the same
// server keep their keys. A connection that throws counts as a failure, like an error reply.
bool flushRedisDb(const rediscpp::Endpoint& endpoint)
{
    try {
        rediscpp::Connection connection(endpoint);
        return connection.execute(rediscpp::Command("FLUSHDB")).isOk();
    } catch (const std::exception&) {
        return false;
    }
}

// Reads the key file anew at each call. A failed read is recorded as a test failure but does not
// stop the caller.
PasswordCipher cipherOf(const std::filesystem::path& keyFile)
{
    PasswordKey key;
    EXPECT_EQ(readPasswordKeyFile(keyFile.string(), key), PasswordKeyResult::Ok);
    return PasswordCipher(key, PasswordProfile::Gateway);
}

} // namespace

// `identity` is declared ahead of the recorders, so its folder with the certificate exists when
// each of them is built from it. Nothing is started as a program here except what the helper
// objects start themselves; the gateway and the scheduler wait for `SetUp`.
GatewayWorld::GatewayWorld(vt::testing::PgServer pg, int redisDb, const std::string& name, GatewayWorldOptions options)
    : pbx(identity.folder.path()), vm(identity.folder.path()), cq(identity.folder.path()), cf(identity.folder.path()),
      moh(identity.folder.path()), vr(identity.folder.path()), ms(identity.folder.path()),
      sch(identity.folder.path()), mOptions(options), mDb(pg, name), mFolder(name), mRedisDb(redisDb)
{
    // Dereferenced unchecked: the caller must have made sure that Redis is configured, as the
    // environment's `SetUp` does before it builds a world.
    mRedis = *vt::test::redisEndpoint(redisDb);
    mBin = mFolder.path() / "bin";
    std::filesystem::create_directories(mBin);
    mHttpPort = test::freeTcpPort();
    mHttpsPort = test::freeTcpPort();
    // Comes before nginx, whose configuration takes the upload port.
    mUploads = std::make_unique<UploadStandIn>();
    mNginx = std::make_unique<NginxTestServer>(mFolder.path() / "nginx", mFolder.path() / "www", std::string(),
                                               std::string(), mUploads->port());
    std::filesystem::copy_file(identity.folder.path() / "server.crt", mBin / "server.crt");
    std::filesystem::copy_file(identity.folder.path() / "server.key", mBin / "server.key");
    // A fresh random key for each world: passwords encrypted under one world's key file cannot be
    // read with another's.
    std::string key(48, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
    writeFile(mBin / "password.key", key);
    writeFile(mBin / "admin.password", std::string(kAdminPassword) + "\n");
    if (mOptions.realScheduler) {
        // Its own installed tree: "bin" with the run's certificate, "data" beside it, and an
        // empty service folder, so a restore finds none of the services to stop.
        const auto root = mFolder.path() / "scheduler";
        mSchedulerBin = root / "bin";
        std::filesystem::create_directories(mSchedulerBin);
        std::filesystem::create_directories(root / "data" / "log");
        std::filesystem::create_directories(root / "run");
        for (const char* file : {"server.crt", "server.key", "password.key"})
            std::filesystem::copy_file(mBin / file, mSchedulerBin / file);
        // Picked before both ini files are written, since the scheduler listens on this port and
        // the gateway's "system.ini" names it.
        mSchedulerPort = test::freeTcpPort();
        writeSchedulerIni();
        mScheduler = std::make_unique<test::ServiceProgramProcess>(mSchedulerBin, VT_SCHEDULER_PROGRAM, "scheduler");
        mScheduler->setEnvironment({"VANTREL_RUN_DIR=" + (root / "run").string()});
    }
    // Needs the HTTP ports, the Redis endpoint, nginx and, with the real scheduler, its port, so
    // it follows all of them.
    writeSystemIni();
    mGateway = std::make_unique<GatewayProcess>(mBin);
    if (mOptions.frozenWallClock) {
        mWallClockFile = mFolder.path() / "wall-clock";
        // A step of zero creates the file with offset 0, so that it is there when the gateway
        // starts with the shim.
        stepWallClock(0);
        mGateway->setEnvironment({std::string("LD_PRELOAD=") + VT_WALL_CLOCK_SHIM,
                                  "VT_WALL_CLOCK_FILE=" + mWallClockFile.string(), "VT_WALL_CLOCK_FROZEN=1"});
    }

    // Used by `dao()` for the test's own connections, which are kept few.
    mSettings.database = mDb.name();
    mSettings.hostAddress = pg.host;
    mSettings.port = pg.port;
    mSettings.user = pg.user;
    mSettings.password = pg.password;
    mSettings.maxConnections = 2;
    mSettings.initialConnections = 1;
}

// Covers a world that ends with its programs still running. They are stopped in the body because
// the members they depend on, such as the database, the folder and the recorders, are destroyed
// only after it.
GatewayWorld::~GatewayWorld()
{
    if (mGateway && mGateway->running())
        (void)mGateway->stop();
    if (mScheduler && mScheduler->running())
        (void)mScheduler->stop();
    if (mDao)
        DAO::destroy(mDao);
}

// Writes the complete file from the current members, so whatever is changed must be set before the
// call. For each service a non-zero real port wins over the recorder's. Calling it without an
// argument drops earlier extra lines. Extra lines must end with a newline, because "[VOICEMAIL]"
// is appended directly after them.
void GatewayWorld::writeSystemIni(const std::string& extraGatewayLines)
{
    // Remembered so that a rewrite for another reason, such as a real service or a new HTTP port,
    // can pass the same lines again.
    mLastExtraGatewayLines = extraGatewayLines;
    std::ostringstream ini;
    const auto& db = mDb.server();
    ini << "[PBX]\nDbHost=" << db.host << "\nDbPort=" << db.port << "\nDbPass=" << db.password << "\n";
    if (!mRedis.password.empty())
        ini << "RedisPassword=" << mRedis.password << "\n";
    ini << "DbName=" << mDb.name() << "\nRedisPort=" << mRedis.port << "\nRedisDb=" << mRedisDb
        << "\nRpcPort=" << (mRealPbxPort != 0 ? mRealPbxPort : pbx.port())
        << "\n[GATEWAY]\nRestHttpPort=" << mHttpPort
        << "\nRestHttpsPort=" << mHttpsPort << "\nRestBindAddress=127.0.0.1\nRpcServerName=" << rpc::tests::kTestHost
        << "\nWebServerHost=127.0.0.1\nWebServerPort=" << mNginx->port()
        << "\nWebServerHttps=" << (mNginx->https() ? "true" : "false")
        // A service is seen online or offline within a fraction of a second, not five. Not
        // with the wall clock frozen: at that pace the gateway's stop then outlasts its grace.
        << (mOptions.frozenWallClock ? "\n" : "\nRpcKeepAliveMs=200\n")
        << extraGatewayLines << "[VOICEMAIL]\nRpcPort=" << (mRealVoicemailPort != 0 ? mRealVoicemailPort : vm.port())
        << "\n[CONF]\nRpcPort=" << (mRealConferencePort != 0 ? mRealConferencePort : cf.port())
        << "\n[IVR]\nRpcPort=" << (mRealReceptionistPort != 0 ? mRealReceptionistPort : vr.port()) << "\n[CALLQUEUE]\nRpcPort=" << (mRealCallQueuePort != 0 ? mRealCallQueuePort : cq.port()) << "\n[MOH]\nRpcPort="
        << (mRealMohPort != 0 ? mRealMohPort : moh.port()) << "\n[MEDIASERVER]\nRpcPort=" << (mRealMediaServerPort != 0 ? mRealMediaServerPort : ms.port())
        << "\n[SCHEDULER]\nRpcPort=" << (mOptions.realScheduler ? mSchedulerPort : sch.port()) << "\n";
    writeFile(mBin / "system.ini", ini.str());
}

// Both ports are replaced together; a 0 for either puts that service back on its recorder.
void GatewayWorld::useRealServices(std::uint16_t pbxRpcPort, std::uint16_t mediaServerRpcPort)
{
    mRealPbxPort = pbxRpcPort;
    mRealMediaServerPort = mediaServerRpcPort;
    writeSystemIni(mLastExtraGatewayLines);
}

void GatewayWorld::useRealVoicemail(std::uint16_t rpcPort)
{
    mRealVoicemailPort = rpcPort;
    writeSystemIni(mLastExtraGatewayLines);
}

void GatewayWorld::useRealMoh(std::uint16_t rpcPort)
{
    mRealMohPort = rpcPort;
    writeSystemIni(mLastExtraGatewayLines);
}

void GatewayWorld::useRealConference(std::uint16_t rpcPort)
{
    mRealConferencePort = rpcPort;
    writeSystemIni(mLastExtraGatewayLines);
}

// Changes the database row first and "system.ini" only once that has succeeded, so a false return
// leaves the ini file as it was.
bool GatewayWorld::useBuiltInConference(std::uint16_t rpcPort, std::string& why)
{
    // The row is read first and written back with only address and port changed, which keeps its
    // other values.
    ConfServerRecord builtIn;
    if (dao().getConfServer("BUILT_IN_SERVER", builtIn) != DaoResult::Ok) {
        why = "the built-in conference server's row cannot be read";
        return false;
    }
    builtIn.ipv4 = "127.0.0.1";
    builtIn.port = rpcPort;
    if (dao().updateConfServer("BUILT_IN_SERVER", builtIn) != DaoResult::Ok) {
        why = "the built-in conference server's row cannot be changed";
        return false;
    }
    useRealConference(rpcPort);
    return true;
}

void GatewayWorld::useRealReceptionist(std::uint16_t rpcPort)
{
    mRealReceptionistPort = rpcPort;
    writeSystemIni(mLastExtraGatewayLines);
}

void GatewayWorld::useRealCallQueue(std::uint16_t rpcPort)
{
    mRealCallQueuePort = rpcPort;
    writeSystemIni(mLastExtraGatewayLines);
}

// Names the same database and Redis index as the gateway's file, so both programs work on the same
// data.
void GatewayWorld::writeSchedulerIni()
{
    const auto& db = mDb.server();
    std::ostringstream ini;
    ini << "[PBX]\nDbHost=" << db.host << "\nDbPort=" << db.port << "\nDbPass=" << db.password
        << "\nDbName=" << mDb.name() << "\nDbUser=" << db.user << "\nRedisPort=" << mRedis.port
        << "\nRedisDb=" << mRedisDb << "\nRedisPassword=" << mRedis.password << "\n[SCHEDULER]\nRpcPort="
        << mSchedulerPort << "\nRpcHost=127.0.0.1\n";
    writeFile(mSchedulerBin / "system.ini", ini.str());
}

// Valid only in a world built with `realScheduler`; otherwise there is no process object to start.
bool GatewayWorld::startScheduler(std::string& why)
{
    if (!mScheduler->start()) {
        why = "the scheduler could not be started";
        return false;
    }
    if (!mScheduler->waitListening(mSchedulerPort, 60s)) {
        why = "the scheduler did not come up:\n" + mScheduler->consoleOutput();
        return false;
    }
    return true;
}

// Steps add up: after 0, 60 and 30 the file holds "90" followed by 30 spaces. The gateway need not
// be restarted to see a step.
void GatewayWorld::stepWallClock(std::int64_t seconds)
{
    mWallClockOffset += seconds;
    // Rewritten in place at its full width: the shim maps the file and reads it on every call.
    std::string text = std::to_string(mWallClockOffset);
    // 32 bytes hold any 64-bit number, which takes at most 20 characters with its sign. The
    // padding overwrites the digits of a longer earlier value, since the file is not truncated.
    text.resize(32, ' ');
    const int fd = ::open(mWallClockFile.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << mWallClockFile;
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Makes up to four starts. Because a retry changes the ports, `httpPort()` and `httpsPort()` are
// settled only after this returns true.
bool GatewayWorld::startGateway(std::string& why)
{
    // The ports were free when picked, but other tests run alongside: a start that lost
    // one of them in between is tried again on new ones.
    for (int attempt = 0;; ++attempt) {
        if (!mGateway->start()) {
            why = "the gateway could not be started";
            return false;
        }
        if (mGateway->waitListening(mHttpPort, 60s))
            return true;
        const std::string console = mGateway->consoleOutput();
        // Only a program that has exited and reported a taken address is worth another try. One
        // that still runs without listening, or that ended for another reason, would fail again,
        // so its output is handed back at once.
        if (attempt == 3 || mGateway->running() || console.find("Address already in use") == std::string::npos) {
            why = "the gateway did not come up:\n" + console;
            return false;
        }
        mHttpPort = test::freeTcpPort();
        mHttpsPort = test::freeTcpPort();
        // The program reads its ports from this file, so it must carry the new ones before the
        // next start; the extra lines are kept.
        writeSystemIni(mLastExtraGatewayLines);
    }
}

int GatewayWorld::stopGateway()
{
    return mGateway->stop();
}

// Connects at the first call and returns the same object afterwards. A failed `init` is recorded
// as a test failure, but the object is kept and `init` is not tried again.
DAO& GatewayWorld::dao()
{
    if (!mDao) {
        mDao = std::make_unique<DAO>();
        EXPECT_EQ(mDao->init(mSettings, mRedis), DaoResult::Ok);
    }
    return *mDao;
}

std::string GatewayWorld::decryptStored(const std::string& stored) const
{
    return cipherOf(mBin / "password.key").decrypt(stored);
}

std::string GatewayWorld::encryptStored(const std::string& plain) const
{
    return cipherOf(mBin / "password.key").encrypt(plain);
}

// The same arguments return the running sink; different ones, including none after some, end it
// and start another. A reference from an earlier call is then no longer valid.
test::SmtpTestServer& GatewayWorld::startSmtp(const std::vector<std::string>& args)
{
    if (!mSmtp || args != mSmtpArgs) {
        mSmtp.reset();
        // Each sink gets a folder of its own, "smtp-1", then "smtp-2", so mail taken by an earlier
        // one is not mixed with that of the next.
        const auto out = mFolder.path() / ("smtp-" + std::to_string(++mSmtpRuns));
        std::filesystem::create_directories(out);
        mSmtp = std::make_unique<test::SmtpTestServer>(out.string(), args);
        mSmtpArgs = args;
        EXPECT_TRUE(mSmtp->running()) << "the SMTP sink did not start";
    }
    return *mSmtp;
}

void GatewayWorld::stopSmtp()
{
    mSmtp.reset();
    mSmtpArgs.clear();
}

// Null until the environment has built a world, and null again after `TearDown`.
GatewayWorld* GatewayTest::sWorld = nullptr;
std::string GatewayTest::sWhy;

// Returns at the first failure without starting the gateway. That is enough to fail the tests,
// because `GatewayTest::SetUp` requires a running gateway and prints `sWhy`.
void GatewayWorldEnvironment::SetUp()
{
    auto pg = vt::testing::PgServer::fromEnvironment();
    if (!pg || !vt::test::redisEndpoint()) {
        GatewayTest::sWhy = "VT_PG_PORT and VT_REDIS_PORT are unset: run the tests through scripts/test.sh";
        return;
    }
    GatewayTest::sWorld = new GatewayWorld(*pg, mRedisDb, mName, mOptions);
    auto& world = *GatewayTest::sWorld;
    // The world's constructor returns no result, so the helpers it started are checked here, the
    // upload receiver before the nginx that forwards to it.
    if (world.uploads().port() == 0) {
        GatewayTest::sWhy = "the upload stand-in did not start";
        return;
    }
    if (!world.nginx().running()) {
        GatewayTest::sWhy = "nginx did not start:\n" + world.nginx().errorLog();
        return;
    }
    // Done before any program starts, so that none sees keys left by an earlier run and none loses
    // keys it has written itself.
    if (!flushRedisDb(world.redis())) {
        GatewayTest::sWhy = "the Redis database could not be emptied";
        return;
    }
    if (mOptions.realScheduler && !world.startScheduler(GatewayTest::sWhy))
        return;
    if (!beforeGateway(world, GatewayTest::sWhy))
        return;
    // When the hook refuses, stopping the gateway is what makes each test fail with the hook's
    // reason.
    if (world.startGateway(GatewayTest::sWhy) && !gatewayStarted(world, GatewayTest::sWhy))
        (void)world.stopGateway();
}

// Stops the gateway first, while the services it talks to are still up, and expects a clean exit
// code. The world is deleted last, since it holds the database and folders the programs used.
void GatewayWorldEnvironment::TearDown()
{
    if (GatewayTest::sWorld && GatewayTest::sWorld->gateway().running()) {
        EXPECT_EQ(GatewayTest::sWorld->stopGateway(), 0);
    }
    // Runs even when `SetUp` returned early, so an override must cope with programs that were
    // never started.
    afterGateway();
    if (GatewayTest::sWorld && mOptions.realScheduler && GatewayTest::sWorld->scheduler().running()) {
        EXPECT_EQ(GatewayTest::sWorld->scheduler().stop(), 0) << GatewayTest::sWorld->scheduler().consoleOutput();
    }
    delete GatewayTest::sWorld;
    GatewayTest::sWorld = nullptr;
}

// Does not check for null; inside a test the assertion in `SetUp` has already ruled that out.
GatewayWorld& GatewayTest::world()
{
    return *sWorld;
}

void GatewayTest::SetUp()
{
    // Never a skip: the test command starts every peer, so a missing one is a fault.
    ASSERT_NE(sWorld, nullptr) << sWhy;
    ASSERT_TRUE(sWorld->gateway().running()) << sWhy << sWorld->gateway().consoleOutput();
}

// The length is counted in bytes of `body`, which is sent as it stands.
HttpReply GatewayTest::post(const std::string& path, const std::string& body, const std::string& source)
{
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    return TestHttpClient::exchange(sWorld->httpPort(), request, source);
}

HttpReply GatewayTest::get(const std::string& target)
{
    return TestHttpClient::exchange(sWorld->httpPort(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The counter gives every import of the process its own name: the second is written to
// "import-2.csv" and requested as "/import-2.csv".
HttpReply GatewayTest::importFile(const std::string& token, const std::string& type, const std::string& content)
{
    static int served = 0;
    const std::string name = "import-" + std::to_string(++served) + ".csv";
    // The temporary stream is closed here, so the file is complete before the gateway is told to
    // fetch it.
    std::ofstream(sWorld->webRoot() / name, std::ios::binary) << content;
    return post("/api/import",
                withToken(token, R"("download_url_path":"/)" + name + R"(","import_type":")" + type + "\""));
}

// Name and password go into the JSON text verbatim, so a quote or backslash in them must arrive
// already escaped.
HttpReply GatewayTest::signIn(const std::string& name, const std::string& password, const std::string& source)
{
    return post("/api/account/credentials/verify",
                R"({"username":")" + name + R"(","password":")" + password + R"("})", source);
}

// Any other outcome gives an empty string: a status other than 200, a body that is not a JSON
// object, or a token that is absent or not a string.
std::string GatewayTest::tokenOf(const HttpReply& reply)
{
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    if (reply.status != 200 || !doc.IsObject() || !doc.HasMember("access_token") ||
        !doc["access_token"].IsString())
        return {};
    return doc["access_token"].GetString();
}

// Signs in anew at each call, with the password the world's constructor wrote to "admin.password".
std::string GatewayTest::adminToken()
{
    const auto token = tokenOf(signIn("admin", kAdminPassword));
    EXPECT_FALSE(token.empty());
    return token;
}

// The comma is added only when members follow: token "t" with "a":1 gives
// {"access_token":"t","a":1}, and without members {"access_token":"t"}. Callers therefore pass
// members without a leading comma or closing brace.
std::string GatewayTest::withToken(const std::string& token, const std::string& members)
{
    return R"({"access_token":")" + token + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// Failures are recorded but do not end the test; the caller gets an empty token when the new
// tenant cannot sign in.
std::string GatewayTest::createTenant(const std::string& name, const std::string& password,
                                      const std::string& members)
{
    const auto reply = post("/api/account/create",
                            withToken(adminToken(), R"("username":")" + name + R"(","password":")" + password + "\"" +
                                                        (members.empty() ? "" : "," + members)));
    EXPECT_EQ(reply.status, 200) << reply.body;
    const auto token = tokenOf(signIn(name, password));
    EXPECT_FALSE(token.empty());
    return token;
}

// Domain, extension and group are written straight to the database; only the sign-in goes through
// the gateway. The tenant must exist and must not yet have an extension 1001.
std::string GatewayTest::extensionToken(const std::string& tenant)
{
    const std::string domain = tenant + ".example.test";
    bool duplicate = false;
    EXPECT_EQ(world().dao().updateTenantDomain(tenant, domain, duplicate), DaoResult::Ok);
    ExtensionRecord extension;
    extension.number = "1001";
    // The row holds the encrypted form, made with the key file the gateway uses, while the sign-in
    // below sends the plain password.
    extension.accessPassword = world().encryptStored("Console-1001");
    EXPECT_EQ(world().dao().createExtension(tenant, extension), DaoResult::Ok);
    // Console access comes from the extension's group.
    std::vector<ExtensionGroupSummary> groups;
    EXPECT_EQ(world().dao().listExtensionGroupsOfExtension(tenant, "1001", groups), DaoResult::Ok);
    // Exactly one group is expected. This return records no failure of its own, so a caller has to
    // check for an empty token.
    if (groups.size() != 1)
        return {};
    // Filled by position, so a change to the order of the record's fields changes what is set
    // here. Id and name are kept as they were read.
    ExtensionGroupRecord group{groups[0].id, groups[0].name, "", false, true, true};
    EXPECT_EQ(world().dao().updateExtensionGroup(tenant, group.id, group), DaoResult::Ok);
    const auto token = tokenOf(signIn("1001@" + domain, "Console-1001"));
    EXPECT_FALSE(token.empty());
    return token;
}

// Letters, digits and "-_.~" stay; every other byte becomes "%" and two hex digits. A slash is
// 0x2F: the high half gives 2 and the low half 15, hence "%2F". Characters of several bytes are
// encoded byte by byte.
std::string GatewayTest::encode(const std::string& value)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        // A plain char may be negative, which `std::isalnum` does not accept and which would index
        // outside the hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// All checks are non-fatal, so one wrong refusal reports each of its differences at once.
void expectRefusal(const HttpReply& reply, const std::string& body)
{
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin"));
}

void expectRefusal(const HttpReply& reply, RestError error)
{
    expectRefusal(reply, errorBody(error));
}

// Exceptions do not leave the constructor; the caller has to check `active()`. All statements
// share one transaction, so a failure in any of them leaves the table as it was.
TableReadsFail::TableReadsFail(std::string connection, std::string table)
    : mConnection(std::move(connection)), mTable(std::move(table))
{
    try {
        pqxx::connection db(mConnection);
        pqxx::work tx(db);
        const std::string name = tx.quote_name(mTable);
        // VOLATILE keeps PostgreSQL from evaluating the condition once ahead of the rows; it is
        // called as rows are read and raises there. Inserts are not held to the condition, because
        // the view has no CHECK OPTION.
        tx.exec("CREATE OR REPLACE FUNCTION vt_test_read_fails() RETURNS boolean LANGUAGE plpgsql VOLATILE AS "
                "$$ BEGIN RAISE EXCEPTION 'reads of this table fail in this test'; END $$");
        // The rename frees the name for the view: "extensions" would become "extensions_aside" and
        // the view "extensions".
        tx.exec("ALTER TABLE " + name + " RENAME TO " + tx.quote_name(mTable + "_aside"));
        tx.exec("CREATE VIEW " + name + " AS SELECT * FROM " + tx.quote_name(mTable + "_aside") +
                " WHERE vt_test_read_fails()");
        tx.commit();
        // Set only after the commit, so the destructor never tries to undo a change that did not
        // take place.
        mActive = true;
    } catch (const std::exception& e) {
        mWhy = e.what();
    }
}

// Undoes the steps in the order their dependencies demand: the view goes first, since it holds the
// table's name and uses the function.
TableReadsFail::~TableReadsFail()
{
    if (!mActive)
        return;
    try {
        pqxx::connection db(mConnection);
        pqxx::work tx(db);
        tx.exec("DROP VIEW " + tx.quote_name(mTable));
        tx.exec("ALTER TABLE " + tx.quote_name(mTable + "_aside") + " RENAME TO " + tx.quote_name(mTable));
        tx.exec("DROP FUNCTION vt_test_read_fails()");
        tx.commit();
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the process, so the failure is reported to
        // the running test instead.
        ADD_FAILURE() << "table " << mTable << " not restored: " << e.what();
    }
}

} // namespace Vantrel::e2e
