// The inbound rule routes end to end: the rule's checks, show and list, the
// number-mask collision across tenants through shared trunks, concurrent
// creates, and destroy of unknown names.

#include "tests/gateway/ProviderFamilyTest.hpp"

#include <future>
#include <thread>

namespace Vantrel::e2e {
namespace {

class InboundRuleRoutes : public ProviderFamilyTest {
protected:
    static std::string rule(const std::string& name, const std::string& mask, const std::string& providers,
                            const std::string& extra = {}, const std::string& type = "DID")
    {
        return R"("name":")" + name + R"(","type":")" + type + R"(","providers":)" + providers +
               R"(,"number_mask":")" + mask +
               R"(","office_hours_action":"CONNECT_TO_EXTENSION","office_hours_action_value":"101",)"
               R"("outside_office_hours_action":"connect_to_voice_mail","outside_office_hours_action_value":"")" +
               (extra.empty() ? "" : "," + extra);
    }
    static std::string ids(std::initializer_list<std::string> list)
    {
        std::string out = "[";
        for (const auto& id : list)
            out += (out.size() > 1 ? ",\"" : "\"") + id + "\"";
        return out + "]";
    }
    static HttpReply create(const std::string& token, const std::string& members)
    {
        return post("/api/inbound_rules/create", withToken(token, members));
    }
    static HttpReply show(const std::string& token, const std::string& name)
    {
        return get("/api/inbound_rules/show?access_token=" + token + "&name=" + encode(name));
    }
};

TEST_F(InboundRuleRoutes, createShowListUpdateDestroy)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto emptyList = get("/api/inbound_rules/list?access_token=" + token + "&pagination=3");
    EXPECT_EQ(emptyList.body, R"({"page_count":0,"pagination":3,"pagesize":100,"sort_by":"DEFAULT","count":0,"rules":[]})");

    const auto trunk = storeTrunk(tenant, "in", false);
    ASSERT_EQ(create(token, rule("day", "100-200", ids({trunk}), {}, "did")).status, 200);
    EXPECT_EQ(show(token, "day").body,
              R"({"name":"day","type":"DID","number_mask":"100-200","enabled":true,"office_hours_action":"CONNECT_TO_EXTENSION","office_hours_action_value":"101","outside_office_hours_action":"CONNECT_TO_VOICE_MAIL","outside_office_hours_action_value":"","providers":[")" +
                  trunk + R"("]})");
    EXPECT_EQ(counter(tenant, &PrivateUsage::inboundRules), 1U);
    const auto list = get("/api/inbound_rules/list?access_token=" + token + "&pagination=1&pagesize=0");
    EXPECT_EQ(list.body,
              R"({"page_count":1,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","count":1,"rules":[{"name":"day","type":"DID","number_mask":"100-200","enabled":true,"office_hours":"101","outside_office_hours":"End Call"}]})");

    // Update keeps what the body leaves out; an unknown type keeps the stored one; an
    // unknown action name is END_CALL; an empty action keeps the stored one.
    ASSERT_EQ(post("/api/inbound_rules/update",
                   withToken(token, R"("name":"day","type":"SIP","number_mask":"-200","office_hours_action":"JUMP","outside_office_hours_action":"","enabled":false)"))
                  .status,
              200);
    auto doc = parse(show(token, "day"));
    EXPECT_EQ(std::string(doc["type"].GetString()), "DID");
    EXPECT_EQ(std::string(doc["number_mask"].GetString()), "-200");
    EXPECT_EQ(std::string(doc["office_hours_action"].GetString()), "END_CALL");
    EXPECT_EQ(std::string(doc["outside_office_hours_action"].GetString()), "CONNECT_TO_VOICE_MAIL");
    EXPECT_FALSE(doc["enabled"].GetBool());
    EXPECT_EQ(doc["providers"].Size(), 1U);

    expectRefusal(show(token, "night"), RestError::DatabaseError);
    expectRefusal(post("/api/inbound_rules/destroy", withToken(token, R"("name":"night")")), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::inboundRules), 1U) << "an unknown name leaves the counter";
    const auto gone = post("/api/inbound_rules/destroy", withToken(token, R"("name":"day")"));
    EXPECT_EQ(gone.status, 200);
    EXPECT_TRUE(gone.body.empty());
    EXPECT_EQ(counter(tenant, &PrivateUsage::inboundRules), 0U);
    expectRefusal(show(token, "day"), RestError::DatabaseError);
}

struct BadRule {
    const char* name;
    std::string members;
    RestError error;
};

