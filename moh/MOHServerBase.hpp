#pragma once

#include "moh/MohConfig.hpp"
#include "moh/MusicChoice.hpp"
#include "moh/SipLibrary.hpp"
#include "rpc/proto/mohserver.grpc.pb.h"
#include "rpc/support/AllowedCallers.hpp"
#include "rpc/support/ReplyCodes.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel::moh {

/// Where the server finds its files; relative to the program's folder, which is the
/// working directory. Tests point them elsewhere.
struct MohPaths {
    std::string configFile = "VantMOHServerConfig.json";
    std::string iniFile = "./system.ini";
    std::string musicRoot = "../data/moh/";
    std::string logBase = "../data/log/VantMOHServer";
    std::string certificateFolder = ".";
    /// The wait before a failed registration is tried again.
    std::chrono::milliseconds registerRetry{std::chrono::seconds(20)};
};

/// The music-on-hold server's core: its configuration and tenants, one "moh" account per
/// tenant domain in the SIP library, the calls answered on them with the music they
/// hear, and the management service MOHServerRPC over TLS.
///
/// Thread: built, started, stopped and destroyed on the program's worker thread. The
/// state lock (mState, recursive) guards the configuration, the maps, the flags and
/// every call into the SIP library; the gRPC handlers take it, change the state, save
/// the file and post SIP work to the one SIP worker thread (mIo), which runs tasks and
/// timers one at a time in posting order. Events of the library arrive on the library
/// side's events thread (onEvent) and take the state lock too. mRpcMutex guards the gRPC server alone,
/// which the SIP worker restarts without the state lock (a handler waiting for that lock
/// would otherwise keep the shutdown waiting).
class MOHServerBase final : public mohserver::MOHServerRPC::Service {
public:
    explicit MOHServerBase(MohPaths paths, std::unique_ptr<SipLibrary> sip = makeAbsentSipLibrary(),
                           std::optional<std::vector<rpc::PeerAddress>> hostAddresses = std::nullopt);
    ~MOHServerBase() override;
    MOHServerBase(const MOHServerBase&) = delete;
    MOHServerBase& operator=(const MOHServerBase&) = delete;

    /// Loads the file, the logger, the library and the accounts, then serves on
    /// "0.0.0.0:" + MOH.RpcPort. False when the file cannot be loaded, system.ini has
    /// no usable MOH.RpcPort, or the gRPC server does not start.
    [[nodiscard]] bool start();
    /// Ends every account and call and releases the SIP library; the gRPC server stays.
    void stop();
    /// Ends the gRPC server, letting calls in progress finish.
    void shutdownRpcServer();
    /// The program's stop: the management service first (calls in progress finish, no
    /// new one arrives), then the SIP work they posted, then the SIP side (stop). Never
    /// on the SIP worker. Music fetches in progress or posted are abandoned (the music
    /// already stored stays).
    void shutdown();

    // The SIP side; each takes the state lock.
    void initSipLibrary();
    bool registerAccount(const std::string& tenant, const std::string& domain);
    void reRegisterAll();
    void reRegisterAccount(const std::string& tenant);
    void removeAccount(const std::string& tenant);
    void refreshRegistration(std::int32_t userId);
    /// One event of the library; handled only while the library is ready.
    void onEvent(const SipEvent& event);

    [[nodiscard]] bool isAllowedPeer(const std::string& peer) const;
    [[nodiscard]] static std::string makeErrorReply();
    /// 0 when the gRPC server listens on `address`.
    [[nodiscard]] int runRpcServer(const std::string& address);
    /// True when the gRPC server listens on `address` afterwards.
    [[nodiscard]] bool restartRpcServer(const std::string& address);
    /// The port the gRPC server listens on, 0 when none.
    [[nodiscard]] int rpcPort() const;
    /// Runs `task` on the SIP worker after everything posted before it.
    void post(std::function<void()> task);
    /// Waits until the SIP worker has run everything posted so far (for the program's stop
    /// and for tests).
    void drainWorker();

    // Read-only views for the program and the tests.
    [[nodiscard]] MohConfig config() const;
    [[nodiscard]] int lastLoadResult() const;
    [[nodiscard]] bool stopped() const;
    [[nodiscard]] bool sipReady() const;
    /// Some account is registered (its calls are answered).
    [[nodiscard]] bool online() const;
    [[nodiscard]] std::map<std::string, std::int32_t> accounts() const;
    [[nodiscard]] std::map<std::int32_t, std::list<int>> accountCalls() const;
    [[nodiscard]] std::map<std::string, std::string> currentMusic() const;
    [[nodiscard]] std::vector<std::string> pendingRetries() const;
    [[nodiscard]] std::int32_t lifeId() const { return mLifeId; }

