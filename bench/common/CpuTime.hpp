#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::bench {

/// CPU time (user + system) in a /proc stat file (a process or one thread), in
/// milliseconds; 0 when it cannot be read.
[[nodiscard]] double statCpuMs(const std::string& path);
/// CPU time of a process (all its threads), in milliseconds.
[[nodiscard]] double processCpuMs(int pid);
/// CPU time of a process and of its child processes now living (a server that forks
/// its workers), in milliseconds.
[[nodiscard]] double processTreeCpuMs(int pid);
/// CPU time of the given threads of this process, in milliseconds.
[[nodiscard]] double threadsCpuMs(const std::vector<std::uint32_t>& tids);
/// The ids of this process's threads now.
[[nodiscard]] std::vector<std::uint32_t> ownThreadIds();

} // namespace Vantrel::bench
