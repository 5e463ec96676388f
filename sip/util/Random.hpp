#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace sip {

/// Fills out with bytes from OpenSSL's DRBG (seeded by the kernel, reseeded after fork).
/// Aborts rather than return predictable bytes when it cannot be seeded.
void randomBytes(void* out, std::size_t size);

/// Source of randomness for tags, branches, Call-IDs and nonces; tests inject a fixed one.
/// Thread: implementations must be callable from any thread.
class Random {
public:
    virtual ~Random() = default;
    [[nodiscard]] virtual std::uint64_t next() = 0;
    /// Lower-case hex text of the given length.
    [[nodiscard]] virtual std::string hex(std::size_t length);
};

/// Cryptographically strong (RFC 3261 section 19.3 wants tags and Call-IDs that cannot be
/// guessed, and digest nonces must not be either): every value comes from randomBytes().
/// Thread: any thread (OpenSSL's DRBG is per thread).
class DefaultRandom final : public Random {
public:
    [[nodiscard]] std::uint64_t next() override;
    [[nodiscard]] std::string hex(std::size_t length) override;
    /// The process-wide instance used when no generator is injected.
    static DefaultRandom& instance();
};

/// Returns a counter, for tests that want predictable values. Thread: any thread.
class SequenceRandom final : public Random {
public:
    explicit SequenceRandom(std::uint64_t start = 1) : mNext(start) {}
    [[nodiscard]] std::uint64_t next() override;

private:
    std::mutex mMutex;
    std::uint64_t mNext;
};

} // namespace sip
