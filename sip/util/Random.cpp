#include "sip/util/Random.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sip {

namespace {

void drbgBytes(void* out, std::size_t size)
{
    if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1) {
        // Predictable tags and nonces would let others join or hijack calls.
        std::fputs("sip: no random source\n", stderr);
        std::abort();
    }
}

/// DRBG output drawn a block at a time: every tag, branch and Call-ID asked OpenSSL on
/// its own, and each RAND_bytes call cost more in look-ups and locks than the bytes.
/// A byte handed out is wiped from the block. A forked child starts a block of its own
/// (the parent's bytes would repeat in it).
/// Thread: one per thread.
struct RandomBlock {
    static constexpr std::size_t kSize = 1024;
    std::array<unsigned char, kSize> bytes{};
    std::size_t next = kSize;   // bytes[next..] are unused
    pid_t owner = 0;        // the process that drew them
};

} // namespace

void randomBytes(void* out, std::size_t size)
{
    thread_local RandomBlock block;
    if (size > RandomBlock::kSize / 4) {
        drbgBytes(out, size);
        return;
    }
    const pid_t pid = ::getpid();
    if (block.owner != pid || RandomBlock::kSize - block.next < size) {
        drbgBytes(block.bytes.data(), RandomBlock::kSize);
        block.next = 0;
        block.owner = pid;
    }
    std::memcpy(out, block.bytes.data() + block.next, size);
    OPENSSL_cleanse(block.bytes.data() + block.next, size);
    block.next += size;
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
