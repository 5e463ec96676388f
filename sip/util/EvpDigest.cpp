#include "sip/util/EvpDigest.hpp"

#include "sip/util/Text.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sip {
namespace {

/// Fetched algorithms live as long as the process.
const EVP_MD* fetchedDigest(const char* algorithm)
{
    static std::mutex mutex;
    static std::map<std::string, EVP_MD*, std::less<>> fetched;
    const std::lock_guard lock(mutex);
    auto it = fetched.find(std::string_view(algorithm));
    if (it == fetched.end())
        it = fetched.emplace(algorithm, EVP_MD_fetch(nullptr, algorithm, nullptr)).first;
    return it->second;
}

struct MdContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

std::string evpHexDigest(const char* algorithm, std::string_view data)
{
    thread_local const std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* md = fetchedDigest(algorithm);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

struct HmacSha256::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    ~State()
    {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

HmacSha256::HmacSha256(std::string_view key) : mState(std::make_unique<State>())
{
    mState->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mState->mac)
        mState->ctx = EVP_MAC_CTX_new(mState->mac);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    if (mState->ctx &&
        EVP_MAC_init(mState->ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
        EVP_MAC_CTX_free(mState->ctx);
        mState->ctx = nullptr;
    }
}

HmacSha256::~HmacSha256() = default;

std::string HmacSha256::mac(std::string_view data, std::size_t bytes)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    // A null key restarts with the key given at construction.
    if (!mState->ctx || EVP_MAC_init(mState->ctx, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(mState->ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(mState->ctx, mac, &length, sizeof mac) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(mac), std::min(length, bytes));
}

} // namespace sip
