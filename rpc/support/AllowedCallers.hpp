#pragma once

#include "rpc/support/PeerAddress.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::rpc {

/// The callers an RPC server of the exchange accepts: the loopback addresses
/// 127.0.0.1 and ::1, the host's own interface addresses and the configured
/// PBX addresses ("PBX.pbxipv4", "PBX.pbxipv6"). A caller is matched by its
/// parsed address, byte for byte; a text match would let 10.0.0.10 pass for
/// 10.0.0.1, so none is made.
/// Thread: any thread; the lists are guarded by mMutex.
class AllowedCallers {
public:
    /// Loopback and the host's own addresses (getifaddrs), no PBX address yet.
    AllowedCallers();
    /// Loopback and the given host addresses; for callers that know them.
    explicit AllowedCallers(std::vector<PeerAddress> hostAddresses);

    /// Replaces the PBX addresses. Empty or unparsable texts add nothing.
    void setPbxAddresses(std::string_view pbxIpv4, std::string_view pbxIpv6);
    /// Reads the host's interface addresses again.
    void refreshHostAddresses();

    /// True when the gRPC peer text (ServerContext::peer()) names an allowed address.
    [[nodiscard]] bool isAllowed(std::string_view grpcPeer) const;
    [[nodiscard]] bool isAllowed(const PeerAddress& address) const;

    /// Every address of the host's up interfaces.
    [[nodiscard]] static std::vector<PeerAddress> hostAddresses();

private:
    mutable std::mutex mMutex;
    std::vector<PeerAddress> mHost; // guarded by mMutex
    std::vector<PeerAddress> mPbx;  // guarded by mMutex
};

} // namespace Vantrel::rpc
