/*
 * Checks single lookups and whole lists of extensions, ACL entries, media servers, tariffs, ring
 * groups, tenants, queues, trunks and rules, then the writing of call records and the hourly
 * statistics. Lists are compared with known values or with what the single lookup gives for the
 * same item. Some lists are not limited to a tenant, so names there carry mTenant and the tests
 * pick out their own entries. PbxReads and CallRecords work inside a test tenant;
 * StatisticsRequests needs none, because its requests are refused.
 */
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

namespace Vantrel::testing {
namespace {

using R = PersistenceResult;

class PbxReads : public TenantFixture {};

TEST_F(PbxReads, extensionCredentialsOrNotFound)
{
    // The password comes back exactly as it was given, with no hashing on the way. A disabled
    // extension is still found, so whoever checks the credentials has to look at the enabled flag
    // as well.
    ExtensionRecord e;
    e.number = "101";
    e.password = "stored-form";
    e.enabled = false;
    ASSERT_EQ(mDb->createExtension(mTenant, e), R::Ok);

    ExtensionAuthRecord got;
    ASSERT_EQ(mDb->retrieveExtensionAuth(mTenant, "101", got), R::Ok);
    EXPECT_EQ(got, (ExtensionAuthRecord{"101", 1, "stored-form", false}));

    // Filled with values that no stored extension has, so even a partial write would show. The
    // second lookup uses a number that does exist, but under another tenant name.
    ExtensionAuthRecord untouched{"x", 9, "p", true};
    EXPECT_EQ(mDb->retrieveExtensionAuth(mTenant, "199", untouched), R::NotFound);
    EXPECT_EQ(untouched, (ExtensionAuthRecord{"x", 9, "p", true}));
    EXPECT_EQ(mDb->retrieveExtensionAuth(mTenant + "-other", "101", untouched), R::NotFound);
}

TEST_F(PbxReads, aclEntriesListedByTransportAndDeletedByName)
{
    // ACL entries are created without a tenant, so the tenant's name is put into theirs to keep
    // them apart from those of other tests.
    const std::string a = mTenant + "-a.example.test";
    const std::string b = mTenant + "-b.example.test";
    ASSERT_EQ(mDb->createAcl({a, "UDP", 5060}), R::Ok);
    ASSERT_EQ(mDb->createAcl({b, "TCP", 5070}), R::Ok);
    // The name alone must be unique: a second entry for the same name is refused although
    // transport and port differ.
    EXPECT_EQ(mDb->createAcl({a, "TLS", 5061}), R::DbError);

    std::vector<AclRecord> all;
    ASSERT_EQ(mDb->listAcls(all), R::Ok);
    // The list may hold entries made elsewhere, so only these two are kept, in the order in which
    // they came.
    std::vector<AclRecord> ours;
    for (const auto& acl : all)
        if (acl.addr_or_peer_name == a || acl.addr_or_peer_name == b)
            ours.push_back(acl);
    // TCP sorts before UDP. Order of creation and order of name would both put a first, so this
    // result can only come from sorting by transport.
    EXPECT_EQ(ours, (std::vector<AclRecord>{{b, "TCP", 5070}, {a, "UDP", 5060}}));

    // Deleting an entry that is already gone is Ok too, so a delete may be repeated.
    EXPECT_EQ(mDb->deleteAcl(a), R::Ok);
    EXPECT_EQ(mDb->deleteAcl(a), R::Ok);
    EXPECT_EQ(scalar("SELECT count(*) FROM acl WHERE addr_or_peer_name = " + direct().quote(a)), "0");
    EXPECT_EQ(mDb->deleteAcl(b), R::Ok);
}

TEST_F(PbxReads, wholeListsOfServersRatesBlacklistAndMail)
{
    const std::string relay = mTenant + "-relay";
    MediaServerRecord m;
    m.name = relay;
    m.ipv4 = "127.0.0.1";
    m.port = 8896;
    m.maxConcurrent = 50;
    ASSERT_EQ(mDb->createMediaServer(m), R::Ok);
    std::vector<MediaServerRecord> servers;
    ASSERT_EQ(mDb->listMediaServers(servers), R::Ok);
    // The list is not tied to a tenant, so its length is unknown and the server is looked for by
    // name. Without found, a list that lacks the server would run no check at all and still pass.
    bool found = false;
    for (const auto& s : servers)
        if (s.name == relay) {
            found = true;
            EXPECT_EQ(s.port, 8896U);
            EXPECT_EQ(s.maxConcurrent, 50U);
            EXPECT_EQ(s.ipv4, "127.0.0.1");
        }
    EXPECT_TRUE(found);
    // createMediaServer() takes no tenant, so the row is removed by its name here.
    scalar("DELETE FROM media_server WHERE name = " + direct().quote(relay));

    // Prefix 44 is stored first, so the order below cannot be that of insertion. The rates are
    // exact in binary, which keeps rounding out of the comparison.
    execStatement(StatementId::create_tariff, {mTenant, "44", "UK", "0.25", "0.5"});
    execStatement(StatementId::create_tariff, {mTenant, "1", "US", "0.125", "0"});
    std::vector<TariffRecord> tariffs;
    ASSERT_EQ(mDb->listTariffs(mTenant, tariffs), R::Ok);
    ASSERT_EQ(tariffs.size(), 2U);
    EXPECT_EQ(tariffs[0].prefix, "1");
    EXPECT_EQ(tariffs[1].prefix, "44");
    EXPECT_DOUBLE_EQ(tariffs[1].outboundRate, 0.5);

    // A tenant without entries is a normal result: Ok and an empty list, not an error.
    std::vector<BlacklistRecord> blacklist;
    ASSERT_EQ(mDb->listBlacklist(mTenant, blacklist), R::Ok);
    EXPECT_TRUE(blacklist.empty());

    // The SELECT supplies the tenant's key together with its name. If no tenant had this name,
    // nothing would be inserted and the size check below would stop the test.
    scalar("INSERT INTO voicemail (id_tenant, tenant_id, receiver_ext_id, sender_ext_id, unique_id, sender_domain, "
        "status, post_time) SELECT id_tenant, name, '101', '102', "
        + direct().quote(mTenant + "-m1") + ", 'd', 1, to_timestamp(1700000000) AT TIME ZONE 'UTC' FROM tenant "
        "WHERE name = " + direct().quote(mTenant));
    std::vector<MailRecord> mail;
    ASSERT_EQ(mDb->listMail(mTenant, "101", mail), R::Ok);
    ASSERT_EQ(mail.size(), 1U);
    EXPECT_EQ(mail[0], (MailRecord{"101", "102", mTenant + "-m1", "d", 1, 1700000000}));
}

TEST_F(PbxReads, ringGroupsInNumberOrderAndTenantsWithTheirOwnValues)
{
    // Created out of order, so the sorted result has to come from the list call. The name contains
    // the number, which shows whether a row was given another row's values.
    for (const char* number : {"602", "600", "601"}) {
        RingGroupRecord g;
        g.number = number;
        g.name = std::string("Group ") + number;
        g.ringTime = 20;
        ASSERT_EQ(mDb->createRingGroup(mTenant, g), R::Ok);
    }
    std::vector<RingGroupRecord> groups;
    ASSERT_EQ(mDb->listRingGroups(mTenant, groups), R::Ok);
    ASSERT_EQ(groups.size(), 3U);
    EXPECT_EQ(groups[0].number, "600");
    EXPECT_EQ(groups[1].number, "601");
    EXPECT_EQ(groups[2].number, "602");
    EXPECT_EQ(groups[2].name, "Group 602");
    EXPECT_EQ(groups[2].ringTime, 20);

    TenantInfo other = tenantNamed(mTenant + "-b");
    // Set on this tenant only, so a list that handed one tenant's values to the other would differ
    // from the single lookup.
    other.max_concurrent_calls = 77;
    ASSERT_EQ(mDb->createTenant(other), R::Ok);
    std::vector<TenantInfo> tenants;
    ASSERT_EQ(mDb->listTenants(tenants), R::Ok);
    int seen = 0;
    // Tenants made elsewhere are skipped. The list entry must equal the single lookup in full, and
    // seen makes sure that the loop really met two entries to compare.
    for (const auto& t : tenants) {
        TenantInfo single;
        if (t.name != mTenant && t.name != other.name)
            continue;
        ++seen;
        ASSERT_EQ(mDb->retrieveTenant(t.name, single), R::Ok);
        EXPECT_EQ(t, single) << t.name;
    }
    EXPECT_EQ(seen, 2);
    ASSERT_EQ(mDb->destroyTenant(other.name), R::Ok);
}

TEST_F(PbxReads, callQueuesWithTheirRingGroupsAndQueueGroupsLeftOutOfRingGroups)
{
    CallQueueRecord q;
    q.number = "700";
    q.name = "Support";
    q.ringGroupNumber = "650";
    q.maxCaller = 9;
    // The queue brings its own ring group 650.
    ASSERT_EQ(mDb->createCallQueue(mTenant, q), R::Ok);
    // A plain group beside the one that came with the queue, so that the list has something to
    // keep as well as something to leave out.
    RingGroupRecord plain;
    plain.number = "600";
    ASSERT_EQ(mDb->createRingGroup(mTenant, plain), R::Ok);

    std::vector<CallQueueRecord> queues;
    ASSERT_EQ(mDb->listCallQueues(mTenant, queues), R::Ok);
    ASSERT_EQ(queues.size(), 1U);
    // Name and ring time are compared with the single lookup. The ring time is not set by this
    // test, so no fixed value is written down for it.
    CallQueueRecord single;
    ASSERT_EQ(mDb->retrieveCallQueue(mTenant, "700", single), R::Ok);
    EXPECT_EQ(queues[0].number, "700");
    EXPECT_EQ(queues[0].name, single.name);
    EXPECT_EQ(queues[0].maxCaller, 9);
    EXPECT_EQ(queues[0].ringGroupNumber, "650");
    EXPECT_EQ(queues[0].ringTime, single.ringTime);

    std::vector<RingGroupRecord> groups;
    ASSERT_EQ(mDb->listRingGroups(mTenant, groups), R::Ok);
    // Two ring groups exist by now, 650 and 600. The one that belongs to the queue is left out,
    // though it is an ordinary number of the tenant.
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].number, "600");
}

