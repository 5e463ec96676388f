#pragma once

#include "common/records/PbxSettings.hpp"
#include "common/records/TenantInfo.hpp"
#include "pbx/media/MediaServerManager.hpp"
#include "pbx/rpc/RunnerControl.hpp"
#include "pbx/runner/CustomStunReply.hpp"
#include "pbx/runner/StackStatistics.hpp"
#include "pbx/stun/StunDiscovery.hpp"
#include "pbx/runner/PeerCheck.hpp"
#include "pbx/runner/SettingsStore.hpp"
#include "pbx/runner/StartupConfig.hpp"
#include "sip/dum/DumHandlers.hpp"
#include "sip/dum/RegistrationStore.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sip {
class DialogUsageManager;
class MasterProfile;
class RegistrationStore;
class SipStack;
class DnsResolver;
class SipMessage;
class UdpTransport;
} // namespace sip

namespace Vantrel {
class Cache;
class DAO;
class Persistence;
} // namespace Vantrel

namespace VantPBX {

class B2BUA;
class RoutingPrefetch;
class CallRecordsAhead;
class RoutingReads;
class RoutingWarmer;
class TrunkManager;
class GroupRouter;
class RingGroupManager;
struct B2BUAServices;
struct TrunkServices;
class CDRManager;
class CDRSender;
struct ForwardDecision;
class GatewayProcessor;
class InMemoryRegistrationDb;
class RegInfoSync;
class Registrar;
class ReproAuthenticatorFactory;
class StatsCache;
class InfoProcessor;
class MessageWaitingHandler;
class PresenceSubscriptionHandler;
class DialogInfoSubscriptionHandler;
class PagerService;
class SubscriptionRelay;

/// Transport types by protocol text (any case).
enum class TransportType : int { Unknown = 0, Udp, Tcp, Tls, Ws, Wss, Dtls };
[[nodiscard]] TransportType transportTypeName(std::string_view protocol);

/// What the runner is told from outside: where it lives and how it draws life ids.
struct RunnerOptions {
    /// The program's folder, ending in "/": "./system.ini", "server.crt", "server.key" and
    /// "password.key" are read there and "../data/" is beside it.
    std::string programFolder;
    /// 0..9999 at every start; the default draws from a random device.
    std::function<int()> lifeIdSource;
    /// The order a tenant's music-on-hold servers are tried in; the default is random.
    std::function<void(sip::ContactList&)> mohServerOrder;
    /// The management RPC address; empty: "[::]:" and "PBX.RpcPort" of "./system.ini".
    std::string rpcAddress;
    /// Where the SIP transports listen: IPv4 and IPv6 wildcard unless set.
    std::string sipIpv4 = "0.0.0.0";
    std::string sipIpv6 = "::";
    /// The host name "server.crt" is issued for, which the media relays present too.
    std::string rpcCertificateHost = "localhost";
    /// Run from a terminal ("--console"): every log line is echoed to standard output
    /// (errors are in any case).
    bool console = false;
    /// STUN discovery's pace and its loopback skip (tests ask from loopback transports).
    StunDiscovery::Options stun;
    /// The web address page calls name in Alert-Info when `auto_answer_alert_info_header` is 2
    /// and "PBX.AutoAnswerAlertUri" is empty.
    std::string autoAnswerAlertUrl = "http://localhost/autoanswer";
    /// Wall time in whole seconds for the MESSAGE conversations' linger; empty: the system
    /// clock (tests move their own).
    std::function<std::uint64_t()> pagerClock;
    /// How long a stop leaves the dialog layer for what is still open: BYEs in flight and
    /// answered INVITEs absorbing other forks' late 2xx (Timer M, 64*T1). Below the 10 s a
    /// stop waits at most; tests whose peers are done when they stop need not wait for Timer M.
    std::chrono::milliseconds stopGrace{8000};
};

/// Results of `run`.
enum class [[nodiscard]] RunResult : int {
    Ok = 0,
    AlreadyRunning = 1,   // running or shutting down: nothing done
    NoConfiguration = 2,  // "./system.ini" missing or unparsable
    NoDatabase = 3,       // PostgreSQL or Redis unreachable after 10 tries
    NoPasswordKey = 4,    // "./password.key" missing, unreadable or too open
    NoRpcServer = 5,      // the management RPC server could not listen
};

/// The PBX process's frame: it creates, starts, stops and deletes the data access, the SIP
/// stack with the transports of table `transport`, the dialog layer and the management RPC
/// server, and restarts the PBX inside the process. A failed start leaves nothing running.
/// A stop always ends: the dialog layer's own shutdown is awaited 10 s at most.
/// Thread: `run` and `shutdown(true)` on the service thread; `restart`/`shutdown(false)` on
/// the RPC dispatcher; the commands on the dialog layer's thread. The state flags are
/// atomic; mControlMutex makes start, stop and restart one at a time; mTenantMutex guards
/// the tenant map and the domain set; settings are an atomically swapped snapshot.
/// Owns: everything above. The registration store outlives restarts.
class PBXRunner final : public RunnerControl, private sip::DumShutdownHandler {
public:
    static constexpr const char* kVersion = "8.0";

