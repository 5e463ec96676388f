// The cached extension list pages: every write that changes a page's rows or the set of
// extensions is seen by the next read of the page, including a read whose rows were
// taken before the write.

#include "dataaccess/dao/PageCodec.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/dao/tests/ExtensionImport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Vantrel::test {
namespace {

class ExtensionPageCache;

/// Four extensions stand before each write, two a page: 1001 1002 on page 1 of 2.
struct ExtensionWrite {
    const char* name;
    std::function<void(ExtensionPageCache&)> write;
    std::vector<std::string> pageOne; // "number first-name" of page 1 after the write
    std::uint32_t pageCount;
};

std::ostream& operator<<(std::ostream& os, const ExtensionWrite& w) { return os << w.name; }

class ExtensionPageCache : public DaoTest, public ::testing::WithParamInterface<ExtensionWrite> {
public:
    void SetUp() override
    {
        DaoTest::SetUp();
        ASSERT_EQ(mReader.init(dbSettings(), redisEndpoint()), Cache::kOk);
    }
    void create(const std::string& number)
    {
        ExtensionRecord e;
        e.number = number;
        e.password = "Pw-" + number;
        e.profile.firstName = "F" + number;
        ASSERT_EQ(mDao->createExtension(mTenant, e), DaoResult::Ok);
    }
    void rename(const std::string& number, const std::string& firstName)
    {
        ExtensionRecord e;
        ASSERT_EQ(mDao->getExtension(mTenant, number, e), DaoResult::Ok);
        e.profile.firstName = firstName;
        e.generalChanged = true;
        ASSERT_EQ(mDao->updateExtension(mTenant, number, e), DaoResult::Ok);
    }
    void remove(const std::string& number) { ASSERT_EQ(mDao->deleteExtension(mTenant, number), DaoResult::Ok); }
    /// One extension through the CSV import, as the gateway's import hands it over.
    void import(const std::string& number) { ASSERT_EQ(importExtensionCsv(*mDao, mTenant, number), 0); }
    /// A reader that took the stamp and the rows of page 1 before `write`, and fills the
    /// cache only after it.
    void readAcross(const std::function<void()>& write)
    {
        std::string body;
        std::string stamp;
        (void)mReader.getListPage(mTenant, Cache::ListPages::Extensions, "1:2", body, stamp);
        ASSERT_FALSE(stamp.empty());
        int sort = 0;
        std::uint32_t pages = 0;
        std::vector<ExtensionSummary> before;
        ASSERT_EQ(mDao->listExtensions(mTenant, 1, 2, sort, pages, before), DaoResult::Ok);
        write();
        ASSERT_EQ(mReader.setListPage(mTenant, Cache::ListPages::Extensions, "1:2", stamp,
                                      encodeExtensionPage(pages, sort, before)),
                  Cache::kOk);
    }
    /// Every cached key of the tenant gone, as a restore's flush leaves the cache, after
    /// an extension stored in the database by other means.
    void restoreWithNewExtension()
    {
        (void)sql("INSERT INTO extension(tenant_id, ext_id, password, access_password, first_name) VALUES (" +
                  sDirect->quote(mTenant) + ", '1000', 'x', '', 'F1000')");
        ASSERT_EQ(mReader.purgeTenant(mTenant), Cache::kOk);
    }
    std::vector<std::string> pageOne(std::uint32_t& pages)
    {
        int sort = 0;
        std::vector<ExtensionSummary> rows;
        EXPECT_EQ(mDao->listExtensions(mTenant, 1, 2, sort, pages, rows), DaoResult::Ok);
        std::vector<std::string> shown;
        for (const auto& row : rows)
            shown.push_back(row.number + " " + row.firstName);
        return shown;
    }

private:
    Cache mReader; // a second client of the same Redis database, as another gateway
};

TEST_P(ExtensionPageCache, theNextReadSeesTheWrite)
{
    for (const char* number : {"1001", "1002", "1003", "1004"})
        create(number);
    std::uint32_t pages = 0;
    const std::vector<std::string> before{"1001 F1001", "1002 F1002"};
    ASSERT_EQ(pageOne(pages), before);
    // The second read comes from the cache: the database is not asked.
    {
        const DatabaseClosed closed(*this);
        ASSERT_EQ(pageOne(pages), before);
        EXPECT_EQ(pages, 2U);
    }
    GetParam().write(*this);
    EXPECT_EQ(pageOne(pages), GetParam().pageOne);
    EXPECT_EQ(pages, GetParam().pageCount);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ExtensionPageCache,
    ::testing::Values(
        ExtensionWrite{"createdOnPageOne", [](ExtensionPageCache& t) { t.create("1000"); }, {"1000 F1000", "1001 F1001"}, 3},
        ExtensionWrite{"createdOnALaterPageAddsAPage", [](ExtensionPageCache& t) { t.create("1005"); },
                       {"1001 F1001", "1002 F1002"}, 3},
        ExtensionWrite{"renamed", [](ExtensionPageCache& t) { t.rename("1002", "Renamed"); },
                       {"1001 F1001", "1002 Renamed"}, 2},
        ExtensionWrite{"deleted", [](ExtensionPageCache& t) { t.remove("1002"); }, {"1001 F1001", "1003 F1003"}, 2},
        ExtensionWrite{"imported", [](ExtensionPageCache& t) { t.import("1000"); }, {"1000 F1000", "1001 F1001"}, 3},
        ExtensionWrite{"readerFillsFromRowsReadBeforeTheWrite",
                       [](ExtensionPageCache& t) { t.readAcross([&t] { t.create("1000"); }); },
                       {"1000 F1000", "1001 F1001"}, 3},
        ExtensionWrite{"cacheEmptiedByARestore", [](ExtensionPageCache& t) { t.restoreWithNewExtension(); },
                       {"1000 F1000", "1001 F1001"}, 3}),
    [](const ::testing::TestParamInfo<ExtensionWrite>& info) { return std::string(info.param.name); });

TEST_P(ExtensionPageCache, aRenderedPageGoesWithTheRows)
{
    for (const char* number : {"1001", "1002", "1003", "1004"})
        create(number);
    RenderedPage page;
    std::string stamp;
    ASSERT_EQ(mDao->readRenderedPage(mTenant, Cache::ListPages::Extensions, "json:1:2", page, stamp),
              DaoResult::ReadFailed);
    const RenderedPage kept{2, 2, R"([{"extension_number":"1001"},{"extension_number":"1002"}])"};
    ASSERT_EQ(mDao->keepRenderedPage(mTenant, Cache::ListPages::Extensions, "json:1:2", stamp, kept), DaoResult::Ok);
    ASSERT_EQ(mDao->readRenderedPage(mTenant, Cache::ListPages::Extensions, "json:1:2", page, stamp), DaoResult::Ok);
    EXPECT_EQ(page.text, kept.text);
    EXPECT_EQ(page.rows, 2U);
    GetParam().write(*this);
    EXPECT_EQ(mDao->readRenderedPage(mTenant, Cache::ListPages::Extensions, "json:1:2", page, stamp),
              DaoResult::ReadFailed);
}

TEST(ExtensionPageCodec, roundTripsEveryListedFieldExactly)
{
    const ExtensionSummary row{"1001", "Fé;1:", "", "M", "a@b"};
    std::uint32_t pages = 0;
    int sort = 0;
    std::vector<ExtensionSummary> rows;
    ASSERT_TRUE(decodeExtensionPage(encodeExtensionPage(3, -2, {row, row}), pages, sort, rows));
    EXPECT_EQ(pages, 3U);
    EXPECT_EQ(sort, -2);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1].firstName, row.firstName);
    EXPECT_EQ(rows[1].gender, row.gender);
    EXPECT_EQ(rows[1].email, row.email);
    const std::string text = encodeExtensionPage(3, 0, {row});
    EXPECT_FALSE(decodeExtensionPage(text.substr(0, text.size() - 1), pages, sort, rows));
}

} // namespace
} // namespace Vantrel::test
