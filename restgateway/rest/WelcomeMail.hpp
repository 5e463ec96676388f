#pragma once

#include "common/records/TenantInfo.hpp"
#include "dataaccess/records/ExtensionRecord.hpp"
#include "dataaccess/records/SystemRecords.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {

class DAO;

/// The mail that tells a new extension's owner where and how to register.
/// Thread: any thread; sending blocks on the SMTP exchange.
namespace WelcomeMail {

/// The transport a phone should use: the first UDP of `transports`, else the
/// first TCP, TLS, WS, WSS. `protocol` is the upper-case name; false when none
/// matches.
[[nodiscard]] bool selectMailTransport(const std::vector<TransportKey>& transports, std::string& protocol,
                                       std::uint32_t& port);

/// The body, UTF-8: Chinese for the region "China" or "中国" (any case), English otherwise.
[[nodiscard]] std::string body(const TenantInfo& tenant, const ExtensionRecord& extension,
                               const std::string& server, const std::string& protocol, std::uint32_t port);

/// Whether create posts a mail: the tenant has a mail server with an account
/// and the extension an address.
[[nodiscard]] bool wanted(const TenantInfo& tenant, const ExtensionRecord& extension);

/// Reads the system's address and transports and sends the mail; nothing is
/// sent without an address, a transport or a readable SMTP password. The
/// outcome is logged without the password.
void send(DAO& dao, const TenantInfo& tenant, const ExtensionRecord& extension);

} // namespace WelcomeMail
} // namespace Vantrel
