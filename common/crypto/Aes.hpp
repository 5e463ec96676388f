#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct evp_cipher_ctx_st;

namespace Vantrel {

/// Results of the AES core; the values are part of the contract.
enum class [[nodiscard]] AesResult : int {
    Ok = 0,
    NoKey = -1,               // no key was set on this context
    InvalidInputLength = -34  // CBC length not a multiple of 16
};

[[nodiscard]] std::string_view toString(AesResult result);

enum class AesDirection : int { Decrypt = 0, Encrypt = 1 };

/// AES-256 block cipher (FIPS-197) with CBC mode (NIST SP 800-38A) on one key.
/// Owns its key (wiped on destruction) and an OpenSSL cipher context.
/// Thread: one thread at a time per object; separate objects are independent.
class Aes {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kBlockSize = 16;
    using Key = std::array<std::uint8_t, kKeySize>;
    using Block = std::array<std::uint8_t, kBlockSize>;

    Aes();
    ~Aes();
    Aes(const Aes&) = delete;
    Aes& operator=(const Aes&) = delete;

    /// Both schedules take the same 32-byte key; the direction of each call decides.
    AesResult setEncryptKey(const Key& key);
    AesResult setDecryptKey(const Key& key);

    /// One 16-byte block; in and out may be the same buffer.
    AesResult cryptBlock(AesDirection direction, const std::uint8_t* in, std::uint8_t* out);

    /// CBC over length bytes (a multiple of 16; 0 does nothing). in and out may be the
    /// same buffer. On return chain holds the last cipher-text block, so a further call
    /// continues the chain. A bad length returns InvalidInputLength and touches nothing.
    AesResult cryptCbc(AesDirection direction, std::size_t length, Block& chain,
                       const std::uint8_t* in, std::uint8_t* out);

private:
    void decryptCbc(std::size_t length, Block& chain, const std::uint8_t* in, std::uint8_t* out);

    struct CtxDeleter {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> mCtx;
    Key mKey{};
    bool mHasKey = false;
    bool mKeyedForDecrypt = false;   // mCtx holds the ECB decryption schedule of mKey
};

}  // namespace Vantrel
