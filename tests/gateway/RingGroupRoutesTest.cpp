// The ring-group routes end to end: the tenant's limit before the body, the
// members the database keeps and the PBX is told, "PAGING/INTERCOM", member
// replacement, paging and the extension token, destroy of ring groups only,
// and refusals that leave rows, counters and PBX messages as they were.

#include "tests/gateway/CallFeatureTest.hpp"

namespace Vantrel::e2e {
namespace {

// One world for the binary, whose other files test the other call features.
VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_callfeatures");

// Fixture for the ring-group tests. Both helpers are static, so they also work inside the lambda
// that captures nothing in the refusal test below.
class RingGroupRoutes : public CallFeatureTest {
protected:
    // Posts a create that is valid by default. Both optional arguments are raw JSON: members is
    // the whole array text, and extra is a list of further fields without a leading comma, since
    // the comma is added only when extra is not empty. The reply is returned unchecked, so callers
    // decide whether success or refusal is expected.
    static HttpReply create(const std::string& token, const std::string& number, const std::string& extra = {},
                            const std::string& members = R"(["100"])")
    {
        // No ring_time is sent unless extra carries one, so a plain create ends up with the
        // default of 20 that later tests rely on. The action name is lower case on purpose: it
        // must be accepted and shown again in upper case.
        return post("/api/ring_groups/create",
                    withToken(token, R"("ring_group_number":")" + number +
                                         R"(","name":"Sales","ring_strategy":"CYCLIC_HUNT",)"
                                         R"("no_answer_action":"connect_to_extension","no_answer_action_value":"100",)"
                                         R"("enable_skip_busy_member":true,"members":)" +
                                         members + (extra.empty() ? "" : "," + extra)));
    }
    static HttpReply show(const std::string& token, const std::string& number)
    {
        // The number is encoded for the query string, while the token goes in as it is.
        return get("/api/ring_groups/show?access_token=" + token + "&ring_group_number=" + encode(number));
    }
};

TEST_F(RingGroupRoutes, createStoresAndTellsThePbxTheMembersTheDatabaseKept)
{
    std::string tenant;
    // The call fills in the tenant's id and returns its access token. The id is for looking at
    // rows, counters and PBX messages, the token for making requests.
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    createExtension(token, "101");
    // The members are out of order and include 555, which was not created as an extension. The
    // create must still succeed, drop 555 and keep 100 and 101.
    const auto reply = create(token, "600", R"("ring_time":35)", R"(["101","555","100"])");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(counter(tenant, &PrivateUsage::ringGroups), 1U);

    // The PBX message may arrive after the HTTP reply, so the test waits for it before reading its
    // content. Reading the last message without this wait could find none.
    ASSERT_TRUE(eventually([] { return pbx().count("RingGroupsCreate") == 1; }));
    pbxserver::RingGroupsCreateReq sent;
    ASSERT_TRUE(pbx().last("RingGroupsCreate", sent));
    EXPECT_EQ(sent.tenantid(), tenant);
    EXPECT_EQ(sent.groupid(), "600");
    EXPECT_EQ(sent.groupname(), "Sales");
    EXPECT_TRUE(sent.enableskipbusymember());
    EXPECT_EQ(sent.ringtime(), 35U);
    // The PBX gets numbers where the REST body has names: CYCLIC_HUNT travels as 3, and
    // connect_to_extension in the next check as 2.
    EXPECT_EQ(sent.ringstrategy(), 3U);
    EXPECT_EQ(sent.destaction(), 2U);
    EXPECT_EQ(sent.destactionvalue(), "100");
    // This must be fatal, because the two checks after it index into the list. Three members were
    // posted and two remain, sorted by number and not in the order of the request.
    ASSERT_EQ(sent.members_size(), 2) << "555 is no number of the tenant";
    EXPECT_EQ(sent.members(0), "100");
    EXPECT_EQ(sent.members(1), "101");

    const auto shown = show(token, "600");
    ASSERT_EQ(shown.status, 200) << shown.body;
    // The whole body is compared as text, so the order of the fields, the upper-case names and the
    // sorted members are all part of what callers may depend on.
    EXPECT_EQ(shown.body, R"({"ring_group_number":"600","name":"Sales","ring_time":35,"ring_strategy":"CYCLIC_HUNT",)"
                          R"("no_answer_action":"CONNECT_TO_EXTENSION","no_answer_action_value":"100",)"
                          R"("enable_skip_busy_member":true,"members":["100","101"]})");
    // The announced length must match the bytes received, or a client would cut the JSON short or
    // wait for more.
    EXPECT_EQ(shown.header("Content-Length"), std::to_string(shown.body.size()));
}

