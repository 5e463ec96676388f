/*
 * Runs the voicemail calls of Persistence against a database and reads the outcome back, partly
 * through the same interface and partly with SQL of its own. MailRows supplies the helpers: mail()
 * builds a record, stored() also writes it, and expected lists are made from what stored()
 * returned. Times are offsets from kBase, so order and cut-off follow from the offsets. MailCutOff
 * and MailWithoutServer reuse these helpers for tables of cases; the latter calls a second
 * Persistence that reaches no server, while mDb shows what is really stored.
 */
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

#include "common/util/testing/FreePort.hpp"

#include <functional>

namespace Vantrel {

// Lets GoogleTest print the members of a record in a failed comparison instead of its raw bytes.
// It stands outside the unnamed namespace so that argument-dependent lookup finds it from inside
// the library, also for records held in a vector.
inline std::ostream& operator<<(std::ostream& os, const MailRecord& m)
{
    return os << '{' << m.receiver << ',' << m.sender << ',' << m.uniqueId << ',' << m.senderDomain << ','
              << m.status << ',' << m.postTime << '}';
}

namespace testing {
namespace {

using R = PersistenceResult;

// Seconds since 1970, equal to 2023-11-14 22:13:20 UTC. The first test compares the stored column
// with that text, so the two must change together.
constexpr std::uint64_t kBase = 1700000000;

class MailRows : public TenantFixture {
protected:
    /// A stored message of this test's tenant: unique ids carry the tenant's name, so tests
    /// sharing the database never meet.
    MailRecord mail(const std::string& receiver, const std::string& tag, std::uint64_t postTime,
                    const std::string& tenant = {})
    {
        // An empty tenant means the test's own, so tag "early" gives mTenant + "-early". Passing a
        // tenant changes only the id; the caller still has to store the record under that tenant.
        // A tag may be used once per tenant.
        return {receiver, "102", (tenant.empty() ? mTenant : tenant) + "-" + tag, "sip.example.test", 1, postTime};
    }
    // Returns the record as it was sent, ready to compare with a list. A refused insert is
    // reported but does not end the test, because GoogleTest's ASSERT macros need a function
    // returning void.
    MailRecord stored(const std::string& receiver, const std::string& tag, std::uint64_t postTime)
    {
        const MailRecord m = mail(receiver, tag, postTime);
        EXPECT_EQ(mDb->createMail(mTenant, m), R::Ok) << m;
        return m;
    }
    // Counts over all mailboxes of the tenant. The result is text, so tests compare it with "6"
    // and not with 6.
    std::string rowCount(const std::string& tenant)
    {
        return scalar("SELECT count(*) FROM voicemail WHERE tenant_id = " + direct().quote(tenant));
    }
    // The condition needs no tenant, since a unique id occurs once over all tenants.
    std::string statusOf(const std::string& uniqueId)
    {
        return scalar("SELECT status FROM voicemail WHERE unique_id = " + direct().quote(uniqueId));
    }
    /// A list a caller already holds, to see whether a call touched it.
    static std::vector<MailRecord> heldList() { return {{"x", "y", "z", "d", 9, 42}}; }
    /// Both lists answer `expected` and leave a held list as it was.
    void expectListsLeftAlone(const std::string& receiver, std::uint64_t cutOff, R expected)
    {
        // Each call gets its own filled list, so a change made by the first cannot be taken for
        // one made by the second.
        auto box = heldList();
        EXPECT_EQ(mDb->listMail(mTenant, receiver, box), expected);
        EXPECT_EQ(box, heldList());
        auto expired = heldList();
        EXPECT_EQ(mDb->listExpiredMail(mTenant, cutOff, expired), expected);
        EXPECT_EQ(expired, heldList());
    }
};

// The later message is stored first, so a list in order of insertion would fail. The anonymous one
// has neither sender nor sender domain, and both must come back as empty strings.
TEST_F(MailRows, mailboxListedOldestFirstWithEveryMember)
{
    const MailRecord late = stored("101", "late", kBase + 30);
    const MailRecord early = stored("101", "early", kBase);
    MailRecord anonymous{"101", "", mTenant + "-anon", "", 1, kBase + 10};
    ASSERT_EQ(mDb->createMail(mTenant, anonymous), R::Ok);
    (void)stored("102", "other-box", kBase + 5);

    std::vector<MailRecord> box;
    ASSERT_EQ(mDb->listMail(mTenant, "101", box), R::Ok);
    EXPECT_EQ(box, (std::vector<MailRecord>{early, anonymous, late}));
    // post_time is a UTC timestamp whatever the session's zone.
    EXPECT_EQ(scalar("SELECT post_time::text FROM voicemail WHERE unique_id = " + direct().quote(early.uniqueId)),
              "2023-11-14 22:13:20");
}

TEST_F(MailRows, listsWithoutRowsLeaveTheGivenListAsItWas)
{
    (void)stored("101", "recent", kBase + 100);
    // Mailbox 199 has no message and the cut-off lies one second before the only stored one, so
    // both lists find no rows. That answers Ok without clearing the list: a caller who reuses a
    // vector has to empty it first.
    expectListsLeftAlone("199", kBase + 99, R::Ok);
}

TEST_F(MailRows, expiredMailComesTwentyOldestAtATime)
{
    // Kept oldest first by inserting at the front: m0 at kBase up to m24 at kBase + 24. They are
    // spread over mailboxes 100, 101 and 102, because the expired list covers the whole tenant.
    std::vector<MailRecord> all;
    // Stored newest first, so the order must come from the statement.
    for (int i = 24; i >= 0; --i)
        all.insert(all.begin(), stored("10" + std::to_string(i % 3), "m" + std::to_string(i), kBase + i));
    (void)stored("101", "fresh", kBase + 1000);

    // The cut-off takes in all 25 numbered messages but not the fresh one, so it is the batch
    // limit that ends this list.
    std::vector<MailRecord> batch;
    ASSERT_EQ(mDb->listExpiredMail(mTenant, kBase + 500, batch), R::Ok);
    ASSERT_EQ(batch.size(), static_cast<std::size_t>(Persistence::kExpiredMailBatch));
    EXPECT_EQ(batch, std::vector<MailRecord>(all.begin(), all.begin() + Persistence::kExpiredMailBatch));

    // With the first batch deleted, the same call gives the five that remain. Of 26 rows 20 are
    // gone, which leaves those five and the fresh message: 6.
    for (const auto& m : batch)
        ASSERT_EQ(mDb->deleteMail(m.uniqueId), R::Ok);
    std::vector<MailRecord> rest;
    ASSERT_EQ(mDb->listExpiredMail(mTenant, kBase + 500, rest), R::Ok);
    EXPECT_EQ(rest, std::vector<MailRecord>(all.begin() + Persistence::kExpiredMailBatch, all.end()));
    EXPECT_EQ(rowCount(mTenant), "6");
}

struct CutOffCase {
    const char* name;
    // Seconds from the cut-off to the post time, negative when the message was posted earlier.
    std::int64_t postedAfterCutOff;
    bool expired;
};

std::ostream& operator<<(std::ostream& os, const CutOffCase& c)
{
    return os << c.name;
}

class MailCutOff : public MailRows, public ::testing::WithParamInterface<CutOffCase> {};

TEST_P(MailCutOff, postedAtOrBeforeTheCutOffIsExpired)
{
    const std::uint64_t cutOff = kBase + 3600;
    // The sum is unsigned: -1 becomes a huge value and the addition wraps round to cutOff - 1,
    // which is the time wanted.
    const MailRecord m = stored("101", "edge", static_cast<std::uint64_t>(cutOff + GetParam().postedAfterCutOff));
    std::vector<MailRecord> expired;
    ASSERT_EQ(mDb->listExpiredMail(mTenant, cutOff, expired), R::Ok);
    EXPECT_EQ(expired, GetParam().expired ? std::vector<MailRecord>{m} : std::vector<MailRecord>{});
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Edges, MailCutOff,
                         ::testing::Values(CutOffCase{"secondBefore", -1, true}, CutOffCase{"exactly", 0, true},
                                           CutOffCase{"secondAfter", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both messages lie in one mailbox, so a call that picked its rows by receiver would change the
// neighbour too. Marking a message as heard moves its status from 1 to 2.
TEST_F(MailRows, heardAndDeletedTouchOnlyTheirOwnRow)
{
    const MailRecord a = stored("101", "a", kBase);
    const MailRecord b = stored("101", "b", kBase + 1);

    ASSERT_EQ(mDb->updateMailState(a.uniqueId), R::Ok);
    EXPECT_EQ(statusOf(a.uniqueId), "2");
    EXPECT_EQ(statusOf(b.uniqueId), "1");

    ASSERT_EQ(mDb->deleteMail(a.uniqueId), R::Ok);
    std::vector<MailRecord> box;
    ASSERT_EQ(mDb->listMail(mTenant, "101", box), R::Ok);
    EXPECT_EQ(box, std::vector<MailRecord>{b});
}

// An update or delete that matches no row still answers Ok, so the result does not tell a caller
// whether the message existed.
TEST_F(MailRows, unknownUniqueIdChangesNothing)
{
    const MailRecord a = stored("101", "a", kBase);
    EXPECT_EQ(mDb->updateMailState(mTenant + "-none"), R::Ok);
    EXPECT_EQ(mDb->deleteMail(mTenant + "-none"), R::Ok);
    std::vector<MailRecord> box;
    ASSERT_EQ(mDb->listMail(mTenant, "101", box), R::Ok);
    EXPECT_EQ(box, std::vector<MailRecord>{a});
}

TEST_F(MailRows, oneTenantNeverSeesAnothersMessages)
{
    // The second tenant has to exist before it can hold mail. Both messages share mailbox number
    // and second, so only the tenant tells them apart.
    const std::string other = mTenant + "-b";
    ASSERT_EQ(mDb->createTenant(tenantNamed(other)), R::Ok);
    const MailRecord ours = stored("101", "ours", kBase);
    const MailRecord theirs = mail("101", "theirs", kBase, other);
    ASSERT_EQ(mDb->createMail(other, theirs), R::Ok);

    std::vector<MailRecord> box;
    ASSERT_EQ(mDb->listMail(mTenant, "101", box), R::Ok);
    EXPECT_EQ(box, std::vector<MailRecord>{ours});
    std::vector<MailRecord> expired;
    ASSERT_EQ(mDb->listExpiredMail(other, kBase, expired), R::Ok);
    EXPECT_EQ(expired, std::vector<MailRecord>{theirs});
    // The row keeps the tenant's key as well as its name.
    EXPECT_EQ(scalar("SELECT count(*) FROM voicemail v JOIN tenant t ON t.id_tenant = v.id_tenant WHERE t.name = "
                     + direct().quote(other) + " AND v.tenant_id = t.name"),
              "1");

    // A unique id is unique over all tenants: another tenant cannot take it over.
    MailRecord clash = theirs;
    // With another receiver, an insert that overwrote the stored row would take it out of mailbox
    // 101 and show in the list below.
    clash.receiver = "555";
    EXPECT_EQ(mDb->createMail(mTenant, clash), R::DbError);
    // The box still holds our message from the list above. Finding only theirs shows that rows
    // found replace the old contents and are not appended.
    ASSERT_EQ(mDb->listMail(other, "101", box), R::Ok);
    EXPECT_EQ(box, std::vector<MailRecord>{theirs});
    ASSERT_EQ(mDb->destroyTenant(other), R::Ok);
}

// The id is built from mTenant and not from the unknown name, so the count looks for exactly the
// id that the refused call carried.
TEST_F(MailRows, messageOfAnUnknownTenantIsRefused)
{
    EXPECT_EQ(mDb->createMail(mTenant + "-none", mail("101", "lost", kBase)), R::DbError);
    EXPECT_EQ(scalar("SELECT count(*) FROM voicemail WHERE unique_id = " + direct().quote(mTenant + "-lost")), "0");
}

TEST_F(MailRows, rowThatDoesNotConvertFailsTheListAndLeavesItAlone)
{
    (void)stored("101", "whole", kBase);
    // A post time before 1970 is no time the mailbox can show.
    scalar("INSERT INTO voicemail (id_tenant, tenant_id, receiver_ext_id, unique_id, status, post_time) SELECT "
           "id_tenant, name, '101', " + direct().quote(mTenant + "-early")
           + ", 1, to_timestamp(-10) AT TIME ZONE 'UTC' FROM tenant WHERE name = " + direct().quote(mTenant));
    // The cut-off covers the good row and the one at 1969-12-31 23:59:50, yet neither list hands
    // out the good row alone: one row that cannot be converted fails the whole call.
    expectListsLeftAlone("101", kBase + 1, R::DbError);
}

TEST_F(MailRows, postTimeWithAFractionKeepsItsWholeSecond)
{
    // Rows written by another tool (or the PBX's tests) may carry a fraction of a second;
    // the mailbox still lists them, at the second they fall in.
    scalar("INSERT INTO voicemail (id_tenant, tenant_id, receiver_ext_id, unique_id, status, post_time) SELECT "
           "id_tenant, name, '101', " + direct().quote(mTenant + "-fraction")
           + ", 1, to_timestamp(1700000000.75) AT TIME ZONE 'UTC' FROM tenant WHERE name = " + direct().quote(mTenant));
    std::vector<MailRecord> box;
    ASSERT_EQ(mDb->listMail(mTenant, "101", box), R::Ok);
    ASSERT_EQ(box.size(), 1U);
    // The fraction is cut off, not rounded; .75 would round up to 1700000001.
    EXPECT_EQ(box[0].postTime, 1700000000U);
}

/// Each mail operation, run against a Persistence whose server is gone.
struct MailCall {
    const char* name;
    // Takes the Persistence as a parameter so that the test can hand in the unreachable one.
    // Operations that produce no list ignore the vector.
    std::function<R(Persistence&, const std::string& tenant, std::vector<MailRecord>&)> run;
};

std::ostream& operator<<(std::ostream& os, const MailCall& c)
{
    return os << c.name;
}

class MailWithoutServer : public MailRows, public ::testing::WithParamInterface<MailCall> {};

TEST_P(MailWithoutServer, failsWithNothingStoredAndTheListUntouched)
{
    const MailRecord kept = stored("101", "kept", kBase);
    DBSettings closed = settingsFor(2, 0);
    closed.port = Vantrel::test::freeTcpPort();
    ASSERT_NE(closed.port, 0);
    Persistence unreachable;
    // init() answers 0 although nothing listens on that port, so the failure has to come from the
    // operation itself.
    ASSERT_EQ(unreachable.init(closed), 0);

    auto out = heldList();
    EXPECT_EQ(GetParam().run(unreachable, mTenant, out), R::DbError);
    EXPECT_EQ(out, heldList());
    // Read through mDb, which still has its server. A new message would be a second entry in
    // mailbox 101, a deleted one would be missing, and a heard one would have status 2.
    std::vector<MailRecord> box;
    ASSERT_EQ(mDb->listMail(mTenant, "101", box), R::Ok);
    EXPECT_EQ(box, std::vector<MailRecord>{kept});
    EXPECT_EQ(statusOf(kept.uniqueId), "1");
}

// updateMailState and deleteMail aim at the stored message and createMail at its mailbox, so an
// operation that did reach the database would leave a trace the test can see.
INSTANTIATE_TEST_SUITE_P(
    Calls, MailWithoutServer,
    ::testing::Values(
        MailCall{"createMail",
                 [](Persistence& db, const std::string& t, std::vector<MailRecord>&) {
                     return db.createMail(t, {"101", "102", t + "-new", "d", 1, kBase});
                 }},
        MailCall{"listMail",
                 [](Persistence& db, const std::string& t, std::vector<MailRecord>& out) {
                     return db.listMail(t, "101", out);
                 }},
        MailCall{"listExpiredMail",
                 [](Persistence& db, const std::string& t, std::vector<MailRecord>& out) {
                     return db.listExpiredMail(t, kBase + 10, out);
                 }},
        MailCall{"updateMailState",
                 [](Persistence& db, const std::string& t, std::vector<MailRecord>&) {
                     return db.updateMailState(t + "-kept");
                 }},
        MailCall{"deleteMail",
                 [](Persistence& db, const std::string& t, std::vector<MailRecord>&) {
                     return db.deleteMail(t + "-kept");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace testing
} // namespace Vantrel
