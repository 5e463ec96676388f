// The PBX's registrar and digest authentication end to end: VantPBX as a child process
// against the test run's PostgreSQL and Redis (its own Redis index), tenant "t1" with
// extensions 101 to 103; SIPp and baresip register through it.

#include "tests/pbx/PbxProcess.hpp"
#include "tests/pbx/PeerProcess.hpp"
#include "tests/pbx/ScenarioText.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/redis/Connection.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/ShellCommand.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/LoopbackServers.hpp"
#include "VtTestPaths.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kRedisDb = 1;
constexpr const char* kDomain = "t1.test";
constexpr const char* kTrustedSource = "127.0.0.2";    // listed in table acl
constexpr const char* kGuessingSource = "127.0.0.3";   // fails until blocked

std::string passwordOf(const std::string& user)
{
    return "pw-" + user + "-secret";
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

using Vantrel::test::readFile;

using Vantrel::test::runCommand;

/// The PBX with its data: a private database, Redis index 1, UDP and TCP transports.
struct World {
    explicit World(vt::testing::PgServer pg) : db(pg, "pbx_reg_e2e"), folder("pbx-reg-e2e")
    {
        redis = *vt::test::redisEndpoint(kRedisDb);
        bin = folder.path() / "bin";
        std::filesystem::create_directories(bin);
        udpPort = test::freeTcpAndUdpPort();
        tcpPort = test::freeTcpAndUdpPort();
        rpcPort = test::freeTcpAndUdpPort();
        std::ostringstream ini;
        ini << "[PBX]\nDbHost=" << pg.host << "\nDbPort=" << pg.port << "\nDbPass=" << pg.password
            << "\nDbName=" << db.name() << "\nRedisPort=" << redis.port << "\nRedisDb=" << kRedisDb
            << "\nRpcPort=" << rpcPort << "\n";
        if (!redis.password.empty())
            ini << "RedisPassword=" << redis.password << "\n";
        writeFile(bin / "system.ini", ini.str());
        std::filesystem::copy_file(identity.folder.path() / "server.crt", bin / "server.crt");
        std::filesystem::copy_file(identity.folder.path() / "server.key", bin / "server.key");
        std::string key(48, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
        writeFile(bin / "password.key", key);
        pbx = std::make_unique<PbxProcess>(bin);
        settings.database = db.name();
        settings.hostAddress = pg.host;
        settings.port = pg.port;
        settings.user = pg.user;
        settings.password = pg.password;
        settings.maxConnections = 2;
        settings.initialConnections = 1;
    }

    vt::testing::PgTestDatabase db;
    rpc::tests::TestIdentity identity;
    rpc::testkit::TempFolder folder;
    std::filesystem::path bin;
    std::uint16_t udpPort = 0, tcpPort = 0, rpcPort = 0;
    std::unique_ptr<PbxProcess> pbx;
    DBSettings settings;
    rediscpp::Endpoint redis;
    DAO dao;
};

World* sWorld = nullptr;

bool sReady = false;

/// Every case starts with this: a world that did not come up fails the case (a failure
/// in the environment alone would only skip it).
#define REQUIRE_WORLD() ASSERT_TRUE(sReady) << "the PBX world did not come up (see the set-up failure above)"

class RegistrarEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        setUpWorld();
        sReady = !::testing::Test::HasFailure();
    }
    void setUpWorld()
    {
        // The test command starts both servers; without them this test fails, never skips.
        const auto pg = vt::testing::PgServer::fromEnvironment();
        ASSERT_TRUE(pg.has_value()) << "VT_PG_PORT is not set: run through scripts/test.sh";
        ASSERT_TRUE(vt::test::redisEndpoint().has_value()) << "VT_REDIS_PORT is not set";
        sWorld = new World(*pg);
        {
            rediscpp::Connection connection(sWorld->redis);
            ASSERT_TRUE(connection.execute(rediscpp::Command("FLUSHDB")).isOk());
        }
        auto& dao = sWorld->dao;
        ASSERT_EQ(dao.init(sWorld->settings, sWorld->redis), DaoResult::Ok);
        ASSERT_EQ(dao.updatePbxIp("127.0.0.1", false), DaoResult::Ok);
        for (const auto& [protocol, port] :
             {std::pair<std::string, std::uint16_t>{"UDP", sWorld->udpPort}, {"TCP", sWorld->tcpPort}}) {
            TransportInfo t;
            t.protocol = protocol;
            t.port = port;
            ASSERT_EQ(dao.createTransport(t), DaoResult::Ok) << protocol;
        }
        TenantInfo tenant;
        tenant.name = "t1";
        tenant.password = "5f4dcc3b5aa765d61d8327deb882cf99";
        tenant.first_name = "Test";
        tenant.last_name = "Tenant";
        tenant.company_name = "Test Tenant";
        tenant.voicemail.vm_ext_id = "8000";
        tenant.moh.moh_ext_id = "8001";
        tenant.domain = kDomain;
        tenant.enabled = true;
        tenant.max_extensions = 10;
        tenant.max_concurrent_calls = 10;
        ASSERT_EQ(dao.createTenant(tenant), DaoResult::Ok);
        bool duplicate = false;
        ASSERT_EQ(dao.updateTenantDomain("t1", kDomain, duplicate), DaoResult::Ok);
        ASSERT_EQ(loadPasswordKey((sWorld->bin / "password.key").string(), PasswordProfile::Pbx),
                  PasswordKeyResult::Ok);
        for (const char* number : {"101", "102", "103"}) {
            ExtensionRecord extension;
            extension.number = number;
            extension.enabled = true;
            ASSERT_EQ(encryptPassword(passwordOf(number), extension.password), PasswordCipherResult::Ok);
            ASSERT_EQ(dao.createExtension("t1", extension), DaoResult::Ok) << number;
        }
        Persistence records;
        ASSERT_EQ(records.init(sWorld->settings), 0);
        AclRecord acl;
        acl.addr_or_peer_name = kTrustedSource;
        acl.transport = "UDP";
        ASSERT_EQ(records.createAcl(acl), PersistenceResult::Ok);
        ASSERT_TRUE(sWorld->pbx->start());
        ASSERT_TRUE(sWorld->pbx->waitRunning(60s)) << sWorld->pbx->consoleOutput();
    }
    void TearDown() override
    {
        if (sWorld != nullptr)
            (void)sWorld->pbx->stop();
        delete sWorld;
        sWorld = nullptr;
    }
};