// The group is stored before its members are read back for the PBX: a read that fails
// then must not tell the caller the create failed, or it would make it again.
TEST_F(RingGroupRoutes, createThatIsStoredIsAnsweredAsDoneWhenItsMembersCannotBeReadBack)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    // Declared outside the block so that the reply outlives the read failure and can be checked
    // once the table is readable again.
    HttpReply reply;
    {
        // Reads of the member table fail only while this object lives. The block must close before
        // the show below, which needs the same table to list the members.
        TableReadsFail unreadable(world().connectionString(), "ringgrp_2_ext");
        // If the failure could not be set up, the create would succeed in the ordinary way and the
        // test would prove nothing, so it stops here with the reason.
        ASSERT_TRUE(unreadable.active()) << unreadable.why();
        reply = create(token, "610");
    }
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty()) << reply.body;
    EXPECT_EQ(counter(tenant, &PrivateUsage::ringGroups), 1U);
    // Asking again after the failure has ended shows that the member row was really stored and
    // that the 200 was not just a hidden error.
    const auto shown = show(token, "610");
    ASSERT_EQ(shown.status, 200) << shown.body;
    EXPECT_NE(shown.body.find(R"("members":["100"])"), std::string::npos) << shown.body;
}

TEST_F(RingGroupRoutes, pagingStrategyStoresAndSendsNoRingTimeAndUnknownNamesReadAsTheFirst)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    // The strategy is in mixed case and comes with a ring_time of 30. The name must be matched
    // whatever its case, and the 30 must be dropped, because paging has no ring time.
    ASSERT_EQ(post("/api/ring_groups/create",
                   withToken(token, R"("ring_group_number":"700","name":"Hall","ring_time":30,)"
                                    R"("ring_strategy":"Paging/Intercom","no_answer_action":"END_CALL",)"
                                    R"("enable_skip_busy_member":false,"members":["100"])"))
                  .status,
              200);
    ASSERT_TRUE(eventually([] { return pbx().count("RingGroupsCreate") == 1; }));
    pbxserver::RingGroupsCreateReq sent;
    ASSERT_TRUE(pbx().last("RingGroupsCreate", sent));
    EXPECT_EQ(sent.ringtime(), 0U);
    EXPECT_EQ(sent.ringstrategy(), 5U);
    // The record is read through the DAO as well, so that a 0 made up only for the PBX message,
    // with 30 still in the row, would be noticed.
    RingGroupRecord stored;
    ASSERT_EQ(world().dao().getRingGroup(tenant, "700", stored), DaoResult::Ok);
    EXPECT_EQ(stored.ringTime, 0);

    // Unknown strategy and action names are not refused, and neither is an empty name. The
    // strategy falls back to RING_SIMULTANEOUSLY and the action to END_CALL, and the missing
    // ring_time becomes 20.
    ASSERT_EQ(post("/api/ring_groups/create",
                   withToken(token, R"("ring_group_number":"701","name":"","ring_strategy":"nonsense",)"
                                    R"("no_answer_action":"nonsense","enable_skip_busy_member":false,"members":["100"])"))
                  .status,
              200);
    const auto shown = parse(show(token, "701"));
    EXPECT_STREQ(shown["ring_strategy"].GetString(), "RING_SIMULTANEOUSLY");
    EXPECT_STREQ(shown["no_answer_action"].GetString(), "END_CALL");
    EXPECT_EQ(shown["ring_time"].GetInt(), 20) << "the default";

    // An update to paging drops the ring time it is given in the same body.
    ASSERT_EQ(post("/api/ring_groups/update",
                   withToken(token, R"("ring_group_number":"701","ring_time":45,"ring_strategy":"PAGING/INTERCOM")"))
                  .status,
              200);
    // The group held 20 and the body asked for 45. A result of 0 shows that neither the old value
    // nor the new one survives the change to paging.
    EXPECT_EQ(parse(show(token, "701"))["ring_time"].GetInt(), 0);
}

