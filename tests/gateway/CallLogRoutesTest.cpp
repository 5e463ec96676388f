// The call-log routes end to end over records stored as the PBX writes them:
// newest first with money texts and zone times, one call's targets, and an
// extension token that sees and counts only its own calls.

#include "tests/gateway/CallDataFamilyTest.hpp"

namespace Vantrel::e2e {
namespace {

// 2026-12-15 01:30:00 UTC, 09:30:00 in "China Standard Time".
constexpr std::int64_t kBase = 1797298200;

// Stores call records straight in the database, then reads them back through the list and show
// routes and compares the replies, in places byte for byte. callTenant prepares the three calls
// that the fixed tests share; CallLogPages stores a longer series once and pages through it with a
// table of cases. In both, the rows are written first and countStoredCalls then brings the
// tenant's call-log counter up to their number. Start times are offsets from kBase, so newest
// first means the largest offset first.
class CallLogRoutes : public CallDataFamilyTest {
protected:
    /// A tenant in "China Standard Time" with three calls: 1001 to 2002
    /// (answered, two targets), 3003 to 1001 (not answered) and 2002 to 3003.
    std::string callTenant(std::string& tenant)
    {
        const auto token = newTenant(tenant);
        TenantInfo info;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void and this one returns the token.
        EXPECT_EQ(world().dao().getTenant(tenant, info), DaoResult::Ok);
        // The expected texts depend on this zone: kBase is 01:30:00 in UTC and must be shown as
        // 09:30:00.
        info.timezone = "China Standard Time";
        info.update_profile = true;
        EXPECT_EQ(world().dao().updateTenant(tenant, info), DaoResult::Ok);

        CdrDetailRecord first;
        // The slash and the space make this id need URL encoding in a query, which the show tests
        // rely on.
        first.callId = "a/b c";
        first.caller = "1001";
        first.callee = "2002";
        first.startTime = kBase;
        first.answerTime = kBase + 5;
        first.endTime = kBase + 65;
        // Counted from the answer, not from the start: 65 - 5 = 60 seconds.
        first.duration = 60;
        first.callPrefix = "44";
        first.rate = 0.05;
        first.cost = 12;
        CdrTargetRecord rung;
        rung.destination = "2002";
        rung.addTime = kBase + 1;
        rung.answerTime = kBase + 5;
        rung.endTime = kBase + 65;
        rung.duration = 60;
        rung.endReason = 1;
        // No answer time or duration is set, so this target must be shown with "NOT_ANSWER" and a
        // talk time of 0.
        CdrTargetRecord busy;
        busy.destination = "2003";
        busy.addTime = kBase + 1;
        busy.endTime = kBase + 2;
        busy.failCode = 486;
        busy.endReason = 7;
        first.targets = {rung, busy};
        // Left without an answer time for the list's "NOT_ANSWER", and given a rate with six
        // decimals to show that the reply carries five.
        CdrDetailRecord second;
        second.callId = "call-2";
        second.caller = "3003";
        second.callee = "1001";
        second.startTime = kBase + 100;
        second.endTime = kBase + 130;
        second.rate = 0.987654;
        // Extension 1001 has no part in this call, which makes it the one an extension token of
        // 1001 must not see. It also has no targets.
        CdrDetailRecord third;
        third.callId = "call-3";
        third.caller = "2002";
        third.callee = "3003";
        third.startTime = kBase + 200;
        third.endTime = kBase + 210;
        for (const auto* call : {&first, &second, &third})
            EXPECT_EQ(database().createCdr(tenant, *call), PersistenceResult::Ok);
        // The PBX counts what it writes.
        countStoredCalls(tenant, 3);
        return token;
    }
};

TEST_F(CallLogRoutes, listIsNewestFirstInTheTenantsZone)
{
    std::string tenant;
    const auto token = callTenant(tenant);
    const auto reply = get("/api/call_logs/list?access_token=" + token + "&pagination=2&pagesize=2&sort_by=start_time");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Three calls at two per page leave one for page 2, the oldest. The whole body is compared, so
    // member order and number formats count too: a cost of 12 is written "12.0", a rate of 0.05
    // stays "0.05".
    EXPECT_EQ(reply.body, R"({"page_count":2,"pagination":2,"pagesize":2,"sort_by":"start_time","count":1,"details":[)"
                          R"({"call_id":"a/b c","caller":"1001","callee":"2002","start_time":"2026-12-15 09:30:00",)"
                          R"("answer_time":"2026-12-15 09:30:05","end_time":"2026-12-15 09:31:05","duration":60,)"
                          R"("call_prefix":"44","rate_value":"0.05","cost":"12.0"}]})");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));

