#include "platform/CpuSampler.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace {

using namespace Vantrel::platform;
using namespace std::chrono_literals;

/// Readings handed out in order; an empty optional is a failed reading.
class ScriptedReader {
public:
    explicit ScriptedReader(std::deque<std::optional<CpuTimes>> script) : mScript(std::move(script)) {}
    bool operator()(CpuTimes& out)
    {
        std::lock_guard lock(mMutex);
        if (mScript.empty() || !mScript.front()) {
            if (!mScript.empty())
                mScript.pop_front();
            return false;
        }
        out = *mScript.front();
        mScript.pop_front();
        return true;
    }

private:
    std::mutex mMutex;
    std::deque<std::optional<CpuTimes>> mScript;
};

CpuTimes times(std::uint64_t busy, std::uint64_t idle)
{
    CpuTimes t;
    t.user = busy;
    t.idle = idle;
    return t;
}

TEST(CpuSampler, failedReadingsKeepTheLastFigureAndNeverGiveANegativeOne)
{
    ScriptedReader reader({times(0, 0), std::nullopt, times(25, 75), std::nullopt, std::nullopt, times(125, 75)});
    CpuSampler sampler(1h, std::ref(reader));
    sampler.sampleNow();
    EXPECT_EQ(sampler.lastPercent(), std::nullopt) << "one reading is no figure";
    sampler.sampleNow();
    EXPECT_EQ(sampler.lastPercent(), std::nullopt) << "a failed reading is no figure";
    sampler.sampleNow();
    EXPECT_EQ(sampler.lastPercent(), 25u);
    sampler.sampleNow();
    sampler.sampleNow();
    EXPECT_EQ(sampler.lastPercent(), 25u) << "failed readings keep the last figure";
    sampler.sampleNow();
    EXPECT_EQ(sampler.lastPercent(), 100u) << "measured from the last good reading";
}

TEST(CpuSampler, theTickerMeasuresTheHostInTheBackground)
{
    CpuSampler sampler(5ms);
    sampler.start();
    ASSERT_TRUE(sampler.waitForTicks(3, 10s));
    const auto percent = sampler.lastPercent();
    ASSERT_TRUE(percent.has_value());
    EXPECT_LE(*percent, 100u);
    sampler.stop();
}

TEST(CpuSampler, aReaderThatAlwaysFailsGivesNoFigure)
{
    CpuSampler sampler(1ms, [](CpuTimes&) { return false; });
    sampler.start();
    ASSERT_TRUE(sampler.waitForTicks(5, 10s));
    EXPECT_EQ(sampler.lastPercent(), std::nullopt);
}

} // namespace
