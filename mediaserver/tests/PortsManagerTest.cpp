#include "mediaserver/PortsManager.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace Vantrel {
namespace {

using State = PortsManager::State;

/// One step of a script: allocate (expecting a port, 0 for none) or free a port.
struct Step {
    enum Kind { Allocate, Free } kind;
    std::uint16_t port;
    unsigned transport = 1;
};

Step take(std::uint16_t expected, unsigned transport = 1) { return {Step::Allocate, expected, transport}; }
Step give(std::uint16_t port, unsigned transport = 1) { return {Step::Free, port, transport}; }

struct ScriptCase {
    const char* name;
    std::uint16_t low;
    std::uint16_t high;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& out, const ScriptCase& c) { return out << c.name; }

class PortsManagerScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(PortsManagerScript, handsOutPairsInCursorOrder) {
    const auto& c = GetParam();
    MediaServerConfig config;
    config.portRangeMin = c.low;
    config.portRangeMax = c.high;
    PortsManager pool(nullptr, config);
    int index = 0;
    for (const auto& step : c.steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.kind == Step::Allocate) {
            const auto port = pool.allocatePair(step.transport);
            ASSERT_EQ(port, step.port);
            if (port != 0) {
                EXPECT_EQ(pool.state(step.transport, port), State::Allocated);
                EXPECT_EQ(pool.state(step.transport, static_cast<std::uint16_t>(port + 1)), State::Reserved);
            }
        } else {
            pool.freePort(step.transport, step.port);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortsManagerScript,
    ::testing::Values(
        ScriptCase{"freshPoolCountsUpByTwo", 45000, 64999, {take(45000), take(45002), take(45004)}},
        ScriptCase{"exhaustedGivesZeroThenFreedPairReturns",
                   100,
                   107,
                   {take(100), take(102), take(104), take(106), take(0), take(0), give(102), take(102), take(0)}},
        ScriptCase{"wrapsAfterTheHighestPair", 100, 107,
                   {take(100), take(102), take(104), take(106), give(100), give(104), take(100), take(104)}},
        ScriptCase{"givenBackPairWaitsForTheCursorToComeRound", 100, 107,
                   {take(100), give(100), take(102), take(104), take(106), take(100)}},
        ScriptCase{"freeingTheOddPortAloneKeepsThePairOut", 100, 107,
                   {take(100), give(101), take(102), take(104), take(106), take(0), give(100), take(100)}},
        ScriptCase{"outOfRangeFreeChangesNothing", 100, 103, {take(100), take(102), give(0), give(65000), take(0)}},
        ScriptCase{"tcpAndTlsShareASecondTable", 100, 103,
                   {take(100, 2), take(102, 3), take(0, 2), take(100, 1), take(102, 0), take(0, 7)}},
        ScriptCase{"topOfThePortSpace", 65530, 65535, {take(65530), take(65532), take(65534), take(0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortsManager, freeingTheEvenPortFreesItsReservedNeighbourButNotTheOtherWay) {
    MediaServerConfig config;
    PortsManager pool(nullptr, config);
    EXPECT_EQ(pool.cursor(1), 44999);
    ASSERT_EQ(pool.allocatePair(1), 45000);
    pool.freePort(1, 45001);
    EXPECT_EQ(pool.state(1, 45001), State::Free);
    EXPECT_EQ(pool.state(1, 45000), State::Allocated);
    ASSERT_EQ(pool.allocatePair(1), 45002);
    pool.freePort(1, 45002);
    EXPECT_EQ(pool.state(1, 45002), State::Free);
    EXPECT_EQ(pool.state(1, 45003), State::Free);
}

TEST(PortsManager, exhaustedSearchLeavesTheCursorWhereItBegan) {
    MediaServerConfig config;
    config.portRangeMin = 100;
    config.portRangeMax = 105;
    PortsManager pool(nullptr, config);
    ASSERT_EQ(pool.allocatePair(1), 100);
    ASSERT_EQ(pool.allocatePair(1), 102);
    ASSERT_EQ(pool.allocatePair(1), 104);
    EXPECT_EQ(pool.allocatePair(1), 0);
    EXPECT_EQ(pool.cursor(1), 100);
}

} // namespace
} // namespace Vantrel
