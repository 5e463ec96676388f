#include "sip/message/MessageParser.hpp"

#include "sip/util/Text.hpp"

namespace sip {
namespace {

constexpr std::size_t kMaxContentLength = 1 << 24;

/// Next line of s starting at pos, without its line end; pos moves past the line end.
/// False when no line end is left.
bool nextLine(std::string_view s, std::size_t& pos, std::string_view& line)
{
    const auto lf = s.find('\n', pos);
    if (lf == std::string_view::npos)
        return false;
    std::size_t end = lf;
    if (end > pos && s[end - 1] == '\r')
        --end;
    line = s.substr(pos, end - pos);
    pos = lf + 1;
    return true;
}

ParseResult fail(ParseCode code, int status, std::string_view reason)
{
    return ParseResult{code, status, reason};
}

} // namespace

ParseResult MessageParser::parse(std::string_view text, SipMessage& out, bool datagram)
{
    return parse(std::make_shared<const std::string>(text), out, datagram);
}

ParseResult MessageParser::parse(std::shared_ptr<const std::string> buffer, SipMessage& out, bool datagram)
{
    out = SipMessage();
    out.mBuffer = std::move(buffer);
    const std::string_view s(*out.mBuffer);
    std::size_t pos = 0;
    while (pos < s.size() && (s[pos] == '\r' || s[pos] == '\n'))
        ++pos;

    std::string_view startLine;
    if (!nextLine(s, pos, startLine))
        return fail(ParseCode::Unanswerable, 0, "No start line");

    ParseResult result;
    if (startLine.substr(0, 4) == "SIP/") {
        out.mIsRequest = false;
        // SIP/2.0 SP 3DIGIT SP Reason-Phrase
        if (startLine.size() < 11 || startLine.substr(0, 8) != "SIP/2.0 " ||
            (startLine.size() > 11 && startLine[11] != ' '))
            return fail(ParseCode::Unanswerable, 0, "Malformed Status-Line");
        std::uint64_t code = 0;
        if (!parseUnsigned(startLine.substr(8, 3), 699, code) || code < 100)
            return fail(ParseCode::Unanswerable, 0, "Malformed status code");
        out.mStatus = static_cast<int>(code);
        out.mReason = startLine.size() > 12 ? startLine.substr(12) : std::string_view();
    } else {
        out.mIsRequest = true;
        const auto sp1 = startLine.find(' ');
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : startLine.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos)
            return fail(ParseCode::Unanswerable, 0, "Malformed Request-Line");
        const std::string_view method = startLine.substr(0, sp1);
        const std::string_view uri = startLine.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string_view version = startLine.substr(sp2 + 1);
        if (!isToken(method))
            return fail(ParseCode::Unanswerable, 0, "Malformed method");
        out.mMethod = method;
        out.mMethodType = methodTypeOf(method);
        if (version.find(' ') != std::string_view::npos || uri.empty())
            result = fail(ParseCode::Malformed, 400, "Malformed Request-Line");
        else if (version != "SIP/2.0")
            result = version.substr(0, 4) == "SIP/" ? fail(ParseCode::BadVersion, 505, "Version Not Supported")
                                                   : fail(ParseCode::Malformed, 400, "Malformed Request-Line");
        else if (!Uri::parse(uri, out.mRequestUri))
            result = fail(ParseCode::Malformed, 400, "Malformed Request-URI");
    }

    out.mFields.reserve(16);
    std::string_view line;
    bool ended = false;
    while (nextLine(s, pos, line)) {
        if (line.empty()) {
            ended = true;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // A fold: the previous value runs on to the end of this line.
            if (out.mFields.empty())
                return fail(ParseCode::Unanswerable, 0, "Continuation before any header");
            auto& field = out.mFields.back();
            const std::string_view more = trim(line);
            if (!more.empty()) {
                const char* start = field.value.empty() ? more.data() : field.value.data();
                field.value = std::string_view(start, static_cast<std::size_t>(more.data() + more.size() - start));
            }
            continue;
        }
        std::size_t i = 0;
        while (i < line.size() && isTokenChar(line[i]))
            ++i;
        const std::string_view name = line.substr(0, i);
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (name.empty() || i >= line.size() || line[i] != ':') {
            if (result.ok())
                result = fail(ParseCode::Malformed, 400, "Malformed header line");
            continue;
        }
        const HeaderType type = headerTypeOf(name);
        out.mFields.push_back(SipMessage::Field{type, name, trim(line.substr(i + 1))});
        out.markPresent(type);
    }
    if (!ended) {
        // A datagram may end right after its last header line; a stream message may not.
        if (!datagram || pos < s.size())
            return result.ok() ? fail(ParseCode::Malformed, out.mIsRequest ? 400 : 0, "Missing end of headers") : result;
        pos = s.size();
    }

    std::string_view body = s.substr(pos);
    const std::string_view lengthText = out.raw(HeaderType::ContentLength);
    if (out.has(HeaderType::ContentLength)) {
        std::uint64_t length = 0;
        if (!parseUnsigned(lengthText, kMaxContentLength, length))
            return result.ok() ? fail(ParseCode::Malformed, out.mIsRequest ? 400 : 0, "Malformed Content-Length") : result;
        if (length > body.size())
            return result.ok() ? fail(ParseCode::Malformed, out.mIsRequest ? 400 : 0, "Content-Length larger than body")
                               : result;
        body = body.substr(0, length);
    } else if (!datagram) {
        return result.ok() ? fail(ParseCode::Malformed, out.mIsRequest ? 400 : 0, "Missing Content-Length") : result;
    }
    out.mBody = body;
    if (!out.mIsRequest && !result.ok())
        result.status = 0;
    return result;
}

FrameResult MessageParser::frame(std::string_view data, std::size_t maxMessageSize)
{
    FrameResult r;
    std::size_t start = 0;
    while (start < data.size() && (data[start] == '\r' || data[start] == '\n'))
        ++start;
    if (start > 0) {
        r.kind = FrameResult::Kind::KeepAlive;
        r.length = start;
        return r;
    }
    const auto end = data.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (data.size() > maxMessageSize)
            r.kind = FrameResult::Kind::TooLarge;
        return r;
    }
    const std::size_t headerLength = end + 4;
    if (headerLength > maxMessageSize) {
        r.kind = FrameResult::Kind::TooLarge;
        return r;
    }
    // Find Content-Length (or "l") at the start of a header line.
    std::uint64_t contentLength = 0;
    bool found = false;
    std::size_t pos = data.find("\r\n") + 2;
    while (pos < headerLength - 2) {
        const auto lineEnd = data.find("\r\n", pos);
        std::string_view line = data.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || line.empty() || line[0] == ' ' || line[0] == '\t')
            continue;
        const HeaderType type = headerTypeOf(trim(line.substr(0, colon)));
        if (type != HeaderType::ContentLength)
            continue;
        std::string_view value = trim(line.substr(colon + 1));
        // Folded Content-Length values are not worth supporting on streams.
        if (!parseUnsigned(value, kMaxContentLength, contentLength)) {
            r.kind = FrameResult::Kind::Garbage;
            return r;
        }
        found = true;
        break;
    }
    if (!found) {
        r.kind = FrameResult::Kind::Garbage;
        return r;
    }
    if (headerLength + contentLength > maxMessageSize) {
        r.kind = FrameResult::Kind::TooLarge;
        return r;
    }
    if (data.size() < headerLength + contentLength)
        return r;
    r.kind = FrameResult::Kind::Message;
    r.length = headerLength + contentLength;
    return r;
}

} // namespace sip
