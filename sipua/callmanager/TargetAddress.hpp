#pragma once
#include "sip/message/NameAddr.hpp"

#include <string>
#include <string_view>

namespace Vantrel {

/// 0 when text is a SIP name-address (or a plain SIP URI), else -60027.
[[nodiscard]] int checkAddress(std::string_view text);

/// What a host passes as a target (a bare user, user@host, or a whole URI) as a full SIP
/// URI text: a URI with a host stays as it is; otherwise "sip:" is put in front and a
/// bare user gets "@" and the account's domain, or its SIP server with the port unless
/// 5060 (IPv6 addresses in brackets). Without a SIP server the target must name its own
/// host. 0 or -60027.
[[nodiscard]] int normaliseTarget(std::string_view target, std::string_view sipServer, int sipServerPort,
                                  std::string_view domain, std::string& out);

/// The address of record of a new account: the user at the domain; at the SIP server
/// (with its port unless 5060) when there is no domain; at the local address (with the
/// local transport port unless 5060) when there is no SIP server. 0 or -60027.
[[nodiscard]] int buildAccountAddress(std::string_view user, std::string_view domain, std::string_view sipServer,
                                      int sipServerPort, std::string_view localAddress, int localPort,
                                      sip::NameAddr& out);

}  // namespace Vantrel
