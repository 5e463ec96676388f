/*
 * Turns provider records into live SIP trunks and keeps the in-memory tables that call handling
 * looks them up in. A reload reads the records, deciphers the secret where one is needed, and
 * loadTrunk builds a profile and a registration, after which the owning tenant's rules are read
 * again. Registrations enter and leave the shared registry through registerTrunkRegistration and
 * forgetTrunkRegistration, keyed by trunk URI, and that same key leads each registrar's answer
 * back to its registration. The registry holds plain pointers: IP trunks are owned here, while
 * registering ones are handed to the dialog layer. None of the tables is locked, so everything but
 * the posting call belongs on the dialog thread.
 */
#include "pbx/provider/TrunkManager.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "common/records/TenantInfo.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/dao/UsageChange.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/provider/TrunkUri.hpp"
#include "pbx/stats/StatsCache.hpp"
#include "sip/dum/DialogUsageManager.hpp"

#include <boost/asio/ip/address.hpp>

#include <strings.h>

namespace VantPBX {
namespace {

/// Counter of trusted access-list entries (usage counter 5).
constexpr std::uint32_t kAclCounter = 5;

/// A host name as the trunk hosts keep it: an IPv6 reference without its brackets.
std::string aclHost(const std::string& host)
{
    // "[::1]" has 5 characters, so substr(1, 3) gives "::1"; a plain name or IPv4 address comes
    // back unchanged.
    return host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
}

} // namespace

// Stores references only. Nothing is loaded or handled until attach and a reload are called, and
// stats may be null.
TrunkManager::TrunkManager(sip::DialogUsageManager& dum, Vantrel::DAO& dao, Vantrel::Persistence& records,
                           StatsCache* stats)
    : mDum(dum), mDao(dao), mRecords(records), mStats(stats)
{
}

TrunkManager::~TrunkManager()
{
    // The IP trunks' registrations leave the registry as they go; take them out first so
    // that they do so while the registry is still whole.
    auto owned = std::move(mIpTrunks);
    owned.clear();
}

void TrunkManager::attach() { mDum.setClientRegistrationHandler(this); }

bool TrunkManager::postReloadAllProviders(std::string tenant)
{
    // The task captures this, so the manager must still exist when the queue runs it. True means
    // queued, not that the providers have loaded.
    return mDum.post([this, tenant = std::move(tenant)] { reloadAllProviders(tenant); }) == sip::DumResult::Ok;
}

void TrunkManager::reloadAllProviders(const std::string& tenant)
{
    std::vector<Vantrel::ProviderRecord> providers;
    const auto read = tenant.empty() ? mRecords.listAllProviders(providers)
                                     : mRecords.listAllTenantProviders(tenant, providers);
    // Returns before any table is touched, so trunks and rules loaded earlier stay in use.
    if (read != Vantrel::PersistenceResult::Ok) {
        VT_LOG_WARN << "TrunkManager: the providers of " << (tenant.empty() ? std::string("every tenant") : tenant)
                    << " cannot be read; none loaded.";
        return;
    }
    for (const auto& provider : providers) {
        std::string owner = tenant;
        if (owner.empty() && mRecords.retrieveProviderBelongTenantId(provider.id, owner) != Vantrel::PersistenceResult::Ok)
            owner.clear();   // no owner known: no tenant's rules may use it
        // Set even when applyProvider then finds the trunk unusable or already loaded, because the
        // provider enters the table in those cases too.
        mOwners[provider.id] = owner;
        applyProvider(provider);
    }
    if (!tenant.empty()) {
        reloadRules(tenant);
        return;
    }
    std::vector<Vantrel::TenantInfo> tenants;
    if (mRecords.listTenants(tenants) != Vantrel::PersistenceResult::Ok) {
        VT_LOG_WARN << "TrunkManager: the tenants cannot be read; their trunk rules are kept as they were.";
        return;
    }
    // The marks before the rules: a change committed meanwhile leaves a newer mark.
    std::string any;
    std::map<std::string, std::string> marks;
    // On failure whatever was filled in is dropped, so every tenant below is loaded with an empty
    // mark instead of a partial set.
    if (mDao.trunkRulesMarks(any, &marks) != Vantrel::DaoResult::Ok)
        marks.clear();
    for (const auto& t : tenants) {
        const auto mark = marks.find(t.name);
        reloadRules(t.name, mark == marks.end() ? std::string() : mark->second);
    }
}

void TrunkManager::applyProvider(const Vantrel::ProviderRecord& provider)
{
    std::string plain;
    // IP trunks and empty passwords skip deciphering, so neither can cause the warning below.
    if (provider.requireRegister && !provider.password.empty() &&
        Vantrel::decryptPassword(provider.password, plain) != Vantrel::PasswordCipherResult::Ok) {
        // Never the stored text as a secret: the trunk registers without one and is refused.
        VT_LOG_WARN << "TrunkManager: the password of provider " << provider.id << " cannot be deciphered.";
        plain.clear();
    }
    loadTrunk(provider, plain);
    // The record is replaced even if loadTrunk kept an existing trunk. New credentials therefore
    // reach the trunk only after its old registration has left the registry and the provider is
    // loaded again.
    mProviders[provider.id] = provider;
}

void TrunkManager::reloadProvider(const std::string& tenant, const std::string& providerId)
{
    Vantrel::ProviderRecord provider;
    // A provider that cannot be read changes nothing: its earlier table entry, trunk and rules
    // remain.
    if (mDao.getProvider(tenant, providerId, provider) != Vantrel::DaoResult::Ok)
        return;
    std::string plain;
    if (provider.requireRegister && !provider.password.empty() &&
        Vantrel::decryptPassword(provider.password, plain) != Vantrel::PasswordCipherResult::Ok) {
        VT_LOG_WARN << "TrunkManager: the password of provider " << provider.id << " cannot be deciphered.";
        plain.clear();
    }
    loadTrunk(provider, plain);
    // The table keeps the secret deciphered for the trunks that use it, none for the others.
    provider.password = provider.requireRegister ? plain : std::string();
    mOwners[provider.id] = tenant;
    // Comes last among the uses of provider, since the move empties the record that loadTrunk and
    // the owner entry read.
    mProviders[provider.id] = std::move(provider);
    reloadRules(tenant);
}

void TrunkManager::loadTrunk(const Vantrel::ProviderRecord& provider, const std::string& plainPassword)
{
    const sip::Uri uri = trunkUri(provider);
    if (uri.host.empty()) {
        VT_LOG_WARN << "TrunkManager: provider " << provider.id << " names no host; not loaded.";
        return;
    }
    // Trunks are unique by URI, so a second provider that yields the same URI gets a table entry
    // but shares the trunk loaded first.
    if (hasTrunkRegistration(uri))
        return;   // a loaded trunk keeps its registration, credentials and timers

    auto profile = std::make_shared<ProviderProfile>(*mDum.getMasterProfile(), provider.id);
    profile->defaultFrom = sip::NameAddr{};
    profile->defaultFrom.uri = uri;
    // Drops whatever credentials came over from the master profile, so an IP trunk ends up with
    // none and a registering trunk with just its own.
    profile->credentials.clear();
    // Bound to the trunk's host, whatever realm it names: requests redirected to another
    // host never carry the trunk's secret.
    if (provider.requireRegister) {
        sip::DigestCredential credential;
        credential.user = uri.user;
        credential.password = plainPassword;
        credential.host = uri.host;
        profile->credentials.push_back(std::move(credential));
    }
    // An expiry of 600 is used as 600. Zero or less keeps the inherited time; casting -1 would
    // otherwise give 4294967295 seconds.
    profile->defaultRegistrationTime = provider.registerExpiry > 0 ? static_cast<std::uint32_t>(provider.registerExpiry)
                                                                   : profile->defaultRegistrationTime;
    profile->defaultMaxRegistrationTime = 0;
    // Copied at load time, so a later setRetrySeconds does not by itself reach trunks that are
    // already loaded.
    profile->defaultRegistrationRetryTime = mRetrySeconds;
    profile->userAgent = ProviderProfile::kUserAgent;

    if (provider.requireRegister) {
        // No owning pointer is kept in this class: the registration goes to the layer through
        // makeRegistration, and the registry refers to it without owning it.
        auto registration = std::make_shared<SipRegistration>(*this, mDum, profile, true);
        sip::SipMessage request = mDum.makeRegistration(profile->defaultFrom, profile,
                                                        profile->defaultRegistrationTime, registration);
        // A failed send is only logged; the code carries on and the registration is not taken back
        // here.
        if (mDum.send(std::move(request)) != sip::DumResult::Ok) {
            VT_LOG_WARN << "TrunkManager: the REGISTER of " << uri.toString() << " could not be sent.";
        }
        // The host's entry stays while an IP trunk there still uses it.
        if (!isTrunkHost(aclHost(provider.hostName)) && mDao.deleteAcl(provider.hostName) != Vantrel::DaoResult::Ok) {
            VT_LOG_DEBUG << "TrunkManager: no access-list entry of " << provider.hostName << " removed.";
        }
        return;
    }
    // Several IP trunks at one host share the host's one access-list entry.
    const bool hostListed = isTrunkHost(aclHost(provider.hostName));
    auto registration = std::make_shared<SipRegistration>(*this, mDum, profile, false);
    mIpTrunks[registration->key()] = std::move(registration);
    if (hostListed)
        return;
    Vantrel::AclRecord acl;
    acl.addr_or_peer_name = provider.hostName;
    Vantrel::UsageChange change(mDao);
    // The counter goes up only when a row was really created, so a failed insert does not raise
    // the usage figure.
    if (mRecords.createAcl(acl) == Vantrel::PersistenceResult::Ok)
        (void)change.count(kAclCounter, 1);
}

void TrunkManager::unRegisterProvider(const std::string& tenant, const std::string& providerId)
{
    // The trunk as it was loaded: by now the stored row is gone (destroy) or names the new
    // account (update), and the registration to end is the old one.
    Vantrel::ProviderRecord provider;
    // Copied rather than pointed to: the table entry is erased below, while the host name is still
    // needed after that.
    if (const auto* loaded = this->provider(providerId))
        provider = *loaded;
    else if (mDao.getProvider(tenant, providerId, provider) != Vantrel::DaoResult::Ok)
        return;
    const std::string key = trunkUri(provider).aor();
    if (auto it = mRegistry.find(key); it != mRegistry.end()) {
        if (!it->second->requestRegister())
            mIpTrunks.erase(key);   // its destructor leaves the registry and the trunk hosts
        else
            it->second->end();
    }
    mProviders.erase(providerId);
    mOwners.erase(providerId);
    // Tested after the trunk is gone, so an IP trunk no longer counts itself. With two IP trunks
    // at one host, removing the first keeps the access entry and removing the second deletes it.
    if (!isTrunkHost(aclHost(provider.hostName)))
        (void)mDao.deleteAcl(provider.hostName);
}

void TrunkManager::updateProfiles(const std::function<void(ProviderProfile& profile)>& change)
{
    // The callback must not load or unload trunks, as that would alter the registry during this
    // loop.
    for (const auto& [key, registration] : mRegistry)
        change(*registration->profile());
}

bool TrunkManager::hasTrunkRegistration(const sip::Uri& uri) const { return mRegistry.count(uri.aor()) != 0; }

// The pointer is not owned by the caller and is good only until that registration is forgotten, so
// look it up again rather than storing it.
SipRegistration* TrunkManager::findTrunkRegistration(const sip::Uri& uri) const
{
    const auto it = mRegistry.find(uri.aor());
    return it == mRegistry.end() ? nullptr : it->second;
}

// The pointer survives the loading of other providers, since unordered_map does not move its
// elements, but not unRegisterProvider for this id. A reload overwrites the record in place.
const Vantrel::ProviderRecord* TrunkManager::provider(const std::string& providerId) const
{
    const auto it = mProviders.find(providerId);
    return it == mProviders.end() ? nullptr : &it->second;
}

// Changes made through this pointer affect the table entry alone; the trunk's profile was built
// from the record at load time and does not follow.
Vantrel::ProviderRecord* TrunkManager::mutableProvider(const std::string& providerId)
{
    const auto it = mProviders.find(providerId);
    return it == mProviders.end() ? nullptr : &it->second;
}

bool TrunkManager::isTrunkFlow(const std::string& ip, std::uint16_t port, const std::string& transport) const
{
    if (mTrunkFlows.empty())
        return false;   // asked of every request: no address is parsed for nothing
    boost::system::error_code ec;
    // Parsed so that different spellings of one address compare equal, such as "0:0:0:0:0:0:0:1"
    // and "::1". Text that is not an address, a host name for example, matches no flow.
    const auto address = boost::asio::ip::make_address(ip, ec);
    if (ec)
        return false;
    for (const auto& flow : mTrunkFlows)
        if (flow.address == address && flow.port == port &&
            ::strcasecmp(std::string(sip::transportName(flow.transport)).c_str(), transport.c_str()) == 0)
            return true;
    return false;
}

bool TrunkManager::isTrunkHost(const std::string& ip) const
{
    // Scans the values because the map is keyed by trunk, and several trunks may share a host.
    // Hosts are stored without brackets, so callers pass "::1" and not "[::1]".
    for (const auto& [key, host] : mTrunkHosts)
        if (::strcasecmp(host.c_str(), ip.c_str()) == 0)
            return true;
    return false;
}

void TrunkManager::registerTrunkRegistration(SipRegistration& registration)
{
    const std::string key = registration.key();
    // Replaces any older registration under the same key; forgetTrunkRegistration compares
    // pointers so that the older one cannot remove this entry later.
    mRegistry[key] = &registration;
    if (!registration.requestRegister()) {
        std::string host = registration.aor().host;
        // Brings the host to the form aclHost gives: "[2001:db8::1]" has 13 characters, and
        // substr(1, 11) leaves "2001:db8::1".
        if (host.size() > 2 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        mTrunkHosts[key] = host;
    }
}

void TrunkManager::forgetTrunkRegistration(SipRegistration& registration)
{
    const std::string key = registration.key();
    if (!registration.requestRegister())
        mTrunkHosts.erase(key);
    // A newer registration of the same URI may stand there: only our own entry goes.
    if (auto it = mRegistry.find(key); it != mRegistry.end() && it->second == &registration)
        mRegistry.erase(it);
}

void TrunkManager::addTrunkRegistration(const sip::Tuple& flow, const sip::Uri& aor)
{
    // Duplicates are kept on purpose of counting: two trunks answered from one registrar flow
    // leave two entries, and the flow stays known until both are removed.
    mTrunkFlows.push_back(flow);
    if (mStats)
        mStats->addTrunkRegistration(aor, flow);
}

void TrunkManager::removeTrunkRegistration(const sip::Tuple& flow, const sip::Uri& aor)
{
    for (auto it = mTrunkFlows.begin(); it != mTrunkFlows.end(); ++it) {
        // Takes out one matching entry and returns at once, as the erase invalidates the iterator.
        // For an unknown flow neither the list nor the statistics change.
        if (it->sameAddress(flow)) {
            if (mStats)
                mStats->removeTrunkRegistration(aor);
            mTrunkFlows.erase(it);
            return;
        }
    }
}

SipRegistration* TrunkManager::registrationOf(const sip::SipMessage& response) const
{
    // In a REGISTER exchange the To header carries the address being registered, and the response
    // repeats it, so it leads to the registry key.
    return findTrunkRegistration(response.to().uri);
}

void TrunkManager::onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response)
{
    // An answer for a trunk no longer in the registry finds null and is dropped; the other
    // handlers do the same.
    if (auto* r = registrationOf(response))
        r->onSuccess(h, response);
}

void TrunkManager::onRemoved(sip::ClientRegistrationHandle h, const sip::SipMessage& response)
{
    if (auto* r = registrationOf(response))
        r->onRemoved(h, response);
}

int TrunkManager::onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::SipMessage& response)
{
    if (auto* r = registrationOf(response))
        return r->onRequestRetry(h, retrySeconds, response);
    // With no registration to ask, the retry time offered is not used and -1 goes back to the
    // layer.
    return -1;
}

void TrunkManager::onFailure(sip::ClientRegistrationHandle h, const sip::SipMessage& response)
{
    if (auto* r = registrationOf(response))
        r->onFailure(h, response);
}

} // namespace VantPBX
