#pragma once

#include "receptionist/SipLibrary.hpp"

#include <memory>

namespace Vantrel::receptionist {

/// The server's SIP library: the linked user-agent library through `UserAgentHost`, with
/// a prompt channel for every answered call whose frames the library pulls as it sends.
[[nodiscard]] std::unique_ptr<SipLibrary> makeUserAgentSipLibrary();

} // namespace Vantrel::receptionist
