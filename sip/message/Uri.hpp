#pragma once
#include "sip/message/Params.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sip {

/// A SIP, SIPS or other URI. SIP and SIPS URIs are split into their parts (user and
/// password kept escaped as received, host as received); other schemes keep their text
/// after the colon in `opaque` (a tel: URI also splits its parameters off).
/// Thread: plain value type.
class Uri {
public:
    std::string scheme;          // lower case
    std::string user;
    std::string password;
    bool hasPassword = false;
    std::string host;            // IPv6 references keep their brackets
    std::uint16_t port = 0;      // 0: none given
    ParamList params;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string opaque;

    /// False when the text is not a well-formed URI (blanks, angle brackets, bad host,
    /// bad port, bad escapes).
    [[nodiscard]] static bool parse(std::string_view text, Uri& out);
    [[nodiscard]] static Uri fromString(std::string_view text);   // empty Uri on failure

    [[nodiscard]] bool isSip() const noexcept { return scheme == "sip" || scheme == "sips"; }
    [[nodiscard]] bool empty() const noexcept { return scheme.empty(); }
    [[nodiscard]] std::string toString() const;
    void encode(std::string& out) const;
    /// The canonical address of record, the one form registrations, bindings and
    /// authentication compare: scheme, user with only the characters RFC 3261 section
    /// 25.1 requires escaped (upper-case hex), lower-case host, port only when given; no
    /// parameters or headers. "sip:%61lice@Example.COM;transport=tcp" -> "sip:alice@example.com".
    [[nodiscard]] std::string aor() const;
    /// User part with escapes decoded.
    [[nodiscard]] std::string userDecoded() const;

    /// RFC 3261 section 19.1.4 equivalence.
    [[nodiscard]] bool equals(const Uri& other) const;
    friend bool operator==(const Uri& a, const Uri& b) { return a.equals(b); }
};

} // namespace sip
