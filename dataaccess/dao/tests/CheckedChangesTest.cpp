/*
 * Drives the DAO calls that report through a bool out-parameter as well as a DaoResult, and checks
 * both against real PostgreSQL and Redis servers. Most tests follow one path: create rows, note a
 * system-wide counter or a SQL count, make the change through the DAO, then read back through the
 * DAO to see whether row, counter and cached copy agree. The out-parameter is usually preset to
 * the opposite of the expected value, so a call that left it alone would fail. Rows outside the
 * fixture's own tenant are removed by the test that made them.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

/// Changes that must tell what happened: a refused domain from a failed write, a
/// removal that found nothing from one that did. They use the system-wide counters,
/// so they run in the serial program.
using DaoCheckedChanges = DaoTest;

// Reads one system-wide counter through the DAO, picked by pointer to member, so a test can
// compare it before and after a change. A failed read is recorded by EXPECT but does not stop the
// caller.
std::uint32_t publicCount(DAO& dao, std::uint32_t PublicUsage::*member)
{
    PublicUsage usage;
    EXPECT_EQ(dao.getPublicUsage(usage), DaoResult::Ok);
    return usage.*member;
}

TEST_F(DaoCheckedChanges, domainHeldByAnotherTenantIsADuplicateAndOtherFailuresAreNot)
{
    const std::string other = mTenant + "b";
    ASSERT_EQ(mDao->createTenant(tenantNamed(other)), DaoResult::Ok);
    const std::string taken = other + ".example.test";
    bool duplicate = true;
    ASSERT_EQ(mDao->updateTenantDomain(other, taken, duplicate), DaoResult::Ok);
    EXPECT_FALSE(duplicate);

    TenantInfo before;
    ASSERT_EQ(mDao->getTenant(mTenant, before), DaoResult::Ok);
    // The result code alone cannot name the cause: a taken domain gives ReadFailed here, and so
    // does the closed database below. Only the flag tells them apart.
    EXPECT_EQ(mDao->updateTenantDomain(mTenant, taken, duplicate), DaoResult::ReadFailed);
    EXPECT_TRUE(duplicate);
    TenantInfo after;
    ASSERT_EQ(mDao->getTenant(mTenant, after), DaoResult::Ok);
    EXPECT_EQ(after.domain, before.domain) << "the refused domain is not stored";
    EXPECT_TRUE(cached(tenantKey("", "tenant"))) << "the record is read and cached again";

    {
        // The flag is still true from the refusal above, so the false expected below proves that
        // it is reset even when the write fails. The scope reopens the database for the update
        // that follows.
        DatabaseClosed closed(*this);
        EXPECT_EQ(mDao->updateTenantDomain(mTenant, mTenant + ".example.test", duplicate), DaoResult::ReadFailed);
        EXPECT_FALSE(duplicate) << "a database that cannot be reached is no duplicate";
    }

    const std::string mine = mTenant + ".example.test";
    ASSERT_EQ(mDao->updateTenantDomain(mTenant, mine, duplicate), DaoResult::Ok);
    TenantInfo byDomain;
    ASSERT_EQ(mDao->getTenantByDomain(mine, byDomain), DaoResult::Ok);
    EXPECT_EQ(byDomain.name, mTenant);
    EXPECT_EQ(mDao->getTenantByDomain(before.domain.empty() ? "none.example.test" : before.domain, byDomain),
              DaoResult::ReadFailed)
        << "the old domain names no tenant any more";
    // TearDown clears the cache of mTenant only, so the second tenant has to go here.
    ASSERT_EQ(mDao->destroyTenant(other), DaoResult::Ok);
}

TEST_F(DaoCheckedChanges, transportRemovalCountsOnlyARowThatWent)
{
    // At most six characters: process 1234567 gives "C34567". The capital letter matters, as the
    // removal below retries the name with a small one.
    const std::string protocol = "C" + std::to_string(::getpid() % 100000);
    TransportInfo info;
    info.protocol = protocol;
    info.port = 5070;
    ASSERT_EQ(mDao->createTransport(info), DaoResult::Ok);
    // Taken after the creation, so the new row is already counted and its removal must give count
    // - 1.
    const auto count = publicCount(*mDao, &PublicUsage::transports);

    bool removed = true;
    // Right protocol, wrong port: a row goes only when both match. Finding none is still Ok, and
    // the flag carries the news.
    ASSERT_EQ(mDao->deleteTransportChecked(protocol, 5071, removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    ASSERT_EQ(mDao->deleteTransportChecked("c" + protocol.substr(1), 5070, removed), DaoResult::Ok);
    EXPECT_FALSE(removed) << "the stored protocol text is matched exactly";
    EXPECT_EQ(publicCount(*mDao, &PublicUsage::transports), count);

    ASSERT_EQ(mDao->deleteTransportChecked(protocol, 5070, removed), DaoResult::Ok);
    EXPECT_TRUE(removed);
    EXPECT_EQ(publicCount(*mDao, &PublicUsage::transports), count - 1);
}

TEST_F(DaoCheckedChanges, everyPageOfTransportsIsRead)
{
    const std::string protocol = "P" + std::to_string(::getpid() % 100000);
    // Transports belong to no tenant, so rows that were there before this test are part of the
    // expected total.
    const auto existing = static_cast<std::size_t>(sqlCount("SELECT count(*) FROM transport"));
    for (std::int32_t port = 20000; port < 20150; ++port) {
        TransportInfo info;
        info.protocol = protocol;
        info.port = port;
        ASSERT_EQ(mDao->createTransport(info), DaoResult::Ok);
    }
    std::vector<TransportKey> all;
    ASSERT_EQ(mDao->listAllTransports(all), DaoResult::Ok);
    EXPECT_EQ(all.size(), existing + 150);
    // The total could still match if a row of this test were lost and a foreign one read twice, so
    // this test's rows are counted on their own.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const auto& k) { return k.protocol == protocol; }), 150);
    // The order is checked on the protocol alone. The 150 rows made here tie, and is_sorted
    // accepts ties in whatever port order they come.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.protocol < b.protocol; }));
    for (std::int32_t port = 20000; port < 20150; ++port) {
        bool removed = false;
        ASSERT_EQ(mDao->deleteTransportChecked(protocol, static_cast<std::uint32_t>(port), removed), DaoResult::Ok);
    }
}

/// The names of every page, and of a tenant whose option row is gone, which a list of
/// records cannot show.
TEST_F(DaoCheckedChanges, everyTenantNameIsListedAlsoOneWhoseRecordCannotBeRead)
{
    const std::string prefix = mTenant + "n";
    std::vector<std::string> made;
    for (int i = 0; i < 120; ++i) {
        // Starting at 1000 keeps each suffix four digits long, 1000 to 1119, so text order and
        // number order agree.
        made.push_back(prefix + std::to_string(1000 + i));
        ASSERT_EQ(mDao->createTenant(tenantNamed(made.back())), DaoResult::Ok);
    }
    const std::string broken = made.front();
    // Deleted over the direct connection, so the DAO does not notice. It has to happen before the
    // tenant is first read, because a read caches the record and would then answer without the
    // missing row.
    sql("DELETE FROM tenant_option USING tenant WHERE tenant.id_tenant = tenant_option.id_tenant AND tenant.name = '" +
        broken + "'");
    TenantInfo unread;
    ASSERT_EQ(mDao->getTenant(broken, unread), DaoResult::ReadFailed);

    std::vector<std::string> names;
    ASSERT_EQ(mDao->listAllTenantNames(names), DaoResult::Ok);
    EXPECT_EQ(static_cast<long long>(names.size()), sqlCount("SELECT count(*) FROM tenant"));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto& name : made) {
        // Exactly one, not at least one: a name skipped or repeated where two pages meet shows up
        // here.
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    }
    std::vector<TenantSummary> records;
    ASSERT_EQ(mDao->listAllTenants(records), DaoResult::Ok);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.name == broken; }), 0);

    {
        // The names were read successfully just before, so a failure now shows that the list is
        // not answered from a cache.
        DatabaseClosed closed(*this);
        EXPECT_EQ(mDao->listAllTenantNames(names), DaoResult::ReadFailed);
    }
    for (const auto& name : made) {
        // The list includes the tenant without its option row: removal has to work even for a
        // record that cannot be read.
        EXPECT_EQ(mDao->destroyTenant(name), DaoResult::Ok) << name;
    }
    EXPECT_EQ(sqlCount("SELECT count(*) FROM tenant WHERE name LIKE '" + prefix + "%'"), 0);
}

TEST_F(DaoCheckedChanges, relayUpdateAndRemoval)
{
    MediaServerRecord relay;
    relay.name = "relay-" + mTenant;
    relay.ipv4 = "192.0.2.44";
    relay.port = 8894;
    ASSERT_EQ(mDao->createMediaServer(relay), DaoResult::Ok);
    const auto count = publicCount(*mDao, &PublicUsage::mediaServers);
    MediaServerRecord stored;
    // This read puts the relay in the cache. Without it the read after the update could not tell a
    // dropped copy from one that was never there.
    ASSERT_EQ(mDao->getMediaServer(relay.name, stored), DaoResult::Ok);
    stored.enabled = false;
    stored.maxConcurrent = 17;
    ASSERT_EQ(mDao->updateMediaServer(relay.name, stored), DaoResult::Ok);
    MediaServerRecord again;
    ASSERT_EQ(mDao->getMediaServer(relay.name, again), DaoResult::Ok);
    EXPECT_FALSE(again.enabled) << "the cached copy was dropped";
    EXPECT_EQ(again.maxConcurrent, 17U);

    std::vector<MediaServerSummary> relays;
    ASSERT_EQ(mDao->listAllMediaServers(relays), DaoResult::Ok);
    EXPECT_EQ(std::count_if(relays.begin(), relays.end(), [&](const auto& r) { return r.name == relay.name; }), 1);

    bool removed = true;
    ASSERT_EQ(mDao->deleteMediaServerChecked("no-" + relay.name, removed), DaoResult::Ok);
    EXPECT_FALSE(removed);
    EXPECT_EQ(publicCount(*mDao, &PublicUsage::mediaServers), count);
    ASSERT_EQ(mDao->deleteMediaServerChecked(relay.name, removed), DaoResult::Ok);
    EXPECT_TRUE(removed);
    EXPECT_EQ(publicCount(*mDao, &PublicUsage::mediaServers), count - 1);
    // Fails only if the row and its cached copy are both gone.
    EXPECT_EQ(mDao->getMediaServer(relay.name, again), DaoResult::ReadFailed);
}

TEST_F(DaoCheckedChanges, probeTellsAReachableDatabaseFromARefusingOne)
{
    // Probed while open first, so the false below can be put down to the closing and not to the
    // setup.
    EXPECT_TRUE(mDao->probeDatabase(std::chrono::milliseconds(1000)));
    DatabaseClosed closed(*this);
    EXPECT_FALSE(mDao->probeDatabase(std::chrono::milliseconds(1000)));
}

} // namespace
} // namespace Vantrel::test
