// The billing rate routes end to end: a rate's life as the PBX is told of it,
// rate texts read and shown, paging over many rates, delete-all, and refusals
// that leave every row, counter and PBX message as it was.

#include "tests/gateway/CallDataFamilyTest.hpp"

#include <cstdio>
#include <ostream>

namespace Vantrel::e2e {
namespace {

// One world for the binary, whose other files test the blacklist routes.
VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_calldata");

class BillingRoutes : public CallDataFamilyTest {
protected:
    static HttpReply createRate(const std::string& token, const std::string& prefix, const std::string& name,
                                const std::string& in, const std::string& out)
    {
        return post("/api/billing/create", withToken(token, R"("call_prefix":")" + prefix + R"(","name":")" + name +
                                                                R"(","rate_in":")" + in + R"(","rate_out":")" + out +
                                                                "\""));
    }
    static HttpReply showRate(const std::string& token, const std::string& prefix)
    {
        return get("/api/billing/show?access_token=" + token + "&call_prefix=" + encode(prefix));
    }
    /// Waits for the n-th message of `method` and reads the last one.
    template <class M>
    static M awaitMessage(const std::string& method, int n)
    {
        EXPECT_TRUE(eventually([&] { return pbx().count(method) >= n; })) << method;
        M message;
        EXPECT_TRUE(pbx().last(method, message)) << method;
        return message;
    }
};

TEST_F(BillingRoutes, rateLifeIsToldToThePbxByName)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto created = createRate(token, "00_44-A", "UK", "2", "0.314159");
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_TRUE(created.body.empty());
    auto c = awaitMessage<pbxserver::BillingCreateReq>("BillingCreate", 1);
    EXPECT_EQ(c.tenantid(), tenant);
    EXPECT_EQ(c.number(), "UK") << "the rate's name travels in number";
    EXPECT_EQ(c.prefix(), "00_44-A");
    EXPECT_EQ(counter(tenant, &PrivateUsage::tariffs), 1U);

    const auto shown = showRate(token, "00_44-A");
    ASSERT_EQ(shown.status, 200) << shown.body;
    EXPECT_EQ(shown.body, R"({"call_prefix":"00_44-A","name":"UK","rate_in":"2.0","rate_out":"0.31416"})");
    EXPECT_EQ(shown.header("Content-Length"), std::to_string(shown.body.size()));

    // Without "name" the stored name stays and is what the PBX hears.
    ASSERT_EQ(post("/api/billing/update",
                   withToken(token, R"("call_prefix":"00_44-A","rate_in":"abc","rate_out":" 1.5xyz")"))
                  .status,
              200);
    auto u = awaitMessage<pbxserver::BillingUpdateReq>("BillingUpdate", 1);
    EXPECT_EQ(u.number(), "UK");
    EXPECT_EQ(u.prefix(), "00_44-A");
    EXPECT_EQ(showRate(token, "00_44-A").body,
              R"({"call_prefix":"00_44-A","name":"UK","rate_in":"0.0","rate_out":"1.5"})");

    ASSERT_EQ(post("/api/billing/update",
                   withToken(token, R"("call_prefix":"00_44-A","name":"Britain","rate_in":"0.1","rate_out":"3")"))
                  .status,
              200);
    u = awaitMessage<pbxserver::BillingUpdateReq>("BillingUpdate", 2);
    EXPECT_EQ(u.number(), "Britain");
    EXPECT_EQ(showRate(token, "00_44-A").body,
              R"({"call_prefix":"00_44-A","name":"Britain","rate_in":"0.1","rate_out":"3.0"})");

    ASSERT_EQ(post("/api/billing/destroy", withToken(token, R"("call_prefix":"00_44-A")")).status, 200);
    auto d = awaitMessage<pbxserver::BillingDestroyReq>("BillingDestroy", 1);
    EXPECT_EQ(d.tenantid(), tenant);
    EXPECT_EQ(d.number(), "Britain");
    EXPECT_EQ(d.prefix(), "00_44-A");
    EXPECT_EQ(counter(tenant, &PrivateUsage::tariffs), 0U);
    EXPECT_TRUE(storedRates(tenant).empty());

