#include "sipua/callmanager/TargetAddress.hpp"

#include "sipua/api/ApiResult.hpp"

namespace Vantrel {
namespace {

constexpr int kDefaultSipPort = 5060;
constexpr int kInvalid = toInt(ApiResult::InvalidSipAddress);

std::string bracketed(std::string_view host)
{
    if (host.find(':') != std::string_view::npos && host.front() != '[')
        return "[" + std::string(host) + "]";
    return std::string(host);
}

std::string withPort(std::string_view host, int port)
{
    std::string text = bracketed(host);
    if (port != kDefaultSipPort && port > 0)
        text += ":" + std::to_string(port);
    return text;
}

bool isSipUriWithHost(std::string_view text)
{
    sip::Uri uri;
    return sip::Uri::parse(text, uri) && uri.isSip() && !uri.host.empty();
}

}  // namespace

int checkAddress(std::string_view text)
{
    sip::NameAddr address;
    if (text.empty() || !sip::NameAddr::parse(text, address) || !address.uri.isSip() || address.uri.host.empty())
        return kInvalid;
    return 0;
}

int normaliseTarget(std::string_view target, std::string_view sipServer, int sipServerPort, std::string_view domain,
                    std::string& out)
{
    std::string text;
    const bool hasScheme = target.find("sip:") != std::string_view::npos;
    if (isSipUriWithHost(target)) {
        text = target;
    } else if (!sipServer.empty()) {
        text = hasScheme ? std::string(target) : "sip:" + std::string(target);
        if (target.find('@') == std::string_view::npos)
            text += "@" + (domain.empty() ? withPort(sipServer, sipServerPort) : bracketed(domain));
    } else {
        if (target.find('@') == std::string_view::npos)
            return kInvalid;
        text = hasScheme ? std::string(target) : "sip:" + std::string(target);
    }
    if (checkAddress(text) != 0)
        return kInvalid;
    out = std::move(text);
    return 0;
}

int buildAccountAddress(std::string_view user, std::string_view domain, std::string_view sipServer, int sipServerPort,
                        std::string_view localAddress, int localPort, sip::NameAddr& out)
{
    std::string text = "sip:" + std::string(user) + "@";
    if (sipServer.empty())
        text += withPort(localAddress, localPort);
    else if (!domain.empty())
        text += bracketed(domain);
    else
        text += withPort(sipServer, sipServerPort);
    sip::NameAddr address;
    if (checkAddress(text) != 0 || !sip::NameAddr::parse(text, address))
        return kInvalid;
    out = std::move(address);
    return 0;
}

}  // namespace Vantrel
