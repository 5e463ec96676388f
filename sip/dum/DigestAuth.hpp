#pragma once
#include "sip/message/Headers.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sip {

/// RFC 7616 digest algorithms we compute (the "-sess" variants are not offered).
enum class DigestAlgorithm : unsigned char { Md5, Sha256 };
[[nodiscard]] std::string_view algorithmName(DigestAlgorithm algorithm) noexcept;   // "MD5", "SHA-256"
/// Case-insensitive; an absent algorithm parameter means MD5 (RFC 7616 section 3.3).
[[nodiscard]] std::optional<DigestAlgorithm> algorithmOf(std::string_view name) noexcept;
/// Lower-case hex of the algorithm's hash of data.
[[nodiscard]] std::string digestHash(DigestAlgorithm algorithm, std::string_view data);

/// The fields of one digest Authorization/Proxy-Authorization value.
struct DigestCredentials {
    std::string username;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string response;
    std::string qop;
    std::string nc;
    std::string cnonce;
    std::string opaque;
    DigestAlgorithm algorithm = DigestAlgorithm::Md5;

    /// False when a required field is missing or the algorithm is unknown.
    [[nodiscard]] static bool from(const Auth& auth, DigestCredentials& out);
};

/// RFC 7616 section 3.4.1: the response for A1's hash (H(user:realm:password)).
[[nodiscard]] std::string digestResponse(DigestAlgorithm algorithm, std::string_view ha1, std::string_view method,
                                         const DigestCredentials& c);
[[nodiscard]] std::string digestHa1(DigestAlgorithm algorithm, std::string_view user, std::string_view realm,
                                    std::string_view password);

} // namespace sip