    // Gone: show, update and destroy are refused and the counter stays at 0.
    expectRefusal(showRate(token, "00_44-A"), RestError::DatabaseError);
    expectRefusal(post("/api/billing/destroy", withToken(token, R"("call_prefix":"00_44-A")")),
                  RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::tariffs), 0U);
    EXPECT_EQ(pbx().count("BillingDestroy"), 1);
}

struct RateTextCase {
    const char* given;
    const char* shown;
};

std::ostream& operator<<(std::ostream& os, const RateTextCase& c)
{
    return os << '"' << c.given << "\" shown \"" << c.shown << '"';
}

class BillingRateTexts : public BillingRoutes, public ::testing::WithParamInterface<RateTextCase> {};

TEST_P(BillingRateTexts, readAndShownAsJsonStrings)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(createRate(token, "49", "DE", GetParam().given, "1").status, 200);
    const auto doc = parse(showRate(token, "49"));
    ASSERT_TRUE(doc.IsObject() && doc["rate_in"].IsString());
    EXPECT_EQ(std::string(doc["rate_in"].GetString()), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, BillingRateTexts,
                         ::testing::Values(RateTextCase{"2", "2.0"}, RateTextCase{"0.314159", "0.31416"},
                                           RateTextCase{"0.000004", "0.0"}, RateTextCase{"abc", "0.0"},
                                           RateTextCase{" 1.5xyz", "1.5"}, RateTextCase{"-1.5", "-1.5"},
                                           // Stored and shown whole: far more digits than a short buffer takes.
                                           RateTextCase{"1000000000000000000000000000000000000000000000000000000000000000"
                                                        "0000000",
                                                        "1000000000000000072531436381529235126158374409646521955518210155"
                                                        "4790400.0"},
                                           RateTextCase{"-100000000000000000000000000000000000000000000000000000000000000"
                                                        "00000000",
                                                        "-100000000000000007253143638152923512615837440964652195551821015"
                                                        "54790400.0"}));

TEST_F(BillingRoutes, listPagesByNameAndServesTheLastPageBeyondIt)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto empty = parse(get("/api/billing/list?access_token=" + token + "&pagination=3"));
    ASSERT_TRUE(empty.IsObject());
    EXPECT_EQ(empty["page_count"].GetUint(), 0U);
    EXPECT_EQ(empty["count"].GetUint(), 0U);
    EXPECT_TRUE(empty["call_rates"].Empty());

    // Names run against the prefixes, so the order shown is the names'.
    for (int i = 0; i < 250; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%03d", i);
        ASSERT_EQ(world().dao().createTariff(tenant, {std::to_string(1000 - i), name, 0.5, 1}), DaoResult::Ok);
    }
    const auto list = [&](const std::string& query) {
        return get("/api/billing/list?access_token=" + token + query);
    };
    const auto third = list("&pagination=3&sort_by=price");
    ASSERT_EQ(third.status, 200);
    EXPECT_EQ(third.body.rfind(R"({"page_count":3,"pagination":3,"pagesize":100,"sort_by":"price","count":50,)", 0), 0U)
        << third.body.substr(0, 120);
    const auto doc = parse(third);
    EXPECT_EQ(std::string(doc["call_rates"][0]["name"].GetString()), "n200");
    EXPECT_EQ(std::string(doc["call_rates"][0]["call_prefix"].GetString()), "800");
    EXPECT_EQ(std::string(doc["call_rates"][49]["name"].GetString()), "n249");

    const auto beyond = parse(list("&pagination=7"));
    EXPECT_EQ(beyond["pagination"].GetUint(), 7U);
    EXPECT_EQ(beyond["count"].GetUint(), 50U);
    EXPECT_EQ(std::string(beyond["sort_by"].GetString()), "DEFAULT");
    EXPECT_EQ(std::string(beyond["call_rates"][0]["name"].GetString()), "n200");

    const auto sizes = parse(list("&pagination=1&pagesize=500&sort_by="));
    EXPECT_EQ(sizes["pagesize"].GetUint(), 100U);
    EXPECT_EQ(std::string(sizes["sort_by"].GetString()), "DEFAULT");
    const auto one = parse(list("&pagination=2&pagesize=1"));
    EXPECT_EQ(one["page_count"].GetUint(), 250U);
    EXPECT_EQ(std::string(one["call_rates"][0]["name"].GetString()), "n001");

    // Page 0, however it is written, is refused by the database's offset check.
    for (const char* page : {"0", "x", "4294967296"})
        expectRefusal(list(std::string("&pagination=") + page), RestError::DatabaseError);
}

