#pragma once

#include "pbx/media/RelayStock.hpp"

#include "rpc/proto/mediaserver.grpc.pb.h"
#include "rpc/support/ClientFrame.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VantPBX {

/// An address with a port as the media server list gives it.
struct ServerAddress {
    std::string ip;
    std::uint16_t port = 0;
};

/// One media relay as the PBX sees it: its gRPC stub, liveness (KeepAlive and the
/// relay's life id), and its allocation bookkeeping (RelayStock). Every RPC callback
/// holds a shared reference, so a relay removed from the list lives until its last
/// call completes.
/// Thread: the RPCs start and complete on the manager's client worker; allocate,
/// release, sendFirstPacket and repointPeer come from the dialog thread. Fields guarded by mMutex;
/// nothing calls out while holding it.
class MServer : public std::enable_shared_from_this<MServer> {
public:
    using Stub = Vantrel::mediaserver::MediaServerRPC::Stub;
    /// Calls that used a relay that restarted or reported them dead: their legs end.
    using EndSessions = std::function<void(std::vector<std::int64_t> callNumbers)>;

    struct Context {
        Vantrel::rpc::ClientFrame* frame = nullptr;
        std::function<std::int32_t()> pbxLifeId;
        std::function<std::uint64_t()> nowMs;
        EndSessions onEndSessions;
        /// The allocation lifetime the relay is told, in seconds, read at each KeepAlive
        /// so that a changed setting reaches it; unset: kDefaultSessionLifeTime.
        std::function<std::int32_t()> sessionLifeTime;
    };
    static constexpr std::int32_t kDefaultSessionLifeTime = 300;
    static constexpr std::uint32_t kDefaultMaxSessions = 2000;
    /// The lifetime a relay is told for the setting `dead_session_timeout`: the setting
    /// from 30 to 1200 s, else kDefaultSessionLifeTime.
    [[nodiscard]] static std::int32_t sessionLifeTimeOf(std::uint32_t deadSessionTimeout) noexcept;

    MServer(std::string name, ServerAddress publicV4, ServerAddress publicV6, std::unique_ptr<Stub> stub,
            const Context& context);

    [[nodiscard]] const std::string& name() const noexcept { return mName; }
    /// How many sessions the relay may carry at once, told with every KeepAlive and
    /// Allocate (kDefaultMaxSessions until set); 0 changes nothing.
    void setMaxSessions(std::uint32_t limit) noexcept;
    [[nodiscard]] bool online() const;
    [[nodiscard]] std::int32_t relayLifeId() const;
    [[nodiscard]] std::size_t inUseCount() const;
    [[nodiscard]] std::size_t stockSize(int kind) const;
    [[nodiscard]] std::uint64_t releasedByRelay() const;
    [[nodiscard]] bool hasAllocation(std::int64_t callNumber, std::string_view key) const;
    /// The addresses handed out to allocations from now on; the stock and the allocations
    /// of calls under way stay.
    void setPublicAddresses(ServerAddress publicV4, ServerAddress publicV6);

    AllocateResult allocate(bool ipv4, std::int64_t callNumber, std::string_view key, int kind, AllocateReply& out);
    /// False when this relay does not hold the allocation.
    bool release(std::int64_t callNumber, std::uint32_t allocationId);
    bool sendFirstPacket(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                         const std::string& destIp, std::uint16_t destPort);
    /// As sendFirstPacket, with RepointPeer.
    bool repointPeer(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort, const std::string& destIp,
                     std::uint16_t destPort);

    /// The worker loop's steps, in this order each pass.
    void keepAlive();
    void requestAllocations();
    void flushReleases();
    void queryDeadSessions();

    static constexpr std::uint64_t kKeepAliveIntervalMs = 4000;
    static constexpr std::uint64_t kKeepAliveTimeoutMs = 10000;
    static constexpr std::uint64_t kDeadSessionsIntervalMs = 61000;

private:
    void onKeepAlive(const grpc::Status& status, const Vantrel::mediaserver::KeepAliveReply& reply);
    void sendRelease(std::vector<std::uint32_t> ids);

    const std::string mName;
    std::atomic<std::uint32_t> mMaxSessions{kDefaultMaxSessions};
    const std::unique_ptr<Stub> mStub;
    const Context mContext;

    mutable std::mutex mMutex;
    ServerAddress mPublicV4;
    ServerAddress mPublicV6;
    RelayStock mStock;
    bool mOnline = false;
    std::int32_t mRelayLifeId = 0;
    bool mKeepAliveInFlight = false;
    std::uint64_t mLastKeepAliveMs = 0;
    std::uint64_t mLastDeadSessionsMs = 0;
    bool mDeadSessionsInFlight = false;
    std::uint64_t mReleasedByRelay = 0;
};

} // namespace VantPBX
