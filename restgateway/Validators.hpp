#pragma once

#include <array>
#include <string>

namespace Vantrel {

/// Checks of REST input values. Each is a pure function answering true or
/// false; the caller sends the refusal. Pattern checks take the text up to its
/// first NUL and require the whole text to match.
/// Thread: any thread.

/// An IPv4 or IPv6 address text, not "0.0.0.0" nor "255.255.255.255"; the
/// empty text only when `allowEmpty`.
[[nodiscard]] bool isValidIpAddress(const std::string& text, bool allowEmpty);
/// At least 6 bytes from at least three of: digit, lower-case, upper-case, other.
[[nodiscard]] bool isStrongPassword(const std::string& password);
/// Up to 16 decimal digits, the empty text included.
[[nodiscard]] bool isDigits16(const std::string& text);
/// http, https or ftp URL with a host name, localhost or dotted IPv4 address.
[[nodiscard]] bool isValidUrl(const std::string& text);
/// A lower-case SIP domain: labels of letters and digits joined by "-" or ".",
/// a top label of 2 to 5 letters, labels up to 63 and names up to 253 characters.
[[nodiscard]] bool isValidDomain(const std::string& text);
/// 3 to 64 ASCII letters and digits.
[[nodiscard]] bool isValidAccountName(const std::string& text);
/// 1 to 64 ASCII letters, digits, hyphens and underscores.
[[nodiscard]] bool isValidName(const std::string& text);

/// Start and end texts of the seven days, Monday first: start, end, start, ...
using OfficeHoursTexts = std::array<std::string, 14>;
/// Every day closed (both empty) or open with a valid time range of 4 or 5 byte texts.
[[nodiscard]] bool isValidOfficeHours(const OfficeHoursTexts& days);
/// "H:MM" or "HH:MM" times, hours 0..24, minutes 0..59, end not before start;
/// both empty is a closed day.
[[nodiscard]] bool isValidTimeRange(const std::string& start, const std::string& end);

} // namespace Vantrel
