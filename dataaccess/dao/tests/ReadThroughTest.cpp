/*
 * Drives record reads of the DAO against a live database and Redis and checks where each answer
 * comes from. Two parameterized suites walk tables of cases: one reads several kinds of record
 * with the database open, closed and open again, the other tells an absent extension from a
 * database that cannot answer. Two race tests interleave a read with a change, first with a row
 * lock that holds the change back, then with a proxy that holds the read's cache store back. The
 * last test gives the DAO a Redis that never replies. The fixture's tenant starts with the company
 * name "Analytical Engines".
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include "common/redis/testing/HoldingProxy.hpp"

#include <thread>

namespace Vantrel::test {
namespace {

/// One kind of object read through the cache: how to make it, read it and name its key.
struct ReadCase {
    std::string kind;
    // Stores the object, or does nothing where the fixture has made it already, as with the
    // tenant. The extension has a fixed number and ignores `name`.
    std::function<DaoResult(DAO&, const std::string& tenant, const std::string& name)> create;
    /// Reads the object and returns the code with one member that tells records apart.
    std::function<DaoResult(DAO&, const std::string& tenant, const std::string& name, std::string& member)> read;
    // The full Redis key that the read is expected to fill. The test probes and deletes this very
    // key, so it has to match the one the DAO builds.
    std::function<std::string(const std::string& tenant, const std::string& name)> key;
    // What `member` must hold after a good read, whether the record came from the database or from
    // the cache.
    std::string expected;
};

// Lets GoogleTest print a failing parameter by its kind instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.kind; }

// Tenant, extension and provider keys start with the tenant's prefix. Conference and media servers
// are keyed by name alone, so two runs that used the same name on one Redis would share the key.
const ReadCase kReadCases[] = {
    {"tenant", [](DAO&, const std::string&, const std::string&) { return DaoResult::Ok; },
     [](DAO& dao, const std::string& tenant, const std::string&, std::string& member) {
         TenantInfo t;
         const auto r = dao.getTenant(tenant, t);
         member = t.company_name;
         return r;
     },
     [](const std::string& tenant, const std::string&) { return Cache::tenantKeyPrefix(tenant) + "tenant"; },
     "Analytical Engines"},
    {"extension",
     [](DAO& dao, const std::string& tenant, const std::string&) {
         ExtensionRecord e;
         e.number = "101";
         e.profile.firstName = "Grace";
         return dao.createExtension(tenant, e);
     },
     [](DAO& dao, const std::string& tenant, const std::string&, std::string& member) {
         ExtensionRecord e;
         const auto r = dao.getExtension(tenant, "101", e);
         member = e.profile.firstName;
         return r;
     },
     [](const std::string& tenant, const std::string&) { return Cache::tenantKeyPrefix(tenant) + "ext@101"; },
     "Grace"},
    {"conference server",
     [](DAO& dao, const std::string&, const std::string& name) {
         ConfServerRecord s;
         s.name = name;
         s.ipv4 = "127.0.0.2";
         return dao.createConfServer(s);
     },
     [](DAO& dao, const std::string&, const std::string& name, std::string& member) {
         ConfServerRecord s;
         const auto r = dao.getConfServer(name, s);
         member = s.ipv4;
         return r;
     },
     [](const std::string&, const std::string& name) { return "confsrc:" + name; }, "127.0.0.2"},
    {"media server",
     [](DAO& dao, const std::string&, const std::string& name) {
         MediaServerRecord s;
         s.name = name;
         s.ipv4 = "127.0.0.3";
         return dao.createMediaServer(s);
     },
     [](DAO& dao, const std::string&, const std::string& name, std::string& member) {
         MediaServerRecord s;
         const auto r = dao.getMediaServer(name, s);
         member = s.ipv4;
         return r;
     },
     [](const std::string&, const std::string& name) { return "mediasrc:" + name; }, "127.0.0.3"},
    {"provider",
     [](DAO& dao, const std::string& tenant, const std::string& name) {
         ProviderRecord p;
         p.id = name;
         p.name = "trunk";
         p.hostName = "sip.example.test";
         return dao.createProvider(tenant, p);
     },
     [](DAO& dao, const std::string& tenant, const std::string& name, std::string& member) {
         ProviderRecord p;
         const auto r = dao.getProvider(tenant, name, p);
         member = p.hostName;
         return r;
     },
     [](const std::string& tenant, const std::string& name) {
         return Cache::tenantKeyPrefix(tenant) + "provider@" + name;
     },
     "sip.example.test"},
};

class DaoReadThrough : public DaoTest, public ::testing::WithParamInterface<ReadCase> {};

// Takes one record through four reads: a miss with the database open, a hit with it closed, a miss
// with it closed, and a miss with it open again. The second can only succeed from Redis, and the
// third proves that the database really was out of reach.
TEST_P(DaoReadThrough, missFillsTheCacheAndTheNextReadRunsNoStatement)
{
    const auto& c = GetParam();
    // Joins the process id and the last three characters of the tenant name: pid 4242 and a tenant
    // ending in "a7f" give "obj4242a7f". With a tenant name shorter than three characters the
    // subtraction would wrap and `substr` would throw.
    const std::string name = "obj" + std::to_string(::getpid()) + mTenant.substr(mTenant.size() - 3);
    ASSERT_EQ(c.create(*mDao, mTenant, name), DaoResult::Ok);
    const auto key = c.key(mTenant, name);
    ASSERT_FALSE(cached(key)) << "creations put nothing into the cache";

    std::string member;
    ASSERT_EQ(c.read(*mDao, mTenant, name, member), DaoResult::Ok);
    EXPECT_EQ(member, c.expected);
    EXPECT_TRUE(cached(key));

    {
        // The database stays unreachable for as long as `closed` lives. The end of the block
        // destroys it, which the last read of the test depends on.
        DatabaseClosed closed(*this);
        member.clear();
        EXPECT_EQ(c.read(*mDao, mTenant, name, member), DaoResult::Ok);
        EXPECT_EQ(member, c.expected);

        // The same read without the cached record has to reach the closed database.
        (void)redis(rediscpp::Command("DEL").arg(key));
        EXPECT_EQ(c.read(*mDao, mTenant, name, member), DaoResult::ReadFailed);
    }
    EXPECT_EQ(c.read(*mDao, mTenant, name, member), DaoResult::Ok) << "the pool reconnects";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DaoReadThrough, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) {
                             // GoogleTest rejects spaces in parameter names, so "conference
                             // server" becomes "conference_server".
                             std::string n = info.param.kind;
                             for (auto& ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

/// What an extension read meets: the state its number is left in, whether the database
/// is reachable, and the code the read answers.
struct ExtensionReadCase {
    // Doubles as the test name suffix, so it has to be unique in the table and free of spaces.
    std::string name;
    /// Leaves number "101" of the tenant in the state of the case; `sql` runs a statement.
    std::function<void(DAO&, const std::string& tenant, const std::function<void(const std::string&)>& sql)>
        prepare;
    // Closes the database for the read alone. `prepare` has run by then, so a case can store the
    // number first and lose the database afterwards.
    bool databaseClosed;
    DaoResult expected;
};

std::ostream& operator<<(std::ostream& os, const ExtensionReadCase& c) { return os << c.name; }

// Returns void because ASSERT_EQ leaves the function it stands in with a plain `return`. A failure
// ends only this helper; the lambda that called it goes on.
void createExtension101(DAO& dao, const std::string& tenant)
{
    ExtensionRecord e;
    e.number = "101";
    ASSERT_EQ(dao.createExtension(tenant, e), DaoResult::Ok);
}

// NotFound is expected for three states: a number never stored, one deleted after its record was
// cached, and one whose ext_forward rows are gone. With the database closed, a stored and an
// unstored number must both answer ReadFailed.
const ExtensionReadCase kExtensionReadCases[] = {
    {"stored", [](DAO& dao, const std::string& t, const auto&) { createExtension101(dao, t); }, false,
     DaoResult::Ok},
    {"neverCreated", [](DAO&, const std::string&, const auto&) {}, false, DaoResult::NotFound},
    {"deletedAfterItWasCached",
     [](DAO& dao, const std::string& t, const auto&) {
         createExtension101(dao, t);
         ExtensionRecord e;
         // This read puts the record into the cache, so the delete has to drop the key. If it
         // stayed, the final read would answer Ok for a number that no longer exists.
         ASSERT_EQ(dao.getExtension(t, "101", e), DaoResult::Ok);
         ASSERT_EQ(dao.deleteExtension(t, "101"), DaoResult::Ok);
     },
     false, DaoResult::NotFound},
    {"forwardRowsMissing",
     [](DAO& dao, const std::string& t, const auto& sql) {
         createExtension101(dao, t);
         // Removes the forwarding rows without the DAO knowing. Nothing has read the number since
         // its creation, so the read under test has to go to the database, where it meets an
         // incomplete extension.
         sql("DELETE FROM ext_forward WHERE tenant_id = '" + t + "' AND ext_id = '101'");
     },
     false, DaoResult::NotFound},
    // A database that cannot answer says nothing of the number, stored or not.
    {"storedDatabaseDown", [](DAO& dao, const std::string& t, const auto&) { createExtension101(dao, t); }, true,
     DaoResult::ReadFailed},
    {"neverCreatedDatabaseDown", [](DAO&, const std::string&, const auto&) {}, true, DaoResult::ReadFailed},
};

class DaoExtensionRead : public DaoTest, public ::testing::WithParamInterface<ExtensionReadCase> {};

TEST_P(DaoExtensionRead, missingNumberIsToldApartFromAFailedRead)
{
    const auto& c = GetParam();
    // The table's lambdas stand outside the fixture, so this wrapper hands them its `sql` helper.
    c.prepare(*mDao, mTenant, [this](const std::string& statement) { (void)sql(statement); });
    ExtensionRecord e;
    if (c.databaseClosed) {
        // A cached record would be answered even now, so the cases with a closed database rely on
        // a `prepare` that never reads the number.
        DatabaseClosed closed(*this);
        EXPECT_EQ(mDao->getExtension(mTenant, "101", e), c.expected);
    } else {
        EXPECT_EQ(mDao->getExtension(mTenant, "101", e), c.expected);
    }
    if (c.expected == DaoResult::Ok) {
        EXPECT_EQ(e.number, "101");
    }
}

INSTANTIATE_TEST_SUITE_P(States, DaoExtensionRead, ::testing::ValuesIn(kExtensionReadCases),
                         [](const auto& info) { return info.param.name; });

using DaoChangeRace = DaoTest;

// A read that misses the cache while a change waits for its commit reads the old row and
// stores it; the change drops the key again after its commit, so the next read sees the change.
TEST_F(DaoChangeRace, readDuringChangeLeavesNoStaleRecord)
{
    TenantInfo t;
    // Warms the cache and supplies the row that `changed` starts from, so that the update differs
    // from it only in the company name and the update flag.
    ASSERT_EQ(mDao->getTenant(mTenant, t), DaoResult::Ok);

    // A separate connection takes the row lock. The update has to wait for it, which keeps the
    // change short of its commit for as long as the test needs.
    pqxx::connection locker(sDatabase->connectionString());
    pqxx::work lock(locker);
    lock.exec_params("SELECT 1 FROM tenant WHERE name = $1 FOR UPDATE", mTenant);

    TenantInfo changed = t;
    changed.update_profile = true;
    changed.company_name = "Difference Engines";
    // NotReady marks a result not yet written. The thread sets it and the test looks at it only
    // after `join`, so no lock is needed.
    DaoResult writer = DaoResult::NotReady;
    std::thread change([&] { writer = mDao->updateTenant(mTenant, changed); });

    const auto db = sDirect->quote(sDatabase->name());
    // Waits until some session of this database is blocked on a lock, which here is the update.
    // The filter on the database name leaves out sessions of other databases on the same server.
    ASSERT_TRUE(waitFor([&] {
        return sqlCount("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = " + db)
               > 0;
    }));
    TenantInfo during;
    // In PostgreSQL a plain SELECT does not wait for a row lock and sees the last committed row,
    // so this read finishes while the update still hangs.
    ASSERT_EQ(mDao->getTenant(mTenant, during), DaoResult::Ok);
    EXPECT_EQ(during.company_name, "Analytical Engines");
    EXPECT_TRUE(cached(tenantKey("", "tenant"))) << "the read put the old record back";

    // Ending the transaction frees the row and lets the update commit. The `join` then makes sure
    // that the change has also dropped the key for the last time before the next read starts.
    lock.abort();
    change.join();
    ASSERT_EQ(writer, DaoResult::Ok);

    TenantInfo after;
    ASSERT_EQ(mDao->getTenant(mTenant, after), DaoResult::Ok);
    EXPECT_EQ(after.company_name, "Difference Engines");
}

// The other order: the read takes the old row before the change commits, and its store
// reaches Redis only after the change has dropped the key for the last time. Without a
// check the old record would stay in the cache until it is next changed.
TEST_F(DaoChangeRace, aStoreThatArrivesAfterTheChangeIsTakenBack)
{
    struct Case {
        const char* name;
        // Runs on a second DAO behind the proxy, and again on the fixture's DAO once the change is
        // through. `change` uses the fixture's DAO only, so the held connection cannot stall it.
        std::function<DaoResult(DAO&, std::string&)> read;
        std::function<DaoResult(DAO&)> change;
        const char* oldValue;
        const char* newValue;
    };
    // The cases share one tenant and depend on their order: the first writes "Difference Engines",
    // which the second expects as its old value before it writes "Jacquard Looms".
    const Case cases[] = {
        {"tenant",
         [&](DAO& dao, std::string& member) {
             TenantInfo t;
             const auto r = dao.getTenant(mTenant, t);
             member = t.company_name;
             return r;
         },
         [&](DAO& dao) {
             TenantInfo t = tenantNamed(mTenant);
             t.update_profile = true;
             t.company_name = "Difference Engines";
             return dao.updateTenant(mTenant, t);
         },
         "Analytical Engines", "Difference Engines"},
        {"tenant by domain",
         [&](DAO& dao, std::string& member) {
             TenantInfo t;
             const auto r = dao.getTenantByDomain(mTenant + ".example.test", t);
             member = t.company_name;
             return r;
         },
         [&](DAO& dao) {
             TenantInfo t = tenantNamed(mTenant);
             t.update_profile = true;
             t.company_name = "Jacquard Looms";
             return dao.updateTenant(mTenant, t);
         },
         "Difference Engines", "Jacquard Looms"},
        {"ring group",
         [&](DAO& dao, std::string& member) {
             RingGroupRecord g;
             const auto r = dao.getRingGroup(mTenant, "600", g);
             // A deleted group has no number to compare, so the outcome itself becomes the value:
             // "600" if the group was found, "missing" if not. The code is Ok either way, because
             // the loop asserts Ok for the read after the delete too.
             member = r == DaoResult::Ok ? g.number : "missing";
             return DaoResult::Ok;
         },
         [&](DAO& dao) {
             bool removed = false;
             const auto r = dao.deleteRingGroup(mTenant, "600", removed);
             // A delete that matched no row is turned into a failure, since the case would then
             // show nothing about a late store.
             return removed ? r : DaoResult::ReadFailed;
         },
         "600", "missing"},
        {"ring group in a list",
         [&](DAO& dao, std::string& member) {
             int sort = 0;
             std::uint32_t pages = 0;
             std::vector<RingGroupSummary> groups;
             const auto r = dao.listRingGroups(mTenant, 1, 0, sort, pages, groups);
             // The case before this one deletes "600", which leaves "601" as the only group. With
             // both still listed the marker text would fail the comparison.
             member = groups.size() == 1 ? groups[0].name : "not one group";
             return r;
         },
         [&](DAO& dao) {
             RingGroupRecord renamed;
             renamed.number = "601";
             renamed.name = "support";
             return dao.updateRingGroup(mTenant, "601", renamed);
         },
         "sales", "support"},
    };
    for (const char* number : {"600", "601"}) {
        RingGroupRecord group;
        group.number = number;
        group.name = "sales";
        ASSERT_EQ(mDao->createRingGroup(mTenant, group), DaoResult::Ok);
    }
    // Written straight to the database, so that the lookup by domain in the second case has a row
    // to find.
    ASSERT_EQ(db().updateTenantDomain(mTenant, mTenant + ".example.test"), PersistenceResult::Ok);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy sits between the reader and Redis. The reader gets a copy of the fixture's
        // endpoint with only the port changed, while the fixture's DAO keeps its direct
        // connection.
        vt::test::HoldingProxy proxy(mRedis.port);
        rediscpp::Endpoint slow = mRedis;
        slow.port = proxy.port();
        DAO reader;
        ASSERT_EQ(reader.init(dbSettings(), slow), DaoResult::Ok);
        // Start from a miss; the store of the record is the first write the reader sends.
        (void)redis(rediscpp::Command("DEL")
                        .arg(tenantKey("", "tenant"))
                        .arg(tenantKey("ringgrp@", "600"))
                        .arg(tenantKey("ringgrp@", "601")));
        // Set only after `init`, so the commands that open the reader's connection pass and the
        // first HMSET to be held is the one that stores the record.
        proxy.holdFrom("HMSET");

        std::string during;
        DaoResult readResult = DaoResult::NotReady;
        std::thread read([&] { readResult = c.read(reader, during); });
        // If no HMSET came, the change is skipped and `changed` is NotReady. Release and join come
        // before the first assertion in any case, because destroying a `std::thread` that is still
        // joinable ends the program.
        const bool holding = proxy.waitUntilHolding();
        const DaoResult changed = holding ? c.change(*mDao) : DaoResult::NotReady;
        proxy.release();
        read.join();
        ASSERT_TRUE(holding) << "the read stored nothing";
        EXPECT_EQ(changed, DaoResult::Ok);
        ASSERT_EQ(readResult, DaoResult::Ok);
        EXPECT_EQ(during, c.oldValue) << "the read took the row before the change";

        std::string after;
        ASSERT_EQ(c.read(*mDao, after), DaoResult::Ok);
        EXPECT_EQ(after, c.newValue) << "the late store left the old record in the cache";
    }
}

using DaoHangingRedis = DaoTest;

// A Redis server that accepts and never answers: every cache command runs into the client's
// time limit and counts as a cache failure, so reads answer from the database and changes
// refuse without writing.
TEST_F(DaoHangingRedis, commandsRunIntoTheTimeLimit)
{
    vt::test::SilentServer silent;
    rediscpp::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = silent.port();
    // Keeps the test short, as the waits add up with each command that gets no reply.
    endpoint.commandTimeout = std::chrono::milliseconds(200);
    DAO dao;
    // `init` has to succeed without an answer from Redis, or the test would end here.
    ASSERT_EQ(dao.init(dbSettings(), endpoint), DaoResult::Ok);

    TenantInfo t;
    EXPECT_EQ(dao.getTenant(mTenant, t), DaoResult::Ok);
    EXPECT_EQ(t.company_name, "Analytical Engines");

    t.update_profile = true;
    t.company_name = "Never Written";
    EXPECT_EQ(dao.updateTenant(mTenant, t), DaoResult::ReadFailed);
    // Asked from the database directly, past the DAO, to prove that the refused change left the
    // row alone.
    EXPECT_EQ(sql("SELECT company_name FROM tenant WHERE name = " + sDirect->quote(mTenant)), "Analytical Engines");
}

} // namespace
} // namespace Vantrel::test