TEST_F(RingGroupRoutes, theLimitAnswersBeforeTheBodyIsRead)
{
    std::string tenant;
    // The argument sets how many ring groups the tenant may have. With 1, the first create uses up
    // the limit and each later one must be refused.
    const auto token = newTenant(tenant, capability(1));
    createExtension(token, "100");
    ASSERT_EQ(create(token, "600").status, 200);
    // A number of two characters and an empty member list each give ParameterIncorrect when there
    // is room, as the refusal table shows. Getting UsageLimitExceeded here proves that the limit
    // is checked first.
    expectRefusal(create(token, "12", {}, "[]"), RestError::UsageLimitExceeded);
    // This body is valid, so the limit is the only thing that can stop it. The checks below make
    // sure that it left neither a row nor a higher counter.
    expectRefusal(create(token, "601"), RestError::UsageLimitExceeded);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ringGroups), 1U);
    EXPECT_EQ(numberRows(tenant, "601"), 0);
    ASSERT_TRUE(eventually([] { return pbx().count("RingGroupsCreate") == 1; }));

    std::string closed;
    // A limit of 0 means no ring groups at all, not an unlimited number: even the first create is
    // refused.
    const auto none = newTenant(closed, capability(0));
    expectRefusal(create(none, "600"), RestError::UsageLimitExceeded);
}

TEST_F(RingGroupRoutes, updateReplacesMembersBySetDifferenceAndKeepsThemWhenAbsent)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    for (const char* n : {"100", "101", "102"})
        createExtension(token, n);
    // Start from 101 and 102, so that the update below has one member to keep, one to remove and
    // one to add.
    ASSERT_EQ(create(token, "600", {}, R"(["101","102"])").status, 200);

    // Going from {101, 102} to {101, 100} removes 102, adds 100 and leaves 101 alone. The new list
    // is posted in descending order but is shown as 100, 101.
    ASSERT_EQ(post("/api/ring_groups/update", withToken(token, R"("ring_group_number":"600","members":["101","100"])"))
                  .status,
              200);
    auto shown = parse(show(token, "600"));
    ASSERT_EQ(shown["members"].Size(), 2U);
    EXPECT_STREQ(shown["members"][0].GetString(), "100");
    EXPECT_STREQ(shown["members"][1].GetString(), "101");
    // The wait for exactly one update also gives the later counts in this test a settled starting
    // point.
    ASSERT_TRUE(eventually([] { return pbx().count("RingGroupsUpdate") == 1; }));
    pbxserver::RingGroupsUpdateReq told;
    ASSERT_TRUE(pbx().last("RingGroupsUpdate", told));
    EXPECT_EQ(told.tenantid(), tenant);
    EXPECT_EQ(told.groupid(), "600");

    // A name alone keeps everything else.
    ASSERT_EQ(post("/api/ring_groups/update", withToken(token, R"("ring_group_number":"600","name":"Support")")).status,
              200);
    shown = parse(show(token, "600"));
    EXPECT_STREQ(shown["name"].GetString(), "Support");
    EXPECT_STREQ(shown["ring_strategy"].GetString(), "CYCLIC_HUNT");
    EXPECT_TRUE(shown["enable_skip_busy_member"].GetBool());
    EXPECT_EQ(shown["members"].Size(), 2U);
    // An update of the name alone is still told to the PBX, so the count goes from 1 to 2.
    ASSERT_TRUE(eventually([] { return pbx().count("RingGroupsUpdate") == 2; }));

    // Show and update of a number that is no ring group.
    expectRefusal(show(token, "100"), RestError::DatabaseError);
    expectRefusal(post("/api/ring_groups/update", withToken(token, R"("ring_group_number":"100","name":"x")")),
                  RestError::DatabaseError);
    // Both refused requests must leave the count at 2. The wait for the second message above keeps
    // a late one from being mistaken for theirs.
    EXPECT_EQ(pbx().count("RingGroupsUpdate"), 2);
}

