#include "restgateway/PasswordCipher.hpp"

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Vantrel {

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kMaxPlain = 1024;
constexpr std::size_t kMaxStored = 128;

std::optional<StoredPasswordKey>& keySlot()
{
    static std::optional<StoredPasswordKey> key;
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

/// Runs AES-256-CBC over whole blocks without OpenSSL's own padding.
bool cbc(bool encrypt, const StoredPasswordKey& key, const std::vector<std::uint8_t>& in,
         std::vector<std::uint8_t>& out)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data(),
                                  encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    out.resize(in.size() + kBlock);
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
        return false;
    out.resize(static_cast<std::size_t>(written + tail));
    return true;
}

} // namespace

void setStoredPasswordKey(const StoredPasswordKey& key) { keySlot() = key; }

std::string encryptPassword(const std::string& plain)
{
    const auto& key = keySlot();
    return key ? encryptPassword(plain, *key) : std::string();
}

std::string decryptPassword(const std::string& stored)
{
    const auto& key = keySlot();
    return key ? decryptPassword(stored, *key) : std::string();
}

std::string encryptPassword(const std::string& plain, const StoredPasswordKey& key)
{
    if (plain.empty() || plain.size() > kMaxPlain)
        return {};
    std::vector<std::uint8_t> padded(plain.begin(), plain.end());
    const std::size_t pad = kBlock - plain.size() % kBlock;
    padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
    std::vector<std::uint8_t> cipher;
    if (!cbc(true, key, padded, cipher) || cipher.size() > kMaxStored)
        return {};
    std::string encoded(4 * ((cipher.size() + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), cipher.data(),
                                       static_cast<int>(cipher.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded.size() > kMaxStored ? std::string() : encoded;
}

std::string decryptPassword(const std::string& stored, const StoredPasswordKey& key)
{
    if (stored.empty() || stored.size() % 4 != 0 || stored.size() > 4 * ((kMaxPlain + 2) / 3))
        return {};
    std::vector<std::uint8_t> cipher(stored.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(stored.data()),
                                        static_cast<int>(stored.size()));
    if (decoded < 0)
        return {};
    // EVP_DecodeBlock counts the "=" padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(decoded);
    if (stored.back() == '=')
        --size;
    if (stored.size() >= 2 && stored[stored.size() - 2] == '=')
        --size;
    cipher.resize(size);
    if (cipher.empty() || cipher.size() > kMaxPlain || cipher.size() % kBlock != 0)
        return {};
    std::vector<std::uint8_t> plain;
    if (!cbc(false, key, cipher, plain))
        return {};
    const std::size_t pad = plain.back();
    if (pad > plain.size())
        return {};
    plain.resize(plain.size() - pad);
    if (plain.size() > kMaxStored)
        return {};
    return std::string(plain.begin(), plain.end());
}

} // namespace Vantrel
