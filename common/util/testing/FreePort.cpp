#include "common/util/testing/FreePort.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace Vantrel::test {

namespace {

constexpr unsigned kLeaseCell = 64;  ///< ports per lock file

/// Takes the flocks of every cell that [first, first + count) touches; empty (and nothing
/// held) when one is held elsewhere or its file cannot be opened.
std::vector<int> lockCells(unsigned first, unsigned count)
{
    const auto folder = std::filesystem::temp_directory_path() / "vantrel-test-udp-leases";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Every user of the machine's tests shares the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::all, error);
    std::vector<int> locks;
    for (unsigned cell = first / kLeaseCell; cell <= (first + count - 1) / kLeaseCell; ++cell) {
        const std::string path = (folder / std::to_string(cell)).string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0)
                ::close(fd);
            for (const int held : locks)
                ::close(held);
            return {};
        }
        locks.push_back(fd);
    }
    return locks;
}

/// An IPv4 socket address: `host` in host order (INADDR_LOOPBACK, INADDR_ANY), `port` 0
/// for one the system picks.
sockaddr_in ipv4Address(in_addr_t host, std::uint16_t port = 0)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    return address;
}

/// Whether `count` ports from `first` can each be bound now, dual-stack on :: as a relay
/// binds them. Each probe is let go before the next: holding the whole block while probing
/// took a run of ports from the programs of the tests beside this one, and a library
/// instance binding its call's pairs there failed every pair it tried.
bool blockBindable(std::uint16_t first, unsigned count)
{
    bool free = true;
    for (unsigned i = 0; i < count && free; ++i) {
        const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            free = false;
            break;
        }
        int off = 0;
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<std::uint16_t>(first + i));
        free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
    }
    return free;
}

} // namespace

std::uint16_t freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = ipv4Address(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::uint16_t freeTcpPortBelowEphemeral(unsigned low, unsigned high)
{
    if (high <= low || high > 65536)
        return 0;
    std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(low, high - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(generator));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address = ipv4Address(INADDR_ANY, port);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (bound)
            return port;
    }
    return 0;
}

std::uint16_t freeTcpAndUdpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::uint16_t port = freeTcpPort();
        if (port != 0 && canBindLoopback(SOCK_DGRAM, port))
            return port;
    }
    return 0;
}

std::vector<std::uint16_t> freeUdpPorts(std::size_t count)
{
    std::vector<int> sockets;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockets.push_back(fd);
        sockaddr_in address = ipv4Address(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            break;
        ports.push_back(ntohs(address.sin_port));
    }
    for (const int fd : sockets)
        ::close(fd);
    if (ports.size() != count)
        ports.clear();
    return ports;
}

bool canBindLoopback(int socketType, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = ipv4Address(INADDR_LOOPBACK, port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::uint16_t freeUdpPortBlock(unsigned count, unsigned low, unsigned high)
{
    // Leased for the look alone: a block another test holds is passed by.
    return leaseUdpPortBlock(count, low, high).first();
}

UdpPortLease::~UdpPortLease()
{
    release();
}

UdpPortLease::UdpPortLease(UdpPortLease&& other) noexcept
    : mFirst(std::exchange(other.mFirst, 0)), mLocks(std::move(other.mLocks))
{
    other.mLocks.clear();
}

UdpPortLease& UdpPortLease::operator=(UdpPortLease&& other) noexcept
{
    if (this != &other) {
        release();
        mFirst = std::exchange(other.mFirst, 0);
        mLocks = std::move(other.mLocks);
        other.mLocks.clear();
    }
    return *this;
}

void UdpPortLease::release()
{
    for (const int fd : mLocks)
        ::close(fd);
    mLocks.clear();
    mFirst = 0;
}

UdpPortLease leaseUdpPortBlock(unsigned count, unsigned low, unsigned high)
{
    UdpPortLease lease;
    if (count == 0 || high <= low + count)
        return lease;
    std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(low / 2, (high - count) / 2);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto first = static_cast<std::uint16_t>(pick(generator) * 2);
        std::vector<int> locks = lockCells(first, count);
        if (locks.empty())
            continue;
        if (!blockBindable(first, count)) {
            for (const int fd : locks)
                ::close(fd);
            continue;
        }
        lease.mFirst = first;
        lease.mLocks = std::move(locks);
        return lease;
    }
    return lease;
}

EphemeralPorts ephemeralPorts()
{
    EphemeralPorts ports;
    unsigned first = 0;
    unsigned last = 0;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range >> first >> last && first <= last) {
        ports.first = first;
        ports.last = last;
    }
    return ports;
}

UdpPortLease leaseUdpPortBlockAboveEphemeral(unsigned count)
{
    const unsigned low = (ephemeralPorts().last + 2) / 2 * 2;
    if (low + count * 4 <= 65536)
        return leaseUdpPortBlock(count, low, 65536);
    return leaseUdpPortBlock(count);
}

} // namespace Vantrel::test