TEST_F(RingGroupRoutes, destroyRemovesOnlyARingGroupOfTheTenant)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    ASSERT_EQ(create(token, "600").status, 200);
    std::string other;
    // The second tenant owns no group 600, so its destroy of that number must find nothing,
    // although the first tenant has one.
    const auto otherToken = newTenant(other);

    // An extension is no ring group: refused, kept, counted as before.
    expectRefusal(post("/api/ring_groups/destroy", withToken(token, R"("ring_group_number":"100")")),
                  RestError::DatabaseError);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    // A destroy that removed the number without looking at its kind would delete the extension and
    // could lower the wrong counter. The row and this counter together rule that out.
    EXPECT_EQ(counter(tenant, &PrivateUsage::extensions), 1U);
    // Another tenant's token reaches only its own tenant.
    expectRefusal(post("/api/ring_groups/destroy", withToken(otherToken, R"("ring_group_number":"600")")),
                  RestError::DatabaseError);
    EXPECT_EQ(numberRows(tenant, "600"), 1);
    // Neither refusal may reach the PBX, which would otherwise drop a group that the database
    // still has.
    EXPECT_EQ(pbx().count("RingGroupsDestroy"), 0);

    const auto gone = post("/api/ring_groups/destroy", withToken(token, R"("ring_group_number":"600")"));
    ASSERT_EQ(gone.status, 200) << gone.body;
    EXPECT_EQ(numberRows(tenant, "600"), 0);
    // The create raised the counter to 1, and the destroy must give that place back, or the tenant
    // would reach its limit with fewer groups than it is allowed.
    EXPECT_EQ(counter(tenant, &PrivateUsage::ringGroups), 0U);
    ASSERT_TRUE(eventually([] { return pbx().count("RingGroupsDestroy") == 1; }));
    pbxserver::RingGroupsDestroyReq told;
    ASSERT_TRUE(pbx().last("RingGroupsDestroy", told));
    EXPECT_EQ(told.tenantid(), tenant);
    EXPECT_EQ(told.groupid(), "600");
    expectRefusal(show(token, "600"), RestError::DatabaseError);

    // Twice: nothing left to remove, the counter stays.
    expectRefusal(post("/api/ring_groups/destroy", withToken(token, R"("ring_group_number":"600")")),
                  RestError::DatabaseError);
    // The counter is already 0 after the first destroy, and a refused second one must not lower it
    // again.
    EXPECT_EQ(counter(tenant, &PrivateUsage::ringGroups), 0U);
}

TEST_F(RingGroupRoutes, listPagesByNumberAndAdmitsTheTenantsExtensions)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    // With no groups, page 3 is still answered with 200: the requested page is echoed, page_count
    // is 0 and the page size takes its default of 100.
    auto empty = get("/api/ring_groups/list?access_token=" + token + "&pagination=3");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"page_count":0,"pagination":3,"pagesize":100,"sort_by":"DEFAULT","count":0,"groups":[]})");
    // Created out of order, so that a listing in order of insertion would fail the checks below.
    for (const char* n : {"603", "601", "602"})
        ASSERT_EQ(create(token, n).status, 200);

    // Three groups at two per page make two pages. Page 9 is past the end and yields the last
    // page, which holds only 603. The reply still echoes 9, and count is the number of rows on
    // this page, 1, not the total of 3.
    auto page = get("/api/ring_groups/list?access_token=" + token + "&pagination=9&pagesize=2");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body, R"({"page_count":2,"pagination":9,"pagesize":2,"sort_by":"DEFAULT","count":1,"groups":[)"
                         R"({"ring_group_number":"603","name":"Sales","ring_time":20,"ring_strategy":"CYCLIC_HUNT"}]})");
    // A page size of 0 or 500 is not refused but replaced by 100, so all three groups fit on the
    // first page, beginning with 601.
    for (const char* size : {"0", "500"}) {
        const auto all = parse(get("/api/ring_groups/list?access_token=" + token + "&pagination=1&pagesize=" + size));
        EXPECT_EQ(all["pagesize"].GetUint(), 100U) << size;
        ASSERT_EQ(all["groups"].Size(), 3U);
        EXPECT_STREQ(all["groups"][0]["ring_group_number"].GetString(), "601");
    }
    // Pages are counted from 1. Unlike a page past the end, page 0 is refused.
    expectRefusal(get("/api/ring_groups/list?access_token=" + token + "&pagination=0"), RestError::DatabaseError);

    // The tenant's extension lists its tenant's groups and nothing else.
    const auto own = extensionToken(tenant);
    ASSERT_FALSE(own.empty());
    const auto listed = parse(get("/api/ring_groups/list?access_token=" + own + "&pagination=1"));
    EXPECT_EQ(listed["count"].GetUint(), 3U);
    expectRefusal(show(own, "601"), RestError::InvalidToken);
    expectRefusal(post("/api/ring_groups/destroy", withToken(own, R"("ring_group_number":"601")")),
                  RestError::InvalidToken);
    expectRefusal(create(own, "604"), RestError::InvalidToken);
    EXPECT_EQ(counter(tenant, &PrivateUsage::ringGroups), 3U);
}