TEST_F(PbxReads, trunkLookupsNeedExactlyOneMatch)
{
    // The lookups by account and host name no tenant and so search all trunks. The account
    // therefore carries mTenant, which keeps trunks of other tests from matching.
    ProviderRecord p;
    p.id = mTenant + "-t1";
    p.name = "Trunk one";
    p.authId = "acct-" + mTenant;
    p.hostName = "sip.example";
    p.port = 5060;
    ASSERT_EQ(mDb->createProvider(mTenant, p), R::Ok);

    ProviderRecord got;
    ASSERT_EQ(mDb->retrieveProviderByAuthHostname(p.authId, "sip.example", got), R::Ok);
    EXPECT_EQ(got.id, p.id);
    EXPECT_EQ(got.name, "Trunk one");
    std::string tenant;
    ASSERT_EQ(mDb->retrieveProviderTenantId(p.authId, "sip.example", tenant), R::Ok);
    EXPECT_EQ(tenant, mTenant);
    ASSERT_EQ(mDb->retrieveProviderBelongTenantId(p.id, tenant), R::Ok);
    EXPECT_EQ(tenant, mTenant);

    // An unknown host and an unknown trunk id both answer DbError, unlike the missing extension
    // above, which gives NotFound.
    EXPECT_EQ(mDb->retrieveProviderByAuthHostname(p.authId, "other.example", got), R::DbError);
    EXPECT_EQ(mDb->retrieveProviderBelongTenantId(p.id + "-none", tenant), R::DbError);

    // A second trunk with the same account and host under another id. With two candidates neither
    // lookup picks one, so the very arguments that worked above now answer DbError.
    ProviderRecord twin = p;
    twin.id = mTenant + "-t2";
    ASSERT_EQ(mDb->createProvider(mTenant, twin), R::Ok);
    EXPECT_EQ(mDb->retrieveProviderByAuthHostname(p.authId, "sip.example", got), R::DbError);
    EXPECT_EQ(mDb->retrieveProviderTenantId(p.authId, "sip.example", tenant), R::DbError);
}

