// What the relay client tells the relays of the PBX's settings.
#include "pbx/media/MServer.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace VantPBX {
namespace {

/// A `dead_session_timeout` and the allocation lifetime the relays are told for it.
struct LifeTimeCase {
    const char* name;
    std::uint32_t setting;
    std::int32_t told;
};

std::ostream& operator<<(std::ostream& os, const LifeTimeCase& c) { return os << c.name; }

class RelaySessionLifeTime : public ::testing::TestWithParam<LifeTimeCase> {};

TEST_P(RelaySessionLifeTime, followsTheSettingWithinItsRange)
{
    EXPECT_EQ(MServer::sessionLifeTimeOf(GetParam().setting), GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(Table, RelaySessionLifeTime,
                         ::testing::Values(LifeTimeCase{"unset", 0, 300}, LifeTimeCase{"belowTheRange", 29, 300},
                                           LifeTimeCase{"lowest", 30, 30}, LifeTimeCase{"within", 600, 600},
                                           LifeTimeCase{"highest", 1200, 1200},
                                           LifeTimeCase{"aboveTheRange", 1201, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
