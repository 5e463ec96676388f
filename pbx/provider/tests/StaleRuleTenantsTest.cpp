#include "pbx/provider/TrunkRuleLoader.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

using Held = std::vector<std::pair<std::string, std::string>>;

/// The change marks in the cache, the rules held, and which of them must be read again.
struct StaleCase {
    const char* name;
    std::map<std::string, std::string> marks;   // "*" the common mark
    Held held;
    Held stale;
};
std::ostream& operator<<(std::ostream& os, const StaleCase& c) { return os << c.name; }

class StaleRuleTenants : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleRuleTenants, namesTheHeldTenantsWhoseMarkMoved)
{
    const auto& c = GetParam();
    EXPECT_EQ(staleRuleTenants(c.marks, c.marks.at("*"), c.held), c.stale);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, StaleRuleTenants,
    ::testing::Values(
        StaleCase{"unchanged", {{"*", "m2"}, {"a", "m1"}, {"b", "m2"}}, {{"a", "m1"}, {"b", "m2"}}, {}},
        StaleCase{"oneMoved", {{"*", "m3"}, {"a", "m3"}, {"b", "m2"}}, {{"a", "m1"}, {"b", "m2"}}, {{"a", "m3"}}},
        // A tenant whose mark left the cache is read again with none.
        StaleCase{"markGone", {{"*", "m2"}, {"b", "m2"}}, {{"a", "m1"}, {"b", "m2"}}, {{"a", ""}}},
        // A common mark no tenant carries: a new or flushed cache, every tenant is read.
        StaleCase{"cacheRestarted", {{"*", "m9"}, {"a", "m1"}}, {{"a", "m1"}, {"b", ""}}, {{"a", "m1"}, {"b", ""}}},
        StaleCase{"nothingHeld", {{"*", "m9"}}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