TEST_F(PbxReads, rulesAndTrunksAsWholeLists)
{
    ProviderRecord p;
    p.id = mTenant + "-t1";
    p.name = "Trunk one";
    p.authId = "acct-" + mTenant;
    p.hostName = "sip.example";
    p.port = 5060;
    // Each slot gets a text of its own, in1, in2 and so on, and the outbound pairs likewise,
    // starting with var1 and val1. Slots that were swapped or shifted between columns would show
    // at once.
    for (std::size_t i = 0; i < p.inboundParams.size(); ++i)
        p.inboundParams[i] = "in" + std::to_string(i + 1);
    for (std::size_t k = 0; k < p.outboundParams.size(); ++k)
        p.outboundParams[k] = {"var" + std::to_string(k + 1), "val" + std::to_string(k + 1)};
    ASSERT_EQ(mDb->createProvider(mTenant, p), R::Ok);

    // Both rules refer to the trunk by its id, which is why the trunk is stored before them.
    InboundRuleRecord in;
    in.name = "day";
    in.providers = p.id;
    in.officeHoursAction = 2;
    in.officeHoursValue = "101";
    ASSERT_EQ(mDb->createInboundRule(mTenant, in), R::Ok);
    OutboundRuleRecord out;
    out.name = "out";
    out.numberPrefix = "9";
    out.routeProvider1 = p.id;
    ASSERT_EQ(mDb->createOutboundRule(mTenant, out), R::Ok);

    std::vector<InboundRuleRecord> inbound;
    ASSERT_EQ(mDb->listInboundRules(mTenant, inbound), R::Ok);
    ASSERT_EQ(inbound.size(), 1U);
    InboundRuleRecord single;
    ASSERT_EQ(mDb->retrieveInboundRule(mTenant, "day", single), R::Ok);
    EXPECT_EQ(inbound[0].name, "day");
    EXPECT_EQ(inbound[0].providers, single.providers);
    EXPECT_EQ(inbound[0].officeHoursValue, "101");

    std::vector<OutboundRuleRecord> outbound;
    ASSERT_EQ(mDb->listOutboundRules(mTenant, outbound), R::Ok);
    ASSERT_EQ(outbound.size(), 1U);
    EXPECT_EQ(outbound[0].name, "out");
    EXPECT_EQ(outbound[0].numberPrefix, "9");
    // Not set when the rule was created, and must come back as empty text.
    EXPECT_EQ(outbound[0].extGroups, "");

    std::vector<ProviderRecord> trunks;
    ASSERT_EQ(mDb->listAllTenantProviders(mTenant, trunks), R::Ok);
    ASSERT_EQ(trunks.size(), 1U);
    // The list and the single lookup have to fill the same slots with the same values, so one
    // serves as the measure for the other.
    ProviderRecord stored;
    ASSERT_EQ(mDb->retrieveProvider(p.id, stored), R::Ok);
    EXPECT_EQ(trunks[0].id, p.id);
    EXPECT_EQ(trunks[0].inboundParams, stored.inboundParams);
    // Compared member by member, with k in the message to tell which slot differs.
    for (std::size_t k = 0; k < stored.outboundParams.size(); ++k) {
        EXPECT_EQ(trunks[0].outboundParams[k].variable, stored.outboundParams[k].variable) << k;
        EXPECT_EQ(trunks[0].outboundParams[k].customValue, stored.outboundParams[k].customValue) << k;
    }

    std::vector<ProviderRecord> everyTrunk;
    ASSERT_EQ(mDb->listAllProviders(everyTrunk), R::Ok);
    int ours = 0;
    // Adds 1 for an entry that has both the id and the name. Expecting exactly 1 rules out a
    // missing trunk as well as one listed twice.
    for (const auto& t : everyTrunk)
        ours += t.id == p.id && t.name == "Trunk one" ? 1 : 0;
    EXPECT_EQ(ours, 1);
}

