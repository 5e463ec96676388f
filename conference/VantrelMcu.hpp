#pragma once

#include "common/util/CommandThread.hpp"
#include "conference/ConferencePromptStore.hpp"
#include "conference/JSONReader.hpp"
#include "conference/SipLibrary.hpp"
#include "conference/VantrelConference.hpp"
#include "platform/CpuSampler.hpp"
#include "rpc/support/PeerAddress.hpp"

#include <atomic>
#include <chrono>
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

namespace Vantrel::conference {

class RPCServer;

/// Room task result: the server holds as many live rooms as it may ("Reached the maximum
/// number of rooms").
inline constexpr std::int32_t kRoomLimitReached = 11;

/// Where the core finds its files. The defaults are the installed layout, relative to
/// the program's folder (the working directory); tests point them elsewhere.
struct CoreOptions {
    std::string configFile = "VantConferenceServerConfig.json";
    std::string iniPath = "./system.ini";
    std::string certificateFolder = ".";       // "server.crt", "server.key"
    std::string listenHost = "0.0.0.0";
    std::string resourceFolder = "../data/mcu/res/";
    std::string logBase = "../data/log/VantMCU_log_"; // empty: the process's logger stays as it is
    /// How long after a failed registration a room registers again.
    std::chrono::milliseconds registerRetry = std::chrono::seconds(20);
    /// Callers accepted besides loopback and the PBX; the host's own when not given.
    std::optional<std::vector<rpc::PeerAddress>> hostAddresses;
};

/// The conference server's core: the configuration holder, the live rooms of every
/// tenant (with an index by SIP account), the SIP library, the room tasks and the
/// management RPC service. RPC handlers answer reads at once and post room changes as
/// tasks, which run one at a time, in order, on the task thread (a room create or
/// destroy waits for its task's result before it answers).
/// Thread: built, started and stopped by the program's worker (stop also from the
/// ServerDestroy request, on a thread of its own); mRoomsLock (recursive) guards the
/// room maps, the rooms-online count, the library and the configuration holder, and is
/// taken before a room's own lock and before mParticipantsLock.
class VantrelMcu {
public:
    explicit VantrelMcu(CoreOptions options = {}, std::unique_ptr<SipLibrary> library = makeAbsentSipLibrary());
    ~VantrelMcu();
    VantrelMcu(const VantrelMcu&) = delete;
    VantrelMcu& operator=(const VantrelMcu&) = delete;

    /// 0 when the server serves (RPC listening), -1 otherwise (logged).
    std::int32_t start();
    /// Takes every room offline and ends the threads and the RPC service; a second call
    /// does nothing.
    void stop();
    /// Runs stop() on a thread of its own, for a request that must finish first.
    void stopSoon();
    [[nodiscard]] bool stopped() const { return mStoppedCore; }

    /// The RPC service's port once it listens, else 0.
    [[nodiscard]] int rpcPort() const;
    /// 0 when a server listens on `address` in place of the current one.
    std::int32_t restartRpcServer(const std::string& address);

    /// Appends a task for the task thread; false when the core is stopping.
    bool postTask(std::function<void()> task);

    // Room tasks (run on the task thread; each takes the rooms lock).
    void reloadAll();
    void reloadTenant(const std::string& tenant);
    /// 0; kRoomLimitReached when as many rooms are live as the server may hold; or the
    /// write failure of the configuration file. A failure leaves the stored rooms, the
    /// file and the live rooms as they were.
    std::int32_t addRoom(const std::string& tenant, MCURoom room, bool known, bool update);
    /// 0, or the write failure of the configuration file: the room then stays stored and live.
    std::int32_t removeRoom(const std::string& tenant, const std::string& roomNumber);
    /// Applies the record to the tenant's live room of its id (the lock and recording
    /// states only where `asked` says so) and writes the configuration file.
    void updateRoom(const std::string& tenant, const MCURoom& room, AskedStates asked = {});
    void updateParticipant(const std::string& tenant, const std::string& roomNumber, std::uint32_t op,
                           const std::string& extension);
    void setMainSpeaker(const std::string& roomNumber, const std::string& extension, const std::string& tenant);
    void addTenantRooms(const std::string& tenant);
    void removeTenantRooms(const std::string& tenant);
    void removeAllRooms();
    void initSdk();
    /// The registration outcome of a room's account (from the library's events).
    void onRegistration(std::int32_t accountId, bool success);
    /// A library event (the library's delivery thread): queued for the event thread,
    /// which hands it to the room of its account. When the queue is full the event is
    /// dropped, except those whose loss would last (a call's end or connect, the answer of
    /// a placed call, a failed registration): these are held and handed over in their
    /// place in the order.
    void onEvent(const HostEvent& event);

