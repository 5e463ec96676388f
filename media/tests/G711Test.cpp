#include "media/codec/G711Codec.hpp"

#include <gtest/gtest.h>

namespace Vantrel::media {
namespace {

// ITU-T G.711 tables: the decoded values of the end and zero codes of both laws.
TEST(G711, knownCodesDecodeToTheTableValues)
{
    EXPECT_EQ(ulawToLinear(0xff), 0);
    EXPECT_EQ(ulawToLinear(0x7f), 0);
    EXPECT_EQ(ulawToLinear(0x80), 32124);
    EXPECT_EQ(ulawToLinear(0x00), -32124);
    EXPECT_EQ(ulawToLinear(0xef), 132 * 2 - 132);  // segment 1, mantissa 0
    EXPECT_EQ(alawToLinear(0xd5), 8);
    EXPECT_EQ(alawToLinear(0x55), -8);
    EXPECT_EQ(alawToLinear(0xaa), 32256);
    EXPECT_EQ(alawToLinear(0x2a), -32256);
}

TEST(G711, linearEndsAndZeroEncodeToTheTableCodes)
{
    EXPECT_EQ(linearToUlaw(0), 0xff);
    EXPECT_EQ(linearToUlaw(32767), 0x80);
    EXPECT_EQ(linearToUlaw(-32768), 0x00);
    EXPECT_EQ(linearToAlaw(0), 0xd5);
    EXPECT_EQ(linearToAlaw(-1), 0x55);
    EXPECT_EQ(linearToAlaw(32767), 0xaa);
    EXPECT_EQ(linearToAlaw(-32768), 0x2a);
}

// Every code decodes to the middle of its interval, which encodes back to the code (the
// µ-law negative zero 0x7f excepted, which is +0).
TEST(G711, everyCodeSurvivesDecodeAndEncode)
{
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        EXPECT_EQ(linearToAlaw(alawToLinear(c)), c) << "A-law " << code;
        if (code != 0x7f) {
            EXPECT_EQ(linearToUlaw(ulawToLinear(c)), c) << "u-law " << code;
        }
    }
}

TEST(G711, quantisingErrorStaysWithinTheSegmentStep)
{
    for (int x = -32768; x < 32768; x += 7) {
        const auto s = static_cast<std::int16_t>(x);
        const int mag = std::abs(x);
        // Step size of the segment: 2 * 2^segment * 4 (µ-law), bounded by 1024 at the top.
        const int bound = mag < 256 ? 16 : mag / 16 + 16;
        EXPECT_LE(std::abs(ulawToLinear(linearToUlaw(s)) - x), bound + (mag > 32124 ? mag - 32124 : 0)) << x;
        EXPECT_LE(std::abs(alawToLinear(linearToAlaw(s)) - x), bound + (mag > 32256 ? mag - 32256 : 0)) << x;
    }
}

} // namespace
} // namespace Vantrel::media
