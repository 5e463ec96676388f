#pragma once

#include "mediaserver/TransportTuple.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Vantrel {

/// One datagram: a fixed block of kCapacity bytes and the part of it in use.
struct PacketBuffer {
    static constexpr std::uint32_t kCapacity = 6144;

    PacketBuffer() : data(std::make_unique_for_overwrite<std::uint8_t[]>(kCapacity)) {}

    TransportTuple peer;                   ///< destination of a send
    std::unique_ptr<std::uint8_t[]> data;  ///< never zeroed; keeps the bytes of its last use
    std::uint32_t size = 0;                ///< bytes in use
    std::uint32_t offset = 0;              ///< first byte a send transmits
};

/// Process-wide pool of packet buffers with one free list per I/O thread.
/// Thread: `allocate` and `release` from any thread without a lock: they only touch the
/// calling thread's own list; `init` and `clear` only while no other thread uses the pool
/// (before the I/O threads work, after they have been joined). A thread without a list
/// gets fresh buffers and frees what it releases.
class DataPool {
public:
    static DataPool& instance();

    /// Gives each thread total / ids.size() buffers.
    bool init(const std::vector<std::uint32_t>& threadIds, std::uint32_t total);
    [[nodiscard]] PacketBuffer* allocate();
    void release(PacketBuffer* buffer);
    void clear();

    /// Buffers in the calling thread's list (0 when it has none).
    [[nodiscard]] std::size_t freeCount(std::uint32_t threadId) const;
    [[nodiscard]] static std::uint32_t currentThreadId();

    virtual ~DataPool();

private:
    DataPool() = default;
    std::unordered_map<std::uint32_t, std::deque<PacketBuffer*>> mFreeLists;
};

} // namespace Vantrel