TEST_F(BillingRoutes, destroyAllEmptiesTheTenantAndHasThePbxReadItsRatesAgain)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    for (const char* prefix : {"1", "44", "49"})
        ASSERT_EQ(createRate(token, prefix, prefix, "1", "1").status, 200);
    ASSERT_TRUE(eventually([] { return pbx().count("BillingCreate") == 3; }));
    ASSERT_EQ(showRate(token, "44").status, 200) << "now cached";
    std::string other;
    const auto otherToken = newTenant(other);
    ASSERT_EQ(createRate(otherToken, "44", "kept", "1", "1").status, 200);

    ASSERT_EQ(post("/api/billing/destroy/all", withToken(token)).status, 200);
    // The PBX prices calls from its own copy of the rates: it must read the emptied table.
    const auto reread = awaitMessage<pbxserver::BillingImportReq>("BillingImport", 1);
    EXPECT_EQ(reread.tenantid(), tenant);
    EXPECT_TRUE(storedRates(tenant).empty());
    EXPECT_EQ(counter(tenant, &PrivateUsage::tariffs), 0U);
    expectRefusal(showRate(token, "44"), RestError::DatabaseError);
    EXPECT_EQ(parse(get("/api/billing/list?access_token=" + token + "&pagination=1"))["page_count"].GetUint(), 0U);
    EXPECT_EQ(storedRates(other).size(), 1U);
    EXPECT_EQ(counter(other, &PrivateUsage::tariffs), 1U);

    // One message for the whole table, none per rate.
    ASSERT_EQ(post("/api/billing/destroy/all", withToken(token)).status, 200) << "nothing left is no error";
    ASSERT_EQ(createRate(token, "7", "RU", "1", "1").status, 200);
    ASSERT_TRUE(eventually([] { return pbx().count("BillingCreate") == 5; }));
    EXPECT_EQ(pbx().count("BillingImport"), 2);
    EXPECT_EQ(pbx().count("BillingDestroy"), 0);
    EXPECT_EQ(counter(tenant, &PrivateUsage::tariffs), 1U);
}

TEST_F(BillingRoutes, administratorWorksInTheSystemTenant)
{
    const auto admin = adminToken();
    ASSERT_EQ(createRate(admin, "sys900", "system", "1", "2").status, 200);
    auto c = awaitMessage<pbxserver::BillingCreateReq>("BillingCreate", 1);
    EXPECT_EQ(c.tenantid(), "admin");
    ASSERT_EQ(post("/api/billing/destroy", withToken(admin, R"("call_prefix":"sys900")")).status, 200);
}

/// One refused request: where, what, and the refusal.
struct BadCase {
    const char* name;
    const char* path;
    const char* body; ///< "{T}" stands for the tenant's token; a GET's query when path has "?"
    RestError error;
};

std::ostream& operator<<(std::ostream& os, const BadCase& c)
{
    return os << c.name;
}

std::string withTokenText(std::string text, const std::string& token)
{
    for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}"))
        text.replace(at, 3, token);
    return text;
}

const std::string kLong65(65, 'a');
const std::string kToken129(129, 'b');

