/*
 * Checks the DAO calls whose counters and lists span the whole system: public usage, tenants,
 * transports and conference servers. Other rows may already be present, so tests take a count
 * first or recognise their own rows by a name built from the tenant or process id. The expected
 * values hold only while no other process changes these tables or counters. Where a DatabaseClosed
 * object is alive the database cannot answer, so a successful read in that scope has to come from
 * the cache.
 */
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

/// The system-wide counters live in one Redis hash shared by every process on the server,
/// so these tests run alone.
using DaoSystemWide = DaoTest;

TEST_F(DaoSystemWide, publicCountersNeverFallBelowZero)
{
    PublicUsage before;
    ASSERT_EQ(mDao->getPublicUsage(before), DaoResult::Ok);
    // Asks for five less than the counter holds: with 3 servers the change is -8, which would end
    // at -5 and must stop at 0. The cast comes before the minus, as negating the unsigned value
    // would wrap.
    EXPECT_EQ(mDao->adjustPublicUsage(2, -static_cast<std::int32_t>(before.confServers) - 5), DaoResult::Ok);
    PublicUsage after;
    ASSERT_EQ(mDao->getPublicUsage(after), DaoResult::Ok);
    EXPECT_EQ(after.confServers, 0U);
}

TEST_F(DaoSystemWide, publicCountersAreReadOnceAndThenServedFromTheCache)
{
    PublicUsage fromDb;
    ASSERT_EQ(mDao->getPublicUsage(fromDb), DaoResult::Ok);
    EXPECT_EQ(fromDb.tenants, static_cast<std::uint32_t>(sqlCount("SELECT count(*) FROM tenant")));
    // Works through its lifetime, so it needs a name; an unnamed temporary would be gone before
    // the next read.
    DatabaseClosed closed(*this);
    PublicUsage cachedUsage;
    EXPECT_EQ(mDao->getPublicUsage(cachedUsage), DaoResult::Ok);
    EXPECT_EQ(cachedUsage.tenants, fromDb.tenants);
}

TEST_F(DaoSystemWide, destroyLowersTheTenantCountOnlyForATenantThatWasThere)
{
    const auto tenants = [&] {
        PublicUsage usage;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this lambda
        // returns one.
        EXPECT_EQ(mDao->getPublicUsage(usage), DaoResult::Ok);
        return usage.tenants;
    };
    const auto before = tenants();
    {
        // The inner block gives the database back before the counter is checked and the removal is
        // repeated.
        DatabaseClosed closed(*this);
        EXPECT_EQ(mDao->destroyTenant(mTenant), DaoResult::ReadFailed);
    }
    EXPECT_EQ(tenants(), before) << "a failed removal counts nothing";
    ASSERT_EQ(mDao->destroyTenant(mTenant), DaoResult::Ok);
    EXPECT_EQ(tenants(), before - 1);
    // Ok is no proof that the tenant existed, so the counter has to follow the rows removed and
    // not the result code.
    EXPECT_EQ(mDao->destroyTenant(mTenant), DaoResult::Ok) << "the database removes nothing and says so";
    EXPECT_EQ(tenants(), before - 1);
    EXPECT_EQ(tenants(), static_cast<std::uint32_t>(sqlCount("SELECT count(*) FROM tenant")));
}

TEST_F(DaoSystemWide, systemWideListPastTheEndIsEmptyWithThePageCount)
{
    int sort = 0;
    std::uint32_t pageCount = 0;
    std::vector<TenantSummary> tenants;
    const auto total = static_cast<std::uint32_t>(sqlCount("SELECT count(*) FROM tenant"));
    // With one tenant per page the page count equals the number of tenants, and page total + 5 is
    // surely past the end.
    ASSERT_EQ(mDao->listTenants(total + 5, 1, sort, pageCount, tenants), DaoResult::Ok);
    EXPECT_EQ(pageCount, total);
    EXPECT_TRUE(tenants.empty());

    // Each tenant of a page comes from the cache or, on a miss, from the database.
    ASSERT_EQ(mDao->listTenants(1, 100, sort, pageCount, tenants), DaoResult::Ok);
    // Holds only while the table has at most 100 tenants, the size of the page asked for.
    EXPECT_EQ(tenants.size(), total);
    const auto self = std::find_if(tenants.begin(), tenants.end(), [&](const auto& t) { return t.name == mTenant; });
    ASSERT_NE(self, tenants.end());
    EXPECT_EQ(self->companyName, "Analytical Engines");
    EXPECT_EQ(self->maxExtensions, 50U);
    // Listing also filled the cache with the tenant's own entry.
    EXPECT_TRUE(cached(tenantKey("", "tenant")));
}