    explicit PBXRunner(RunnerOptions options);
    ~PBXRunner() override;
    PBXRunner(const PBXRunner&) = delete;
    PBXRunner& operator=(const PBXRunner&) = delete;

    /// Starts the PBX; on failure every part started is stopped again and `error` says why.
    RunResult run(bool restarting = false, std::string* error = nullptr);
    void shutdown(bool shutdownAll) override;
    void restart() override;

    // RunnerControl.
    [[nodiscard]] bool isAllowedPeer(std::string_view peer) const override { return mPeerCheck.isAllowedPeer(peer); }
    [[nodiscard]] int lifeId() const override { return mLifeId; }
    [[nodiscard]] bool isRunning() const override { return mRunning; }
    [[nodiscard]] bool isRestarting() const override { return mRestarting; }
    void reloadTransportsAndDomains() override;

    /// Runtime commands, run on the dialog layer's thread; false when not accepted
    /// (empty domain, port outside 1..65535, PBX down, full queue).
    bool addDomain(const std::string& domain) override;
    bool removeDomain(const std::string& domain) override;
    bool addTransport(const Vantrel::TransportInfo& transport);
    bool removeTransport(const std::string& domain, const std::string& protocol, int port) override;
    TransportChangeResult createTransport(const TransportRequest& request) override;
    /// Re-reads table `setting`; applies the PBX addresses, the session timer, the
    /// To-tag switch, the congestion bounds and the log level at once; with `reloadMediaServers` the built-in
    /// relay is added again at the new addresses.
    bool updateSettings(bool reloadMediaServers = false) override;
    [[nodiscard]] bool isBuiltInRelayEnabled() override;
    [[nodiscard]] bool tenantDomain(const std::string& tenant, std::string& domain) override;
    /// A tenant changed or was removed: refresh it in the tenant map.
    bool updateTenant(const std::string& tenant, bool removed) override;
    bool addMediaServer(const MediaServerRequest& relay) override;
    bool removeMediaServer(const std::string& name) override;
    [[nodiscard]] bool updateMediaServerLimit(const std::string& name, std::int32_t maxSessions) override;
    [[nodiscard]] bool storedMediaServer(const std::string& name, StoredMediaServer& out) override;
    [[nodiscard]] bool listMediaServers(std::uint32_t page, std::uint32_t size, std::uint32_t& pageCount,
                                        std::vector<StoredMediaServer>& out) override;
    [[nodiscard]] bool isMediaServerOnline(const std::string& name) override;
    [[nodiscard]] std::pair<std::string, std::string> pbxAddresses() override;
    [[nodiscard]] bool tenantSummary(const std::string& tenant, TenantSummary& out) override;
    /// Waits until every command posted before has run (tests, and callers that must
    /// see a command's effect); false at the deadline or when the PBX is down.
    [[nodiscard]] bool drainCommands(std::chrono::milliseconds deadline);
    /// Compares, on the dialog thread, the busy index with a walk of every held call for each
    /// of `aors` (tests: B2BUA::busyIndexMisses); false when the PBX is down or the dialog
    /// thread did not answer within 5 s.
    [[nodiscard]] bool checkBusyIndex(const std::vector<std::string>& aors, std::vector<std::string>& misses,
                                      std::vector<std::string>& busy);
    /// Ring-group commands (RunnerRingGroups.cpp), run on the dialog layer's thread: a group
    /// created or re-read (an update is a delete and an add), every group re-read, one removed.
    bool addRingGroup(bool callQueue, const std::string& tenant, const std::string& number, std::int32_t ringTime,
                      std::int32_t strategy, std::int32_t action, const std::string& actionValue, bool skipBusy,
                      const std::vector<std::string>& members) override;
    bool reloadRingGroups() override;
    bool deleteRingGroup(const std::string& tenant, const std::string& number) override;
    [[nodiscard]] bool storedRingGroup(const std::string& tenant, const std::string& number,
                                       RingGroupDefinition& out) override;
    [[nodiscard]] bool storedCallQueue(const std::string& tenant, const std::string& queue,
                                       RingGroupDefinition& out) override;

