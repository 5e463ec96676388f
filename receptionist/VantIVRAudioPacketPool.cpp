/*
 * Carries audio frames from one thread to another by copying them into packets that circulate
 * between two queues. put fills the oldest free packet and queues it as ready; take and takeInto
 * copy out the oldest ready one and return it to the free queue. allocate has to run first, since
 * a pool starts with no packets and refuses every frame until it has some.
 */
#include "receptionist/VantIVRAudioPacketPool.hpp"

#include <algorithm>
#include <cstring>

namespace Vantrel::receptionist {

void VantIVRMediastreamPacket::setDataAndRate(const std::uint8_t* bytes, std::size_t length, int rate)
{
    // The buffer never shrinks, so its size can exceed the frame: after 320 bytes and then 160, it
    // stays 320 long and only the first 160 count. Readers have to go by mLength.
    if (mBytes.size() < length) {
        mBytes.assign(length, 0);
    }
    std::copy_n(bytes, length, mBytes.begin());
    mLength = length;
    mRate = rate;
}

bool VantIVRMediastreamPacket::appendData(const std::uint8_t* bytes, std::size_t length)
{
    if (mBytes.size() < mLength + length) {
        mBytes.resize(mLength + length, 0);
    }
    std::copy_n(bytes, length, mBytes.begin() + static_cast<std::ptrdiff_t>(mLength));
    mLength += length;
    return true;
}

std::size_t VantIVRMediastreamPacket::readInto(std::uint8_t* out, std::size_t length) const
{
    std::memset(out, 0, length);
    // A 160-byte frame read into 320 bytes leaves 160 zeros at the end; a longer frame is cut at
    // length, and take does not keep the rest.
    const auto count = std::min(length, mLength);
    std::copy_n(mBytes.begin(), count, out);
    return count;
}

std::size_t VantIVRMediastreamPacket::copyTo(VantIVRMediastreamPacket& other) const
{
    other.setDataAndRate(mBytes.data(), mLength, mRate);
    return mLength;
}

void VantIVRMediastreamPacket::clear()
{
    std::fill(mBytes.begin(), mBytes.end(), 0);
    mLength = 0;
}

void VantIVRAudioPacketPool::allocate(std::size_t count)
{
    std::lock_guard lock(mMutex);
    for (std::size_t i = 0; i < count; ++i) {
        mFree.push_back(std::make_unique<VantIVRMediastreamPacket>());
    }
}

bool VantIVRAudioPacketPool::put(const std::uint8_t* bytes, std::size_t length, int rate)
{
    std::lock_guard lock(mMutex);
    if (mFree.empty()) {
        return false;
    }
    auto packet = std::move(mFree.front());
    mFree.pop_front();
    packet->setDataAndRate(bytes, length, rate);
    mReady.push_back(std::move(packet));
    return true;
}

bool VantIVRAudioPacketPool::take(std::uint8_t* out, std::size_t length)
{
    std::lock_guard lock(mMutex);
    if (mReady.empty()) {
        return false;
    }
    auto packet = std::move(mReady.front());
    mReady.pop_front();
    (void)packet->readInto(out, length);
    mFree.push_back(std::move(packet));
    return true;
}

bool VantIVRAudioPacketPool::takeInto(VantIVRMediastreamPacket& target)
{
    std::lock_guard lock(mMutex);
    if (mReady.empty()) {
        return false;
    }
    auto packet = std::move(mReady.front());
    mReady.pop_front();
    (void)packet->copyTo(target);
    mFree.push_back(std::move(packet));
    return true;
}

void VantIVRAudioPacketPool::clear()
{
    std::lock_guard lock(mMutex);
    // Packets are destroyed, not recycled, so put fails until allocate is called again.
    mFree.clear();
    mReady.clear();
}

std::size_t VantIVRAudioPacketPool::ready() const
{
    std::lock_guard lock(mMutex);
    return mReady.size();
}

std::size_t VantIVRAudioPacketPool::free() const
{
    std::lock_guard lock(mMutex);
    return mFree.size();
}

} // namespace Vantrel::receptionist
