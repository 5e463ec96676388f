/*
 * Runs a real PBX and media relay on loopback for the gateway tests and gives their fixtures
 * helpers that drive both over REST and SIPp. Constructing the world only prepares folders, key
 * files and the PBX's ini; starting it stores the relay's address, launches the relay and then the
 * PBX, and points the gateway world at their RPC ports. The environment hooks create and delete
 * the single world, which fixtures reach through a static pointer. The first successful fixture
 * setup opens a UDP transport over REST, and later tests in the process reuse its port.
 */
#include "tests/gateway/GatewayPbxWorld.hpp"

#include "common/util/testing/FreePort.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "pbx/media/tests/RelayProcess.hpp"
#include "VtTestPaths.hpp"

#include <rapidjson/document.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kBuiltInRelay = "BUILT_IN_SERVER";

void copyInto(const fs::path& from, const fs::path& folder)
{
    fs::copy_file(from, folder / from.filename(), fs::copy_options::overwrite_existing);
    ::chmod((folder / from.filename()).c_str(), 0600);
}

// Keeps the end of a long text, where the latest console lines are: 6001 characters become "..."
// and the last 6000.
std::string tail(const std::string& text, std::size_t size = 6000)
{
    return text.size() <= size ? text : "..." + text.substr(text.size() - size);
}

} // namespace

GatewayPbxWorld::GatewayPbxWorld(GatewayWorld& world) : mWorld(world), mFolder("gateway-pbx")
{
    mPbxBin = mFolder.path() / "pbx" / "bin";
    mRelayBin = mFolder.path() / "relay" / "bin";
    mScratch = mFolder.path() / "scratch";
    for (const auto& folder : {mPbxBin, mRelayBin, mScratch})
        fs::create_directories(folder);
    const auto identity = world.identity.folder.path();
    for (const auto& folder : {mPbxBin, mRelayBin}) {
        copyInto(identity / "server.crt", folder);
        copyInto(identity / "server.key", folder);
    }
    // The PBX deciphers the extension passwords the gateway stored.
    copyInto(world.bin() / "password.key", mPbxBin);
    // Made before the ini is composed, because its rpcPort goes into the [MEDIASERVER] section;
    // the process is launched later, in start().
    mRelay = std::make_unique<VantPBX::testing::RelayProcess>(mRelayBin, rpc::tests::kTestHost, false);
    mPbxRpcPort = test::freeTcpPort();

    const auto& db = world.dbSettings();
    const auto& redis = world.redis();
    std::ostringstream ini;
    ini << "[PBX]\nDbHost=" << db.hostAddress << "\nDbPort=" << db.port << "\nDbPass=" << db.password
        << "\nDbName=" << db.database << "\nRedisPort=" << redis.port << "\nRedisDb=" << world.redisDb() << "\n";
    if (!redis.password.empty())
        ini << "RedisPassword=" << redis.password << "\n";
    // Every phone of a case is done by the world's end: the stop need not wait out Timer M
    // of the answered INVITEs (8 s of each binary's end otherwise).
    ini << "StopGraceMs=500\n";
    ini << "RpcPort=" << mPbxRpcPort << "\nRpcCertificateHost=" << rpc::tests::kTestHost
        << "\n[MEDIASERVER]\nRpcPort=" << mRelay->rpcPort << "\n";
    // The temporary stream is closed at the end of this statement, so the ini is completely
    // written before the PBX can be launched.
    std::ofstream(mPbxBin / "system.ini") << ini.str();
    mPbx = std::make_unique<PbxProcess>(mPbxBin);
}

// An earlier stop() does no harm, since stop() acts only on processes that still run.
GatewayPbxWorld::~GatewayPbxWorld()
{
    stop();
}

std::uint16_t GatewayPbxWorld::relayRpcPort() const
{
    return mRelay->rpcPort;
}