const auto* const sEnvironment = ::testing::AddGlobalTestEnvironment(new RegistrarEnvironment);

/// Writes a scenario from its template in tests/pbx/data with the placeholders set.
std::string scenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values)
{
    auto all = values;
    all.emplace_back("@VIA@", "[local_ip]:[local_port]");   // unless set above
    const std::string text =
        VantPBX::calltest::fillMarkers(readFile(std::string(VT_SOURCE_DIR) + "/tests/pbx/data/" + name), all);
    static int sCount = 0;
    const auto path = sWorld->folder.path() / ("scenario-" + std::to_string(++sCount) + ".xml");
    writeFile(path, text);
    return path.string();
}

struct SippRun {
    std::string file;
    std::string source = "127.0.0.1";
    std::string transport = "u1";
    std::string user = "101";
    std::string aor;   // empty: the user
    std::string password;
    std::string contact;
    std::string domain = kDomain;
    int expires = 600;
    int calls = 1;
};

/// Runs SIPp to its end; 0 when every call went as its scenario says.
int sipp(const SippRun& run, std::string* errors)
{
    static int sCount = 0;
    const auto log = sWorld->folder.path() / ("sipp-" + std::to_string(++sCount) + ".log");
    const std::uint16_t port = run.transport == "u1" ? sWorld->udpPort : sWorld->tcpPort;
    const std::string contact = run.contact.empty() ? "sip:" + run.user + "@192.0.2.50:5060" : run.contact;
    std::ostringstream command;
    command << "/usr/bin/sipp 127.0.0.1:" << port << " -sf " << run.file << " -t " << run.transport << " -i "
            << run.source << " -m " << run.calls << " -r 200 -l 1 -timeout 60s -timeout_error -max_retrans 4"
            << " -nostdin -trace_err -error_file " << log.string() << " -au " << run.user << " -ap "
            << (run.password.empty() ? passwordOf(run.user) : run.password) << " -auth_uri " << run.domain << " -key domain " << run.domain
            << " -key user " << run.user << " -key aor " << (run.aor.empty() ? run.user : run.aor)
            << " -key contact " << contact << " -key expires " << run.expires;
    std::string output;
    const int rc = runCommand(command.str(), &output, 90s);
    if (errors != nullptr)
        *errors = command.str() + "\n" + output.substr(0, 2000) + "\n" + readFile(log).substr(0, 4000) +
                  "\nPBX console:\n" + sWorld->pbx->consoleOutput().substr(0, 4000);
    return rc;
}

