#pragma once
#include "sip/message/NameAddr.hpp"
#include "sip/message/Uri.hpp"

#include <string>
#include <string_view>

namespace Vantrel {

/// Result of a target that names no reachable address.
inline constexpr int kBadTargetAddress = -60027;

/// 0 when the text parses as a SIP name-address (a bare URI included), else -60027.
[[nodiscard]] int checkAddress(std::string_view text);

/// Completes what a host passes as a call, transfer, subscription or message target: a
/// full SIP URI with a host stays as it is; otherwise the account's SIP server completes
/// it (with the domain as the host when the account has one, else the server and its port
/// unless 5060; addresses holding a colon in brackets); without a server the text must
/// carry its own host. 0 and the URI text, or -60027.
[[nodiscard]] int normaliseTarget(std::string_view target, std::string_view sipServer, int sipServerPort,
                                  std::string_view domain, std::string& out);
/// The same with a URI as result and `hostOverride` in the domain's place.
[[nodiscard]] int normaliseTargetUri(std::string_view target, std::string_view sipServer, int sipServerPort,
                                     std::string_view hostOverride, sip::Uri& out);

/// The address of record of a new account: the user at its domain (no port), else at its
/// SIP server (port unless 5060), else at the library's local address and transport port
/// (unless 5060; the local address bracketed on IPv6). 0 with the name-address, or -60027.
[[nodiscard]] int buildAccountAddress(std::string_view user, std::string_view domain, std::string_view sipServer,
                                      int sipServerPort, std::string_view localAddress, bool ipv6,
                                      int localTransportPort, sip::NameAddr& out);

}  // namespace Vantrel
