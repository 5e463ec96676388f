#pragma once

#include "voicemail/InstanceMgr.hpp"
#include "voicemail/RPCServer.hpp"
#include "voicemail/ServerConfig.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Vantrel::voicemail {

/// Result of the server's start-up.
enum class [[nodiscard]] ServerResult : int { Ok = 0, Failed = 501 };

/// The voicemail server process: crash dumps, then the instance manager, then the RPC
/// service; stopped in the other order. Once stopped it does not start again.
/// Thread: run and stop from the program's threads; mMutex keeps a stop from
/// overlapping a start-up still in progress.
class Server {
public:
    explicit Server(ServerConfig config, std::unique_ptr<SipLibrary> sip = makeAbsentSipLibrary(),
                    std::optional<std::vector<rpc::PeerAddress>> hostAddresses = std::nullopt);
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Dumps when enabled, the instance manager, then the RPC service. Failed when the
    /// instance manager cannot start (nothing is left running then) or the RPC service
    /// cannot listen (the instance manager keeps running until stop).
    ServerResult run();
    void stop();

    [[nodiscard]] bool running() const { return mRunning; }
    /// The RPC service's port once it listens, else 0.
    [[nodiscard]] int rpcPort() const;
    [[nodiscard]] InstanceMgr* manager() { return mManager.get(); }

private:
    bool start();
    bool initDump();

    mutable std::mutex mMutex;
    ServerConfig mConfig;
    std::unique_ptr<SipLibrary> mSip;
    std::optional<std::vector<rpc::PeerAddress>> mHostAddresses;
    std::unique_ptr<InstanceMgr> mManager;   // guarded by mMutex
    std::unique_ptr<RPCServer> mRpc;         // guarded by mMutex
    bool mRunning = false;                   // guarded by mMutex
    bool mStopped = false;                   // guarded by mMutex
};

} // namespace Vantrel::voicemail
