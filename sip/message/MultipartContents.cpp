#include "sip/message/MultipartContents.hpp"

#include "sip/message/Headers.hpp"
#include "sip/util/Text.hpp"

namespace sip {

std::string MultipartContents::Part::contentType() const
{
    for (const auto& [name, value] : headers)
        if (iequals(name, "Content-Type")) {
            ParamValue type;
            return ParamValue::parse(value, type) ? toLower(type.value) : toLower(trim(value));
        }
    return "text/plain";
}

bool MultipartContents::parse(std::string_view contentType, std::string_view body, MultipartContents& out)
{
    out = MultipartContents();
    ParamValue type;
    if (!ParamValue::parse(contentType, type))
        return false;
    const std::string media = toLower(type.value);
    if (media.rfind("multipart/", 0) != 0)
        return false;
    out.subtype = media.substr(10);
    out.boundary.assign(type.params.get("boundary"));
    if (out.boundary.empty() || out.boundary.size() > 70)
        return false;
    const std::string delimiter = "--" + out.boundary;
    // The first delimiter may be at the very start or after a preamble line end.
    std::size_t pos = body.rfind(delimiter, 0) == 0 ? 0 : body.find("\n" + delimiter);
    if (pos == std::string_view::npos)
        return false;
    if (body[pos] == '\n')
        ++pos;
    while (true) {
        pos += delimiter.size();
        if (body.substr(pos, 2) == "--")
            return true;   // close delimiter
        const auto lineEnd = body.find('\n', pos);
        if (lineEnd == std::string_view::npos)
            return false;
        pos = lineEnd + 1;
        const auto next = body.find("\n" + delimiter, pos - 1);
        if (next == std::string_view::npos)
            return false;
        std::string_view part = body.substr(pos, next - pos);
        if (!part.empty() && part.back() == '\r')
            part.remove_suffix(1);
        Part p;
        // Headers up to the first empty line.
        std::size_t at = 0;
        while (at < part.size()) {
            auto end = part.find('\n', at);
            if (end == std::string_view::npos)
                end = part.size();
            std::string_view header = part.substr(at, end - at);
            at = end + 1;
            if (!header.empty() && header.back() == '\r')
                header.remove_suffix(1);
            if (header.empty())
                break;
            const auto colon = header.find(':');
            if (colon == std::string_view::npos)
                return false;
            p.headers.emplace_back(trim(header.substr(0, colon)), trim(header.substr(colon + 1)));
        }
        if (at < part.size())
            p.body.assign(part.substr(at));
        out.parts.push_back(std::move(p));
        pos = next + 1;
    }
}

std::string MultipartContents::encode() const
{
    std::string out;
    for (const auto& p : parts) {
        out += "--" + boundary + "\r\n";
        for (const auto& [name, value] : p.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        out += p.body;
        out += "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

std::string MultipartContents::contentTypeValue() const
{
    return "multipart/" + subtype + ";boundary=" + boundary;
}

std::optional<MultipartContents::Part> MultipartContents::find(std::string_view mediaType) const
{
    for (const auto& p : parts) {
        const std::string type = p.contentType();
        if (iequals(type, mediaType))
            return p;
        if (type.rfind("multipart/", 0) != 0)
            continue;
        for (const auto& [name, value] : p.headers) {
            MultipartContents nested;
            if (iequals(name, "Content-Type") && parse(value, p.body, nested))
                if (auto found = nested.find(mediaType))
                    return found;
        }
    }
    return std::nullopt;
}

int SipFragContents::statusCode() const
{
    std::uint64_t code = 0;
    if (text.rfind("SIP/2.0 ", 0) == 0 && text.size() >= 11 && parseUnsigned(std::string_view(text).substr(8, 3), 699, code))
        return static_cast<int>(code);
    return 0;
}

SipFragContents SipFragContents::fromStatus(int status, std::string_view reason)
{
    SipFragContents frag;
    frag.text = "SIP/2.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    return frag;
}

} // namespace sip