// Adds a table of bad requests to the ring-group fixture, so that every row runs as a test of its
// own with the same helpers and the same checks.
class RingGroupRefusals : public RingGroupRoutes, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(RingGroupRefusals, changeNothing)
{
    // Every row: extension 100 and ring group 600 of one tenant, none of it changed.
    static std::string tenant;
    // Static, so that the tenant and its token outlive a single row and the rows can share them.
    // This works only as long as each row leaves the data as it found it.
    static std::string token;
    // The lambda receives the new tenant's token. It waits for the PBX to get the create of 600,
    // because a message still on its way could later be counted against a row that sent nothing.
    sharedTenant(tenant, token, [](const std::string& made) {
        createExtension(made, "100");
        ASSERT_EQ(create(made, "600").status, 200);
        ASSERT_TRUE(eventually([] { return pbx().count("RingGroupsCreate") == 1; }));
    });
    // A fatal assertion inside the lambda leaves only the lambda, not this test, so the token is
    // checked here before it is used.
    ASSERT_FALSE(token.empty());
    // A snapshot taken before the request. Comparing it with the state afterwards covers every
    // field that show returns, so a partly applied update would be noticed too.
    const auto before = parse(show(token, "600"));

    const auto& row = GetParam();
    // Rows ending in true give the complete body, which lets them break the JSON or the token
    // itself. The others give only fields, to which the token is added.
    expectRefusal(post(row.path, bodyOf(row, token)), row.error);

    EXPECT_EQ(counter(tenant, &PrivateUsage::ringGroups), 1U);
    // 601 and 12 are numbers that rows try to create, so a row under either would be left over
    // from a refused request. 100 is the extension that some rows try to update, destroy or reuse.
    EXPECT_EQ(numberRows(tenant, "601"), 0);
    EXPECT_EQ(numberRows(tenant, "12"), 0);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    const auto after = show(token, "600");
    EXPECT_EQ(parse(after), before) << after.body;
    // The three counts are added up, so a refused request fails the test whichever kind of message
    // it sent.
    EXPECT_EQ(pbx().count("RingGroupsCreate") + pbx().count("RingGroupsUpdate") + pbx().count("RingGroupsDestroy"), 0);
}

// Route names for the table below, where each row picks the request it spoils.
constexpr const char* kCreate = "/api/ring_groups/create";
constexpr const char* kUpdate = "/api/ring_groups/update";
constexpr const char* kDestroy = "/api/ring_groups/destroy";