    const auto first = parse(get("/api/call_logs/list?access_token=" + token + "&pagination=1"));
    // Stops the test before the lookups below, since indexing a RapidJSON value that is not an
    // object trips the library's own assertion.
    ASSERT_TRUE(first.IsObject());
    EXPECT_EQ(first["count"].GetUint(), 3U);
    EXPECT_EQ(std::string(first["details"][0]["call_id"].GetString()), "call-3");
    EXPECT_EQ(std::string(first["details"][1]["answer_time"].GetString()), "NOT_ANSWER");
    EXPECT_EQ(std::string(first["details"][1]["rate_value"].GetString()), "0.98765");
    // Without a sort_by parameter the reply says "DEFAULT"; with one, as above, it repeats the
    // given value.
    EXPECT_EQ(std::string(first["sort_by"].GetString()), "DEFAULT");
    // Three different refusals: a page number of 0, no page number at all, and an unknown token.
    expectRefusal(get("/api/call_logs/list?access_token=" + token + "&pagination=0"), RestError::DatabaseError);
    expectRefusal(get("/api/call_logs/list?access_token=" + token), RestError::ParameterIncorrect);
    expectRefusal(get("/api/call_logs/list?access_token=nope&pagination=1"), RestError::InvalidToken);
}

TEST_F(CallLogRoutes, showDecodesTheIdAndNamesEveryTarget)
{
    std::string tenant;
    const auto token = callTenant(tenant);
    // "%2F" decodes to a slash and "+" to a space, giving the stored id "a/b c".
    const auto reply = get("/api/call_logs/show?access_token=" + token + "&call_id=a%2Fb+c");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"count":2,"targets":[)"
                          R"({"destination":"2002","add_time":"2026-12-15 09:30:01","answer_time":"2026-12-15 09:30:05",)"
                          R"("end_time":"2026-12-15 09:31:05","talk_time":60,"end_reason":"DISCONNECT","fail_code":0},)"
                          R"({"destination":"2003","add_time":"2026-12-15 09:30:01","answer_time":"NOT_ANSWER",)"
                          R"("end_time":"2026-12-15 09:30:02","talk_time":0,"end_reason":"NONE","fail_code":486}]})");
    // A known call without targets is a success with an empty list; an unknown id is refused.
    EXPECT_EQ(get("/api/call_logs/show?access_token=" + token + "&call_id=call-3").body, R"({"count":0,"targets":[]})");
    expectRefusal(get("/api/call_logs/show?access_token=" + token + "&call_id=none"), RestError::DatabaseError);
    std::string other;
    const auto otherToken = newTenant(other);
    // The id exists, but under another tenant, and gets the same refusal as an id that exists
    // nowhere.
    expectRefusal(get("/api/call_logs/show?access_token=" + otherToken + "&call_id=call-3"), RestError::DatabaseError);
}

// Phones choose call ids, so two tenants can hold the same one.
TEST_F(CallLogRoutes, tenantsSharingACallIdSeeOnlyTheirOwnTargets)
{
    std::string tenant;
    const auto token = callTenant(tenant);
    std::string other;
    const auto otherToken = newTenant(other);
    CdrDetailRecord same;
    same.callId = "a/b c";
    same.caller = "4004";
    same.callee = "7007";
    same.startTime = kBase + 300;
    same.endTime = kBase + 310;
    CdrTargetRecord rung;
    rung.destination = "7007";
    rung.addTime = kBase + 301;
    rung.endTime = kBase + 310;
    same.targets = {rung};
    // Storing must succeed although the first tenant already holds "a/b c": call ids need to be
    // unique only within a tenant.
    ASSERT_EQ(database().createCdr(other, same), PersistenceResult::Ok);
    // A fatal failure inside countStoredCalls returns only from that helper; this macro makes it
    // end the test as well.
    ASSERT_NO_FATAL_FAILURE(countStoredCalls(other, 1));

    const auto mine = parse(get("/api/call_logs/show?access_token=" + token + "&call_id=a%2Fb+c"));
    ASSERT_TRUE(mine.IsObject());
    // A target lookup by call id alone would find three rows here, two of this tenant's and one of
    // the other's.
    ASSERT_EQ(mine["count"].GetUint(), 2U);
    EXPECT_EQ(std::string(mine["targets"][0]["destination"].GetString()), "2002");
    EXPECT_EQ(std::string(mine["targets"][1]["destination"].GetString()), "2003");
    const auto theirs = parse(get("/api/call_logs/show?access_token=" + otherToken + "&call_id=a%2Fb+c"));
    ASSERT_TRUE(theirs.IsObject());
    ASSERT_EQ(theirs["count"].GetUint(), 1U);
    EXPECT_EQ(std::string(theirs["targets"][0]["destination"].GetString()), "7007");
    const auto list = parse(get("/api/call_logs/list?access_token=" + otherToken + "&pagination=1"));
    ASSERT_TRUE(list.IsObject());
    ASSERT_EQ(list["count"].GetUint(), 1U);
    EXPECT_EQ(std::string(list["details"][0]["caller"].GetString()), "4004");
}

