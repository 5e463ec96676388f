#pragma once

#include "moh/SipLibrary.hpp"

#include <memory>
#include <string>

namespace Vantrel::moh {

/// The SIP library the program links (libVantrelServerBase), as the core sees it: one
/// instance made by `initialize` ("Vantrel MOH 8.0", 20 call sessions, no listening
/// transport of its own: each account brings its "UDP:8834"), driven through the exported
/// functions with its handle, its events handed to the core's handler on a thread of
/// this side (the library's delivery thread only queues them, so a core that holds its
/// lock while ending the instance never waits for its own event). Events of an instance
/// that ended are dropped, so none of them reaches the next instance's calls.
/// `localIp` is the address the instance uses for its signalling and media ("0.0.0.0":
/// the host's first IPv4 address).
[[nodiscard]] std::unique_ptr<SipLibrary> makeUserAgentSipLibrary(std::string localIp = "0.0.0.0");

} // namespace Vantrel::moh
