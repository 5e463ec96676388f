#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sip {
class Uri;
}

namespace Vantrel {

/// A new random identifier, 36 characters "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
/// of upper-case hexadecimal digits, from the system's secure random source.
[[nodiscard]] std::string createUuid();

/// Size of an open file in bytes (its position is kept); 0 for no file.
[[nodiscard]] std::int32_t fileSize(std::FILE* file);

/// The non-empty pieces of `text` between any of the characters of `separators`.
[[nodiscard]] std::vector<std::string> splitString(const std::string& text, const std::string& separators);

/// "%d D %d H %d M %d S" of the distance between two times in seconds.
void formatUptime(std::uint64_t a, std::uint64_t b, std::string& out);

/// Processor times as read from the first line of /proc/stat.
struct CpuTimes {
    std::uint64_t idle = 0;   ///< idle and I/O wait
    std::uint64_t kernel = 0; ///< system, interrupts and idle, as the load formula counts it
    std::uint64_t user = 0;   ///< user and nice
};

/// Parses the "cpu" line of /proc/stat text.
[[nodiscard]] std::optional<CpuTimes> parseCpuTimes(const std::string& procStat);
/// Load in percent between two readings: (dK + dU - dI) * 100 / (dK + dU); -1 when undefined.
[[nodiscard]] std::int64_t cpuLoadBetween(const CpuTimes& first, const CpuTimes& second);
/// Reads the processor times twice, 500 ms apart (blocks the caller); -1 on failure.
[[nodiscard]] std::int64_t getCpuUsage();

/// Reads a sign-in name such as "1001@example.com" or "sip:1001@example.com" as a
/// SIP URI: "sip:" is put in front when the text lacks it (false when "sip:" occurs
/// later in the text), and a text without "@" is a user part alone. A user part
/// without a host ("1001", "1001@") is accepted with an empty host, which names no
/// tenant's domain. False when the text does not parse; `out` is then unchanged.
[[nodiscard]] bool checkSipUri(const std::string& text, sip::Uri& out);

} // namespace Vantrel
