#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Vantrel {

/// The stored-password key: AES-256 key and CBC initialisation vector, one
/// deployment setting shared by every program of the system.
struct StoredPasswordKey {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
};

/// Installs the process's stored-password key (start-up, before any request).
/// Until it is set, encryptPassword and decryptPassword answer the empty text.
/// Thread: call once before the server starts.
void setStoredPasswordKey(const StoredPasswordKey& key);

/// The reversible stored form of a password: PKCS#7 padding, AES-256-CBC from
/// the fixed vector, Base64. Plain texts of 1 to 95 bytes give at most 128
/// characters; the empty text, 96 bytes or more, or no key give the empty text.
[[nodiscard]] std::string encryptPassword(const std::string& plain);
[[nodiscard]] std::string encryptPassword(const std::string& plain, const StoredPasswordKey& key);
/// The text that was encrypted; the empty text for anything that is not Base64
/// of 16 to 1024 bytes in whole blocks, or that decrypts to more than 128 bytes.
[[nodiscard]] std::string decryptPassword(const std::string& stored);
[[nodiscard]] std::string decryptPassword(const std::string& stored, const StoredPasswordKey& key);

} // namespace Vantrel
