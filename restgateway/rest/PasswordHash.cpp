#include "restgateway/rest/PasswordHash.hpp"

#include "common/crypto/Base64.hpp"
#include "common/crypto/MD5.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace Vantrel::PasswordHash {
namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr int kMaxIterations = 10000000;

std::string toBase64(const unsigned char* data, std::size_t size)
{
    return base64Encode(std::string_view(reinterpret_cast<const char*>(data), size));
}

bool fromBase64(const std::string& text, std::vector<unsigned char>& out)
{
    const auto bytes = text.empty() ? std::nullopt : base64DecodeStrict(text);
    if (!bytes)
        return false;
    out.assign(bytes->begin(), bytes->end());
    return true;
}

std::atomic<std::uint64_t> gDerivations{0};
thread_local std::uint64_t tDerivations = 0;

bool derive(const std::string& password, const unsigned char* salt, std::size_t saltSize, int iterations,
            unsigned char* key, std::size_t keySize)
{
    gDerivations.fetch_add(1, std::memory_order_relaxed);
    ++tDerivations;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltSize),
                             iterations, EVP_sha256(), static_cast<int>(keySize), key) == 1;
}

bool isLegacyMd5(const std::string& stored)
{
    return stored.size() == 32 &&
           std::all_of(stored.begin(), stored.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::vector<std::string> splitDollar(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('$', start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

/// A hash of a random password, made once: what a sign-in without a stored
/// form is checked against.
const std::string& dummyHash()
{
    static const std::string hash = [] {
        std::array<unsigned char, kSaltBytes> random{};
        (void)RAND_bytes(random.data(), static_cast<int>(random.size()));
        return make(toBase64(random.data(), random.size()), kIterations);
    }();
    return hash;
}

} // namespace

std::uint64_t derivations()
{
    return gDerivations.load(std::memory_order_relaxed);
}

Match verifySignIn(const std::string& password, const std::string* stored)
{
    const std::uint64_t before = tDerivations;
    const Match match = stored != nullptr ? verify(password, *stored) : Match::No;
    if (tDerivations == before)
        (void)verify(password, dummyHash());
    return match;
}

bool equalTexts(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string make(const std::string& password, int iterations)
{
    std::array<unsigned char, kSaltBytes> salt{};
    std::array<unsigned char, kKeyBytes> key{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return {};
    if (!derive(password, salt.data(), salt.size(), iterations, key.data(), key.size()))
        return {};
    std::string out = std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
                      toBase64(salt.data(), salt.size()) + "$" + toBase64(key.data(), key.size());
    OPENSSL_cleanse(key.data(), key.size());
    return out;
}

Match verify(const std::string& password, const std::string& stored)
{
    if (isLegacyMd5(stored)) {
        std::string lower = stored;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        return equalTexts(MD5::hexDigest(password), lower) ? Match::YesLegacy : Match::No;
    }
    const auto parts = splitDollar(stored);
    if (parts.size() != 4 || parts[0] != kScheme)
        return Match::No;
    int iterations = 0;
    const auto& digits = parts[1];
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), iterations);
    if (error != std::errc() || end != digits.data() + digits.size() || iterations < 1 || iterations > kMaxIterations)
        return Match::No;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> expected;
    if (!fromBase64(parts[2], salt) || !fromBase64(parts[3], expected) || expected.empty() || expected.size() > 64)
        return Match::No;
    std::vector<unsigned char> key(expected.size());
    if (!derive(password, salt.data(), salt.size(), iterations, key.data(), key.size()))
        return Match::No;
    const bool same = CRYPTO_memcmp(key.data(), expected.data(), key.size()) == 0;
    OPENSSL_cleanse(key.data(), key.size());
    return same ? Match::Yes : Match::No;
}

} // namespace Vantrel::PasswordHash
