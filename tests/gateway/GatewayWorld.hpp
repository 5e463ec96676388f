#pragma once

#include "dataaccess/records/DBSettings.hpp"
#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/redis/Connection.hpp"
#include "common/smtp/tests/SmtpTestServer.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/testing/TestServices.hpp"
#include "restgateway/testing/TestHttpClient.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "tests/gateway/GatewayProcess.hpp"
#include "tests/gateway/NginxTestServer.hpp"
#include "tests/gateway/UploadStandIn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {
class DAO;
}

namespace Vantrel::e2e {

using rpcclient::tests::eventually;
using test::HttpReply;
using test::TestHttpClient;

inline constexpr const char* kAdminPassword = "Adm1n-Initial-Pw";

/// The exact error object of `error`, as the gateway sends it.
[[nodiscard]] inline std::string errorOf(RestError error)
{
    return errorBody(error);
}

/// What a test binary asks of its world beyond the defaults.
struct GatewayWorldOptions {
    /// The real scheduler program instead of the recording service: a child process in a
    /// folder of its own, on the run's database and Redis index, with the run's certificate.
    bool realScheduler = false;
    /// The gateway's wall clock stands still from its first reading and moves only by
    /// `stepWallClock` (a preloaded shim; the gateway's monotonic clocks run on).
    bool frozenWallClock = false;
};

/// What one test binary's gateway runs against: a private PostgreSQL database
/// copied from the schema, its own Redis database index, a recording service of
/// every kind over TLS, nginx serving `webRoot()`, and the gateway program
/// itself in its own folder with a "system.ini" pointing at all of them. The
/// SMTP sink is started on demand (`startSmtp`). `GatewayWorldOptions` swap in the
/// real scheduler and a wall clock the test steps. Built once per test process by
/// the environment that VT_GATEWAY_WORLD registers; tests reach it as
/// `GatewayTest::world()`.
/// Thread: the test's main thread (the recorders lock themselves).
class GatewayWorld {
public:
    GatewayWorld(vt::testing::PgServer pg, int redisDb, const std::string& name, GatewayWorldOptions options = {});
    ~GatewayWorld();
    GatewayWorld(const GatewayWorld&) = delete;
    GatewayWorld& operator=(const GatewayWorld&) = delete;

    /// Starts the program and waits until it serves HTTP; false with its output in `why`.
    [[nodiscard]] bool startGateway(std::string& why);
    /// Stops it (SIGTERM) and answers its exit code.
    int stopGateway();
    /// With `realScheduler`: starts the scheduler program and waits until it listens;
    /// false with its output in `why`.
    [[nodiscard]] bool startScheduler(std::string& why);
    /// With `realScheduler`: the program, its folder ("bin"; its archives in "../data/backup").
    [[nodiscard]] test::ServiceProgramProcess& scheduler() { return *mScheduler; }
    [[nodiscard]] const std::filesystem::path& schedulerBin() const { return mSchedulerBin; }
    /// With `frozenWallClock`: moves the gateway's wall clock on by `seconds`.
    void stepWallClock(std::int64_t seconds);
    /// Rewrites "system.ini" with `extra` lines appended to the [GATEWAY] section;
    /// takes effect at the next start.
    void writeSystemIni(const std::string& extraGatewayLines = {});
    /// Points the gateway's PBX and relay clients at real programs on these RPC ports
    /// instead of the recorders ("system.ini" rewritten; takes effect at the next start).
    void useRealServices(std::uint16_t pbxRpcPort, std::uint16_t mediaServerRpcPort);
    /// The gateway reaches the real voicemail server at `rpcPort` instead of its recorder
    /// (from its next start).
    void useRealVoicemail(std::uint16_t rpcPort);
    /// The same for the music-on-hold server.
    void useRealMoh(std::uint16_t rpcPort);
    /// The same for the conference server ("CONF.RpcPort"; the built-in server's row is
    /// the caller's to point there).
    void useRealConference(std::uint16_t rpcPort);
    /// Points the built-in conference server's row at 127.0.0.1:`rpcPort` and the gateway
    /// there (useRealConference); false with the reason in `why`.
    [[nodiscard]] bool useBuiltInConference(std::uint16_t rpcPort, std::string& why);
    /// The gateway reaches the receptionist server on `rpcPort` instead of the recorder.
    void useRealReceptionist(std::uint16_t rpcPort);
    /// The same for the real call queue server.
    void useRealCallQueue(std::uint16_t rpcPort);

