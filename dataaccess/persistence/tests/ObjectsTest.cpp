/*
 * Stores rooms, IVRs, tariffs, call records, call reports and greetings through Persistence and
 * checks both the answers and the rows behind them. Where a row has to be written or changed
 * behind the interface, the tests use execStatement() or plain SQL. The paging test keeps a copy
 * of the tenant's calls in memory, applies each change to table and copy alike, and compares pages
 * and counts with the sorted copy. Reading an absent IVR, tariff, call or report answers DbError,
 * while choosing a greeting the extension lacks answers NotFound.
 */
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

#include "common/log/Logger.hpp"

#include <algorithm>
#include <mutex>

namespace Vantrel::testing {
namespace {

using R = PersistenceResult;
using ObjectsTest = TenantFixture;

TEST_F(ObjectsTest, roomAndReceptionistOwnTheirNumbers)
{
    ConferenceRoomInfo room;
    room.number = "900";
    room.serverName = "BUILT_IN_SERVER";
    room.roomPin = "1234";
    ASSERT_EQ(mDb->createConfRoom(mTenant, room), R::Ok);
    ConferenceRoomInfo got;
    ASSERT_EQ(mDb->retrieveConfRoom(mTenant, "900", got), R::Ok);
    EXPECT_EQ(got.roomPin, "1234");
    // The test sets no language, so this is the default.
    EXPECT_EQ(got.language, "en");
    // The count is asked for a server without naming a tenant, so rooms of other tenants may add
    // to it; hence at least one and not exactly one.
    std::uint32_t rooms = 0;
    ASSERT_EQ(mDb->retrieveConfServerRoomNumber("BUILT_IN_SERVER", rooms), R::Ok);
    EXPECT_GE(rooms, 1u);

    // Rooms and IVRs share one set of numbers: 900 belongs to the room, so the IVR is refused and
    // must leave no row. The same record goes in under 901, which shows that the number was the
    // only obstacle.
    IvrRecord ivr{"900", "clash", ""};
    EXPECT_EQ(mDb->createIvr(mTenant, ivr), R::DbError);
    EXPECT_EQ(scalar("SELECT count(*) FROM ivr WHERE tenant_id = '" + mTenant + "'"), "0");
    ivr.number = "901";
    ASSERT_EQ(mDb->createIvr(mTenant, ivr), R::Ok);
    IvrRecord gotIvr;
    ASSERT_EQ(mDb->retrieveIvr(mTenant, "901", gotIvr), R::Ok);
    EXPECT_EQ(gotIvr.name, "clash");
    EXPECT_EQ(mDb->retrieveIvr(mTenant, "902", gotIvr), R::DbError);
}

// A refusal answered as a database error is logged with the database's cause.
TEST_F(ObjectsTest, refusalIsLoggedWithItsCause)
{
    // The logger is shared by the whole process, so its output function is replaced for the two
    // calls below and then put back. The lock guards the string in case another thread logs at the
    // same time.
    auto& param = LoggerInstance::instance().param();
    const auto saved = param.outputFunction;
    std::mutex mutex;
    std::string logged;
    param.outputFunction = [&](const char* text, std::size_t length, bool) {
        std::lock_guard lock(mutex);
        logged.append(text, length);
    };
    IvrRecord first{"910", "first", ""};
    ASSERT_EQ(mDb->createIvr(mTenant, first), R::Ok);
    IvrRecord again{"910", "again", ""};
    // The answer is kept for later so that the logger can be put back before it is checked. The
    // lambda holds mutex and logged by reference, and neither outlives this test.
    const auto result = mDb->createIvr(mTenant, again);
    param.outputFunction = saved;
    EXPECT_EQ(result, R::DbError);
    std::lock_guard lock(mutex);
    // Level, fixed text and the server's own words are looked for separately, so the layout around
    // them may change. "duplicate key" is PostgreSQL's English wording and needs a server that
    // reports in English.
    EXPECT_NE(logged.find(" ERROR "), std::string::npos) << logged;
    EXPECT_NE(logged.find("database refused the work: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("duplicate key"), std::string::npos) << logged;
}

TEST_F(ObjectsTest, tariffRatesTravelWithFiveDecimals)
{
    // The third value is the inbound rate and the fourth the outbound one. Five decimals remain of
    // the latter, rounded and not cut: 1.234567 becomes 1.23457. The inbound 0.1 fits and comes
    // back unchanged.
    ASSERT_EQ(mDb->createTariff(mTenant, {"0044", "UK", 0.1, 1.234567}), R::Ok);
    EXPECT_EQ(scalar("SELECT out_rate FROM tariff WHERE tenant_id = '" + mTenant + "'"), "1.23457");
    TariffRecord got;
    ASSERT_EQ(mDb->retrieveTariff(mTenant, "0044", got), R::Ok);
    EXPECT_DOUBLE_EQ(got.inboundRate, 0.1);
    ASSERT_EQ(mDb->deleteAllTariffs(mTenant), R::Ok);
    EXPECT_EQ(mDb->retrieveTariff(mTenant, "0044", got), R::DbError);
}

// Calls after January 2038 keep their times.
TEST_F(ObjectsTest, callRecordTimesBeyond2038)
{
    // Lies in 2039, beyond 2147483647, the largest signed 32-bit value. A time squeezed through 32
    // bits on the way in or out would come back wrong.
    const std::string later = "2200000000";
    // The values go in as text and by position, so their order must match the placeholders of the
    // statement. The 0 after the start time is the answer time, which must read back as 0; the
    // target below has a real one.
    execStatement(StatementId::create_cdr_detail,
                  {mTenant, "call-1", "101", "102", "d", "d", "1", "1", later, "0", "2200000060", "60", "0", "0",
                   "102", "5", "", "0", "0", "internal", "", "60"});
    execStatement(StatementId::create_cdr_target,
                  {mTenant, "call-1", "102", "1", later, "2200000005", "2200000060", "55", "0", "0", "5"});
    CdrDetailRecord got;
    ASSERT_EQ(mDb->retrieveCdr(mTenant, "call-1", got), R::Ok);
    EXPECT_EQ(got.startTime, 2200000000);
    EXPECT_EQ(got.answerTime, 0);
    EXPECT_EQ(got.endTime, 2200000060);
    ASSERT_EQ(got.targets.size(), 1u);
    EXPECT_EQ(got.targets[0].answerTime, 2200000005);

    // Starts at a wrong value so that a call which writes nothing is noticed. Extension 101 placed
    // the call and 102, asked for below, took it; either role makes the call belong to the
    // extension.
    std::uint32_t count = 9;
    ASSERT_EQ(mDb->countExtensionCdrs(mTenant, "101", count), R::Ok);
    EXPECT_EQ(count, 1u);
    std::vector<CdrDetailRecord> page;
    ASSERT_EQ(mDb->listExtensionCdrPage(mTenant, "102", 1, 10, page), R::Ok);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].callId, "call-1");
    EXPECT_EQ(page[0].startTime, 2200000000);
    EXPECT_EQ(page[0].endTime, 2200000060);
    // Emptied so that the next check cannot pass on the row left by the previous page.
    page.clear();
    ASSERT_EQ(mDb->listCdrPage(mTenant, 1, 10, page), R::Ok);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].answerTime, 0);
    EXPECT_EQ(mDb->retrieveCdr(mTenant, "call-2", got), R::DbError);
}

