#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// Local time of a tenant to UTC: parses `localTime` with the ICU pattern `pattern` in
/// the IANA zone of the Windows zone name `windowsZone` and writes the instant as
/// "yyyy-MM-dd HH:mm:ss" in UTC. False for an unknown zone, unparsable text or any ICU
/// error. Thread: any thread.
[[nodiscard]] bool formatDateTime(const std::string& localTime, const std::string& windowsZone,
                                  const std::string& pattern, std::string& out);

/// UTC seconds to a tenant's local time: the instant written in `windowsZone` with the
/// root locale's best pattern for the skeleton `pattern`. The pattern must also read
/// text of the shape "2024-01-31 23:59:59", as it first parses the UTC form.
/// False for an unknown zone or any ICU error. Thread: any thread.
[[nodiscard]] bool formatTimeInZone(std::uint64_t secondsSinceEpoch, const std::string& windowsZone,
                                    const std::string& pattern, std::string& out);

} // namespace Vantrel
