#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace VantPBX {

/// A SIP transport the gateway has stored and hands to the running PBX.
struct TransportRequest {
    std::string protocol;        // "UDP", "TCP", "TLS", "WS", "WSS" (any case)
    std::int64_t port = 0;
    std::string tlsDomain;       // TLS and WSS: the host name the certificate is for
    std::string certificate;     // PEM
    std::string privateKey;      // PEM
    std::string rootCertificate; // PEM, may be empty
    std::string privateKeyPass;  // as stored
    std::string verification;    // "NONE", "OPTIONAL" or "MANDATORY"
};

/// A media relay as the call control reaches it (private) and announces it in SDP (public).
struct MediaServerRequest {
    std::string name;
    std::string publicV4;
    std::string privateV4;
    std::string publicV6;
    std::string privateV6;
    std::int64_t port = 0;            // the relay's RPC port
    std::int32_t maxSessions = 0;     // 0 or less: the default
};

/// A stored media relay (table `media_server`).
struct StoredMediaServer {
    std::string name;
    std::int32_t type = 0;            // 1: the built-in relay
    bool enabled = false;
    std::string ipv4;
    std::string ipv6;
    std::int32_t port = 0;
};

/// The figures of a tenant's dashboard the PBX knows (the host's load and up time aside).
struct TenantSummary {
    std::uint32_t onlineExtensions = 0;  // registered numbers of its domain, plus its ring groups
    std::uint32_t callSessions = 0;      // current calls of its domain
    std::uint32_t tenantsCount = 0;      // every tenant for "admin", else 1
    std::uint32_t extensionsCount = 0;   // its numbers of every kind, plus voicemail and music on hold
    /// Answered and failed calls per hour of the last 24 hours, oldest first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> perHour;
};

/// A trunk as lists show it (table `provider`).
struct TrunkEntry {
    std::string id;
    std::string name;
    std::string hostName;
    std::uint32_t port = 0;
    std::string authId;
    bool registers = false;   // the trunk asks for a registration
    bool global = false;      // a system trunk every tenant may use
};

/// A ring group or a call queue's ring group as the call control takes it.
struct RingGroupDefinition {
    std::string number;
    std::int32_t ringTime = 0;
    std::int32_t strategy = 0;
    std::int32_t action = 0;
    std::string actionValue;
    bool skipBusy = false;
    std::vector<std::string> members;
};

/// One row of a directory page: a number with the texts shown beside it.
struct DirectoryEntry {
    std::string number;
    std::string name;        // receptionists, call queues
    std::string firstName;   // extensions
    std::string lastName;
    std::string email;
    std::uint32_t kind = 0;  // system numbers: the number's kind; call queues: the ring strategy
};

/// One conference room of a page.
struct ConferenceRoomEntry {
    std::string number;
    std::string serverIpv4;
    std::string serverIpv6;
    std::string roomPin;
    std::string adminPin;
    std::uint32_t mode = 0;
    std::uint32_t serverPort = 0;
    std::uint32_t maxParticipants = 0;
    std::string subject;
};

/// The directory lists the PBX answers from the stored records.
enum class DirectoryKind : int { Extensions = 0, CallQueues, ConferenceRooms, Receptionists, SystemNumbers };

/// One call in progress.
struct CallSessionEntry {
    std::uint64_t sessionId = 0;
    std::string caller;
    std::string callee;
    std::int64_t startTime = 0;
    std::int64_t answerTime = 0;
    std::int64_t duration = 0;
};

/// Results of ending one call in progress.
enum class [[nodiscard]] CallEndResult : int {
    Ok = 0,
    NotFound = 1,   // no call of that id in the tenant's domain: nothing ended
    Refused = 2     // the PBX is down or its command queue is full
};

/// Results of starting a click-to-call.
enum class [[nodiscard]] CallCreateResult : int {
    Ok = 0,
    Refused = 1,        // the PBX is down or its command queue is full
    NotAvailable = 2,   // this PBX cannot place calls of its own
    Forbidden = 3,      // refused as any call would be: a tenant disabled or at its call limit,
                        // a blacklisted number, the source disabled
    NotPlaced = 4       // the source could not be called (unknown, not registered, unreadable)
};

/// Changes of a tenant's billing rates.
enum class BillingChange : int { Create = 1, Destroy = 2, Update = 3, Import = 4 };

/// Results of handing a new transport to the PBX.
enum class [[nodiscard]] TransportChangeResult : int {
    Ok = 0,
    BadRequest = 1,   // unknown protocol, port outside 1..65535, TLS domain no host name: nothing touched
    FilesFailed = 2,  // the certificate files could not be written; the old ones stay whole
    Refused = 3       // the PBX is down or its command queue is full
};

/// What the management RPC handlers need of the PBX runner: the caller check, its state,
/// service control and the reloads they post. The runner implements it; tests may too.
/// Thread: called from the RPC dispatcher thread; implementations lock for themselves.
class RunnerControl {
public:
    virtual ~RunnerControl() = default;

