// Removal of extensions counts only what went: the usage counter is the
// tenant's limit check, so a removal that removed nothing must not lower it.

#include "dataaccess/dao/tests/DaoFixture.hpp"

namespace Vantrel::test {
namespace {

class DaoExtensionRemoval : public DaoTest {
protected:
    std::uint32_t extensions()
    {
        PrivateUsage usage;
        EXPECT_EQ(mDao->getPrivateUsage(mTenant, usage), DaoResult::Ok);
        return usage.extensions;
    }
    void add(const std::string& number)
    {
        ExtensionRecord e;
        e.number = number;
        ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok) << number;
    }
};

TEST_F(DaoExtensionRemoval, unknownNumberFailsAndLeavesTheCounter)
{
    add("500");
    ASSERT_EQ(extensions(), 1U);
    EXPECT_NE(mDao->deleteExtension(mTenant, "501"), DaoResult::Ok);
    EXPECT_EQ(extensions(), 1U);
}

TEST_F(DaoExtensionRemoval, secondRemovalOfTheSameNumberFails)
{
    add("510");
    add("511");
    ASSERT_EQ(extensions(), 2U);
    EXPECT_EQ(mDao->deleteExtension(mTenant, "510"), DaoResult::Ok);
    EXPECT_EQ(extensions(), 1U);
    EXPECT_NE(mDao->deleteExtension(mTenant, "510"), DaoResult::Ok);
    EXPECT_EQ(extensions(), 1U);
    ExtensionRecord gone;
    EXPECT_NE(mDao->getExtension(mTenant, "510", gone), DaoResult::Ok);
}

// Another tenant's number is not the caller's to remove.
TEST_F(DaoExtensionRemoval, anotherTenantsNumberIsNotRemoved)
{
    add("520");
    const std::string other = mTenant + "x";
    ASSERT_EQ(mDao->createTenant(tenantNamed(other)), DaoResult::Ok);
    EXPECT_NE(mDao->deleteExtension(other, "520"), DaoResult::Ok);
    ExtensionRecord still;
    EXPECT_EQ(mDao->getExtension(mTenant, "520", still), DaoResult::Ok);
    EXPECT_EQ(extensions(), 1U);
    (void)mDao->destroyTenant(other);
}

} // namespace
} // namespace Vantrel::test