// A call of one minute from 101 to 102 with three targets: 102, 103 and 104. Its answer time is
// left unset. A cost of one third has no finite decimal form, so digits lost on the way to the
// table or back would show.
CdrDetailRecord callWithTargets(const std::string& id, std::int64_t start)
{
    CdrDetailRecord r;
    r.callId = id;
    r.caller = "101";
    r.callee = "102";
    r.startTime = start;
    r.endTime = start + 60;
    r.rate = 0.1;
    r.cost = 1.0 / 3.0;
    r.direction = "internal";
    r.timeUnit = 60;
    for (int i = 0; i < 3; ++i) {
        CdrTargetRecord t;
        t.destination = "10" + std::to_string(2 + i);
        t.addTime = start;
        t.endTime = start + 60;
        r.targets.push_back(t);
    }
    return r;
}

class CallRecords : public TenantFixture {
protected:
    // The table name goes into the SQL as it is and must be a fixed name from the test; tenant and
    // call id are quoted as values.
    std::string count(const char* table, const std::string& callId)
    {
        return scalar(std::string("SELECT count(*) FROM ") + table + " WHERE tenant_id = " + direct().quote(mTenant)
                      + " AND call_id = " + direct().quote(callId));
    }
    // Fills only the columns that matter to the statistics and leaves the others to the table. The
    // start is text without a zone and is meant as UTC; a fail code of 0 means success.
    void storeCall(const std::string& id, const std::string& startUtc, int failCode)
    {
        scalar("INSERT INTO cdr_detail (tenant_id, call_id, start_time, fail_code) VALUES (" + direct().quote(mTenant)
            + ", " + direct().quote(id) + ", " + direct().quote(startUtc) + ", " + std::to_string(failCode) + ")");
    }
    // Puts the values in without JSON escaping, so none of them may contain a quote or a
    // backslash.
    std::string request(const char* start, const char* end)
    {
        return std::string("{\"tenant_id\":\"") + mTenant + "\",\"timestamp_start\":\"" + start
               + "\",\"timestamp_end\":\"" + end + "\"}";
    }
};

