#include "callqueue/QueueAddress.hpp"

#include <algorithm>
#include <cctype>

namespace Vantrel::callqueue {
namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool validPort(std::string_view port)
{
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

/// Splits "host[:port]" (IPv6 in brackets) after the parameters are cut off.
bool splitHostPort(std::string_view text, QueueAddress& out)
{
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        out.host = std::string(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        out.host = std::string(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    if (out.host.empty() || out.host == "[]") {
        return false;
    }
    if (rest.empty()) {
        out.port.clear();
        return true;
    }
    if (!rest.starts_with(':') || !validPort(rest.substr(1))) {
        return false;
    }
    out.port = std::string(rest.substr(1));
    return true;
}

} // namespace

std::string QueueAddress::userAtHost() const
{
    return user + "@" + host;
}

std::string QueueAddress::uri() const
{
    return scheme + ":" + userAtHost() + (port.empty() ? "" : ":" + port);
}

std::string QueueAddress::dialTarget() const
{
    return scheme == "sip" ? uri().substr(4) : uri();
}

std::string QueueAddress::referTarget() const
{
    return scheme == "sips" ? uri() : user;
}

bool parseQueueAddress(std::string_view text, QueueAddress& out)
{
    if (const auto open = text.find('<'); open != std::string_view::npos) {
        const auto close = text.find('>', open);
        if (close == std::string_view::npos) {
            return false;
        }
        text = text.substr(open + 1, close - open - 1);
    }
    // A colon before the "@" (or with none) ends the scheme; one after it starts the port,
    // whatever the length of the user or host.
    const auto at = text.find('@');
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && (at == std::string_view::npos || colon < at)) {
        out.scheme = lowered(text.substr(0, colon));
        text = text.substr(colon + 1);
    } else {
        out.scheme = "sip";
    }
    if (out.scheme != "sip" && out.scheme != "sips") {
        return false;
    }
    const auto sign = text.find('@');
    if (sign == std::string_view::npos) {
        return false;
    }
    const std::string_view userInfo = text.substr(0, sign);
    out.user = std::string(userInfo.substr(0, userInfo.find(':')));
    if (out.user.empty()) {
        return false;
    }
    std::string_view hostPort = text.substr(sign + 1);
    hostPort = hostPort.substr(0, hostPort.find_first_of(";?"));
    return splitHostPort(hostPort, out);
}

} // namespace Vantrel::callqueue
