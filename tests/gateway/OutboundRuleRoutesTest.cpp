// The outbound rule routes end to end: the route checks, trunk display names in
// the list, group names in show, the tenant's reach over trunks, and destroy of
// unknown names.

#include "tests/gateway/ProviderFamilyTest.hpp"

namespace Vantrel::e2e {
namespace {

class OutboundRuleRoutes : public ProviderFamilyTest {
protected:
    static HttpReply create(const std::string& token, const std::string& members)
    {
        return post("/api/outbound_rules/create", withToken(token, members));
    }
    static HttpReply show(const std::string& token, const std::string& name)
    {
        return get("/api/outbound_rules/show?access_token=" + token + "&name=" + encode(name));
    }
};

TEST_F(OutboundRuleRoutes, listShowsTrunkDisplayNamesAndShowGroupNames)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto own = storeTrunk(tenant, "carrier", false);
    const auto global = storeTrunk("admin", tenant + "shared", true);
    ExtensionGroupRecord group;
    group.id = "grp-sales";
    group.name = "Sales";
    Persistence db;
    ASSERT_EQ(db.init(world().dbSettings()), 0);
    ASSERT_EQ(db.createExtensionGroup(tenant, group), PersistenceResult::Ok);

    ASSERT_EQ(create(token, R"("name":"intl","number_prefix":"00","number_length":12,"route_provider_1":")" + own +
                                R"(","strip_digits_1":2,"prepend_1":"+","route_provider_2":")" + global +
                                R"(","from_extension_groups":["grp-sales","no-such-group"])")
                  .status,
              200);
    ASSERT_EQ(create(token, R"("name":"local","route_provider_2":")" + own + "\"").status, 200);
    EXPECT_EQ(counter(tenant, &PrivateUsage::outboundRules), 2U);

    EXPECT_EQ(show(token, "intl").body,
              R"({"name":"intl","number_prefix":"00","enabled":true,"number_length":12,"from_extension":"","route_provider_1":")" +
                  own + R"(","strip_digits_1":2,"prepend_1":"+","route_provider_2":")" + global +
                  R"(","strip_digits_2":0,"prepend_2":"","route_provider_3":"","strip_digits_3":0,"prepend_3":"","from_extension_groups":["Sales"]})");
    EXPECT_EQ(parse(show(token, "local"))["from_extension_groups"].Size(), 0U);
    EXPECT_FALSE(parse(show(token, "local")).HasMember("number_length"));

    EXPECT_EQ(get("/api/outbound_rules/list?access_token=" + token + "&pagination=1").body,
              R"({"page_count":1,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","count":2,"rules":[)"
              R"({"name":"intl","enabled":true,"number_prefix":"00","number_length":12,"from_extension":"","from_extension_groups":["grp-sales"],"route_provider_1":")" +
                  tenant + R"(_carrier","route_provider_2":"admin_)" + tenant +
                  R"(shared","route_provider_3":""},)"
                  R"({"name":"local","enabled":true,"number_prefix":"","from_extension":"","from_extension_groups":[""],"route_provider_1":"","route_provider_2":")" +
                  tenant + R"(_carrier","route_provider_3":""}]})");

    // Update replaces the groups only when given, and refuses to clear every route.
    ASSERT_EQ(post("/api/outbound_rules/update", withToken(token, R"("name":"intl","from_extension_groups":[])")).status,
              200);
    EXPECT_EQ(parse(show(token, "intl"))["from_extension_groups"].Size(), 0U);
    expectRefusal(post("/api/outbound_rules/update",
                       withToken(token, R"("name":"intl","route_provider_1":"","route_provider_2":"","route_provider_3":"")")),
                  RestError::ParameterIncorrect);
    EXPECT_EQ(std::string(parse(show(token, "intl"))["route_provider_1"].GetString()), own);

    // A trunk that goes away leaves an empty display name.
    EXPECT_EQ(world().dao().deleteProvider("admin", global), DaoResult::Ok);
    const auto after = parse(get("/api/outbound_rules/list?access_token=" + token + "&pagination=1"));
    EXPECT_EQ(std::string(after["rules"][0]["route_provider_2"].GetString()), "");
}

TEST_F(OutboundRuleRoutes, badRulesStoreNothing)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto own = storeTrunk(tenant, "carrier", false);
    std::string other;
    (void)newTenant(other);
    const auto foreign = storeTrunk(other, "theirs", false);
    const auto system = storeTrunk("admin", tenant + "plain", false);
    const std::string route = R"(,"route_provider_1":")" + own + "\"";
    const std::vector<std::pair<std::string, RestError>> cases = {
        {R"("name":"only")", RestError::ParameterIncorrect},
        {R"("name":"a b")" + route, RestError::ParameterIncorrect},
        {R"("name":")" + std::string(65, 'n') + "\"" + route, RestError::ParameterIncorrect},
        {R"("name":"g","from_extension_groups":"x")" + route, RestError::ParameterIncorrect},
        {R"("name":"g","from_extension_groups":[1])" + route, RestError::ParameterIncorrect},
        {R"("name":"n","number_length":-1)" + route, RestError::ParameterIncorrect},
        {R"("name":"n","strip_digits_2":"2")" + route, RestError::ParameterIncorrect},
        {R"("name":"f","route_provider_1":")" + foreign + "\"", RestError::DatabaseError},
        {R"("name":"f","route_provider_3":")" + system + "\"", RestError::DatabaseError},
        {R"("name":"f","route_provider_2":"no-such-trunk")", RestError::DatabaseError},
    };
    for (const auto& [members, error] : cases) {
        SCOPED_TRACE(members);
        expectRefusal(create(token, members), error);
    }
    EXPECT_EQ(counter(tenant, &PrivateUsage::outboundRules), 0U);

    ASSERT_EQ(create(token, R"("name":"kept")" + route).status, 200);
    expectRefusal(post("/api/outbound_rules/update",
                       withToken(token, R"("name":"kept","route_provider_1":")" + foreign + "\"")),
                  RestError::DatabaseError);
    expectRefusal(post("/api/outbound_rules/update", withToken(token, R"("name":"kept","from_extension_groups":"x")")),
                  RestError::ParameterIncorrect);
    expectRefusal(post("/api/outbound_rules/update", withToken(token, R"("name":"gone","prepend_1":"9")")),
                  RestError::DatabaseError);
    EXPECT_EQ(std::string(parse(show(token, "kept"))["route_provider_1"].GetString()), own);

    expectRefusal(post("/api/outbound_rules/destroy", withToken(token, R"("name":"gone")")), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::outboundRules), 1U);
    EXPECT_EQ(post("/api/outbound_rules/destroy", withToken(token, R"("name":"kept")")).status, 200);
    EXPECT_EQ(counter(tenant, &PrivateUsage::outboundRules), 0U);
    expectRefusal(post("/api/outbound_rules/destroy", withToken(token, R"("name":"kept")")), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::outboundRules), 0U);
    EXPECT_EQ(world().dao().deleteProvider("admin", system), DaoResult::Ok);
}

} // namespace
} // namespace Vantrel::e2e
