#include "pbx/b2bua/BusyIndex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace VantPBX {
namespace {

struct Step {
    bool add;   // else remove
    const char* aor;
    std::int64_t call;
};

struct IndexCase {
    const char* name;
    std::vector<Step> steps;
    const char* aor;                      // asked after the steps
    std::vector<std::int64_t> calls;      // the calls that noted it then, in any order
    std::size_t aors;                     // AORs the index holds then
};
std::ostream& operator<<(std::ostream& os, const IndexCase& c) { return os << c.name; }

class BusyIndexNotes : public ::testing::TestWithParam<IndexCase> {};

// The index answers with exactly the calls whose notes of the AOR were not all taken back:
// the busy check asks those calls, so a call left out would be a busy party missed and an
// entry left behind a call walked for nothing.
TEST_P(BusyIndexNotes, holdsTheCallsWithNotesLeft)
{
    const auto& c = GetParam();
    BusyIndex index;
    for (const auto& step : c.steps) {
        if (step.add)
            index.add(step.aor, step.call);
        else
            index.remove(step.aor, step.call);
    }
    std::vector<std::int64_t> calls;
    for (const auto& entry : index.callsNoting(c.aor))
        calls.push_back(entry.callNumber);
    std::sort(calls.begin(), calls.end());
    auto expected = c.calls;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(index.aorCount(), c.aors);
}

constexpr const char* k101 = "sip:101@a.test";
constexpr const char* k102 = "sip:102@a.test";
constexpr const char* k102b = "sip:102@b.test";

INSTANTIATE_TEST_SUITE_P(
    Steps, BusyIndexNotes,
    ::testing::Values(
        IndexCase{"nothingNoted", {}, k101, {}, 0},
        IndexCase{"callerAndCallee", {{true, k101, 1}, {true, k102, 1}}, k102, {1}, 2},
        IndexCase{"twoCallsOneParty", {{true, k102, 1}, {true, k102, 2}}, k102, {1, 2}, 1},
        IndexCase{"endedCallLetsGo", {{true, k101, 1}, {true, k102, 1}, {false, k101, 1}, {false, k102, 1}}, k101, {}, 0},
        IndexCase{"otherCallStays", {{true, k102, 1}, {true, k102, 2}, {false, k102, 1}}, k102, {2}, 1},
        // A replaced leg's session keeps the call's number: its end must not take the call's note.
        IndexCase{"sameNumberNotedTwice", {{true, k101, 7}, {true, k101, 7}, {false, k101, 7}}, k101, {7}, 1},
        IndexCase{"removeUnknownIsNoOp", {{true, k101, 1}, {false, k101, 2}, {false, k102, 1}}, k101, {1}, 1},
        IndexCase{"domainsApart", {{true, k102, 1}, {true, k102b, 2}}, k102b, {2}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
