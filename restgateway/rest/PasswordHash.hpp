#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// The stored form of a sign-in password (tenants and the system administrator):
/// "pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>", PBKDF2-HMAC-SHA256
/// (RFC 8018) with a 16-byte random salt and a 32-byte key.
/// Thread: any thread (pure functions but for the random salt).
namespace PasswordHash {

inline constexpr int kIterations = 100000;

/// The stored form of `password`; empty when the random source or OpenSSL fails.
[[nodiscard]] std::string make(const std::string& password, int iterations = kIterations);

/// How a stored sign-in password compares with a given one.
enum class [[nodiscard]] Match : int { No = 0, Yes = 1, YesLegacy = 2 };

/// Compares in constant time with respect to the password. A stored value of 32
/// hexadecimal digits is the older MD5 form: it matches as YesLegacy, and the
/// caller should store make(password) in its place. An empty or malformed stored
/// value never matches.
Match verify(const std::string& password, const std::string& stored);

/// The sign-in check, at the same cost whatever is stored: `stored` is the
/// account's stored form, or nullptr when no account has the name. Exactly one
/// PBKDF2 run at kIterations (or the stored count) is made in every case: a
/// miss, an older MD5 form or a malformed value is checked against a dummy
/// hash as well, so the answer time does not tell which names exist.
Match verifySignIn(const std::string& password, const std::string* stored);

/// PBKDF2 runs made by this process (tests count them).
[[nodiscard]] std::uint64_t derivations();

/// Constant-time equality of two texts (the length is not hidden).
[[nodiscard]] bool equalTexts(const std::string& a, const std::string& b);

} // namespace PasswordHash
} // namespace Vantrel
