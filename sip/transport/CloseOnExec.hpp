#pragma once

namespace sip {

/// Marks a descriptor close-on-exec, so a program the process starts (a tool, a test
/// peer) does not inherit it and keep its port bound once we have let go. Boost.Asio
/// opens and accepts without SOCK_CLOEXEC; call this straight after its open() or accept.
/// False (errno set) when the flag could not be read or set.
/// Thread: any thread.
[[nodiscard]] bool setCloseOnExec(int fd);

}  // namespace sip
