// The extension routes end to end: create within the tenant's limit, show,
// update and destroy, the callers each route admits, the refusals of bad
// input with nothing stored, and the welcome mail in a real SMTP sink.

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"

#include <rapidjson/document.h>

#include <future>
#include <regex>
#include <vector>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_extensions");

std::string capability(int maxExtensions)
{
    return R"("capability":{"max_extensions":)" + std::to_string(maxExtensions) +
           R"(,"max_concurrent_calls":20,"max_ring_groups":5,"max_virtual_receptionists":5,)"
           R"("max_call_queues":5,"max_conference_rooms":5})";
}

class ExtensionRoutes : public GatewayTest {
protected:
    static std::uint32_t extensionCount(const std::string& tenant)
    {
        PrivateUsage usage;
        EXPECT_EQ(world().dao().getPrivateUsage(tenant, usage), DaoResult::Ok);
        return usage.extensions;
    }

    static HttpReply create(const std::string& token, const std::string& members)
    {
        return post("/api/extensions/create", withToken(token, members));
    }

    /// Gives the tenant a SIP domain (dropping its cached record).
    static void setDomain(const std::string& tenant, const std::string& domain)
    {
        Persistence db;
        ASSERT_EQ(db.init(world().dbSettings()), 0);
        ASSERT_EQ(db.updateTenantDomain(tenant, domain), PersistenceResult::Ok);
        TenantInfo row;
        row.update_profile = false;
        ASSERT_EQ(world().dao().getTenant(tenant, row), DaoResult::Ok);
        ASSERT_EQ(world().dao().updateTenant(tenant, row), DaoResult::Ok);
    }

    /// Gives the extension's groups the management console, so that it can sign in.
    static void allowConsole(const std::string& tenant, const std::string& number)
    {
        std::vector<ExtensionGroupSummary> groups;
        ASSERT_EQ(world().dao().listExtensionGroupsOfExtension(tenant, number, groups), DaoResult::Ok);
        ASSERT_FALSE(groups.empty());
        for (const auto& g : groups) {
            ExtensionGroupRecord group{g.id, g.name, "", g.enableIntercom, g.enableExternal, true};
            ASSERT_EQ(world().dao().updateExtensionGroup(tenant, g.id, group), DaoResult::Ok);
        }
    }

    static rapidjson::Document parse(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        EXPECT_TRUE(doc.IsObject()) << reply.body;
        return doc;
    }
};

TEST_F(ExtensionRoutes, createStopsAtTheTenantsLimitBeforeReadingTheDocument)
{
    const std::string tenant = createTenant("extlimit", "Ext-Limit-Pw1", capability(2));
    EXPECT_EQ(create(tenant, R"("extension_number":"101","password":"Sip-Pw-101")").status, 200);
    EXPECT_EQ(create(tenant, R"("extension_number":"102","password":"Sip-Pw-102")").status, 200);
    EXPECT_EQ(extensionCount("extlimit"), 2U);
    // Full: the limit answers even for a document that would be refused.
    expectRefusal(create(tenant, R"("extension_number":"12","password":"x")"), RestError::UsageLimitExceeded);
    expectRefusal(create(tenant, R"("extension_number":"103","password":"Sip-Pw-103")"),
                  RestError::UsageLimitExceeded);
    EXPECT_EQ(extensionCount("extlimit"), 2U);
    ExtensionRecord none;
    EXPECT_NE(world().dao().getExtension("extlimit", "103", none), DaoResult::Ok);

    const std::string closed = createTenant("extnone", "Ext-None-Pw1", capability(0));
    expectRefusal(create(closed, R"("extension_number":"101","password":"Sip-Pw-101")"),
                  RestError::UsageLimitExceeded);
}