    /// Status documents of the management service; -1 (and the 5044001 error object)
    /// when the tenant has no live room with that number.
    std::int32_t describeRoom(const std::string& tenant, const std::string& roomNumber, std::string& out);
    std::int32_t listParticipants(const std::string& tenant, const std::string& roomNumber, std::string& out);
    /// {"InviteStatus":"..."} of the room's call to `extension`.
    std::int32_t inviteStatus(const std::string& tenant, const std::string& roomNumber, const std::string& extension,
                              std::string& out);
    [[nodiscard]] std::string describeServer();

    /// One server-wide participant slot, while the count is at most the limit.
    bool admitParticipant();
    void releaseLine();

    // State the RPC handlers read and change under the rooms lock.
    std::recursive_mutex& roomsLock() { return mRoomsLock; }
    JSONReader& config() { return mConfig; }
    [[nodiscard]] std::int32_t roomsOnline();
    [[nodiscard]] std::int32_t participantsCount();
    std::atomic<bool> serving{true}; // false after ServerStop, until ServerStart/ServerRestart
    const std::int32_t lifeId;
    std::string serverName = "conference_server";
    std::atomic<std::int32_t> maxRooms{20};
    std::atomic<std::int32_t> maxParticipants{200};
    std::string ownIpv4;
    std::string ownIpv6;
    std::uint32_t ownPort = 0;
    [[nodiscard]] const CoreOptions& options() const { return mOptions; }

private:
    /// Builds one room and brings it online; nullptr when it cannot go online.
    std::unique_ptr<VantrelConference> createRoom(const std::string& tenant, const MCURoom& record);
    /// The record to the tenant's live room of its id; false when there is none.
    bool applySettings(const std::string& tenant, const MCURoom& room, AskedStates asked);
    /// The tenant's stored rooms (none when the tenant has no entry), to put back when
    /// the file does not take a change.
    [[nodiscard]] std::optional<TenantRooms> tenantRecords(const std::string& tenant) const;
    void restoreTenantRecords(const std::string& tenant, const std::optional<TenantRooms>& records);
    void storeLiveRoom(const std::string& tenant, std::unique_ptr<VantrelConference> room);
    void buildTenantRooms(const std::string& tenant);
    void addAllRooms();
    VantrelConference* liveRoom(const std::string& tenant, const std::string& roomNumber);
    VantrelConference* findRoom(const std::string& tenant, const std::string& roomNumber);
    bool sipServerConfigured() const;
    void writeConfig();
    /// Each task turn (at most 100 ms apart): rooms whose registration failed a while ago
    /// register again, and callers whose join wait is over join their room's mix.
    void runRoomTimers();
    /// Hands one library event to its room (the event thread).
    void deliverEvent(const HostEvent& event);
    /// Hands over the held events whose preceding event (by post sequence) has run.
    void deliverHeldEvents(std::uint64_t ran);

    /// An event refused by the full queue, and the sequence of the event posted before it.
    struct HeldEvent {
        std::uint64_t after = 0;
        HostEvent event;
    };

    CoreOptions mOptions;
    std::recursive_mutex mRoomsLock;
    JSONReader mConfig;
    std::unique_ptr<SipLibrary> mLibrary;
    ConferencePromptStore mPrompts;
    std::map<std::string, std::map<std::int32_t, std::unique_ptr<VantrelConference>>> mRooms;
    std::map<std::int32_t, VantrelConference*> mRoomsByAccount;
    std::int32_t mRoomsOnline = 0;
    std::mutex mParticipantsLock;
    std::int32_t mParticipants = 0; // guarded by mParticipantsLock
    CommandThread mTasks;
    // Held events are few: the library raises each held kind once per call (once per
    // registration attempt for a failure).
    std::mutex mHeldEventsLock;
    std::deque<HeldEvent> mHeldEvents;    // guarded by mHeldEventsLock
    std::uint64_t mEventsPosted = 0;      // guarded by mHeldEventsLock
    std::uint64_t mEventsRun = 0;         // the event thread's
    CommandThread mEvents; // the library's events, one at a time, in order
    platform::CpuSampler mCpu;
    mutable std::mutex mRpcLock;
    std::unique_ptr<RPCServer> mRpc; // guarded by mRpcLock
    std::mutex mStopLock;
    std::atomic<bool> mStoppedCore{false}; // changed under mStopLock
    std::mutex mStopperLock;
    std::thread mStopper; // guarded by mStopperLock
};

} // namespace Vantrel::conference
