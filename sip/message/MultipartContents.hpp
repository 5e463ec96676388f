#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sip {

/// A multipart body (RFC 2046): mixed, alternative, related or signed. Parts keep their
/// own headers and bytes; nested multiparts are parsed on demand by the caller.
/// Thread: plain value type.
class MultipartContents {
public:
    struct Part {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        /// Content-Type of the part, "text/plain" when none is given (RFC 2046 5.1).
        [[nodiscard]] std::string contentType() const;
    };

    std::string subtype = "mixed";
    std::string boundary;
    std::vector<Part> parts;

    /// contentType is the whole Content-Type value ("multipart/mixed;boundary=...").
    [[nodiscard]] static bool parse(std::string_view contentType, std::string_view body, MultipartContents& out);
    [[nodiscard]] std::string encode() const;
    [[nodiscard]] std::string contentTypeValue() const;
    /// The first part of that media type (case-insensitive), searching nested multiparts.
    [[nodiscard]] std::optional<Part> find(std::string_view mediaType) const;
};

/// A message/sipfrag body (RFC 3420): a start line and optional headers and body.
class SipFragContents {
public:
    std::string text;   // as received or built

    /// The status code of a status-line fragment, 0 otherwise.
    [[nodiscard]] int statusCode() const;
    [[nodiscard]] static SipFragContents fromStatus(int status, std::string_view reason);
};

} // namespace sip
