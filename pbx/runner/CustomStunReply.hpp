#pragma once

#include "sip/transport/Tuple.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VantPBX {

/// What a datagram on a UDP transport is, as the custom STUN reply sees it.
enum class [[nodiscard]] StunReplyKind : int {
    NotCustom = 0,  // no marker: the stack's own handling
    Accepted = 1,   // a reply with a usable address and port (1..65534)
    Refused = 2,    // a reply whose address is empty or whose port is 0 or 65535
    Malformed = 3,  // the marker, but digits that are no hexadecimal
};

inline constexpr std::string_view kCustomStunMarker = "vantrel_customize_stun";

/// Reads a custom reply: hexadecimal digits of "address:port" followed by the marker. An
/// odd number of digits gives the first digit alone as the first byte. An address that is
/// no literal gives 0.0.0.0.
StunReplyKind parseCustomStunReply(std::string_view datagram, sip::Tuple& mapped);

/// Takes custom STUN replies on the PBX's UDP transports: every datagram carrying the
/// marker is consumed, but its address is used only when it comes from a configured STUN
/// server while a discovery waits (anyone else could otherwise set the address the PBX
/// advertises). Thread: `intercept` on the stack thread; the rest on the runner's thread;
/// mMutex guards the servers and the discovery deadline.
class StunReplyGate {
public:
    void setServers(std::vector<sip::Tuple> servers);
    /// A discovery waits for answers until `until`.
    void beginDiscovery(std::chrono::steady_clock::time_point until);
    void endDiscovery();

    /// True when the datagram was a custom reply (consumed); `mapped` is set only when it
    /// may be used.
    bool intercept(std::string_view datagram, const sip::Tuple& source, std::optional<sip::Tuple>& mapped,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

private:
    mutable std::mutex mMutex;
    std::vector<sip::Tuple> mServers;                        // guarded by mMutex
    std::optional<std::chrono::steady_clock::time_point> mUntil;  // guarded by mMutex
};

} // namespace VantPBX