    // Directories (RunnerDirectory.cpp): stored records through the cache, live bindings.
    [[nodiscard]] bool pageOfDirectory(DirectoryKind kind, const std::string& tenant, std::uint32_t page,
                                       std::uint32_t size, std::uint32_t& pageCount,
                                       std::vector<DirectoryEntry>& out) override;
    [[nodiscard]] bool pageOfConferenceRooms(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                                             std::uint32_t& pageCount, std::vector<ConferenceRoomEntry>& out) override;
    [[nodiscard]] bool systemNumberCount(const std::string& tenant, std::uint32_t& count) override;
    [[nodiscard]] bool storedExtension(const std::string& tenant, const std::string& number,
                                       DirectoryEntry& out) override;
    [[nodiscard]] bool isNumberRegistered(const std::string& number, const std::string& domain) override;
    [[nodiscard]] std::string numberState(const std::string& number, const std::string& domain) override;

    // Calls in progress and billing (RunnerSessions.cpp).
    void listCallSessions(const std::string& domain, std::int32_t first, std::int32_t last,
                          std::vector<CallSessionEntry>& out, std::int32_t& total) override;
    CallEndResult endCallSession(const std::string& domain, std::uint32_t sessionId) override;
    CallCreateResult createCall(const std::string& source, const std::vector<std::string>& targets) override;
    /// Posted to the call-record thread, which reads the tenant's rates again.
    bool changeBilling(BillingChange change, const std::string& tenant, const std::string& prefix) override;
    /// Reads `tenant`'s billing rates on the call-record thread (`change`: what asked, for the log).
    bool postRatesReload(const std::string& tenant, int change);

    [[nodiscard]] std::shared_ptr<const Vantrel::PbxSettings> settings() const { return mSettings.current(); }
    [[nodiscard]] std::set<std::string> domains() const;
    [[nodiscard]] std::map<std::string, Vantrel::TenantInfo> tenants() const;
    /// The transports open now: key (protocol text, port, 0 IPv4 / 1 IPv6) to bound port.
    [[nodiscard]] std::map<std::string, int> openTransports() const;
    /// The dialog layer while the PBX runs (null otherwise); for its statistics.
    [[nodiscard]] const sip::DialogUsageManager* dialogLayer() const { return mDum.get(); }
    /// The bound port of the management RPC server (0 before it runs).
    [[nodiscard]] int rpcPort() const;
    /// Commands refused because the dialog layer's queue was full.
    [[nodiscard]] std::uint64_t refusedCommands() const { return mRefusedCommands; }
    [[nodiscard]] const RunnerOptions& options() const { return mOptions; }
    /// The keys of "./system.ini" read at the last start (written only while starting).
    [[nodiscard]] const StartupConfig& startupConfig() const { return mConfig; }
    /// The media relays of the running PBX ("BUILT_IN_SERVER" at "MEDIASERVER.RpcPort");
    /// null while stopped.
    [[nodiscard]] MediaServerManager* mediaServers() const { return mMediaServers.get(); }
    /// The registrar's bindings; kept across restarts.
    [[nodiscard]] sip::RegistrationStore& registrations() const { return *mRegistrations; }
    /// The call control (click-to-call and the management service's other calls); null while stopped.
    [[nodiscard]] B2BUA* b2bua() const { return mB2bua.get(); }