const BadCase kBadCases[] = {
    {"emptyBody", "/api/billing/create", "", RestError::ParameterIncorrect},
    {"arrayBody", "/api/billing/create", "[]", RestError::ParameterIncorrect},
    {"brokenBody", "/api/billing/create", R"({"access_token":"{T}",)", RestError::ParameterIncorrect},
    {"tokenAbsent", "/api/billing/create", R"({"call_prefix":"44","rate_in":"1","rate_out":"1"})",
     RestError::ParameterIncorrect},
    {"tokenNotText", "/api/billing/destroy/all", R"({"access_token":7})", RestError::ParameterIncorrect},
    {"tokenUnknown", "/api/billing/destroy/all", R"({"access_token":"no-such-token"})", RestError::InvalidToken},
    {"prefixPlus", "/api/billing/create", R"({"access_token":"{T}","call_prefix":"+44","rate_in":"1","rate_out":"1"})",
     RestError::ParameterIncorrect},
    {"prefixBlank", "/api/billing/create",
     R"({"access_token":"{T}","call_prefix":"44 1","rate_in":"1","rate_out":"1"})", RestError::ParameterIncorrect},
    {"prefixEmpty", "/api/billing/create", R"({"access_token":"{T}","call_prefix":"","rate_in":"1","rate_out":"1"})",
     RestError::ParameterIncorrect},
    {"rateNumber", "/api/billing/create", R"({"access_token":"{T}","call_prefix":"44","rate_in":1.5,"rate_out":"1"})",
     RestError::ParameterIncorrect},
    {"rateAbsent", "/api/billing/create", R"({"access_token":"{T}","call_prefix":"44","rate_in":"1"})",
     RestError::ParameterIncorrect},
    {"nameNumber", "/api/billing/create",
     R"({"access_token":"{T}","call_prefix":"44","name":5,"rate_in":"1","rate_out":"1"})",
     RestError::ParameterIncorrect},
    {"updateUnknown", "/api/billing/update",
     R"({"access_token":"{T}","call_prefix":"99","rate_in":"1","rate_out":"1"})", RestError::DatabaseError},
    {"updateWithoutRate", "/api/billing/update", R"({"access_token":"{T}","call_prefix":"44","rate_in":"1"})",
     RestError::ParameterIncorrect},
    {"destroyUnknown", "/api/billing/destroy", R"({"access_token":"{T}","call_prefix":"99"})",
     RestError::DatabaseError},
    {"duplicatePrefix", "/api/billing/create",
     R"({"access_token":"{T}","call_prefix":"44","rate_in":"1","rate_out":"1"})", RestError::DatabaseError},
    {"showUnknown", "/api/billing/show?access_token={T}&call_prefix=99", "", RestError::DatabaseError},
    {"showWithoutPrefix", "/api/billing/show?access_token={T}", "", RestError::ParameterIncorrect},
    {"listWithoutPage", "/api/billing/list?access_token={T}", "", RestError::ParameterIncorrect},
    {"listUnknownToken", "/api/billing/list?access_token=nope&pagination=1", "", RestError::InvalidToken},
    {"blackShort", "/api/number_blacklist/create", R"({"access_token":"{T}","black_number":"55"})",
     RestError::ParameterIncorrect},
    {"blackPlus", "/api/number_blacklist/create", R"({"access_token":"{T}","black_number":"+4930"})",
     RestError::ParameterIncorrect},
    {"blackBlank", "/api/number_blacklist/create", R"({"access_token":"{T}","black_number":"49 30"})",
     RestError::ParameterIncorrect},
    {"blackDescriptionNumber", "/api/number_blacklist/create",
     R"({"access_token":"{T}","black_number":"5551","description":1})", RestError::ParameterIncorrect},
    {"blackDestroyUnknown", "/api/number_blacklist/destroy", R"({"access_token":"{T}","black_number":"12"})",
     RestError::DatabaseError},
    {"blackListUnknownToken", "/api/number_blacklist/list?access_token=nope&pagination=1", "",
     RestError::InvalidToken},
};

