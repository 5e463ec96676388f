#pragma once
#include "sip/message/Headers.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/SipMessage.hpp"

#include <optional>
#include <string>

namespace sip {

/// A Refer-To value with an embedded Replaces (RFC 3891 section 5): the target URI with
/// "?Replaces=" and the escaped Call-ID and tags of the dialog the new INVITE replaces.
[[nodiscard]] NameAddr makeReferToWithReplaces(const NameAddr& target, const DialogRef& replaces);

/// What a REFER asks for: its one Refer-To (target without URI headers), the embedded
/// Replaces when present, and the other embedded headers (RFC 3515 section 2.1).
struct ReferTarget {
    NameAddr target;
    std::optional<DialogRef> replaces;
    std::vector<std::pair<std::string, std::string>> headers;   // decoded, Replaces excluded
    std::string method = "INVITE";                              // the URI's method parameter
};

/// False (answer 400) without exactly one Refer-To, with one that does not parse, or with
/// an embedded Replaces that does not.
[[nodiscard]] bool parseReferTo(const SipMessage& refer, ReferTarget& out);

/// RFC 3261 section 25.1 escaping of a URI header value (hnv-unreserved and unreserved kept).
[[nodiscard]] std::string escapeUriHeaderValue(std::string_view value);

} // namespace sip
