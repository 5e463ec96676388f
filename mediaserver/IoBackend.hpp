#pragma once

#include <cstdint>
#include <string_view>

namespace Vantrel {

/// How the relay's I/O threads wait for and move datagrams.
/// `Epoll`: one edge-triggered epoll set shared by every thread, recvmmsg per ready socket
/// and one sendto per datagram. `IoUring`: one io_uring per thread with a multishot receive
/// per socket into a ring of provided buffers; the sends of a turn leave with the next
/// submission, so one system call serves a whole batch. `Automatic`: io_uring when this
/// system lets the process set it up, else epoll.
enum class IoBackend : std::int32_t { Automatic = 0, Epoll = 1, IoUring = 2 };

/// The setting's text: "auto", "epoll", "io_uring".
[[nodiscard]] constexpr std::string_view toString(IoBackend backend) {
    switch (backend) {
    case IoBackend::Epoll:
        return "epoll";
    case IoBackend::IoUring:
        return "io_uring";
    case IoBackend::Automatic:
        break;
    }
    return "auto";
}

/// Reads the setting's text; false (and `out` untouched) for any other text.
[[nodiscard]] constexpr bool parseIoBackend(std::string_view text, IoBackend& out) {
    for (const IoBackend backend : {IoBackend::Automatic, IoBackend::Epoll, IoBackend::IoUring}) {
        if (text == toString(backend)) {
            out = backend;
            return true;
        }
    }
    return false;
}

} // namespace Vantrel
