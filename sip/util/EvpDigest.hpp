#pragma once
#include "sip/util/Text.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace sip {

/// Lower-case hexadecimal digest of data by the OpenSSL algorithm named ("MD5", "SHA256");
/// "" when the algorithm is missing. The algorithm is fetched once per process and the
/// digest context kept per thread: OpenSSL 3's one-shot EVP_Digest fetches and allocates
/// on every call, which digest authentication paid twice per REGISTER.
/// Thread: any thread.
[[nodiscard]] std::string evpHexDigest(const char* algorithm, std::string_view data);

/// HMAC-SHA256 with a key set once; each mac() re-uses the keyed context.
/// Thread: one thread at a time (the owner's).
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    /// The first `bytes` bytes of the MAC of data ("" on failure).
    [[nodiscard]] std::string mac(std::string_view data, std::size_t bytes);
    /// The same in lower-case hexadecimal.
    [[nodiscard]] std::string hexMac(std::string_view data, std::size_t bytes) { return toHex(mac(data, bytes)); }

private:
    struct State;
    std::unique_ptr<State> mState;
};

} // namespace sip
