// Billing rates and blacklisted numbers through the data-access object: each
// change keeps the tenant's counter equal to its rows, a removal of something
// the tenant lacks changes nothing, and the cache never hides a change.

#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

class DaoBilling : public DaoTest {
protected:
    std::uint32_t counter(std::uint32_t PrivateUsage::*member)
    {
        PrivateUsage usage;
        EXPECT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
        return usage.*member;
    }
    long long rows(const std::string& table)
    {
        return sqlCount("SELECT count(*) FROM " + table + " WHERE tenant_id = " + sDirect->quote(mTenant));
    }
};

/// One kind of object as the test drives it.
struct Kind {
    const char* name;
    const char* table;
    std::uint32_t PrivateUsage::*counter;
    DaoResult (*create)(DAO&, const std::string& tenant, const std::string& key);
    DaoResult (*remove)(DAO&, const std::string& tenant, const std::string& key);
};

std::ostream& operator<<(std::ostream& os, const Kind& k)
{
    return os << k.name;
}

const Kind kKinds[] = {
    {"tariffs", "tariff", &PrivateUsage::tariffs,
     [](DAO& d, const std::string& t, const std::string& k) { return d.createTariff(t, {k, "rate " + k, 0.5, 1}); },
     [](DAO& d, const std::string& t, const std::string& k) { return d.deleteTariff(t, k); }},
    {"blacklist", "blacklist", &PrivateUsage::blacklist,
     [](DAO& d, const std::string& t, const std::string& k) { return d.createBlacklist(t, {k, "spam"}); },
     [](DAO& d, const std::string& t, const std::string& k) { return d.deleteBlacklist(t, k); }},
};

class DaoBillingKinds : public DaoBilling, public ::testing::WithParamInterface<Kind> {};

TEST_P(DaoBillingKinds, counterFollowsTheRowsThatWentAndCame)
{
    const auto& k = GetParam();
    ASSERT_EQ(k.create(*mDao, mTenant, "5551"), DaoResult::Ok);
    ASSERT_EQ(k.create(*mDao, mTenant, "5552"), DaoResult::Ok);
    EXPECT_EQ(counter(k.counter), 2U);

    // A second row under the same key is refused and not counted.
    EXPECT_EQ(k.create(*mDao, mTenant, "5551"), DaoResult::ReadFailed);
    EXPECT_EQ(counter(k.counter), 2U);

    // Removing what the tenant lacks: refused, counter unchanged.
    EXPECT_EQ(k.remove(*mDao, mTenant, "9999"), DaoResult::ReadFailed);
    EXPECT_EQ(counter(k.counter), 2U);

    ASSERT_EQ(k.remove(*mDao, mTenant, "5551"), DaoResult::Ok);
    EXPECT_EQ(k.remove(*mDao, mTenant, "5551"), DaoResult::ReadFailed);
    EXPECT_EQ(counter(k.counter), 1U);
    EXPECT_EQ(rows(k.table), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DaoBillingKinds, ::testing::ValuesIn(kKinds));

TEST_F(DaoBilling, updateIsNotHiddenByTheCachedRate)
{
    ASSERT_EQ(mDao->createTariff(mTenant, {"44", "UK", 0.25, 0.5}), DaoResult::Ok);
    TariffRecord got;
    ASSERT_EQ(mDao->getTariff(mTenant, "44", got), DaoResult::Ok);
    EXPECT_TRUE(cached(tenantKey("tariff@", "44")));

    ASSERT_EQ(mDao->updateTariff(mTenant, "44", {"44", "United Kingdom", 0.125, 2}), DaoResult::Ok);
    ASSERT_EQ(mDao->getTariff(mTenant, "44", got), DaoResult::Ok);
    EXPECT_EQ(got.description, "United Kingdom");
    EXPECT_DOUBLE_EQ(got.inboundRate, 0.125);
    EXPECT_DOUBLE_EQ(got.outboundRate, 2);
}

TEST_F(DaoBilling, deleteAllRemovesRowsCacheAndCounter)
{
    for (const char* prefix : {"1", "44", "49"})
        ASSERT_EQ(mDao->createTariff(mTenant, {prefix, prefix, 1, 1}), DaoResult::Ok);
    TariffRecord got;
    ASSERT_EQ(mDao->getTariff(mTenant, "44", got), DaoResult::Ok);
    ASSERT_EQ(mDao->createBlacklist(mTenant, {"555", ""}), DaoResult::Ok);

    ASSERT_EQ(mDao->deleteAllTariffs(mTenant), DaoResult::Ok);
    EXPECT_EQ(rows("tariff"), 0);
    EXPECT_FALSE(cached(tenantKey("tariff@", "44")));
    EXPECT_EQ(counter(&PrivateUsage::tariffs), 0U);
    EXPECT_EQ(counter(&PrivateUsage::blacklist), 1U) << "other counters stay";

    // With no cached counters the reset rebuilds them whole rather than writing one field.
    (void)redis(rediscpp::Command("DEL").arg(tenantKey("usage@", "")));
    ASSERT_EQ(mDao->deleteAllTariffs(mTenant), DaoResult::Ok);
    EXPECT_EQ(counter(&PrivateUsage::tariffs), 0U);
    EXPECT_EQ(counter(&PrivateUsage::blacklist), 1U);
}

} // namespace
} // namespace Vantrel::test
