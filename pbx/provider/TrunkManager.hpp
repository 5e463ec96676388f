#pragma once

#include "dataaccess/records/ProviderRecord.hpp"
#include "pbx/provider/SipRegistration.hpp"
#include "pbx/provider/TrunkRuleLoader.hpp"
#include "pbx/provider/TrunkRouting.hpp"
#include "dataaccess/records/RuleRecords.hpp"
#include "sip/dum/RegistrationHandlers.hpp"
#include "sip/message/Uri.hpp"
#include "sip/transport/Tuple.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sip {
class DialogUsageManager;
} // namespace sip

namespace Vantrel {
class DAO;
class Persistence;
} // namespace Vantrel

namespace VantPBX {

class StatsCache;

/// The PBX's trunks on the dialog layer: loads providers from the database into trunk
/// profiles and registrations (REGISTER for providers that ask for it, trust by source
/// address for IP trunks), keeps the registry of trunk registrations by trunk URI, the
/// provider table with each provider's header rules, and the flows registered trunks
/// answered from. It is the layer's client-registration handler and hands each answer to
/// the trunk's SipRegistration.
/// Thread: dialog layer for everything but postReloadAllProviders (any thread). Owns the
/// registrations of IP trunks; the layer owns those that register. Outlives the layer.
class TrunkManager final : public sip::ClientRegistrationHandler {
public:
    TrunkManager(sip::DialogUsageManager& dum, Vantrel::DAO& dao, Vantrel::Persistence& records, StatsCache* stats);
    ~TrunkManager() override;
    TrunkManager(const TrunkManager&) = delete;
    TrunkManager& operator=(const TrunkManager&) = delete;

    /// Becomes the layer's client-registration handler (before the layer runs).
    void attach();
    /// The retry time of failed registrations (seconds; ProviderProfile::kRetrySeconds).
    void setRetrySeconds(std::uint32_t seconds) noexcept { mRetrySeconds = seconds; }
    [[nodiscard]] std::uint32_t retrySeconds() const noexcept { return mRetrySeconds; }

    /// Queues reloadAllProviders on the layer's thread; false when the queue refused it.
    bool postReloadAllProviders(std::string tenant);
    /// Loads every provider of the tenant (empty: of every tenant), in database order.
    void reloadAllProviders(const std::string& tenant);
    /// Loads one provider read already: a profile and registration for a trunk URI not
    /// loaded yet (a loaded one keeps its registration), and the provider table entry.
    void applyProvider(const Vantrel::ProviderRecord& provider);
    /// Reads one provider (cache, else database) and loads it.
    void reloadProvider(const std::string& tenant, const std::string& providerId);
    /// Unregisters or drops the provider's trunk and forgets the provider.
    void unRegisterProvider(const std::string& tenant, const std::string& providerId);
    /// Runs `change` on the profile of every loaded trunk (a settings reload re-applies to
    /// them what they copied from the master profile); the dialogs using a trunk share its
    /// profile and see the change at once.
    void updateProfiles(const std::function<void(ProviderProfile& profile)>& change);

    [[nodiscard]] bool hasTrunkRegistration(const sip::Uri& uri) const;
    [[nodiscard]] SipRegistration* findTrunkRegistration(const sip::Uri& uri) const;
    [[nodiscard]] const std::map<std::string, SipRegistration*>& registry() const noexcept { return mRegistry; }
    /// A loaded provider by id; null when not loaded.
    [[nodiscard]] const Vantrel::ProviderRecord* provider(const std::string& providerId) const;
    [[nodiscard]] Vantrel::ProviderRecord* mutableProvider(const std::string& providerId);

    /// For the digest check: the source is the flow a registered trunk's registrar answered
    /// from (address, port and transport name as the Via gave them).
    [[nodiscard]] bool isTrunkFlow(const std::string& ip, std::uint16_t port, const std::string& transport) const;
    /// The source address is the host of a loaded trunk that does not register.
    [[nodiscard]] bool isTrunkHost(const std::string& ip) const;

