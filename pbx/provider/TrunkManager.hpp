#pragma once

#include "dataaccess/records/ProviderRecord.hpp"
#include "pbx/provider/SipRegistration.hpp"
#include "sip/dum/RegistrationHandlers.hpp"
#include "sip/message/Uri.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstdint>
#include <map>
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
};

} // namespace VantPBX