// Pages of a tenant's calls and of one extension's (placed, taken or both), newest first
// with the call id breaking ties, as an offset over the whole sorted list would give them:
// calls in one second, in one hour, hours apart and years apart, another tenant's calls
// between them, and the list changed by deletes, a moved start time and a truncation. The
// counts follow every change.
TEST_F(ObjectsTest, callPagesAndCountFollowEveryChange)
{
    // The expected state, one entry per call of this tenant, with just the members that decide its
    // place in the list and whose call it is.
    struct Call {
        std::string id;
        std::int64_t start;
        std::string caller;
        std::string callee;
    };
    std::vector<Call> calls;
    const std::string other = mTenant + "-other";
    // Writes the row and, for this tenant only, mirrors it in calls. A row of the other tenant is
    // therefore not expected anywhere, and one that slips into a page fails the comparison. The
    // start also serves as the end time.
    const auto add = [&](const std::string& tenant, const std::string& id, std::int64_t start,
                         const std::string& caller = "101", const std::string& callee = "102") {
        const auto at = std::to_string(start);
        execStatement(StatementId::create_cdr_detail, {tenant, id, caller, callee, "d", "d", "1", "1", at, "0", at,
                                                       "0", "0", "0", callee, "0", "", "0", "0", "internal", "", "60"});
        if (tenant == mTenant)
            calls.push_back({id, start, caller, callee});
    };
    const std::int64_t base = 1767225600; // 2026-01-01 00:00:00
    for (int i = 0; i < 40; ++i) {
        // i % 8 picks the distance, and i is added unless it is a multiple of 3, which gives both
        // ties and separate seconds. c0 and c24 both start at base, and c24 comes first by its
        // greater id. Where i is a multiple of 12, extension 200 is caller and callee at once, and
        // the call must still count once.
        const std::int64_t offsets[] = {0, 1, 59, 3599, 3600, 7200, 86400 * 3, 86400 * 400};
        add(mTenant, "c" + std::to_string(i), base + offsets[i % 8] + (i % 3 == 0 ? 0 : i), i % 4 == 0 ? "200" : "101",
            i % 3 == 0 ? "200" : "102");
        add(other, "o" + std::to_string(i), base + offsets[(i + 3) % 8], "200", "200");
    }
    // c12 and c36 fall in this second too: 12 % 8 = 4 picks 3600 and 12 % 3 = 0 adds nothing.
    // Small pages thus end in the middle of a tie, where an unclear order would repeat or lose a
    // call.
    for (int i = 0; i < 5; ++i) // one second, five calls
        add(mTenant, "tie" + std::to_string(i), base + 3600, i % 2 == 0 ? "200" : "102", "200");

    // An empty number stands for the whole tenant, and 999 for an extension without calls. The
    // label tells in a failure message which stage was reached. A failed ASSERT in here leaves
    // only the lambda, not the test.
    const auto expectPages = [&](const char* when) {
        for (const std::string number : {"", "200", "101", "102", "999"}) {
            auto sorted = calls;
            std::erase_if(sorted, [&](const Call& c) {
                return !number.empty() && c.caller != number && c.callee != number;
            });
            // Ids are compared as text: c9 and c33 share a second, and c9 comes first because '9'
            // is greater than '3'.
            std::sort(sorted.begin(), sorted.end(), [](const Call& a, const Call& b) {
                return a.start != b.start ? a.start > b.start : a.id > b.id;
            });
            if (number.empty()) {
                PrivateUsage usage;
                ASSERT_EQ(mDb->retrievePrivateUsage(mTenant, usage), R::Ok) << when;
                EXPECT_EQ(usage.callLogs, sorted.size()) << when;
            } else {
                std::uint32_t count = 0;
                ASSERT_EQ(mDb->countExtensionCdrs(mTenant, number, count), R::Ok) << when;
                EXPECT_EQ(count, sorted.size()) << when << ", extension " << number;
            }
            for (const int size : {1, 3, 7, 100}) {
                // Goes past the end to check that pages there are empty. With 45 calls and size 7
                // it asks for pages 1 to 8: page 7 holds the last three calls and page 8 none.
                for (int page = 1; page <= static_cast<int>(sorted.size()) / size + 2; ++page) {
                    std::vector<CdrDetailRecord> got;
                    ASSERT_EQ(number.empty() ? mDb->listCdrPage(mTenant, page, size, got)
                                             : mDb->listExtensionCdrPage(mTenant, number, page, size, got),
                              R::Ok);
                    std::vector<std::string> ids;
                    for (const auto& call : got)
                        ids.push_back(call.callId);
                    std::vector<std::string> expected;
                    // The slice from (page - 1) * size up to page * size, cut at the end of the
                    // list; page 2 of size 7 is entries 7 to 13.
                    for (std::size_t i = static_cast<std::size_t>((page - 1) * size);
                         i < sorted.size() && i < static_cast<std::size_t>(page * size); ++i)
                        expected.push_back(sorted[i].id);
                    EXPECT_EQ(ids, expected)
                        << when << ", extension " << number << ", page " << page << " of " << size;
                }
            }
        }
    };
    expectPages("as written");

    // The delete goes past the interface, so the counts must follow the table itself. WITH and
    // RETURNING turn the number of rows hit into a value that scalar() can read, which proves that
    // all four calls were there.
    ASSERT_EQ(scalar("WITH gone AS (DELETE FROM cdr_detail WHERE tenant_id = '" + mTenant +
                     "' AND call_id IN ('c4', 'c12', 'tie2', 'c7') RETURNING 1) SELECT count(*) FROM gone"),
              "4");
    std::erase_if(calls, [](const Call& c) { return c.id == "c4" || c.id == "c12" || c.id == "tie2" || c.id == "c7"; });
    expectPages("after deletes");

    // Two calls move back by 172800 seconds, in the table and then in the copy. They change their
    // place in the pages while the counts stay the same.
    ASSERT_EQ(scalar("WITH moved AS (UPDATE cdr_detail SET start_time = start_time - interval '2 days' WHERE "
                     "tenant_id = '" + mTenant + "' AND call_id IN ('c1', 'tie0') RETURNING 1) SELECT count(*) FROM moved"),
              "2");
    for (auto& c : calls) {
        if (c.id == "c1" || c.id == "tie0")
            c.start -= 2 * 86400;
    }
    expectPages("after a move");

    // The copy stays as it is, since it holds no call of the other tenant; this tenant's pages and
    // counts must not change.
    ASSERT_EQ(scalar("WITH gone AS (DELETE FROM cdr_detail WHERE tenant_id = '" + other +
                     "' RETURNING 1) SELECT count(*) FROM gone"),
              "40");
    expectPages("after the other tenant's calls went");

    (void)scalar("TRUNCATE cdr_detail");
    // TRUNCATE empties the table for all tenants at once and, unlike DELETE, fires no DELETE
    // triggers in PostgreSQL. Counts kept up by such triggers alone would go stale at this point.
    calls.clear();
    expectPages("after a truncation");
    // One new call must give a count of 1, which shows that counting starts from zero again after
    // the truncation.
    add(mTenant, "again", base);
    expectPages("written again");
}

