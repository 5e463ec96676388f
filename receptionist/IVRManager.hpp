#pragma once

#include "receptionist/JSONReader.hpp"
#include "receptionist/PBXIVR.hpp"
#include "receptionist/SipLibrary.hpp"
#include "rpc/proto/virtualreceptionistserver.grpc.pb.h"
#include "rpc/support/AllowedCallers.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel::receptionist {

namespace vr = ::Vantrel::virtualreceptionistserver;
namespace Common = ::Vantrel::CommonServer;

/// Where the manager finds its files; the program's folder is the working directory.
struct ManagerOptions {
    std::string configFile = "VantVirtualReceptionistServerConfig.json";
    std::string iniPath = "./system.ini";      // IVR.RpcPort, PBX.pbxipv4, PBX.pbxipv6
    std::string certificateFolder = ".";       // "server.crt", "server.key"
    std::string mediaFolder = "../data/media/"; // greetings
    std::string listenHost = "0.0.0.0";
    /// Callers allowed besides loopback and the PBX; the host's own when not given.
    std::optional<std::vector<rpc::PeerAddress>> hostAddresses;
};

/// The receptionist server's core and its management service: the configuration, the
/// running receptionists by tenant and id, a task worker that runs the changes the RPC
/// handlers queue (in order, one at a time), a 500 ms tick of every running room, and
/// `VirtualReceptionistServerRPC` over TLS. Handlers check the caller, answer reads at
/// once, change the configuration themselves or queue a task; room create and destroy, a
/// new greeting and a move of the service wait for their task, so that a change the file
/// or the media folder does not keep is not answered 0.
/// Thread: built, started and stopped on the program's worker; handlers on gRPC's
/// threads; mRoomsMutex (recursive) guards the configuration and the registry, taken
/// before mTaskMutex, never after.
class IVRManager final : public vr::VirtualReceptionistServerRPC::Service {
public:
    using Task = std::function<void()>;

    explicit IVRManager(ManagerOptions options, std::unique_ptr<SipLibrary> library = makeAbsentSipLibrary());
    ~IVRManager() override;
    IVRManager(const IVRManager&) = delete;
    IVRManager& operator=(const IVRManager&) = delete;

    /// Library and rooms, the tick, then the RPC service on "IVR.RpcPort": 0 or -1.
    int start();
    void stop();
    [[nodiscard]] int rpcPort() const { return mPort.load(); }
    /// True once every task queued before this call has run.
    [[nodiscard]] bool tasksDone() const;
    [[nodiscard]] std::int32_t lifeId() const { return mLifeId; }

    void postTask(Task task);
    void reloadAllRooms();
    void removeAllRooms();
    void bringTenantOnline(const std::string& tenant);
    void removeTenantRooms(const std::string& tenant);
    void reloadTenantRooms(const std::string& tenant);
    /// False only when the file cannot be written: the change is then undone (the room
    /// is not kept running, a replaced record and its running room are left as they were).
    /// A room that does not come online is refused (`result` -1) and not stored, and a stale
    /// stored room of its number stays. Undone or refused, the room's greeting goes.
    bool addRoom(const std::string& tenant, VantIVR_JSON::IVRRoom& room, int& result, std::string& description,
                 bool replace);
    void updateRoom(const std::string& tenant, const VantIVR_JSON::IVRRoom& room, int& result,
                    std::string& description);
    /// False only when the file cannot be written: the room then stays, stored and running.
    bool removeRoom(const std::string& tenant, const std::string& number, int& result, std::string& description);
    /// True when the gRPC server listens on `address` afterwards. `listening` runs once it
    /// listens there and before the server it leaves is shut down (which waits for the call
    /// that asked for the move); false from it keeps the service where it was.
    [[nodiscard]] bool restartRpcServer(const std::string& address, const std::function<bool()>& listening);
    [[nodiscard]] bool findRunningRoomId(const std::string& tenant, const std::string& number,
                                         std::uint32_t& id) const;
    /// Takes one of the 200 lines of the server; false when all are taken.
    bool acquireLine();
    void releaseLine();
    [[nodiscard]] bool isAllowedCaller(const std::string& peer) const;
    /// The running room's document: 0, or -1 with the 6044001 error object.
    std::pair<int, std::string> roomToJson(const std::string& tenant, const std::string& number) const;

