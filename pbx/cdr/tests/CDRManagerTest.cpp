// Call records from leg events to rows in PostgreSQL: the numbers and the tenant name,
// talk time, targets, the final destination, and writes retried after a failure.
#include "pbx/cdr/CDRManager.hpp"
#include "pbx/cdr/InfoProcessor.hpp"
#include "pbx/cdr/tests/PushReceiver.hpp"

#include "common/util/testing/WaitFor.hpp"

#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace VantPBX {
namespace {

// Drives a CDRManager directly on the test's thread, with a clock the test moves by hand, and
// reads the resulting rows back through SQL. Callbacks record which sessions closed and what was
// reported as stored.
class CallRecordWrites : public Vantrel::testing::TenantFixture {
protected:
    void SetUp() override
    {
        TenantFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so it is checked here. It is
        // turned into a failure, and the test body doesn't run with mCdr still null.
        ASSERT_FALSE(IsSkipped()) << "the test command's PostgreSQL is needed";
        CDRManager::Options o;
        // Times in the rows follow mNow alone, so durations can be compared exactly, however
        // slowly the test runs.
        o.now = [this] { return mNow; };
        o.onCallClosed = [this](std::uint64_t session) { mClosed.push_back(session); };
        // Small enough that a third failing record overflows the retry queue.
        o.retryLimit = 2;
        o.onRecordStored = [this](const std::string& tenant, std::uint32_t count, const std::string&) {
            if (count == 0) {
                return;   // a marked change that stored nothing
            }
            // One entry per record, so mStored can be compared by records while mStoredCounts
            // keeps how they were grouped into reports.
            mStored.insert(mStored.end(), count, tenant);
            mStoredCounts.push_back(count);
        };
        mCdr = std::make_unique<CDRManager>(*mDb, std::move(o));
    }
    // Reads one value of a call's row as text. The filter on the tenant keeps out rows other
    // tenants have under the same Call-ID. The column argument goes into the query unquoted, so
    // that tests can pass expressions such as count(*) or a concatenation.
    std::string column(const std::string& table, const std::string& callId, const std::string& what)
    {
        return scalar("SELECT " + what + " FROM " + table + " WHERE tenant_id = " + direct().quote(mTenant) +
                      " AND call_id = " + direct().quote(callId));
    }
    // Starts a call between two extensions of t1.test with a charging unit of 60 seconds. No
    // target is added, so a test that needs one must add it.
    void start(const std::string& id, std::uint64_t session = 77)
    {
        mCdr->onCallStart(id, session, "sip:101@t1.test", "Alice", "sip:102@t1.test", mTenant, 60);
    }
    /// A call out to a UK number at 2.0 a unit, over a trunk, with its target added.
    void startRatedOutboundCall(const std::string& id)
    {
        RateTable rates;
        rates.put({"44", "uk", 0.0, 2.0});
        mCdr->setRates(mTenant, std::move(rates));
        start(id);
        // find hands out a const record. The cast lets the helper set the number and direction
        // straight away, without going through onCallUpdateDirection, which has its own test.
        auto* record = const_cast<CdrRecord*>(mCdr->find(id));
        record->outboundNumber = "447700900000";
        record->direction = "outbound";
        mCdr->onTargetAdded(id, "sip:447700900000@trunk", "", 2);
    }

