#pragma once

#include "mediaserver/MediaServerConfig.hpp"
#include "rpc/support/AllowedCallers.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {

class AllocationManager;
class GrpcProcessor;
class IoThreadContext;
class PortsManager;

/// The media relay: brings up, from its folder's configuration, the logger, the I/O
/// threads, the packet buffers, the port pool, the allocation manager and the RPC
/// server, and takes them down again in order. The RPC server outlives ServerStop and
/// ServerStart (`stop(false)`, `restart()`); only the final `stop(true)` ends it.
/// Thread: `start` and `stop(true)` on the service thread; `stop(false)` and `restart`
/// on the RPC dispatcher thread. mControlMutex serialises the media part's start and
/// stop; the flags and the life id are atomics read by the RPC handlers.
class VantMediaServer {
public:
    /// `folder` is the program folder ending in '/'; empty takes the executable's folder.
    explicit VantMediaServer(std::string folder = "", bool logToStderr = false);
    ~VantMediaServer();
    VantMediaServer(const VantMediaServer&) = delete;
    VantMediaServer& operator=(const VantMediaServer&) = delete;

    /// Collects the host's addresses and starts; 0 on success, -1 on failure.
    [[nodiscard]] int run();
    /// 0 when started (or already running), -1 when it failed and undid its steps.
    [[nodiscard]] int start(bool keepRpc);
    void stop(bool full);
    void restart();

    [[nodiscard]] bool isRunning() const { return mStarted && !mBusy; }
    [[nodiscard]] std::int32_t lifeId() const { return mLifeId; }
    [[nodiscard]] std::string sessionKey() const { return {}; }
    /// True when the address of a gRPC peer text ("ipv4:1.2.3.4:5", "ipv6:[::1]:5") is
    /// one of this host's addresses or a configured PBX address.
    [[nodiscard]] bool isAllowedPeer(const std::string& peer) const { return mCallers.isAllowed(peer); }

    [[nodiscard]] MediaServerConfig& config() { return mConfig; }
    /// Valid while the relay runs; the RPC handlers use it only then.
    [[nodiscard]] AllocationManager* allocationManager() { return mManager.get(); }
    [[nodiscard]] const std::string& folder() const { return mFolder; }
    [[nodiscard]] int rpcPort() const;

    /// The folder of the running executable, ending in '/'.
    [[nodiscard]] static std::string programFolder();

private:
    void setupLogging();
    [[nodiscard]] int startLocked(bool keepRpc);
    void startMedia();
    void stopMedia();

    const std::string mFolder;
    const bool mLogToStderr;
    MediaServerConfig mConfig;
    std::string mPbxAddressV4;
    std::string mPbxAddressV6;
    rpc::AllowedCallers mCallers;

    std::mutex mControlMutex;
    std::unique_ptr<IoThreadContext> mIo;
    std::unique_ptr<PortsManager> mPorts;
    std::unique_ptr<AllocationManager> mManager;
    std::unique_ptr<GrpcProcessor> mRpc;

    std::atomic<bool> mStarted{false};
    std::atomic<bool> mBusy{false};
    std::atomic<bool> mStopping{false};
    std::atomic<std::int32_t> mLifeId{0};
};

} // namespace Vantrel
