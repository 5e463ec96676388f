#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Vantrel::receptionist {

/// One audio frame: bytes and their sampling rate. The buffer grows to the largest frame
/// it carried and is reused. Thread: one caller at a time (the pool serialises).
class VantIVRMediastreamPacket {
public:
    void setDataAndRate(const std::uint8_t* bytes, std::size_t length, int rate);
    bool appendData(const std::uint8_t* bytes, std::size_t length);
    /// Zero-fills `length` bytes of `out` and copies at most that many; the count copied.
    std::size_t readInto(std::uint8_t* out, std::size_t length) const;
    /// `other` becomes a copy of this packet; the length copied.
    std::size_t copyTo(VantIVRMediastreamPacket& other) const;
    /// Zeroes the bytes and empties the packet; the rate stays.
    void clear();
    [[nodiscard]] const std::uint8_t* data() const { return mBytes.data(); }
    [[nodiscard]] std::size_t length() const { return mLength; }
    [[nodiscard]] int rate() const { return mRate; }

private:
    std::vector<std::uint8_t> mBytes;
    std::size_t mLength = 0;
    int mRate = 0;
};

/// Frames handed from the media core's audio thread to the library's media thread: a
/// fixed set of packets moves between a free list and a ready list, so no frame costs an
/// allocation once the packets have reached the frame size. A full pool drops the frame
/// offered; an empty one gives none (the caller sends silence).
/// Thread: any; mMutex makes each hand-over atomic.
class VantIVRAudioPacketPool {
public:
    /// Adds `count` empty packets to the free list.
    void allocate(std::size_t count);
    /// The frame goes into the first free packet; false when none is free.
    bool put(const std::uint8_t* bytes, std::size_t length, int rate);
    /// The first ready frame fills `out` (zeros after its bytes) and its packet is free
    /// again; false when none is ready.
    bool take(std::uint8_t* out, std::size_t length);
    bool takeInto(VantIVRMediastreamPacket& packet);
    /// Drops every packet.
    void clear();
    [[nodiscard]] std::size_t ready() const;
    [[nodiscard]] std::size_t free() const;

private:
    using Packet = std::unique_ptr<VantIVRMediastreamPacket>;
    mutable std::mutex mMutex;
    std::deque<Packet> mFree;  // guarded by mMutex
    std::deque<Packet> mReady; // guarded by mMutex
};

} // namespace Vantrel::receptionist