class BillingRefusals : public BillingRoutes, public ::testing::WithParamInterface<BadCase> {
protected:
    void SetUp() override
    {
        BillingRoutes::SetUp();
        if (HasFatalFailure())
            return;
        // One tenant for every row: a rate "44" and the number "5550" stored.
        static std::string sTenant;
        static std::string sToken;
        if (sToken.empty()) {
            sToken = newTenant(sTenant);
            ASSERT_EQ(createRate(sToken, "44", "UK", "1", "2").status, 200);
            ASSERT_EQ(post("/api/number_blacklist/create", withToken(sToken, R"("black_number":"5550")")).status,
                      200);
            ASSERT_TRUE(eventually([] { return pbx().count("BillingCreate") == 1; }));
        }
        mTenant = sTenant;
        mToken = sToken;
        pbx().clear();
    }
    std::string mTenant;
    std::string mToken;
};

TEST_P(BillingRefusals, answerExactlyAndChangeNothing)
{
    const auto& c = GetParam();
    const std::string path = withTokenText(c.path, mToken);
    const auto reply = path.find('?') != std::string::npos ? get(path) : post(path, withTokenText(c.body, mToken));
    expectRefusal(reply, c.error);

    const auto rates = storedRates(mTenant);
    ASSERT_EQ(rates.size(), 1U);
    EXPECT_EQ(rates[0].description, "UK");
    EXPECT_DOUBLE_EQ(rates[0].outboundRate, 2);
    EXPECT_EQ(storedBlacklist(mTenant).size(), 1U);
    EXPECT_EQ(counter(mTenant, &PrivateUsage::tariffs), 1U);
    EXPECT_EQ(counter(mTenant, &PrivateUsage::blacklist), 1U);
    // A message the refusal sent would have gone before this one.
    ASSERT_EQ(showRate(mToken, "44").status, 200);
    ASSERT_EQ(post("/api/billing/update", withToken(mToken, R"("call_prefix":"44","rate_in":"1","rate_out":"2")"))
                  .status,
              200);
    ASSERT_TRUE(eventually([] { return pbx().count("BillingUpdate") == 1; }));
    EXPECT_EQ(toldPbx(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, BillingRefusals, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BillingRoutes, oversizeTextsAndForeignTokensAreRefused)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    expectRefusal(post("/api/billing/destroy/all", R"({"access_token":")" + kToken129 + "\"}"),
                  RestError::ParameterIncorrect);
    expectRefusal(post("/api/billing/create", withToken(token, R"("call_prefix":")" + kLong65 +
                                                                   R"(","rate_in":"1","rate_out":"1")")),
                  RestError::ParameterIncorrect);
    expectRefusal(post("/api/number_blacklist/create", withToken(token, R"("black_number":")" + kLong65 + "\"")),
                  RestError::ParameterIncorrect);
    expectRefusal(get("/api/billing/list?access_token=" + token + "&pagination=1&sort_by=" + std::string(129, 's')),
                  RestError::ParameterIncorrect);

    const auto extension = extensionToken();
    ASSERT_FALSE(extension.empty());
    expectRefusal(get("/api/billing/list?access_token=" + extension + "&pagination=1"), RestError::InvalidToken);
    expectRefusal(post("/api/number_blacklist/create", withToken(extension, R"("black_number":"5551")")),
                  RestError::InvalidToken);

    const std::string huge = withToken(token, R"("call_prefix":"44","name":")" + std::string(1 << 20, 'n') +
                                                   R"(","rate_in":"1","rate_out":"1")");
    EXPECT_EQ(post("/api/billing/create", huge).status, 413);
    EXPECT_TRUE(storedRates(tenant).empty());
    EXPECT_TRUE(storedBlacklist(tenant).empty());
    EXPECT_EQ(counter(tenant, &PrivateUsage::tariffs), 0U);
}

} // namespace
} // namespace Vantrel::e2e
