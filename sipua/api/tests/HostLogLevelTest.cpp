#include "sipua/api/HostLogLevel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace Vantrel {
namespace {

struct HostLevel {
    int host;
    std::optional<LogLevel> written;
};

std::ostream& operator<<(std::ostream& out, const HostLevel& row) { return out << "host level " << row.host; }

class HostLogLevelMapping : public ::testing::TestWithParam<HostLevel> {};

TEST_P(HostLogLevelMapping, writesAtTheLevelTheHostMeans)
{
    EXPECT_EQ(hostLogLevel(GetParam().host), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Levels, HostLogLevelMapping,
                         ::testing::Values(HostLevel{-1, std::nullopt}, HostLevel{0, std::nullopt},
                                           HostLevel{1, LogLevel::Error}, HostLevel{2, LogLevel::Warn},
                                           HostLevel{3, LogLevel::Info}, HostLevel{4, LogLevel::Debug},
                                           HostLevel{5, LogLevel::Fatal}, HostLevel{6, std::nullopt}));

} // namespace
} // namespace Vantrel