    // Registrar and authentication (RunnerRegistrar.cpp). Valid while the PBX runs.
    /// The live state of this run (registrations, calls, relays).
    [[nodiscard]] StatsCache* statsCache() const { return mStats.get(); }
    /// The call-record thread's waiting events and the push sender's backlog (queued, in
    /// transfer, kept for a retry), sampled from any thread while the PBX runs; 0 before the start.
    [[nodiscard]] std::size_t recordQueueDepth() const;
    [[nodiscard]] std::size_t pushBacklog() const;
    /// Call records the push sender delivered so far.
    [[nodiscard]] std::uint64_t pushesDelivered() const;
    /// The dialog layer's registration store seen across the PBX's transport ports.
    [[nodiscard]] InMemoryRegistrationDb* registrationDb() const { return mRegDb.get(); }
    /// The MESSAGE relay (dialog thread); null before the start.
    [[nodiscard]] PagerService* pager() const { return mPager.get(); }
    [[nodiscard]] SubscriptionRelay* subscriptionRelay() const { return mSubscriptionRelay.get(); }
    /// The digest authentication (its manager takes the call control's trusted peers).
    [[nodiscard]] ReproAuthenticatorFactory* authenticatorFactory() const { return mAuth.get(); }
    /// The Redis mirror of the bindings (tests wait on it).
    [[nodiscard]] RegInfoSync* regInfoSync() const { return mRegSync.get(); }
    /// The public address (public-network mode's `pbx_ipv4`, or what STUN found); empty
    /// while none is known or the PBX is down.
    [[nodiscard]] std::string publicAddress() const;
    /// Whether a request to this address goes to a trunk (their Contact carries the public
    /// address in either mode). Set before `run`; none: only public-network mode rewrites.
    void setTrunkDestinationCheck(std::function<bool(const sip::Tuple&)> check) { mIsTrunk = std::move(check); }
    /// The tenant owning the domain, from the runner's tenants (any case); false when none.
    [[nodiscard]] bool tenantByDomain(const std::string& domain, Vantrel::TenantInfo& out) const;
    /// Whether a tenant owns the domain; true for every domain until the tenants were listed
    /// once, so that a database that was down at start turns no phone away.
    [[nodiscard]] bool servesDomain(const std::string& domain) const;