    /// The caller check of every handler (the peer text gRPC reports).
    [[nodiscard]] virtual bool isAllowedPeer(std::string_view peer) const = 0;
    /// 0..9999, drawn anew at every start.
    [[nodiscard]] virtual int lifeId() const = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    [[nodiscard]] virtual bool isRestarting() const = 0;
    /// Stops the PBX when it runs (the RPC server serves on) and starts it again; returns
    /// when the start has ended, whatever its outcome.
    virtual void restart() = 0;
    /// Stops the PBX; with all false the RPC server serves on.
    virtual void shutdown(bool all) = 0;
    /// Posts the reload of tenants, domains and stored transports to the dialog layer.
    virtual void reloadTransportsAndDomains() = 0;

    // Runtime changes, posted to the dialog layer in call order; false when not posted.
    // The defaults refuse, for stand-ins that serve only part of the kinds.
    /// The tenant's record is read again when the command runs (or the tenant forgotten).
    virtual bool updateTenant(const std::string& /*tenant*/, bool /*removed*/) { return false; }
    virtual bool addDomain(const std::string& /*domain*/) { return false; }
    virtual bool removeDomain(const std::string& /*domain*/) { return false; }
    /// Table `setting` read again; with `reloadMediaServers` the built-in relay is
    /// announced at the new PBX addresses from the next call on.
    virtual bool updateSettings(bool /*reloadMediaServers*/) { return false; }
    /// Whether the stored "BUILT_IN_SERVER" is enabled; false when it cannot be read.
    [[nodiscard]] virtual bool isBuiltInRelayEnabled() { return false; }
    /// Checks the request, writes a TLS transport's certificate files, posts the add.
    virtual TransportChangeResult createTransport(const TransportRequest& /*request*/)
    {
        return TransportChangeResult::Refused;
    }
    /// The tenant's SIP domain (cache first, then the database); false when unreadable.
    [[nodiscard]] virtual bool tenantDomain(const std::string& /*tenant*/, std::string& /*domain*/) { return false; }
    virtual bool removeTransport(const std::string& /*domain*/, const std::string& /*protocol*/, int /*port*/)
    {
        return false;
    }

    // Media relays.
    /// Posts the add; a relay of that name already known stays as it is.
    virtual bool addMediaServer(const MediaServerRequest& /*relay*/) { return false; }
    virtual bool removeMediaServer(const std::string& /*name*/) { return false; }
    /// The new session limit of a relay that stays on; false when the PBX holds no relay of
    /// that name to give it to.
    [[nodiscard]] virtual bool updateMediaServerLimit(const std::string& /*name*/, std::int32_t /*maxSessions*/)
    {
        return false;
    }
    /// The stored relay (cache first, then the database); false when unreadable.
    [[nodiscard]] virtual bool storedMediaServer(const std::string& /*name*/, StoredMediaServer& /*out*/)
    {
        return false;
    }
    /// One page of the stored relays by name; false when the read fails.
    [[nodiscard]] virtual bool listMediaServers(std::uint32_t /*page*/, std::uint32_t /*size*/,
                                                std::uint32_t& /*pageCount*/, std::vector<StoredMediaServer>& /*out*/)
    {
        return false;
    }
    [[nodiscard]] virtual bool isMediaServerOnline(const std::string& /*name*/) { return false; }
    /// A tenant's dashboard figures; false when the tenant cannot be read.
    [[nodiscard]] virtual bool tenantSummary(const std::string& /*tenant*/, TenantSummary& /*out*/) { return false; }
    /// The PBX's own addresses (settings `pbx_ipv4`, `pbx_ipv6`).
    [[nodiscard]] virtual std::pair<std::string, std::string> pbxAddresses() { return {}; }

    // Trunks: commands posted to the dialog layer; false when not posted.
    virtual bool reloadProvider(const std::string& /*tenant*/, const std::string& /*providerId*/) { return false; }
    virtual bool unRegisterProvider(const std::string& /*tenant*/, const std::string& /*providerId*/) { return false; }
    /// Every trunk of the tenant; empty: of every tenant.
    virtual bool reloadAllProviders(const std::string& /*tenant*/) { return false; }
    /// The outbound rewrite slots (SIP field -> keyword, custom value) of the tenant's
    /// loaded trunk of that name; a name no trunk has changes nothing. False when the trunk
    /// cannot be looked up or the change was not posted.
    virtual bool updateTrunkOutboundRules(const std::string& /*tenant*/, const std::string& /*providerName*/,
                                          std::map<std::string, std::pair<std::string, std::string>> /*slots*/)
    {
        return false;
    }
    /// One page of the tenant's stored trunks, the tenant id as sent; false when the read fails.
    [[nodiscard]] virtual bool pageOfTrunks(const std::string& /*tenant*/, std::uint32_t /*page*/,
                                            std::uint32_t /*size*/, std::uint32_t& /*pageCount*/,
                                            std::vector<TrunkEntry>& /*out*/)
    {
        return false;
    }
    /// Every stored trunk of the tenant in stored order; false when the read fails.
    [[nodiscard]] virtual bool allTrunks(const std::string& /*tenant*/, std::vector<TrunkEntry>& /*out*/)
    {
        return false;
    }
    /// Whether the trunk's registration has succeeded (its address is registered now).
    [[nodiscard]] virtual bool isTrunkRegistered(const TrunkEntry& /*trunk*/) { return false; }

