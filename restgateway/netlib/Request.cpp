#include "restgateway/netlib/Request.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <cctype>
#include <limits>

namespace netlib {

namespace {

/// Standard unsigned decimal conversion: skips leading white space, reads the
/// digits that follow. `overflow` is set when the number does not fit `limit`.
std::uint64_t readLeadingNumber(const std::string& text, std::uint64_t limit, bool& overflow)
{
    overflow = false;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (value > (limit - digit) / 10) {
            overflow = true;
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::string Request::sourceAddress() const
{
    // The port follows the last colon, so IPv6 addresses stay whole.
    const auto colon = mSource.rfind(':');
    return colon == std::string::npos ? mSource : mSource.substr(0, colon);
}

std::string Request::getHeader(const std::string& name, const std::string& defaultValue) const
{
    for (const auto& [key, value] : mHeaders)
        if (boost::algorithm::iequals(key, name))
            return value;
    return defaultValue;
}

void Request::getHeaderNumber(const std::string& name, std::uint64_t& value) const
{
    bool overflow = false;
    value = readLeadingNumber(getHeader(name, ""), std::numeric_limits<std::uint64_t>::max(), overflow);
}

bool Request::hasParameter(const std::string& name) const
{
    for (const auto& entry : mParameters)
        if (boost::algorithm::iequals(entry.first, name))
            return true;
    return false;
}

std::string Request::getParameter(const std::string& name) const
{
    for (const auto& [key, value] : mParameters)
        if (boost::algorithm::iequals(key, name))
            return value;
    return {};
}

bool Request::getParameterNumber(const std::string& name, std::uint32_t& value) const
{
    bool overflow = false;
    value = static_cast<std::uint32_t>(
        readLeadingNumber(getParameter(name), std::numeric_limits<std::uint32_t>::max(), overflow));
    return !overflow;
}

} // namespace netlib