    /// Copies for tests and the program.
    [[nodiscard]] VantIVR_JSON::ServerSettings settings() const;
    [[nodiscard]] RoomStore storedRooms() const;
    [[nodiscard]] std::size_t runningRooms() const;
    [[nodiscard]] bool stopped() const { return mStopped.load(); }
    /// The running room of a number, for tests; null when none runs. Valid while the room runs.
    [[nodiscard]] PBXIVR* findRoom(const std::string& tenant, const std::string& number) const;

    grpc::Status Ping(grpc::ServerContext* context, const Common::PingReq* request, Common::PingRep* reply) override;
    grpc::Status SyncAllInfo(grpc::ServerContext* context, const vr::SyncAllInfoReq* request,
                             Common::ServerRep* reply) override;
    grpc::Status ServerRestart(grpc::ServerContext* context, const Common::ServerRestartReq* request,
                               Common::ServerRep* reply) override;
    grpc::Status ServerStop(grpc::ServerContext* context, const Common::ServerStopReq* request,
                            Common::ServerRep* reply) override;
    grpc::Status ServerStart(grpc::ServerContext* context, const Common::ServerStartReq* request,
                             Common::ServerRep* reply) override;
    grpc::Status ServerStatusShow(grpc::ServerContext* context, const Common::ServerStatusShowReq* request,
                                  Common::ServerStatusShowRep* reply) override;
    grpc::Status CreateTenant(grpc::ServerContext* context, const Common::CreateTenantReq* request,
                              Common::ServerRep* reply) override;
    grpc::Status DestroyTenant(grpc::ServerContext* context, const Common::DestroyTenantReq* request,
                               Common::ServerRep* reply) override;
    grpc::Status ServerCreate(grpc::ServerContext* context, const vr::ServerCreateReq* request,
                              Common::ServerRep* reply) override;
    grpc::Status ServerRetrieve(grpc::ServerContext* context, const vr::ServerRetrieveReq* request,
                                Common::ServerRep* reply) override;
    grpc::Status ServerUpdate(grpc::ServerContext* context, const vr::ServerUpdateReq* request,
                              Common::ServerRep* reply) override;
    grpc::Status ServerDestroy(grpc::ServerContext* context, const vr::ServerDestroyReq* request,
                               Common::ServerRep* reply) override;
    grpc::Status ServerURLActionCreate(grpc::ServerContext* context, const vr::ServerCreateReq* request,
                                       Common::ServerRep* reply) override;
    grpc::Status ServerURLActionRetrieve(grpc::ServerContext* context, const vr::ServerURLActionRetrieveReq* request,
                                         Common::ServerRep* reply) override;
    grpc::Status ServerURLActionUpdate(grpc::ServerContext* context, const vr::ServerUpdateReq* request,
                                       Common::ServerRep* reply) override;
    grpc::Status ServerURLActionList(grpc::ServerContext* context, const vr::ServerURLActionListReq* request,
                                     vr::ServerURLActionListRep* reply) override;
    grpc::Status ServerURLActionDestroy(grpc::ServerContext* context, const vr::ServerURLActionDestroyReq* request,
                                        Common::ServerRep* reply) override;
    grpc::Status SipInfoUpdate(grpc::ServerContext* context, const Common::SipInfoUpdateReq* request,
                               Common::ServerRep* reply) override;

private:
    using Registry = std::map<std::string, std::map<std::uint32_t, std::unique_ptr<PBXIVR>>>;

