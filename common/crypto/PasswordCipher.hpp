#pragma once

#include "common/crypto/Aes.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel {

/// The deployment secret of the stored-password form: a 32-byte AES-256 key and a
/// 16-byte initial chaining value. Never built in, never logged; wiped on destruction.
struct PasswordKey {
    Aes::Key key{};
    Aes::Block iv{};

    PasswordKey() = default;
    PasswordKey(const PasswordKey&) = default;
    PasswordKey& operator=(const PasswordKey&) = default;
    ~PasswordKey();
};

/// Results of reading the key file; the values are part of the contract.
enum class [[nodiscard]] PasswordKeyResult : int {
    Ok = 0,
    Missing = 1,         // no such file
    Unreadable = 2,      // exists but cannot be opened or read
    NotRegularFile = 3,  // a directory, device, ...
    WrongSize = 4,       // not exactly 48 bytes
    TooOpen = 5          // group or others have any access: must be mode 0600 or stricter
};

[[nodiscard]] std::string_view toString(PasswordKeyResult result);

/// The default key file, relative to the program's own folder.
inline constexpr const char* kPasswordKeyFile = "./password.key";

/// Reads 48 raw bytes (key, then initial chaining value) from a file that only its
/// owner may access.
PasswordKeyResult readPasswordKeyFile(const std::string& path, PasswordKey& out);

/// Which program's limits apply to the stored-password form.
enum class PasswordProfile : int {
    Gateway = 0,    // encrypts 1..95 bytes (Base64 text up to 128), decrypts up to 128 bytes
    Pbx = 1,        // encrypts 1..1024 bytes, no decryption limit
    Voicemail = 2   // never encrypts, decrypts up to 64 bytes
};

/// The stored-password form: Base64 of AES-256-CBC (PKCS#7 padding) of the password
/// under the deployment key, always starting from the same chaining value, so the
/// same password always gives the same text.
/// Thread: any thread; the object is immutable after construction.
class PasswordCipher {
public:
    static constexpr std::size_t kMaxPlain = 1024;
    /// Room for the longest password the PBX encrypts (1024 bytes) with its full
    /// padding block, so everything that can be encrypted can be read back.
    static constexpr std::size_t kMaxCipher = kMaxPlain + Aes::kBlockSize;

    PasswordCipher(const PasswordKey& key, PasswordProfile profile);

    /// The stored form, or the empty text when the password is empty or over the
    /// profile's limit.
    [[nodiscard]] std::string encrypt(std::string_view plain) const;

    /// The plain text when text is a stored form within the profile's limit.
    /// Otherwise the PBX and voicemail profiles give text itself, unchanged (so
    /// clear-text values keep working), and the gateway profile the empty text.
    [[nodiscard]] std::string decrypt(std::string_view text) const;

    [[nodiscard]] PasswordProfile profile() const { return mProfile; }

private:
    PasswordKey mKey;
    PasswordProfile mProfile;
    std::uint64_t mId;   // names this key to the threads' decryption contexts
};

/// Raw decryption with the deployment key, for callers that hold the cipher text as
/// bytes. Thread: any thread.
class GateWayAES {
public:
    explicit GateWayAES(const PasswordKey& key);
    /// Decrypts length bytes (a positive multiple of 16, at most *inOutLength) into out
    /// and sets *inOutLength to the plain length. False on a bad length or bad padding.
    [[nodiscard]] bool decrypt(const std::uint8_t* cipher, int length, std::uint8_t* out, int* inOutLength) const;

private:
    PasswordKey mKey;
};

/// Results of the process-wide operations; the values are part of the contract.
enum class [[nodiscard]] PasswordCipherResult : int {
    Ok = 0,
    NoKey = 1,       // no key installed: nothing was encrypted or decrypted (logged as an error)
    NotStorable = 2  // encryption only: the password is over the profile's limit
};

[[nodiscard]] std::string_view toString(PasswordCipherResult result);

/// Process-wide set-up, done once at start-up before worker threads run, by every
/// program that stores or sends stored passwords: reads the key file and fixes the
/// profile. Until a key is installed, both operations below fail with NoKey.
PasswordKeyResult loadPasswordKey(const std::string& path, PasswordProfile profile);
void installPasswordKey(const PasswordKey& key, PasswordProfile profile);
void clearPasswordKey();
[[nodiscard]] bool passwordKeyInstalled();

/// Stored-password form under the process-wide key and profile. The empty text
/// (no password) stays empty, also without a key. On failure stored is empty.
PasswordCipherResult encryptPassword(std::string_view plain, std::string& stored);
/// Plain text under the process-wide key and profile (see PasswordCipher::decrypt);
/// the empty text (no password) stays empty. Without a key any other text fails
/// the call with plain empty: a stored form is never handed on as the password.
PasswordCipherResult decryptPassword(std::string_view text, std::string& plain);

}  // namespace Vantrel
