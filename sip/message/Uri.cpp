#include "sip/message/Uri.hpp"

#include "sip/message/Lex.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace sip {
namespace {

// What each character may be in a URI as received: not allowed at all (blanks, controls,
// angle brackets, quotes...), plain, or one of the two the scan must look at. One table
// look-up per character, as every From, To, Contact and Request-URI passes here.
enum UriCharClass : std::uint8_t { kUriBad, kUriPlain, kUriColon, kUriPercent };
constexpr auto kUriClasses = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0x21; c < 0x7f; ++c)
        table[static_cast<std::size_t>(c)] = kUriPlain;
    for (char c : std::string_view("<>\"\\^`{}|"))
        table[static_cast<unsigned char>(c)] = kUriBad;
    table[static_cast<unsigned char>(':')] = kUriColon;
    table[static_cast<unsigned char>('%')] = kUriPercent;
    return table;
}();

/// Position of the first of the stop characters at or after pos, or the size.
template <char... Stops>
std::size_t endAt(std::string_view s, std::size_t pos) noexcept
{
    while (pos < s.size() && ((s[pos] != Stops) && ...))
        ++pos;
    return pos;
}

bool validEscapes(std::string_view s) noexcept
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%')
            continue;
        auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
        if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

constexpr auto kHostChars = alnumAnd("-._");

/// Empties every member of the URI, keeping the strings' buffers for the next parse.
void clearKeepingBuffers(Uri& uri) noexcept
{
    uri.scheme.clear();
    uri.user.clear();
    uri.password.clear();
    uri.hasPassword = false;
    uri.host.clear();
    uri.port = 0;
    uri.params = ParamList();
    uri.headers.clear();
    uri.opaque.clear();
}

bool parseUriParams(std::string_view s, ParamList& out)
{
    // s starts with ';'
    std::size_t pos = 0;
    while (pos < s.size()) {
        ++pos;
        const std::size_t end = std::min(s.find(';', pos), s.size());
        const std::string_view item = s.substr(pos, end - pos);
        if (item.empty())
            return false;
        Param p;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            p.name.assign(item);
        } else {
            p.name.assign(item.substr(0, eq));
            p.value.assign(item.substr(eq + 1));
            p.hasValue = true;
        }
        if (p.name.empty() || !validEscapes(p.name) || !validEscapes(p.value))
            return false;
        out.add(std::move(p));
        pos = end;
    }
    return true;
}

std::string decoded(std::string_view s)
{
    std::string out;
    if (!percentDecode(s, out))
        out.assign(s);
    return out;
}

bool paramValueEquals(const Param& a, const Param& b)
{
    return iequals(decoded(a.value), decoded(b.value));
}

} // namespace

bool Uri::parse(std::string_view text, Uri& out)
{
    clearKeepingBuffers(out);
    // One pass over the text: allowed characters, well-formed escapes, the scheme's colon.
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i < text.size() && kUriClasses[static_cast<unsigned char>(text[i])] == kUriPlain)
            ++i;
        if (i == text.size())
            break;
        switch (kUriClasses[static_cast<unsigned char>(text[i])]) {
        case kUriColon:
            if (colon == std::string_view::npos)
                colon = i;
            break;
        case kUriPercent:
            if (colon != std::string_view::npos && !validEscapes(text.substr(i, 3)))
                return false;
            break;
        default:
            return false;
        }
    }
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view scheme = text.substr(0, colon);
    if (scheme == "sip") {
        out.scheme = "sip";   // the common case, already lower case
    } else {
        for (char c : scheme)
            if (!(isAlnumAscii(c) || c == '+' || c == '-' || c == '.'))
                return false;
        out.scheme = toLower(scheme);
    }
    std::string_view rest = text.substr(colon + 1);
    if (!out.isSip()) {
        if (rest.empty())
            return false;
        if (out.scheme == "tel") {
            const auto semi = rest.find(';');
            out.opaque.assign(rest.substr(0, semi));
            if (semi != std::string_view::npos && !parseUriParams(rest.substr(semi), out.params))
                return false;
        } else {
            out.opaque.assign(rest);
        }
        return true;
    }

    const auto at = rest.find('@');
    if (at != std::string_view::npos) {
        const std::string_view userinfo = rest.substr(0, at);
        const auto pw = userinfo.find(':');
        out.user.assign(userinfo.substr(0, pw));
        if (pw != std::string_view::npos) {
            out.password.assign(userinfo.substr(pw + 1));
            out.hasPassword = true;
        }
        if (out.user.empty())
            return false;
        rest.remove_prefix(at + 1);
    }
    std::size_t hostEnd = 0;
    if (!rest.empty() && rest.front() == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string_view::npos || !lex::isIpv6Reference(rest.substr(0, hostEnd + 1)))
            return false;
        ++hostEnd;
    } else {
        // A name or IPv4 address: host characters up to a port, parameters, headers or the end.
        while (hostEnd < rest.size() && kHostChars[static_cast<unsigned char>(rest[hostEnd])])
            ++hostEnd;
        if (hostEnd == 0 || (hostEnd < rest.size() && rest[hostEnd] != ':' && rest[hostEnd] != ';' &&
                             rest[hostEnd] != '?'))
            return false;
    }
    const std::string_view host = rest.substr(0, hostEnd);
    out.host.assign(host);
    rest.remove_prefix(hostEnd);
    if (!rest.empty() && rest.front() == ':') {
        const auto portEnd = endAt<';', '?'>(rest, 0);
        std::uint64_t port = 0;
        if (!parseUnsigned(rest.substr(1, portEnd - 1), 65535, port) || port == 0)
            return false;
        out.port = static_cast<std::uint16_t>(port);
        rest.remove_prefix(portEnd);
    }
    const auto question = rest.find('?');
    if (!rest.empty() && rest.front() == ';' && !parseUriParams(rest.substr(0, question), out.params))
        return false;
    if (!rest.empty() && rest.front() != ';' && rest.front() != '?')
        return false;
    if (question != std::string_view::npos) {
        std::string_view headers = rest.substr(question + 1);
        while (!headers.empty()) {
            const auto amp = std::min(headers.find('&'), headers.size());
            const std::string_view item = headers.substr(0, amp);
            const auto eq = item.find('=');
            if (eq == std::string_view::npos || eq == 0)
                return false;
            out.headers.emplace_back(item.substr(0, eq), item.substr(eq + 1));
            headers.remove_prefix(amp < headers.size() ? amp + 1 : amp);
        }
    }
    return true;
}

