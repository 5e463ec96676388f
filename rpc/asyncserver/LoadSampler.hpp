#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace VantPBX {

/// Processor times of the whole host, in clock ticks.
struct CpuTimes {
    std::uint64_t idle = 0;   ///< idle and I/O wait
    std::uint64_t total = 0;  ///< every state, idle included
};

/// Reads the first "cpu" line of a /proc/stat text.
[[nodiscard]] std::optional<CpuTimes> parseCpuTimes(const std::string& procStat);
/// Busy share in percent between two samples; 0 when no time passed.
[[nodiscard]] std::int64_t cpuPercent(const CpuTimes& first, const CpuTimes& second);
/// Host processor load in percent measured over 200 ms; -1 when a sample cannot be
/// taken. Blocks the caller for the 200 ms. Thread: any thread.
[[nodiscard]] std::int64_t sampleCpuUsage();

/// Memory in use in percent from a /proc/meminfo text (MemTotal against MemAvailable).
[[nodiscard]] std::optional<std::uint32_t> parseMemoryLoad(const std::string& procMeminfo);
/// Host memory load in percent, 0 when it cannot be read.
[[nodiscard]] std::uint32_t memoryLoadPercent();

} // namespace VantPBX
