#include "common/crypto/Aes.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace Vantrel {
namespace {

/// An algorithm fetched from the default provider once per process: naming it through
/// EVP_aes_256_*() at each initialisation made OpenSSL 3 look it up again every time.
/// Fetched ciphers are reference-counted and safe to share between threads.
class FetchedCipher {
public:
    explicit FetchedCipher(const char* name) : mCipher(EVP_CIPHER_fetch(nullptr, name, nullptr)) {}
    ~FetchedCipher() { EVP_CIPHER_free(mCipher); }
    FetchedCipher(const FetchedCipher&) = delete;
    FetchedCipher& operator=(const FetchedCipher&) = delete;
    [[nodiscard]] const EVP_CIPHER* get() const { return mCipher; }

private:
    EVP_CIPHER* mCipher;
};

const EVP_CIPHER* aes256Ecb()
{
    static const FetchedCipher cipher("AES-256-ECB");
    return cipher.get() != nullptr ? cipher.get() : EVP_aes_256_ecb();
}

const EVP_CIPHER* aes256Cbc()
{
    static const FetchedCipher cipher("AES-256-CBC");
    return cipher.get() != nullptr ? cipher.get() : EVP_aes_256_cbc();
}

}  // namespace

std::string_view toString(AesResult result)
{
    switch (result) {
    case AesResult::Ok: return "Ok";
    case AesResult::NoKey: return "NoKey";
    case AesResult::InvalidInputLength: return "InvalidInputLength";
    }
    return "Unknown";
}

void Aes::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

Aes::Aes() : mCtx(EVP_CIPHER_CTX_new()) {}

Aes::~Aes()
{
    OPENSSL_cleanse(mKey.data(), mKey.size());
}

AesResult Aes::setEncryptKey(const Key& key)
{
    mKey = key;
    mHasKey = true;
    mKeyedForDecrypt = false;
    return AesResult::Ok;
}

AesResult Aes::setDecryptKey(const Key& key)
{
    return setEncryptKey(key);
}

AesResult Aes::cryptBlock(AesDirection direction, const std::uint8_t* in, std::uint8_t* out)
{
    if (!mHasKey || !mCtx) {
        return AesResult::NoKey;
    }
    const int enc = direction == AesDirection::Encrypt ? 1 : 0;
    int produced = 0;
    mKeyedForDecrypt = false;
    EVP_CipherInit_ex(mCtx.get(), aes256Ecb(), nullptr, mKey.data(), nullptr, enc);
    EVP_CIPHER_CTX_set_padding(mCtx.get(), 0);
    EVP_CipherUpdate(mCtx.get(), out, &produced, in, static_cast<int>(kBlockSize));
    return AesResult::Ok;
}

AesResult Aes::cryptCbc(AesDirection direction, std::size_t length, Block& chain,
                        const std::uint8_t* in, std::uint8_t* out)
{
    if (length % kBlockSize != 0) {
        return AesResult::InvalidInputLength;
    }
    if (length == 0) {
        return AesResult::Ok;
    }
    if (!mHasKey || !mCtx) {
        return AesResult::NoKey;
    }
    if (direction == AesDirection::Decrypt) {
        decryptCbc(length, chain, in, out);
        return AesResult::Ok;
    }
    mKeyedForDecrypt = false;
    EVP_CipherInit_ex(mCtx.get(), aes256Cbc(), nullptr, mKey.data(), chain.data(), 1);
    EVP_CIPHER_CTX_set_padding(mCtx.get(), 0);
    std::size_t done = 0;
    while (done < length) {
        // EVP takes int lengths; stay well inside that range per step.
        const std::size_t step = std::min<std::size_t>(length - done, 1u << 30);
        int produced = 0;
        EVP_CipherUpdate(mCtx.get(), out + done, &produced, in + done, static_cast<int>(step));
        done += step;
    }
    std::memcpy(chain.data(), out + length - kBlockSize, kBlockSize);
    return AesResult::Ok;
}

void Aes::decryptCbc(std::size_t length, Block& chain, const std::uint8_t* in, std::uint8_t* out)
{
    // Each plain block is its cipher block deciphered and added to the cipher block before
    // it (SP 800-38A, 6.2), so the blocks are deciphered together under an ECB schedule
    // that stays set up between calls: setting a context up costs OpenSSL 3 more than the
    // few blocks of a password.
    if (!mKeyedForDecrypt) {
        EVP_CipherInit_ex(mCtx.get(), aes256Ecb(), nullptr, mKey.data(), nullptr, 0);
        EVP_CIPHER_CTX_set_padding(mCtx.get(), 0);
        mKeyedForDecrypt = true;
    }
    constexpr std::size_t kRun = 64 * kBlockSize;
    std::array<std::uint8_t, kRun> cipherText;   // in may be out: each run's cipher text is copied first
    for (std::size_t done = 0; done < length; done += kRun) {
        const std::size_t run = std::min(kRun, length - done);
        std::memcpy(cipherText.data(), in + done, run);
        int produced = 0;
        EVP_CipherUpdate(mCtx.get(), out + done, &produced, cipherText.data(), static_cast<int>(run));
        for (std::size_t at = 0; at < run; at += kBlockSize) {
            for (std::size_t i = 0; i < kBlockSize; ++i)
                out[done + at + i] ^= chain[i];
            std::memcpy(chain.data(), cipherText.data() + at, kBlockSize);
        }
    }
}

}  // namespace Vantrel