    // Calls over trunks. The providers and their owners are held here, read when they are
    // (re)loaded. The rules are held here too: the gateway stores them without telling the
    // PBX, but every rule write leaves a change mark in the cache (DAO::trunkRulesMarks).
    // A trunk call reads the common mark (one cache read) and re-reads from the database
    // only the rules of tenants whose marks changed; when the cache cannot answer, the
    // rules the call needs are read from the database, as a cache miss is elsewhere.
    // With a rule loader (readRulesAside) changed rules are read on its thread instead and
    // swapped in before the first routing after they arrive; calls in between route by the
    // rules held before. Only a tenant never read (or whose last read failed) is read here.
    using TenantSource = std::function<std::optional<TrunkTenant>(const std::string& name)>;
    using OfficeHoursTest = std::function<bool(const TrunkTenant& tenant)>;
    using TenantNames = std::function<std::vector<std::string>()>;
    /// Where the tenants' domains and office hours come from, and the names of every
    /// tenant the PBX knows (set before the layer runs; without names the database's
    /// tenant list is read where every tenant counts).
    void setTenantSource(TenantSource tenants, OfficeHoursTest outsideOfficeHours, TenantNames names = {});
    /// Re-reads the tenant's inbound and outbound rules; a failed read keeps none.
    void reloadRules(const std::string& tenant);
    /// From now on changed rules are read over `db` on a thread of their own, which also
    /// polls the change marks every `poll` (before the layer runs; `db` outlives this).
    void readRulesAside(Vantrel::Persistence& db, std::chrono::milliseconds poll);
    /// The change mark of the tenant's rules that a call would route by now (rules read
    /// aside are taken first); nullopt when none are held.
    [[nodiscard]] std::optional<std::string> heldRulesMark(const std::string& tenant);
    /// The change mark the rules held answer to; empty until the cache gave one.
    [[nodiscard]] const std::string& rulesMark() const noexcept { return mRulesMark; }

    /// The trunk an incoming request comes from, and whether the request named it (by its
    /// request URI or To) or was only seen to come from its address.
    struct TrunkMatch {
        SipRegistration* trunk = nullptr;
        bool named = false;
    };
    /// The trunk an incoming request comes from, only ever from that trunk's own address
    /// (its registrar's flow, or an IP trunk's host): by the request URI being a contact
    /// the provider registered for us, by To naming the trunk, or by source address for
    /// an IP trunk. No trunk for anyone else: the call is then an ordinary one.
    [[nodiscard]] TrunkMatch identify(const sip::SipMessage& request, const std::string& sourceIp) const;
    /// identify, with the answer for the last request kept: the profile of the dialog set
    /// a new request opens and the routing of that request ask for its trunk one after the
    /// other, and it is identified (and logged) once. The trunk is kept by its key, so one
    /// unloaded meanwhile is looked for again.
    [[nodiscard]] TrunkMatch identifyRequest(const sip::SipMessage& request, const std::string& sourceIp);

    /// A call from `trunk` to `dialled` (from `callerUser`): the tenant's inbound rule
    /// that matches; status 503 at the trunk's concurrent-call limit. A trunk the request
    /// named carries the call; one known by source alone stands for every IP trunk at its
    /// host, and the rule's order picks among them.
    [[nodiscard]] InboundRoute routeOutsideCall(const TrunkMatch& match, std::string_view callerUser,
                                                std::string_view dialled);

    /// A call of `tenant` out through a trunk.
    struct OutboundRoute {
        std::string providerId;
        std::string providerName;
        std::string trunkKey;
        std::string number;                 // as sent, after strip and prepend
        sip::Uri requestUri;
        std::shared_ptr<ProviderProfile> profile;
    };
    /// The first enabled outbound rule of the tenant that matches, through its first
    /// route entry whose trunk is loaded, usable by the tenant, registered (when it
    /// registers) and under its concurrent-call limit.
    [[nodiscard]] bool findOutboundRoute(const std::string& tenant, std::string_view callerUser,
                                         std::string_view dialled, OutboundRoute& out);

    /// Takes a place in the trunk's concurrent-call count until the token is released
    /// (on the dialog thread; the count outlives this object if need be).
    [[nodiscard]] std::shared_ptr<void> holdCall(const std::string& trunkKey);
    [[nodiscard]] std::int32_t activeCalls(const std::string& trunkKey) const;