TEST_F(CallRecords, callAndTargetsStoredTogether)
{
    const auto call = callWithTargets("c-1", 1714552200);
    ASSERT_EQ(mDb->createCdr(mTenant, call), R::Ok);
    EXPECT_EQ(count("cdr_detail", "c-1"), "1");
    EXPECT_EQ(count("cdr_target", "c-1"), "3");
    // An answer time that was not set is stored as NULL and not as the first second of 1970.
    EXPECT_EQ(scalar("SELECT count(*) FROM cdr_detail WHERE call_id = 'c-1' AND answer_time IS NULL AND tenant_id = "
                     + direct().quote(mTenant)),
              "1");
    CdrDetailRecord back;
    ASSERT_EQ(mDb->retrieveCdr(mTenant, "c-1", back), R::Ok);
    // Nearly the full precision of a double has to survive; a cost rounded to five decimals would
    // fail here.
    EXPECT_DOUBLE_EQ(back.cost, 1.0 / 3.0);
    EXPECT_EQ(back.targets.size(), 3U);
}

TEST_F(CallRecords, aFailingThirdTargetStoresNothing)
{
    // The call and its first two targets are valid, so a row left behind would show that they were
    // not undone together with the third. A smallint ends at 32767.
    auto call = callWithTargets("c-2", 1714552200);
    call.targets[2].endReason = 40000;  // beyond the column's smallint range: the server refuses the row
    EXPECT_EQ(mDb->createCdr(mTenant, call), R::DbError);
    EXPECT_EQ(count("cdr_detail", "c-2"), "0");
    EXPECT_EQ(count("cdr_target", "c-2"), "0");
}

TEST_F(CallRecords, manyCallsInOneTransactionEachRowWithItsOwnValues)
{
    // Every row of the one statement per table must take its own call's values: a row
    // reading a neighbour's placeholders would store another call's caller or targets.
    std::vector<TenantCdrRecord> calls;
    // Call 5, for example, has caller 205, starts 500 seconds after the first, has duration 5 and
    // keeps two targets with ring time 5. Calls 0, 3, 6 and 9 keep none, so the target rows do not
    // run in step with the calls.
    for (int i = 0; i < 12; ++i) {
        auto call = callWithTargets("m-" + std::to_string(i), 1714552200 + i * 100);
        call.caller = std::to_string(200 + i);
        call.duration = i;
        call.targets.resize(static_cast<std::size_t>(i % 3));   // 0, 1 or 2 targets
        for (auto& t : call.targets)
            t.ringTime = i;
        calls.push_back({mTenant, call});
    }
    ASSERT_EQ(mDb->createCdrs(calls), R::Ok);
    // Each call is read back alone, and what it should hold is worked out again from its index.
    for (int i = 0; i < 12; ++i) {
        const std::string id = "m-" + std::to_string(i);
        CdrDetailRecord back;
        ASSERT_EQ(mDb->retrieveCdr(mTenant, id, back), R::Ok) << id;
        EXPECT_EQ(back.caller, std::to_string(200 + i)) << id;
        EXPECT_EQ(back.duration, i) << id;
        EXPECT_EQ(back.startTime, 1714552200 + i * 100) << id;
        ASSERT_EQ(back.targets.size(), static_cast<std::size_t>(i % 3)) << id;
        for (const auto& t : back.targets)
            EXPECT_EQ(t.ringTime, i) << id;
    }

    // One row the server refuses: the batch stores nothing.
    calls.assign({{mTenant, callWithTargets("n-1", 1714552200)}, {mTenant, callWithTargets("n-2", 1714552200)}});
    // The bad value sits in the second call. The first one is valid, so it shows whether the batch
    // is undone as a whole or only from the failing call on.
    calls[1].row.targets[0].endReason = 40000;
    EXPECT_EQ(mDb->createCdrs(calls), R::DbError);
    EXPECT_EQ(count("cdr_detail", "n-1"), "0");
    EXPECT_EQ(count("cdr_target", "n-1"), "0");
    // An empty batch is no error; there is simply nothing to store.
    EXPECT_EQ(mDb->createCdrs({}), R::Ok);
}