    // Trunks (RunnerTrunks.cpp): commands run on the dialog layer's thread; false when not
    // accepted (PBX down, full queue).
    bool reloadProvider(const std::string& tenant, const std::string& providerId) override;
    bool unRegisterProvider(const std::string& tenant, const std::string& providerId) override;
    /// Every provider of the tenant; empty: of every tenant.
    bool reloadAllProviders(const std::string& tenant) override;
    /// The provider of that name among the tenant's stored ones (every tenant's for an
    /// empty tenant), then updateOutboundParameters; true when no provider has the name.
    bool updateTrunkOutboundRules(const std::string& tenant, const std::string& providerName,
                                  std::map<std::string, std::pair<std::string, std::string>> slots) override;
    [[nodiscard]] bool pageOfTrunks(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                                    std::uint32_t& pageCount, std::vector<TrunkEntry>& out) override;
    [[nodiscard]] bool allTrunks(const std::string& tenant, std::vector<TrunkEntry>& out) override;
    [[nodiscard]] bool isTrunkRegistered(const TrunkEntry& trunk) override;
    /// Changes named outbound rule slots (slot name -> keyword, custom value) of a loaded
    /// provider in memory; a provider not loaded is left alone.
    bool updateOutboundParameters(const std::string& providerId,
                                  std::map<std::string, std::pair<std::string, std::string>> slots);
    /// Runs f with the trunks on the dialog layer's thread and waits for it; false at the
    /// deadline or when the PBX is down.
    bool withTrunks(const std::function<void(TrunkManager&)>& f, std::chrono::milliseconds deadline);

private:
    struct OpenTransport {
        std::uint32_t id = 0;
        int port = 0;
        std::string domain;  // the TLS domain whose files it uses
    };

    void onDumCanBeDeleted() override;

    RunResult start(bool restarting, std::string& error);
    void stop(bool shutdownAll);
    void cleanup(bool keepGatewayProcessor);
    bool createDao(std::string& error);
    bool loadTenants();
    void loadDomains();
    void createDefaultMediaServer();
    // Media relays (RunnerMedia.cpp).
    void startMediaServerManager();
    void stopMediaServerManager();
    /// (Re-)adds "BUILT_IN_SERVER" at the PBX addresses of the current settings, with the
    /// session limit of its stored record.
    void addBuiltInRelay();
    /// The session limit stored for "BUILT_IN_SERVER" (cache, then database); 2000 when
    /// the record cannot be read or holds no limit.
    std::int32_t builtInRelayLimit();
    /// Adds the other enabled relays of the media-server table, as the PBX starts: those
    /// made over RPC earlier would otherwise be gone until they are made again.
    void loadStoredMediaServers();
    /// Adds one relay and lists it in the statistics store; nothing for a name already there.
    /// Thread: the start-up thread, or the command thread once the PBX runs.
    void addRelay(const MediaServerRequest& relay);
    void onRelaySessionsEnded(const std::vector<std::int64_t>& callNumbers);
    // Call control and call records (RunnerCalls.cpp).
    void startCallControl();
    void stopCallControl();
    void stopRoutingReaders();
    /// The call control's offline forwards: the extension's rules, the tenant's office
    /// hours in its zone. `reads` are the routing's own, so that a rule read while a call
    /// is routed comes from what was read ahead for it.
    [[nodiscard]] std::function<ForwardDecision(const std::string&, const std::string&)>
    offlineForwarding(std::shared_ptr<RoutingReads> reads);
    /// Its busy and no-answer forwards: the registered extension's rules.
    [[nodiscard]] std::function<ForwardDecision(const std::string&, const std::string&, bool)>
    availableForwarding(std::shared_ptr<RoutingReads> reads);
    /// Pushes the tenant's call records to its URL, or stops pushing them.
    void applyCdrPush(const Vantrel::TenantInfo& tenant, bool removed);
    // Trunks (RunnerTrunks.cpp): made with the call control, loaded once the layer runs.
    void startTrunks();
    /// The call control's way to the trunks (RunnerTrunks.cpp).
    void attachTrunkCalls(TrunkServices& trunks);
    /// The subscriptions the PBX serves itself (RunnerSubscriptions.cpp): message waiting
    /// always, presence when presence_mode is 2, dialog state (busy lamps) when
    /// enable_dialog_state_agent is on (without it "dialog" is refused 489); before the
    /// layer runs.
    void startSubscriptions(B2BUAServices& services);
    /// Detaches presence from the stores before the layer goes; the handlers go after it.
    void detachSubscriptions();
    /// The MESSAGE relay, once the B2BUA exists (before the layer runs).
    void startPager();
    /// The relay of the subscriptions the PBX does not serve itself (after the B2BUA).
    void startSubscriptionRelay();
    /// Loads every ring group and hands the B2BUA the group expansion (RunnerRingGroups.cpp).
    void startRingGroups(B2BUAServices& services);
    void createSipStack();
    void createDialogUsageManager();
    /// The statistics, registrar with its Redis mirror and the digest check, on the dialog
    /// layer before it runs; the restore of cached bindings.
    void attachRegistrar();
    void startRegistrar();
    void stopRegistrar();
    bool startGatewayProcessor(std::string& error);
    void initLogging(const std::string& level);
    /// Asks the configured STUN servers for the public address of every IPv4 UDP
    /// transport; their answers are taken for a while afterwards.
    void startStunDiscovery();
    /// Queues a discovery from the listed transports (returns at once).
    void discoverStun();
    /// The transport hook: the public address into the Contact of requests to phones
    /// (public-network mode) and to trunks.
    void decorateOutgoing(sip::SipMessage& message, const sip::Tuple& source, const sip::Tuple& destination);
    /// Whether decorateOutgoing would change this message (STUN's public address on requests).
    [[nodiscard]] bool decoratesOutgoing(const sip::SipMessage& message, const sip::Tuple& destination) const;
    bool onDatagram(std::string_view datagram, const sip::Tuple& source, const sip::Tuple& local);