    // Ring groups and call queues: commands posted to the dialog layer; false when not posted.
    virtual bool addRingGroup(bool /*callQueue*/, const std::string& /*tenant*/, const std::string& /*number*/,
                              std::int32_t /*ringTime*/, std::int32_t /*strategy*/, std::int32_t /*action*/,
                              const std::string& /*actionValue*/, bool /*skipBusy*/,
                              const std::vector<std::string>& /*members*/)
    {
        return false;
    }
    virtual bool deleteRingGroup(const std::string& /*tenant*/, const std::string& /*number*/) { return false; }
    /// Every group of every tenant read again.
    virtual bool reloadRingGroups() { return false; }
    /// The stored ring group with its members (cache first, then the database); false when
    /// either read fails.
    [[nodiscard]] virtual bool storedRingGroup(const std::string& /*tenant*/, const std::string& /*number*/,
                                               RingGroupDefinition& /*out*/)
    {
        return false;
    }
    /// The call queue's own ring group (its number in `out.number`) with the queue's agents,
    /// read under the queue's number; false when either read fails.
    [[nodiscard]] virtual bool storedCallQueue(const std::string& /*tenant*/, const std::string& /*queue*/,
                                               RingGroupDefinition& /*out*/)
    {
        return false;
    }

    // Directories.
    /// One page of the tenant's stored numbers of a kind (system numbers: a page of exactly
    /// that number, past the end empty); false when the read fails.
    [[nodiscard]] virtual bool pageOfDirectory(DirectoryKind /*kind*/, const std::string& /*tenant*/,
                                               std::uint32_t /*page*/, std::uint32_t /*size*/,
                                               std::uint32_t& /*pageCount*/, std::vector<DirectoryEntry>& /*out*/)
    {
        return false;
    }
    [[nodiscard]] virtual bool pageOfConferenceRooms(const std::string& /*tenant*/, std::uint32_t /*page*/,
                                                     std::uint32_t /*size*/, std::uint32_t& /*pageCount*/,
                                                     std::vector<ConferenceRoomEntry>& /*out*/)
    {
        return false;
    }
    /// How many numbers the tenant has that are no extension (voicemail and music on hold
    /// included); false when the tenant or its counters cannot be read.
    [[nodiscard]] virtual bool systemNumberCount(const std::string& /*tenant*/, std::uint32_t& /*count*/)
    {
        return false;
    }
    /// One stored extension, `out.number` left empty when the tenant has none of that
    /// number; false only when it cannot be read.
    [[nodiscard]] virtual bool storedExtension(const std::string& /*tenant*/, const std::string& /*number*/,
                                               DirectoryEntry& /*out*/)
    {
        return false;
    }
    /// Whether the number of the domain is registered at one of the PBX's ports.
    [[nodiscard]] virtual bool isNumberRegistered(const std::string& /*number*/, const std::string& /*domain*/)
    {
        return false;
    }
    /// The user agent the number of the domain registered with ("Unknown" when it sent
    /// none); empty when it is not registered.
    [[nodiscard]] virtual std::string numberState(const std::string& /*number*/, const std::string& /*domain*/)
    {
        return {};
    }

    // Calls in progress.
    /// The calls touching the domain numbered first..last (from 1), and how many there are.
    virtual void listCallSessions(const std::string& /*domain*/, std::int32_t /*first*/, std::int32_t /*last*/,
                                  std::vector<CallSessionEntry>& /*out*/, std::int32_t& total)
    {
        total = 0;
    }
    /// Ends both legs of the domain's call whose id keeps these low 32 bits; the call
    /// leaves the list when it has ended.
    virtual CallEndResult endCallSession(const std::string& /*domain*/, std::uint32_t /*sessionId*/)
    {
        return CallEndResult::Refused;
    }
    /// Calls the source, then each target once the source answered. Ok when at least one
    /// call was placed, else why none was.
    virtual CallCreateResult createCall(const std::string& /*source*/, const std::vector<std::string>& /*targets*/)
    {
        return CallCreateResult::NotAvailable;
    }

    // Billing.
    /// Posts the change to the call-record thread, ordered with the records it prices;
    /// false when not posted.
    virtual bool changeBilling(BillingChange /*change*/, const std::string& /*tenant*/, const std::string& /*prefix*/)
    {
        return false;
    }
};

} // namespace VantPBX
