#include "dataaccess/dao/tests/DaoFixture.hpp"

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

} // namespace
} // namespace Vantrel::test