std::vector<std::string> regInfoKeys(const std::string& aor)
{
    rediscpp::Connection connection(sWorld->redis);
    const auto reply = connection.execute(rediscpp::Command("KEYS").arg("reginfo@" + aor + "@*"));
    std::vector<std::string> keys;
    if (reply.isArray())
        for (std::size_t i = 0; i < reply.size(); ++i)
            if (const auto key = reply.stringElement(i))
                keys.emplace_back(*key);
    return keys;
}

std::int64_t ttlOf(const std::string& key)
{
    rediscpp::Connection connection(sWorld->redis);
    const auto reply = connection.execute(rediscpp::Command("TTL").arg(key));
    return reply.isInteger() ? reply.integer() : -3;
}

// ---------------------------------------------------------------------------------------

/// One REGISTER after a challenge and the answer the PBX must give.
struct DigestCase {
    const char* name;
    const char* user;
    const char* aor;
    const char* password;   // empty: the user's own
    bool viaNamesThePbx;
    const char* finalCode;
};

std::ostream& operator<<(std::ostream& os, const DigestCase& c)
{
    return os << c.name;
}

class PbxDigestRegister : public ::testing::TestWithParam<DigestCase> {};

TEST_P(PbxDigestRegister, answersAfterTheChallenge)
{
    REQUIRE_WORLD();
    const DigestCase& c = GetParam();
    SippRun run;
    std::vector<std::pair<std::string, std::string>> values{{"@FINAL@", c.finalCode}};
    if (c.viaNamesThePbx)
        values.emplace_back("@VIA@", "127.0.0.1:" + std::to_string(sWorld->udpPort));
    run.file = scenario("register_digest.xml.in", values);
    run.user = c.user;
    run.aor = c.aor;
    run.password = c.password;
    std::string errors;
    EXPECT_EQ(sipp(run, &errors), 0) << errors;
    const bool bound = std::string(c.finalCode) == "200";
    // Only an accepted binding reaches Redis, with the binding's expiry.
    if (bound) {
        ASSERT_TRUE(
            test::waitFor([&] { return !regInfoKeys(std::string("sip:") + c.aor + "@t1.test").empty(); }, 10s));
        const auto keys = regInfoKeys(std::string("sip:") + c.aor + "@t1.test");
        ASSERT_EQ(keys.size(), 1U);
        EXPECT_NE(keys[0].find("192.0.2.50"), std::string::npos) << keys[0];
        const auto ttl = ttlOf(keys[0]);
        EXPECT_GT(ttl, 500);
        EXPECT_LE(ttl, 600);
    } else {
        EXPECT_TRUE(regInfoKeys(std::string("sip:") + c.aor + "@t1.test").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PbxDigestRegister,
    ::testing::Values(DigestCase{"rightDigest", "101", "101", "", false, "200"},
                      DigestCase{"wrongPassword", "101", "101", "not-the-password", false, "403"},
                      DigestCase{"unknownUser", "199", "199", "", false, "404"},
                      DigestCase{"viaSentByNamesThePbxStillChallenged", "102", "102", "", true, "200"},
                      DigestCase{"anotherUsersAddressOfRecord", "101", "102", "", false, "403"}),
    [](const auto& info) { return std::string(info.param.name); });

// A challenge for a domain nobody serves has the phone retry for ever: such a request is
// answered 404 before any challenge, whatever its method.
TEST(PbxDigestSources, aRequestForADomainNoTenantOwnsIs404WithoutAChallenge)
{
    REQUIRE_WORLD();
    for (const char* method : {"REGISTER", "MESSAGE"}) {
        SippRun run;
        run.file = scenario("request_unknown_domain.xml.in", {{"@METHOD@", method}});
        run.domain = "nobody.test";
        std::string errors;
        EXPECT_EQ(sipp(run, &errors), 0) << method << "\n" << errors;
    }
    EXPECT_TRUE(regInfoKeys("sip:101@nobody.test").empty());
    // An address is no domain name (phones set up with an address, strangers naming a
    // trunk's host): still challenged, then unknown.
    SippRun byAddress;
    byAddress.file = scenario("register_digest.xml.in", {{"@FINAL@", "404"}});
    byAddress.domain = "192.0.2.77";
    std::string errors;
    EXPECT_EQ(sipp(byAddress, &errors), 0) << errors;
}

TEST(PbxDigestSources, aSourceInAclIsNotChallenged)
{
    REQUIRE_WORLD();
    SippRun run;
    run.file = scenario("register_trusted.xml", {});
    run.source = kTrustedSource;
    run.user = "103";
    std::string errors;
    EXPECT_EQ(sipp(run, &errors), 0) << errors;
    // Any other source is challenged: the 200 without credentials is refused to it.
    run.source = "127.0.0.1";
    EXPECT_NE(sipp(run, &errors), 0) << errors;
}

TEST(PbxDigestSources, aViaClaimingATrustedSourceIsStillChallenged)
{
    REQUIRE_WORLD();
    // Sent from 127.0.0.1 with a sent-by of its own and a received of the acl's address:
    // the stamp of the transport, not the sender's word, names the source.
    SippRun run;
    run.file = scenario("register_claimed_source.xml.in", {{"@CLAIMED@", kTrustedSource}});
    run.user = "103";
    run.contact = "sip:103@192.0.2.66:5060";
    std::string errors;
    EXPECT_EQ(sipp(run, &errors), 0) << errors;
    for (const auto& key : regInfoKeys("sip:103@t1.test"))
        EXPECT_EQ(key.find("192.0.2.66"), std::string::npos) << key;
}

TEST(PbxDigestSources, aViaNamingThePbxsOwnPortIsStillChallenged)
{
    REQUIRE_WORLD();
    // From 127.0.0.1, an address of the PBX's host, with a Via that names one of the PBX's
    // own ports and asks for no rport: only where the request came from may exempt it, and
    // that is SIPp's own port. Over TCP, so the answer comes back on the connection.
    for (const std::uint16_t claimed : {sWorld->udpPort, sWorld->tcpPort}) {
        SippRun run;
        run.file = scenario("register_claimed_port.xml.in", {{"@VIA@", "127.0.0.1:" + std::to_string(claimed)}});
        run.transport = "t1";
        run.user = "103";
        run.contact = "sip:103@192.0.2.68:5060";
        std::string errors;
        EXPECT_EQ(sipp(run, &errors), 0) << "claimed port " << claimed << "\n" << errors;
        for (const auto& key : regInfoKeys("sip:103@t1.test"))
            EXPECT_EQ(key.find("192.0.2.68"), std::string::npos) << key;
    }
}

TEST(PbxDigestSources, theThirtyFirstFailureBlocksTheSourceAndNoOther)
{
    REQUIRE_WORLD();
    SippRun wrong;
    wrong.file = scenario("register_digest.xml.in", {{"@FINAL@", "403"}});
    wrong.source = kGuessingSource;
    wrong.password = "guess";
    wrong.calls = 31;
    std::string errors;
    ASSERT_EQ(sipp(wrong, &errors), 0) << errors;
    // Blocked: the right password is refused too, without a look-up.
    SippRun right;
    right.file = wrong.file;
    right.source = kGuessingSource;
    EXPECT_EQ(sipp(right, &errors), 0) << errors;
    EXPECT_TRUE(regInfoKeys("sip:101@t1.test").empty());
    right.file = scenario("register_digest.xml.in", {{"@FINAL@", "200"}});
    right.source = "127.0.0.1";
    EXPECT_EQ(sipp(right, &errors), 0) << errors;
}

TEST(PbxRegistrarRestart, aBindingSurvivesARestartAndAnUnregisteredOneDoesNot)
{
    REQUIRE_WORLD();
    const std::string bind = scenario("register_digest.xml.in", {{"@FINAL@", "200"}});
    SippRun stay;
    stay.file = bind;
    stay.user = "101";
    stay.contact = "sip:stay@192.0.2.61:5060";
    std::string errors;
    ASSERT_EQ(sipp(stay, &errors), 0) << errors;
    SippRun gone = stay;
    gone.user = "103";
    gone.contact = "sip:gone@192.0.2.63:5060";
    ASSERT_EQ(sipp(gone, &errors), 0) << errors;
    ASSERT_TRUE(test::waitFor([] { return regInfoKeys("sip:103@t1.test").size() == 1; }, 10s));
    gone.expires = 0;   // un-REGISTER: its key goes at once
    ASSERT_EQ(sipp(gone, &errors), 0) << errors;
    ASSERT_TRUE(test::waitFor([] { return regInfoKeys("sip:103@t1.test").empty(); }, 10s));
    ASSERT_EQ(regInfoKeys("sip:101@t1.test").size(), 1U);

    ASSERT_EQ(sWorld->pbx->stop(), 0) << sWorld->pbx->consoleOutput();
    ASSERT_TRUE(sWorld->pbx->start());
    ASSERT_TRUE(sWorld->pbx->waitRunning(60s)) << sWorld->pbx->consoleOutput();

    SippRun query;
    query.file = scenario("register_query.xml.in",
                          {{"@REGEXP@", "Contact: .*sip:stay@192.0.2.61:5060"}, {"@CHECKATTR@", "check_it=\"true\""}});
    query.user = "101";
    EXPECT_EQ(sipp(query, &errors), 0) << errors;
    query.file = scenario("register_query.xml.in", {{"@REGEXP@", "Contact:"}, {"@CHECKATTR@", "check_it_inverse=\"true\""}});
    query.user = "103";
    EXPECT_EQ(sipp(query, &errors), 0) << errors;
}

/// The management RPC as the gateway reaches it: TLS to the PBX's own RPC port.
std::unique_ptr<pbxserver::PBXServerRPC::Stub> managementStub()
{
    std::shared_ptr<grpc::Channel> channel;
    EXPECT_EQ(rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(sWorld->rpcPort),
                                                 (sWorld->bin / "server.crt").string(), rpc::tests::kTestHost, channel),
              rpc::RpcCode::Ok);
    return pbxserver::PBXServerRPC::NewStub(channel);
}

template <typename Req, typename Rep, typename Method>
Rep manage(pbxserver::PBXServerRPC::Stub& stub, Method method, const Req& request)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    Rep reply;
    const grpc::Status status = (stub.*method)(&context, request, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
}

/// Writes one setting and has the PBX read its settings again, as the gateway does.
void changeSetting(const std::string& key, const std::string& value)
{
    Persistence records;
    ASSERT_EQ(records.init(sWorld->settings), 0);
    ASSERT_EQ(records.updateSetting({{key, value}}), PersistenceResult::Ok);
    auto stub = managementStub();
    const auto reply = manage<pbxserver::SettingUpdateReq, CommonServer::ServerRep>(
        *stub, &pbxserver::PBXServerRPC::Stub::SettingUpdate, pbxserver::SettingUpdateReq());
    ASSERT_EQ(reply.retcode(), 0u) << reply.description();
}

TEST(PbxDigestSources, aRegisterWithAToTagIsChallengedWhereSuchRegistersAreTaken)
{
    REQUIRE_WORLD();
    changeSetting("enable_to_tag_in_register", "TRUE");
    SippRun run;
    run.file = scenario("register_to_tag.xml", {});
    run.user = "103";
    run.contact = "sip:103@192.0.2.67:5060";
    std::string errors;
    // Until the PBX has read the setting, the tagged REGISTER is a stray in-dialog request (481).
    EXPECT_TRUE(test::waitFor([&] { return sipp(run, &errors) == 0; }, 60s)) << errors;
    for (const auto& key : regInfoKeys("sip:103@t1.test"))
        EXPECT_EQ(key.find("192.0.2.67"), std::string::npos) << key;
    changeSetting("enable_to_tag_in_register", "FALSE");
}

pbxserver::ExtensionListRep extensionPage(pbxserver::PBXServerRPC::Stub& stub, const std::string& tenant,
                                          std::uint32_t page, std::uint32_t size)
{
    pbxserver::ExtensionListReq request;
    request.set_tenantid(tenant);
    request.set_pagination(page);
    request.set_pagesize(size);
    return manage<pbxserver::ExtensionListReq, pbxserver::ExtensionListRep>(
        stub, &pbxserver::PBXServerRPC::Stub::ExtensionList, request);
}

/// Status and user agent of one extension in the tenant's first page.
std::pair<std::string, std::string> listedState(pbxserver::PBXServerRPC::Stub& stub, const std::string& number)
{
    const auto page = extensionPage(stub, "t1", 1, 100);
    for (const auto& e : page.extensions())
        if (e.extension_number() == number)
            return {e.status(), e.user_agent()};
    return {"missing", ""};
}

TEST(PbxDirectory, anExtensionIsOnlineWhileItsBindingLives)
{
    REQUIRE_WORLD();
    auto stub = managementStub();
    using State = std::pair<std::string, std::string>;
    SippRun phone;
    phone.file = scenario("register_digest.xml.in", {{"@FINAL@", "200"}});
    phone.user = "103";
    phone.contact = "sip:directory@192.0.2.73:5060";
    std::string errors;
    ASSERT_EQ(sipp(phone, &errors), 0) << errors;
    EXPECT_TRUE(test::waitFor([&] { return listedState(*stub, "103") == State{"ONLINE", "sipp-digest"}; }, 10s))
        << listedState(*stub, "103").first;
    pbxserver::ExtensionSearchReq search;
    search.set_tenantid("t1");
    search.set_extension_number("103");
    auto found = manage<pbxserver::ExtensionSearchReq, pbxserver::ExtensionSearchRep>(
        *stub, &pbxserver::PBXServerRPC::Stub::ExtensionSearch, search);
    EXPECT_EQ(found.retcode(), 0u);
    EXPECT_TRUE(found.isexist());
    EXPECT_EQ(found.status(), "ONLINE");
    EXPECT_EQ(found.user_agent(), "sipp-digest");

    phone.expires = 0;   // un-REGISTER
    ASSERT_EQ(sipp(phone, &errors), 0) << errors;
    EXPECT_TRUE(test::waitFor([&] { return listedState(*stub, "103") == State{"OFFLINE", ""}; }, 10s))
        << listedState(*stub, "103").first;

    // Three stored extensions in pages of two; the paging is checked before any read.
    const auto second = extensionPage(*stub, "t1", 2, 2);
    EXPECT_EQ(second.retcode(), 0u);
    EXPECT_EQ(second.page_count(), 2u);
    ASSERT_EQ(second.extensions_size(), 1);
    EXPECT_EQ(second.extensions(0).extension_number(), "103");
    for (const auto& [page, size] : {std::pair<std::uint32_t, std::uint32_t>{0, 10}, {1, 0}, {1, 101}})
        EXPECT_EQ(extensionPage(*stub, "no-such-tenant", page, size).retcode(), 1040001u);
    // A tenant that cannot be read is no tenant without a domain.
    const auto unknown = extensionPage(*stub, "no-such-tenant", 1, 10);
    EXPECT_EQ(unknown.retcode(), 1050002u);
    EXPECT_EQ(unknown.description(), "Service Unavailable");
    search.set_tenantid("no-such-tenant");
    found = manage<pbxserver::ExtensionSearchReq, pbxserver::ExtensionSearchRep>(
        *stub, &pbxserver::PBXServerRPC::Stub::ExtensionSearch, search);
    EXPECT_EQ(found.retcode(), 1050002u);
    EXPECT_FALSE(found.isexist());
}

TEST(PbxDirectory, aTenantSeesTheGlobalTrunksFirstAndOnlyItsOwnCalls)
{
    REQUIRE_WORLD();
    auto stub = managementStub();
    const auto trunk = [](const std::string& id, bool registers, bool global) {
        ProviderRecord p;
        p.id = id;
        p.name = id;
        p.hostName = "192.0.2.80";
        p.port = 5080;
        p.authId = "acct-" + id;
        p.registerExpiry = 120;
        p.requireRegister = registers;
        p.global = global;
        p.maxConcurrentCalls = -1;
        return p;
    };
    // Stored only: the PBX does not load them, so the registering one is not registered.
    ASSERT_EQ(sWorld->dao.createProvider("admin", trunk("dir-global", false, true)), DaoResult::Ok);
    ASSERT_EQ(sWorld->dao.createProvider("admin", trunk("dir-system", false, false)), DaoResult::Ok);
    ASSERT_EQ(sWorld->dao.createProvider("t1", trunk("dir-own", true, false)), DaoResult::Ok);
    pbxserver::ProvidersListReq list;
    list.set_tenantid("t1");
    list.set_pagination(1);
    list.set_pagesize(10);
    const auto trunks = manage<pbxserver::ProvidersListReq, pbxserver::ProvidersListRep>(
        *stub, &pbxserver::PBXServerRPC::Stub::ProvidersList, list);
    ASSERT_EQ(trunks.retcode(), 0u) << trunks.description();
    EXPECT_EQ(trunks.page_count(), 1u);
    ASSERT_EQ(trunks.providers_size(), 2);
    EXPECT_EQ(trunks.providers(0).id(), "dir-global");
    EXPECT_TRUE(trunks.providers(0).global());
    EXPECT_EQ(trunks.providers(0).status(), "Registered");
    EXPECT_EQ(trunks.providers(1).id(), "dir-own");
    EXPECT_EQ(trunks.providers(1).status(), "Un-Registered");
    list.set_tenantid("admin");
    list.set_pagesize(0);
    EXPECT_EQ((manage<pbxserver::ProvidersListReq, pbxserver::ProvidersListRep>(
                   *stub, &pbxserver::PBXServerRPC::Stub::ProvidersList, list)
                   .retcode()),
              1040001u);

    // No call runs: an empty page, and no call of another id is ended.
    pbxserver::CallSessionListReq calls;
    calls.set_tenantid("t1");
    calls.set_pagination(1);
    calls.set_pagesize(10);
    const auto none = manage<pbxserver::CallSessionListReq, pbxserver::CallSessionListRep>(
        *stub, &pbxserver::PBXServerRPC::Stub::CallSessionList, calls);
    EXPECT_EQ(none.retcode(), 0u);
    EXPECT_EQ(none.callsessions_size(), 0);
    pbxserver::CallSessionDestroyReq end;
    end.set_tenantid("t1");
    end.set_session_id(4242);
    EXPECT_EQ((manage<pbxserver::CallSessionDestroyReq, CommonServer::ServerRep>(
                   *stub, &pbxserver::PBXServerRPC::Stub::CallSessionDestroy, end)
                   .retcode()),
              1040001u);
    // A ring group that is not stored leaves the PBX's groups as they are.
    pbxserver::RingGroupsUpdateReq group;
    group.set_tenantid("t1");
    group.set_groupid("699");
    EXPECT_EQ((manage<pbxserver::RingGroupsUpdateReq, CommonServer::ServerRep>(
                   *stub, &pbxserver::PBXServerRPC::Stub::RingGroupsUpdate, group)
                   .retcode()),
              1050002u);
    // The rates are read again on the call-record thread.
    pbxserver::BillingImportReq rates;
    rates.set_tenantid("t1");
    EXPECT_EQ((manage<pbxserver::BillingImportReq, CommonServer::ServerRep>(
                   *stub, &pbxserver::PBXServerRPC::Stub::BillingImport, rates)
                   .retcode()),
              0u);
}

} // namespace
} // namespace Vantrel::e2e

