#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

namespace sip {

/// The digest responses accepted while their nonces live, so that one seen again (a
/// captured request sent anew) is not accepted twice (RFC 7616 section 5.5). A response
/// covers its nonce, nc, cnonce, method and uri, so a client's own next request never
/// repeats it. Bounded: past the limit the responses of the oldest nonces are forgotten,
/// and those nonces count as stale from then on (their clients are challenged afresh).
/// Thread: dialog layer (owned by its ServerAuthManager).
class UsedCredentials {
public:
    static constexpr std::size_t kDefaultCapacity = 100'000;

    explicit UsedCredentials(std::size_t capacity = kDefaultCapacity) : mCapacity(capacity == 0 ? 1 : capacity) {}

    /// True, and remembered, when `key` (nonce and response) was not accepted before for a
    /// nonce made at stampMs. What belongs to nonces made before oldestMs is dropped first.
    [[nodiscard]] bool accept(std::int64_t stampMs, const std::string& key, std::int64_t oldestMs);
    /// Nonces made at or before this time are no longer tracked; -1 while none was dropped.
    [[nodiscard]] std::int64_t forgottenUpTo() const noexcept { return mForgotten; }
    [[nodiscard]] std::size_t size() const noexcept { return mKeys.size(); }

private:
    std::size_t mCapacity;
    std::multimap<std::int64_t, std::string> mByStamp;   // oldest nonce first
    std::unordered_set<std::string> mKeys;
    std::int64_t mForgotten = -1;
};

} // namespace sip
