#include "mediaserver/OwnEndpoints.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <ifaddrs.h>
#include <netinet/in.h>

namespace Vantrel {
namespace {

using Bytes = std::array<unsigned char, 16>;

constexpr unsigned kUdp = 1;

boost::asio::ip::address_v6 asV6(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4());
    }
    return address.to_v6();
}

bool loopback(const boost::asio::ip::address_v6& address) {
    if (address.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address).is_loopback();
    }
    return address.is_loopback();
}

/// The addresses of every interface; false when the system would not tell.
bool interfaceAddresses(std::vector<Bytes>& addresses) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            boost::asio::ip::address_v4::bytes_type v4{};
            std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, v4.size());
            addresses.push_back(asV6(boost::asio::ip::address_v4(v4)).to_bytes());
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            Bytes v6{};
            std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, v6.size());
            addresses.push_back(v6);
        }
    }
    ::freeifaddrs(list);
    return true;
}

} // namespace

OwnEndpoints::OwnEndpoints(const MediaServerConfig& config, const MonotonicClock& clock, const PortsManager& ports)
    : mConfig(config), mClock(clock), mPorts(ports), mReadMs(clock.nowMs()) {
    (void)interfaceAddresses(mAddresses);
}

bool OwnEndpoints::contains(const boost::asio::ip::address& address, std::uint16_t port) const {
    if (port < mConfig.portRangeMin || port > mConfig.portRangeMax ||
        mPorts.state(kUdp, port) == PortsManager::State::Free) {
        return false;
    }
    const auto v6 = asV6(address);
    const Bytes bytes = v6.to_bytes();
    if (loopback(v6) || (!mConfig.relayAddress.is_unspecified() && asV6(mConfig.relayAddress).to_bytes() == bytes)) {
        return true;
    }
    std::shared_lock lock(mMutex);
    return std::find(mAddresses.begin(), mAddresses.end(), bytes) != mAddresses.end();
}

bool OwnEndpoints::containsFresh(const boost::asio::ip::address& address, std::uint16_t port) {
    if (port < mConfig.portRangeMin || port > mConfig.portRangeMax) {
        return false;
    }
    const std::uint64_t now = mClock.nowMs();
    bool stale = false;
    {
        std::unique_lock lock(mMutex);
        stale = now < mReadMs || now - mReadMs >= kRefreshMs;
        if (stale) {
            mReadMs = now;   // one reader at a time; the others go on with the last reading
        }
    }
    // Read outside the lock: the I/O threads never wait for the system call.
    if (std::vector<Bytes> addresses; stale && interfaceAddresses(addresses)) {
        std::unique_lock lock(mMutex);
        mAddresses = std::move(addresses);
    }
    return contains(address, port);
}

} // namespace Vantrel
