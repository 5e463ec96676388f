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
    const bool encrypt = direction == AesDirection::Encrypt;
    // When decrypting in place the last cipher-text block is overwritten; keep it first.
    Block lastInput;
    std::memcpy(lastInput.data(), in + length - kBlockSize, kBlockSize);

    EVP_CipherInit_ex(mCtx.get(), aes256Cbc(), nullptr, mKey.data(), chain.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(mCtx.get(), 0);
    std::size_t done = 0;
    while (done < length) {
        // EVP takes int lengths; stay well inside that range per step.
        const std::size_t step = std::min<std::size_t>(length - done, 1u << 30);
        int produced = 0;
        EVP_CipherUpdate(mCtx.get(), out + done, &produced, in + done, static_cast<int>(step));
        done += step;
    }
    if (encrypt) {
        std::memcpy(chain.data(), out + length - kBlockSize, kBlockSize);
    } else {
        chain = lastInput;
    }
    return AesResult::Ok;
}

}  // namespace Vantrel