    std::int64_t mNow = 1'714'552'200;
    std::vector<std::uint64_t> mClosed;
    std::vector<std::string> mStored;   // tenants whose call-log count went up, once a record
    std::vector<std::uint32_t> mStoredCounts;   // records per report
    // Declared last and so destroyed first, while the clock and the vectors its callbacks use
    // still exist.
    std::unique_ptr<CDRManager> mCdr;
};

// With the start at 0, the target rings at 1, is answered at 3 and ends at 13. That gives a talk
// time of 13 - 3 = 10 and a ring time of 13 - 1 = 12.
TEST_F(CallRecordWrites, answeredCallCallerHangsUp)
{
    start("call-1");
    mCdr->onTargetAdded("call-1", "sip:102@t1.test", "sip:102@t1.test", 3);
    mNow += 1;
    mCdr->onTargetRinging("call-1", "sip:102@t1.test");
    mNow += 2;
    mCdr->onTargetAnswered("call-1", "sip:102@t1.test");
    mNow += 10;
    mCdr->onCallEnd("call-1", CdrCallEndReason::CallerHangup);
    // Ending a call only queues its record; without this call there would be no row to read yet.
    mCdr->writeClosed();

    EXPECT_EQ(mCdr->activeCalls(), 0U);
    EXPECT_EQ(mClosed, std::vector<std::uint64_t>{77});
    EXPECT_EQ(column("cdr_detail", "call-1", "caller || '/' || callee || '/' || caller_domain"), "101/102/t1.test");
    EXPECT_EQ(column("cdr_detail", "call-1", "duration"), "10");
    EXPECT_EQ(column("cdr_detail", "call-1", "end_reason"), "1");
    EXPECT_EQ(column("cdr_detail", "call-1", "direction"), "internal");
    EXPECT_EQ(column("cdr_detail", "call-1", "final_dest"), "sip:102@t1.test");
    EXPECT_EQ(column("cdr_detail", "call-1", "caller_type || '/' || callee_type"), "1/1");
    EXPECT_EQ(column("cdr_detail", "call-1", "extract(epoch from end_time - answer_time)::int"), "10");
    // No rates were set for the tenant, so the call costs nothing despite its talk time.
    EXPECT_EQ(column("cdr_detail", "call-1", "cost"), "0");
    EXPECT_EQ(column("cdr_target", "call-1", "count(*)"), "1");
    EXPECT_EQ(column("cdr_target", "call-1", "status"), "1");
    EXPECT_EQ(column("cdr_target", "call-1", "end_reason"), "1");
    // The ring duration of an ended target spans from the last ringing to the end.
    EXPECT_EQ(column("cdr_target", "call-1", "ring_time"), "12");
    EXPECT_EQ(mStored, std::vector<std::string>{mTenant});
}

// Two targets fail with different codes. The call fails with 486, and its final destination is the
// target that gave this code, 103, while each target row keeps its own code.
TEST_F(CallRecordWrites, forkedCallFailsWithTheBusyTarget)
{
    start("call-2");
    mCdr->onTargetAdded("call-2", "sip:102@t1.test", "", 3);
    mCdr->onTargetAdded("call-2", "sip:103@t1.test", "", 3);
    mNow += 1;
    mCdr->onTargetFailure("call-2", "sip:102@t1.test", 480);
    mCdr->onTargetFailure("call-2", "sip:103@t1.test", 486);
    mCdr->onCallFail("call-2", 486);
    mCdr->writeClosed();
    EXPECT_EQ(column("cdr_detail", "call-2", "fail_code"), "486");
    // A call that was never answered stores NULL as its answer time, not the 0 the live record
    // holds.
    EXPECT_EQ(column("cdr_detail", "call-2", "answer_time IS NULL"), "t");
    EXPECT_EQ(column("cdr_detail", "call-2", "final_dest"), "sip:103@t1.test");
    EXPECT_EQ(column("cdr_target", "call-2", "string_agg(destination || '=' || fail_code, ',' ORDER BY destination)"),
              "sip:102@t1.test=480,sip:103@t1.test=486");
}

// Events for an unknown Call-ID must not create a record, and an answer from a target that was
// never added must not mark the call as answered.
TEST_F(CallRecordWrites, unknownCallsAndTargetsAreIgnored)
{
    mCdr->onTargetAdded("nope", "sip:1@x", "", 3);
    mCdr->onTargetAnswered("nope", "sip:1@x");
    mCdr->onCallEnd("nope", CdrCallEndReason::CalleeHangup);
    start("call-3");
    mCdr->onTargetAnswered("call-3", "sip:999@t1.test");
    EXPECT_EQ(mCdr->find("call-3")->answerTime, 0);
    mCdr->onCallNoAnswer("call-3");
    mCdr->writeClosed();
    EXPECT_EQ(column("cdr_detail", "call-3", "count(*)"), "1");
    EXPECT_EQ(column("cdr_target", "call-3", "count(*)"), "0");
    // Just call-3 is reported as closed; the end of the unknown call reports nothing.
    EXPECT_EQ(mClosed.size(), 1U);
}

// A caller that is no URI can't become a row, and trying again wouldn't help, so the record isn't
// kept for a retry. The session is still reported as closed, so whoever waits for that isn't left
// hanging.
TEST_F(CallRecordWrites, aBadUriWritesNothingButClosesTheCall)
{
    mCdr->onCallStart("call-4", 5, "not a uri", "", "sip:102@t1.test", mTenant, 60);
    mCdr->onCallEnd("call-4", CdrCallEndReason::CallerHangup);
    mCdr->writeClosed();
    EXPECT_EQ(column("cdr_detail", "call-4", "count(*)"), "0");
    EXPECT_TRUE(mStored.empty());
    EXPECT_EQ(mCdr->pendingWrites(), 0U);
    EXPECT_EQ(mClosed, std::vector<std::uint64_t>{5});
}

TEST_F(CallRecordWrites, aFailedWriteIsRetriedFromABoundedQueue)
{
    // The database refuses this tenant's records while the flag row exists.
    scalar("CREATE TABLE IF NOT EXISTS cdr_refuse (tenant text PRIMARY KEY)");
    // The trigger fires for every insert into the table but refuses only tenants listed in
    // cdr_refuse, so deleting the row is enough to let this tenant's records through again.
    scalar("CREATE OR REPLACE FUNCTION cdr_refuse_check() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF EXISTS (SELECT 1 FROM cdr_refuse WHERE tenant = NEW.tenant_id) THEN "
           "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    // Dropping first lets the test run again on a database where an earlier run left the trigger
    // behind.
    scalar("DROP TRIGGER IF EXISTS cdr_refuse_trigger ON cdr_detail");
    scalar("CREATE TRIGGER cdr_refuse_trigger BEFORE INSERT ON cdr_detail FOR EACH ROW "
           "EXECUTE FUNCTION cdr_refuse_check()");
    scalar("INSERT INTO cdr_refuse VALUES (" + direct().quote(mTenant) + ")");

    // Each call is written by itself and refused. The queue holds two, so r-3 pushes out r-1 and
    // leaves r-2 and r-3.
    for (const char* id : {"r-1", "r-2", "r-3"}) {
        start(id);
        mCdr->onCallEnd(id, CdrCallEndReason::CallerHangup);
        mCdr->writeClosed();
    }
    EXPECT_EQ(column("cdr_detail", "r-1", "count(*)"), "0");
    EXPECT_EQ(mCdr->pendingWrites(), 2U);
    EXPECT_EQ(mCdr->droppedWrites(), 1U) << "the oldest record leaves a full queue";
    // A retry that fails again must neither lose the two records nor count them as dropped or
    // stored.
    mCdr->retryWrites();
    EXPECT_EQ(mCdr->pendingWrites(), 2U);
    EXPECT_TRUE(mStored.empty()) << "nothing is counted before it is stored";

    scalar("DELETE FROM cdr_refuse");
    mCdr->retryWrites();
    EXPECT_EQ(mCdr->pendingWrites(), 0U);
    // The tenant is counted once for each record that finally got in, r-2 and r-3. The dropped r-1
    // never appears.
    EXPECT_EQ(mStored, (std::vector<std::string>{mTenant, mTenant}));
    EXPECT_EQ(column("cdr_detail", "r-1", "count(*)"), "0");
    EXPECT_EQ(column("cdr_detail", "r-2", "count(*)"), "1");
    EXPECT_EQ(column("cdr_detail", "r-3", "count(*)"), "1");
    // The trigger belongs to the table, not to this test's tenant, so it is taken away again.
    scalar("DROP TRIGGER cdr_refuse_trigger ON cdr_detail");
}

TEST_F(CallRecordWrites, aRecordRefusedForGoodHoldsNoOtherBack)
{
    // A caller that used a Call-ID twice: the second record can never be stored.
    start("twice");
    mCdr->onCallEnd("twice", CdrCallEndReason::CallerHangup);
    mCdr->writeClosed();
    // The first call has ended, so the manager accepts the same Call-ID as a new live call. The
    // clash shows only when the second record is written.
    start("twice");
    mCdr->onCallEnd("twice", CdrCallEndReason::CalleeHangup);
    mCdr->writeClosed();
    ASSERT_EQ(mCdr->pendingWrites(), 1U);

    // A record behind it failed only while the database was unwell.
    scalar("CREATE OR REPLACE FUNCTION cdr_refuse_later() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF NEW.call_id = 'later' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    scalar("DROP TRIGGER IF EXISTS cdr_refuse_later_trigger ON cdr_detail");
    scalar("CREATE TRIGGER cdr_refuse_later_trigger BEFORE INSERT ON cdr_detail FOR EACH ROW "
           "EXECUTE FUNCTION cdr_refuse_later()");
    // This record queues up behind the one that can't be stored, which is the order the test
    // needs.
    start("later");
    mCdr->onCallEnd("later", CdrCallEndReason::CallerHangup);
    mCdr->writeClosed();
    // From here on only the duplicate is still refused.
    scalar("DROP TRIGGER cdr_refuse_later_trigger ON cdr_detail");
    ASSERT_EQ(mCdr->pendingWrites(), 2U);

    // The refused record must not end a retry pass for good: within two passes the one behind it
    // has to be stored.
    mCdr->retryWrites();
    mCdr->retryWrites();
    EXPECT_EQ(column("cdr_detail", "later", "count(*)"), "1");
    // 1 is CallerHangup from the first call. A 2 would mean that the second record had overwritten
    // it.
    EXPECT_EQ(column("cdr_detail", "twice", "end_reason"), "1") << "the first record stays as stored";
    EXPECT_EQ(mCdr->pendingWrites(), 1U) << "the refused one waits on, bounded by the queue";
}

TEST_F(CallRecordWrites, callsClosedTogetherAreWrittenTogetherAndARefusedOneKeepsNoOtherOut)
{
    for (const char* id : {"b-1", "b-2", "b-3"}) {
        start(id);
        mCdr->onCallEnd(id, CdrCallEndReason::CallerHangup);
    }
    // Three calls stay unwritten only because kWriteBatch is larger than three; a full batch is
    // written by the close itself.
    EXPECT_EQ(mCdr->closedUnwritten(), 3U);
    EXPECT_EQ(column("cdr_detail", "b-1", "count(*)"), "0") << "written by writeClosed, not by the close";
    mCdr->writeClosed();
    EXPECT_EQ(scalar("SELECT count(*) FROM cdr_detail WHERE tenant_id = " + direct().quote(mTenant) +
                     " AND call_id LIKE 'b-%'"),
              "3");
    EXPECT_EQ(mStoredCounts, std::vector<std::uint32_t>{3}) << "one count for the tenant's three records";
    EXPECT_EQ(mCdr->closedUnwritten(), 0U);

    // The database refuses one call of the next batch: the other two are stored alone.
    scalar("CREATE OR REPLACE FUNCTION cdr_refuse_one() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF NEW.call_id = 'c-2' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    scalar("DROP TRIGGER IF EXISTS cdr_refuse_one_trigger ON cdr_detail");
    scalar("CREATE TRIGGER cdr_refuse_one_trigger BEFORE INSERT ON cdr_detail FOR EACH ROW "
           "EXECUTE FUNCTION cdr_refuse_one()");
    // Forgets the report of the first batch, so that the check below sees the second batch alone.
    mStoredCounts.clear();
    for (const char* id : {"c-1", "c-2", "c-3"}) {
        start(id);
        mCdr->onCallEnd(id, CdrCallEndReason::CallerHangup);
    }
    // c-2 makes the shared write fail, after which the calls are tried one by one. c-1 and c-3 get
    // in, and c-2 moves to the retry queue.
    mCdr->writeClosed();
    scalar("DROP TRIGGER cdr_refuse_one_trigger ON cdr_detail");
    EXPECT_EQ(column("cdr_detail", "c-1", "count(*)"), "1");
    EXPECT_EQ(column("cdr_detail", "c-2", "count(*)"), "0");
    EXPECT_EQ(column("cdr_detail", "c-3", "count(*)"), "1");
    EXPECT_EQ(column("cdr_target", "c-3", "count(*)"), "0") << "a call without targets has no target rows";
    EXPECT_EQ(mStoredCounts, (std::vector<std::uint32_t>{2})) << "the two stored alone, counted together";
    EXPECT_EQ(mCdr->pendingWrites(), 1U);
    // The trigger is gone by now, so the one waiting record goes in on the first retry.
    mCdr->retryWrites();
    EXPECT_EQ(column("cdr_detail", "c-2", "count(*)"), "1");

    // A long burst does not wait for the thread to go quiet: every kWriteBatch calls are written.
    for (std::size_t i = 0; i < CDRManager::kWriteBatch; ++i) {
        const std::string id = "d-" + std::to_string(i);
        start(id);
        mCdr->onCallEnd(id, CdrCallEndReason::CallerHangup);
    }
    EXPECT_EQ(mCdr->closedUnwritten(), 0U);
    EXPECT_EQ(scalar("SELECT count(*) FROM cdr_detail WHERE tenant_id = " + direct().quote(mTenant) +
                     " AND call_id LIKE 'd-%'"),
              std::to_string(CDRManager::kWriteBatch));
}

// Pushing doesn't depend on storing: p-2 is refused by the database, yet its body must go out, and
// neither body may carry the other call's id.
TEST_F(CallRecordWrites, everyCallOfAFailedBatchIsPushedWithItsOwnIdsStoredOrNot)
{
    test::PushReceiver receiver;
    CDRSender sender;
    sender.start();
    sender.addParameters(mTenant, receiver.url(), {}, "", "", "");
    // The fixture's manager has no sender, so this test makes its own. It is declared after the
    // sender and destroyed before it, which keeps the pointer valid.
    CDRManager::Options o;
    o.now = [this] { return mNow; };
    o.sender = &sender;
    CDRManager cdr(*mDb, std::move(o));

    // The batch fails on p-2, so each call is tried alone: p-1 stored, p-2 kept for a retry.
    scalar("CREATE OR REPLACE FUNCTION cdr_refuse_p2() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF NEW.call_id = 'p-2' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    scalar("DROP TRIGGER IF EXISTS cdr_refuse_p2_trigger ON cdr_detail");
    scalar("CREATE TRIGGER cdr_refuse_p2_trigger BEFORE INSERT ON cdr_detail FOR EACH ROW "
           "EXECUTE FUNCTION cdr_refuse_p2()");
    for (const char* id : {"p-1", "p-2"}) {
        cdr.onCallStart(id, 1, "sip:101@t1.test", "", "sip:102@t1.test", mTenant, 60);
        cdr.onCallEnd(id, CdrCallEndReason::CallerHangup);
    }
    cdr.writeClosed();
    scalar("DROP TRIGGER cdr_refuse_p2_trigger ON cdr_detail");
    EXPECT_EQ(column("cdr_detail", "p-1", "count(*)"), "1");
    EXPECT_EQ(cdr.pendingWrites(), 1U);

    // Delivery runs beside the test, so it has to wait for both posts before it reads the
    // receiver's requests.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return sender.delivered() == 2; }))
        << "delivered " << sender.delivered() << ", dropped unconfigured " << sender.unconfiguredDropped();
    // The two posts go out on transfers of their own, so they may arrive in either order.
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 2U);
    // Counts the bodies that hold the id in quotes. The quotes matter: the recording file name
    // contains the id too, but there it is followed by ".wav" and so doesn't match.
    const auto carries = [&](const char* id) {
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
            return r.body.find(std::string("\"") + id + "\"") != std::string::npos;
        });
    };
    EXPECT_EQ(carries("p-1"), 1) << requests[0].body << "\n" << requests[1].body;
    EXPECT_EQ(carries("p-2"), 1) << requests[0].body << "\n" << requests[1].body;
    sender.stop();
}

// 61 seconds at a unit of 60 are two begun units, and two units at 2.0 cost 4.
TEST_F(CallRecordWrites, ratedOutboundCall)
{
    startRatedOutboundCall("call-5");
    mCdr->onTargetAnswered("call-5", "sip:447700900000@trunk");
    mNow += 61;
    mCdr->onCallEnd("call-5", CdrCallEndReason::CalleeHangup);
    mCdr->writeClosed();
    EXPECT_EQ(column("cdr_detail", "call-5", "call_prefix"), "44");
    EXPECT_EQ(column("cdr_detail", "call-5", "cost::float8"), "4");
    EXPECT_EQ(column("cdr_detail", "call-5", "caller_type || '/' || callee_type"), "1/2");
}

// The end lies 3 seconds before the answer. Talk time is unsigned, so a plain subtraction would
// wrap to a huge number and an absurd cost. Talk and ring time are expected to be 0, and no unit
// is charged.
TEST_F(CallRecordWrites, aClockSetBackDuringTheCallBillsNoTime)
{
    startRatedOutboundCall("call-6");
    mCdr->onTargetRinging("call-6", "sip:447700900000@trunk");
    mCdr->onTargetAnswered("call-6", "sip:447700900000@trunk");
    mNow -= 3;   // the wall clock is stepped back before the hang-up
    mCdr->onCallEnd("call-6", CdrCallEndReason::CalleeHangup);
    mCdr->writeClosed();
    EXPECT_EQ(column("cdr_detail", "call-6", "duration"), "0");
    EXPECT_EQ(column("cdr_detail", "call-6", "cost::float8"), "0");
    EXPECT_EQ(column("cdr_detail", "call-6", "ring_time"), "0");
    EXPECT_EQ(column("cdr_target", "call-6", "duration || '/' || ring_time"), "0/0");
}

// The two direction updates describe the two sides of one call. Each adds its number, and together
// they turn the direction into inbound2outbound, so both sides are rated.
TEST_F(CallRecordWrites, aCallInOnOneTrunkAndOutOnAnotherIsBilledWithBothPrefixes)
{
    RateTable rates;
    // Each prefix has a rate on one side only, so a mix-up of the inbound and outbound numbers
    // would change the cost.
    rates.put({"44", "uk", 0.0, 2.0});
    rates.put({"1555", "us", 1.5, 0.0});
    mCdr->setRates(mTenant, std::move(rates));
    start("call-6");
    mCdr->onCallUpdateDirection("call-6", mTenant, "carrier-in", "inbound", "15551234");
    // The second update has no tenant name, yet the row is still found under mTenant. Its trunk
    // name replaces the first one.
    mCdr->onCallUpdateDirection("call-6", "", "carrier-out", "outbound", "447700900000");
    mCdr->onTargetAdded("call-6", "sip:447700900000@trunk", "", 2);
    mCdr->onTargetAnswered("call-6", "sip:447700900000@trunk");
    mNow += 61;
    mCdr->onCallEnd("call-6", CdrCallEndReason::CalleeHangup);
    mCdr->writeClosed();
    EXPECT_EQ(column("cdr_detail", "call-6", "direction"), "inbound2outbound");
    EXPECT_EQ(column("cdr_detail", "call-6", "call_prefix"), "1555+44");
    EXPECT_EQ(column("cdr_detail", "call-6", "cost::float8"), "7");   // two units at 1.5 + 2.0
    EXPECT_EQ(column("cdr_detail", "call-6", "trunk_name"), "carrier-out");

    // One way only, and a call the record thread no longer knows: untouched.
    start("call-7");
    mCdr->onCallUpdateDirection("call-7", mTenant, "carrier-in", "INBOUND", "15551234");
    mCdr->onCallUpdateDirection("no-such-call", mTenant, "x", "outbound", "1");
    // The direction is kept as it was given, capitals included; the rate lookup takes it in any
    // case.
    EXPECT_EQ(mCdr->find("call-7")->direction, "INBOUND");
    EXPECT_EQ(mCdr->find("call-7")->inboundNumber, "15551234");
    EXPECT_TRUE(mCdr->find("call-7")->outboundNumber.empty());
    mCdr->onCallEnd("call-7", CdrCallEndReason::CallerHangup);
    mCdr->writeClosed();
}

} // namespace
} // namespace VantPBX