    // Transports (RunnerTransports.cpp).
    void addTransports();
    void addStoredTransport(const Vantrel::TransportInfo& record);
    bool openTransport(const Vantrel::TransportInfo& record, const std::string& certificateFile,
                       const std::string& keyFile, const std::string& caFile, bool ipv6);
    void storeTransportStatus(const Vantrel::TransportInfo& record, bool status);
    void updateAllTransportsState();
    void closeTransport(const std::string& protocol, int port);
    /// Runs f on the stack thread (directly before the stack runs) and waits for it.
    void onStack(const std::function<void()>& f);
    /// Posts to the dialog layer, counting (and logging, rate-limited) refusals.
    bool post(std::function<void()> command);

    RunnerOptions mOptions;
    StartupConfig mConfig;
    SettingsStore mSettings;
    PeerCheck mPeerCheck;
    std::function<bool(const sip::Tuple&)> mIsTrunk;
    StunReplyGate mStunGate;

    std::atomic<bool> mRunning{false};
    std::atomic<bool> mRestarting{false};
    std::atomic<bool> mShuttingDown{false};
    std::atomic<bool> mStackRunning{false};
    std::atomic<int> mLifeId{0};
    std::unique_ptr<MediaServerManager> mMediaServers;
    std::atomic<std::uint64_t> mRefusedCommands{0};
    std::atomic<std::int64_t> mLastRefusalLog{0};
    std::recursive_mutex mControlMutex;

    std::mutex mDumDownMutex;
    std::condition_variable mDumDownWake;
    bool mDumDown = false;  // guarded by mDumDownMutex

