#pragma once
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace sip {

/// Source of randomness for tags, branches and Call-IDs; tests inject a fixed one.
/// Thread: implementations must be callable from any thread.
class Random {
public:
    virtual ~Random() = default;
    [[nodiscard]] virtual std::uint64_t next() = 0;
    /// Lower-case hex text of the given length.
    [[nodiscard]] std::string hex(std::size_t length);
};

/// Seeded once from std::random_device. Thread: any thread (guarded by mMutex).
class DefaultRandom final : public Random {
public:
    DefaultRandom();
    [[nodiscard]] std::uint64_t next() override;
    /// The process-wide instance used when no generator is injected.
    static DefaultRandom& instance();

private:
    std::mutex mMutex;
    std::mt19937_64 mEngine;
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