namespace Vantrel::e2e {
namespace {

/// A phone program registering one extension through the PBX as its outbound proxy.
struct PhoneCase {
    const char* name;
    const char* program;
    const char* user;
    const char* transport; // udp or tcp
};

std::ostream& operator<<(std::ostream& os, const PhoneCase& c)
{
    return os << c.name;
}

PhoneAccount accountOf(const PhoneCase& c, std::uint16_t pbxPort)
{
    return PhoneAccount{c.user, kDomain, passwordOf(c.user), pbxPort, c.transport};
}

class PbxPhones : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(PbxPhones, registerAfterAChallengeAndTheirBindingReachesRedis)
{
    REQUIRE_WORLD();
    const PhoneCase& c = GetParam();
    const std::uint16_t pbxPort = std::string(c.transport) == "udp" ? sWorld->udpPort : sWorld->tcpPort;
    const std::string aor = std::string("sip:") + c.user + "@" + kDomain;
    std::unique_ptr<PeerProcess> phone;
    // A phone that lost its listening port to another test ends at once: it gets another.
    for (int attempt = 0; attempt < 3 && regInfoKeys(aor).empty(); ++attempt) {
        const auto dir = sWorld->folder.path() / (std::string(c.name) + "-" + std::to_string(attempt));
        phone = std::string(c.program) == "linphonec" ? startLinphonec(accountOf(c, pbxPort), dir)
                                                       : startBaresip(accountOf(c, pbxPort), dir);
        ASSERT_TRUE(phone->started()) << c.program << " is missing: the test command installs it";
        (void)test::waitFor([&] { return !regInfoKeys(aor).empty() || !phone->running(); }, 30s);
    }
    ASSERT_FALSE(regInfoKeys(aor).empty()) << phone->output().substr(0, 4000);
    const auto keys = regInfoKeys(aor);
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_GT(ttlOf(keys[0]), 60);
    EXPECT_TRUE(phone->running());
    phone->stop();
}

INSTANTIATE_TEST_SUITE_P(Programs, PbxPhones,
                         ::testing::Values(PhoneCase{"baresipUdp", "baresip", "101", "udp"},
                                           PhoneCase{"baresipTcp", "baresip", "102", "tcp"},
                                           PhoneCase{"linphonecUdp", "linphonec", "103", "udp"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::e2e