    /// A connection to the run's database and Redis index.
    [[nodiscard]] DAO& dao();
    /// The settings of the run's database.
    [[nodiscard]] const DBSettings& dbSettings() const { return mSettings; }
    /// A libpq connection string of the run's database.
    [[nodiscard]] std::string connectionString() const { return mDb.connectionString(); }
    [[nodiscard]] const rediscpp::Endpoint& redis() const { return mRedis; }
    [[nodiscard]] int redisDb() const { return mRedisDb; }
    /// The gateway's own folder ("bin"); "../data" beside it.
    [[nodiscard]] const std::filesystem::path& bin() const { return mBin; }
    [[nodiscard]] std::uint16_t httpPort() const { return mHttpPort; }
    [[nodiscard]] std::uint16_t httpsPort() const { return mHttpsPort; }
    [[nodiscard]] GatewayProcess& gateway() { return *mGateway; }
    /// What nginx serves: a file written here is at "/<name>".
    [[nodiscard]] const std::filesystem::path& webRoot() const { return mNginx->root(); }
    [[nodiscard]] NginxTestServer& nginx() { return *mNginx; }
    /// What takes the files POSTed under "/upload/" through nginx.
    [[nodiscard]] UploadStandIn& uploads() { return *mUploads; }
    /// Decrypts a stored password with the key file the program loaded.
    [[nodiscard]] std::string decryptStored(const std::string& stored) const;
    /// Encrypts a password as the program stores it.
    [[nodiscard]] std::string encryptStored(const std::string& plain) const;

    /// The SMTP sink (python3-aiosmtpd), started at the first call with `args`
    /// (e.g. {"--user","u","--password","p"} or {"--silent"}); a second call with
    /// other arguments replaces it.
    test::SmtpTestServer& startSmtp(const std::vector<std::string>& args = {});
    /// Ends the sink (a client still connected to it sees the connection close); the next
    /// `startSmtp` starts a new one.
    void stopSmtp();

    rpc::tests::TestIdentity identity;
    rpcclient::tests::TestServer<rpcclient::tests::PbxRecorder> pbx;
    rpcclient::tests::TestServer<rpcclient::tests::VoiceMailRecorder> vm;
    rpcclient::tests::TestServer<rpcclient::tests::CallQueueRecorder> cq;
    rpcclient::tests::TestServer<rpcclient::tests::ConferenceRecorder> cf;
    rpcclient::tests::TestServer<rpcclient::tests::MohRecorder> moh;
    rpcclient::tests::TestServer<rpcclient::tests::ReceptionistRecorder> vr;
    rpcclient::tests::TestServer<rpcclient::tests::MediaRecorder> ms;
    rpcclient::tests::TestServer<rpcclient::tests::SchedulerRecorder> sch;

private:
    void writeSchedulerIni();

    GatewayWorldOptions mOptions;
    vt::testing::PgTestDatabase mDb;
    rpc::testkit::TempFolder mFolder;
    int mRedisDb;
    rediscpp::Endpoint mRedis;
    DBSettings mSettings;
    std::filesystem::path mBin;
    std::uint16_t mHttpPort = 0;
    std::uint16_t mHttpsPort = 0;
    std::unique_ptr<UploadStandIn> mUploads;
    std::unique_ptr<NginxTestServer> mNginx;
    std::unique_ptr<GatewayProcess> mGateway;
    std::filesystem::path mSchedulerBin;
    std::uint16_t mSchedulerPort = 0;
    std::unique_ptr<test::ServiceProgramProcess> mScheduler;
    std::filesystem::path mWallClockFile;
    std::int64_t mWallClockOffset = 0;
    std::unique_ptr<DAO> mDao;
    std::unique_ptr<test::SmtpTestServer> mSmtp;
    std::vector<std::string> mSmtpArgs;
    int mSmtpRuns = 0;
    std::string mExtraIni;
    std::string mLastExtraGatewayLines;   // what the last system.ini was written with
    std::uint16_t mRealPbxPort = 0;          // 0: the recorder
    std::uint16_t mRealMediaServerPort = 0;  // 0: the recorder
    std::uint16_t mRealVoicemailPort = 0;    // 0: the recorder
    std::uint16_t mRealMohPort = 0;          // 0: the recorder
    std::uint16_t mRealConferencePort = 0;   // 0: the recorder
    std::uint16_t mRealReceptionistPort = 0; // 0: the recorder
    std::uint16_t mRealCallQueuePort = 0;    // 0: the recorder
};

/// While alive, every read of `table` in the run's database fails and writes to it still
/// succeed, as a store followed by a read that fails: the table is moved aside and a view
/// of its name takes its place, whose rows pass a condition that raises an error; rows
/// inserted into the (simply updatable) view reach the table. Restored at the end.
/// Thread: the test's main thread.
class TableReadsFail {
public:
    TableReadsFail(std::string connection, std::string table);
    ~TableReadsFail();
    TableReadsFail(const TableReadsFail&) = delete;
    TableReadsFail& operator=(const TableReadsFail&) = delete;