// On failure it returns false with the reason in `why` and leaves whatever already runs to the
// destructor.
bool GatewayPbxWorld::start(std::string& why)
{
    // Before the PBX starts: it announces the relay at the stored PBX address, and the
    // gateway reaches the built-in relay as stored.
    auto& dao = mWorld.dao();
    // The stored record is read first and then changed, so that the update keeps its fields other
    // than address and port.
    MediaServerRecord relay;
    if (dao.updatePbxIp("127.0.0.1", false) != DaoResult::Ok ||
        dao.getMediaServer(kBuiltInRelay, relay) != DaoResult::Ok) {
        why = "the PBX address or the built-in relay could not be stored";
        return false;
    }
    relay.ipv4 = "127.0.0.1";
    relay.port = mRelay->rpcPort;
    if (dao.updateMediaServer(kBuiltInRelay, relay) != DaoResult::Ok) {
        why = "the built-in relay could not be stored";
        return false;
    }
    if (!mRelay->start()) {
        why = "the relay did not come up:\n" + tail(mRelay->console());
        return false;
    }
    // The waits are chained: up to 60 s for the PBX to report running, and only then up to 30 s
    // for its RPC port.
    if (!mPbx->start() || !mPbx->waitRunning(60s) || !mPbx->waitListening(mPbxRpcPort, 30s)) {
        why = "the PBX did not come up:\n" + tail(mPbx->consoleOutput());
        return false;
    }
    mWorld.useRealServices(mPbxRpcPort, mRelay->rpcPort);
    return true;
}

// The PBX goes first, so the relay is still there while it shuts down. A nonzero PBX exit code
// fails the test run; the relay's result is ignored.
void GatewayPbxWorld::stop()
{
    if (mPbx && mPbx->running()) {
        EXPECT_EQ(mPbx->stop(), 0) << tail(mPbx->consoleOutput());
    }
    if (mRelay && mRelay->running())
        (void)mRelay->stop();
}

std::string GatewayPbxWorld::output() const
{
    return "--- PBX console\n" + tail(mPbx->consoleOutput()) + "\n--- relay console\n" + tail(mRelay->console());
}

bool GatewayPbxEnvironment::beforeGateway(GatewayWorld& world, std::string& why)
{
    // The pointer is set before start(), so a world that failed to start is still found and
    // deleted by afterGateway().
    GatewayPbxTest::sPbxWorld = new GatewayPbxWorld(world);
    return GatewayPbxTest::sPbxWorld->start(why);
}

void GatewayPbxEnvironment::afterGateway()
{
    delete GatewayPbxTest::sPbxWorld;
    GatewayPbxTest::sPbxWorld = nullptr;
}

GatewayPbxWorld* GatewayPbxTest::sPbxWorld = nullptr;
// Zero means that no transport has been opened yet.
std::uint16_t GatewayPbxTest::sSipPort = 0;

GatewayPbxWorld& GatewayPbxTest::pbxWorld()
{
    return *sPbxWorld;
}

void GatewayPbxTest::SetUp()
{
    GatewayTest::SetUp();
    // A fatal assertion in the base SetUp() returns only from that function, so it has to be
    // checked here.
    if (HasFatalFailure())
        return;
    ASSERT_NE(sPbxWorld, nullptr) << sWhy;
    ASSERT_TRUE(sPbxWorld->pbx().running()) << sPbxWorld->output();
    mAdmin = adminToken();
    ASSERT_FALSE(mAdmin.empty());
    // Everything below runs until it has succeeded once per process; the admin token above is
    // fetched for each test.
    if (sSipPort != 0)
        return;
    // The system tenant needs a domain before it may hold transports.
    const auto domain = post("/api/domain/update", withToken(mAdmin, R"("domain":")" + std::string(kSystemDomain) + "\""));
    ASSERT_EQ(domain.status, 200) << domain.body;
    const auto port = test::freeTcpAndUdpPort();
    const auto made = post("/api/transports/create",
                           withToken(mAdmin, R"("protocol":"UDP","port":)" + std::to_string(port)));
    ASSERT_EQ(made.status, 200) << made.body;
    std::string screen;
    // A 200 from REST is not taken as proof that the socket is open: the port is probed with
    // OPTIONS until the PBX answers.
    ASSERT_TRUE(eventually([&] { return options(port, "u1", &screen) == 0; }))
        << "the PBX did not open UDP " << port << ":\n" << screen << sPbxWorld->output();
    // Stored only after the probe succeeded, so after a failed setup the next test tries again
    // with a fresh port.
    sSipPort = port;
}

void GatewayPbxTest::TearDown()
{
    // The null check covers tests whose SetUp() failed because there was no world.
    if (HasFailure() && sPbxWorld != nullptr)
        std::cerr << sPbxWorld->output() << "\n";
}

