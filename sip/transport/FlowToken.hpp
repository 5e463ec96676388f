#pragma once
#include "sip/message/Uri.hpp"
#include "sip/transport/Tuple.hpp"
#include "sip/util/EvpDigest.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace sip {

/// RFC 5626 flow tokens: a text that names the flow a request came in on (the transport,
/// the connection on streams, the remote address and port), signed with a key of this
/// process (HMAC-SHA256, RFC 5626 section 5.2) so that nobody outside can make one that
/// points elsewhere. An edge proxy puts the token in the user part of the URI it adds to
/// Record-Route or Path; a request routed to that URI later goes back over the same flow.
/// The keyed HMAC context is made once and re-used: OpenSSL's one-shot HMAC fetched the
/// digest and built a context for every token.
/// Thread: const members from any thread (the context is guarded by mMacMutex).
class FlowTokens {
public:
    /// A fresh random key.
    FlowTokens();
    /// A given key (proxies sharing tokens, tests); at least 16 bytes.
    explicit FlowTokens(std::string key);

    [[nodiscard]] std::string make(const Tuple& flow) const;
    /// False when the token is not one of ours or was changed.
    [[nodiscard]] bool parse(std::string_view token, Tuple& flow) const;

    /// "sip:<token>@<local address>:<port>;transport=<type>;lr;ob": the URI to add to
    /// Record-Route or Path for a request that came from `flow` to `local`.
    [[nodiscard]] Uri routeUri(const Tuple& flow, const Tuple& local) const;
    /// The flow of a URI made by routeUri (its user part); false when it holds no valid token.
    [[nodiscard]] bool flowOf(const Uri& uri, Tuple& flow) const;

private:
    [[nodiscard]] std::string mac(std::string_view data) const;

    mutable std::mutex mMacMutex;
    mutable HmacSha256 mMac;
};

} // namespace sip
