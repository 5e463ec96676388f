#include "rpc/asyncserver/LoadSampler.hpp"

#include <gtest/gtest.h>

namespace VantPBX {
namespace {

TEST(LoadSampler, memoryLoadIsAPercentage) {
    EXPECT_LE(memoryLoadPercent(), 100u);
}

} // namespace
} // namespace VantPBX