    void initSdk();
    /// One task's outcome, handed to the management call that waits for it.
    struct Handoff {
        std::mutex lock;
        std::condition_variable done;
        std::optional<bool> result; // guarded by lock; the first value given stays
        bool abandoned = false;     // guarded by lock; the call answered without it
        bool started = false;       // guarded by lock
        /// On the worker, before the task: false when the call has answered without it.
        bool begin();
        void give(bool value);
    };
    /// On the worker: fetches a new greeting from `url` into the media folder as `diskName`.
    /// True when it is there, or when there is nothing to fetch; a failed fetch leaves no file.
    bool fetchGreeting(const std::string& url, const std::string& diskName) const;
    /// A URL-action change of a stored room reaches its running room at once: the next
    /// caller is matched against it. Under mRoomsMutex.
    void shareUrlActions(const std::string& tenant, const VantIVR_JSON::IVRRoom& stored);
    /// The library's event thread: the event goes to the room of its account.
    void routeEvent(const HostEvent& event);
    void onlineTenant(const std::string& tenant);
    std::unique_ptr<PBXIVR> createRoom(const std::string& domain, const VantIVR_JSON::IVRRoom& room);
    bool startRpcServer(const std::string& address);
    void taskLoop();
    void tickLoop();
    /// True when the file holds the configuration afterwards.
    bool writeConfiguration();
    /// Queues `task` and waits for what it returns (awaitHandoff). A task whose call has
    /// answered without it does not run.
    std::optional<bool> runTask(std::function<bool()> task);
    /// Waits for `handoff`: nullopt when the worker stops first, or when the service is
    /// being moved by another task than this call's (a task queued behind that move runs
    /// only once the old server is shut down, which waits for this very call).
    std::optional<bool> awaitHandoff(Handoff& handoff) const;
    /// Writes the file after a change that a management reply reports at once; when it
    /// cannot be written the change is undone (`settings` and `rooms`, what the file still
    /// holds) and false is returned, so that the caller is told instead of a change the
    /// next start would not know. Under mRoomsMutex.
    [[nodiscard]] bool commitConfiguration(VantIVR_JSON::ServerSettings settings, RoomStore rooms);
    /// The caller check of every handler but Ping: not stopped (when `whileStopped` is
    /// false) and an allowed caller.
    [[nodiscard]] bool admitted(grpc::ServerContext* context, bool whileStopped) const;
    /// The stored room of a room or URL-action request: null when the tenant has no
    /// registry entry or no stored room of that number.
    VantIVR_JSON::IVRRoom* storedRoom(const std::string& tenant, const std::string& number);
    /// URL-action create and update: the document checked, then `change` on the stored room.
    template <typename Request>
    grpc::Status changeUrlAction(grpc::ServerContext* context, const Request* request, Common::ServerRep* reply,
                                 bool (VantIVR_JSON::IVRRoom::*change)(const VantIVR_JSON::URLAction&));

    const ManagerOptions mOptions;
    std::unique_ptr<SipLibrary> mLibrary;
    bool mLibraryReady = false; // guarded by mRoomsMutex

    mutable std::recursive_mutex mRoomsMutex;
    JSONReader mConfig;  // guarded by mRoomsMutex
    Registry mRegistry;  // guarded by mRoomsMutex

    mutable std::mutex mTaskMutex;
    std::condition_variable mTaskWake;
    std::deque<Task> mTasks;      // guarded by mTaskMutex
    bool mTaskRunning = false;    // guarded by mTaskMutex
    bool mWorkerStop = false;     // guarded by mTaskMutex
    /// Set by the worker while restartRpcServer shuts a server down: calls waiting for a task end.
    std::atomic<bool> mServerMoving{false};
    std::thread mTaskWorker;

    std::mutex mTickMutex;
    std::condition_variable mTickWake;
    std::atomic<bool> mStarted{false};
    std::thread mTicker;

    std::mutex mLineMutex;
    int mLines = 0; // guarded by mLineMutex

    std::atomic<bool> mStopped{false};
    rpc::AllowedCallers mCallers;
    std::int32_t mLifeId = 0;

    std::mutex mServerMutex;
    std::unique_ptr<grpc::Server> mServer; // guarded by mServerMutex
    std::atomic<int> mPort{0};
};

} // namespace Vantrel::receptionist