// Creates that arrive together are counted one after another: never more than the limit.
TEST_F(ExtensionRoutes, concurrentCreatesStopAtTheTenantsLimit)
{
    constexpr int kRounds = 3;
    constexpr int kCreates = 8;
    constexpr std::uint32_t kLimit = 2;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "extrace" + std::to_string(round);
        const std::string tenant = createTenant(name, "Ext-Race-Pw1", capability(kLimit));
        std::vector<std::future<HttpReply>> replies;
        for (int i = 0; i < kCreates; ++i) {
            const std::string number = std::to_string(300 + i);
            replies.push_back(std::async(std::launch::async, [tenant, number] {
                return create(tenant, R"("extension_number":")" + number + R"(","password":"Sip-Pw-)" + number + "\"");
            }));
        }
        std::uint32_t created = 0;
        for (auto& f : replies) {
            const HttpReply reply = f.get();
            if (reply.status == 200)
                ++created;
            else
                expectRefusal(reply, RestError::UsageLimitExceeded);
        }
        EXPECT_EQ(created, kLimit) << "round " << round;
        EXPECT_EQ(extensionCount(name), kLimit) << "round " << round;
    }
}

TEST_F(ExtensionRoutes, numberAndPasswordAloneStoreEveryDefault)
{
    const std::string tenant = createTenant("extdefaults", "Ext-Defaults-Pw1");
    ASSERT_EQ(create(tenant, R"("extension_number":"Sales01","password":"Sip-Pw-1")").status, 200);
    ExtensionRecord row;
    ASSERT_EQ(world().dao().getExtension("extdefaults", "Sales01", row), DaoResult::Ok);
    EXPECT_TRUE(row.enabled);
    EXPECT_FALSE(row.recordCalls);
    EXPECT_EQ(row.forwardRules.noAnswerTime, 20);
    for (const auto& entry : row.forwardRules.entries)
        EXPECT_EQ(entry.action, 1);
    EXPECT_FALSE(row.voicemail.enabled);
    EXPECT_FALSE(row.voicemail.pinRequired);
    EXPECT_TRUE(row.voicemail.playCallerId);
    EXPECT_EQ(row.voicemail.dateTimeType, 1);
    EXPECT_EQ(row.voicemail.pin, "907281");
    EXPECT_EQ(row.officeHoursMode, 1);
    // Stored encrypted, shown in clear.
    EXPECT_NE(row.password, "Sip-Pw-1");
    EXPECT_EQ(world().decryptStored(row.password), "Sip-Pw-1");

    const auto reply = get("/api/extensions/show?access_token=" + tenant + "&extension_number=Sales01");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(reply.body.rfind(R"({"extension_number":"Sales01","password":"Sip-Pw-1","web_access_password":"",)"
                               R"("profile":{"first_name":"","last_name":"","gender":"","email":"","company_name":)",
                               0),
              0u)
        << reply.body;
    EXPECT_NE(reply.body.find(R"("belong_groups":["Default"],"options":{"enable_extension":true,)"
                              R"("enable_record_calls":false,"outbound_caller_id":"",)"),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find(R"("available":{"no_answer_timeval":20,"no_answer_action":"CONNECT_TO_VOICE_MAIL",)"),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find(R"("office_hours":{"office_hours_mode":"GLOBAL",)"), std::string::npos);
    EXPECT_NE(reply.body.find(R"("msg_read_out_datetime":"DO_NOT_READ")"), std::string::npos);
    EXPECT_NE(reply.body.find(R"("billing":{"current_balance":"0.0","call_rates":[]}})"), std::string::npos)
        << reply.body;
}

