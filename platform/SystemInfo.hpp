#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::platform {

/// Processor times of the whole host, in clock ticks, from the "cpu" line of /proc/stat.
struct CpuTimes {
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    std::uint64_t iowait = 0;
    std::uint64_t irq = 0;
    std::uint64_t softirq = 0;
    std::uint64_t steal = 0;

    [[nodiscard]] std::uint64_t busy() const { return user + nice + system + irq + softirq + steal; }
    [[nodiscard]] std::uint64_t total() const { return busy() + idle + iowait; }
};

/// Processor time used by this process, in microseconds, from /proc/self/stat.
struct ProcessTimes {
    std::uint64_t userMicros = 0;
    std::uint64_t kernelMicros = 0;
};

/// Memory figures of the host in bytes, from /proc/meminfo.
struct MemoryStatus {
    std::uint64_t totalPhysical = 0;
    std::uint64_t availablePhysical = 0;
    std::uint64_t totalSwap = 0;
    std::uint64_t freeSwap = 0;

    /// Percentage of physical memory in use, 0 to 100.
    [[nodiscard]] unsigned memoryLoad() const;
};

/// Parsers over the text of the /proc files; false when the text lacks the figures.
[[nodiscard]] bool parseCpuTimes(std::string_view procStat, CpuTimes& out);
[[nodiscard]] bool parseProcessTimes(std::string_view procSelfStat, long ticksPerSecond, ProcessTimes& out);
[[nodiscard]] bool parseMemoryStatus(std::string_view procMeminfo, MemoryStatus& out);

/// The same figures read from the running system.
[[nodiscard]] bool readCpuTimes(CpuTimes& out);
[[nodiscard]] bool readProcessTimes(ProcessTimes& out);
[[nodiscard]] bool readMemoryStatus(MemoryStatus& out);

/// Percentage of processor time spent busy between two samples, 0 to 100.
[[nodiscard]] unsigned cpuLoad(const CpuTimes& earlier, const CpuTimes& later);

/// Numeric addresses (IPv4 dotted, IPv6 without zone) of every interface of the host
/// that is up, loopback included; taken from the interfaces, never from the host name.
[[nodiscard]] std::vector<std::string> hostAddresses();

/// Full path of the running program (/proc/self/exe); empty when unreadable.
[[nodiscard]] std::string programPath();
/// Folder that holds the running program, without a trailing slash.
[[nodiscard]] std::string programDirectory();
/// Makes the program's folder the current directory; false when that fails.
[[nodiscard]] bool enterProgramDirectory();

/// Reads a whole (small) file; false when it cannot be opened.
[[nodiscard]] bool readTextFile(const std::string& path, std::string& out);

} // namespace Vantrel::platform
