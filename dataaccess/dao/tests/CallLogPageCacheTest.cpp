// The cached call-log pages: every write that changes a page is seen by the next read
// of that page, including a read whose rows were taken before the write.

#include "dataaccess/dao/PageCodec.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Vantrel::test {
namespace {

/// Two pages of two calls stand before each write: c3 c2 on page 1, c1 on page 2.
struct PageWrite {
    const char* name;
    std::function<void(class CallLogPageCache&)> write;
    std::vector<std::string> pageOne; // the call ids page 1 must show after the write
    std::uint32_t pageCount;
};

std::ostream& operator<<(std::ostream& os, const PageWrite& w) { return os << w.name; }

class CallLogPageCache : public DaoTest, public ::testing::WithParamInterface<PageWrite> {
public:
    void SetUp() override
    {
        DaoTest::SetUp();
        ASSERT_EQ(mReader.init(dbSettings(), redisEndpoint()), Cache::kOk);
    }
    /// A record stored as the PBX's call-record thread stores it: the row, then the note.
    void storeAsThePbx(const std::string& id, std::int64_t start)
    {
        CdrDetailRecord row;
        row.callId = id;
        row.caller = "100";
        row.callee = "0049301234";
        row.startTime = start;
        row.answerTime = start + 2;
        row.endTime = start + 62;
        row.duration = 60;
        row.rate = 0.02;
        row.cost = 0.02;
        ASSERT_EQ(db().createCdr(mTenant, row), PersistenceResult::Ok);
        ASSERT_EQ(mDao->noteCallLogStored(mTenant), DaoResult::Ok);
    }
    std::vector<std::string> pageOne(std::uint32_t& pages)
    {
        int sort = 0;
        std::vector<CdrDetailRecord> calls;
        EXPECT_EQ(mDao->listCdrs(mTenant, 1, 2, sort, pages, calls), DaoResult::Ok);
        std::vector<std::string> ids;
        for (const auto& call : calls)
            ids.push_back(call.callId);
        return ids;
    }
    /// A reader that took the stamp and the rows of page 1 before `write`, and fills the
    /// cache only after it.
    void readAcross(const std::function<void()>& write)
    {
        std::string body;
        std::string stamp;
        (void)mReader.getListPage(mTenant, Cache::ListPages::CallLogs, "1:2", body, stamp);
        ASSERT_FALSE(stamp.empty());
        std::vector<CdrDetailRecord> before;
        ASSERT_EQ(db().listCdrPage(mTenant, 1, 2, before), PersistenceResult::Ok);
        write();
        ASSERT_EQ(mReader.setListPage(mTenant, Cache::ListPages::CallLogs, "1:2", stamp,
                                             encodeCallLogPage(2, before)),
                  Cache::kOk);
    }
    /// Every cached key of the tenant gone, as a restore's flush leaves the cache, after
    /// a call stored in the database by other means.
    void restoreWithNewerCall()
    {
        (void)sql("INSERT INTO cdr_detail (tenant_id, call_id, caller, callee, start_time) VALUES (" +
                  sDirect->quote(mTenant) + ", 'c9', '100', '999', timestamp '2027-01-01')");
        ASSERT_EQ(mReader.purgeTenant(mTenant), Cache::kOk);
    }

private:
    Cache mReader; // a second client of the same Redis database, as another gateway
};

TEST_P(CallLogPageCache, theNextReadSeesTheWrite)
{
    storeAsThePbx("c1", 1767261600);
    storeAsThePbx("c2", 1767348000);
    storeAsThePbx("c3", 1767434400);
    std::uint32_t pages = 0;
    ASSERT_EQ(pageOne(pages), (std::vector<std::string>{"c3", "c2"}));
    // The second read comes from the cache: the database is not asked.
    {
        const DatabaseClosed closed(*this);
        ASSERT_EQ(pageOne(pages), (std::vector<std::string>{"c3", "c2"}));
        EXPECT_EQ(pages, 2U);
    }
    GetParam().write(*this);
    EXPECT_EQ(pageOne(pages), GetParam().pageOne);
    EXPECT_EQ(pages, GetParam().pageCount);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CallLogPageCache,
    ::testing::Values(
        PageWrite{"newestCallStored", [](CallLogPageCache& t) { t.storeAsThePbx("c4", 1767520800); },
                  {"c4", "c3"}, 2},
        PageWrite{"olderCallStoredAddsAPage",
                  [](CallLogPageCache& t) {
                      t.storeAsThePbx("c0", 1767175200);
                      t.storeAsThePbx("cx", 1767088800);
                  },
                  {"c3", "c2"}, 3},
        PageWrite{"readerFillsFromARowsReadBeforeTheStore",
                  [](CallLogPageCache& t) { t.readAcross([&t] { t.storeAsThePbx("c4", 1767520800); }); },
                  {"c4", "c3"}, 2},
        PageWrite{"cacheEmptiedByARestore", [](CallLogPageCache& t) { t.restoreWithNewerCall(); }, {"c9", "c3"},
                  2}),
    [](const ::testing::TestParamInfo<PageWrite>& info) { return std::string(info.param.name); });

TEST_P(CallLogPageCache, aRenderedPageGoesWithTheRows)
{
    storeAsThePbx("c1", 1767261600);
    RenderedPage page;
    std::string stamp;
    ASSERT_EQ(mDao->readRenderedPage(mTenant, Cache::ListPages::CallLogs, "json|1|2", page, stamp),
              DaoResult::ReadFailed);
    const RenderedPage kept{1, 1, R"([{"call_id":"c1"}])"};
    ASSERT_EQ(mDao->keepRenderedPage(mTenant, Cache::ListPages::CallLogs, "json|1|2", stamp, kept), DaoResult::Ok);
    ASSERT_EQ(mDao->readRenderedPage(mTenant, Cache::ListPages::CallLogs, "json|1|2", page, stamp), DaoResult::Ok);
    EXPECT_EQ(page.text, kept.text);
    EXPECT_EQ(page.pageCount, 1U);
    GetParam().write(*this);
    EXPECT_EQ(mDao->readRenderedPage(mTenant, Cache::ListPages::CallLogs, "json|1|2", page, stamp),
              DaoResult::ReadFailed);
}

TEST(CallLogPageCodec, roundTripsEveryListedFieldExactly)
{
    CdrDetailRecord row;
    row.callId = "id;with:separators\n";
    row.caller = "";
    row.callee = "0049";
    row.startTime = -5;
    row.answerTime = 0;
    row.endTime = 9223372036854775807LL;
    row.duration = -1;
    row.callPrefix = "49";
    row.rate = 0.1 + 0.2;
    row.cost = 1e-300;
    std::uint32_t pages = 0;
    std::vector<CdrDetailRecord> rows;
    ASSERT_TRUE(decodeCallLogPage(encodeCallLogPage(7, {row, row}), pages, rows));
    EXPECT_EQ(pages, 7U);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1].callId, row.callId);
    EXPECT_EQ(rows[1].endTime, row.endTime);
    EXPECT_EQ(rows[1].duration, row.duration);
    EXPECT_EQ(rows[1].rate, row.rate);
    EXPECT_EQ(rows[1].cost, row.cost);
    const std::string text = encodeCallLogPage(7, {row});
    EXPECT_FALSE(decodeCallLogPage(text.substr(0, text.size() - 1), pages, rows));
    EXPECT_FALSE(decodeCallLogPage(text + "x", pages, rows));
    EXPECT_FALSE(decodeCallLogPage("1;99999999;", pages, rows));
}

} // namespace
} // namespace Vantrel::test
