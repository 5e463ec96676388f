#include "common/crypto/MD5.hpp"

#include "common/crypto/Base64.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace Vantrel {

MD5::Digest MD5::digest(std::string_view data)
{
    Digest out{};
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_md5(), nullptr);
    return out;
}

std::string MD5::rawDigest(std::string_view data)
{
    Digest d = digest(data);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string MD5::toHex(const Digest& digest)
{
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string MD5::hexDigest(std::string_view data)
{
    return toHex(digest(data));
}

std::string MD5::hmacHex(std::string_view key, std::string_view data)
{
    Digest out{};
    unsigned int size = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size);
    return toHex(out);
}

}  // namespace Vantrel
