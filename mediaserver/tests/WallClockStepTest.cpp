// The relay's guards and expiry run on the monotonic clock: a step of the wall
// clock, back or forward, neither hands a live channel to another source nor
// ends a live session. Runs under libfaketime, which steps the wall clock of
// this process alone (FAKETIME_TIMESTAMP_FILE, re-read on every call) and
// leaves the monotonic clock alone (FAKETIME_DONT_FAKE_MONOTONIC).

#include "RelayHarness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace Vantrel::test {
namespace {

using namespace std::chrono_literals;

std::int64_t wallSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class WallClockStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* file = std::getenv("FAKETIME_TIMESTAMP_FILE");
        const char* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(file != nullptr && preload != nullptr && std::string(preload).find("faketime") != std::string::npos)
            << "run under libfaketime (ctest sets LD_PRELOAD and FAKETIME_TIMESTAMP_FILE)";
        mFile = file;
        ASSERT_NO_FATAL_FAILURE(stepTo(0));
    }
    void TearDown() override
    {
        if (!mFile.empty())
            std::ofstream(mFile) << "+0\n";
    }

    /// Sets the wall clock `offset` seconds away from the true time and checks it moved.
    void stepTo(std::int64_t offset)
    {
        const auto steadyBefore = std::chrono::steady_clock::now();
        const std::int64_t before = wallSeconds() - mOffset;
        std::ofstream(mFile) << (offset < 0 ? "" : "+") << offset << "\n";
        mOffset = offset;
        const std::int64_t moved = wallSeconds() - before;
        ASSERT_NEAR(static_cast<double>(moved), static_cast<double>(offset), 60.0) << "the wall clock did not step";
        ASSERT_LT(std::chrono::steady_clock::now() - steadyBefore, 60s) << "the monotonic clock stepped too";
    }

    std::string mFile;
    std::int64_t mOffset = 0;
};

TEST_F(WallClockStep, neitherStepHandsALatchedChannelToAnotherSource)
{
    RelayHarness relay(16, 2, &MonotonicClock::steady());
    relay.config.latchGuardMs = 600'000; // far longer than the test, however slow the machine
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    const auto& side1 = allocation->rtpChannel1();
    Phone far;
    Phone peer;
    Phone intruder;
    far.sendTag(allocation->port2(), 0);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel2()->undeliveredCount() == 1; }));
    peer.sendTag(allocation->port1(), 1);
    ASSERT_EQ(far.receiveTag(), 1u);

    std::uint64_t drops = 0;
    std::uint32_t tag = 10;
    for (const std::int64_t offset : {-3600, 86400, -86400}) {
        SCOPED_TRACE("wall clock at " + std::to_string(offset) + " s");
        ASSERT_NO_FATAL_FAILURE(stepTo(offset));
        intruder.sendTag(allocation->port1(), ++tag);
        ASSERT_TRUE(waitFor([&] { return side1->droppedCount() == drops + 1; })) << "the intruder was followed";
        ++drops;
        EXPECT_EQ(side1->peer().port(), peer.port());
        peer.sendTag(allocation->port1(), ++tag);
        ASSERT_EQ(far.receiveTag(), tag) << "the latched peer still reaches the other side";
    }
    EXPECT_FALSE(far.hasPending());
}

TEST_F(WallClockStep, aStepForwardEndsNoLiveSession)
{
    RelayHarness relay(16, 2, &MonotonicClock::steady());
    relay.manager->setSessionLifeTime(300);
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    Phone phone;
    for (const auto& channel : {allocation->rtpChannel1(), allocation->rtcpChannel1(), allocation->rtpChannel2(),
                                allocation->rtcpChannel2()}) {
        phone.sendTag(channel->localPort(), 1);
        ASSERT_TRUE(waitFor([&, ch = channel] { return ch->lastReceiveMs() != 0; }));
    }
    for (const std::int64_t offset : {86400, -86400, 7 * 86400}) {
        SCOPED_TRACE("wall clock at " + std::to_string(offset) + " s");
        ASSERT_NO_FATAL_FAILURE(stepTo(offset));
        relay.manager->sweep();
        std::vector<std::uint32_t> dead;
        relay.manager->getDeadSessions(dead);
        EXPECT_TRUE(dead.empty()) << "a live session was ended";
    }
}

} // namespace
} // namespace Vantrel::test