TEST_F(DaoSystemWide, transportListReadsStatusesAndCachesNothing)
{
    const auto existing = static_cast<std::uint32_t>(sqlCount("SELECT count(*) FROM transport"));
    // The process id keeps the name apart from the rows of other runs; the remainder limits it to
    // six characters.
    const std::string protocol = "T" + std::to_string(::getpid() % 100000);
    for (std::int32_t port = 5060; port < 5060 + 3; ++port) {
        TransportInfo info;
        info.protocol = protocol;
        info.port = port;
        // Only the middle port, 5061, is on, so the check below notices a status that is lost or
        // given to the wrong port.
        info.status = port == 5061;
        ASSERT_EQ(mDao->createTransport(info), DaoResult::Ok);
    }
    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<TransportKey> all;
    ASSERT_EQ(mDao->listTransports(1, 100, sort, pages, all), DaoResult::Ok);
    EXPECT_EQ(all.size(), existing + 3);
    const auto ours = std::count_if(all.begin(), all.end(), [&](const auto& k) {
        return k.protocol == protocol && k.status == (k.port == 5061 ? 1U : 0U);
    });
    EXPECT_EQ(ours, 3);
    EXPECT_EQ(redis(rediscpp::Command("KEYS").arg("transport@" + protocol + "@*")).size(), 0U);

    std::vector<TransportKey> last;
    // Unlike the tenant list, which is empty past its end, this one falls back to the last page.
    ASSERT_EQ(mDao->listTransports(existing + 10, 1, sort, pages, last), DaoResult::Ok);
    EXPECT_EQ(pages, existing + 3);
    ASSERT_EQ(last.size(), 1U) << "a page past the end gives the last";

    ASSERT_EQ(mDao->deleteTransport(protocol, 5060), DaoResult::Ok);
    PublicUsage usage;
    ASSERT_EQ(mDao->getPublicUsage(usage), DaoResult::Ok);
    // Three were created and one deleted, so the counter must stand at two above the start.
    EXPECT_EQ(usage.transports, existing + 2);
}

// Transports of one protocol tie on the list's sort column; read page by page they still
// come in one order, each on exactly one page, also when the rows are sorted rather than
// read in the key's index order.
TEST_F(DaoSystemWide, transportsOfOneProtocolAreEachOnOnePage)
{
    planWithoutIndexes();
    const std::string protocol = "S" + std::to_string(::getpid() % 100000);
    std::vector<std::uint32_t> expected;
    // 25 ports at 3 to a page cover at least 9 pages, so equal sort values are split over many
    // page borders.
    for (std::uint32_t port = 7100; port < 7125; ++port) {
        TransportInfo info;
        info.protocol = protocol;
        info.port = static_cast<std::int32_t>(port);
        ASSERT_EQ(mDao->createTransport(info), DaoResult::Ok);
        expected.push_back(port);
    }
    std::vector<std::uint32_t> listed;
    // Starts at 1 so that the loop runs at all; each call then sets the real page count.
    std::uint32_t pages = 1;
    for (std::uint32_t page = 1; page <= pages; ++page) {
        int sort = 0;
        std::vector<TransportKey> keys;
        ASSERT_EQ(mDao->listTransports(page, 3, sort, pages, keys), DaoResult::Ok);
        for (const auto& k : keys)
            if (k.protocol == protocol)
                listed.push_back(k.port);
    }
    // Sorted because the order between pages is not the point. Repeats are kept, so a port seen
    // twice or missed makes the lists differ.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    for (const auto port : expected)
        ASSERT_EQ(mDao->deleteTransport(protocol, port), DaoResult::Ok);
}

TEST_F(DaoSystemWide, conferenceServersListAndRoomCount)
{
    const std::string name = "conf-" + mTenant;
    ConfServerRecord server;
    server.name = name;
    server.maxRooms = 12;
    ASSERT_EQ(mDao->createConfServer(server), DaoResult::Ok);
    server.maxRooms = 24;
    ASSERT_EQ(mDao->getConfServer(name, server), DaoResult::Ok);
    server.maxRooms = 24;
    ASSERT_EQ(mDao->updateConfServer(name, server), DaoResult::Ok);

    ConferenceRoomInfo room;
    room.number = "900";
    room.serverName = name;
    room.subject = "weekly";
    ASSERT_EQ(mDao->createConfRoom(mTenant, room), DaoResult::Ok);
    std::uint32_t rooms = 0;
    ASSERT_EQ(mDao->getConfServerRoomCount(name, rooms), DaoResult::Ok);
    // The server's name is new to this test, so no room but the one just created can count.
    EXPECT_EQ(rooms, 1U);

    int sort = 0;
    std::uint32_t pages = 0;
    std::vector<ConfServerRecord> servers;
    ASSERT_EQ(mDao->listConfServers(1, 100, sort, pages, servers), DaoResult::Ok);
    const auto it = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.name == name; });
    ASSERT_NE(it, servers.end());
    // 24 is the updated limit; 12 would mean that the list still shows the server as it was
    // created.
    EXPECT_EQ(it->maxRooms, 24U);

    std::vector<ConferenceRoomSummary> list;
    ASSERT_EQ(mDao->listConfRooms(mTenant, 1, 10, sort, pages, list), DaoResult::Ok);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].subject, "weekly");
    EXPECT_EQ(list[0].serverName, name);
}

} // namespace
} // namespace Vantrel::test