TEST_F(InboundRuleRoutes, badRulesStoreNothing)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto trunk = storeTrunk(tenant, "in", false);
    std::string other;
    (void)newTenant(other);
    const auto foreign = storeTrunk(other, "theirs", false);
    const auto own = ids({trunk});
    std::vector<BadRule> cases = {
        {"type SIP", rule("r1", "123", own, {}, "SIP"), RestError::ParameterIncorrect},
        {"providers absent", R"("name":"r1","type":"DID","number_mask":"1","office_hours_action":"END_CALL","office_hours_action_value":"","outside_office_hours_action":"END_CALL","outside_office_hours_action_value":"")",
         RestError::ParameterIncorrect},
        {"providers empty", rule("r1", "123", "[]"), RestError::ParameterIncorrect},
        {"providers a text", rule("r1", "123", "\"x\""), RestError::ParameterIncorrect},
        {"providers numbers", rule("r1", "123", "[1]"), RestError::ParameterIncorrect},
        {"name with a blank", rule("r 1", "123", own), RestError::ParameterIncorrect},
        {"another tenant's trunk", rule("r1", "123", ids({foreign})), RestError::DatabaseError},
        {"own and another tenant's trunk", rule("r1", "123", ids({trunk, foreign})), RestError::DatabaseError},
        {"no such trunk", rule("r1", "123", ids({"no-such"})), RestError::DatabaseError},
    };
    for (const char* mask : {"", "10*-20", "100-2a0", "1-2-3", "12?", "1.2", ".*", "[", "a{99999}"})
        cases.push_back({mask, rule("r1", mask, own), RestError::ParameterIncorrect});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusal(create(token, c.members), c.error);
    }
    EXPECT_EQ(counter(tenant, &PrivateUsage::inboundRules), 0U);
    expectRefusal(show(token, "r1"), RestError::DatabaseError);

    ASSERT_EQ(create(token, rule("r1", "(((", own)).status, 200) << "compared literally, stored";
    for (const auto& members : {std::string(R"("name":"r1","providers":[])"),
                                      std::string(R"("name":"r1","providers":"x")"),
                                      std::string(R"("name":"r1","number_mask":"1-2-3")"),
                                      std::string(R"("name":"r1","providers":)") + ids({foreign})}) {
        SCOPED_TRACE(members);
        const auto reply = post("/api/inbound_rules/update", withToken(token, members));
        EXPECT_EQ(reply.status, 400);
    }
    const auto doc = parse(show(token, "r1"));
    EXPECT_EQ(std::string(doc["number_mask"].GetString()), "(((");
    EXPECT_EQ(std::string(doc["providers"][0].GetString()), trunk);
}

// A mask may collide with another tenant's only through a trunk that takes calls
// without registering or that every tenant shares.
TEST_F(InboundRuleRoutes, maskCollisionsAcrossTenantsThroughSharedTrunks)
{
    std::string first;
    const auto firstToken = newTenant(first);
    const auto open = storeTrunk(first, "open", false, false);
    ASSERT_EQ(create(firstToken, rule("block", "4155550100-4155550199", ids({open}))).status, 200);

    const auto global = storeTrunk("admin", first + "glob", true);
    std::string second;
    const auto token = newTenant(second);
    const auto registering = storeTrunk(second, "reg", false, true);
    const auto openToo = storeTrunk(second, "open2", false, false);

    expectRefusal(create(token, rule("dup", "4155550150", ids({global}))), RestError::NumberMaskExists);
    expectRefusal(create(token, rule("dup", "41555501*", ids({openToo}))), RestError::NumberMaskExists);
    expectRefusal(create(token, rule("dup", "4155550199-4155550299", ids({registering, global}))),
                  RestError::NumberMaskExists);
    EXPECT_EQ(counter(second, &PrivateUsage::inboundRules), 0U);
    expectRefusal(show(token, "dup"), RestError::DatabaseError);

    // The same mask over a trunk of its own that registers is the tenant's business.
    ASSERT_EQ(create(token, rule("dup", "4155550150", ids({registering}))).status, 200);
    // Moving it onto the global trunk is refused and leaves it as it was.
    expectRefusal(post("/api/inbound_rules/update", withToken(token, R"("name":"dup","providers":)" + ids({global}))),
                  RestError::NumberMaskExists);
    EXPECT_EQ(parse(show(token, "dup"))["providers"].Size(), 1U);
    // The first tenant's own rule is skipped when it is updated; a rule of the same
    // name in another tenant is not.
    ASSERT_EQ(post("/api/inbound_rules/update", withToken(firstToken, R"("name":"block","number_mask":"4155550100-4155550149")"))
                  .status,
              200);
    ASSERT_EQ(create(token, rule("block", "4155550180", ids({global}))).status, 200);
    expectRefusal(post("/api/inbound_rules/update",
                       withToken(token, R"("name":"block","number_mask":"4155550120")")),
                  RestError::NumberMaskExists);

    for (const auto& [t, name] : {std::pair{firstToken, "block"}, std::pair{token, "dup"}, std::pair{token, "block"}})
        EXPECT_EQ(post("/api/inbound_rules/destroy", withToken(t, std::string(R"("name":")") + name + "\"")).status, 200);
    EXPECT_EQ(world().dao().deleteProvider("admin", global), DaoResult::Ok);
}

TEST_F(InboundRuleRoutes, concurrentCreatesOfOneCollidingMaskStoreExactlyOne)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    std::string other;
    const auto otherToken = newTenant(other);
    const auto mine = storeTrunk(tenant, "open", false, false);
    const auto theirs = storeTrunk(other, "open", false, false);
    for (int round = 0; round < 5; ++round) {
        const std::string mask = "77" + std::to_string(round) + "*";
        auto a = std::async(std::launch::async, [&] {
            return create(token, rule("race" + std::to_string(round), mask, ids({mine}))).status;
        });
        auto b = std::async(std::launch::async, [&] {
            return create(otherToken, rule("race" + std::to_string(round), mask, ids({theirs}))).status;
        });
        const int sa = a.get();
        const int sb = b.get();
        EXPECT_EQ((sa == 200) + (sb == 200), 1) << "round " << round << ": " << sa << " and " << sb;
    }
    EXPECT_EQ(counter(tenant, &PrivateUsage::inboundRules) + counter(other, &PrivateUsage::inboundRules), 5U);
}

} // namespace
} // namespace Vantrel::e2e
