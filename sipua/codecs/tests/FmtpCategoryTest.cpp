#include "sipua/codecs/FmtpCategory.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

struct ParseCase {
    const char* name;
    const char* text;
    int result;
    std::vector<std::pair<std::string, std::string>> parameters;
    const char* encoded;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << c.name << " \"" << c.text << '"';
}

class FmtpParse : public testing::TestWithParam<ParseCase> {};

TEST_P(FmtpParse, readsTheParametersAndEncodesThemBack)
{
    const ParseCase& c = GetParam();
    FmtpParameter fmtp;
    ASSERT_EQ(fmtp.setText("old=1"), 0);
    EXPECT_EQ(fmtp.setText(c.text), c.result);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : fmtp.category().parameters())
        got.emplace_back(p->name(), p->value());
    EXPECT_EQ(got, c.parameters);
    EXPECT_EQ(fmtp.parameterCount(), c.parameters.size());
    EXPECT_EQ(fmtp.encoded(), c.encoded);
    EXPECT_EQ(fmtp.rawText(), c.result == 0 ? std::string(c.text) : std::string("old=1"));
    if (c.result == 0) {
        // What we encode must read back the same.
        FmtpParameter again;
        ASSERT_EQ(again.setText(fmtp.encoded()), 0);
        EXPECT_EQ(again.encoded(), fmtp.encoded());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FmtpParse,
    testing::Values(
        ParseCase{"blankAfterSemicolon", "profile-level-id=42e01f; packetization-mode=1", 0,
                  {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}},
                  "profile-level-id=42e01f;packetization-mode=1"},
        ParseCase{"blankBetweenStopsParsing", "a=1 b=2", 0, {{"a", "1"}}, "a=1"},
        ParseCase{"quotedKeepsQuotesAndBlank", "x=\"a b\";y=2", 0, {{"x", "a b"}, {"y", "2"}}, "x=\"a b\";y=2"},
        ParseCase{"nameAlone", "annexb;mode=20", 0, {{"annexb", ""}, {"mode", "20"}}, "annexb;mode=20"},
        ParseCase{"emptyValueEncodesAsName", "a=;b=1", 0, {{"a", ""}, {"b", "1"}}, "a;b=1"},
        ParseCase{"blanksAroundEquals", "mode = 20", 0, {{"mode", ""}}, "mode"},
        ParseCase{"emptyNamesAddNothing", ";;=5;a=1", 0, {{"a", "1"}}, "a=1"},
        ParseCase{"leadingBlanksAndLineEnds", " \r\n\tcng=on;vbr=vad\r\n", 0, {{"cng", "on"}, {"vbr", "vad"}},
                  "cng=on;vbr=vad"},
        ParseCase{"questionMarkEndsTheList", "a=1?b=2", 0, {{"a", "1"}}, "a=1"},
        ParseCase{"angleEndsTheName", "a>1;b=2", 0, {{"a", ""}}, "a"},
        ParseCase{"modeSetWithCommas", "mode-set=0,2,5;octet-align=1", 0,
                  {{"mode-set", "0,2,5"}, {"octet-align", "1"}}, "mode-set=0,2,5;octet-align=1"},
        ParseCase{"empty", "", 0, {}, ""},
        ParseCase{"onlyBlanks", "   ", 0, {}, ""},
        ParseCase{"unterminatedQuoteKeepsTheOldState", "a=1;b=\"open", -1, {{"old", "1"}}, "old=1"},
        ParseCase{"quoteAfterName", "a=\"", -1, {{"old", "1"}}, "old=1"},
        ParseCase{"textAfterQuoteStops", "a=\"x\"y;b=1", 0, {{"a", "x"}}, "a=\"x\""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct IntCase {
    const char* name;
    const char* text;
    const char* key;
    int expected;
};

std::ostream& operator<<(std::ostream& os, const IntCase& c)
{
    return os << c.name;
}

class FmtpGetInt : public testing::TestWithParam<IntCase> {};

TEST_P(FmtpGetInt, givesTheFirstWholeIntegerOrTheDefault)
{
    const IntCase& c = GetParam();
    FmtpParameter fmtp;
    ASSERT_EQ(fmtp.setText(c.text), 0);
    EXPECT_EQ(fmtp.getInt(c.key, -7), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FmtpGetInt,
    testing::Values(IntCase{"present", "mode=20", "mode", 20},
                    IntCase{"nameCaseIgnored", "MODE=20", "mode", 20},
                    IntCase{"firstWins", "mode=20;mode=30", "mode", 20},
                    IntCase{"absent", "bitrate=1", "mode", -7},
                    IntCase{"prefixIsNotTheName", "modeset=1", "mode", -7},
                    IntCase{"emptyValue", "mode=", "mode", -7},
                    IntCase{"notANumber", "mode=any", "mode", -7},
                    IntCase{"trailingGarbage", "mode=20x", "mode", -7},
                    IntCase{"tooLarge", "max-br=99999999999", "max-br", -7},
                    IntCase{"negative", "x=-3", "x", -3},
                    IntCase{"quotedNumber", "mode=\"30\"", "mode", 30}),
    [](const testing::TestParamInfo<IntCase>& info) { return info.param.name; });

TEST(FmtpCategory, findComparesNamesWithoutCaseAndValuesKeepTheirCase)
{
    FmtpCategory category;
    ASSERT_TRUE(category.setText("Annexb=No", 9));
    std::string value;
    EXPECT_TRUE(category.find("annexb", value));
    EXPECT_EQ(value, "No");
    EXPECT_FALSE(category.find("annex", value));
    EXPECT_FALSE(category.find("annexbb", value));
}

} // namespace
} // namespace Vantrel
