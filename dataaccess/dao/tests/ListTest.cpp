#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <algorithm>

namespace Vantrel::test {
namespace {

/// One per-tenant kind: creates two objects and lists them as "key:member" texts.
struct ListCase {
    std::string kind;
    std::string cachePrefix;  // tenant key kind of the object's hash
    std::function<void(DAO&, Persistence&, const std::string& tenant)> create;
    std::function<DaoResult(DAO&, const std::string& tenant, std::uint32_t& pages, std::vector<std::string>& out)>
        list;
    std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.kind; }

template <class View, class Fn>
DaoResult listed(DaoResult r, const std::vector<View>& views, std::vector<std::string>& out, Fn text)
{
    for (const auto& v : views)
        out.push_back(text(v));
    return r;
}

const ListCase kListCases[] = {
    {"ring_groups", "ringgrp@",
     [](DAO& dao, Persistence&, const std::string& t) {
         for (const auto& [n, name] : {std::pair{"601", "sales"}, std::pair{"602", "support"}}) {
             RingGroupRecord g;
             g.number = n;
             g.name = name;
             g.ringTime = 33;
             ASSERT_EQ(dao.createRingGroup(t, g), DaoResult::Ok);
         }
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<RingGroupSummary> v;
         return listed(dao.listRingGroups(t, 1, 10, sort, pages, v), v, out, [](const auto& g) {
             return g.number + ":" + g.name + ":" + std::to_string(g.ringTime);
         });
     },
     {"601:sales:33", "602:support:33"}},
    {"call_queues", "cq@",
     [](DAO& dao, Persistence&, const std::string& t) {
         for (const auto& [n, name] : {std::pair{"701", "orders"}, std::pair{"702", "returns"}}) {
             CallQueueRecord q;
             q.number = n;
             q.name = name;
             q.ringGroupNumber = std::string("9") + n;
             q.ringStrategy = 2;
             ASSERT_EQ(dao.createCallQueue(t, q), DaoResult::Ok);
         }
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<CallQueueSummary> v;
         return listed(dao.listCallQueues(t, 1, 10, sort, pages, v), v, out, [](const auto& q) {
             return q.number + ":" + q.name + ":" + std::to_string(q.ringStrategy);
         });
     },
     {"701:orders:2", "702:returns:2"}},
    {"inbound_rules", "inrule@",
     [](DAO& dao, Persistence&, const std::string& t) {
         for (const auto& name : {"day", "night"}) {
             InboundRuleRecord r;
             r.name = name;
             r.numberMask = std::string(name) + "*";
             r.officeHoursValue = "101";
             ASSERT_EQ(dao.createInboundRule(t, r), DaoResult::Ok);
         }
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<InboundRuleSummary> v;
         return listed(dao.listInboundRules(t, 1, 10, sort, pages, v), v, out, [](const auto& r) {
             return r.name + ":" + r.numberMask + ":" + r.officeHoursValue;
         });
     },
     {"day:day*:101", "night:night*:101"}},
    {"providers", "provider@",
     [](DAO& dao, Persistence&, const std::string& t) {
         for (const auto& name : {"alpha", "beta"}) {
             ProviderRecord p;
             p.id = t + "-" + name;
             p.name = name;
             p.hostName = std::string(name) + ".example.test";
             p.port = 5060;
             ASSERT_EQ(dao.createProvider(t, p), DaoResult::Ok);
         }
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<ProviderSummary> v;
         return listed(dao.listProviders(t, 1, 10, sort, pages, v), v, out, [](const auto& p) {
             return p.name + ":" + p.hostName + ":" + std::to_string(p.port);
         });
     },
     {"alpha:alpha.example.test:5060", "beta:beta.example.test:5060"}},
    {"receptionists", "ivr@",
     [](DAO& dao, Persistence&, const std::string& t) {
         for (const auto& [n, name] : {std::pair{"801", "main"}, std::pair{"802", "after hours"}}) {
             IvrRecord r;
             r.number = n;
             r.name = name;
             r.password = "secret";
             ASSERT_EQ(dao.createIvr(t, r), DaoResult::Ok);
         }
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<IvrSummary> v;
         return listed(dao.listIvrs(t, 1, 10, sort, pages, v), v, out,
                       [](const auto& r) { return r.number + ":" + r.name; });
     },
     {"801:main", "802:after hours"}},
    {"call_reports", "call_report@",
     [](DAO& dao, Persistence&, const std::string& t) {
         for (const auto& [id, name] : {std::pair{"r2", "b-monthly"}, std::pair{"r1", "a-weekly"}}) {
             CallReportRecord r;
             r.id = id;
             r.name = name;
             r.type = 2;
             r.argument = "{}";
             ASSERT_EQ(dao.createCallReport(t, r), DaoResult::Ok);
         }
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<CallReportSummary> v;
         return listed(dao.listCallReports(t, 1, 10, sort, pages, v), v, out, [](const auto& r) {
             return r.id + ":" + r.name + ":" + std::to_string(r.type);
         });
     },
     {"r1:a-weekly:2", "r2:b-monthly:2"}},
    {"blacklist", "blacklist@",
     [](DAO& dao, Persistence& db, const std::string& t) {
         for (const auto& [n, d] : {std::pair{"5550001", "spam"}, std::pair{"5550002", "robot"}})
             ASSERT_EQ(db.createBlacklist(t, BlacklistRecord{n, d}), PersistenceResult::Ok);
         ASSERT_EQ(dao.adjustPrivateUsage(t, 11, 2), DaoResult::Ok);
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<BlacklistRecord> v;
         return listed(dao.listBlacklist(t, 1, 10, sort, pages, v), v, out,
                       [](const auto& r) { return r.number + ":" + r.description; });
     },
     {"5550001:spam", "5550002:robot"}},
    {"tariffs", "tariff@",
     [](DAO& dao, Persistence& db, const std::string& t) {
         ASSERT_EQ(db.createTariff(t, TariffRecord{"44", "a-united kingdom", 0.5, 1.25}), PersistenceResult::Ok);
         ASSERT_EQ(db.createTariff(t, TariffRecord{"1", "b-north america", 0.25, 0.75}), PersistenceResult::Ok);
         ASSERT_EQ(dao.adjustPrivateUsage(t, 10, 2), DaoResult::Ok);
     },
     [](DAO& dao, const std::string& t, std::uint32_t& pages, std::vector<std::string>& out) {
         int sort = 0;
         std::vector<TariffRecord> v;
         return listed(dao.listTariffs(t, 1, 10, sort, pages, v), v, out, [](const auto& r) {
             return r.prefix + ":" + r.description + ":" + std::to_string(r.outboundRate);
         });
     },
     {"44:a-united kingdom:1.250000", "1:b-north america:0.750000"}},
};

class DaoLists : public DaoTest, public ::testing::WithParamInterface<ListCase> {};

// The first listing reads each record from the database and caches it; the second builds the
// same views from the cache.
TEST_P(DaoLists, viewsFromTheDatabaseAndFromTheCacheAgree)
{
    const auto& c = GetParam();
    c.create(*mDao, db(), mTenant);

    std::uint32_t pages = 0;
    std::vector<std::string> fromDb;
    ASSERT_EQ(c.list(*mDao, mTenant, pages, fromDb), DaoResult::Ok);
    EXPECT_EQ(pages, 1U);
    EXPECT_EQ(fromDb, c.expected);
    const auto keys = redis(rediscpp::Command("KEYS").arg(tenantKey(c.cachePrefix, "*")));
    EXPECT_EQ(keys.size(), 2U) << "each record read is cached";

    std::vector<std::string> fromCache;
    ASSERT_EQ(c.list(*mDao, mTenant, pages, fromCache), DaoResult::Ok);
    EXPECT_EQ(fromCache, fromDb);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DaoLists, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return info.param.kind; });

/// A kind whose list sorts by a column that many objects share: creates object i (its
/// sort column equal for all) and reads one page of keys, numbered from 1, telling whether
/// another page follows.
struct TiedSortCase {
    std::string kind;
    std::function<void(DAO&, const std::string& tenant, int i)> create;
    std::function<bool(DAO&, const std::string& tenant, std::uint32_t page, std::uint32_t size,
                       std::vector<std::string>& keys)>
        page;
};

std::ostream& operator<<(std::ostream& os, const TiedSortCase& c) { return os << c.kind; }

constexpr int kTiedObjects = 25;
constexpr std::uint32_t kTiedPageSize = 3;

std::string tiedKey(int i) { return "7" + std::to_string(100 + i); }

const TiedSortCase kTiedSortCases[] = {
    {"tariffs_of_one_description",
     [](DAO& dao, const std::string& t, int i) {
         ASSERT_EQ(dao.createTariff(t, TariffRecord{tiedKey(i), "same", 0.5, 1}), DaoResult::Ok);
     },
     [](DAO& dao, const std::string& t, std::uint32_t page, std::uint32_t size,
        std::vector<std::string>& keys) -> bool {
         int sort = 0;
         std::uint32_t pages = 0;
         std::vector<TariffRecord> rows;
         EXPECT_EQ(dao.listTariffs(t, page, size, sort, pages, rows), DaoResult::Ok);
         for (const auto& r : rows)
             keys.push_back(r.prefix);
         return page < pages;
     }},
    {"call_reports_of_one_name",
     [](DAO& dao, const std::string& t, int i) {
         CallReportRecord r;
         r.id = tiedKey(i);
         r.name = "same";
         r.argument = "{}";
         ASSERT_EQ(dao.createCallReport(t, r), DaoResult::Ok);
     },
     [](DAO& dao, const std::string& t, std::uint32_t page, std::uint32_t size,
        std::vector<std::string>& keys) -> bool {
         int sort = 0;
         std::uint32_t pages = 0;
         std::vector<CallReportSummary> rows;
         EXPECT_EQ(dao.listCallReports(t, page, size, sort, pages, rows), DaoResult::Ok);
         for (const auto& r : rows)
             keys.push_back(r.id);
         return page < pages;
     }},
    {"trunks_of_one_name",
     [](DAO& dao, const std::string& t, int i) {
         ProviderRecord p;
         p.id = t + "-" + tiedKey(i);
         p.name = "same";
         p.hostName = "trunk.example.test";
         ASSERT_EQ(dao.createProvider(t, p), DaoResult::Ok);
     },
     [](DAO& dao, const std::string& t, std::uint32_t page, std::uint32_t size,
        std::vector<std::string>& keys) -> bool {
         int sort = 0;
         std::uint32_t pages = 0;
         std::vector<ProviderSummary> rows;
         EXPECT_EQ(dao.listProviders(t, page, size, sort, pages, rows), DaoResult::Ok);
         // Trunk ids are unique across tenants: the test's own carry the tenant's name.
         for (const auto& r : rows)
             keys.push_back(r.id.substr(t.size() + 1));
         return page < pages;
     }},
    // The tenant's voicemail and music-on-hold numbers are listed too, before and after.
    {"system_numbers_of_one_type",
     [](DAO& dao, const std::string& t, int i) {
         ASSERT_EQ(dao.createIvr(t, IvrRecord{tiedKey(i), "menu", "secret"}), DaoResult::Ok);
     },
     [](DAO& dao, const std::string& t, std::uint32_t page, std::uint32_t size,
        std::vector<std::string>& keys) -> bool {
         int sort = 0;
         std::vector<SystemNumberEntry> rows;
         EXPECT_EQ(dao.listSystemExtensionNumbers(t, page, size, sort, rows), DaoResult::Ok);
         for (const auto& r : rows)
             if (r.kind == 6)
                 keys.push_back(r.number);
         return rows.size() == size;
     }},
};

class DaoTiedSortLists : public DaoTest, public ::testing::WithParamInterface<TiedSortCase> {};

// Objects that tie on the sort column still come in one order from page to page: read page by
// page, the list holds every object exactly once, none missing and none on two pages. Also
// when the rows are sorted rather than read in an index's order.
TEST_P(DaoTiedSortLists, pagesReadOneByOneHoldEveryObjectOnce)
{
    const auto& c = GetParam();
    planWithoutIndexes();
    std::vector<std::string> expected;
    for (int i = 0; i < kTiedObjects; ++i) {
        c.create(*mDao, mTenant, i);
        expected.push_back(tiedKey(i));
    }
    std::vector<std::string> listed;
    // A bound on the pages, should a list never come to its end.
    for (std::uint32_t page = 1; page <= 100; ++page)
        if (!c.page(*mDao, mTenant, page, kTiedPageSize, listed))
            break;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DaoTiedSortLists, ::testing::ValuesIn(kTiedSortCases),
                         [](const auto& info) { return info.param.kind; });

} // namespace
} // namespace Vantrel::test
