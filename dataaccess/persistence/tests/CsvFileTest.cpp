#include "dataaccess/persistence/CsvFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Vantrel {
namespace {

struct QuoteCase {
    const char* label;
    CsvCell value;
    std::string written;
};

std::ostream& operator<<(std::ostream& os, const QuoteCase& c)
{
    return os << c.label;
}

class CsvQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CsvQuote, followsRfc4180)
{
    EXPECT_EQ(CsvWriter::quote(GetParam().value), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CsvQuote,
    ::testing::Values(QuoteCase{"plain", "abc", "abc"}, QuoteCase{"null", std::nullopt, ""},
                      QuoteCase{"empty", "", "\"\""}, QuoteCase{"comma", "a,b", "\"a,b\""},
                      QuoteCase{"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      QuoteCase{"lineFeed", "a\nb", "\"a\nb\""}, QuoteCase{"dollars", "a$$b", "a$$b"}),
    [](const auto& info) { return std::string(info.param.label); });

// What the quoting writes, the splitting reads back: the import of an export stores
// the same texts.
TEST_P(CsvQuote, splitsBackToTheValue)
{
    const std::string record = "x," + GetParam().written + ",y";
    const auto cells = splitCsvRecord(record);
    ASSERT_TRUE(cells.has_value()) << record;
    EXPECT_EQ(*cells, (std::vector<CsvCell>{"x", GetParam().value, "y"}));
}

struct SplitCase {
    const char* label;
    std::string record;
    std::optional<std::vector<CsvCell>> cells;
};

std::ostream& operator<<(std::ostream& os, const SplitCase& c)
{
    return os << c.label;
}

class SplitCsvRecord : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCsvRecord, readsAsTheDatabaseDoes)
{
    EXPECT_EQ(splitCsvRecord(GetParam().record), GetParam().cells);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SplitCsvRecord,
    ::testing::Values(SplitCase{"plain", "a,b", std::vector<CsvCell>{"a", "b"}},
                      SplitCase{"nullsAround", ",a,", std::vector<CsvCell>{std::nullopt, "a", std::nullopt}},
                      SplitCase{"emptyRecord", "", std::vector<CsvCell>{std::nullopt}},
                      SplitCase{"quotedEmptyIsText", "\"\",x", std::vector<CsvCell>{"", "x"}},
                      SplitCase{"quotedLineBreak", "\"a\r\nb\",c", std::vector<CsvCell>{"a\r\nb", "c"}},
                      SplitCase{"doubledQuote", "\"\"\"\"", std::vector<CsvCell>{"\""}},
                      SplitCase{"quoteInsideBare", "a\"b,c", std::nullopt},
                      SplitCase{"textAfterClosingQuote", "\"a\"b,c", std::nullopt},
                      SplitCase{"unclosedQuote", "\"abc", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

std::string writeFile(const std::string& name, const std::string& content)
{
    const auto path = std::filesystem::path(::testing::TempDir()) / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

std::vector<std::string> readAll(const std::string& path)
{
    CsvLineReader reader(path);
    std::vector<std::string> out;
    while (auto r = reader.next())
        out.push_back(*r);
    return out;
}

TEST(CsvLineReaderTest, dropsByteOrderMarkAndLineEnds)
{
    EXPECT_EQ(readAll(writeFile("bom.csv", "\xEF\xBB\xBFh1,h2\r\na,b\r\n")),
              (std::vector<std::string>{"h1,h2", "a,b"}));
}

TEST(CsvLineReaderTest, quotedLineEndsStayInTheRecord)
{
    EXPECT_EQ(readAll(writeFile("multi.csv", "h\r\n\"one\r\n\ntwo\",x\r\nnext\r\n")),
              (std::vector<std::string>{"h", "\"one\r\n\ntwo\",x", "next"}));
}

TEST(CsvLineReaderTest, stopsAtFirstEmptyLine)
{
    EXPECT_EQ(readAll(writeFile("gap.csv", "h\na\n\nb\n")), (std::vector<std::string>{"h", "a"}));
}

TEST(CsvLineReaderTest, missingFileIsNotOpen)
{
    CsvLineReader reader("/nonexistent/folder/file.csv");
    EXPECT_FALSE(reader.isOpen());
}

} // namespace
} // namespace Vantrel
