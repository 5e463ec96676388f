#include "common/redis/TextNumbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace rediscpp {
namespace {

struct IntCase {
    const char* name;
    std::string text;
    std::int64_t expected;
};

std::ostream& operator<<(std::ostream& os, const IntCase& c) { return os << c.name; }

class ParseInt64Test : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseInt64Test, followsAtollRules) { EXPECT_EQ(parseInt64(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseInt64Test,
    ::testing::Values(IntCase{"plain", "12", 12}, IntCase{"trailingLetters", "12abc", 12}, IntCase{"noDigits", "abc", 0},
                      IntCase{"empty", "", 0}, IntCase{"leadingBlanks", " \t 7", 7}, IntCase{"minus", "-1", -1},
                      IntCase{"plus", "+5", 5}, IntCase{"signOnly", "-", 0}, IntCase{"blankAfterSign", "- 3", 0},
                      IntCase{"u32Max", "4294967295", 4294967295LL},
                      IntCase{"i64Max", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      IntCase{"i64Min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      IntCase{"overflowSaturates", "99999999999999999999", std::numeric_limits<std::int64_t>::max()},
                      IntCase{"underflowSaturates", "-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
                      IntCase{"embeddedZeroStops", std::string("4\0" "2", 3), 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct DoubleCase {
    const char* name;
    const char* text;
    double expected;
};

std::ostream& operator<<(std::ostream& os, const DoubleCase& c) { return os << c.name; }

class ParseDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(ParseDoubleTest, followsAtofRules) { EXPECT_DOUBLE_EQ(parseDouble(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDoubleTest,
    ::testing::Values(DoubleCase{"fixed", "0.250001", 0.250001}, DoubleCase{"negative", "-3.00000", -3.0},
                      DoubleCase{"blanks", "  1.5", 1.5}, DoubleCase{"trailing", "2.5kg", 2.5},
                      DoubleCase{"noNumber", "abc", 0.0}, DoubleCase{"empty", "", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextNumbersTest, ignoresTheProcessLocale)
{
    // A locale with a decimal comma must not change the wire format.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    // The test command compiles de_DE.UTF-8 (scripts/lib/common.sh, vt_install_locales).
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the locale de_DE.UTF-8 is missing";
    EXPECT_EQ(formatFixed(0.5, 6), "0.500000");
    EXPECT_DOUBLE_EQ(parseDouble("0.5"), 0.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

struct FixedCase {
    const char* name;
    double value;
    int digits;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const FixedCase& c) { return os << c.name; }

class FormatFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedTest, writesFixedPoint)
{
    EXPECT_EQ(formatFixed(GetParam().value, GetParam().digits), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatFixedTest,
    ::testing::Values(FixedCase{"half", 0.5, 6, "0.500000"}, FixedCase{"eighth", 0.125, 6, "0.125000"},
                      FixedCase{"roundsHalfUp", 0.2500006, 6, "0.250001"}, FixedCase{"minusOne", -1.0, 6, "-1.000000"},
                      FixedCase{"balance", 12.5, 5, "12.50000"}, FixedCase{"balanceZero", 0.0, 5, "0.00000"},
                      FixedCase{"balanceRounds", 1.234567, 5, "1.23457"}, FixedCase{"balanceNegative", -3.0, 5, "-3.00000"},
                      FixedCase{"large", 1e20, 6, "100000000000000000000.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rediscpp