TEST_F(ExtensionRoutes, fullDocumentRoundTripsThroughShow)
{
    const std::string tenant =
        createTenant("extfull", "Ext-Full-Pw1", R"("profile":{"company_name":"Acme","company_website":"acme.test"})");
    const auto reply = create(
        tenant, R"("extension_number":"201","password":"Sip-Pw-201","web_access_password":"Web-Pw-201",)"
                R"("profile":{"first_name":"Ada","last_name":"Byron","email":"ada@example.test","company_name":"no"},)"
                R"("options":{"enable_record_calls":true,"outbound_caller_id":"5550100"},)"
                R"("forward_rules":{"available":{"no_answer_timeval":35,"no_answer_action":"ring_anyway",)"
                R"("busy_action":"END_CALL","busy_action_value":"x"},"dnd":{"office_hours_action":"FORWARD"}},)"
                R"("office_hours":{"office_hours_mode":"custom","monday_from":"9:00","monday_to":"17:30"},)"
                R"("voice_mail":{"enable_voicemail":true,"voicemail_pin":"1234","msg_read_out_datetime":"24-hour",)"
                R"("greeting_files":"not-stored.wav"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto shown = parse(get("/api/extensions/show?access_token=" + tenant + "&extension_number=201"));
    EXPECT_STREQ(shown["web_access_password"].GetString(), "Web-Pw-201");
    EXPECT_STREQ(shown["profile"]["company_name"].GetString(), "Acme") << "the tenant's, not the body's";
    EXPECT_STREQ(shown["profile"]["last_name"].GetString(), "Byron");
    EXPECT_TRUE(shown["options"]["enable_record_calls"].GetBool());
    const auto& available = shown["forward_rules"]["available"];
    EXPECT_EQ(available["no_answer_timeval"].GetInt(), 35);
    EXPECT_STREQ(available["no_answer_action"].GetString(), "RING_ANYWAY");
    EXPECT_STREQ(available["busy_action"].GetString(), "END_CALL");
    EXPECT_STREQ(shown["forward_rules"]["dnd"]["office_hours_action"].GetString(), "CONNECT_TO_VOICE_MAIL");
    EXPECT_STREQ(shown["office_hours"]["office_hours_mode"].GetString(), "CUSTOM");
    EXPECT_STREQ(shown["office_hours"]["monday_to"].GetString(), "17:30");
    EXPECT_STREQ(shown["voice_mail"]["msg_read_out_datetime"].GetString(), "24-HOUR");
    EXPECT_EQ(std::string(shown["voice_mail"]["greeting_files"].GetString()).find("not-stored"), std::string::npos)
        << "greetings are stored by the greeting routes only";

    // Update changes only what it names.
    ASSERT_EQ(post("/api/extensions/update", withToken(tenant, R"("extension_number":"201",)"
                                                               R"("forward_rules":{"available":{"no_answer_timeval":30}})"))
                  .status,
              200);
    const auto updated = parse(get("/api/extensions/show?access_token=" + tenant + "&extension_number=201"));
    EXPECT_EQ(updated["forward_rules"]["available"]["no_answer_timeval"].GetInt(), 30);
    EXPECT_STREQ(updated["forward_rules"]["available"]["no_answer_action"].GetString(), "CONNECT_TO_VOICE_MAIL");
    EXPECT_STREQ(updated["profile"]["first_name"].GetString(), "Ada");
    EXPECT_STREQ(updated["office_hours"]["office_hours_mode"].GetString(), "CUSTOM");
}

TEST_F(ExtensionRoutes, numberInUseIsADatabaseErrorAndChangesNothing)
{
    const std::string tenant = createTenant("extdup", "Ext-Dup-Pw1");
    ASSERT_EQ(create(tenant, R"("extension_number":"301","password":"First-Pw-1")").status, 200);
    expectRefusal(create(tenant, R"("extension_number":"301","password":"Second-Pw-1")"), RestError::DatabaseError);
    EXPECT_EQ(extensionCount("extdup"), 1U);
    ExtensionRecord row;
    ASSERT_EQ(world().dao().getExtension("extdup", "301", row), DaoResult::Ok);
    EXPECT_EQ(world().decryptStored(row.password), "First-Pw-1");
}

TEST_F(ExtensionRoutes, destroyRemovesTellsTheVoicemailServerAndRefusesUnknownNumbers)
{
    const std::string tenant = createTenant("extgone", "Ext-Gone-Pw1");
    ASSERT_EQ(create(tenant, R"("extension_number":"401","password":"Sip-Pw-401")").status, 200);
    ASSERT_EQ(extensionCount("extgone"), 1U);
    const int before = world().vm.recording.count("DeleteExtension");

    expectRefusal(post("/api/extensions/destroy", withToken(tenant, R"("extension_number":"499")")),
                  RestError::DatabaseError);
    EXPECT_EQ(extensionCount("extgone"), 1U);

    const auto reply = post("/api/extensions/destroy", withToken(tenant, R"("extension_number":"401")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(extensionCount("extgone"), 0U);
    ExtensionRecord gone;
    EXPECT_NE(world().dao().getExtension("extgone", "401", gone), DaoResult::Ok);
    voicemail::DeleteExtensionReq told;
    ASSERT_TRUE(eventually([&] { return world().vm.recording.count("DeleteExtension") == before + 1; }));
    ASSERT_TRUE(world().vm.recording.last("DeleteExtension", told));
    EXPECT_EQ(told.tenantid(), "extgone");
    EXPECT_EQ(told.extensionnumber(), "401");
    // Destroyed twice: refused, no second message, no counter below zero.
    expectRefusal(post("/api/extensions/destroy", withToken(tenant, R"("extension_number":"401")")),
                  RestError::DatabaseError);
    EXPECT_EQ(extensionCount("extgone"), 0U);
    EXPECT_EQ(world().vm.recording.count("DeleteExtension"), before + 1);
}

TEST_F(ExtensionRoutes, anotherTenantsNumberIsNotReached)
{
    const std::string one = createTenant("extmine", "Ext-Mine-Pw1");
    const std::string two = createTenant("extyours", "Ext-Yours-Pw1");
    ASSERT_EQ(create(one, R"("extension_number":"501","password":"Sip-Pw-501")").status, 200);
    expectRefusal(get("/api/extensions/show?access_token=" + two + "&extension_number=501"), RestError::DatabaseError);
    expectRefusal(post("/api/extensions/update", withToken(two, R"("extension_number":"501","profile":{"email":"x"})")),
                  RestError::DatabaseError);
    expectRefusal(post("/api/extensions/destroy", withToken(two, R"("extension_number":"501")")),
                  RestError::DatabaseError);
    ExtensionRecord row;
    EXPECT_EQ(world().dao().getExtension("extmine", "501", row), DaoResult::Ok);
    EXPECT_EQ(row.profile.email, "");
}

TEST_F(ExtensionRoutes, extensionTokensReachTheirOwnExtensionOnly)
{
    const std::string tenant =
        createTenant("extself", "Ext-Self-Pw1", R"("profile":{"extension_password_changeable":false})");
    setDomain("extself", "extself.example.test");
    ASSERT_EQ(create(tenant, R"("extension_number":"601","password":"Sip-Pw-601","web_access_password":"Web-Pw-601")")
                  .status,
              200);
    ASSERT_EQ(create(tenant, R"("extension_number":"602","password":"Sip-Pw-602")").status, 200);
    allowConsole("extself", "601");
    const std::string own = tokenOf(signIn("601@extself.example.test", "Web-Pw-601"));
    ASSERT_FALSE(own.empty());

    EXPECT_EQ(get("/api/extensions/show?access_token=" + own + "&extension_number=601").status, 200);
    expectRefusal(get("/api/extensions/show?access_token=" + own + "&extension_number=602"),
                  RestError::PermissionDenied);
    expectRefusal(post("/api/extensions/update", withToken(own, R"("extension_number":"602","profile":{"email":"x"})")),
                  RestError::PermissionDenied);
    expectRefusal(create(own, R"("extension_number":"603","password":"Sip-Pw-603")"), RestError::InvalidToken);
    expectRefusal(post("/api/extensions/destroy", withToken(own, R"("extension_number":"602")")),
                  RestError::InvalidToken);

    // The tenant forbids extension password changes: the SIP password stays, the
    // profile changes, enable_extension is not the extension's to change.
    const auto reply =
        post("/api/extensions/update",
             withToken(own, R"("extension_number":"601","password":"New-Sip-Pw","profile":{"email":"me@x.test"},)"
                            R"("options":{"enable_extension":false})"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ExtensionRecord row;
    ASSERT_EQ(world().dao().getExtension("extself", "601", row), DaoResult::Ok);
    EXPECT_EQ(world().decryptStored(row.password), "Sip-Pw-601");
    EXPECT_EQ(row.profile.email, "me@x.test");
    EXPECT_TRUE(row.enabled);

    // Where the tenant allows it, the extension changes its own SIP password.
    ASSERT_EQ(post("/api/account/update",
                   withToken(tenant, R"("username":"extself","profile":{"extension_password_changeable":true})"))
                  .status,
              200);
    ASSERT_EQ(post("/api/extensions/update", withToken(own, R"("extension_number":"601","password":"New-Sip-Pw")")).status,
              200);
    ASSERT_EQ(world().dao().getExtension("extself", "601", row), DaoResult::Ok);
    EXPECT_EQ(world().decryptStored(row.password), "New-Sip-Pw");

    // Destroying the extension ends its token.
    ASSERT_EQ(post("/api/extensions/destroy", withToken(tenant, R"("extension_number":"601")")).status, 200);
    expectRefusal(get("/api/extensions/show?access_token=" + own + "&extension_number=601"), RestError::InvalidToken);
}

// Numbers are stored as given, so "abc601" and "ABC601" are two extensions; the
// token's own number may be named in any letter case, but it reaches only its own.
TEST_F(ExtensionRoutes, extensionTokenNamingANumberOfOtherLetterCaseReachesOnlyItsOwn)
{
    const std::string tenant = createTenant("extcase", "Ext-Case-Pw1");
    setDomain("extcase", "extcase.example.test");
    ASSERT_EQ(create(tenant, R"("extension_number":"abc601","password":"Sip-Pw-Low",)"
                             R"("web_access_password":"Web-Pw-Low")")
                  .status,
              200);
    ASSERT_EQ(create(tenant, R"("extension_number":"ABC601","password":"Sip-Pw-Up",)"
                             R"("web_access_password":"Web-Pw-Up")")
                  .status,
              200);
    allowConsole("extcase", "abc601");
    const std::string own = tokenOf(signIn("abc601@extcase.example.test", "Web-Pw-Low"));
    ASSERT_FALSE(own.empty());

    const auto shown = get("/api/extensions/show?access_token=" + own + "&extension_number=ABC601");
    ASSERT_EQ(shown.status, 200) << shown.body;
    const auto doc = parse(shown);
    ASSERT_TRUE(doc.HasMember("extension_number") && doc.HasMember("web_access_password")) << shown.body;
    EXPECT_STREQ(doc["extension_number"].GetString(), "abc601");
    EXPECT_STREQ(doc["web_access_password"].GetString(), "Web-Pw-Low");

    ASSERT_EQ(post("/api/extensions/update",
                   withToken(own, R"("extension_number":"ABC601","profile":{"email":"low@x.test"})"))
                  .status,
              200);
    ExtensionRecord row;
    ASSERT_EQ(world().dao().getExtension("extcase", "ABC601", row), DaoResult::Ok);
    EXPECT_EQ(row.profile.email, "");
    ASSERT_EQ(world().dao().getExtension("extcase", "abc601", row), DaoResult::Ok);
    EXPECT_EQ(row.profile.email, "low@x.test");
}

TEST_F(ExtensionRoutes, disablingOrANewWebPasswordEndsExtensionTokens)
{
    const std::string tenant = createTenant("extend", "Ext-End-Pw1");
    setDomain("extend", "extend.example.test");
    ASSERT_EQ(create(tenant, R"("extension_number":"701","password":"Sip-Pw-701","web_access_password":"Web-Pw-701")")
                  .status,
              200);
    allowConsole("extend", "701");
    std::string own = tokenOf(signIn("sip:701@extend.example.test", "Web-Pw-701"));
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(post("/api/extensions/update", withToken(tenant, R"("extension_number":"701","web_access_password":"Web-Pw-702")"))
                  .status,
              200);
    expectRefusal(get("/api/extensions/show?access_token=" + own + "&extension_number=701"), RestError::InvalidToken);

    own = tokenOf(signIn("701@extend.example.test", "Web-Pw-702"));
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(post("/api/extensions/update", withToken(tenant, R"("extension_number":"701","options":{"enable_extension":false})"))
                  .status,
              200);
    expectRefusal(get("/api/extensions/show?access_token=" + own + "&extension_number=701"), RestError::InvalidToken);
}

TEST_F(ExtensionRoutes, tokenWhoseDomainIsGoneIsPermissionDenied)
{
    const std::string tenant = createTenant("extmoved", "Ext-Moved-Pw1");
    setDomain("extmoved", "old.example.test");
    ASSERT_EQ(create(tenant, R"("extension_number":"801","password":"Sip-Pw-801","web_access_password":"Web-Pw-801")")
                  .status,
              200);
    allowConsole("extmoved", "801");
    const std::string own = tokenOf(signIn("801@old.example.test", "Web-Pw-801"));
    ASSERT_FALSE(own.empty());
    setDomain("extmoved", "new.example.test");
    expectRefusal(get("/api/extensions/show?access_token=" + own + "&extension_number=801"),
                  RestError::PermissionDenied);
}

struct BadInput {
    const char* name;
    const char* path;
    std::string members; ///< after the token
};

std::ostream& operator<<(std::ostream& out, const BadInput& c)
{
    return out << c.name;
}

class ExtensionBadInput : public ExtensionRoutes, public ::testing::WithParamInterface<BadInput> {};

// Every refusal leaves the stored extension, the counter and the services as they were.
TEST_P(ExtensionBadInput, isRefusedWithNothingChanged)
{
    static std::string tenant;
    if (tenant.empty()) {
        tenant = createTenant("extbad", "Ext-Bad-Pw1");
        ASSERT_EQ(create(tenant, R"("extension_number":"900","password":"Sip-Pw-900")").status, 200);
    }
    ExtensionRecord before;
    ASSERT_EQ(world().dao().getExtension("extbad", "900", before), DaoResult::Ok);
    const auto count = extensionCount("extbad");
    const auto messages = world().vm.recording.countBesidesPing();

    expectRefusal(post(GetParam().path, withToken(tenant, GetParam().members)), RestError::ParameterIncorrect);

    ExtensionRecord after;
    ASSERT_EQ(world().dao().getExtension("extbad", "900", after), DaoResult::Ok);
    EXPECT_EQ(after.password, before.password);
    EXPECT_EQ(after.profile.firstName, before.profile.firstName);
    EXPECT_EQ(after.forwardRules.noAnswerTime, before.forwardRules.noAnswerTime);
    EXPECT_EQ(after.officeHours, before.officeHours);
    EXPECT_EQ(extensionCount("extbad"), count);
    EXPECT_EQ(world().vm.recording.countBesidesPing(), messages);
}

const std::string kLong(129, 'a');

INSTANTIATE_TEST_SUITE_P(
    Gateway, ExtensionBadInput,
    ::testing::Values(
        BadInput{"createNumberOfTwo", "/api/extensions/create", R"("extension_number":"12","password":"p")"},
        BadInput{"createNumberWithBlank", "/api/extensions/create", R"("extension_number":"1 2","password":"p")"},
        BadInput{"createNumberWithHyphen", "/api/extensions/create", R"("extension_number":"a-b","password":"p")"},
        BadInput{"createWithoutPassword", "/api/extensions/create", R"("extension_number":"901")"},
        BadInput{"textOf129", "/api/extensions/update",
                 R"("extension_number":"900","profile":{"first_name":")" + kLong + "\"}"},
        BadInput{"profileAString", "/api/extensions/update", R"("extension_number":"900","profile":"x")"},
        BadInput{"forwardRulesAnArray", "/api/extensions/update", R"("extension_number":"900","forward_rules":[])"},
        BadInput{"timeNegative", "/api/extensions/update",
                 R"("extension_number":"900","forward_rules":{"available":{"no_answer_timeval":-1}})"},
        BadInput{"timeFraction", "/api/extensions/update",
                 R"("extension_number":"900","forward_rules":{"available":{"no_answer_timeval":1.5}})"},
        BadInput{"timeText", "/api/extensions/update",
                 R"("extension_number":"900","forward_rules":{"available":{"no_answer_timeval":"30"}})"},
        BadInput{"timeBeyond32Bits", "/api/extensions/update",
                 R"("extension_number":"900","forward_rules":{"available":{"no_answer_timeval":4294967296}})"},
        BadInput{"hoursBackwards", "/api/extensions/update",
                 R"("extension_number":"900","office_hours":{"monday_from":"09:00","monday_to":"08:59"})"},
        BadInput{"hoursThreeCharacters", "/api/extensions/update",
                 R"("extension_number":"900","office_hours":{"monday_from":"9:0","monday_to":"10:00"})"},
        BadInput{"hoursOneSide", "/api/extensions/update",
                 R"("extension_number":"900","office_hours":{"monday_from":"09:00"})"},
        BadInput{"greetingFilesAnArray", "/api/extensions/update",
                 R"("extension_number":"900","voice_mail":{"greeting_files":[]}})"},
        BadInput{"updateWithoutNumber", "/api/extensions/update", R"("profile":{"first_name":"x"})"},
        BadInput{"destroyWithoutNumber", "/api/extensions/destroy", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A body over 1 MiB is refused by the HTTP layer before any route reads it.
TEST_F(ExtensionRoutes, bodyOverOneMebibyteIsRefusedWithNothingStored)
{
    const auto tenant = createTenant("extbig", "Ext-Big-Pw1");
    ASSERT_EQ(create(tenant, R"("extension_number":"910","password":"Sip-Pw-910")").status, 200);
    const auto count = extensionCount("extbig");
    const std::string huge(1 << 20, 'w');
    EXPECT_EQ(create(tenant, R"("extension_number":"911","password":"p","profile":{"company_name":")" + huge + "\"}")
                  .status,
              413);
    EXPECT_EQ(post("/api/extensions/update",
                   withToken(tenant, R"("extension_number":"910","password":"Changed-1","profile":{"company_name":")" +
                                         huge + "\"}"))
                  .status,
              413);
    ExtensionRecord none;
    EXPECT_NE(world().dao().getExtension("extbig", "911", none), DaoResult::Ok);
    ExtensionRecord kept;
    ASSERT_EQ(world().dao().getExtension("extbig", "910", kept), DaoResult::Ok);
    EXPECT_EQ(world().decryptStored(kept.password), "Sip-Pw-910");
    EXPECT_EQ(extensionCount("extbig"), count);
}

struct FrameCase {
    const char* name;
    std::string body;
    RestError error;
};

std::ostream& operator<<(std::ostream& out, const FrameCase& c)
{
    return out << c.name;
}

class ExtensionFrame : public ExtensionRoutes, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ExtensionFrame, refusesBeforeTheRoutesWork)
{
    for (const char* path : {"/api/extensions/create", "/api/extensions/update", "/api/extensions/destroy"})
        expectRefusal(post(path, GetParam().body), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, ExtensionFrame,
    ::testing::Values(FrameCase{"emptyBody", "", RestError::ParameterIncorrect},
                      FrameCase{"arrayBody", "[]", RestError::ParameterIncorrect},
                      FrameCase{"brokenBody", "{\"access_token\":", RestError::ParameterIncorrect},
                      FrameCase{"noToken", R"({"extension_number":"900"})", RestError::ParameterIncorrect},
                      FrameCase{"tokenNotText", R"({"access_token":5,"extension_number":"900"})",
                                RestError::ParameterIncorrect},
                      FrameCase{"tokenOf129", R"({"access_token":")" + std::string(129, 'A') +
                                                  R"(","extension_number":"900"})",
                                RestError::ParameterIncorrect},
                      FrameCase{"unknownToken", R"({"access_token":"0123","extension_number":"900"})",
                                RestError::InvalidToken}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::e2e
