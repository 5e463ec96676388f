#pragma once

#include <cstdint>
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
    /// The new session limit of a relay that stays on.
    virtual void updateMediaServerLimit(const std::string& /*name*/, std::int32_t /*maxSessions*/) {}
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
};

} // namespace VantPBX
