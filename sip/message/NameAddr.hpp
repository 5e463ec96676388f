#pragma once
#include "sip/message/Params.hpp"
#include "sip/message/Uri.hpp"

#include <string>
#include <string_view>

namespace sip {

/// name-addr or addr-spec with header parameters, as in From, To, Contact, Route,
/// Refer-To and the identity headers. `star` marks the Contact value "*".
/// Thread: plain value type.
class NameAddr {
public:
    std::string displayName;     // unquoted, escapes removed
    Uri uri;
    ParamList params;
    bool star = false;

    NameAddr() = default;
    explicit NameAddr(Uri u) : uri(std::move(u)) {}

    /// One element (already split off a list). False on unbalanced quotes, blanks inside
    /// the angle brackets, a display name that is neither quoted nor tokens, a bare URI
    /// carrying '?' or ',', or malformed parameters.
    [[nodiscard]] static bool parse(std::string_view text, NameAddr& out);

    [[nodiscard]] std::string_view tag() const noexcept { return params.get("tag"); }
    void encode(std::string& out) const;
    [[nodiscard]] std::string toString() const;
};

} // namespace sip
