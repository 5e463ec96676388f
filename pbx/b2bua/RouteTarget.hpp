#pragma once

#include "sip/dum/Profile.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/Uri.hpp"

#include <memory>
#include <string>
#include <vector>

namespace VantPBX {

/// One place a call, message or subscription is sent: the request URI, the Route set, the
/// To address, the identity to send with and the two tenants (either may be empty: the
/// tenant is then found from the domain of the matching URI).
struct RouteTarget {
    std::string callerTenant;
    std::string targetTenant;
    sip::Uri requestUri;
    std::vector<sip::NameAddr> routes;
    sip::NameAddr toAor;
    std::shared_ptr<sip::UserProfile> userProfile;
};

} // namespace VantPBX
