#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

namespace Vantrel {

/// One row of the Windows-to-IANA time-zone table: the CLDR territory (always "001")
/// and the IANA zone id that ICU understands.
struct WindowsZone {
    std::string_view territory;
    std::string_view zone;
};

/// The table itself, keyed by the exact Windows time-zone name (case-sensitive, no
/// trimming). Built once on first use from a constant list; read-only afterwards.
/// Thread: any thread, no lock.
[[nodiscard]] const std::unordered_map<std::string_view, WindowsZone>& windowsZones();

/// Exact-match look-up; no fallback to a similar name, the territory or UTC.
[[nodiscard]] std::optional<WindowsZone> findWindowsZone(std::string_view windowsName);

}  // namespace Vantrel