    std::unique_ptr<Vantrel::DAO> mDao;
    std::unique_ptr<Vantrel::Persistence> mRecords;  // the runner's own reads and writes
    std::unique_ptr<Vantrel::Cache> mCache;
    std::unique_ptr<sip::RegistrationStore> mRegistrations;  // outlives restarts
    std::shared_ptr<sip::MasterProfile> mProfile;
    std::unique_ptr<sip::DialogUsageManager> mDum;
    std::unique_ptr<sip::SipStack> mStack;
    std::unique_ptr<sip::DnsResolver> mResolver;
    std::unique_ptr<StunDiscovery> mStun;
    std::unique_ptr<StackStatistics> mStackStatistics;   // per run; on the stack's loop   // per run; its worker ends before the stack stops   // RFC 3263 look-ups of the dialog layer; on the stack's loop
    std::unique_ptr<GatewayProcessor> mGateway;
    std::unique_ptr<StatsCache> mStats;
    std::unique_ptr<InMemoryRegistrationDb> mRegDb;  // over mRegistrations; outlives restarts
    std::unique_ptr<Registrar> mRegistrar;
    std::unique_ptr<Vantrel::Persistence> mAuthRecords;  // the credential threads' own pools
    std::unique_ptr<Vantrel::Cache> mAuthCache;
    std::unique_ptr<ReproAuthenticatorFactory> mAuth;
    std::unique_ptr<RegInfoSync> mRegSync;
    std::unique_ptr<CDRSender> mCdrSender;
    std::unique_ptr<Vantrel::Persistence> mRecordStore;  // the call-record thread's own connection
    std::unique_ptr<Vantrel::Persistence> mWarmStore;    // the routing warmer's own connection
    std::unique_ptr<RoutingWarmer> mRoutingWarmer;       // its own thread; observes mRegistrations
    std::unique_ptr<Vantrel::Persistence> mPrefetchStore;  // the routing prefetch's own connection
    std::unique_ptr<RoutingPrefetch> mRoutingPrefetch;      // its own thread; continuations post to mDum
    std::shared_ptr<RoutingReads> mCallReads;               // routing's reads, on the dialog thread
    std::unique_ptr<CallRecordsAhead> mCallsAhead;          // begun on the stack thread, taken on the dialog one
    std::unique_ptr<Vantrel::Persistence> mRuleStore;    // the trunk rule loader's own connection
    std::unique_ptr<CDRManager> mCallRecords;
    std::unique_ptr<InfoProcessor> mRecordThread;
    std::unique_ptr<B2BUA> mB2bua;
    std::unique_ptr<TrunkManager> mTrunks;   // after the layer: its registrations call back into it
    std::unique_ptr<RingGroupManager> mRingGroups;   // dialog thread
    std::unique_ptr<GroupRouter> mGroupRouter;       // dialog thread
    std::unique_ptr<MessageWaitingHandler> mMessageWaiting;    // dialog thread; outlives the layer
    std::unique_ptr<PresenceSubscriptionHandler> mPresence;    // dialog thread; outlives the layer
    std::unique_ptr<DialogInfoSubscriptionHandler> mDialogInfo;  // dialog thread; outlives the layer
    std::unique_ptr<PagerService> mPager;                      // dialog thread; outlives the layer
    std::unique_ptr<SubscriptionRelay> mSubscriptionRelay;     // dialog thread; outlives the layer

    mutable std::mutex mTransportMutex;  // guards the two maps (stack thread and readers)
    std::map<std::string, OpenTransport> mTransportKeys;
    struct StunPort {
        int port = 0;
        bool loopback = false;
        sip::UdpTransport* udp = nullptr;   // valid while listed: removal unlists it first
    };
    std::map<std::uint32_t, StunPort> mStunTransports;  // IPv4 UDP transports, for STUN

    /// Enter a tenant of mTenants into mTenantsOfDomain, or take it out (before it leaves
    /// mTenants or its domain changes); mTenantMutex held.
    void indexTenantLocked(const Vantrel::TenantInfo& tenant);
    void unindexTenantLocked(const Vantrel::TenantInfo& tenant);
    /// The tenant owning the domain (any case), or null; mTenantMutex held. Every REGISTER
    /// and call asks, so it is one look-up rather than a walk over every tenant.
    [[nodiscard]] const Vantrel::TenantInfo* tenantOfDomainLocked(std::string_view domain) const;

    mutable std::mutex mTenantMutex;
    std::map<std::string, Vantrel::TenantInfo> mTenants;  // guarded by mTenantMutex
    // Lower-case domain -> the names of the tenants that have it (one, unless two differ in
    // letter case only: the first by name serves it); guarded by mTenantMutex.
    std::unordered_map<std::string, std::set<std::string>> mTenantsOfDomain;
    std::set<std::string> mDomains;                       // guarded by mTenantMutex
    bool mTenantsListed = false;                          // guarded by mTenantMutex
};

} // namespace VantPBX
