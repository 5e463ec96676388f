#pragma once

#include <string>

namespace Vantrel::certmaker {

/// What a SIP domain text names; it decides the subjectAltName type.
enum class DomainKind { Invalid, HostName, Ipv4, Ipv6 };

/// The longest domain text accepted (the window's limit).
inline constexpr std::size_t kMaxDomainLength = 64;

/// A host name (labels of letters, digits and inner hyphens, separated by single dots,
/// the last one not all digits, RFC 1123 section 2.1), or a numeric IPv4 or IPv6
/// address; at most kMaxDomainLength
/// characters. The file names are built from the text, so nothing else is let through.
[[nodiscard]] DomainKind classifyDomain(const std::string& domain);

} // namespace Vantrel::certmaker
