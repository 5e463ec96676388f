#pragma once

#include "common/records/TenantInfo.hpp"
#include "common/util/MonotonicClock.hpp"
#include "rpc/support/AllowedCallers.hpp"
#include "voicemail/Instance.hpp"
#include "voicemail/MailboxStore.hpp"
#include "voicemail/ServerConfig.hpp"
#include "voicemail/SipLibrary.hpp"
#include "voicemail/TenantFolderGuard.hpp"
#include "voicemail/WorkerPool.hpp"

#include "voicemail/SessionHost.hpp"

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
#include <vector>

namespace Vantrel {
class DAO;
}

namespace Vantrel::voicemail {

class CallSession;

/// Result of the instance manager's start.
enum class [[nodiscard]] MgrResult : int { Ok = 0, Failed = 501 };

/// What serviceStatus holds.
enum class ServiceStatus : std::uint16_t { Stopped = 0, InService = 1, Maintenance = 2 };

/// The voicemail server's core: the log, the data-access object, the SIP library (behind
/// SipLibrary), one account and Instance per served tenant, and the worker pool on which
/// every management task runs. The RPC service only posts here; nothing it calls waits
/// for the work. The "core" (SIP library, accounts, data access) can be stopped and
/// started any number of times while the pool runs.
/// The library's events are queued on its delivery thread and handled on the pool one
/// after another in arrival order (an INVITE's connection never overtakes the INVITE);
/// each call's session is found by its account and session id under mInstanceMutex.
/// The sessions' detached work (the e-mail notices) waits in a queue of its own, so that
/// the stop sends what the pool did not start (a message the stop itself kept included)
/// rather than dropping it with the pool's queue.
/// Thread: constructed, started and stopped on the Server's thread; the posting
/// operations from any thread; the tasks on the pool's threads. mInstanceMutex guards the
/// library, the PBX address and transport, the two tables and every session;
/// mEventMutex only the event queue (never held with mInstanceMutex); mDetachedMutex only
/// the detached queue (taken under mInstanceMutex, never the other way round);
/// coreRunning and serviceStatus are atomic.
/// A call names its checked caller ("vantrel-vm-caller") only when its INVITE came from
/// an address the exchange trusts (loopback, `hostAddresses`, the PBX addresses of the
/// configuration, re-read once before the header is ignored); a header from elsewhere
/// was written by the sender itself and opens no mailbox.
class InstanceMgr final : public SessionHost {
public:
    /// `hostAddresses`: the host's own addresses the INVITEs may come from (the host's
    /// interfaces when not given).
    explicit InstanceMgr(const ServerConfig* config, std::unique_ptr<SipLibrary> sip = makeAbsentSipLibrary(),
                         std::optional<std::vector<rpc::PeerAddress>> hostAddresses = std::nullopt);
    ~InstanceMgr() override;
    InstanceMgr(const InstanceMgr&) = delete;
    InstanceMgr& operator=(const InstanceMgr&) = delete;

    /// Log, data access, worker pool, then the core: Failed when the log, the data access
    /// or three tries of the SIP library fail.
    MgrResult start();
    /// Removes every tenant, closes the library and the data access, joins the pool, then
    /// runs the detached work still queued (the notices of kept messages), oldest first,
    /// while noticeDrainLimit has not passed; what is left then is logged and dropped.
    void stop();

    void startService();
    void stopService();
    void restartService();
    void createInstance(const TenantInfo& tenant);
    void updateInstance(const std::string& tenantName, const TenantInfo& tenant);
    void deleteInstance(const std::string& tenantName);
    void updateSipInfo(const std::string& pbxAddress, const std::string& protocol, std::uint32_t port,
                       const std::string& tenantName, const std::string& domain);
    void deleteGreeting(const std::string& tenantName, const std::string& extension, const std::string& file);

    [[nodiscard]] const MailboxStore& store() const { return mStore; }
    /// Held by the uploads' folder changes against a tenant's deletion.
    [[nodiscard]] TenantFolderGuard& tenantFolders() { return mTenantFolders; }
    [[nodiscard]] WorkerPool& workerPool() { return mPool; }
    /// The PBX address and transport protocol the accounts register with (empty until known).
    [[nodiscard]] std::string pbxAddress();
    [[nodiscard]] std::string transportProtocol();
    /// Tenants that have an account in the SIP library.
    [[nodiscard]] std::size_t accountCount();
    /// The local SIP port the accounts were opened on; 0 until one was found.
    [[nodiscard]] std::int32_t localPort();
    /// Tenants whose account's registration has succeeded.
    [[nodiscard]] std::size_t readyCount();
    /// Calls in progress over all tenants.
    [[nodiscard]] std::size_t sessionCount();

    // SessionHost
    void requestClose(std::int32_t accountId, std::int32_t sessionId) override;
    void promptFinished(std::int32_t accountId, std::int32_t sessionId, std::uint64_t generation) override;
    void timerExpired(std::int32_t accountId, std::int32_t sessionId, std::uint64_t generation) override;
    void postDetached(std::function<void()> work) override;

