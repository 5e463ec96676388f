// The gateway program end to end: sign-in, the frame's refusals, the tenant
// account routes with their rows, cache, usage counter and service messages,
// lockout of a remote address, and a restart that ends every token.

#include "tests/gateway/GatewayProcess.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/util/testing/FreePort.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "dataaccess/records/testing/ClashingTenantNames.hpp"
#include "restgateway/testing/TestServices.hpp"
#include "restgateway/testing/TestHttpClient.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using rpcclient::tests::CallQueueRecorder;
using rpcclient::tests::ConferenceRecorder;
using rpcclient::tests::eventually;
using rpcclient::tests::MediaRecorder;
using rpcclient::tests::MohRecorder;
using rpcclient::tests::PbxRecorder;
using rpcclient::tests::ReceptionistRecorder;
using rpcclient::tests::SchedulerRecorder;
using rpcclient::tests::TestServer;
using rpcclient::tests::VoiceMailRecorder;
using test::HttpReply;
using test::TestHttpClient;

// Drives one gateway process over plain HTTP and checks each effect from outside: the reply byte
// for byte, the row, counter or cache entry read through the test's own connections, and the
// request a recording service received. WorldEnvironment builds a World, empties its Redis index
// and starts the gateway before the first test; with no database or Redis set up, sWorld stays
// null and the fixture skips its tests. Tenants, rows and recorded messages carry over from test
// to test, so each test uses tenant names of its own. A test that stops the gateway must start it
// again, since the next one expects it running.
constexpr int kRedisDb = 13;
constexpr const char* kAdminPassword = "Adm1n-Initial-Pw";
// These bodies are compared whole, so the member order, the spacing and the wording are all part
// of what the tests hold the gateway to.
const std::string kParameterIncorrect = R"({"err_code":"1040001","msg":"Parameter incorrect"})";
const std::string kInvalidToken = R"({"err_code":"1043002","msg":"Invalid token"})";
const std::string kSignInFailed = R"({"err_code":"1041002","msg":"Sign in failed"})";
const std::string kPermissionDenied = R"({"err_code":"1043001","msg":"Permission denied"})";

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the mode is narrowed to owner read and write. Binary mode matters for the key file, whose bytes
// are random.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
}

// FLUSHDB empties the whole index the endpoint selects, so kRedisDb must name an index that
// nothing else uses during the run. A connection that throws is turned into false, which the
// assertion in SetUp then reports.
bool flushRedisDb(const rediscpp::Endpoint& endpoint)
{
    try {
        rediscpp::Connection connection(endpoint);
        return connection.execute(rediscpp::Command("FLUSHDB")).isOk();
    } catch (const std::exception&) {
        return false;
    }
}

/// Everything one run needs: a private database and Redis index, recording
/// services, the gateway's folder and the gateway itself.
struct World {
    // The recorders take their certificates from the identity's folder, which works because
    // identity is declared, and so constructed, before them. The body then fills bin with the
    // files the gateway reads at start, but leaves starting it to startGateway.
    explicit World(vt::testing::PgServer pg)
        : db(pg, "gateway_e2e"), folder("gateway-e2e"), pbx(identity.folder.path()), vm(identity.folder.path()),
          cq(identity.folder.path()), cf(identity.folder.path()), moh(identity.folder.path()),
          vr(identity.folder.path()), ms(identity.folder.path()), sch(identity.folder.path())
    {
        // The result is dereferenced unchecked: a World may be built only once Redis is known to
        // be configured, which WorldEnvironment tests through VT_REDIS_PORT. The endpoint and both
        // ports must be set before systemIni runs, because it writes them into the file.
        redis = *vt::test::redisEndpoint(kRedisDb);
        bin = folder.path() / "bin";
        std::filesystem::create_directories(bin);
        httpPort = test::freeTcpPort();
        httpsPort = test::freeTcpPort();
        writeFile(bin / "system.ini", systemIni(true));
        std::filesystem::copy_file(identity.folder.path() / "server.crt", bin / "server.crt");
        std::filesystem::copy_file(identity.folder.path() / "server.key", bin / "server.key");
        // The string is sized first so that RAND_bytes can write straight into its storage. The
        // key differs from run to run, so a test that encrypts or decrypts a stored password has
        // to read it back from this file, as runCipher does.
        std::string key(48, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 48);
        writeFile(bin / "password.key", key);
        writeFile(bin / "admin.password", std::string(kAdminPassword) + "\n");
        gateway = std::make_unique<GatewayProcess>(bin);

        // These settings are for the connections the tests open themselves, beside those of the
        // gateway, to the same database. The pool is kept small because each test opens its own
        // Persistence, DAO or Cache.
        settings.database = db.name();
        settings.hostAddress = pg.host;
        settings.port = pg.port;
        settings.user = pg.user;
        settings.password = pg.password;
        settings.maxConnections = 2;
        settings.initialConnections = 1;
    }

    // Gives each service section the port of its recorder, so what the gateway sends to a service
    // ends in a recording. RpcServerName is the host name the tests' certificate is checked
    // against, needed because the services are reached by address on this machine.
    std::string systemIni(bool withPassword) const
    {
        std::ostringstream ini;
        ini << "[PBX]\nDbHost=" << db.server().host << "\nDbPort=" << db.server().port << "\n";
        if (withPassword)
            ini << "DbPass=" << db.server().password << "\n";
        // The password line is written only when Redis has one, so a server without authentication
        // is not sent an empty password.
        if (!redis.password.empty())
            ini << "RedisPassword=" << redis.password << "\n";
        ini << "DbName=" << db.name() << "\nRedisPort=" << redis.port << "\nRedisDb=" << kRedisDb
            << "\nRpcPort=" << pbx.port() << "\n[GATEWAY]\nRestHttpPort=" << httpPort
            << "\nRestHttpsPort=" << httpsPort << "\nRestBindAddress=127.0.0.1\nRpcServerName="
            << rpc::tests::kTestHost << "\n[VOICEMAIL]\nRpcPort=" << vm.port() << "\n[CONF]\nRpcPort=" << cf.port()
            << "\n[IVR]\nRpcPort=" << vr.port() << "\n[CALLQUEUE]\nRpcPort=" << cq.port()
            << "\n[MOH]\nRpcPort=" << moh.port() << "\n[MEDIASERVER]\nRpcPort=" << ms.port()
            << "\n[SCHEDULER]\nRpcPort=" << sch.port() << "\n";
        return ini.str();
    }

    // Declaration order is a rule here: members are destroyed in reverse, so the gateway object
    // goes first, then the recorders it talks to, then its folder, the identity and last the
    // database.
    vt::testing::PgTestDatabase db;
    rpc::tests::TestIdentity identity;
    rpc::testkit::TempFolder folder;
    TestServer<PbxRecorder> pbx;
    TestServer<VoiceMailRecorder> vm;
    TestServer<CallQueueRecorder> cq;
    TestServer<ConferenceRecorder> cf;
    TestServer<MohRecorder> moh;
    TestServer<ReceptionistRecorder> vr;
    TestServer<MediaRecorder> ms;
    TestServer<SchedulerRecorder> sch;
    std::filesystem::path bin;
    std::uint16_t httpPort = 0;
    std::uint16_t httpsPort = 0;
    std::unique_ptr<GatewayProcess> gateway;
    DBSettings settings;
    rediscpp::Endpoint redis;
};

// Null means the run has no database or Redis; the helpers below dereference it without asking, so
// they may be called only after the fixture's SetUp has let the test through.
World* sWorld = nullptr;

