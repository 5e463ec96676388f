#pragma once

#include "callqueue/CallQueue.hpp"
#include "callqueue/QueueJson.hpp"
#include "callqueue/QueueSettings.hpp"
#include "callqueue/SipLibrary.hpp"
#include "common/util/CommandThread.hpp"
#include "rpc/proto/callqueueserver.grpc.pb.h"
#include "rpc/support/AllowedCallers.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::callqueue {

using CallQueueServerRPC = callqueueserver::CallQueueServerRPC;

/// Where the manager finds its files and what it works with; the defaults are the
/// program's layout (all relative to the program's folder).
struct ManagerOptions {
    std::string configFile = "VantCallQueuesServerConfig.json";
    std::string iniPath = "./system.ini";
    std::string certificateFolder = ".";
    std::string promptFolder = "../data/callqueue/";
    /// The host's own addresses allowed to call; read from the interfaces when not given.
    std::optional<std::vector<rpc::PeerAddress>> hostAddresses;
    std::unique_ptr<SipLibrary> sip;
    /// Fetches a prompt file: 0 when `path` holds the body of `url`.
    std::function<int(const std::string& url, const std::string& path)> download;
};

/// The call queue server's core: its configuration, the live queues of every tenant on
/// the process's one SIP library instance, and the management service
/// CallQueueServerRPC over TLS. Management calls change the settings at once and leave
/// the SIP side (queues online and offline, downloads, a new listener) to jobs run one
/// at a time, in order, on the job thread; a job's outcome reaches only the log.
/// Thread: constructed, started and destroyed on the service worker; handlers on the
/// gRPC threads; jobs on the job thread. mRegistry (recursive) guards the settings,
/// the live queues, the account index, the counts, the queues being opened and the
/// held events; the stopped flag is atomic. Only the job thread (and start, before the
/// listener) changes the live queues; a reload or a tenant's return adds and removes
/// accounts of the library without mRegistry, as the library may take seconds over
/// them, and meanwhile management lists the queues it is opening as present.
class CallQueueManager final : public CallQueueServerRPC::Service {
public:
    static constexpr std::uint32_t kQueueLimit = 20;

    explicit CallQueueManager(ManagerOptions options);
    ~CallQueueManager() override;
    CallQueueManager(const CallQueueManager&) = delete;
    CallQueueManager& operator=(const CallQueueManager&) = delete;

    /// Loads the configuration, brings the queues online and starts the listener on
    /// "0.0.0.0:" + CALLQUEUE.RpcPort of the ini file. 0, or -1 when the configuration,
    /// the ini file or the listener fails. Once started it answers 0 at once.
    [[nodiscard]] int start();

    /// Runs every job appended so far before it returns (for tests and shutdown).
    void waitForJobs();
    /// One event of the library: handed to the event thread, which gives it to the queue
    /// of its account (events of other accounts are passed over).
    void onEvent(const HostEvent& event);
    /// The live queue of the tenant with that number; nullptr when none (for the call side).
    [[nodiscard]] CallQueue* liveQueue(const std::string& tenant, const std::string& number);
    /// A copy of the settings as they are now.
    [[nodiscard]] CallQueuesSettings settings() const;
    [[nodiscard]] std::size_t liveCount() const;
    [[nodiscard]] int listenPort() const;

