#include "rpc/support/AllowedCallers.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace Vantrel::rpc {

namespace {

const PeerAddress& loopbackV4()
{
    static const PeerAddress address = *PeerAddress::parse("127.0.0.1");
    return address;
}

const PeerAddress& loopbackV6()
{
    static const PeerAddress address = *PeerAddress::parse("::1");
    return address;
}

bool contains(const std::vector<PeerAddress>& list, const PeerAddress& address)
{
    return std::find(list.begin(), list.end(), address) != list.end();
}

} // namespace

AllowedCallers::AllowedCallers() : mHost(hostAddresses()) {}

AllowedCallers::AllowedCallers(std::vector<PeerAddress> hostAddresses) : mHost(std::move(hostAddresses)) {}

void AllowedCallers::setPbxAddresses(std::string_view pbxIpv4, std::string_view pbxIpv6)
{
    std::vector<PeerAddress> pbx;
    for (const auto text : {pbxIpv4, pbxIpv6}) {
        if (auto address = PeerAddress::parse(text))
            pbx.push_back(*address);
    }
    std::lock_guard lock(mMutex);
    mPbx = std::move(pbx);
}

void AllowedCallers::refreshHostAddresses()
{
    auto host = hostAddresses();
    std::lock_guard lock(mMutex);
    mHost = std::move(host);
}

bool AllowedCallers::isAllowed(std::string_view grpcPeer) const
{
    const auto address = PeerAddress::fromGrpcPeer(grpcPeer);
    return address && isAllowed(*address);
}

bool AllowedCallers::isAllowed(const PeerAddress& address) const
{
    if (address == loopbackV4() || address == loopbackV6())
        return true;
    std::lock_guard lock(mMutex);
    return contains(mHost, address) || contains(mPbx, address);
}

std::vector<PeerAddress> AllowedCallers::hostAddresses()
{
    std::vector<PeerAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            out.push_back(PeerAddress::fromBytes(PeerAddress::Family::V4,
                                                 reinterpret_cast<const std::uint8_t*>(&in->sin_addr)));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            out.push_back(PeerAddress::fromBytes(PeerAddress::Family::V6, in6->sin6_addr.s6_addr));
        }
    }
    freeifaddrs(list);
    return out;
}

} // namespace Vantrel::rpc
