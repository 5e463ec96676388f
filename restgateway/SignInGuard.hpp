#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Vantrel {

/// Brute-force protection of the sign-in: after three failed sign-ins from one
/// client address, that address is refused until an hour after its last
/// counted attempt. A connection from a local address (127.0.0.1, ::1 and the
/// host's own) is never refused; every other source is, and so is every address
/// that a local front end declares for its client, loopback and own addresses
/// included: what a request body says is never a reason to exempt it. Each attempt is counted when it is
/// admitted and the count is cleared by a successful sign-in, so concurrent
/// attempts from one address cannot slip past the limit. The table holds at
/// most `capacity` addresses: lapsed entries go first, then the oldest.
/// Thread: any thread; guarded by mMutex.
class SignInGuard {
public:
    static constexpr std::uint32_t kMaxFailures = 3;
    static constexpr std::int64_t kLockoutSeconds = 3600;

    using Clock = std::function<std::int64_t()>; ///< seconds

    explicit SignInGuard(std::set<std::string> localAddresses, std::size_t capacity = 10000,
                         Clock clock = systemSeconds);

    /// Where an address comes from: the connection itself, or a local front
    /// end's word for its client ("client_ip").
    enum class Source { Connection, Declared };

    /// True when the attempt may go on; it is then counted as a failure until
    /// clearFailures() says it succeeded.
    [[nodiscard]] bool tryBeginAttempt(const std::string& address, Source source = Source::Connection);
    /// A successful sign-in from `address`.
    void clearFailures(const std::string& address);

    [[nodiscard]] bool isLocal(const std::string& address) const;
    [[nodiscard]] std::size_t trackedAddresses() const;

    static std::int64_t systemSeconds();

private:
    struct Entry {
        std::int64_t lastAttempt = 0;
        std::uint32_t count = 0;
    };
    void makeRoom(std::int64_t now);

    const std::set<std::string> mLocal;
    const std::size_t mCapacity;
    const Clock mClock;
    mutable std::mutex mMutex;
    std::map<std::string, Entry> mEntries;
};

} // namespace Vantrel