namespace VantPBX {
namespace {

// Has no manager of its own, unlike the fixture above, because here the manager is used from the
// processor's thread and not from the test's.
class CallRecordThread : public Vantrel::testing::TenantFixture {
protected:
    void SetUp() override
    {
        TenantFixture::SetUp();
        ASSERT_FALSE(IsSkipped()) << "the test command's PostgreSQL is needed";
    }
};

// Posts events from the test's thread and checks that they become rows, first while the processor
// runs and then through stop alone.
TEST_F(CallRecordThread, eventsPostedFromAnotherThreadBecomeRowsAndStopKeepsQueuedOnes)
{
    CDRManager cdr(*mDb, {});
    // The processor keeps a reference to cdr, so cdr is declared first and outlives it.
    InfoProcessor processor(cdr);
    processor.start();
    // A local copy, so that the posted commands capture the name by value instead of reaching into
    // the fixture from the other thread.
    const std::string tenant = mTenant;
    auto call = [&](const std::string& id) {
        ASSERT_TRUE(processor.post([=](CDRManager& m) {
            m.onCallStart(id, 1, "sip:101@t1.test", "", "sip:102@t1.test", tenant, 60);
            m.onTargetAdded(id, "sip:102@t1.test", "", 3);
            m.onTargetAnswered(id, "sip:102@t1.test");
        }));
        // A separate command for the end: the call is recorded correctly only if commands run in
        // the order they were posted.
        ASSERT_TRUE(processor.post([=](CDRManager& m) { m.onCallEnd(id, CdrCallEndReason::CalleeHangup); }));
    };
    call("t-1");
    // The row appears by itself after the processor's next turns, since nothing here asks for a
    // write.
    ASSERT_TRUE(Vantrel::test::waitFor([&] {
        return scalar("SELECT count(*) FROM cdr_detail WHERE call_id = 't-1' AND tenant_id = " +
                      direct().quote(mTenant)) == "1";
    }));
    // Nothing waits for this call. Its events may still be queued when stop begins, so its row
    // shows that stop runs them and then writes the closed calls.
    call("t-2");
    processor.stop();
    EXPECT_EQ(scalar("SELECT count(*) FROM cdr_target WHERE call_id = 't-2' AND tenant_id = " +
                     direct().quote(mTenant)),
              "1");
    // Once stopped, the processor takes no more events, and the refused one is counted.
    EXPECT_FALSE(processor.post([](CDRManager&) {}));
    EXPECT_EQ(processor.refused(), 1U);
}

} // namespace
} // namespace VantPBX
