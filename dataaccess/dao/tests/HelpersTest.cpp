#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/dao/SettingMap.hpp"
#include "dataaccess/dao/Tick.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> parts;
};

std::ostream& operator<<(std::ostream& os, const SplitCase& c) { return os << '"' << c.text << '"'; }

class DaoSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DaoSplit, partsBetweenSemicolons)
{
    std::vector<std::string> out{"kept"};
    splitBySemicolon(GetParam().text, out);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), GetParam().parts.begin(), GetParam().parts.end());
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, DaoSplit,
                         ::testing::Values(SplitCase{"a;b", {"a", "b"}}, SplitCase{"a;", {"a", ""}},
                                           SplitCase{"", {""}}, SplitCase{"single", {"single"}},
                                           SplitCase{";;x", {"", "", "x"}}));

TEST(DaoJoin, joinsWithoutATrailingSeparator)
{
    EXPECT_EQ(joinBySemicolon({}), "");
    EXPECT_EQ(joinBySemicolon({"100"}), "100");
    EXPECT_EQ(joinBySemicolon({"100", "", "102"}), "100;;102");
}

struct DiffCase {
    std::string name;
    std::vector<std::string> current;
    std::vector<std::string> wanted;
    std::vector<std::string> toAdd;
    std::vector<std::string> toRemove;
};

std::ostream& operator<<(std::ostream& os, const DiffCase& c) { return os << c.name; }

class DaoDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DaoDiff, sortedSetDifferences)
{
    const auto& c = GetParam();
    const auto change = diffMembers(c.current, c.wanted);
    EXPECT_EQ(change.toAdd, c.toAdd);
    EXPECT_EQ(change.toRemove, c.toRemove);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DaoDiff,
    ::testing::Values(DiffCase{"unchanged", {"100", "101"}, {"101", "100"}, {}, {}},
                      DiffCase{"oneInOneOut", {"100", "101"}, {"102", "100"}, {"102"}, {"101"}},
                      DiffCase{"byteOrderNotNumeric", {"9"}, {"10", "9"}, {"10"}, {}},
                      DiffCase{"oneMatchPerOccurrence", {"100"}, {"100", "100"}, {"100"}, {}},
                      DiffCase{"emptyWanted", {"100"}, {}, {}, {"100"}}),
    [](const auto& info) { return info.param.name; });

