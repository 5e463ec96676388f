#include "sipua/accounts/ExtensionProfile.hpp"

#include <limits>

namespace Vantrel {
namespace {

/// A sip: URI of host and, when it fits a port, port. A port outside 1-65535 is left out
/// rather than cut to 16 bits (70000 would otherwise name port 4464).
sip::Uri hostUri(const std::string& host, int port)
{
    sip::Uri uri;
    uri.scheme = "sip";
    uri.host = host;
    if (port > 0 && port <= std::numeric_limits<std::uint16_t>::max())
        uri.port = static_cast<std::uint16_t>(port);
    return uri;
}

}  // namespace

ExtensionProfile::ExtensionProfile(const std::shared_ptr<sip::UserProfile>& base)
    : sip::UserProfile(base ? *base : sip::UserProfile{})
{
}

void ExtensionProfile::configure(const sip::NameAddr& accountAddress, const std::string& userName,
                                 const std::string& display, const std::string& authenticationName,
                                 const std::string& secret, const std::string& sipDomain, const std::string& server,
                                 int serverPort, const std::string& outboundServer, int outboundServerPort)
{
    user = userName.empty() ? authenticationName : userName;
    authName = authenticationName.empty() ? userName : authenticationName;
    displayName = display;
    password = secret;
    domain = sipDomain;
    sipServer = server;
    sipServerPort = serverPort;

    if (!outboundServer.empty())
        outboundServerUri = hostUri(outboundServer, outboundServerPort);

    // A domain without a SIP server would make a proxy without a host: none is set then.
    if (!domain.empty() && !sipServer.empty())
        outboundProxy = hostUri(sipServer, sipServerPort);
    else if (!outboundServer.empty())
        outboundProxy = outboundServerUri;

    sip::NameAddr from = accountAddress;
    from.displayName = displayName;
    defaultFrom = from;
    setDigestCredential(from.uri.host, authName, password);
    address = from;
}

void ExtensionProfile::setDefaults(bool enableOutbound)
{
    if (!outboundServerUri.host.empty())
        outboundProxy = outboundServerUri;
    expressOutboundAsRouteSet = enableOutbound;
    keepAliveTimeForDatagram = 30;
    keepAliveTimeForStream = 120;
    clientOutboundEnabled = enableOutbound;
}

}  // namespace Vantrel
