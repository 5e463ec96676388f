#include "pbx/runner/PBXRunner.hpp"

#include "pbx/provider/TrunkManager.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/auth/ReproAuthenticatorFactory.hpp"
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/registrar/RegInfoSync.hpp"
#include "pbx/registrar/Registrar.hpp"
#include "pbx/stats/StatsCache.hpp"
#include "sip/dum/DialogUsageManager.hpp"

#include <chrono>

namespace VantPBX {
namespace {

std::int64_t steadyMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr auto kRegSyncDrain = std::chrono::seconds(2);

} // namespace

bool PBXRunner::tenantByDomain(const std::string& domain, Vantrel::TenantInfo& out) const
{
    std::lock_guard lock(mTenantMutex);
    const Vantrel::TenantInfo* tenant = tenantOfDomainLocked(domain);
    if (tenant == nullptr)
        return false;
    out = *tenant;
    return true;
}

bool PBXRunner::servesDomain(const std::string& domain) const
{
    std::lock_guard lock(mTenantMutex);
    return !mTenantsListed || tenantOfDomainLocked(domain) != nullptr;
}

void PBXRunner::attachRegistrar()
{
    const auto settings = mSettings.current();
    mStats = std::make_unique<StatsCache>();
    {
        std::lock_guard lock(mTransportMutex);
        for (const auto& [key, open] : mTransportKeys)
            if (open.port > 0 && open.port <= 65535)
                mRegDb->setTransportEntry(static_cast<std::uint16_t>(open.port));
    }
    mRegistrar = std::make_unique<Registrar>(*mStats, *mRegDb);
    mDum->setRegistrationPersistenceManager(mRegistrations.get());
    mDum->setServerRegistrationHandler(mRegistrar.get());

    // The credential threads get pools of their own, so a slow look-up never holds the
    // runner's single connection.
    const int threads = Dispatcher::threadCountFor(
        static_cast<int>(std::min<std::uint32_t>(settings->system.num_auth_grabber_worker_threads, 1000)));
    auto dbSettings = mConfig.dbSettings();
    dbSettings.maxConnections = threads;
    dbSettings.initialConnections = 1;
    auto records = std::make_unique<Vantrel::Persistence>();
    auto cache = std::make_unique<Vantrel::Cache>();
    try {
        if (records->init(dbSettings) == 0 && cache->init(dbSettings, mConfig.redisEndpoint()) == 0) {
            mAuthRecords = std::move(records);
            mAuthCache = std::move(cache);
        }
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "PBXRunner: the credential look-ups cannot reach the database: " << e.what();
    }
    auto context = std::make_shared<GrabberContext>();
    context->tenantByDomain = [this](const std::string& domain, Vantrel::TenantInfo& out) {
        return tenantByDomain(domain, out);
    };
    context->servesDomain = [this](const std::string& domain) { return servesDomain(domain); };
    context->settings = [this] { return mSettings.current(); };
    context->cache = mAuthCache.get();
    context->persistence = mAuthRecords.get();
    context->dao = mDao.get();
    if (!mConfig.newExtensionPassword.empty() &&
        Vantrel::decryptPassword(mConfig.newExtensionPassword, context->newExtensionPassword) !=
            Vantrel::PasswordCipherResult::Ok) {
        VT_LOG_WARN << "PBXRunner: NonExistExtensionPassword cannot be deciphered; no extension is created "
                       "on first registration.";
        context->newExtensionPassword.clear();
    }
    context->limiter = std::make_shared<AutoCreateLimiter>(steadyMillis);
    mAuth = std::make_unique<ReproAuthenticatorFactory>(std::move(context), steadyMillis);
    mAuth->setDum(*mDum);

    std::vector<Vantrel::AclRecord> acls;
    if (mRecords->listAcls(acls) == Vantrel::PersistenceResult::Ok) {
        std::vector<std::string> addresses;
        for (const auto& row : acls)
            addresses.push_back(row.addr_or_peer_name);
        mAuth->acl().replace(addresses);
    } else {
        VT_LOG_WARN << "PBXRunner: table acl cannot be read; no source is trusted without a digest.";
    }

    if (mAuth->digestAuthEnabled()) {
        auto manager = mAuth->getServerAuthManager();
        // Only the PBX's own transports are its own: an address of this host on another
        // port is any other sender.
        manager->setTrust(AuthTrust{[this](const RequestSource& source) {
                                        // The port first: it rules out nearly every phone
                                        // without parsing its address.
                                        bool ownPort = false;
                                        {
                                            std::lock_guard lock(mTransportMutex);
                                            for (const auto& [key, open] : mTransportKeys)
                                                ownPort = ownPort || open.port == source.port;
                                        }
                                        return ownPort && mPeerCheck.isAllowedPeer(source.ip);
                                    },
                                    [this](const RequestSource& source) {
                                        return mTrunks && mTrunks->isTrunkFlow(source.ip, source.port,
                                                                               source.transport);
                                    },
                                    [this](const std::string& ip) { return mTrunks && mTrunks->isTrunkHost(ip); }});
        mDum->setServerAuthManager(manager);
    } else {
        VT_LOG_WARN << "PBXRunner: digest authentication is off; REGISTER and INVITE are not challenged.";
    }
    mRegSync = std::make_unique<RegInfoSync>(*mCache, *mRegDb, mStats.get());
}

void PBXRunner::startRegistrar()
{
    if (!mRegSync)
        return;
    (void)mRegSync->loadFromCache();
    mRegSync->start();
}

void PBXRunner::stopRegistrar()
{
    // What the phones did last is written before the mirror goes: a restart restores it.
    if (mRegSync && !mRegSync->waitIdle(kRegSyncDrain)) {
        VT_LOG_WARN << "PBXRunner: registrations still unwritten to Redis at the stop.";
    }
    mRegSync.reset();
    mAuth.reset();
}

} // namespace VantPBX