TEST(DaoSettingMapFlags, onlyUpperCaseTrueIsTrue)
{
    const SettingMap map({{"a", "TRUE"}, {"b", "true"}, {"c", "1"}});
    bool flag = true;
    EXPECT_TRUE(map.getBool("a", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(map.getBool("b", flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(map.getBool("c", flag));
    EXPECT_FALSE(flag);
    // A key without a row stops the settings read; the member keeps what it had.
    flag = true;
    EXPECT_FALSE(map.getBool("missing", flag));
    EXPECT_TRUE(flag);
}

TEST(DaoSettingMapNumbers, streamExtractionIntoEachType)
{
    const SettingMap map({{"u32", "4000000000"}, {"i32", "-12"}, {"u16", "5060"}, {"text", "  first second"}});
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    std::uint16_t u16 = 0;
    std::string text = "old";
    EXPECT_TRUE(map.getNumber("u32", u32));
    EXPECT_EQ(u32, 4000000000U);
    EXPECT_TRUE(map.getNumber("i32", i32));
    EXPECT_EQ(i32, -12);
    EXPECT_TRUE(map.getNumber("u16", u16));
    EXPECT_EQ(u16, 5060);
    EXPECT_TRUE(map.getNumber("text", text));
    EXPECT_EQ(text, "first");
    EXPECT_FALSE(map.getNumber("missing", text));
    EXPECT_EQ(text, "first");
}

TEST(DaoSettingMapNumbers, textThatIsNoNumberKeepsTheOldValue)
{
    const SettingMap map({{"word", "many"}, {"big", "70000"}, {"empty", ""}, {"ok", "12"}});
    std::uint32_t u32 = 600;
    std::uint16_t u16 = 5060;
    bool converted = true;
    EXPECT_TRUE(map.getNumber("word", u32, &converted));
    EXPECT_FALSE(converted);
    EXPECT_EQ(u32, 600U);
    EXPECT_TRUE(map.getNumber("big", u16, &converted));
    EXPECT_FALSE(converted);
    EXPECT_EQ(u16, 5060);
    EXPECT_TRUE(map.getNumber("empty", u32, &converted));
    EXPECT_FALSE(converted);
    EXPECT_EQ(u32, 600U);
    EXPECT_TRUE(map.getNumber("ok", u32, &converted));
    EXPECT_TRUE(converted);
    EXPECT_EQ(u32, 12U);
}

TEST(DaoSettingMapPut, firstValueWinsAndTypesBecomeText)
{
    SettingMap map;
    map.put("flag", true);
    map.put("flag", false);
    map.put("off", false);
    map.put("text", "value");
    map.put("u32", std::uint32_t{7});
    map.put("i32", std::int32_t{-7});
    map.put("u16", std::uint16_t{65535});
    const std::map<std::string, std::string> expected{{"flag", "TRUE"}, {"off", "FALSE"}, {"text", "value"},
                                                      {"u32", "7"},     {"i32", "-7"},    {"u16", "65535"}};
    EXPECT_EQ(map.entries(), expected);
}

struct ElapsedCase {
    std::uint32_t earlier;
    std::uint32_t later;
    std::uint32_t elapsed;
};

std::ostream& operator<<(std::ostream& os, const ElapsedCase& c) { return os << c.earlier << "->" << c.later; }

class DaoElapsed : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(DaoElapsed, differenceWithWrap)
{
    EXPECT_EQ(tickElapsed(GetParam().earlier, GetParam().later), GetParam().elapsed);
}

INSTANTIATE_TEST_SUITE_P(Ticks, DaoElapsed,
                         ::testing::Values(ElapsedCase{5, 10, 5}, ElapsedCase{10, 5, 4294967290U},
                                           ElapsedCase{7, 7, 0}, ElapsedCase{4294967295U, 0, 0}));

TEST(DaoTickCount, startsAtZeroAndNeverGoesBack)
{
    const auto first = tickCountMs();
    EXPECT_LE(first, 1);
    EXPECT_GE(tickCountMs(), first);
}

// Without init, every operation answers with its failure code and touches nothing.
TEST(UninitialisedDao, answersWithFailureCodes)
{
    auto dao = std::make_unique<DAO>();
    TenantInfo tenant;
    EXPECT_EQ(dao->getTenant("t", tenant), DaoResult::ReadFailed);
    EXPECT_EQ(dao->updateTenant("t", tenant), DaoResult::ReadFailed);
    EXPECT_EQ(dao->createTenant(tenant), DaoResult::ReadFailed);
    PublicUsage usage;
    EXPECT_EQ(dao->getPublicUsage(usage), DaoResult::DbError);
    int sort = 0;
    std::uint32_t pages = 7;
    std::vector<TenantSummary> tenants;
    EXPECT_EQ(dao->listTenants(1, 10, sort, pages, tenants), DaoResult::ReadFailed);
    EXPECT_EQ(pages, 0U);
    PbxSettings settings;
    EXPECT_EQ(dao->getSystemSettings(settings), DaoResult::ReadFailed);
    EXPECT_EQ(dao->importCsv({}), 101);
    EXPECT_EQ(dao->close(), DaoResult::Ok);
    EXPECT_EQ(dao->close(), DaoResult::Ok);
    DAO::destroy(dao);
    EXPECT_EQ(dao, nullptr);
}

TEST(DaoInstance, isOneObjectPerProcess)
{
    EXPECT_EQ(&DAO::instance(), &DAO::instance());
    EXPECT_FALSE(DAO::instance().initialised());
}

} // namespace
} // namespace Vantrel
