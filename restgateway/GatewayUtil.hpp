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

/// Decimal text with five-digit precision: the fraction rounded to five digits,
/// trailing zeros dropped, a single 0 when none is left (12 gives "12.0",
/// 3.141592 "3.14159", -2.5 "-2.5").
[[nodiscard]] std::string formatDecimal5(double value);
/// "%d D %d H %d M %d S" of the distance between two times in seconds.
void formatUptime(std::uint64_t a, std::uint64_t b, std::string& out);

/// Reads a sign-in name such as "1001@example.com" or "sip:1001@example.com" as a
/// SIP URI: "sip:" is put in front when the text lacks it (false when "sip:" occurs
/// later in the text), and a text without "@" is a user part alone. A user part
/// without a host ("1001", "1001@") is accepted with an empty host, which names no
/// tenant's domain. False when the text does not parse; `out` is then unchanged.
[[nodiscard]] bool checkSipUri(const std::string& text, sip::Uri& out);
/// A tenant's stored SMTP port as a TCP port (0: the mail client's default): nothing for
/// one above 65535, which cut to 16 bits would name some other service of the mail host.
[[nodiscard]] std::optional<std::uint16_t> smtpPortOf(std::int32_t stored);

} // namespace Vantrel
