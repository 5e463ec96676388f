#pragma once

#include "pbx/media/MServer.hpp"
#include "pbx/media/RelayAllocator.hpp"
#include "pbx/rpc/GrpcClient.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VantPBX {

/// The media relays the PBX sends its calls' media through, by name ("BUILT_IN_SERVER"
/// for the relay beside the PBX), with one work loop that keeps every relay alive,
/// stocked and told of released allocations. Implements the allocation source of the
/// SDP rewriting: the two legs of a call land on the relay that holds the call's key.
/// Thread: add/remove/allocate/release from any thread (mMutex guards the table, each
/// MServer its own state); the loop and the RPC completions on the client worker.
class MediaServerManager final : public GrpcClient, public RelayAllocator {
public:
    struct Options {
        std::filesystem::path trustedCertificate;   // "server.crt" beside the program
        std::string certificateHost;                // the name that certificate is issued for
        std::function<std::int32_t()> pbxLifeId;
        std::function<std::uint64_t()> nowMs;       // wall-clock ms unless injected
        MServer::EndSessions onEndSessions;
        /// The allocation lifetime the relays are told, in seconds (unset: 300).
        std::function<std::int32_t()> sessionLifeTime;
        std::chrono::milliseconds loopPeriod{10};
    };

    explicit MediaServerManager(Options options);
    ~MediaServerManager() override;

    /// False when the name is taken, neither address pair is usable or no channel can be
    /// made. An empty public address leaves the SDP to name the address a call came in on.
    bool addMediaServer(const std::string& name, const ServerAddress& privateV4, const ServerAddress& publicV4,
                        const ServerAddress& privateV6, const ServerAddress& publicV6);
    void removeMediaServer(const std::string& name);
    /// Announces relay `name` at other public addresses (empty: the address a call came in
    /// on), keeping its channel, its stock and the allocations of calls under way. False,
    /// changing nothing, when there is no such relay or an address is unusable.
    bool setPublicAddresses(const std::string& name, const ServerAddress& publicV4, const ServerAddress& publicV6);
    [[nodiscard]] bool hasMediaServer(const std::string& name) const;
    /// The sessions relay `name` may carry at once (see MServer::setMaxSessions); false
    /// when there is no such relay.
    bool setMaxSessions(const std::string& name, std::uint32_t limit);
    [[nodiscard]] std::shared_ptr<MServer> server(const std::string& name) const;

    AllocateResult allocate(bool ipv4, std::int64_t callNumber, std::string_view key, int kind,
                            AllocateReply& out) override;
    void release(std::int64_t callNumber, std::uint32_t allocationId) override;
    void sendFirstPacket(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                         std::string_view destAddress, std::uint16_t destPort) override;
    void repointPeer(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                     std::string_view destAddress, std::uint16_t destPort) override;

protected:
    void runLoop() override;

private:
    [[nodiscard]] std::vector<std::shared_ptr<MServer>> snapshot() const;

    Options mOptions;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<MServer>> mServers;   // table order; guarded by mMutex
};

} // namespace VantPBX
