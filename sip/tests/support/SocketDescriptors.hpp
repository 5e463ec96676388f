#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sip::test {

/// One socket descriptor of this process and whether a program it starts inherits it.
struct SocketDescriptor {
    int fd;
    bool closeOnExec;
};

/// The port of an IPv4 or IPv6 socket address; 0 for any other family.
inline std::uint16_t portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

/// This process's sockets bound to `port` or connected to it: the listener, the sockets
/// it accepted and the connections made to it. Read from /proc/self/fd, so it sees
/// whatever the code under test opened, however it did.
inline std::vector<SocketDescriptor> socketsOnPort(std::uint16_t port)
{
    std::vector<SocketDescriptor> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return found;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info {};
        if (end == entry->d_name || *end != '\0' || fd == own || ::fstat(static_cast<int>(fd), &info) != 0 ||
            !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        const bool bound = ::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
                           portOf(local) == port;
        const bool connected = ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
                               portOf(peer) == port;
        if (bound || connected)
            found.push_back({static_cast<int>(fd), (::fcntl(static_cast<int>(fd), F_GETFD) & FD_CLOEXEC) != 0});
    }
    ::closedir(folder);
    return found;
}

}  // namespace sip::test
