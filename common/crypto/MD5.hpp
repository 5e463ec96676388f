#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel {

/// MD5 digest (RFC 1321) and HMAC-MD5 (RFC 2104), as the SASL mechanisms CRAM-MD5 and
/// DIGEST-MD5 need them. Not for anything that must resist collisions.
/// Thread: any thread; no state.
class MD5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    [[nodiscard]] static Digest digest(std::string_view data);
    /// 32 lower-case hexadecimal digits.
    [[nodiscard]] static std::string hexDigest(std::string_view data);
    /// HMAC-MD5 of data keyed with key, 32 lower-case hexadecimal digits.
    [[nodiscard]] static std::string hmacHex(std::string_view key, std::string_view data);
    /// Raw digest bytes as a byte string.
    [[nodiscard]] static std::string rawDigest(std::string_view data);
    [[nodiscard]] static std::string toHex(const Digest& digest);
};

}  // namespace Vantrel