// Used for the first start and again by tests that restart the gateway. An ASSERT returns only
// from this function, so the caller goes on after a failed start; the failure is recorded, and the
// running check in SetUp stops the following tests. Nothing is flushed here, so a restarted
// gateway finds the database and Redis as the former process left them.
void startGateway()
{
    ASSERT_TRUE(sWorld->gateway->start());
    ASSERT_TRUE(sWorld->gateway->waitListening(sWorld->httpPort, 60s)) << sWorld->gateway->consoleOutput();
}

/// One world for the whole binary: the gateway starts once.
class WorldEnvironment final : public ::testing::Environment {
public:
    // Returning early is no failure: sWorld stays null and each fixture test reports itself
    // skipped.
    void SetUp() override
    {
        auto pg = vt::testing::PgServer::fromEnvironment();
        if (!pg || !std::getenv("VT_REDIS_PORT"))
            return;
        sWorld = new World(*pg);
        // The index is emptied before the gateway starts, because records cached by an earlier run
        // would otherwise answer for tenants that this run's new database does not have.
        ASSERT_TRUE(flushRedisDb(sWorld->redis));
        startGateway();
    }

    void TearDown() override
    {
        // A gateway that a failed test left stopped is not stopped twice. A clean stop must exit
        // with 0, and it comes before the delete so that the recorders are still there while the
        // process shuts down. Deleting a null sWorld, as in a skipped run, does nothing.
        if (sWorld && sWorld->gateway->running()) {
            EXPECT_EQ(sWorld->gateway->stop(), 0);
        }
        delete sWorld;
        sWorld = nullptr;
    }
};

// Registered during static initialisation, so it is in place before the tests run. Googletest
// takes ownership of the environment, hence no delete.
[[maybe_unused]] auto* const kWorldEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

class GatewayE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sWorld)
            GTEST_SKIP() << "needs VT_PG_PORT and VT_REDIS_PORT";
        // One process serves all tests, so a gateway that died in an earlier test is reported here
        // with its console output instead of as a refused connection later on.
        ASSERT_TRUE(sWorld->gateway->running()) << sWorld->gateway->consoleOutput();
    }

    // The body is sent as given and its length is counted from it, so broken and empty JSON reach
    // the gateway unchanged. The source is the local address to connect from, which is what the
    // gateway sees as the client's address.
    static HttpReply post(const std::string& path, const std::string& body, const std::string& source = "127.0.0.1")
    {
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return TestHttpClient::exchange(sWorld->httpPort, request, source);
    }

    // The target goes into the request line unescaped, so callers must pass text that is already
    // fit for a URL; tokens are, being hexadecimal.
    static HttpReply get(const std::string& target)
    {
        return TestHttpClient::exchange(sWorld->httpPort,
                                        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }

    // Name and password are pasted between quotes without escaping, so a value with a quote or
    // backslash would break the JSON and be refused as a wrong parameter instead of a failed
    // sign-in.
    static HttpReply signIn(const std::string& name, const std::string& password,
                            const std::string& source = "127.0.0.1")
    {
        return post("/api/account/credentials/verify",
                    R"({"username":")" + name + R"(","password":")" + password + R"("})", source);
    }

    /// The token of a successful sign-in, or empty.
    static std::string tokenOf(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        if (reply.status != 200 || !doc.IsObject() || !doc.HasMember("access_token"))
            return {};
        return doc["access_token"].GetString();
    }

    // Signs in on every call. The function returns a value, so it can only use EXPECT: after a
    // failed sign-in the test goes on with an empty token and its later requests are refused too.
    static std::string adminToken()
    {
        const auto token = tokenOf(signIn("admin", kAdminPassword));
        EXPECT_FALSE(token.empty());
        return token;
    }

    // The members are JSON text without outer braces, and the comma is added only when there are
    // some. Token AB with "username":"x" gives {"access_token":"AB","username":"x"}, and without
    // members {"access_token":"AB"}.
    static std::string withToken(const std::string& token, const std::string& members = {})
    {
        return R"({"access_token":")" + token + "\"" + (members.empty() ? "" : "," + members) + "}";
    }

};

// Holds a refusal to its full form: status 400 whatever the error code, the exact body with its
// length, a closed connection, and no cross-origin header, which a successful account creation
// does carry.
void expectRefusal(const HttpReply& reply, const std::string& body)
{
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin"));
}

TEST_F(GatewayE2E, administratorSignsInWithThePasswordFromItsFile)
{
    const auto reply = signIn("admin", kAdminPassword);
    ASSERT_EQ(reply.status, 200) << reply.body << sWorld->gateway->consoleOutput();
    // The token is 32 upper-case hexadecimal digits and expires is a bare number here, whereas the
    // refresh route answers it as a string. The whole body must match, so an added or reordered
    // member fails the test.
    static const std::regex answer(
        R"(\{"access_token":"[0-9A-F]{32}","expires":600,"api_version":"8\.0","role":"administrator","username":"admin"\})");
    EXPECT_TRUE(std::regex_match(reply.body, answer)) << reply.body;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(reply.header("Connection"), "close");

    // The stored form is the salted slow hash, never the password or its MD5.
    Persistence db;
    // The row is read through a connection of the test's own, because the gateway's replies do not
    // show what form the password is stored in.
    ASSERT_EQ(db.init(sWorld->settings), 0);
    TenantInfo admin;
    ASSERT_EQ(db.retrieveTenant("admin", admin), PersistenceResult::Ok);
    // rfind with position 0 can only match at the very start, so this is a prefix test: it returns
    // 0 when the stored text begins with the scheme name and npos otherwise.
    EXPECT_EQ(admin.password.rfind("pbkdf2-sha256$", 0), 0u);
}

// One request and its expected answer. The name becomes part of the test's name, so it may hold
// only letters, digits and underscores. The body is ignored for GET.
struct RefusalCase {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    int status;
    std::string expected;
};

// Lets googletest print a failing case by its name instead of as a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.name;
}

class FrameRefusals : public GatewayE2E, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FrameRefusals, answerWithTheExactBodyAndLength)
{
    const auto& c = GetParam();
    // Any method other than POST is sent as a GET, so a case with a third method would silently
    // test the wrong request.
    const auto reply = std::string(c.method) == "POST" ? post(c.path, c.body) : get(c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.expected);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.expected.size()));
}