// Runs one SIPp call from a free local port and returns its exit code, waiting up to 90 s. The
// running number is shared by all names, so "options" may give "options-1" and the next "register"
// gives "register-2", which keeps their files in the shared scratch folder apart.
int GatewayPbxTest::sipp(const std::string& name, const std::vector<std::string>& args, std::string* output)
{
    static int sRuns = 0;
    const std::string run = name + "-" + std::to_string(++sRuns);
    std::vector<std::string> all = args;
    for (const auto& arg : {std::string("-i"), std::string("127.0.0.1"), std::string("-p"),
                            std::to_string(test::freeTcpAndUdpPort()), std::string("-m"), std::string("1")})
        all.push_back(arg);
    Sipp process(sPbxWorld->scratch(), run, all);
    const int code = process.wait(90s);
    if (output != nullptr)
        *output = process.screen() + VantPBX::calltest::readFile(sPbxWorld->scratch() / (run + "-errors.txt"));
    return code;
}

int GatewayPbxTest::options(std::uint16_t port, const std::string& transport, std::string* output)
{
    return sipp("options", {"127.0.0.1:" + std::to_string(port), "-sf", scenario("gateway/options_probe.xml"), "-t",
                            transport},
                output);
}

// The part before the first slash picks the test folder: "pbx/register_digest.xml.in" is read from
// tests/pbx/data/register_digest.xml.in. Each call writes a numbered copy, such as
// "3-register_digest.xml.in", so the same scenario with other values never overwrites one in use.
std::string GatewayPbxTest::scenario(const std::string& name,
                                     const std::vector<std::pair<std::string, std::string>>& values)
{
    static int sWritten = 0;
    const auto slash = name.find('/');
    const fs::path from = fs::path(VT_SOURCE_DIR) / "tests" / name.substr(0, slash) / "data" / name.substr(slash + 1);
    const fs::path to = sPbxWorld->scratch() / (std::to_string(++sWritten) + "-" + from.filename().string());
    return VantPBX::calltest::writeScenario(from, to, values).string();
}

std::string GatewayPbxTest::tenantWithDomain(const std::string& name, const std::string& domain,
                                             const std::string& members)
{
    const auto token = createTenant(name, "Str0ng-Pass", members);
    const auto reply = post("/api/domain/update", withToken(token, R"("domain":")" + domain + "\""));
    // Not fatal: the token is returned even if the domain was refused.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return token;
}

// `members` is JSON text without a leading comma. The assertion ends only this helper, so callers
// that must not go on wrap it in ASSERT_NO_FATAL_FAILURE.
void GatewayPbxTest::createExtension(const std::string& token, const std::string& number, const std::string& members)
{
    const auto reply = post("/api/extensions/create",
                            withToken(token, R"("extension_number":")" + number + R"(","password":")" +
                                                 passwordOf(number) + "\"" + (members.empty() ? "" : "," + members)));
    ASSERT_EQ(reply.status, 200) << reply.body;
}

int GatewayPbxTest::registerAt(const std::string& domain, const std::string& number, const std::string& final,
                               std::string* output, const std::string& contact, int expires)
{
    return sipp("register",
                {"127.0.0.1:" + std::to_string(sSipPort), "-sf",
                 scenario("pbx/register_digest.xml.in", {{"@FINAL@", final}, {"@VIA@", "[local_ip]:[local_port]"}}),
                 "-au", number, "-ap", passwordOf(number), "-auth_uri", domain, "-key", "domain", domain, "-key",
                 "user", number, "-key", "aor", number, "-key", "contact",
                 contact.empty() ? "sip:" + number + "@127.0.0.1:9" : contact, "-key", "expires",
                 std::to_string(expires)},
                output);
}

// A cache that can't be reached or listed counts as not bound, so a caller polling with
// eventually() simply tries again. The address is searched for within the stored aor, so text
// around it, such as a scheme, does not matter.
bool GatewayPbxTest::boundAt(const std::string& number, const std::string& domain)
{
    Cache cache;
    if (cache.init(world().dbSettings(), world().redis()) != 0)
        return false;
    std::vector<RegInfo> bindings;
    if (cache.listRegInfo(bindings) != Cache::kOk)
        return false;
    for (const auto& binding : bindings)
        if (binding.aor.find(number + "@" + domain) != std::string::npos)
            return true;
    return false;
}

} // namespace Vantrel::e2e
