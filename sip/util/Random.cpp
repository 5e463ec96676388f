#include "sip/util/Random.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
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

/// Bumped in every forked child. Asking getpid() on each draw cost a system call per
/// tag, branch and nonce (2 % of a registrar's time under load).
std::atomic<std::uint64_t> gForks{0};
void onForkChild() { gForks.fetch_add(1, std::memory_order_relaxed); }
const bool kForkWatched = [] { return pthread_atfork(nullptr, nullptr, onForkChild) == 0; }();

/// DRBG output drawn a block at a time: every tag, branch and Call-ID asked OpenSSL on
/// its own, and each RAND_bytes call cost more in look-ups and locks than the bytes.
/// A byte handed out is wiped from the block. A forked child starts a block of its own
/// (the parent's bytes would repeat in it).
/// Thread: one per thread.
struct RandomBlock {
    static constexpr std::size_t kSize = 1024;
    std::array<unsigned char, kSize> bytes{};
    std::size_t next = kSize;   // bytes[next..] are unused
    std::uint64_t forks = 0;    // gForks when they were drawn
};

} // namespace

void randomBytes(void* out, std::size_t size)
{
    thread_local RandomBlock block;
    if (size > RandomBlock::kSize / 4) {
        drbgBytes(out, size);
        return;
    }
    const std::uint64_t forks = gForks.load(std::memory_order_relaxed);
    if (!kForkWatched || block.forks != forks || RandomBlock::kSize - block.next < size) {
        drbgBytes(block.bytes.data(), RandomBlock::kSize);
        block.next = 0;
        block.forks = forks;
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