TEST_F(CallLogRoutes, extensionTokenSeesAndCountsOnlyItsOwnCalls)
{
    std::string tenant;
    (void)callTenant(tenant);
    // The overload taking a tenant is needed: the one without arguments makes another tenant,
    // which has none of these calls.
    const auto token = extensionToken(tenant);
    ASSERT_FALSE(token.empty());
    const auto list = parse(get("/api/call_logs/list?access_token=" + token + "&pagination=1&pagesize=1"));
    ASSERT_TRUE(list.IsObject());
    // One call per page makes page_count the number of visible calls: 2 of the 3, as 1001 called
    // in the first and was called in call-2. A total taken from the tenant's counter would give 3.
    EXPECT_EQ(list["page_count"].GetUint(), 2U);
    EXPECT_EQ(std::string(list["details"][0]["call_id"].GetString()), "call-2");
    EXPECT_EQ(get("/api/call_logs/show?access_token=" + token + "&call_id=call-2").status, 200);
    // The call exists in this tenant but does not involve 1001, so the refusal is
    // PermissionDenied, not the DatabaseError of an unknown id.
    expectRefusal(get("/api/call_logs/show?access_token=" + token + "&call_id=call-3"), RestError::PermissionDenied);
    // Elsewhere in the call-data routes an extension token is no token.
    expectRefusal(get("/api/call_sessions/list?access_token=" + token + "&pagination=1"), RestError::InvalidToken);
}

/// One page of a tenant's 23 calls, page-0 (oldest) to page-22 (newest).
struct CallPageCase {
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string query;       ///< "&pagination=...&pagesize=..."
    std::uint32_t pageCount;
    int newest;              ///< index of the page's first (newest) call
    int rows;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const CallPageCase& c)
{
    return out << c.name;
}

class CallLogPages : public CallDataFamilyTest, public ::testing::WithParamInterface<CallPageCase> {
protected:
    static constexpr int kCalls = 23;

    /// The tenant's token, its calls stored once for every row of the table.
    const std::string& pagedTenant()
    {
        // The static is initialised by the first case that runs in the process, and later cases
        // reuse its tenant. They may therefore only read: a call added by one case would shift the
        // pages of the others. If newTenant fails, the empty token is kept and not retried.
        static const std::string token = [this] {
            std::string tenant;
            const auto made = newTenant(tenant);
            for (int i = 0; i < kCalls; ++i) {
                CdrDetailRecord call;
                call.callId = "page-" + std::to_string(i);
                call.caller = "1001";
                call.callee = "2002";
                // Starts lie 60 seconds apart, so no two calls tie and the newest-first order is
                // fully determined.
                call.startTime = kBase + 60 * i;
                call.endTime = kBase + 60 * i + 30;
                EXPECT_EQ(database().createCdr(tenant, call), PersistenceResult::Ok);
            }
            countStoredCalls(tenant, kCalls);
            return made;
        }();
        return token;
    }
};

TEST_P(CallLogPages, pageHoldsItsCallsNewestFirst)
{
    const auto& c = GetParam();
    const auto target = "/api/call_logs/list?access_token=" + pagedTenant() + c.query;
    const auto reply = get(target);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto doc = parse(reply);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc["page_count"].GetUint(), c.pageCount);
    ASSERT_EQ(doc["count"].GetInt(), c.rows);
    ASSERT_EQ(doc["details"].Size(), static_cast<rapidjson::SizeType>(c.rows));
    // Ids must fall by one per row: the middle page starts at page-12 and ends at page-3.
    for (int i = 0; i < c.rows; ++i)
        EXPECT_EQ(std::string(doc["details"][i]["call_id"].GetString()), "page-" + std::to_string(c.newest - i)) << i;
    EXPECT_EQ(get(target).body, reply.body) << "asked again, the same bytes";
}

// With 23 calls, pageCount is 23 / pagesize rounded up and newest is 22 - (page - 1) * pagesize.
// For oddSize that is 4 pages and 22 - 3 * 6 = 4, leaving the five calls page-4 to page-0. Page 40
// is answered as page 3, and a size of 0 as 100, which puts all 23 on one page.
INSTANTIATE_TEST_SUITE_P(
    Pages, CallLogPages,
    ::testing::Values(CallPageCase{"firstPage", "&pagination=1&pagesize=10", 3, 22, 10},
                      CallPageCase{"middlePage", "&pagination=2&pagesize=10", 3, 12, 10},
                      CallPageCase{"shortLastPage", "&pagination=3&pagesize=10", 3, 2, 3},
                      CallPageCase{"beyondTheLastGivesTheLast", "&pagination=40&pagesize=10", 3, 2, 3},
                      CallPageCase{"sizeZeroMeansHundred", "&pagination=1&pagesize=0", 1, 22, 23},
                      CallPageCase{"onePerPage", "&pagination=23&pagesize=1", 23, 0, 1},
                      CallPageCase{"oddSize", "&pagination=4&pagesize=6", 4, 4, 5}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::e2e