TEST_F(CallRecords, hourlyStatisticsInUtc)
{
    // Code 0 counts as a success, and both 486 and 408 as failures. The call at 08:45 is stored
    // last although its hour opens the answer, so the hours cannot come in order of insertion.
    storeCall("s-0815", "2024-05-01 08:15:00", 0);
    storeCall("s-0920", "2024-05-01 09:20:00", 486);
    storeCall("s-1005", "2024-05-01 10:05:00", 0);
    storeCall("s-1050", "2024-05-01 10:50:00", 0);
    storeCall("s-1051", "2024-05-01 10:51:00", 408);
    storeCall("s-1200", "2024-05-01 12:00:00", 0);
    storeCall("s-0845", "2024-05-01 08:45:00", 0);
    // The table holds the hours 09 to 11; the call at 08:45 adds hour 08, while those at
    // 08:15 and 12:00 lie outside the period.
    std::string answer;
    // The period runs from 08:30 to 11:10. Hour 10 has 10:05 and 10:50 as successes and 10:51 as a
    // failure, hence 2 and 1. Hour 11 has no call and still appears, with zeros.
    ASSERT_EQ(mDb->statisticDurationCall(request("2024-05-01 08:30:00", "2024-05-01 11:10:00"), answer), R::Ok);
    EXPECT_EQ(answer, "{\"statistic\":["
                      "{\"hour_tag\":\"2024-05-01 08\",\"success_count\":1,\"failed_count\":0},"
                      "{\"hour_tag\":\"2024-05-01 09\",\"success_count\":0,\"failed_count\":1},"
                      "{\"hour_tag\":\"2024-05-01 10\",\"success_count\":2,\"failed_count\":1},"
                      "{\"hour_tag\":\"2024-05-01 11\",\"success_count\":0,\"failed_count\":0}]}");

    // A period without any call answers an empty list, not a row of hours with zeros.
    ASSERT_EQ(mDb->statisticDurationCall(request("2023-01-01 00:00:00", "2023-01-01 05:00:00"), answer), R::Ok);
    EXPECT_EQ(answer, "{\"statistic\":[]}");
}

/// A statistics request that is refused, and the code it gets; the answer stays untouched.
struct BadRequest {
    const char* name;
    const char* json;
    R result;
};

// Prints the case by its name in a failure message, where GoogleTest would otherwise show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BadRequest& c) { return out << c.name; }

class StatisticsRequests : public PersistenceTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(StatisticsRequests, refused)
{
    // Starts with a text of its own, so an answer that was emptied or partly written before the
    // refusal is noticed.
    std::string answer = "untouched";
    EXPECT_EQ(mDb->statisticDurationCall(GetParam().json, answer), GetParam().result);
    EXPECT_EQ(answer, "untouched");
}

// A missing member, a tenant that is not text and a time that cannot be read are answered with
// Refused. A document that is an array, or is not JSON at all, gets DbError, so callers see two
// different codes for a bad request.
INSTANTIATE_TEST_SUITE_P(
    Table, StatisticsRequests,
    ::testing::Values(
        BadRequest{"missingEnd", R"({"tenant_id":"t","timestamp_start":"2024-05-01 08:00:00"})", R::Refused},
        BadRequest{"numberTenant", R"({"tenant_id":7,"timestamp_start":"2024-05-01 08:00:00",
                   "timestamp_end":"2024-05-01 09:00:00"})",
                   R::Refused},
        BadRequest{"notATime", R"({"tenant_id":"t","timestamp_start":"yesterday","timestamp_end":"2024-05-01 09:00:00"})",
                   R::Refused},
        BadRequest{"array", R"([{"tenant_id":"t"}])", R::DbError},
        BadRequest{"notJson", "{tenant_id", R::DbError}),
    [](const ::testing::TestParamInfo<BadRequest>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::testing
