#pragma once
#include "sip/util/Text.hpp"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

/// Lexical helpers for header values as received: linear white space may include
/// folded line ends (CRLF followed by a blank), which count as one blank.
namespace sip::lex {

[[nodiscard]] inline bool isWs(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[nodiscard]] inline std::size_t skipWs(std::string_view s, std::size_t pos) noexcept
{
    while (pos < s.size() && isWs(s[pos]))
        ++pos;
    return pos;
}

/// An IPv6 reference, brackets included: hex digits, ':' and '.' (an IPv4 tail).
[[nodiscard]] inline bool isIpv6Reference(std::string_view host) noexcept
{
    if (host.size() < 4 || host.front() != '[' || host.back() != ']')
        return false;
    for (char c : host.substr(1, host.size() - 2))
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
            return false;
    return true;
}

/// Position just past the closing quote of the quoted string opening at pos, or npos.
[[nodiscard]] inline std::size_t endOfQuoted(std::string_view s, std::size_t pos) noexcept
{
    // Most quoted strings hold no escape (a digest's nonce, response and uri): the closing
    // quote is then the first one, found with the escape test by two memchr calls.
    if (pos + 1 >= s.size())
        return std::string_view::npos;
    const char* open = s.data() + pos + 1;
    const auto* quote = static_cast<const char*>(std::memchr(open, '"', s.size() - pos - 1));
    if (quote == nullptr)
        return std::string_view::npos;
    if (std::memchr(open, '\\', static_cast<std::size_t>(quote - open)) == nullptr)
        return static_cast<std::size_t>(quote - s.data()) + 1;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

/// Appends the content of the quoted string s[open, end) without its quotes and with
/// its backslash escapes removed (end is what endOfQuoted returned).
inline void appendUnquoted(std::string_view s, std::size_t open, std::size_t end, std::string& out)
{
    // The runs between escapes are appended whole (a digest's nonce and response have none).
    const std::size_t close = end - 1;
    std::size_t i = open + 1;
    while (i < close) {
        const std::size_t escape = s.find('\\', i);
        const std::size_t stop = escape == std::string_view::npos || escape > close ? close : escape;
        out.append(s.data() + i, stop - i);
        if (stop == close)
            return;
        // A backslash before the closing quote stands for itself.
        if (stop + 2 < end) {
            out += s[stop + 1];
            i = stop + 2;
        } else {
            out += s[stop];
            i = stop + 1;
        }
    }
}

/// Appends value as a quoted string, escaping quotes and backslashes.
inline void appendQuoted(std::string_view value, std::string& out)
{
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

/// Calls fn(element) for each comma-separated element at the top level (outside quotes
/// and angle brackets), each trimmed. Empty elements are passed on (callers reject them).
/// Returns false on an unterminated quote or angle bracket, or when fn returns false.
template <class Fn>
[[nodiscard]] bool forEachElement(std::string_view s, Fn&& fn)
{
    // Most values (every Via, Call-ID, CSeq) hold no comma, quote or angle bracket: one
    // element with nothing to match, found by three vectorised searches instead of a walk.
    if (s.empty() || (!std::memchr(s.data(), ',', s.size()) && !std::memchr(s.data(), '"', s.size()) &&
                      !std::memchr(s.data(), '<', s.size())))
        return fn(trim(s));
    std::size_t start = 0;
    bool inAngle = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            const std::size_t end = endOfQuoted(s, i);
            if (end == std::string_view::npos)
                return false;
            i = end - 1;
        } else if (c == '<') {
            inAngle = true;
        } else if (c == '>') {
            inAngle = false;
        } else if (c == ',' && !inAngle) {
            if (!fn(trim(s.substr(start, i - start))))
                return false;
            start = i + 1;
        }
    }
    if (inAngle)
        return false;
    return fn(trim(s.substr(start)));
}

} // namespace sip::lex
