#include "media/codec/AmrCodec.hpp"
#include "media/codec/TelephoneEvent.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace Vantrel::media {
namespace {

AmrFrames twoFrames(bool wideband)
{
    // Two 12.2 kbit/s (or 23.85 kbit/s) frames with a recognisable bit pattern.
    AmrFrames frames;
    frames.count = 2;
    frames.cmr = 7;
    const unsigned ft = wideband ? 8 : 7;
    const int bits = amrFrameBits(wideband, ft);
    for (std::size_t f = 0; f < 2; ++f) {
        frames.frames[f][0] = static_cast<std::uint8_t>(ft << 3 | 1 << 2);
        frames.sizes[f] = static_cast<std::uint8_t>(1 + (bits + 7) / 8);
        for (int i = 1; i < frames.sizes[f]; ++i)
            frames.frames[f][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x5a + i + f);
        if (bits % 8 != 0)  // unused bits of the last byte are zero in storage format
            frames.frames[f][frames.sizes[f] - 1u] &= static_cast<std::uint8_t>(0xff << (8 - bits % 8));
    }
    return frames;
}

class AmrPacking : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(AmrPacking, framesRoundTripAndShortPayloadsAreRefused)
{
    const auto [wideband, octetAligned] = GetParam();
    const AmrFrames frames = twoFrames(wideband);
    std::uint8_t payload[200];
    const std::size_t size = amrPack(wideband, octetAligned, frames, payload, sizeof payload);
    ASSERT_GT(size, 0u);
    const int bits = amrFrameBits(wideband, wideband ? 8 : 7);
    const std::size_t expected = octetAligned ? 1 + 2 + 2 * static_cast<std::size_t>((bits + 7) / 8)
                                              : static_cast<std::size_t>((4 + 2 * 6 + 2 * bits + 7) / 8);
    EXPECT_EQ(size, expected);

    AmrFrames back;
    ASSERT_TRUE(amrUnpack(wideband, octetAligned, payload, size, back));
    EXPECT_EQ(back.cmr, 7);
    ASSERT_EQ(back.count, 2u);
    for (std::size_t f = 0; f < 2; ++f) {
        ASSERT_EQ(back.sizes[f], frames.sizes[f]);
        for (std::size_t i = 0; i < frames.sizes[f]; ++i)
            EXPECT_EQ(back.frames[f][i], frames.frames[f][i]) << f << ":" << i;
    }
    // Every shorter payload is refused without reading past its end.
    for (std::size_t cut = 0; cut < size; ++cut) {
        std::vector<std::uint8_t> shorter(payload, payload + cut);
        EXPECT_FALSE(amrUnpack(wideband, octetAligned, shorter.data(), shorter.size(), back)) << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Packings, AmrPacking,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Wb" : "Nb")
                                    + (std::get<1>(info.param) ? "OctetAligned" : "BandwidthEfficient");
                         });

TEST(AmrPacking, unknownFrameTypeIsRefused)
{
    const std::uint8_t payload[] = {0xf0, 0x5c, 0, 0, 0, 0};  // octet-aligned, FT 11
    AmrFrames frames;
    EXPECT_FALSE(amrUnpack(false, true, payload, sizeof payload, frames));
}

TEST(AmrPacking, modeIsTheHighestNotAboveTheRate)
{
    EXPECT_EQ(amrModeOf(true, 20000), 6);  // 19850
    EXPECT_EQ(amrModeOf(true, 23850), 8);
    EXPECT_EQ(amrModeOf(false, 12200), 7);
    EXPECT_EQ(amrModeOf(false, 1000), 0);
}

TEST(TelephoneEvent, payloadRoundTripsAndShortIsRefused)
{
    TelephoneEvent event{11, true, 10, 1600};
    std::uint8_t buffer[4];
    ASSERT_EQ(event.write(buffer, sizeof buffer), 4u);
    EXPECT_EQ(buffer[0], 11);
    EXPECT_EQ(buffer[1], 0x8a);
    TelephoneEvent back;
    ASSERT_TRUE(TelephoneEvent::parse(buffer, 4, back));
    EXPECT_EQ(back.event, 11);
    EXPECT_TRUE(back.end);
    EXPECT_EQ(back.volume, 10);
    EXPECT_EQ(back.duration, 1600);
    EXPECT_FALSE(TelephoneEvent::parse(buffer, 3, back));
}

TEST(TelephoneEvent, dtmfCharactersMapToEvents)
{
    const std::pair<char, int> table[] = {{'0', 0}, {'9', 9}, {'*', 10}, {'#', 11}, {'A', 12}, {'b', 13},
                                          {'C', 14}, {'d', 15}, {'F', 16}, {'x', -1}, {'E', -1}};
    for (const auto& [c, e] : table)
        EXPECT_EQ(dtmfEventOf(c), e) << c;
}

} // namespace
} // namespace Vantrel::media