    grpc::Status Ping(grpc::ServerContext* context, const CommonServer::PingReq* request,
                      CommonServer::PingRep* reply) override;
    grpc::Status SyncAllInfo(grpc::ServerContext* context, const callqueueserver::SyncAllInfoReq* request,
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
    grpc::Status ServerCreate(grpc::ServerContext* context, const callqueueserver::ServerCreateReq* request,
                              CommonServer::ServerRep* reply) override;
    grpc::Status ServerRetrieve(grpc::ServerContext* context, const callqueueserver::ServerRetrieveReq* request,
                                CommonServer::ServerRep* reply) override;
    grpc::Status ServerUpdate(grpc::ServerContext* context, const callqueueserver::ServerUpdateReq* request,
                              CommonServer::ServerRep* reply) override;
    grpc::Status ServerDestroy(grpc::ServerContext* context, const callqueueserver::ServerDestroyReq* request,
                               CommonServer::ServerRep* reply) override;
    grpc::Status ServerWaitList(grpc::ServerContext* context, const callqueueserver::ServerWaitListReq* request,
                                callqueueserver::ServerWaitListRep* reply) override;
    grpc::Status SipInfoUpdate(grpc::ServerContext* context, const CommonServer::SipInfoUpdateReq* request,
                               CommonServer::ServerRep* reply) override;

private:
    using LiveQueues = std::map<std::int32_t, std::unique_ptr<CallQueue>>;

    [[nodiscard]] bool allowed(grpc::ServerContext* context) const;
    [[nodiscard]] bool allowedAndRunning(grpc::ServerContext* context) const;
    void append(CommandThread::Command job);
    /// Writes the settings to the configuration file: false when it could not be written.
    bool save();
    /// How often the tenant was removed so far (mRegistry held).
    [[nodiscard]] std::uint64_t removalsOf(const std::string& tenant) const;
    /// How often the tenant's queue of that number was destroyed so far (mRegistry held).
    [[nodiscard]] std::uint64_t queueRemovalsOf(const std::string& tenant, const std::string& number) const;
    [[nodiscard]] bool findLiveQueueId(const std::string& tenant, const std::string& number, std::int32_t& id);
    /// A live queue or one being brought online.
    [[nodiscard]] bool findListedQueueId(const std::string& tenant, const std::string& number, std::int32_t& id);
    [[nodiscard]] bool opening(const std::string& tenant, std::int32_t id) const;
    /// Marks the configured queues of the tenant as being opened (mRegistry held).
    void markOpening(const std::string& tenant);
    /// Takes the tenant's queues out of the registry (mRegistry held); they go offline
    /// when the caller, without the lock, lets them go.
    [[nodiscard]] std::vector<std::unique_ptr<CallQueue>> detachTenant(const std::string& tenant);
    /// After a synchronisation renumbered the records (mRegistry held): the live queues
    /// leave the registry for mRenumbered, still taking their events until the reload
    /// queued behind lets them go, and the new records are listed as being opened.
    void retireRenumbered();
    /// Initialises the library once: false when it cannot be.
    [[nodiscard]] bool ensureSip();
    /// Drops the held events no queue took, once nothing is being opened (mRegistry held).
    void endOpening();
    void replayHeld(std::int32_t accountId);

    // Jobs and their parts; each takes mRegistry.
    void initSipAndQueues();
    void bringTenantOnline(const std::string& tenant);
    [[nodiscard]] SipLibrary::Account accountFor(const std::string& tenant,
                                                 const CQConfigure::CallQueueRoom& room) const;
    /// A queue with the settings, online on `library`; nullptr when it does not come online.
    [[nodiscard]] std::unique_ptr<CallQueue> openQueue(const CQConfigure::CallQueueRoom& room,
                                                       const SipLibrary::Account& account, SipLibrary* library);
    /// Takes the tenant's queues offline and brings them back with the settings as they are.
    void reopenTenant(const std::string& tenant);
    void putLive(const std::string& tenant, std::unique_ptr<CallQueue> queue);
    void tenantOnline(const std::string& tenant);
    /// Takes the removed tenant's queues offline; their prompt files stay.
    void tenantOffline(const std::string& tenant);
    void reloadAll();
    /// reloadAll, then removes those of `names` no record names (the files of records
    /// a synchronisation dropped).
    void reloadAndDropPromptFiles(const std::vector<std::string>& names);
    void stopAll();
    /// `removals` and `queueRemovals`: removalsOf(tenant) and queueRemovalsOf(tenant, the
    /// number) when the create was asked; a removal of the tenant or a destroy of the
    /// number since then decides, as it came after the create.
    void addQueue(const std::string& tenant, CQConfigure::CallQueueRoom room, bool replace, std::uint64_t removals,
                  std::uint64_t queueRemovals);
    /// `replacedFiles`: the disk names the record had before the change, removed once
    /// no record names them. An update whose record is gone removes the files it fetched
    /// (its names not among `replacedFiles`) that no record names.
    void updateQueue(const std::string& tenant, const CQConfigure::CallQueueRoom& room,
                     const std::vector<std::string>& replacedFiles = {});
    /// Removes the prompt files of a record that is not kept, unless another record names them.
    void dropPromptFiles(const CQConfigure::CallQueueRoom& room);
    /// Removes the files fetched for a change of `room` not kept (its names not among
    /// `replacedFiles`), unless a record names them.
    void dropFetchedPromptFiles(const CQConfigure::CallQueueRoom& room,
                                const std::vector<std::string>& replacedFiles);
    /// The queue of a record a destroy took out of the file goes offline; its prompt files
    /// go unless a record names them.
    void takeDestroyedQueueOffline(const std::string& tenant, const CQConfigure::CallQueueRoom& room);
    void downloadFile(const Download& download);
    [[nodiscard]] bool startListener(const std::string& address);
    void stopListener();
    void dispatch(const HostEvent& event);

    ManagerOptions mOptions;
    mutable std::recursive_mutex mRegistry;
    JSONReader mReader;                                  // guarded by mRegistry
    std::map<std::string, LiveQueues> mLive;             // guarded by mRegistry
    std::map<std::int32_t, CallQueue*> mAccounts;        // guarded by mRegistry
    std::uint32_t mQueueCount = 0;                       // guarded by mRegistry
    bool mSipReady = false;                              // guarded by mRegistry
    /// The queues being brought online: tenant, then queue id to its number.
    std::map<std::string, std::map<std::int32_t, std::string>> mOpening; // guarded by mRegistry
    /// Events of accounts no queue holds yet, while queues are being opened: a new
    /// account's registration may answer before its queue is in the registry.
    std::map<std::int32_t, std::vector<HostEvent>> mHeldEvents; // guarded by mRegistry
    std::size_t mHeldCount = 0;                          // guarded by mRegistry
    /// Queues of records a synchronisation renumbered, in mAccounts until the next reload.
    std::vector<std::unique_ptr<CallQueue>> mRenumbered; // guarded by mRegistry
    /// Counts synchronisations that replaced the records, for a create opening meanwhile.
    std::uint64_t mQueueSetReplacements = 0;             // guarded by mRegistry
    /// Counts the removals of each tenant, for the creates asked before one.
    std::map<std::string, std::uint64_t> mTenantRemovals; // guarded by mRegistry
    /// Counts the destroys of each tenant's numbers, for the creates asked before one.
    std::map<std::string, std::map<std::string, std::uint64_t>> mQueueRemovals; // guarded by mRegistry
    bool mStarted = false;                               // guarded by mRegistry
    std::atomic<bool> mStopped{false};
    const std::int32_t mLifeId;
    rpc::AllowedCallers mCallers;
    std::mutex mListenerMutex;
    std::unique_ptr<grpc::Server> mServer;               // guarded by mListenerMutex
    int mPort = 0;                                       // guarded by mListenerMutex
    CommandThread mJobs;
    CommandThread mEvents;
};

} // namespace Vantrel::callqueue
