#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantrel::media {

/// Figures of the jitter buffer, in the form the network statistics report.
struct JitterStatistics {
    std::uint32_t currentBufferMs = 0;
    std::uint32_t preferredBufferMs = 0;
    std::uint64_t inserted = 0;
    std::uint64_t played = 0;
    std::uint64_t lost = 0;        ///< sequence numbers never received by their turn
    std::uint64_t late = 0;        ///< arrived after their turn
    std::uint64_t duplicates = 0;
    std::uint64_t discarded = 0;   ///< dropped to bring the delay down
    std::uint64_t oversized = 0;   ///< payload longer than a slot holds
    std::uint64_t underruns = 0;   ///< playout found nothing to play
};

/// Reorders one stream's encoded packets by sequence number and hands them to playout
/// one at a time. Playout starts once the preferred delay is buffered; a gap is declared
/// lost when a later packet is ready (the caller then conceals); an empty buffer is an
/// underrun. The delay adapts between 40 ms (at least two packets) and 200 ms from the arrival spread, and
/// packets are discarded when the buffer holds more than twice the preferred delay.
/// A new stream (`reset`) starts the ordering afresh. A payload longer than kMaxPayload is
/// dropped and counted as oversized.
/// Thread: not locked; the owning channel guards it.
class JitterBuffer {
public:
    static constexpr std::size_t kCapacity = 64;
    static constexpr std::size_t kMaxPayload = 1500;

    struct Packet {
        std::uint16_t sequence = 0;
        std::uint32_t timestamp = 0;
        std::uint8_t payloadType = 0;
        std::size_t size = 0;
        std::array<std::uint8_t, kMaxPayload> payload{};
    };

    enum class Pop { Packet, Lost, Empty };

    JitterBuffer();

    /// packetMs: the duration of one packet; jitterMs: the current jitter estimate.
    void insert(std::uint16_t sequence, std::uint32_t timestamp, std::uint8_t payloadType, const std::uint8_t* data,
                std::size_t size, std::uint32_t packetMs, std::uint32_t jitterMs);
    /// The next packet in order, or Lost for a gap (the sequence moves past it), or Empty.
    [[nodiscard]] Pop pop(Packet& out);
    void reset();

    [[nodiscard]] const JitterStatistics& statistics() const { return mStatistics; }
    [[nodiscard]] std::size_t size() const { return mCount; }

private:
    [[nodiscard]] std::int64_t unwrap(std::uint16_t sequence) const;
    Packet* find(std::int64_t extended);

    std::vector<Packet> mSlots;
    std::vector<std::int64_t> mKeys;  ///< extended sequence of each slot, -1 when free
    std::size_t mCount = 0;
    bool mStarted = false;     ///< a packet arrived since the last reset
    bool mPlaying = false;     ///< prefetch done
    std::int64_t mNext = 0;    ///< extended sequence to play next
    std::int64_t mHighest = 0;
    std::uint32_t mPacketMs = 20;
    JitterStatistics mStatistics;
};

} // namespace Vantrel::media
