#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace Vantrel::voiceprompts {

/// Byte ring of queued 8 kHz PCM between the queuing side (the host's IVR threads) and
/// the pulling side (the host's audio callback). The capacity is 0 or a power of two;
/// the running write and read counts wrap modulo 2^32 and are used only through their
/// difference; a read that empties the ring puts both back to 0.
/// Thread: any thread; every member is guarded by mMutex, held only for the arithmetic
/// and the copies. Owns its bytes. Writes past the free space are dropped silently.
class SampleBuffer {
public:
    /// capacity must be 0 or a power of two (see roundedCapacity); std::bad_alloc when
    /// the bytes cannot be had.
    explicit SampleBuffer(std::uint32_t capacity);

    /// The requested size rounded up to a power of two (0 and powers of two unchanged);
    /// sizes above 2^31 have no 32-bit power of two and are the caller's to refuse.
    [[nodiscard]] static std::uint32_t roundedCapacity(std::uint32_t requested);
    static constexpr std::uint32_t kMaxCapacity = 0x80000000u;

    /// Copies as much of data as fits; returns the number of bytes queued.
    std::uint32_t write(const void* data, std::uint32_t length);
    /// Moves up to wanted queued bytes to dest (at most two copies, no allocation);
    /// returns the number moved, 0 when nothing is queued.
    std::uint32_t read(void* dest, std::uint32_t wanted);
    /// Discards everything queued.
    void flush();
    /// Bytes queued.
    [[nodiscard]] std::uint32_t size() const;
    /// Releases the bytes; the ring then behaves as one of capacity 0.
    void release();

    [[nodiscard]] std::uint32_t capacity() const;

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const;
    };

    mutable std::mutex mMutex;
    // calloc: a large ring is zero-filled lazily by the kernel, not touched up front.
    std::unique_ptr<std::uint8_t, FreeDeleter> mBuffer;
    std::uint32_t mCapacity;
    std::uint32_t mWriteCount = 0;
    std::uint32_t mReadCount = 0;
};

}  // namespace Vantrel::voiceprompts
