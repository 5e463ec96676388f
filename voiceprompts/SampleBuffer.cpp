#include "voiceprompts/SampleBuffer.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Vantrel::voiceprompts {

void SampleBuffer::FreeDeleter::operator()(std::uint8_t* p) const {
    std::free(p);
}

SampleBuffer::SampleBuffer(std::uint32_t capacity) : mCapacity(capacity) {
    if (capacity > 0) {
        mBuffer.reset(static_cast<std::uint8_t*>(std::calloc(capacity, 1)));
        if (!mBuffer) {
            throw std::bad_alloc();
        }
    }
}

std::uint32_t SampleBuffer::roundedCapacity(std::uint32_t requested) {
    if (requested == 0 || requested > kMaxCapacity) {
        return 0;
    }
    return std::bit_ceil(requested);
}

std::uint32_t SampleBuffer::write(const void* data, std::uint32_t length) {
    std::lock_guard lock(mMutex);
    const std::uint32_t queued = mWriteCount - mReadCount;
    const std::uint32_t n = std::min(length, mCapacity - queued);
    if (n == 0) {
        return 0;
    }
    const std::uint32_t at = mWriteCount & (mCapacity - 1);
    const std::uint32_t head = std::min(n, mCapacity - at);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::memcpy(mBuffer.get() + at, bytes, head);
    std::memcpy(mBuffer.get(), bytes + head, n - head);
    mWriteCount += n;
    return n;
}

std::uint32_t SampleBuffer::read(void* dest, std::uint32_t wanted) {
    std::lock_guard lock(mMutex);
    const std::uint32_t n = std::min(wanted, mWriteCount - mReadCount);
    if (n == 0) {
        return 0;
    }
    const std::uint32_t at = mReadCount & (mCapacity - 1);
    const std::uint32_t head = std::min(n, mCapacity - at);
    auto* out = static_cast<std::uint8_t*>(dest);
    std::memcpy(out, mBuffer.get() + at, head);
    std::memcpy(out + head, mBuffer.get(), n - head);
    mReadCount += n;
    if (mReadCount == mWriteCount) {
        mReadCount = 0;
        mWriteCount = 0;
    }
    return n;
}

void SampleBuffer::flush() {
    std::lock_guard lock(mMutex);
    mReadCount = 0;
    mWriteCount = 0;
}

std::uint32_t SampleBuffer::size() const {
    std::lock_guard lock(mMutex);
    return mWriteCount - mReadCount;
}

void SampleBuffer::release() {
    std::lock_guard lock(mMutex);
    mBuffer.reset();
    mCapacity = 0;
    mReadCount = 0;
    mWriteCount = 0;
}

std::uint32_t SampleBuffer::capacity() const {
    std::lock_guard lock(mMutex);
    return mCapacity;
}

}  // namespace Vantrel::voiceprompts
