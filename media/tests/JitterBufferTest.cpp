#include "media/engine/JitterBuffer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace Vantrel::media {
namespace {

void put(JitterBuffer& buffer, std::uint16_t sequence)
{
    const std::uint8_t payload[4] = {static_cast<std::uint8_t>(sequence), 0, 0, 0};
    buffer.insert(sequence, sequence * 160u, 0, payload, sizeof payload, 20, 0);
}

/// Pops until empty; the sequence numbers played, -1 for each loss.
std::vector<int> drain(JitterBuffer& buffer)
{
    std::vector<int> out;
    JitterBuffer::Packet packet;
    for (;;) {
        const auto pop = buffer.pop(packet);
        if (pop == JitterBuffer::Pop::Empty)
            return out;
        out.push_back(pop == JitterBuffer::Pop::Packet ? packet.sequence : -1);
    }
}

TEST(JitterBuffer, waitsForThePreferredDelayThenPlaysInOrder)
{
    JitterBuffer buffer;
    put(buffer, 10);
    JitterBuffer::Packet packet;
    EXPECT_EQ(buffer.pop(packet), JitterBuffer::Pop::Empty);  // 20 ms buffered, 40 wanted
    put(buffer, 12);
    put(buffer, 11);  // reordered
    put(buffer, 11);  // duplicate
    EXPECT_EQ(drain(buffer), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(buffer.statistics().duplicates, 1u);
}

TEST(JitterBuffer, gapIsLostOnceALaterPacketWaits)
{
    JitterBuffer buffer;
    for (std::uint16_t s : {1, 2, 4, 5})
        put(buffer, s);
    EXPECT_EQ(drain(buffer), (std::vector<int>{1, 2, -1, 4, 5}));
    EXPECT_EQ(buffer.statistics().lost, 1u);
    put(buffer, 3);  // too late now
    EXPECT_EQ(buffer.statistics().late, 1u);
}

TEST(JitterBuffer, sequenceWrapKeepsTheOrder)
{
    JitterBuffer buffer;
    for (std::uint16_t s : {65534, 65535, 0, 1})
        put(buffer, s);
    EXPECT_EQ(drain(buffer), (std::vector<int>{65534, 65535, 0, 1}));
}

TEST(JitterBuffer, farJumpStartsOver)
{
    JitterBuffer buffer;
    put(buffer, 100);
    put(buffer, 101);
    (void)drain(buffer);
    put(buffer, 30000);
    put(buffer, 30001);
    EXPECT_EQ(drain(buffer), (std::vector<int>{30000, 30001}));
}

TEST(JitterBuffer, excessDelayIsDiscarded)
{
    JitterBuffer buffer;
    for (std::uint16_t s = 0; s < 20; ++s)  // 400 ms at once after a stall
        put(buffer, s);
    const auto played = drain(buffer);
    EXPECT_GT(buffer.statistics().discarded, 0u);
    EXPECT_EQ(played.back(), 19);
}

// A payload longer than a slot is counted, not silently lost; one that fills it is kept.
TEST(JitterBuffer, oversizedPayloadIsCounted)
{
    JitterBuffer buffer;
    const std::vector<std::uint8_t> payload(4080, 0x5a);
    buffer.insert(1, 160, 0, payload.data(), JitterBuffer::kMaxPayload, 20, 0);
    for (std::size_t size : {JitterBuffer::kMaxPayload + 1, payload.size()})
        buffer.insert(2, 320, 0, payload.data(), size, 20, 0);
    EXPECT_EQ(buffer.statistics().oversized, 2u);
    EXPECT_EQ(buffer.statistics().inserted, 1u);
    EXPECT_EQ(buffer.size(), 1u);
}

} // namespace
} // namespace Vantrel::media