Uri Uri::fromString(std::string_view text)
{
    Uri uri;
    if (!parse(text, uri))
        return Uri();
    return uri;
}

void Uri::encode(std::string& out) const
{
    out += scheme;
    out += ':';
    if (!isSip()) {
        out += opaque;
        params.encode(out);
        return;
    }
    if (!user.empty()) {
        out += user;
        if (hasPassword) {
            out += ':';
            out += password;
        }
        out += '@';
    }
    out += host;
    if (port != 0) {
        out += ':';
        out += std::to_string(port);
    }
    params.encode(out);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        out += i == 0 ? '?' : '&';
        out += headers[i].first;
        out += '=';
        out += headers[i].second;
    }
}

std::string Uri::toString() const
{
    std::string out;
    encode(out);
    return out;
}

namespace {
/// RFC 3261 section 25.1: unreserved and user-unreserved characters stay as they are.
bool userCharNeedsNoEscape(char c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-_.!~*'()&=+$,;?/").find(c) != std::string_view::npos;
}
} // namespace

std::string Uri::aor() const
{
    if (!isSip())
        return scheme + ":" + decoded(opaque);
    std::string out = scheme + ":";
    if (!user.empty()) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (const char c : decoded(user)) {
            if (userCharNeedsNoEscape(c)) {
                out += c;
            } else {
                out += '%';
                out += kHex[static_cast<unsigned char>(c) >> 4];
                out += kHex[static_cast<unsigned char>(c) & 0x0f];
            }
        }
        out += '@';
    }
    out += toLower(host);
    if (port != 0)
        out += ":" + std::to_string(port);
    return out;
}

std::string Uri::userDecoded() const { return decoded(user); }

bool Uri::equals(const Uri& other) const
{
    if (scheme != other.scheme)
        return false;
    if (!isSip())
        return iequals(decoded(opaque), decoded(other.opaque)) ;
    // User and password compare case-sensitively after unescaping; host without case.
    if (decoded(user) != decoded(other.user) || hasPassword != other.hasPassword ||
        decoded(password) != decoded(other.password))
        return false;
    if (!iequals(host, other.host) || port != other.port)
        return false;
    // Parameters present in both must match; user, ttl, method and maddr (and transport,
    // which RFC 3261's examples treat the same way) must be in both or neither.
    static constexpr std::string_view kMustMatch[] = {"user", "ttl", "method", "maddr", "transport"};
    for (auto name : kMustMatch)
        if (params.has(name) != other.params.has(name))
            return false;
    for (const auto& p : params.items()) {
        const Param* q = other.params.find(p.name);
        if (q && !paramValueEquals(p, *q))
            return false;
    }
    // Header components are never ignored.
    if (headers.size() != other.headers.size())
        return false;
    for (const auto& [name, value] : headers) {
        bool found = false;
        for (const auto& [otherName, otherValue] : other.headers)
            if (iequals(decoded(name), decoded(otherName)) && decoded(value) == decoded(otherValue))
                found = true;
        if (!found)
            return false;
    }
    return true;
}

} // namespace sip