    /// False when the view could not be put in place (the reason in `why`).
    [[nodiscard]] bool active() const { return mActive; }
    [[nodiscard]] const std::string& why() const { return mWhy; }

private:
    std::string mConnection;
    std::string mTable;
    bool mActive = false;
    std::string mWhy;
};

/// Builds the world before the first test of the process and ends it after the
/// last. A missing PostgreSQL or Redis fails every test: the test command starts both.
/// A derived environment starts the programs the gateway talks to in `beforeGateway`.
class GatewayWorldEnvironment : public ::testing::Environment {
public:
    GatewayWorldEnvironment(int redisDb, std::string name, GatewayWorldOptions options = {})
        : mRedisDb(redisDb), mName(std::move(name)), mOptions(options)
    {
    }
    void SetUp() override;
    void TearDown() override;

protected:
    /// After the world is built, before the gateway starts; false with the reason in `why`.
    virtual bool beforeGateway(GatewayWorld& world, std::string& why)
    {
        (void)world;
        (void)why;
        return true;
    }
    /// Once the gateway serves HTTP, before the first test; false with the reason in `why`
    /// (the gateway is then stopped, so that every test fails with it).
    virtual bool gatewayStarted(GatewayWorld& world, std::string& why)
    {
        (void)world;
        (void)why;
        return true;
    }
    /// After the gateway stopped, before the world ends.
    virtual void afterGateway() {}

private:
    int mRedisDb;
    std::string mName;
    GatewayWorldOptions mOptions;
};

/// Base of the end-to-end tests of one route family: the world and the HTTP
/// calls every family makes.
class GatewayTest : public ::testing::Test {
public:
    [[nodiscard]] static GatewayWorld& world();
    /// Set by the environment; null when it could not be built (`why` says why).
    static GatewayWorld* sWorld;
    static std::string sWhy;

protected:
    void SetUp() override;

    static HttpReply post(const std::string& path, const std::string& body, const std::string& source = "127.0.0.1");
    static HttpReply get(const std::string& target);
    /// Imports `content` as a CSV file of `type` ("PROVIDER", ...): nginx serves it and
    /// the gateway fetches it from there.
    static HttpReply importFile(const std::string& token, const std::string& type, const std::string& content);
    static HttpReply signIn(const std::string& name, const std::string& password,
                            const std::string& source = "127.0.0.1");
    /// The token of a successful sign-in, or empty.
    [[nodiscard]] static std::string tokenOf(const HttpReply& reply);
    [[nodiscard]] static std::string adminToken();
    /// {"access_token":"<token>", <members>}
    [[nodiscard]] static std::string withToken(const std::string& token, const std::string& members = {});
    /// Creates tenant `name` through the routes (extra tenant members may follow) and signs it in.
    [[nodiscard]] static std::string createTenant(const std::string& name, const std::string& password,
                                                  const std::string& members = {});
    /// Percent-encodes a query value.
    [[nodiscard]] static std::string encode(const std::string& value);
    /// A live extension token of `tenant`'s new extension 1001, signed in through the
    /// routes; the tenant's SIP domain becomes "<tenant>.example.test". Empty on failure.
    [[nodiscard]] static std::string extensionToken(const std::string& tenant);
};

/// A refusal: 400, exactly `body`, its length, and no CORS header.
void expectRefusal(const HttpReply& reply, const std::string& body);
void expectRefusal(const HttpReply& reply, RestError error);

} // namespace Vantrel::e2e

/// One per test binary: the world of this binary on Redis database `redisDb`
/// (unique among the binaries; see tests/gateway/CMakeLists.txt).
#define VT_GATEWAY_WORLD(redisDb, name)                                                                              \
    [[maybe_unused]] static auto* const kGatewayWorldEnvironment =                                                   \
        ::testing::AddGlobalTestEnvironment(new ::Vantrel::e2e::GatewayWorldEnvironment(redisDb, name))

/// As VT_GATEWAY_WORLD, with `options` (a GatewayWorldOptions).
#define VT_GATEWAY_WORLD_WITH(redisDb, name, options)                                                                \
    [[maybe_unused]] static auto* const kGatewayWorldEnvironment = ::testing::AddGlobalTestEnvironment(               \
        new ::Vantrel::e2e::GatewayWorldEnvironment(redisDb, name, options))
