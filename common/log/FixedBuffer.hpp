#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace Vantrel {

/// A fixed-size byte buffer with a write position. append copies a piece only when
/// more bytes are free than the piece holds (at least one byte stays free).
/// Thread: owned by one thread at a time.
class FixedBuffer {
public:
    explicit FixedBuffer(std::size_t capacity) : mData(std::make_unique<char[]>(capacity)), mCapacity(capacity) {}

    bool append(const char* data, std::size_t length)
    {
        if (available() <= length) {
            return false;
        }
        std::memcpy(mData.get() + mLength, data, length);
        mLength += length;
        return true;
    }
    [[nodiscard]] const char* data() const { return mData.get(); }
    [[nodiscard]] char* current() { return mData.get() + mLength; }
    void add(std::size_t length) { mLength += length; }
    [[nodiscard]] std::size_t length() const { return mLength; }
    [[nodiscard]] std::size_t available() const { return mCapacity - mLength; }
    [[nodiscard]] std::size_t capacity() const { return mCapacity; }
    /// Moves the position back to the start; the bytes stay.
    void reset() { mLength = 0; }

private:
    std::unique_ptr<char[]> mData;
    std::size_t mCapacity;
    std::size_t mLength = 0;
};

} // namespace Vantrel