    grpc::Status Ping(grpc::ServerContext* context, const CommonServer::PingReq* request,
                      CommonServer::PingRep* reply) override;
    grpc::Status SyncAllInfo(grpc::ServerContext* context, const mohserver::SyncAllInfoReq* request,
                             CommonServer::ServerRep* reply) override;
    grpc::Status ServerRestart(grpc::ServerContext* context, const CommonServer::ServerRestartReq* request,
                               CommonServer::ServerRep* reply) override;
    grpc::Status ServerStop(grpc::ServerContext* context, const CommonServer::ServerStopReq* request,
                            CommonServer::ServerRep* reply) override;
    grpc::Status ServerStart(grpc::ServerContext* context, const CommonServer::ServerStartReq* request,
                             CommonServer::ServerRep* reply) override;
    grpc::Status ServerStatusShow(grpc::ServerContext* context, const CommonServer::ServerStatusShowReq* request,
                                  CommonServer::ServerStatusShowRep* reply) override;
    grpc::Status CreateTenant(grpc::ServerContext* context, const CommonServer::CreateTenantReq* request,
                              CommonServer::ServerRep* reply) override;
    grpc::Status DestroyTenant(grpc::ServerContext* context, const CommonServer::DestroyTenantReq* request,
                               CommonServer::ServerRep* reply) override;
    grpc::Status ServerCreates(grpc::ServerContext* context, const mohserver::ServerCreateReq* request,
                               CommonServer::ServerRep* reply) override;
    grpc::Status ServerRetrieve(grpc::ServerContext* context, const mohserver::ServerRetrieveReq* request,
                                mohserver::ServerRetrieveRep* reply) override;
    grpc::Status ServerUpdate(grpc::ServerContext* context, const mohserver::ServerUpdateReq* request,
                              CommonServer::ServerRep* reply) override;
    grpc::Status SipInfoUpdate(grpc::ServerContext* context, const CommonServer::SipInfoUpdateReq* request,
                               CommonServer::ServerRep* reply) override;

private:
    void endAccount(std::int32_t userId);
    void cancelRetries();
    void scheduleRetry(std::int32_t userId);
    [[nodiscard]] std::string tenantOfUser(std::int32_t userId) const;
    void onIncomingCall(const SipEvent& event);
    void playMusic(const SipEvent& event);
    void onCallClosed(const SipEvent& event);
    void saveConfig();
    /// Writes the file after a change of the management service; when it cannot be
    /// written the change is undone (mConfig = `previous`, what the file still holds) and
    /// false is returned, so that the caller is told instead of a change that the next
    /// start would not know. State lock held.
    [[nodiscard]] bool commitConfig(MohConfig previous);
    /// Removes the tenant's music file `name` when no entry of its list names it (any more).
    void dropUnlistedMusic(const std::string& tenant, const std::string& name);
    /// Sets the tenant's domain (and password, when given), saves and re-registers it;
    /// nothing for an empty tenant id. State lock held.
    /// False when the change could not be written (and is undone).
    [[nodiscard]] bool enterTenant(const std::string& tenant, const std::string& domain, const std::string* password);
    /// Full check: running, and an allowed caller. Control check: an allowed caller.
    enum class Check { Full, Control };
    /// True when the caller passes `check`; otherwise `reply` is the refusal with `refusal`.
    template <typename Reply>
    [[nodiscard]] bool admitted(grpc::ServerContext* context, Reply* reply, Check check,
                                std::uint32_t refusal = rpc::replycode::kPermissionDenied) const;
    [[nodiscard]] bool fullCheck(grpc::ServerContext* context) const;
    [[nodiscard]] bool controlCheck(grpc::ServerContext* context) const;
    /// Reads the PBX addresses of system.ini into the allowed callers; false when unreadable.
    bool reloadAllowedCallers();
    [[nodiscard]] bool startRpcServer(const std::string& address);

    const MohPaths mPaths;
    mutable std::recursive_mutex mState;
    std::unique_ptr<SipLibrary> mSip;                          // guarded by mState
    MohConfig mConfig;                                         // guarded by mState
    int mLastLoadResult = kConfigOk;                           // guarded by mState
    MusicChoice mMusic;                                        // guarded by mState
    std::map<std::string, std::int32_t> mAccounts;             // tenant id -> user id; guarded by mState
    std::map<std::int32_t, std::list<int>> mAccountCalls;      // user id -> sessions; guarded by mState
    std::map<std::string, std::shared_ptr<boost::asio::steady_timer>> mRetryTimers; // guarded by mState
    bool mSipReady = false;                                    // guarded by mState
    // The accounts whose last registration succeeded; a call is answered only on one of
    // them (one pair of flags for the whole server let one tenant's refused account turn
    // away every tenant's held calls). Guarded by mState.
    std::set<std::int32_t> mRegisteredUsers;
    bool mStopped = false;                                     // guarded by mState
    std::string mSipServer;                                    // guarded by mState
    int mSipServerPort = 0;                                    // guarded by mState
    int mSipTransport = 0;                                     // 0 UDP, 2 TCP; guarded by mState
    rpc::AllowedCallers mCallers;
    std::int32_t mLifeId = 0;

    mutable std::mutex mRpcMutex;
    std::unique_ptr<grpc::Server> mRpcServer; // guarded by mRpcMutex
    int mRpcPort = 0;                         // guarded by mRpcMutex

    // Set once the program stops: a music fetch on the SIP worker ends at once instead of
    // holding the stop for its transfer's time limit.
    std::atomic<bool> mAbandonFetches{false};

    boost::asio::io_context mIo;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWork;
    std::thread mWorker;
};

} // namespace Vantrel::moh