// The cases also fix the order of the checks. A token of 128 bytes passes the length test and is
// looked up (Invalid token), one of 129 is refused before that (Parameter incorrect). A reserved
// name or a weak password sent with the bad token X is answered for the name or password, so those
// are checked before the token. A wrong password and an unknown name get the same answer, which
// does not tell whether the name exists. An unknown path gets plain text, not JSON.
INSTANTIATE_TEST_SUITE_P(
    Gateway, FrameRefusals,
    ::testing::Values(
        RefusalCase{"emptyBody", "POST", "/api/account/sign_out", "", 400, kParameterIncorrect},
        RefusalCase{"arrayBody", "POST", "/api/account/sign_out", "[1]", 400, kParameterIncorrect},
        RefusalCase{"brokenJson", "POST", "/api/account/create", "{\"access_token\":", 400, kParameterIncorrect},
        RefusalCase{"unknownToken", "POST", "/api/account/sign_out", R"({"access_token":"0123"})", 400,
                    kInvalidToken},
        RefusalCase{"tokenOf129Bytes", "POST", "/api/account/sign_out",
                    R"({"access_token":")" + std::string(129, 'A') + "\"}", 400, kParameterIncorrect},
        RefusalCase{"tokenOf128BytesIsChecked", "POST", "/api/account/sign_out",
                    R"({"access_token":")" + std::string(128, 'A') + "\"}", 400, kInvalidToken},
        RefusalCase{"getWithoutToken", "GET", "/api/account/list?pagination=1", "", 400, kParameterIncorrect},
        RefusalCase{"listWithoutPagination", "GET", "/api/account/list?access_token=X", "", 400,
                    kParameterIncorrect},
        RefusalCase{"wrongPassword", "POST", "/api/account/credentials/verify",
                    R"({"username":"admin","password":"nope"})", 400, kSignInFailed},
        RefusalCase{"unknownName", "POST", "/api/account/credentials/verify",
                    R"({"username":"nobody","password":"Whatever1"})", 400, kSignInFailed},
        RefusalCase{"reservedNameBeforeToken", "POST", "/api/account/create",
                    R"({"access_token":"X","username":"Admin","password":"Str0ng-Pw"})", 400, kParameterIncorrect},
        RefusalCase{"weakPasswordBeforeToken", "POST", "/api/account/create",
                    R"({"access_token":"X","username":"beta","password":"abcdef"})", 400,
                    R"({"err_code":"1041003","msg":"Password is too simple"})"},
        RefusalCase{"unknownPath", "GET", "/api/nothing/here", "", 400, "Request Not Support"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one tenant from creation to removal. The exact message counts of 1 and the list count of
// 1 hold only while no earlier test of the run has created a tenant, so a test that creates one
// must be defined after this one.
TEST_F(GatewayE2E, tenantLifecycle)
{
    const std::string admin = adminToken();
    DAO dao;
    ASSERT_EQ(dao.init(sWorld->settings, sWorld->redis), DaoResult::Ok);
    PublicUsage before;
    // The counter is compared with this starting value and not with a fixed number: it must be one
    // higher after the creation and back here after the removal.
    ASSERT_EQ(dao.getPublicUsage(before), DaoResult::Ok);

    // Create.
    auto reply = post("/api/account/create",
                      withToken(admin, R"("username":"alpha","password":"Alpha-Pw1","profile":{"first_name":"Al",)"
                                       R"("timezone":"Pacific Standard Time"},"mail_server":{"smtp_server":"mx",)"
                                       R"("password_for_smtp_server":"smtp-secret","smtp_security_type":"tls"})"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");

    Persistence db;
    ASSERT_EQ(db.init(sWorld->settings), 0);
    TenantInfo row;
    ASSERT_EQ(db.retrieveTenant("alpha", row), PersistenceResult::Ok);
    EXPECT_EQ(row.password.rfind("pbkdf2-sha256$", 0), 0u);
    EXPECT_EQ(row.first_name, "Al");
    // The request gave no limit, voicemail number or music-on-hold account, so this and the next
    // two checks fix the defaults a new tenant is stored with.
    EXPECT_EQ(row.max_extensions, 1000u);
    EXPECT_EQ(row.voicemail.vm_ext_id, "999");
    EXPECT_EQ(row.moh.moh_ext_id, "moh");
    // The text "tls" of the request is stored as the number 1, and the show route turns it back
    // into "TLS" further down.
    EXPECT_EQ(row.mail_server.smtp_security_type, 1);
    // The mail password must be stored, but not as it was sent. Both checks are needed, since an
    // empty column would pass the second one alone.
    EXPECT_FALSE(row.mail_server.smtp_password.empty());
    EXPECT_NE(row.mail_server.smtp_password, "smtp-secret");
    PublicUsage after;
    ASSERT_EQ(dao.getPublicUsage(after), DaoResult::Ok);
    EXPECT_EQ(after.tenants, before.tenants + 1);

    // The services hear of it.
    EXPECT_TRUE(eventually([] { return sWorld->pbx.recording.count("CreateTenant") == 1; }));
    // The services are polled because their messages may arrive after the HTTP reply; checking the
    // count at once would make the test depend on timing.
    EXPECT_TRUE(eventually([] { return sWorld->cq.recording.count("CreateTenant") == 1; }));
    EXPECT_TRUE(eventually([] { return sWorld->vm.recording.count("CreateInstance") == 1; }));
    CS::CreateTenantReq created;
    ASSERT_TRUE(sWorld->pbx.recording.last("CreateTenant", created));
    EXPECT_EQ(created.tenantid(), "alpha");
    voicemail::CreateInstanceReq instance;
    ASSERT_TRUE(sWorld->vm.recording.last("CreateInstance", instance));
    EXPECT_EQ(instance.extensionnumber(), "999");
    // The request held no voicemail password, so the gateway made this one itself, in the same
    // 32-digit form as a token.
    EXPECT_TRUE(std::regex_match(instance.extensionpassword(), std::regex("[0-9A-F]{32}")));

    // Show fills the cache; the document carries no password.
    reply = get("/api/account/show?access_token=" + admin + "&username=alpha");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body.find(R"("password")"), std::string::npos);
    EXPECT_EQ(reply.body.find("smtp-secret"), std::string::npos);
    // The stored form of the mail password must not be shown either, so the reply is searched for
    // the column's value as well as for the clear text.
    EXPECT_EQ(reply.body.find(row.mail_server.smtp_password), std::string::npos);
    EXPECT_NE(reply.body.find(R"("smtp_security_type":"TLS")"), std::string::npos);
    Cache cache;
    // The cache is opened on its own, without the DAO, so a hit proves that the gateway's answer
    // to the show request put the record there.
    ASSERT_EQ(cache.init(sWorld->settings, sWorld->redis), 0);
    TenantInfo cached;
    EXPECT_EQ(cache.getTenant("alpha", cached), Cache::kOk);
    EXPECT_EQ(cached.first_name, "Al");

    // The tenant signs in and is held to its own tenant.
    const std::string alpha = tokenOf(signIn("alpha", "Alpha-Pw1"));
    // Stops here on an empty token: the requests below would still be refused, but with another
    // error than the missing permission they are meant to show.
    ASSERT_FALSE(alpha.empty());
    expectRefusal(get("/api/account/list?access_token=" + alpha + "&pagination=1"), kPermissionDenied);
    expectRefusal(get("/api/account/show?access_token=" + alpha + "&username=admin"), kPermissionDenied);
    expectRefusal(post("/api/account/switch", withToken(alpha, R"("username":"admin")")), kPermissionDenied);
    EXPECT_EQ(get("/api/account/show?access_token=" + alpha + "&username=alpha").status, 200);
    // Its own update cannot change its limits.
    reply = post("/api/account/update",
                 withToken(alpha, R"("username":"alpha","capability":{"max_extensions":5},"profile":{"last_name":"Z"})"));
    // The update succeeds as a whole: the limit a tenant may not set is passed over without an
    // error, while the last name sent with it is stored.
    EXPECT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(db.retrieveTenant("alpha", row), PersistenceResult::Ok);
    EXPECT_EQ(row.max_extensions, 1000u);
    EXPECT_EQ(row.last_name, "Z");
    // Its week: the days given are stored and shown in order, a day ending before it starts is refused.
    reply = post("/api/account/update",
                 withToken(alpha, R"("username":"alpha","office_hours":{"monday_from":"9:00","monday_to":"17:30",)"
                                  R"("sunday_from":"10:00","sunday_to":"12:00"})"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Times are compared as a pair: 9:00 to 8:00 ends before it starts, so the request is refused
    // and Friday stays empty in the row read below, while the Monday and Sunday times stored
    // before it remain.
    expectRefusal(post("/api/account/update",
                       withToken(alpha, R"("username":"alpha","office_hours":{"friday_from":"9:00","friday_to":"8:00"})")),
                  kParameterIncorrect);
    ASSERT_EQ(db.retrieveTenant("alpha", row), PersistenceResult::Ok);
    EXPECT_EQ(row.office_hours.mon_end, "17:30");
    EXPECT_EQ(row.office_hours.sun_start, "10:00");
    EXPECT_EQ(row.office_hours.fri_start, "");
    reply = get("/api/account/show?access_token=" + alpha + "&username=alpha");
    // Days that were never given are shown as empty strings and not left out, and the week runs
    // from Monday to Sunday. The two searches cover the beginning and the end of the object.
    EXPECT_NE(reply.body.find(R"("office_hours":{"monday_from":"9:00","monday_to":"17:30","tuesday_from":"",)"),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find(R"("saturday_to":"","sunday_from":"10:00","sunday_to":"12:00"})"), std::string::npos)
        << reply.body;

    // List, as the administrator.
    reply = get("/api/account/list?access_token=" + admin + "&pagination=1&pagesize=0");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // A page size of 0 is answered with 100. The count of 1 stands for alpha alone, so the
    // administrator's own account is not among those listed.
    EXPECT_EQ(reply.body.rfind(R"({"page_count":1,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","count":1,)", 0),
              0u)
        << reply.body;
    EXPECT_NE(reply.body.find(R"("username":"alpha")"), std::string::npos);

    // Switch the administrator's token to the tenant and back.
    reply = post("/api/account/switch", withToken(admin, R"("username":"alpha")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The token's text stays the same, only the tenant it acts for changes. The reply carries
    // "action":"switch" while it acts for another tenant and drops it on the way back. Switching
    // back is needed here, since the administrator's requests below rely on this same token.
    EXPECT_EQ(reply.body, R"({"access_token":")" + admin +
                              R"(","expires":600,"api_version":"8.0","role":"tenant","action":"switch","username":"alpha"})");
    reply = post("/api/account/switch", withToken(admin, R"("username":"admin")"));
    EXPECT_EQ(reply.body,
              R"({"access_token":")" + admin + R"(","expires":600,"api_version":"8.0","role":"administrator","username":"admin"})");

    // Disabling ends the tenant's tokens at once and tells the services.
    reply = post("/api/account/update", withToken(admin, R"("username":"alpha","enabled":false)"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Checked without polling: the tenant's token must already be refused when the reply to the
    // update has arrived.
    expectRefusal(get("/api/access_token/verify?access_token=" + alpha), kInvalidToken);
    expectRefusal(signIn("alpha", "Alpha-Pw1"), kSignInFailed);
    // At least one and not exactly one, because the tenant's own updates earlier in this test may
    // have been announced as well.
    EXPECT_TRUE(eventually([] { return sWorld->pbx.recording.count("UpdateTenant") >= 1; }));

    // Destroy.
    reply = post("/api/account/destroy", withToken(admin, R"("username":"alpha")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The row and the cached record must both be gone: a record left in Redis would keep answering
    // for a tenant that no longer exists.
    EXPECT_NE(db.retrieveTenant("alpha", row), PersistenceResult::Ok);
    EXPECT_NE(cache.getTenant("alpha", cached), Cache::kOk);
    ASSERT_EQ(dao.getPublicUsage(after), DaoResult::Ok);
    EXPECT_EQ(after.tenants, before.tenants);
    EXPECT_TRUE(eventually([] { return sWorld->pbx.recording.count("DestroyTenant") == 1; }));
    EXPECT_TRUE(eventually([] { return sWorld->cq.recording.count("DestroyTenant") == 1; }));
    // A reserved name is turned away as a wrong parameter, unlike an unknown but ordinary name,
    // which gets as far as the database error.
    expectRefusal(post("/api/account/destroy", withToken(admin, R"("username":"BUILT_IN_SERVER")")),
                  kParameterIncorrect);
    (void)dao.close();
}

class TenantLimitRefusal : public GatewayE2E, public ::testing::WithParamInterface<const char*> {};

// A limit the database cannot hold is refused by the reader: nothing is stored.
TEST_P(TenantLimitRefusal, refusedBeforeAnythingIsStored)
{
    const std::string admin = adminToken();
    const std::string bad = GetParam();
    // The case's text is pasted in as raw JSON, which is how one parameter can stand for a number,
    // a string or null. The other limits are valid, so only max_extensions can cause the refusal.
    const std::string capability = R"("capability":{"max_extensions":)" + bad +
                                   R"(,"max_concurrent_calls":20,"max_ring_groups":5,"max_virtual_receptionists":5,)"
                                   R"("max_call_queues":5,"max_conference_rooms":5})";
    expectRefusal(post("/api/account/create",
                       withToken(admin, R"("username":"limits","password":"Limits-Pw1",)" + capability)),
                  kParameterIncorrect);
    Persistence db;
    ASSERT_EQ(db.init(sWorld->settings), 0);
    TenantInfo row;
    EXPECT_NE(db.retrieveTenant("limits", row), PersistenceResult::Ok);

    // The tenant is made by whichever case runs first and reused by the others, so each case also
    // works when run alone. As every update here is refused, its limit must stay at the default of
    // 1000.
    if (db.retrieveTenant("limited", row) != PersistenceResult::Ok) {
        ASSERT_EQ(post("/api/account/create", withToken(admin, R"("username":"limited","password":"Limited-Pw1")"))
                      .status,
                  200);
    }
    expectRefusal(post("/api/account/update",
                       withToken(admin, R"("username":"limited","capability":{"max_extensions":)" + bad + "}")),
                  kParameterIncorrect);
    ASSERT_EQ(db.retrieveTenant("limited", row), PersistenceResult::Ok);
    EXPECT_EQ(row.max_extensions, 1000u);
}

// 2147483648 is 2^31, the first value too large for a signed 32-bit column, and "7" with its
// quotes is a string where a number is due. The cases are named by index, case0 to case5, because
// the values hold characters that a test name may not contain.
INSTANTIATE_TEST_SUITE_P(Gateway, TenantLimitRefusal,
                         ::testing::Values("99999999999", "2147483648", "-5", "1.5", R"("7")", "null"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

/// One unsigned member of the tenant document that is stored in an integer column.
struct StoredCountCase {
    // The part is the JSON object that holds the member, and stored reads the matching field back
    // from the row as a signed 32-bit number, the form in which an oversized value would show up
    // as negative.
    const char* name;
    const char* part;
    const char* member;
    std::function<std::int32_t(const TenantInfo&)> stored;
};
std::ostream& operator<<(std::ostream& os, const StoredCountCase& c) { return os << c.name; }

class TenantStoredCountRefusal : public GatewayE2E, public ::testing::WithParamInterface<StoredCountCase> {};

// Above 2^31 - 1 the column would hold a negative number (a negative charging unit,
// quota or retention): such a value is refused like a capability limit, nothing stored.
TEST_P(TenantStoredCountRefusal, aboveTheColumnIsRefusedBeforeAnythingIsStored)
{
    const auto& c = GetParam();
    const std::string admin = adminToken();
    Persistence db;
    ASSERT_EQ(db.init(sWorld->settings), 0);
    TenantInfo row;
    if (db.retrieveTenant("counted", row) != PersistenceResult::Ok) {
        ASSERT_EQ(post("/api/account/create", withToken(admin, R"("username":"counted","password":"Counted-Pw1")"))
                      .status,
                  200);
    }
    ASSERT_EQ(db.retrieveTenant("counted", row), PersistenceResult::Ok);
    // Read from the row instead of assuming a default, because the tenant is shared by all cases
    // and is already there when the tests are repeated in one run.
    const std::int32_t before = c.stored(row);
    // The two values lie at the ends of the range that fits 32 bits only when unsigned: 2147483648
    // is one above the signed limit, and 4294967295 would turn into -1.
    for (const char* bad : {"2147483648", "4294967295"}) {
        // Builds, for the first case, "profile":{"chronon":2147483648}. The same text is used for
        // a create and an update, so both routes are held to the limit.
        const std::string part = "\"" + std::string(c.part) + R"(":{")" + c.member + "\":" + bad + "}";
        expectRefusal(post("/api/account/create",
                           withToken(admin, R"("username":"overcount","password":"Overcount-Pw1",)" + part)),
                      kParameterIncorrect);
        TenantInfo none;
        EXPECT_NE(db.retrieveTenant("overcount", none), PersistenceResult::Ok) << bad;
        expectRefusal(post("/api/account/update", withToken(admin, R"("username":"counted",)" + part)),
                      kParameterIncorrect);
        ASSERT_EQ(db.retrieveTenant("counted", row), PersistenceResult::Ok);
        EXPECT_EQ(c.stored(row), before) << bad;
    }
    // The largest value the column holds is kept as sent.
    const std::string top = "\"" + std::string(c.part) + R"(":{")" + c.member + "\":2147483647}";
    // This accepted value guards the boundary from the other side: a check that refused one value
    // too many would pass the loop above but fail here.
    ASSERT_EQ(post("/api/account/update", withToken(admin, R"("username":"counted",)" + top)).status, 200);
    ASSERT_EQ(db.retrieveTenant("counted", row), PersistenceResult::Ok);
    EXPECT_EQ(c.stored(row), 2147483647);
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, TenantStoredCountRefusal,
    ::testing::Values(
        StoredCountCase{"chronon", "profile", "chronon", [](const TenantInfo& t) { return t.time_unit; }},
        StoredCountCase{"smtpPort", "mail_server", "smtp_server_port",
                        [](const TenantInfo& t) { return t.mail_server.smtp_port; }},
        StoredCountCase{"voicemailDays", "quota", "auto_clean_voicemail_days",
                        [](const TenantInfo& t) { return t.voicemail.vm_max_retain_duration; }},
        StoredCountCase{"recordingsQuota", "quota", "max_recordings_quota",
                        [](const TenantInfo& t) { return t.record_quota; }},
        StoredCountCase{"recordingsDays", "quota", "auto_clean_recordings_days",
                        [](const TenantInfo& t) { return t.record_max_retain_duration; }},
        StoredCountCase{"reportsQuota", "quota", "max_call_report_quota",
                        [](const TenantInfo& t) { return t.callreport_quota; }},
        StoredCountCase{"reportsDays", "quota", "auto_clean_call_reports_days",
                        [](const TenantInfo& t) { return t.callreport_max_retain_duration; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayE2E, destroyingAnUnknownTenantIsADatabaseError)
{
    // The name is well formed, so it passes the parameter check and fails only when no such tenant
    // is found to remove.
    const std::string admin = adminToken();
    expectRefusal(post("/api/account/destroy", withToken(admin, R"("username":"nosuchtenant")")),
                  R"({"err_code":"2050001","msg":"Database error"})");
}

// Names that hash alike would share every cached record key: the second is refused as a
// name that exists is, nothing of it is stored and the first tenant stays as it was.
TEST_F(GatewayE2E, nameHashingLikeAStoredTenantsIsADatabaseError)
{
    const std::string admin = adminToken();
    Persistence db;
    ASSERT_EQ(db.init(sWorld->settings), 0);
    std::vector<TenantInfo> stored;
    // The names already stored are collected and handed to the helper, since a first name that
    // clashed with another test's tenant would itself be refused and the test would fail before
    // its point.
    ASSERT_EQ(db.listTenants(stored), PersistenceResult::Ok);
    std::vector<std::string> taken;
    for (const auto& t : stored)
        taken.push_back(t.name);
    const auto [first, second] = test::clashingTenantNames("hashclash", 1, taken).front();
    DAO dao;
    ASSERT_EQ(dao.init(sWorld->settings, sWorld->redis), DaoResult::Ok);

    const auto create = [&](const std::string& name) {
        return post("/api/account/create",
                    withToken(admin, R"("username":")" + name + R"(","password":"Clash-Pw-77")"));
    };
    ASSERT_EQ(create(first).status, 200);
    TenantInfo firstRow;
    ASSERT_EQ(db.retrieveTenant(first, firstRow), PersistenceResult::Ok);
    // Taken after the first creation, so the counter must stand still over the refused second one.
    PublicUsage before;
    ASSERT_EQ(dao.getPublicUsage(before), DaoResult::Ok);

    expectRefusal(create(second), R"({"err_code":"2050001","msg":"Database error"})");
    TenantInfo row;
    // NotFound is asked for by name: a failed query would also be something other than Ok, and
    // would prove nothing about the row.
    EXPECT_EQ(db.retrieveTenant(second, row), PersistenceResult::NotFound);
    PublicUsage after;
    ASSERT_EQ(dao.getPublicUsage(after), DaoResult::Ok);
    EXPECT_EQ(after.tenants, before.tenants);
    ASSERT_EQ(db.retrieveTenant(first, row), PersistenceResult::Ok);
    // The stored password is compared with its earlier copy and the sign-in is tried as well,
    // which shows that both the row and what the gateway reads for the first tenant are unharmed.
    EXPECT_EQ(row.password, firstRow.password);
    EXPECT_EQ(tokenOf(signIn(first, "Clash-Pw-77")).empty(), false) << "the first tenant still signs in";
}

TEST_F(GatewayE2E, olderMd5PasswordSignsInOnceAndIsReplaced)
{
    const std::string admin = adminToken();
    ASSERT_EQ(post("/api/account/create", withToken(admin, R"("username":"legacy","password":"Legacy-Pw1")")).status,
              200);
    DAO dao;
    ASSERT_EQ(dao.init(sWorld->settings, sWorld->redis), DaoResult::Ok);
    TenantInfo row;
    ASSERT_EQ(dao.getTenant("legacy", row), DaoResult::Ok);
    // Planted through the DAO and not by a direct write to the database, because updateTenant also
    // drops the cached record, as addConsoleExtension relies on; the gateway would otherwise go on
    // comparing with the password it had cached.
    row.password = "5d8925676647adfcc9ab893add63e5de"; // MD5 of "hello", as older releases stored it
    row.update_profile = true;
    ASSERT_EQ(dao.updateTenant("legacy", row), DaoResult::Ok);

    // The wrong password differs only in case, so the comparison must respect case. It is tried
    // first, while the old hash is still stored, and must not disturb the sign-in that follows.
    expectRefusal(signIn("legacy", "Hello"), kSignInFailed);
    EXPECT_FALSE(tokenOf(signIn("legacy", "hello")).empty());
    ASSERT_EQ(dao.getTenant("legacy", row), DaoResult::Ok);
    // The first successful sign-in has replaced the stored value with the salted form, and the
    // sign-in after this one proves that the same password still matches it.
    EXPECT_EQ(row.password.rfind("pbkdf2-sha256$", 0), 0u);
    EXPECT_FALSE(tokenOf(signIn("legacy", "hello")).empty());
    (void)dao.close();
}

// Three failures from one address are each answered as a failed sign-in. The fourth attempt has
// the right password and is still refused, with another error, so the password no longer counts.
// The failures may still be held against this address later, so a new test that signs in remotely
// should use a different one.
TEST_F(GatewayE2E, remoteAddressIsLockedOutAfterThreeFailures)
{
    // 127.0.0.2 is not one of this host's addresses: a remote client.
    for (int i = 0; i < 3; ++i)
        expectRefusal(signIn("admin", "wrong", "127.0.0.2"), kSignInFailed);
    expectRefusal(signIn("admin", kAdminPassword, "127.0.0.2"), kPermissionDenied);
    // The local front end is never locked out.
    EXPECT_FALSE(tokenOf(signIn("admin", kAdminPassword)).empty());
}

class DeclaredClientLockout : public GatewayE2E, public ::testing::WithParamInterface<const char*> {};

// The front end's "client_ip" is counted whatever it names: declaring a loopback
// address does not escape the lockout.
TEST_P(DeclaredClientLockout, isCountedLikeARemoteAddress)
{
    const std::string declared = GetParam();
    const auto attempt = [&](const std::string& password) {
        return post("/api/account/credentials/verify",
                    R"({"username":"admin","password":")" + password + R"(","client_ip":")" + declared + R"("})");
    };
    for (int i = 0; i < 3; ++i)
        expectRefusal(attempt("wrong"), kSignInFailed);
    expectRefusal(attempt(kAdminPassword), kPermissionDenied);
    // The front end's own connection is not locked out.
    EXPECT_FALSE(tokenOf(signIn("admin", kAdminPassword)).empty());
}

// Each case declares a different address, so the failures counted for one do not bring the next
// nearer to its lockout.
INSTANTIATE_TEST_SUITE_P(Gateway, DeclaredClientLockout, ::testing::Values("127.0.0.1", "::1", "203.0.113.7"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_F(GatewayE2E, tokenRoutes)
{
    const std::string token = adminToken();
    auto reply = get("/api/access_token/verify?access_token=" + token);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
    reply = post("/api/account/token/refresh", withToken(token));
    // Here expires is a string, "600", while the sign-in reply gives the number 600; clients see
    // both forms, so each is fixed as it is.
    EXPECT_EQ(reply.body, R"({"expires":"600"})");
    reply = post("/api/account/sign_out", withToken(token));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{}");
    EXPECT_EQ(reply.header("Content-Length"), "2");
    // The same request a second time is the proof that signing out ended the token.
    expectRefusal(post("/api/account/sign_out", withToken(token)), kInvalidToken);
}

TEST_F(GatewayE2E, voicemailSettingsOfTheTenantTheTokenActsFor)
{
    const std::string admin = adminToken();
    ASSERT_EQ(post("/api/account/create", withToken(admin, R"("username":"vmten","password":"Vm-Tenant1")")).status,
              200);
    // The system tenant's settings are kept as a whole reply, since their values are not known
    // here. The same request is repeated at the end and must give the same body, which shows that
    // the updates in between touched only vmten.
    const auto adminBefore = get("/api/voice_mail/show?access_token=" + admin);
    ASSERT_EQ(adminBefore.status, 200) << adminBefore.body;
    ASSERT_EQ(post("/api/account/switch", withToken(admin, R"("username":"vmten")")).status, 200);

    auto reply = get("/api/voice_mail/show?access_token=" + admin);
    // The voicemail routes take no user name: the token alone decides whose settings are meant.
    // These are a new tenant's defaults, with number 999, a minimum of 1 second and 7 days of
    // keeping.
    EXPECT_EQ(reply.body, R"({"voice_mail_number":"999","voice_mail_not_save_if_less_seconds":1,)"
                          R"("used_voicemail_quota":0,"auto_cleaning_voicemail_days":7})");
    reply = post("/api/voice_mail/update",
                 withToken(admin, R"("voice_mail_number":"900","voice_mail_not_save_if_less_seconds":0,)"
                                  R"("auto_cleaning_voicemail_days":30)"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    reply = get("/api/voice_mail/show?access_token=" + admin);
    EXPECT_EQ(reply.body, R"({"voice_mail_number":"900","voice_mail_not_save_if_less_seconds":0,)"
                          R"("used_voicemail_quota":0,"auto_cleaning_voicemail_days":30})");
    // The account document shows the same column under another name, so the change made through
    // the voicemail route has to appear there too, and not an older cached value.
    reply = get("/api/account/show?access_token=" + admin + "&username=vmten");
    EXPECT_NE(reply.body.find(R"("auto_clean_voicemail_days":30)"), std::string::npos) << reply.body;
    for (const char* bad : {R"("voice_mail_not_save_if_less_seconds":-1)", R"("voice_mail_not_save_if_less_seconds":2.5)",
                            R"("auto_cleaning_voicemail_days":"7")",
                            // The columns are signed: these would be stored negative, a
                            // retention the voicemail server reads as none at all.
                            R"("voice_mail_not_save_if_less_seconds":4294967295)",
                            R"("auto_cleaning_voicemail_days":2147483648)"})
        expectRefusal(post("/api/voice_mail/update", withToken(admin, bad)), kParameterIncorrect);
    // Read once after all the refusals: the settings are still those of the accepted update, so
    // none of the bad values was stored, not even in part.
    EXPECT_EQ(get("/api/voice_mail/show?access_token=" + admin).body,
              R"({"voice_mail_number":"900","voice_mail_not_save_if_less_seconds":0,)"
              R"("used_voicemail_quota":0,"auto_cleaning_voicemail_days":30})");

    // Back on its own tenant the administrator sees the system tenant's settings unchanged.
    ASSERT_EQ(post("/api/account/switch", withToken(admin, R"("username":"admin")")).status, 200);
    EXPECT_EQ(get("/api/voice_mail/show?access_token=" + admin).body, adminBefore.body);
}

/// A tenant made through the routes, with a SIP domain and one extension whose
/// group gives it the management console.
struct ConsoleTenant {
    std::string name;
    std::string password;
    std::string domain;
    std::string extensionPassword;
};

/// The cipher of the run's key file, as the gateway loads it.
PasswordCipher runCipher()
{
    PasswordKey key;
    EXPECT_EQ(readPasswordKeyFile((sWorld->bin / "password.key").string(), key), PasswordKeyResult::Ok);
    return PasswordCipher(key, PasswordProfile::Gateway);
}

// Prepares the tenant directly in the store, in an order that matters: the domain first, then the
// cached tenant record, which does not know the domain yet, and then the extension and its group.
// An ASSERT here leaves only this helper, and the calling test goes on with the failure recorded.
void addConsoleExtension(DAO& dao, const ConsoleTenant& t)
{

    Persistence db;
    ASSERT_EQ(db.init(sWorld->settings), 0);
    ASSERT_EQ(db.updateTenantDomain(t.name, t.domain), PersistenceResult::Ok);
    TenantInfo tenant;
    // Only the dropping of the cached record is wanted from the update below, so the profile is
    // not marked for writing, unlike in the test that plants an older password.
    tenant.update_profile = false;
    ASSERT_EQ(dao.getTenant(t.name, tenant), DaoResult::Ok);
    ASSERT_EQ(dao.updateTenant(t.name, tenant), DaoResult::Ok) << "drops the cached record without the domain";

    ExtensionRecord extension;
    extension.number = "1001";
    extension.accessPassword = runCipher().encrypt(t.extensionPassword);
    ASSERT_FALSE(extension.accessPassword.empty());
    ASSERT_EQ(dao.createExtension(t.name, extension), DaoResult::Ok);
    std::vector<ExtensionGroupSummary> groups;
    ASSERT_EQ(dao.listExtensionGroupsOfExtension(t.name, "1001", groups), DaoResult::Ok);
    // A new extension belongs to exactly one group without being put there. That group is then
    // rewritten under its own id and name, so only its flags change.
    ASSERT_EQ(groups.size(), 1u);
    ExtensionGroupRecord group{groups[0].id, groups[0].name, "", false, true, true};
    ASSERT_EQ(dao.updateExtensionGroup(t.name, group.id, group), DaoResult::Ok);
}

TEST_F(GatewayE2E, extensionTokensEndWithTheirTenant)
{
    const std::string admin = adminToken();
    DAO dao;
    ASSERT_EQ(dao.init(sWorld->settings, sWorld->redis), DaoResult::Ok);
    // Both tenants have an extension 1001, so the number alone identifies nobody: the domain picks
    // the tenant, and the different passwords would expose a mix-up.
    const ConsoleTenant one{"extone", "Ext-One-Pw1", "extone.example.test", "Console-1001"};
    const ConsoleTenant two{"exttwo", "Ext-Two-Pw1", "exttwo.example.test", "Console-2002"};
    for (const auto* t : {&one, &two}) {
        ASSERT_EQ(post("/api/account/create",
                       withToken(admin, R"("username":")" + t->name + R"(","password":")" + t->password + "\""))
                      .status,
                  200);
        addConsoleExtension(dao, *t);
    }

    // An extension signs in with its number and domain, with or without "sip:".
    auto reply = signIn("1001@" + one.domain, one.extensionPassword);
    ASSERT_EQ(reply.status, 200) << reply.body;
    static const std::regex answer(
        R"(\{"access_token":"[0-9A-F]{32}","expires":600,"api_version":"8\.0","username":"1001","role":"extension"\})");
    EXPECT_TRUE(std::regex_match(reply.body, answer)) << reply.body;
    const std::string oneExtension = tokenOf(reply);
    const std::string twoExtension = tokenOf(signIn("sip:1001@" + two.domain, two.extensionPassword));
    ASSERT_FALSE(twoExtension.empty());
    const std::string oneAccount = tokenOf(signIn(one.name, one.password));
    const std::string twoAccount = tokenOf(signIn(two.name, two.password));
    ASSERT_FALSE(oneAccount.empty());
    ASSERT_FALSE(twoAccount.empty());
    // An extension token is no account token.
    expectRefusal(get("/api/access_token/verify?access_token=" + oneExtension), kInvalidToken);

    // In turn: no domain, an empty domain, the "sip:" prefix in the wrong place, a number the
    // tenant does not have, and a domain no tenant has. All get the same answer as a wrong
    // password.
    for (const char* refused : {"1001", "1001@", "1001@sip:extone.example.test", "1002@extone.example.test",
                                "1001@nowhere.example.test"})
        expectRefusal(signIn(refused, one.extensionPassword), kSignInFailed);
    expectRefusal(signIn("1001@" + one.domain, two.extensionPassword), kSignInFailed);

    // Serves as the test for a living token, because the refresh route accepts tokens of accounts
    // and extensions alike, while the verify route refuses an extension's.
    const auto refreshes = [](const std::string& token) {
        return post("/api/account/token/refresh", withToken(token)).status == 200;
    };
    // All four tokens are shown to work first; without this, the refusals below could not be put
    // down to the disabling or the removal.
    for (const auto* token : {&oneExtension, &twoExtension, &oneAccount, &twoAccount})
        EXPECT_TRUE(refreshes(*token));

    // Disabling the first tenant ends its account and extension tokens only.
    ASSERT_EQ(post("/api/account/update", withToken(admin, R"("username":"extone","enabled":false)")).status, 200);
    EXPECT_FALSE(refreshes(oneExtension));
    EXPECT_FALSE(refreshes(oneAccount));
    // The second tenant's tokens are checked in the same breath, so ending every token instead of
    // the first tenant's alone would be noticed.
    EXPECT_TRUE(refreshes(twoExtension));
    EXPECT_TRUE(refreshes(twoAccount));

    // Destroying the second ends its tokens too.
    ASSERT_EQ(post("/api/account/destroy", withToken(admin, R"("username":"exttwo")")).status, 200);
    EXPECT_FALSE(refreshes(twoExtension));
    EXPECT_FALSE(refreshes(twoAccount));
    expectRefusal(signIn("sip:1001@" + two.domain, two.extensionPassword), kSignInFailed);
    (void)dao.close();
}

// Every account password the gateway hands to a service arrives as the plain
// text, decrypted with the key the program loaded from its key file.
TEST_F(GatewayE2E, servicesReceiveAccountPasswordsInClear)
{
    const PasswordCipher cipher = runCipher();
    const std::string admin = adminToken();
    ASSERT_EQ(post("/api/account/create", withToken(admin, R"("username":"pwten","password":"Pw-Tenant1")")).status,
              200);
    DAO dao;
    ASSERT_EQ(dao.init(sWorld->settings, sWorld->redis), DaoResult::Ok);
    TenantInfo tenant;
    ASSERT_EQ(dao.getTenant("pwten", tenant), DaoResult::Ok);

    // Music on hold: the tenant's account password travels with CreateTenant.
    CS::CreateTenantReq created;
    // The recorder hands out the latest message only, and earlier tests have created tenants as
    // well, so the wait goes on until the latest one belongs to pwten.
    ASSERT_TRUE(eventually([&] {
        return sWorld->moh.recording.last("CreateTenant", created) && created.tenantid() == "pwten";
    }));
    EXPECT_EQ(created.password(), cipher.decrypt(tenant.moh.moh_password));
    // The form is checked as well as the equality, since two empty texts would also be equal if
    // neither side held a password.
    EXPECT_TRUE(std::regex_match(created.password(), std::regex("[0-9A-F]{32}"))) << created.password();
    // No other service is handed the music-on-hold password.
    CS::CreateTenantReq toPbx;
    ASSERT_TRUE(eventually([&] { return sWorld->pbx.recording.last("CreateTenant", toPbx); }));
    EXPECT_EQ(toPbx.password(), "");

    // Voicemail: the account's password in clear, on create and on every update after it.
    const std::string vmPassword = cipher.decrypt(tenant.voicemail.vm_password);
    EXPECT_TRUE(std::regex_match(vmPassword, std::regex("[0-9A-F]{32}"))) << vmPassword;
    voicemail::CreateInstanceReq instance;
    ASSERT_TRUE(eventually([&] {
        return sWorld->vm.recording.last("CreateInstance", instance) && instance.tenantid() == "pwten";
    }));
    EXPECT_EQ(instance.extensionpassword(), vmPassword);
    ASSERT_EQ(post("/api/account/update", withToken(admin, R"("username":"pwten","profile":{"last_name":"Q"})")).status,
              200);
    voicemail::UpdateInstanceReq updated;
    ASSERT_TRUE(eventually([&] {
        return sWorld->vm.recording.last("UpdateInstance", updated) && updated.tenantid() == "pwten";
    }));
    EXPECT_EQ(updated.extensionpassword(), vmPassword);

    // A room on the recording conference server, a call queue and a receptionist,
    // each with its password stored as the gateway stores it.
    ConfServerRecord server;
    server.name = "e2e-conference";
    server.ipv4 = "127.0.0.1";
    server.port = sWorld->cf.port();
    server.maxRooms = 4;
    ASSERT_EQ(dao.createConfServer(server), DaoResult::Ok);
    ConferenceRoomInfo room;
    room.number = "720";
    // The room repeats the name and address of its server, which must match the record created
    // above.
    room.serverName = server.name;
    room.serverIpv4 = server.ipv4;
    room.serverPort = static_cast<std::int32_t>(server.port);
    room.password = cipher.encrypt("Room-Secret-720");
    ASSERT_EQ(dao.createConfRoom("pwten", room), DaoResult::Ok);
    CallQueueRecord queue;
    queue.number = "730";
    queue.ringGroupNumber = "730100";
    queue.name = "queue";
    // These records go straight into the store and the gateway is not told of them, so their
    // passwords can reach the services only through the push after a restart.
    queue.password = cipher.encrypt("Queue-Secret-730");
    ASSERT_EQ(dao.createCallQueue("pwten", queue), DaoResult::Ok);
    IvrRecord receptionist{"740", "desk", cipher.encrypt("Desk-Secret-740")};
    ASSERT_EQ(dao.createIvr("pwten", receptionist), DaoResult::Ok);
    (void)dao.close();

    // A gateway that starts pushes the whole state to every service it reaches.
    for (auto* recording : {&sWorld->cf.recording, &sWorld->cq.recording, &sWorld->vr.recording})
        recording->clear();
    // The three recordings have just been emptied, so a SyncAllInfo found below was sent by the
    // gateway started here and holds the new records. The restart also ends every token, so admin
    // must not be used from here on.
    ASSERT_EQ(sWorld->gateway->stop(), 0) << sWorld->gateway->consoleOutput();
    startGateway();

    conferenceserver::SyncAllInfoReq rooms;
    ASSERT_TRUE(eventually([&] { return sWorld->cf.recording.last("SyncAllInfo", rooms); }, 30s))
        << sWorld->gateway->consoleOutput();
    // The push carries the rooms of every tenant, so the one under test has to be searched for.
    // The flag makes sure the password check really ran, since a loop that found nothing would
    // pass. Queues and receptionists follow the same pattern.
    bool roomSeen = false;
    for (const auto& info : rooms.roominfos()) {
        if (info.tenantid() == "pwten" && info.room_number() == "720") {
            roomSeen = true;
            EXPECT_EQ(info.room_extension_password(), "Room-Secret-720");
        }
    }
    EXPECT_TRUE(roomSeen) << rooms.ShortDebugString();

    callqueueserver::SyncAllInfoReq queues;
    ASSERT_TRUE(eventually([&] { return sWorld->cq.recording.last("SyncAllInfo", queues); }, 30s));
    bool queueSeen = false;
    for (const auto& info : queues.serverinfos()) {
        if (info.tenantid() == "pwten" && info.queue_number() == "730") {
            queueSeen = true;
            // The queue's data is JSON text with further members, so only the password member is
            // searched for, while the receptionist's shorter text below is compared whole.
            EXPECT_NE(info.data().find(R"("call_queue_password":"Queue-Secret-730")"), std::string::npos)
                << info.data();
        }
    }
    EXPECT_TRUE(queueSeen) << queues.ShortDebugString();

    virtualreceptionistserver::SyncAllInfoReq receptionists;
    ASSERT_TRUE(eventually([&] { return sWorld->vr.recording.last("SyncAllInfo", receptionists); }, 30s));
    bool receptionistSeen = false;
    for (const auto& info : receptionists.serverinfos()) {
        if (info.tenantid() == "pwten" && info.virtual_receptionist_number() == "740") {
            receptionistSeen = true;
            EXPECT_EQ(info.data(), R"({"virtual_receptionist_number":"740","name":"desk",)"
                                   R"("virtual_receptionist_password":"Desk-Secret-740"})");
        }
    }
    EXPECT_TRUE(receptionistSeen) << receptionists.ShortDebugString();
}

// The HTTP layer's lines carry their UTC stamp and never a query, where an
// access token may travel.
TEST_F(GatewayE2E, loggedTargetsCarryNoQueryAndEveryLineItsUtcStamp)
{
    const std::string token = adminToken();
    const std::string body = withToken(token);
    // The token travels in both the query and the body, so the search for it at the end covers
    // either way into the log. The path belongs to this test alone, which makes its line easy to
    // find among those of other requests.
    const std::string request = "POST /api/e2e/unlogged?access_token=" + token +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(TestHttpClient::exchange(sWorld->httpPort, request).status, 400);
    // The program's log files, written by its logger's own thread.
    const auto logText = [] {
        std::string text;
        std::error_code ec;
        const auto folder = sWorld->bin.parent_path() / "data" / "log";
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            std::ifstream file(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return text;
    };
    std::string text;
    ASSERT_TRUE(eventually([&] {
        text = logText();
        return text.find("/api/e2e/unlogged") != std::string::npos;
    })) << text;
    const auto at = text.find("/api/e2e/unlogged");
    const auto start = text.rfind('\n', at) + 1; // npos + 1 is 0
    // Cuts out the one line around the match. If its newline has not been written yet, find
    // returns npos and the count is still large enough for substr to take everything to the end.
    const std::string line = text.substr(start, text.find('\n', at) - start);
    // The stamp must stand at the very start of the line: eight digits of date, the time with six
    // decimals, a Z and a space.
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{8} \d{2}:\d{2}:\d{2}\.\d{6}Z )"))) << line;
    EXPECT_EQ(text.find(token), std::string::npos);
    // The text covers the whole run, so this also checks the many requests of earlier tests that
    // carried a token in their query.
    EXPECT_EQ(text.find("access_token="), std::string::npos);
    EXPECT_EQ(sWorld->gateway->consoleOutput().find(token), std::string::npos);
}

// The database and Redis are left untouched between stop and start, so the token ends because of
// the restart itself. The new sign-in shows that the gateway works again, as the tests after this
// one need.
TEST_F(GatewayE2E, restartEndsEveryToken)
{
    const std::string token = adminToken();
    ASSERT_EQ(sWorld->gateway->stop(), 0) << sWorld->gateway->consoleOutput();
    startGateway();
    expectRefusal(get("/api/access_token/verify?access_token=" + token), kInvalidToken);
    EXPECT_FALSE(adminToken().empty());
}

// Uses a folder and a process of its own and no fixture, so the shared gateway is not touched, and
// the check for the database and Redis is repeated here.
TEST(GatewayStart, failureIsReportedWithANonZeroExit)
{
    auto pg = vt::testing::PgServer::fromEnvironment();
    if (!pg || !std::getenv("VT_REDIS_PORT"))
        GTEST_SKIP() << "needs VT_PG_PORT and VT_REDIS_PORT";
    rpc::testkit::TempFolder folder("gateway-bad-start");
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    // The file names a reachable host and port but no database password, so the start must fail
    // while the settings are being read.
    writeFile(bin / "system.ini", "[PBX]\nDbHost=127.0.0.1\nDbPort=" + std::to_string(pg->port) + "\n");
    GatewayProcess gateway(bin);
    // A true result here means only that the process was launched; the failure shows in its exit
    // code of 1, waited for at most 30 seconds, and in the console text that names the missing
    // key.
    ASSERT_TRUE(gateway.start());
    EXPECT_EQ(gateway.waitExit(30s), 1);
    EXPECT_NE(gateway.consoleOutput().find("missing key PBX.DbPass"), std::string::npos) << gateway.consoleOutput();
}

} // namespace
} // namespace Vantrel::e2e