TEST_F(ObjectsTest, callReportArgumentMustBeJson)
{
    // The argument comes back character for character as it was given. Text that is not JSON is
    // refused when the report is created, so a stored report does not fail on it later.
    CallReportRecord r{"r1", "Weekly", 2, R"({"date_from":"2026-01-01"})"};
    ASSERT_EQ(mDb->createCallReport(mTenant, r), R::Ok);
    CallReportRecord bad{"r2", "Bad", 1, "not json"};
    EXPECT_EQ(mDb->createCallReport(mTenant, bad), R::DbError);
    CallReportRecord got;
    ASSERT_EQ(mDb->retrieveCallReport(mTenant, "r1", got), R::Ok);
    EXPECT_EQ(got.argument, r.argument);
    EXPECT_EQ(got.type, 2);
    r.name = "Monthly";
    ASSERT_EQ(mDb->updateCallReport(mTenant, r), R::Ok);
    ASSERT_EQ(mDb->deleteCallReport(mTenant, "r1"), R::Ok);
    EXPECT_EQ(mDb->retrieveCallReport(mTenant, "r1", got), R::DbError);
}

struct GreetingCase {
    const char* label;
    const char* select;      // greeting made current before the delete ("" for none)
    const char* remove;      // greeting deleted
    const char* current;     // current greeting afterwards
};

