#include "pbx/provider/TrunkUri.hpp"

namespace VantPBX {

sip::Uri trunkUri(const Vantrel::ProviderRecord& provider)
{
    sip::Uri uri;
    uri.scheme = "sip";
    if (provider.requireRegister)
        uri.user = provider.authId;
    uri.host = provider.hostName;
    // A bare IPv6 address becomes a reference so that the port cannot be read into it.
    if (uri.host.find(':') != std::string::npos && uri.host.front() != '[')
        uri.host = "[" + uri.host + "]";
    if (provider.port > 0 && provider.port <= 65535 && provider.port != 5060)
        uri.port = static_cast<std::uint16_t>(provider.port);
    return uri;
}

} // namespace VantPBX
