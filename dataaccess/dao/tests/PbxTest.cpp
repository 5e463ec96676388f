#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

/// The PBX's reads and writes; they use the system-wide counters, so they run alone.
class DaoPbx : public DaoTest {
protected:
    void TearDown() override
    {
        if (sDirect) {
            sql("DELETE FROM transport WHERE port >= 20000");
            sql("DELETE FROM acl WHERE addr_or_peer_name LIKE 'pbx-test-%'");
            (void)redis(rediscpp::Command("DEL").arg("usage@"));
        }
        DaoTest::TearDown();
    }
    std::uint32_t aclCount()
    {
        PublicUsage usage;
        EXPECT_EQ(mDao->getPublicUsage(usage), DaoResult::Ok);
        return usage.aclEntries;
    }
};

TEST_F(DaoPbx, transportListStopsAtAThousandInProtocolOrder)
{
    sql("INSERT INTO transport (protocol, port, status) SELECT (ARRAY['UDP','TCP','TLS'])[1 + i % 3], 20000 + i, "
        "false FROM generate_series(0, 1000) AS i");
    (void)redis(rediscpp::Command("DEL").arg("usage@"));
    std::vector<TransportInfo> all;
    ASSERT_EQ(mDao->listTransportInfos(all), DaoResult::Ok);
    ASSERT_EQ(all.size(), 1000U);
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_LE(all[i - 1].protocol, all[i].protocol) << i;
    EXPECT_EQ(all.back().protocol, "UDP");
    // Read from the database only: nothing was cached on the way.
    TransportInfo info;
    Cache cache;
    ASSERT_EQ(cache.init(DBSettings{}, mRedis), 0);
    EXPECT_NE(cache.getTransportInfo(all[0].protocol, static_cast<std::uint32_t>(all[0].port), info), 0);
}

TEST_F(DaoPbx, transportUpdateDropsTheCachedRecord)
{
    sql("INSERT INTO transport (protocol, port, status) VALUES ('TLS', 20001, false)");
    TransportInfo info;
    ASSERT_EQ(mDao->getTransportInfo("TLS", 20001, info), DaoResult::Ok);
    EXPECT_FALSE(info.status);
    info.status = true;
    info.tls_domain = "pbx.example.test";
    ASSERT_EQ(mDao->updateTransportInfo("TLS", 20001, info), DaoResult::Ok);
    EXPECT_EQ(sql("SELECT status::text FROM transport WHERE protocol = 'TLS' AND port = 20001"), "true");
    TransportInfo back;
    ASSERT_EQ(mDao->getTransportInfo("TLS", 20001, back), DaoResult::Ok);
    EXPECT_EQ(back.tls_domain, "pbx.example.test");
    EXPECT_EQ(mDao->getTransportInfo("TLS", 20999, back), DaoResult::ReadFailed);
}

TEST_F(DaoPbx, deleteAclLowersTheCountEvenWithoutARow)
{
    sql("INSERT INTO acl (addr_or_peer_name, transport, port) VALUES ('pbx-test-a', 'UDP', 5060), "
        "('pbx-test-b', 'UDP', 5060)");
    (void)redis(rediscpp::Command("DEL").arg("usage@"));
    const std::uint32_t before = aclCount();
    ASSERT_GE(before, 2U);
    ASSERT_TRUE(redis(rediscpp::Command("SET").arg("acl:pbx-test-a").arg("1")).isOk());

    ASSERT_EQ(mDao->deleteAcl("pbx-test-a"), DaoResult::Ok);
    EXPECT_FALSE(cached("acl:pbx-test-a"));
    EXPECT_EQ(sql("SELECT count(*) FROM acl WHERE addr_or_peer_name = 'pbx-test-a'"), "0");
    EXPECT_EQ(aclCount(), before - 1);

    ASSERT_EQ(mDao->deleteAcl("pbx-test-none"), DaoResult::Ok);
    EXPECT_EQ(aclCount(), before - 2);
}

TEST_F(DaoPbx, tariffReadThroughFillsTheCache)
{
    ASSERT_EQ(db().createTariff(mTenant, TariffRecord{"44", "UK", 0.25, 0.5}), PersistenceResult::Ok);
    TariffRecord got;
    ASSERT_EQ(mDao->getTariff(mTenant, "44", got), DaoResult::Ok);
    EXPECT_DOUBLE_EQ(got.outboundRate, 0.5);
    {
        DatabaseClosed closed(*this);
        TariffRecord cachedRate;
        EXPECT_EQ(mDao->getTariff(mTenant, "44", cachedRate), DaoResult::Ok);
        EXPECT_EQ(cachedRate.description, "UK");
        EXPECT_EQ(mDao->getTariff(mTenant, "1", cachedRate), DaoResult::ReadFailed);
    }
}

} // namespace
} // namespace Vantrel::test
