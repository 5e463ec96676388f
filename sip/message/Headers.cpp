#include "sip/message/Headers.hpp"

#include "sip/message/Lex.hpp"
#include "sip/util/Text.hpp"

#include <cctype>
#include <cstring>

namespace sip {
namespace {

std::string_view readToken(std::string_view s, std::size_t& pos)
{
    const std::size_t start = pos;
    while (pos < s.size() && isTokenChar(s[pos]))
        ++pos;
    return s.substr(start, pos - start);
}

bool expect(std::string_view s, std::size_t& pos, char c)
{
    pos = lex::skipWs(s, pos);
    if (pos >= s.size() || s[pos] != c)
        return false;
    pos = lex::skipWs(s, pos + 1);
    return true;
}

} // namespace

bool Via::parse(std::string_view s, Via& out)
{
    out = Via();
    std::size_t pos = lex::skipWs(s, 0);
    const auto protocol = readToken(s, pos);
    if (protocol.empty() || !expect(s, pos, '/'))
        return false;
    const auto version = readToken(s, pos);
    if (version.empty() || !expect(s, pos, '/'))
        return false;
    const auto transport = readToken(s, pos);
    if (transport.empty())
        return false;
    const std::size_t hostStart = lex::skipWs(s, pos);
    if (hostStart == pos)
        return false;
    pos = hostStart;
    if (pos < s.size() && s[pos] == '[') {
        const auto end = s.find(']', pos);
        if (end == std::string_view::npos || !lex::isIpv6Reference(s.substr(pos, end + 1 - pos)))
            return false;
        pos = end + 1;
    } else {
        while (pos < s.size() && (isAlnumAscii(s[pos]) || s[pos] == '-' ||
                                  s[pos] == '.' || s[pos] == '_'))
            ++pos;
    }
    if (pos == hostStart)
        return false;
    out.protocol.assign(protocol);
    out.version.assign(version);
    out.transport.assign(transport);
    out.host.assign(s.substr(hostStart, pos - hostStart));
    std::size_t next = lex::skipWs(s, pos);
    if (next < s.size() && s[next] == ':') {
        next = lex::skipWs(s, next + 1);
        const std::size_t portStart = next;
        while (next < s.size() && std::isdigit(static_cast<unsigned char>(s[next])))
            ++next;
        std::uint64_t port = 0;
        if (!parseUnsigned(s.substr(portStart, next - portStart), 65535, port))
            return false;
        out.port = static_cast<std::uint16_t>(port);
    }
    return ParamList::parseHeaderParams(s.substr(next), out.params);
}

void Via::encode(std::string& out) const
{
    out += protocol;
    out += '/';
    out += version;
    out += '/';
    out += transport;
    out += ' ';
    out += host;
    if (port != 0) {
        out += ':';
        out += std::to_string(port);
    }
    params.encode(out);
}

std::string Via::toString() const
{
    std::string out;
    encode(out);
    return out;
}

bool Via::hasRfc3261Branch() const noexcept
{
    return branch().substr(0, 7) == "z9hG4bK";
}

bool CSeq::parse(std::string_view s, CSeq& out)
{
    std::size_t pos = lex::skipWs(s, 0);
    const std::size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
        ++pos;
    std::uint64_t number = 0;
    if (!parseUnsigned(s.substr(start, pos - start), 0x7fffffffu, number))
        return false;
    const std::size_t methodStart = lex::skipWs(s, pos);
    if (methodStart == pos)
        return false;
    pos = methodStart;
    const auto method = readToken(s, pos);
    if (method.empty() || lex::skipWs(s, pos) != s.size())
        return false;
    out.sequence = static_cast<std::uint32_t>(number);
    out.method.assign(method);
    return true;
}

void CSeq::encode(std::string& out) const
{
    out += std::to_string(sequence);
    out += ' ';
    out += method;
}

bool RAck::parse(std::string_view s, RAck& out)
{
    std::size_t pos = lex::skipWs(s, 0);
    std::uint64_t numbers[2] = {0, 0};
    for (auto& number : numbers) {
        const std::size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
            ++pos;
        if (!parseUnsigned(s.substr(start, pos - start), 0xffffffffu, number))
            return false;
        const std::size_t next = lex::skipWs(s, pos);
        if (next == pos)
            return false;
        pos = next;
    }
    const auto method = readToken(s, pos);
    if (method.empty() || lex::skipWs(s, pos) != s.size())
        return false;
    out.rseq = static_cast<std::uint32_t>(numbers[0]);
    out.cseq = static_cast<std::uint32_t>(numbers[1]);
    out.method.assign(method);
    return true;
}

void RAck::encode(std::string& out) const
{
    out += std::to_string(rseq);
    out += ' ';
    out += std::to_string(cseq);
    out += ' ';
    out += method;
}

bool ParamValue::parse(std::string_view s, ParamValue& out)
{
    out = ParamValue();
    std::size_t pos = lex::skipWs(s, 0);
    std::size_t end;
    if (pos < s.size() && s[pos] == '<') {
        end = s.find('>', pos);
        if (end == std::string_view::npos)
            return false;
        ++end;
    } else {
        end = pos;
        // Token, optionally "type/subtype" and Call-ID-like words ("abc@host").
        while (end < s.size() && (isTokenChar(s[end]) || s[end] == '/' || s[end] == '@' || s[end] == ':'))
            ++end;
        if (end == pos)
            return false;
    }
    out.value.assign(s.substr(pos, end - pos));
    // A value like "text/plain" may be written "text / plain"; keep it strict otherwise.
    return ParamList::parseHeaderParams(s.substr(end), out.params);
}

void ParamValue::encode(std::string& out) const
{
    out += value;
    params.encode(out);
}

std::string ParamValue::toString() const
{
    std::string out;
    encode(out);
    return out;
}

bool Auth::parse(std::string_view s, Auth& out)
{
    out = Auth();
    std::size_t pos = lex::skipWs(s, 0);
    const auto scheme = readToken(s, pos);
    if (scheme.empty())
        return false;
    out.scheme.assign(scheme);
    const std::size_t rest = lex::skipWs(s, pos);
    if (rest == s.size())
        return true;
    if (rest == pos)
        return false;
    pos = rest;
    return readParams(s, pos, out, false);
}

bool Auth::readParams(std::string_view s, std::size_t& pos, Auth& out, bool untilScheme)
{
    out.params.reserve(10);   // a digest's username, realm, nonce, uri, response, algorithm, qop, nc, cnonce
    // One walk over "name=value" after "name=value", each ended by a comma or the end: the
    // parameter grammar reads a quoted value whole, commas in it included, so the list
    // needs no splitting first (every credential header passes through here).
    for (;;) {
        if (!ParamList::parseHeaderParam(s, pos, out.params.addEmpty())) {
            out.params.dropLast();
            return false;   // an empty element, a stray character or an open quote
        }
        pos = lex::skipWs(s, pos);
        if (pos == s.size())
            return true;
        if (s[pos] != ',')
            return false;
        pos = lex::skipWs(s, pos + 1);
        if (untilScheme && pos < s.size() && startsSchemeAt(s, pos))
            return true;
    }
}

void Auth::encode(std::string& out) const
{
    out += scheme;
    bool first = true;
    for (const auto& p : params.items()) {
        out += first ? " " : ",";
        first = false;
        out += p.name;
        appendParamValue(p, out);
    }
}

std::string Auth::toString() const
{
    std::string out;
    encode(out);
    return out;
}

bool Auth::startsSchemeAt(std::string_view s, std::size_t pos) noexcept
{
    std::size_t end = pos;
    while (end < s.size() && isTokenChar(s[end]))
        ++end;
    if (end == pos)
        return false;
    if (end == s.size() || s[end] == ',')
        return true;   // a scheme alone
    if (!lex::isWs(s[end]))
        return false;
    end = lex::skipWs(s, end);
    return end == s.size() || s[end] != '=';
}

bool Auth::parseList(std::string_view s, std::vector<Auth>& out)
{
    // The slow way splits at every comma outside quotes and angle brackets, then joins the
    // pieces of one challenge. Here a quoted value is read whole, so the commas this walk
    // steps over are those same top-level commas, provided no angle bracket or bracketed
    // value (whose commas the two count differently) is in the way: such values go the
    // slow way.
    if (std::memchr(s.data(), '<', s.size()) || std::memchr(s.data(), '[', s.size()))
        return false;
    std::size_t pos = lex::skipWs(s, 0);
    for (;;) {
        // One challenge: its scheme, then its parameters up to the end or the comma before
        // the next scheme.
        Auth& auth = out.emplace_back();
        const auto scheme = readToken(s, pos);
        if (scheme.empty())
            return false;
        auth.scheme.assign(scheme);
        std::size_t next = lex::skipWs(s, pos);
        if (next == s.size())
            return true;
        if (s[next] == ',') {
            // A scheme alone, when a new scheme follows the comma.
            next = lex::skipWs(s, next + 1);
            if (next == s.size() || !startsSchemeAt(s, next))
                return false;
            pos = next;
            continue;
        }
        if (next == pos)
            return false;
        pos = next;
        if (!readParams(s, pos, auth, true))
            return false;
        if (pos == s.size())
            return true;
    }
}

namespace {
/// RFC 3261 section 25.1 word: a Call-ID's characters.
bool isWordChar(char c) noexcept
{
    if (isTokenChar(c))
        return true;
    switch (c) {
    case '(': case ')': case '<': case '>': case ':': case '\\': case '"': case '/':
    case '[': case ']': case '?': case '{': case '}':
        return true;
    default:
        return false;
    }
}

void appendQuoted(const std::string& text, std::string& out)
{
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

/// A quoted-string at pos (RFC 3261 section 25.1), unescaped into out.
bool readQuoted(std::string_view s, std::size_t& pos, std::string& out)
{
    if (pos >= s.size() || s[pos] != '"')
        return false;
    const std::size_t end = lex::endOfQuoted(s, pos);
    if (end == std::string_view::npos)
        return false;
    out.clear();
    for (std::size_t i = pos + 1; i + 1 < end; ++i) {
        if (s[i] == '\\' && i + 2 < end)
            ++i;
        out += s[i];
    }
    pos = end;
    return true;
}
} // namespace

bool Warning::parse(std::string_view s, Warning& out)
{
    out = Warning();
    std::size_t pos = lex::skipWs(s, 0);
    if (pos + 3 > s.size())
        return false;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        code = code * 10 + (c - '0');
    }
    pos += 3;
    if (code < 100 || pos >= s.size() || !lex::isWs(s[pos]))
        return false;
    pos = lex::skipWs(s, pos);
    const std::size_t agentStart = pos;
    while (pos < s.size() && !lex::isWs(s[pos]) && s[pos] != '"')
        ++pos;
    if (pos == agentStart)
        return false;
    out.agent.assign(s.substr(agentStart, pos - agentStart));
    pos = lex::skipWs(s, pos);
    if (!readQuoted(s, pos, out.text))
        return false;
    out.code = code;
    return lex::skipWs(s, pos) == s.size();
}

void Warning::encode(std::string& out) const
{
    out += std::to_string(code);
    out += ' ';
    out += agent;
    out += ' ';
    appendQuoted(text, out);
}

std::string Warning::toString() const
{
    std::string out;
    encode(out);
    return out;
}

bool Reason::parse(std::string_view s, Reason& out)
{
    out = Reason();
    std::size_t pos = lex::skipWs(s, 0);
    const auto protocol = readToken(s, pos);
    if (protocol.empty() || !ParamList::parseHeaderParams(s.substr(pos), out.params))
        return false;
    out.protocol.assign(protocol);
    if (const Param* cause = out.params.find("cause")) {
        std::uint64_t value = 0;
        if (!parseUnsigned(cause->value, 65535, value))
            return false;
        out.cause = static_cast<int>(value);
    }
    if (const Param* text = out.params.find("text"))
        out.text = text->value;
    return true;
}

void Reason::encode(std::string& out) const
{
    out += protocol;
    ParamList all = params;
    if (cause != 0)
        all.set("cause", std::to_string(cause));
    if (!text.empty())
        all.set("text", text, true);
    all.encode(out);
}

std::string Reason::toString() const
{
    std::string out;
    encode(out);
    return out;
}

bool RetryAfter::parse(std::string_view s, RetryAfter& out)
{
    out = RetryAfter();
    std::size_t pos = lex::skipWs(s, 0);
    const std::size_t digits = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
        ++pos;
    std::uint64_t seconds = 0;
    if (!parseUnsigned(s.substr(digits, pos - digits), 0xffffffffu, seconds))
        return false;
    out.seconds = static_cast<std::uint32_t>(seconds);
    pos = lex::skipWs(s, pos);
    if (pos < s.size() && s[pos] == '(') {
        // comment = "(" *(ctext / quoted-pair / comment) ")"
        int depth = 0;
        const std::size_t start = pos;
        for (; pos < s.size(); ++pos) {
            if (s[pos] == '\\') {
                ++pos;
            } else if (s[pos] == '(') {
                ++depth;
            } else if (s[pos] == ')' && --depth == 0) {
                break;
            }
        }
        if (pos >= s.size())
            return false;
        out.comment.assign(s.substr(start + 1, pos - start - 1));
        ++pos;
    }
    if (!ParamList::parseHeaderParams(s.substr(pos), out.params))
        return false;
    if (const Param* duration = out.params.find("duration")) {
        std::uint64_t value = 0;
        if (!parseUnsigned(duration->value, 0xffffffffu, value))
            return false;
    }
    return true;
}

void RetryAfter::encode(std::string& out) const
{
    out += std::to_string(seconds);
    if (!comment.empty()) {
        out += " (";
        out += comment;
        out += ')';
    }
    params.encode(out);
}

std::uint32_t RetryAfter::duration() const noexcept
{
    std::uint64_t value = 0;
    return parseUnsigned(params.get("duration"), 0xffffffffu, value) ? static_cast<std::uint32_t>(value) : 0;
}

bool DialogRef::parse(std::string_view s, DialogRef& out)
{
    out = DialogRef();
    std::size_t pos = lex::skipWs(s, 0);
    const std::size_t start = pos;
    // callid = word ["@" word]; a ';' ends it, since no word character is one.
    while (pos < s.size() && (isWordChar(s[pos]) || s[pos] == '@'))
        ++pos;
    const std::string_view callId = s.substr(start, pos - start);
    if (callId.empty() || callId.front() == '@' || callId.back() == '@' ||
        callId.find('@') != callId.rfind('@'))
        return false;
    out.callId.assign(callId);
    return ParamList::parseHeaderParams(s.substr(pos), out.params);
}

void DialogRef::encode(std::string& out) const
{
    out += callId;
    params.encode(out);
}

} // namespace sip
