#pragma once

#include "rpc/support/AllowedCallers.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace VantPBX {

/// The caller check of the PBX's RPC handlers: loopback, the host's own addresses and the
/// PBX addresses of the settings (through `Vantrel::rpc::AllowedCallers`, which compares
/// parsed addresses, so 10.0.0.10 never passes for 10.0.0.1), plus the public address
/// learned by STUN discovery. Thread: any; the STUN address is guarded by mMutex.
class PeerCheck {
public:
    PeerCheck() = default;
    /// With the host addresses given (tests, and hosts whose interfaces are known).
    explicit PeerCheck(std::vector<Vantrel::rpc::PeerAddress> hostAddresses) : mCallers(std::move(hostAddresses)) {}

    /// Follows the settings at every start and reload.
    void setPbxAddresses(std::string_view ipv4, std::string_view ipv6) { mCallers.setPbxAddresses(ipv4, ipv6); }
    /// Follows STUN discovery; an empty or unparsable text clears it.
    void setStunAddress(std::string_view address);

    /// The peer text gRPC reports ("ipv4:10.0.0.1:5000", "ipv6:[::1]:5000") or a plain address.
    [[nodiscard]] bool isAllowedPeer(std::string_view peer) const;

private:
    Vantrel::rpc::AllowedCallers mCallers;
    mutable std::mutex mMutex;
    std::optional<Vantrel::rpc::PeerAddress> mStun;  // guarded by mMutex
};

} // namespace VantPBX
