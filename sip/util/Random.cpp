#include "sip/util/Random.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace sip {

void randomBytes(void* out, std::size_t size)
{
    if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1) {
        // Predictable tags and nonces would let others join or hijack calls.
        std::fputs("sip: no random source\n", stderr);
        std::abort();
    }
}

std::string Random::hex(std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        std::uint64_t value = next();
        for (int i = 0; i < 16 && out.size() < length; ++i, value >>= 4)
            out += kDigits[value & 0x0f];
    }
    return out;
}

std::uint64_t DefaultRandom::next()
{
    std::uint64_t value = 0;
    randomBytes(&value, sizeof value);
    return value;
}

std::string DefaultRandom::hex(std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::array<unsigned char, 64> bytes{};
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        const std::size_t want = std::min(bytes.size(), (length - out.size() + 1) / 2);
        randomBytes(bytes.data(), want);
        for (std::size_t i = 0; i < want && out.size() < length; ++i) {
            out += kDigits[bytes[i] >> 4];
            if (out.size() < length)
                out += kDigits[bytes[i] & 0x0f];
        }
    }
    return out;
}

DefaultRandom& DefaultRandom::instance()
{
    static DefaultRandom random;
    return random;
}

std::uint64_t SequenceRandom::next()
{
    std::lock_guard lock(mMutex);
    return mNext++;
}

} // namespace sip
