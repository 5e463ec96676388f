#include "media/engine/JitterBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace Vantrel::media {

namespace {
constexpr std::uint32_t kMinDelayMs = 40;
constexpr std::uint32_t kMaxDelayMs = 200;
} // namespace

JitterBuffer::JitterBuffer() : mSlots(kCapacity), mKeys(kCapacity, -1)
{
    mStatistics.preferredBufferMs = 40;
}

void JitterBuffer::reset()
{
    std::fill(mKeys.begin(), mKeys.end(), -1);
    mCount = 0;
    mStarted = false;
    mPlaying = false;
}

std::int64_t JitterBuffer::unwrap(std::uint16_t sequence) const
{
    // The extended number closest to the highest seen.
    const std::int64_t base = mHighest & ~std::int64_t{0xffff};
    std::int64_t candidate = base | sequence;
    if (candidate - mHighest > 0x8000)
        candidate -= 0x10000;
    else if (mHighest - candidate > 0x8000)
        candidate += 0x10000;
    return candidate;
}

JitterBuffer::Packet* JitterBuffer::find(std::int64_t extended)
{
    const std::size_t slot = static_cast<std::size_t>(extended) % kCapacity;
    return mKeys[slot] == extended ? &mSlots[slot] : nullptr;
}

void JitterBuffer::insert(std::uint16_t sequence, std::uint32_t timestamp, std::uint8_t payloadType,
                          const std::uint8_t* data, std::size_t size, std::uint32_t packetMs, std::uint32_t jitterMs)
{
    if (size > kMaxPayload) {
        ++mStatistics.oversized;
        return;
    }
    if (packetMs > 0)
        mPacketMs = packetMs;
    // Preferred delay: one packet plus room for twice the jitter, in whole packets.
    const std::uint32_t wanted = std::clamp(mPacketMs + 2 * jitterMs, kMinDelayMs, kMaxDelayMs);
    mStatistics.preferredBufferMs = std::max(wanted, 2 * mPacketMs);

    std::int64_t extended;
    if (!mStarted) {
        mStarted = true;
        extended = 0x10000 + sequence;  // room below for late packets
        mHighest = extended;
        mNext = extended;
    } else {
        extended = unwrap(sequence);
    }
    if (mPlaying && extended < mNext) {
        ++mStatistics.late;
        return;
    }
    if (extended - mNext >= static_cast<std::int64_t>(kCapacity)) {
        // Far ahead of playout (a jump or a long stall): start over from this packet.
        reset();
        mStarted = true;
        extended = 0x10000 + sequence;
        mHighest = extended;
        mNext = extended;
    }
    if (!mPlaying && extended < mNext)
        mNext = extended;  // reordered before playout began
    const std::size_t slot = static_cast<std::size_t>(extended) % kCapacity;
    if (mKeys[slot] == extended) {
        ++mStatistics.duplicates;
        return;
    }
    if (mKeys[slot] < 0)
        ++mCount;
    mKeys[slot] = extended;
    Packet& packet = mSlots[slot];
    packet.sequence = sequence;
    packet.timestamp = timestamp;
    packet.payloadType = payloadType;
    packet.size = size;
    std::memcpy(packet.payload.data(), data, size);
    mHighest = std::max(mHighest, extended);
    ++mStatistics.inserted;
    mStatistics.currentBufferMs = static_cast<std::uint32_t>(mCount) * mPacketMs;
}

JitterBuffer::Pop JitterBuffer::pop(Packet& out)
{
    const std::uint32_t buffered = static_cast<std::uint32_t>(mCount) * mPacketMs;
    mStatistics.currentBufferMs = buffered;
    if (!mPlaying) {
        if (mCount == 0 || buffered < mStatistics.preferredBufferMs) {
            ++mStatistics.underruns;
            return Pop::Empty;
        }
        mPlaying = true;
    }
    if (mCount == 0) {
        ++mStatistics.underruns;
        return Pop::Empty;
    }
    // Too much delay built up (a burst after a stall): drop the oldest.
    while (buffered > 0 && static_cast<std::uint32_t>(mCount) * mPacketMs > 2 * mStatistics.preferredBufferMs + mPacketMs) {
        if (Packet* old = find(mNext)) {
            (void)old;
            mKeys[static_cast<std::size_t>(mNext) % kCapacity] = -1;
            --mCount;
            ++mStatistics.discarded;
        }
        ++mNext;
    }
    if (Packet* packet = find(mNext)) {
        out = *packet;
        mKeys[static_cast<std::size_t>(mNext) % kCapacity] = -1;
        --mCount;
        ++mNext;
        ++mStatistics.played;
        return Pop::Packet;
    }
    // A gap with later packets waiting: its turn has come, it is lost.
    ++mNext;
    ++mStatistics.lost;
    return Pop::Lost;
}

} // namespace Vantrel::media
