/*
 * Pins down how matchNumberMask reads exact masks, wildcards and numeric ranges, and how
 * compareDigitStrings orders digit strings of any length. Both are driven by tables, and the mask
 * test also checks the text reported through the output argument.
 */
#include "pbx/provider/NumberMask.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

struct MaskCase {
    const char* mask;
    const char* number;
    bool matches;
    // Not looked at in rows that must not match; those expect the output to stay as it was.
    const char* matched;   // what a match reports
};

std::ostream& operator<<(std::ostream& out, const MaskCase& c)
{
    return out << "mask '" << c.mask << "' number '" << c.number << "'";
}

class NumberMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(NumberMask, matchesAsTheRuleSays)
{
    const MaskCase& c = GetParam();
    // A marker value that no row reports, so a write to the output on a failed match shows up.
    std::string matched = "untouched";
    EXPECT_EQ(matchNumberMask(c.mask, c.number, matched), c.matches);
    EXPECT_EQ(matched, c.matches ? c.matched : "untouched");
}

// A match reports the number as it was given, such as "aBc" for mask "AbC" or "007" for "1-20";
// the lone "*" reports itself instead. Blanks are ignored in the mask but not in the number, so "1
// 5 0" fails "100-199". The twenty-digit bounds exceed a signed 64-bit integer, and the
// nineteen-digit number below them must fail although its digits look alike. A reversed range
// matches nothing, while "-" is no range and still equals the number "-".
INSTANTIATE_TEST_SUITE_P(
    Table, NumberMask,
    ::testing::Values(
        // Catch-all, exact, blanks and case.
        MaskCase{"*", "5551234", true, "*"}, MaskCase{"*", "", true, "*"}, MaskCase{"", "", false, ""},
        MaskCase{"  ", "1", false, ""}, MaskCase{"555 12 34", "5551234", true, "5551234"},
        MaskCase{"AbC", "aBc", true, "aBc"}, MaskCase{"5551234", "5551235", false, ""},
        // Wildcards at either end.
        MaskCase{"*555", "0555", true, "0555"}, MaskCase{"*555", "5550", false, ""},
        MaskCase{"555*", "5550", true, "5550"}, MaskCase{"555*", "0555", false, ""},
        MaskCase{"*55*", "1551", true, "1551"}, MaskCase{"*55*", "1505", false, ""},
        MaskCase{"*ab", "XAB", true, "XAB"},
        // Ranges: bounds inclusive, numeric, a 0 bound allowed, any length.
        MaskCase{"100-199", "150", true, "150"}, MaskCase{"100-199", "199", true, "199"},
        MaskCase{"100-199", "100", true, "100"}, MaskCase{"100-199", "200", false, ""},
        MaskCase{"100-199", "99", false, ""}, MaskCase{"0-99", "5", true, "5"}, MaskCase{"0-99", "0", true, "0"},
        MaskCase{"0-99", "100", false, ""}, MaskCase{"1-20", "007", true, "007"},
        MaskCase{"10000000000000000000-10000000000000000009", "10000000000000000005", true, "10000000000000000005"},
        MaskCase{"10000000000000000000-10000000000000000009", "1000000000000000005", false, ""},
        MaskCase{"100 - 199", "150", true, "150"}, MaskCase{"199-100", "150", false, ""},
        // A number with other characters never matches a range.
        MaskCase{"0-99", "5a", false, ""}, MaskCase{"0-99", "+5", false, ""}, MaskCase{"0-99", "", false, ""},
        MaskCase{"100-199", "1 5 0", false, ""},
        // Half ranges match their one bound only.
        MaskCase{"100-", "100", true, "100"}, MaskCase{"100-", "150", false, ""},
        MaskCase{"-199", "199", true, "199"}, MaskCase{"-199", "150", false, ""},
        // Malformed masks match nothing.
        MaskCase{"-", "5", false, ""}, MaskCase{"-", "-", true, "-"}, MaskCase{"a-z", "m", false, ""},
        MaskCase{"1-9-9", "5", false, ""}, MaskCase{"1x-99", "50", false, ""}, MaskCase{"abc-", "abc", false, ""},
        MaskCase{"**", "x", true, "x"}));

struct DigitCase {
    const char* a;
    const char* b;
    int sign;
};

std::ostream& operator<<(std::ostream& out, const DigitCase& c) { return out << c.a << " vs " << c.b; }

class DigitStrings : public ::testing::TestWithParam<DigitCase> {};

TEST_P(DigitStrings, compareAsNumbers)
{
    const int r = compareDigitStrings(GetParam().a, GetParam().b);
    // Reduces the result to -1, 0 or 1, so the function is free to return any negative or positive
    // value.
    EXPECT_EQ((r > 0) - (r < 0), GetParam().sign);
}

// Leading zeros do not count: "0" equals "00" and "0010" is above "9". Plain text order would put
// "9" after "10", and the last pair is too long for a 64-bit integer, so neither shortcut passes.
INSTANTIATE_TEST_SUITE_P(Table, DigitStrings,
                         ::testing::Values(DigitCase{"0", "00", 0}, DigitCase{"9", "10", -1},
                                           DigitCase{"0010", "9", 1}, DigitCase{"123", "124", -1},
                                           DigitCase{"99999999999999999999999", "99999999999999999999998", 1}));

} // namespace
} // namespace VantPBX
