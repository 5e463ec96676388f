#pragma once

#include "sip/dum/Profile.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/Uri.hpp"
#include "sip/transport/Tuple.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VantPBX {

/// One place a call, message or subscription is sent: the request URI, the Route set, the
/// To address, the identity to send with and the two tenants (either may be empty: the
/// tenant is then found from the domain of the matching URI). A registered phone that can
/// be reached only over the connection it registered on (outbound, WebSocket) carries that
/// flow: whatever is sent to it must leave over it.
struct RouteTarget {
    std::string callerTenant;
    std::string targetTenant;
    sip::Uri requestUri;
    std::vector<sip::NameAddr> routes;
    sip::NameAddr toAor;
    std::shared_ptr<sip::UserProfile> userProfile;
    std::optional<sip::Tuple> flow;
};

} // namespace VantPBX
