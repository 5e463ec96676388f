#include "common/util/testing/FreePort.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace Vantrel::test {

std::uint16_t freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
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
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::uint16_t freeUdpPortBlock(unsigned count, unsigned low, unsigned high)
{
    if (count == 0 || high <= low + count)
        return 0;
    std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(low / 2, (high - count) / 2);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto first = static_cast<std::uint16_t>(pick(generator) * 2);
        std::vector<int> probes;
        bool free = true;
        for (unsigned i = 0; i < count && free; ++i) {
            // A dual-stack socket on :: takes the port on both families, as a relay does.
            const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                free = false;
                break;
            }
            probes.push_back(fd);
            int off = 0;
            (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            address.sin6_port = htons(static_cast<std::uint16_t>(first + i));
            free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        for (int fd : probes)
            ::close(fd);
        if (free)
            return first;
    }
    return 0;
}

} // namespace Vantrel::test