std::ostream& operator<<(std::ostream& os, const GreetingCase& c)
{
    return os << c.label;
}

class GreetingTest : public TenantFixture, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(GreetingTest, deleteKeepsOrRestoresTheCurrentGreeting)
{
    const auto& c = GetParam();
    addExtension("101");
    ASSERT_EQ(mDb->createGreeting(mTenant, "101", "welcome.wav"), R::Ok);
    ASSERT_EQ(mDb->createGreeting(mTenant, "101", "holiday.wav"), R::Ok);
    // With no greeting to choose, the current mark is taken away by SQL. The count of 1 also
    // confirms that exactly one greeting was current after the two were created.
    if (*c.select != '\0')
        ASSERT_EQ(mDb->updateGreeting(mTenant, "101", c.select), R::Ok);
    else
        ASSERT_EQ(scalar("WITH cleared AS (UPDATE ext_prompt SET status = 0 WHERE tenant_id = '" + mTenant +
                         "' AND status = 1 RETURNING 1) SELECT count(*) FROM cleared"),
                  "1");
    ASSERT_EQ(mDb->deleteGreeting(mTenant, "101", c.remove), R::Ok);
    ExtensionRecord got;
    ASSERT_EQ(mDb->retrieveExtension(mTenant, "101", got), R::Ok);
    EXPECT_EQ(got.voicemail.currentGreeting, c.current);
    // Counting over the tenant is enough because it has a single extension here. Exactly one row
    // must be current whichever case ran; none or two would fail.
    EXPECT_EQ(scalar("SELECT count(*) FROM ext_prompt WHERE tenant_id = '" + mTenant + "' AND status = 1"), "1");
}

// The greeting deleted is the current one, another one, or any one while none is current. Default
// steps in for the first and the last case; in the second the choice stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, GreetingTest,
    ::testing::Values(GreetingCase{"currentDeletedFallsBackToDefault", "welcome.wav", "welcome.wav", "Default"},
                      GreetingCase{"otherDeletedKeepsCurrent", "welcome.wav", "holiday.wav", "welcome.wav"},
                      GreetingCase{"noneCurrentGetsDefault", "", "holiday.wav", "Default"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ObjectsTest, choosingAGreetingTheExtensionLacksChangesNothing)
{
    addExtension("101");
    addExtension("102");
    ASSERT_EQ(mDb->createGreeting(mTenant, "101", "welcome.wav"), R::Ok);
    ASSERT_EQ(mDb->createGreeting(mTenant, "102", "theirs.wav"), R::Ok);
    ASSERT_EQ(mDb->updateGreeting(mTenant, "101", "welcome.wav"), R::Ok);
    // The first name exists nowhere, the second only at extension 102. An update that cleared the
    // old mark before looking for the new greeting would lose the earlier choice and fail here.
    for (const char* name : {"missing.wav", "theirs.wav"}) {
        EXPECT_EQ(mDb->updateGreeting(mTenant, "101", name), R::NotFound) << name;
        ExtensionRecord got;
        ASSERT_EQ(mDb->retrieveExtension(mTenant, "101", got), R::Ok);
        EXPECT_EQ(got.voicemail.currentGreeting, "welcome.wav") << name;
    }
}

} // namespace
} // namespace Vantrel::testing
