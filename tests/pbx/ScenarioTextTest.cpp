/*
 * Runs fillMarkers over a table of templates and compares the whole resulting text, so a marker
 * left over or replaced twice fails the case.
 */
#include "tests/pbx/ScenarioText.hpp"

#include <gtest/gtest.h>

namespace VantPBX::calltest {
namespace {

struct FillCase {
    // Becomes the test's name suffix: unique in the table, letters, digits and underscores only.
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> values;
    std::string expected;
};
std::ostream& operator<<(std::ostream& os, const FillCase& c) { return os << c.name; }

class PbxScenarioText : public ::testing::TestWithParam<FillCase> {};

TEST_P(PbxScenarioText, fillsEveryMarkerOnce)
{
    EXPECT_EQ(fillMarkers(GetParam().text, GetParam().values), GetParam().expected);
}

// Order matters across pairs: "@A@" becomes "x@B@", then the "@B@" pass makes it "xy". An empty
// marker must be skipped, as it would match at every position without end.
INSTANTIATE_TEST_SUITE_P(
    Table, PbxScenarioText,
    ::testing::Values(
        FillCase{"everyOccurrence", "a @X@ b @X@", {{"@X@", "1"}}, "a 1 b 1"},
        FillCase{"valueHoldsItsMarker", "<@VIA@>", {{"@VIA@", "[@VIA@]"}}, "<[@VIA@]>"},
        FillCase{"valueIsItsMarker", "@A@@A@", {{"@A@", "@A@"}}, "@A@@A@"},
        FillCase{"laterMarkerInAnEarlierValue", "@A@", {{"@A@", "x@B@"}, {"@B@", "y"}}, "xy"},
        FillCase{"emptyValueAndEmptyMarker", "@A@-@A@", {{"", "never"}, {"@A@", ""}}, "-"},
        FillCase{"noMarker", "plain", {{"@A@", "1"}}, "plain"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX::calltest