    std::atomic<bool> coreRunning{false};
    std::atomic<std::uint16_t> serviceStatus{0};
    /// How long after a failed add, or a refused first registration, a tenant's account is
    /// made again (set before start; tests shorten it).
    std::chrono::milliseconds retryDelay{std::chrono::seconds(16)};
    /// How often each tenant's old messages are removed (set before start; tests shorten it).
    std::chrono::milliseconds expiryPeriod{MailboxExpiry::kPeriod};
    /// How long the stop goes on sending queued notices (a notice under way is finished;
    /// each SMTP reply is awaited at most MailNotice::kWaitLimitSeconds). Set before stop.
    std::chrono::milliseconds noticeDrainLimit{std::chrono::seconds(30)};
    /// The clock of that limit (set before stop; tests move a manual one).
    const MonotonicClock* clock = &MonotonicClock::steady();

private:
    bool initLog();
    bool openDataAccess();
    void closeDataAccess();
    bool initSipLibrary();
    void uninitSipLibrary();
    bool loadPbxAddress();
    bool chooseTransport();
    /// The deletions an earlier run marked: a tenant the data access lists again was
    /// created anew meanwhile and is served; the others' folders, whose removal may have
    /// been cut short, are removed now, and the mark of one with no folder left retires.
    /// Nothing changes while the list cannot be read.
    void finishDeletions();
    /// Whether the data access lists the tenant (Unknown while the list cannot be read).
    Listing listingOf(const std::string& tenantName);
    /// Up to three tries of the library, then the PBX address, transport and tenants.
    bool startSipSide();
    bool coreStart();
    void coreStop();

    void startCore();
    void stopCore();
    void restartCore();

    // The tenant tasks; the caller holds mInstanceMutex.
    bool addTenant(const TenantInfo& tenant);
    void addAllTenants();
    void removeTenant(const std::string& tenantName);
    void removeAllTenants();
    /// A tenant whose account could not be made is tried again retryDelay later, and
    /// again after each failure, while the core runs and the tenant has no account.
    void scheduleReAdd(const std::string& tenantName);
    /// The re-add's turn: the tenant read afresh and its account made (takes mInstanceMutex).
    void reAddTenant(const std::string& tenantName);
    /// Runs `task` on the pool retryDelay from now (the two account retries).
    void afterRetryDelay(std::function<void()> task);
    void onCreateInstance(const TenantInfo& tenant);
    void onUpdateInstance(const std::string& tenantName);
    void onDeleteInstance(const std::string& tenantName);
    void onSipInfoUpdate(const std::string& pbxAddress, const std::string& protocol, std::uint32_t port,
                         const std::string& tenantName);

    [[nodiscard]] bool inMaintenance() const;

    /// Runs the oldest queued detached work; false when none was queued.
    bool runDetached();
    /// The stop's turn at the detached work the pool left (see stop).
    void drainDetached();

    // The library's events: queued on its thread, handled in order on the pool.
    void onEvent(const HostEvent& event);
    void drainEvents();
    void handleEvent(const HostEvent& event);
    void onRegistered(std::int32_t accountId, bool succeeded, const HostEvent& event);
    void onIncomingCall(const HostEvent& event);
    /// True when the INVITE's source address is one the exchange trusts to name the
    /// checked caller; else logs the source and gives false.
    [[nodiscard]] bool fromTrustedPeer(const std::string& invite);
    void onCallEvent(const HostEvent& event);
    void onCallClosed(const HostEvent& event);
    /// Takes the session out of its table, closes it and stops its audio tap; the caller
    /// holds mInstanceMutex.
    void closeSession(Instance& instance, std::int32_t sessionId);
    /// closeSession for every call of the instance, before the instance goes.
    void closeAllSessions(Instance& instance);
    /// The call session of the ids, or nullptr; the caller holds mInstanceMutex.
    CallSession* findCall(std::int32_t accountId, std::int32_t sessionId);
    /// The account's instance, or nullptr; the caller holds mInstanceMutex.
    Instance* findInstance(std::int32_t accountId);
    /// Adds one account on the local port, trying the next ports while one is taken.
    std::int32_t addAccount(SipLibrary::Account account);

    const ServerConfig* mConfig;
    MailboxStore mStore;
    TenantFolderGuard mTenantFolders;
    std::mutex mInstanceMutex;
    std::unique_ptr<SipLibrary> mSip;          // guarded by mInstanceMutex
    std::string mPbxAddress;                   // guarded by mInstanceMutex
    TransportInfo mTransport;                  // guarded by mInstanceMutex
    std::map<std::int32_t, std::unique_ptr<Instance>> mInstances; // by account id; guarded by mInstanceMutex
    std::map<std::string, std::int32_t> mAccounts;                // tenant -> account id; guarded
    /// tenant -> its next expiry run, kept while the tenant is served on and off (an
    /// instance made again goes on with its predecessor's hour); guarded by mInstanceMutex.
    std::map<std::string, std::shared_ptr<ExpiryDue>> mExpiryDue;
    std::unique_ptr<DAO> mDao;
    std::int32_t mLocalPort = 0;               // guarded by mInstanceMutex; 0 until one is found
    std::mutex mEventMutex;
    std::deque<HostEvent> mEvents;             // guarded by mEventMutex
    bool mDraining = false;                    // guarded by mEventMutex: a drain task is queued or runs
    std::mutex mDetachedMutex;
    std::deque<std::function<void()>> mDetached; // guarded by mDetachedMutex; one pool task each
    rpc::AllowedCallers mTrustedPeers;        // any thread
    WorkerPool mPool;
};

} // namespace Vantrel::voicemail
