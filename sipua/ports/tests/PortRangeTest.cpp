#include "sipua/ports/PortRange.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace Vantrel {
namespace {

using Pair = std::pair<int, int>;

Pair takeAudio(PortRange& pool)
{
    Pair pair{-1, -1};
    pool.allocAudioPorts(pair.first, pair.second);
    return pair;
}

Pair takeVideo(PortRange& pool)
{
    Pair pair{-1, -1};
    pool.allocVideoPorts(pair.first, pair.second);
    return pair;
}

std::vector<int> drainAudioRtp(PortRange& pool)
{
    std::vector<int> ports;
    for (Pair pair = takeAudio(pool); pair.first != 0; pair = takeAudio(pool))
        ports.push_back(pair.first);
    return ports;
}

struct RangeCase {
    const char* name;
    int rtcp[4];   // set first with setPortRange2 when any is not 0
    int rtp[4];
    PortRangeResult expected;
};

std::ostream& operator<<(std::ostream& os, const RangeCase& c)
{
    return os << c.name;
}

class SetPortRange : public testing::TestWithParam<RangeCase> {};

TEST_P(SetPortRange, checksInOrderAndLeavesThePoolAloneWhenRefused)
{
    const RangeCase& c = GetParam();
    PortRange pool;
    if (c.rtcp[0] != 0 || c.rtcp[1] != 0 || c.rtcp[2] != 0 || c.rtcp[3] != 0) {
        ASSERT_EQ(pool.setPortRange(1000, 1100, 1200, 1300), PortRangeResult::Ok);
        ASSERT_EQ(pool.setPortRange2(c.rtcp[0], c.rtcp[1], c.rtcp[2], c.rtcp[3]), PortRangeResult::Ok);
    }
    const std::size_t audioBefore = pool.freeAudioPairs();
    const Pair firstBefore = [&] {
        PortRange copy = pool;
        return takeAudio(copy);
    }();
    EXPECT_EQ(pool.setPortRange(c.rtp[0], c.rtp[1], c.rtp[2], c.rtp[3]), c.expected)
        << toString(pool.setPortRange(c.rtp[0], c.rtp[1], c.rtp[2], c.rtp[3]));
    if (c.expected != PortRangeResult::Ok) {
        EXPECT_EQ(pool.freeAudioPairs(), audioBefore);
        EXPECT_EQ(takeAudio(pool), firstBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetPortRange,
    testing::Values(
        RangeCase{"sharedEndPort", {}, {10000, 10010, 10010, 10020}, PortRangeResult::RangesOverlap},
        RangeCase{"adjacentRanges", {}, {10000, 10010, 10011, 10020}, PortRangeResult::Ok},
        RangeCase{"videoBelowAudio", {}, {10000, 10010, 9000, 9990}, PortRangeResult::Ok},
        RangeCase{"videoInsideAudio", {}, {10000, 20000, 12000, 13000}, PortRangeResult::RangesOverlap},
        RangeCase{"audioMinimumZero", {}, {0, 100, 200, 300}, PortRangeResult::FirstAudioPortInvalid},
        RangeCase{"audioMinimumNegative", {}, {-2, 100, 200, 300}, PortRangeResult::FirstAudioPortInvalid},
        RangeCase{"audioMaximumTooHigh", {}, {100, 65536, 200, 300}, PortRangeResult::LastAudioPortInvalid},
        RangeCase{"videoMinimumZero", {}, {100, 150, 0, 300}, PortRangeResult::FirstVideoPortInvalid},
        RangeCase{"videoMaximumTooHigh", {}, {100, 150, 200, 70000}, PortRangeResult::LastVideoPortInvalid},
        RangeCase{"audioReversed", {}, {100, 50, 200, 300}, PortRangeResult::FirstAudioPortInvalid},
        RangeCase{"videoReversedReportsAudioCode", {}, {100, 150, 300, 200}, PortRangeResult::FirstAudioPortInvalid},
        RangeCase{"audioInsideAudioRtcp", {2000, 2100, 3000, 3100}, {2050, 2060, 4000, 4100},
                  PortRangeResult::RangesOverlap},
        RangeCase{"audioOnAudioRtcpEndsIsAllowed", {2000, 2100, 3000, 3100}, {2100, 2200, 4000, 4100},
                  PortRangeResult::Ok},
        RangeCase{"videoInsideVideoRtcp", {2000, 2100, 3000, 3100}, {4000, 4100, 3050, 3200},
                  PortRangeResult::RangesOverlap},
        RangeCase{"audioEndOnVideoRtcpEnd", {2000, 2100, 3000, 3100}, {2900, 3000, 4000, 4100},
                  PortRangeResult::RangesOverlap}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

struct RtcpCase {
    const char* name;
    int rtcp[4];
    PortRangeResult expected;
};

std::ostream& operator<<(std::ostream& os, const RtcpCase& c)
{
    return os << c.name;
}

class SetPortRange2 : public testing::TestWithParam<RtcpCase> {};

TEST_P(SetPortRange2, checksAgainstTheDefaultRtpRanges)
{
    const RtcpCase& c = GetParam();
    PortRange pool;
    EXPECT_EQ(pool.setPortRange2(c.rtcp[0], c.rtcp[1], c.rtcp[2], c.rtcp[3]), c.expected);
    if (c.expected != PortRangeResult::Ok) {
        EXPECT_EQ(takeAudio(pool), Pair(20000, 0));
        EXPECT_EQ(takeAudio(pool), Pair(20002, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetPortRange2,
    testing::Values(RtcpCase{"allZeroClears", {0, 0, 0, 0}, PortRangeResult::Ok},
                    RtcpCase{"onlyAudioGiven", {30000, 30010, 0, 0}, PortRangeResult::LastVideoPortInvalid},
                    RtcpCase{"audioNegative", {-1, 0, 0, 0}, PortRangeResult::FirstAudioPortInvalid},
                    RtcpCase{"audioMaximumTooHigh", {1, 65536, 0, 0}, PortRangeResult::LastAudioPortInvalid},
                    RtcpCase{"videoMinimumTooHigh", {1, 2, 65536, 65536}, PortRangeResult::FirstVideoPortInvalid},
                    RtcpCase{"videoMaximumNegative", {1, 2, 0, -5}, PortRangeResult::LastVideoPortInvalid},
                    RtcpCase{"reversed", {200, 100, 300, 400}, PortRangeResult::FirstAudioPortInvalid},
                    RtcpCase{"overlapEachOther", {10000, 10010, 10005, 10020}, PortRangeResult::RangesOverlap},
                    RtcpCase{"insideAudioRtp", {21000, 21005, 10000, 10005}, PortRangeResult::RangesOverlap},
                    RtcpCase{"insideVideoRtp", {10000, 10005, 50000, 50005}, PortRangeResult::RangesOverlap},
                    RtcpCase{"audioOnVideoRtpStart", {42500, 43000, 10000, 10005}, PortRangeResult::RangesOverlap},
                    RtcpCase{"outsideBoth", {10000, 10005, 11000, 11005}, PortRangeResult::Ok}),
    [](const testing::TestParamInfo<RtcpCase>& info) { return info.param.name; });

struct RoomCase {
    const char* name;
    bool rtpRanges;
    int ports[4];
    int maximumSessions;
    PortRangeResult expected;
};

std::ostream& operator<<(std::ostream& os, const RoomCase& c)
{
    return os << c.name;
}

class RoomForCalls : public testing::TestWithParam<RoomCase> {};

TEST_P(RoomForCalls, refusesWhatTheExportsRefuse)
{
    const RoomCase& c = GetParam();
    EXPECT_EQ(PortRange::checkRoomForCalls(c.rtpRanges, c.ports[0], c.ports[1], c.ports[2], c.ports[3],
                                           c.maximumSessions),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomForCalls,
    testing::Values(RoomCase{"defaults", true, {20000, 42000, 43000, 64000}, 500, PortRangeResult::Ok},
                    RoomCase{"oddAudioMinimum", true, {20001, 42000, 43000, 64000}, 500, PortRangeResult::OddMinimumPort},
                    RoomCase{"oddVideoMinimum", true, {20000, 42000, 43001, 64000}, 500, PortRangeResult::OddMinimumPort},
                    RoomCase{"oddIsFineForRtcp", false, {21001, 21100, 30001, 30100}, 10, PortRangeResult::Ok},
                    RoomCase{"exactlyFourPerCall", true, {10000, 10040, 20000, 20040}, 10, PortRangeResult::Ok},
                    RoomCase{"threePerCall", true, {10000, 10039, 20000, 20040}, 10,
                             PortRangeResult::TooFewPortsPerCall},
                    RoomCase{"videoTooSmall", true, {10000, 10040, 20000, 20030}, 10,
                             PortRangeResult::TooFewPortsPerCall},
                    RoomCase{"reversedRange", true, {10040, 10000, 20000, 20040}, 10,
                             PortRangeResult::TooFewPortsPerCall},
                    RoomCase{"noSessionMaximumCountsAsOne", true, {10000, 10004, 20000, 20004}, 0, PortRangeResult::Ok},
                    RoomCase{"negativeSessionMaximum", true, {10000, 10002, 20000, 20004}, -3,
                             PortRangeResult::TooFewPortsPerCall},
                    RoomCase{"clearingRtcpRangesPasses", false, {0, 0, 0, 0}, 500, PortRangeResult::Ok},
                    RoomCase{"extremeEnds", true, {-2147483647 - 1, 2147483647, 0, 65535}, 1, PortRangeResult::Ok}),
    [](const testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

TEST(PortRange, defaultsHandOutEvenRtpPortsWithoutRtcp)
{
    PortRange pool;
    EXPECT_EQ(takeAudio(pool), Pair(20000, 0));
    EXPECT_EQ(takeAudio(pool), Pair(20002, 0));
    EXPECT_EQ(takeVideo(pool), Pair(43000, 0));
    // 20000 .. 41996 and 43000 .. 63996: the last pair below the maximum is not used.
    PortRange fresh;
    EXPECT_EQ(fresh.freeAudioPairs(), 10999u);
    EXPECT_EQ(fresh.freeVideoPairs(), 10499u);
}

TEST(PortRange, smallRangeListsItsEvenPortsAndThenRunsOut)
{
    PortRange pool;
    ASSERT_EQ(pool.setPortRange(10000, 10010, 10012, 10020), PortRangeResult::Ok);
    EXPECT_EQ(drainAudioRtp(pool), (std::vector<int>{10000, 10002, 10004, 10006}));
    EXPECT_EQ(takeAudio(pool), Pair(0, 0));
    EXPECT_EQ(takeVideo(pool), Pair(10012, 0));
}

TEST(PortRange, rtcpRangesGiveSeparatePortsInSteps)
{
    PortRange pool;
    ASSERT_EQ(pool.setPortRange(20000, 20010, 43000, 64000), PortRangeResult::Ok);
    ASSERT_EQ(pool.setPortRange2(21000, 21005, 30000, 30005), PortRangeResult::Ok);
    EXPECT_EQ(pool.freeAudioPairs(), 9u);   // 20000 .. 20008 in steps of 1
    std::vector<Pair> pairs;
    for (Pair pair = takeAudio(pool); pair.first != 0; pair = takeAudio(pool))
        pairs.push_back(pair);
    EXPECT_EQ(pairs, (std::vector<Pair>{{20000, 21000}, {20001, 21001}, {20002, 21002}, {20003, 21003},
                                        {20004, 21004}}));
    // RTCP is used up while RTP ports remain: RTP + 1 would be another call's RTP port.
    EXPECT_EQ(pool.freeAudioPairs(), 4u);
    EXPECT_EQ(takeVideo(pool), Pair(43000, 30000));

    PortRange defaults;
    EXPECT_EQ(defaults.setPortRange2(21000, 21005, 30000, 30005), PortRangeResult::RangesOverlap);
}

TEST(PortRange, clearingRtcpRangesReturnsToEvenSteps)
{
    PortRange pool;
    ASSERT_EQ(pool.setPortRange(20000, 20010, 43000, 64000), PortRangeResult::Ok);
    ASSERT_EQ(pool.setPortRange2(21000, 21005, 30000, 30005), PortRangeResult::Ok);
    ASSERT_EQ(pool.setPortRange2(0, 0, 0, 0), PortRangeResult::Ok);
    EXPECT_EQ(drainAudioRtp(pool), (std::vector<int>{20000, 20002, 20004, 20006}));
}

TEST(PortRange, givenBackPairIsReusedAfterEveryPortFreeBeforeIt)
{
    PortRange pool;
    ASSERT_EQ(pool.setPortRange(10000, 10010, 10012, 10020), PortRangeResult::Ok);
    const Pair first = takeAudio(pool);
    pool.freeAudioPorts(first.first, first.second);
    EXPECT_EQ(drainAudioRtp(pool), (std::vector<int>{10002, 10004, 10006, 10000}));
    // Wrap-around: once drained, what comes back goes out in the order it came back.
    pool.freeAudioPorts(10004, 0);
    pool.freeAudioPorts(10000, 0);
    EXPECT_EQ(drainAudioRtp(pool), (std::vector<int>{10004, 10000}));
}

TEST(PortRange, portsNotHandedOutFromTheRangeAreNotTakenBack)
{
    PortRange pool;
    ASSERT_EQ(pool.setPortRange(10000, 10010, 10012, 10020), PortRangeResult::Ok);
    const Pair first = takeAudio(pool);
    pool.freeAudioPorts(first.first, 0);
    pool.freeAudioPorts(first.first, 0);   // twice: must not be handed to two calls
    pool.freeAudioPorts(10003, 0);         // odd, never handed out
    pool.freeAudioPorts(30000, 0);         // outside the range
    pool.freeAudioPorts(0, -1);
    EXPECT_EQ(drainAudioRtp(pool), (std::vector<int>{10002, 10004, 10006, 10000}));

    // A pair taken before a rebuild is free again after it; giving it back must not double it.
    PortRange rebuilt;
    const Pair old = takeAudio(rebuilt);
    rebuilt.rebuildPools();
    rebuilt.freeAudioPorts(old.first, old.second);
    EXPECT_EQ(rebuilt.freeAudioPairs(), 10999u);
    // A pair of a range since replaced does not enter the new range.
    ASSERT_EQ(rebuilt.setPortRange(10000, 10010, 10012, 10020), PortRangeResult::Ok);
    rebuilt.freeAudioPorts(old.first, 0);
    EXPECT_EQ(rebuilt.freeAudioPairs(), 4u);
}

TEST(PortRange, rtcpPortsComeBackToTheirOwnList)
{
    PortRange pool;
    ASSERT_EQ(pool.setPortRange(20000, 20010, 43000, 64000), PortRangeResult::Ok);
    ASSERT_EQ(pool.setPortRange2(21000, 21003, 30000, 30005), PortRangeResult::Ok);
    std::vector<Pair> taken;
    for (Pair pair = takeAudio(pool); pair.first != 0; pair = takeAudio(pool))
        taken.push_back(pair);
    ASSERT_EQ(taken.size(), 3u);
    pool.freeAudioPorts(taken[1].first, taken[1].second);
    EXPECT_EQ(takeAudio(pool), Pair(20003, 21001));
    pool.freeVideoPorts(43000, 30000);   // never handed out: already free
    EXPECT_EQ(takeVideo(pool), Pair(43000, 30000));
    EXPECT_EQ(takeVideo(pool), Pair(43001, 30001));
}

} // namespace
} // namespace Vantrel