    /// The outbound number of a calling extension, for the header rules: read through
    /// the cache at each call (the gateway changes it without telling the PBX).
    [[nodiscard]] std::string outboundCallerId(const std::string& tenant, const std::string& extension);

    // For SipRegistration.
    void registerTrunkRegistration(SipRegistration& registration);
    void forgetTrunkRegistration(SipRegistration& registration);
    void addTrunkRegistration(const sip::Tuple& flow, const sip::Uri& aor);
    void removeTrunkRegistration(const sip::Tuple& flow, const sip::Uri& aor);

    // sip::ClientRegistrationHandler: to the SipRegistration of the answered AOR.
    void onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
    void onRemoved(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;
    int onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::SipMessage& response) override;
    void onFailure(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override;

private:
    [[nodiscard]] SipRegistration* registrationOf(const sip::SipMessage& response) const;
    void loadTrunk(const Vantrel::ProviderRecord& provider, const std::string& plainPassword);
    [[nodiscard]] bool fromTrunkAddress(const SipRegistration& trunk, const std::string& sourceIp) const;
    /// The loaded provider a trunk was made for, or null.
    [[nodiscard]] const Vantrel::ProviderRecord* providerOf(const SipRegistration& trunk) const;
    /// Brings the rules of every tenant that may route calls of these providers up to date.
    void refreshRulesOfTenantsUsing(const std::vector<const Vantrel::ProviderRecord*>& providers);
    /// Brings the rules held up to date with the change marks; `needed` are the tenants the
    /// call looks at, read when never read yet or, the cache failing, read again.
    void refreshRules(const std::set<std::string>& needed);
    void reloadRules(const std::string& tenant, const std::string& mark);
    /// Swaps in the rules the loader read since the last routing.
    void applyLoadedRules();
    /// Every tenant's name; false when they cannot be had.
    [[nodiscard]] bool allTenantNames(std::set<std::string>& out);
    /// The caller's extension groups, read once a rule asks for them (cache, else database).
    [[nodiscard]] const std::vector<std::string>& callerGroups(const std::string& tenant, std::string_view caller,
                                                                std::optional<std::vector<std::string>>& read);
    [[nodiscard]] bool atLimit(const Vantrel::ProviderRecord& provider, const std::string& trunkKey) const;

    /// The request identifyRequest answered last, and its trunk's key ("" none).
    struct LastMatch {
        std::string request;
        std::string trunkKey;
        bool named = false;
    };

    struct TenantRules {
        std::vector<Vantrel::InboundRuleRecord> inbound;
        std::vector<Vantrel::OutboundRuleRecord> outbound;
        std::string mark;   // the tenant's change mark when read ("" none)
    };

    sip::DialogUsageManager& mDum;
    Vantrel::DAO& mDao;
    Vantrel::Persistence& mRecords;
    StatsCache* mStats;
    std::uint32_t mRetrySeconds = ProviderProfile::kRetrySeconds;
    std::map<std::string, SipRegistration*> mRegistry;                        // by trunk URI (aor form)
    std::map<std::string, std::shared_ptr<SipRegistration>> mIpTrunks;        // owned here, same keys
    std::map<std::string, std::string> mTrunkHosts;                           // key -> host
    std::vector<sip::Tuple> mTrunkFlows;
    std::unordered_map<std::string, Vantrel::ProviderRecord> mProviders;      // by provider id
    std::unordered_map<std::string, std::string> mOwners;                     // provider id -> tenant
    std::map<std::string, TenantRules> mRules;                                // by tenant name
    std::string mRulesMark;                                                   // common mark of mRules
    LastMatch mLastMatch;
    std::shared_ptr<std::map<std::string, std::int32_t>> mActiveCalls =
        std::make_shared<std::map<std::string, std::int32_t>>();             // by trunk key
    TenantSource mTenants;
    OfficeHoursTest mOutsideOfficeHours;
    TenantNames mTenantNames;
    std::unique_ptr<TrunkRuleLoader> mLoader;   // last: its thread ends before the rest goes
};

} // namespace VantPBX
