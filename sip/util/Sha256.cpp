#include "sip/util/Sha256.hpp"

#include "sip/util/Text.hpp"

#include <openssl/evp.h>

namespace sip {

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

} // namespace sip