// Most rows spoil one thing, so that the expected error can be traced to it. The strategy and
// action "x" are no fault, since unknown names are accepted, and 601 is a free number. The ring
// time 2147483648 is one more than a signed 32-bit column can hold. Malformed input gives
// ParameterIncorrect, an unknown token InvalidToken, and a well-formed request that the stored
// data rules out gives DatabaseError.
INSTANTIATE_TEST_SUITE_P(
    BadInput, RingGroupRefusals,
    ::testing::Values(
        BadRequest{"empty body", kCreate, "", RestError::ParameterIncorrect, true},
        BadRequest{"array body", kCreate, "[]", RestError::ParameterIncorrect, true},
        BadRequest{"broken body", kCreate, R"({"access_token":"{token}",)", RestError::ParameterIncorrect, true},
        BadRequest{"token absent", kCreate, R"({"ring_group_number":"601"})", RestError::ParameterIncorrect, true},
        BadRequest{"token a number", kUpdate, R"({"access_token":5,"ring_group_number":"600","name":"x"})",
                   RestError::ParameterIncorrect, true},
        BadRequest{"token 129 bytes", kDestroy,
                   R"({"access_token":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","ring_group_number":"600"})",
                   RestError::ParameterIncorrect, true},
        BadRequest{"token unknown", kDestroy, R"({"access_token":"no-such-token","ring_group_number":"600"})",
                   RestError::InvalidToken, true},
        BadRequest{"number of two characters", kCreate,
                   R"("ring_group_number":"12","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                   R"("enable_skip_busy_member":false,"members":["100"])",
                   RestError::ParameterIncorrect},
        BadRequest{"number with a dash", kCreate,
                   R"("ring_group_number":"a-b","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                   R"("enable_skip_busy_member":false,"members":["100"])",
                   RestError::ParameterIncorrect},
        BadRequest{"members absent", kCreate,
                   R"("ring_group_number":"601","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                   R"("enable_skip_busy_member":false)",
                   RestError::ParameterIncorrect},
        BadRequest{"members empty", kCreate, R"("ring_group_number":"601","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                                                 R"("enable_skip_busy_member":false,"members":[])",
                   RestError::ParameterIncorrect},
        BadRequest{"members a string", kCreate, R"("ring_group_number":"601","name":"n","ring_strategy":"x",)"
                                                R"("no_answer_action":"x","enable_skip_busy_member":false,"members":"x")",
                   RestError::ParameterIncorrect},
        BadRequest{"members holding a number", kCreate,
                   R"("ring_group_number":"601","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                   R"("enable_skip_busy_member":false,"members":[1])",
                   RestError::ParameterIncorrect},
        BadRequest{"ring time as text", kCreate,
                   R"("ring_group_number":"601","name":"n","ring_time":"20","ring_strategy":"x",)"
                   R"("no_answer_action":"x","enable_skip_busy_member":false,"members":["100"])",
                   RestError::ParameterIncorrect},
        BadRequest{"ring time negative", kCreate,
                   R"("ring_group_number":"601","name":"n","ring_time":-1,"ring_strategy":"x",)"
                   R"("no_answer_action":"x","enable_skip_busy_member":false,"members":["100"])",
                   RestError::ParameterIncorrect},
        BadRequest{"skip flag as text", kCreate,
                   R"("ring_group_number":"601","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                   R"("enable_skip_busy_member":"yes","members":["100"])",
                   RestError::ParameterIncorrect},
        BadRequest{"update with empty members", kUpdate, R"("ring_group_number":"600","name":"z","members":[])",
                   RestError::ParameterIncorrect},
        BadRequest{"update with negative ring time", kUpdate, R"("ring_group_number":"600","ring_time":-1)",
                   RestError::ParameterIncorrect},
        BadRequest{"update with a ring time the column cannot hold", kUpdate,
                   R"("ring_group_number":"600","ring_time":2147483648)", RestError::ParameterIncorrect},
        BadRequest{"update of an extension", kUpdate, R"("ring_group_number":"100","name":"z")",
                   RestError::DatabaseError},
        BadRequest{"destroy of an extension", kDestroy, R"("ring_group_number":"100")", RestError::DatabaseError},
        BadRequest{"destroy without a number", kDestroy, R"("name":"600")", RestError::ParameterIncorrect},
        BadRequest{"number already used by an extension", kCreate,
                   R"("ring_group_number":"100","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                   R"("enable_skip_busy_member":false,"members":["555"])",
                   RestError::DatabaseError},
        // The database refuses the member (no UTF-8) after the group's own rows: none may stay.
        BadRequest{"member the database refuses", kCreate,
                   R"("ring_group_number":"601","name":"n","ring_strategy":"x","no_answer_action":"x",)"
                   R"("enable_skip_busy_member":false,"members":["100",")" "\xff" R"("])",
                   RestError::DatabaseError}));

} // namespace
} // namespace Vantrel::e2e
