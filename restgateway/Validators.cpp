#include "restgateway/Validators.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace Vantrel {

namespace {

// std::regex matches recursively; bounding the input keeps the stack safe.
constexpr std::size_t kMaxPatternInput = 2048;

std::string upToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

bool matches(const std::string& text, const char* pattern, std::regex::flag_type syntax)
{
    const std::string subject = upToNul(text);
    if (subject.size() > kMaxPatternInput)
        return false;
    try {
        return std::regex_match(subject, std::regex(pattern, syntax));
    } catch (const std::regex_error&) {
        return false;
    }
}

/// Reads "[ws][sign]digits" as a number; `ok` is false when there is no digit.
long readLeadingInt(const std::string& text, bool& ok)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    ok = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        ok = true;
        if (value < 1000000)
            value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

/// One hour or minute part; a part that reads as 0 must be written "0" or "00".
bool readPart(const std::string& part, long& value)
{
    bool ok = false;
    value = readLeadingInt(part, ok);
    if (value == 0)
        return part == "0" || part == "00";
    return ok && value > 0;
}

} // namespace

bool isValidIpAddress(const std::string& text, bool allowEmpty)
{
    if (text.empty())
        return allowEmpty;
    const std::string address = upToNul(text);
    if (address == "0.0.0.0" || address == "255.255.255.255")
        return false;
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

bool isStrongPassword(const std::string& password)
{
    if (password.size() < 6)
        return false;
    bool digit = false, lower = false, upper = false, other = false;
    for (const char c : password) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
        else
            other = true;
    }
    return int(digit) + int(lower) + int(upper) + int(other) >= 3;
}

bool isDigits16(const std::string& text) { return matches(text, "^[0-9]{0,16}$", std::regex::ECMAScript); }

bool isValidUrl(const std::string& text)
{
    return matches(text,
                   R"(((http|ftp|https)://)((localhost)|([a-zA-Z0-9\._-]+\.[a-zA-Z]{2,6})|([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}))(:[0-9]{1,5})*(/[a-zA-Z0-9\&%_\./-~-]*)?)",
                   std::regex::ECMAScript);
}

bool isValidDomain(const std::string& text)
{
    // RFC 1035 section 2.3.4: labels of at most 63 octets, names of at most 253 as text.
    constexpr std::size_t kMaxLabel = 63;
    constexpr std::size_t kMaxName = 253;
    const std::string name = upToNul(text);
    if (name.size() > kMaxName)
        return false;
    for (std::size_t start = 0; start <= name.size();) {
        const auto dot = std::min(name.find('.', start), name.size());
        if (dot - start > kMaxLabel)
            return false;
        start = dot + 1;
    }
    return matches(name, "^[a-z0-9]+([-.][a-z0-9]+)*\\.[a-z]{2,5}$", std::regex::ECMAScript);
}

bool isValidAccountName(const std::string& text)
{
    return matches(text, "^[a-zA-Z0-9]{3,64}$", std::regex::extended);
}

bool isValidName(const std::string& text)
{
    // Letters, digits, hyphen and underscore; the hyphen leads the bracket so
    // that it is a literal in every regular-expression dialect.
    return matches(text, "^[-a-zA-Z0-9_]{1,64}$", std::regex::extended);
}

bool isValidOfficeHours(const OfficeHoursTexts& days)
{
    for (std::size_t day = 0; day < 7; ++day) {
        const std::string& start = days[2 * day];
        const std::string& end = days[2 * day + 1];
        if (start.empty() && end.empty())
            continue;
        if (start.empty() || end.empty())
            return false;
        if (start.size() < 4 || start.size() > 5 || end.size() < 4 || end.size() > 5)
            return false;
    }
    for (std::size_t day = 0; day < 7; ++day)
        if (!isValidTimeRange(days[2 * day], days[2 * day + 1]))
            return false;
    return true;
}

bool isValidTimeRange(const std::string& start, const std::string& end)
{
    if (start.empty() && end.empty())
        return true;
    const auto colonStart = start.find(':');
    const auto colonEnd = end.find(':');
    if (colonStart == std::string::npos || colonEnd == std::string::npos)
        return false;
    long h1 = 0, m1 = 0, h2 = 0, m2 = 0;
    if (!readPart(start.substr(0, colonStart), h1) || !readPart(start.substr(colonStart + 1), m1) ||
        !readPart(end.substr(0, colonEnd), h2) || !readPart(end.substr(colonEnd + 1), m2))
        return false;
    if (h1 > 24 || m1 > 59 || h2 > 24 || m2 > 59)
        return false;
    return h2 > h1 || (h2 == h1 && m2 >= m1);
}

} // namespace Vantrel
