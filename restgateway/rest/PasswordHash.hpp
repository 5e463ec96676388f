#pragma once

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

/// Constant-time equality of two texts (the length is not hidden).
[[nodiscard]] bool equalTexts(const std::string& a, const std::string& b);

} // namespace PasswordHash
} // namespace Vantrel
