#include "rpc/asyncserver/LoadSampler.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace VantPBX {
namespace {

TEST(LoadSampler, sampleTakesTheWholeWindowAndIsAPercentage) {
    const auto start = std::chrono::steady_clock::now();
    const auto percent = sampleCpuUsage();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    EXPECT_LE(memoryLoadPercent(), 100u);
}

} // namespace
} // namespace VantPBX
