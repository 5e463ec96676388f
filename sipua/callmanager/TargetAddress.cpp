/*
 * Completes a target from the host, or the parts of an account, to a SIP address and checks the
 * result by parsing it. `normaliseTarget` and `normaliseTargetUri` share `complete`, which works
 * on text; the second then parses that text into a URI. The output argument is written only on
 * success, so a caller keeps its old value after a refusal. Nothing is stored between calls.
 */
#include "sipua/callmanager/TargetAddress.hpp"

namespace Vantrel {
namespace {

constexpr int kDefaultSipPort = 5060;

/// A host that holds a colon (IPv6) in brackets, unless it already has them.
std::string bracketed(std::string_view host)
{
    // Any colon counts as IPv6, so the host must come without a port: "::1" becomes "[::1]",
    // "example.com" stays.
    if (host.find(':') == std::string_view::npos || host.starts_with('['))
        return std::string(host);
    return "[" + std::string(host) + "]";
}

std::string withPort(std::string host, int port)
{
    // An IPv6 host must be bracketed before it gets here, or the port would run into the address.
    if (port != kDefaultSipPort)
        host += ":" + std::to_string(port);
    return host;
}

/// A target that is already a SIP URI with a host is used as it is. One without a scheme
/// ("user@host") is completed below, where it only gets the scheme.
bool isFullUri(std::string_view target)
{
    sip::Uri uri;
    return sip::Uri::parse(target, uri) && uri.isSip() && !uri.host.empty();
}

int complete(std::string_view target, std::string_view sipServer, int sipServerPort, std::string_view domain,
             std::string& out)
{
    if (target.empty())
        return kBadTargetAddress;
    std::string text(target);
    if (!isFullUri(target)) {
        // Looked for anywhere in the text, so a name-address with its scheme inside angle brackets
        // does not get a second one.
        const bool hasScheme = text.find("sip:") != std::string::npos || text.find("sips:") != std::string::npos;
        if (!sipServer.empty()) {
            if (!hasScheme)
                text = "sip:" + text;
            if (text.find('@') == std::string::npos) {
                text += "@";
                text += domain.empty() ? withPort(bracketed(sipServer), sipServerPort) : bracketed(domain);
            }
        } else {
            if (text.find('@') == std::string::npos)
                return kBadTargetAddress;
            if (!hasScheme)
                text = "sip:" + text;
        }
    }
    if (checkAddress(text) != 0)
        return kBadTargetAddress;
    out = std::move(text);
    return 0;
}

}  // namespace

int checkAddress(std::string_view text)
{
    sip::NameAddr parsed;
    if (text.empty() || !sip::NameAddr::parse(text, parsed) || parsed.star || !parsed.uri.isSip() ||
        parsed.uri.host.empty())
        return kBadTargetAddress;
    return 0;
}

int normaliseTarget(std::string_view target, std::string_view sipServer, int sipServerPort, std::string_view domain,
                    std::string& out)
{
    return complete(target, sipServer, sipServerPort, domain, out);
}

int normaliseTargetUri(std::string_view target, std::string_view sipServer, int sipServerPort,
                       std::string_view hostOverride, sip::Uri& out)
{
    std::string text;
    if (const int result = complete(target, sipServer, sipServerPort, hostOverride, text); result != 0)
        return result;
    // A bare URI keeps its parameters; read as a name-address they would be the header's.
    sip::Uri uri;
    if (sip::Uri::parse(text, uri)) {
        out = std::move(uri);
        return 0;
    }
    // Reached by a text that is no bare URI, such as one with a display name; only its URI part is
    // handed out.
    sip::NameAddr parsed;
    if (!sip::NameAddr::parse(text, parsed))
        return kBadTargetAddress;
    out = std::move(parsed.uri);
    return 0;
}

int buildAccountAddress(std::string_view user, std::string_view domain, std::string_view sipServer,
                        int sipServerPort, std::string_view localAddress, bool ipv6, int localTransportPort,
                        sip::NameAddr& out)
{
    std::string text = "sip:" + std::string(user) + "@";
    // The server is tested first: without one the local address is used, even when a domain is
    // given.
    if (sipServer.empty()) {
        text += withPort(ipv6 ? bracketed(localAddress) : std::string(localAddress), localTransportPort);
    } else if (!domain.empty()) {
        text += bracketed(domain);
    } else {
        text += withPort(bracketed(sipServer), sipServerPort);
    }
    sip::NameAddr parsed;
    if (checkAddress(text) != 0 || !sip::NameAddr::parse(text, parsed))
        return kBadTargetAddress;
    out = std::move(parsed);
    return 0;
}

}  // namespace Vantrel
