#include "pbx/runner/PBXRunner.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "common/log/SipLogSink.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/auth/ReproAuthenticatorFactory.hpp"
#include "pbx/provider/TrunkManager.hpp"
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/registrar/RegInfoSync.hpp"
#include "pbx/registrar/Registrar.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/CallRecordsAhead.hpp"
#include "pbx/b2bua/RoutingPrefetch.hpp"
#include "pbx/b2bua/RoutingWarmer.hpp"
#include "pbx/presence/DialogInfoSubscriptionHandler.hpp"
#include "pbx/presence/MessageWaitingSubscription.hpp"
#include "pbx/presence/PagerService.hpp"
#include "pbx/presence/PresenceSubscriptionHandler.hpp"
#include "pbx/presence/SubscriptionRelay.hpp"
#include "pbx/ringgroup/GroupRouter.hpp"
#include "pbx/ringgroup/RingGroupManager.hpp"
#include "pbx/cdr/CDRManager.hpp"
#include "pbx/cdr/InfoProcessor.hpp"
#include "pbx/rpc/GatewayProcessor.hpp"
#include "pbx/stats/StatsCache.hpp"
#include "pbx/runner/CertificateFiles.hpp"
#include "pbx/runner/SipProfile.hpp"
#include "pbx/runner/VantPBXLogger.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/transaction/DnsResolver.hpp"
#include "sip/transaction/SipStack.hpp"

#include <boost/algorithm/string/case_conv.hpp>

#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include <strings.h>

namespace VantPBX {
namespace {

constexpr int kDaoAttempts = 10;
constexpr auto kDaoPause = std::chrono::milliseconds(100);
constexpr auto kDumShutdownWait = std::chrono::seconds(10);
constexpr auto kRestartPause = std::chrono::milliseconds(50);
constexpr const char* kSystemTenant = "admin";
constexpr const char* kBuiltInMediaServer = "BUILT_IN_SERVER";

int drawLifeId()
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return static_cast<int>(generator() % 10000);
}

/// Console lines the operator (and the test harness) reads, besides the log.
void console(const std::string& text)
{
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

TransportType transportTypeName(std::string_view protocol)
{
    const std::string text(protocol);
    static const std::pair<const char*, TransportType> kTypes[] = {
        {"udp", TransportType::Udp}, {"tcp", TransportType::Tcp}, {"tls", TransportType::Tls},
        {"ws", TransportType::Ws},   {"wss", TransportType::Wss}, {"dtls", TransportType::Dtls}};
    for (const auto& [name, type] : kTypes)
        if (strcasecmp(text.c_str(), name) == 0)
            return type;
    return TransportType::Unknown;
}

PBXRunner::PBXRunner(RunnerOptions options) : mOptions(std::move(options))
{
    if (!mOptions.lifeIdSource)
        mOptions.lifeIdSource = drawLifeId;
    if (mOptions.programFolder.empty())
        mOptions.programFolder = std::filesystem::current_path().string() + "/";
    if (mOptions.programFolder.back() != '/')
        mOptions.programFolder.push_back('/');
    mLifeId = mOptions.lifeIdSource() % 10000;
    mRegistrations = std::make_unique<sip::RegistrationStore>(sip::SteadyClock::instance());
    mRegDb = std::make_unique<InMemoryRegistrationDb>(*mRegistrations);
}

PBXRunner::~PBXRunner()
{
    shutdown(true);
    std::lock_guard lock(mControlMutex);
    if (mGateway) {
        mGateway->stop();
        mGateway.reset();
    }
}

RunResult PBXRunner::run(bool restarting, std::string* error)
{
    std::lock_guard lock(mControlMutex);
    if (mRunning || mShuttingDown)
        return RunResult::AlreadyRunning;
    std::string why;
    const RunResult result = start(restarting, why);
    if (result != RunResult::Ok) {
        VT_LOG_ERROR << "PBXRunner: " << why;
        // A failed start leaves nothing running: what came up goes down again.
        mShuttingDown = true;
        stop(false);
        mShuttingDown = false;
        if (error != nullptr)
            *error = why;
    }
    return result;
}

RunResult PBXRunner::start(bool restarting, std::string& error)
{
    mLifeId = mOptions.lifeIdSource() % 10000;
    {
        std::lock_guard lock(mTransportMutex);
        mTransportKeys.clear();
        mStunTransports.clear();
    }
    VT_LOG_INFO << "PBXRunner: " << (restarting ? "Restarting" : "Starting") << " VantPBX version " << kVersion
                << "...";
    if (!createDao(error))
        return error.rfind("Failed to connect", 0) == 0 ? RunResult::NoDatabase : RunResult::NoConfiguration;
    if (const auto key = Vantrel::loadPasswordKey(mOptions.programFolder + "password.key",
                                                  Vantrel::PasswordProfile::Pbx);
        key != Vantrel::PasswordKeyResult::Ok) {
        error = "Failed to load password.key: " + std::string(Vantrel::toString(key));
        return RunResult::NoPasswordKey;
    }
    initLogging(mSettings.current()->system.log_level);
    createDefaultMediaServer();
    startMediaServerManager();
    createSipStack();
    createDialogUsageManager();
    startRegistrar();
    loadStoredMediaServers();
    startCallControl();
    VT_LOG_INFO << "PBXRunner: Trying to drop privileges, configured uid = vantpbx gid = vantpbx";
    mStack->run();
    mStackRunning = true;
    mDum->run();
    (void)mTrunks->postReloadAllProviders({});
    startStunDiscovery();
    if (!startGatewayProcessor(error))
        return RunResult::NoRpcServer;
    mRunning = true;
    VT_LOG_INFO << "PBXRunner: PBX is running...";
    console("PBX is running...");
    return RunResult::Ok;
}

void PBXRunner::shutdown(bool shutdownAll)
{
    if (shutdownAll) {
        // The RPC server first, outside the control lock: a handler may be waiting for
        // that lock (a restart), and stopping the server waits for the handler.
        GatewayProcessor* gateway = nullptr;
        {
            std::lock_guard lock(mControlMutex);
            gateway = mGateway.get();
        }
        if (gateway != nullptr)
            gateway->stop();
    }
    std::lock_guard lock(mControlMutex);
    if (!mRunning) {
        VT_LOG_WARN << "PBXRunner: The PBX is not running.";
        if (shutdownAll && mGateway) {
            VT_LOG_INFO << "PBXRunner: Shutdown gateway processor, shutdownAll is true.";
            mGateway->stop();
            mGateway.reset();
        }
        return;
    }
    if (mShuttingDown) {
        VT_LOG_WARN << "PBXRunner: The PBX is shutdowning.";
        return;
    }
    mShuttingDown = true;
    stop(shutdownAll);
    mShuttingDown = false;
}

void PBXRunner::stop(bool shutdownAll)
{
    mRunning = false;
    VT_LOG_INFO << "PBXRunner: Shutdown gateway processor, shutdownAll is " << (shutdownAll ? "true." : "false.");
    if (shutdownAll && mGateway)
        mGateway->stop();
    if (mDum && mStackRunning) {
        VT_LOG_INFO << "PBXRunner: Shutdown DUM.";
        {
            std::lock_guard lock(mDumDownMutex);
            mDumDown = false;
        }
        mDum->shutdown(this);
        std::unique_lock lock(mDumDownMutex);
        // The layer ends its usages itself; a stop must finish even when it does not.
        if (!mDumDownWake.wait_for(lock, kDumShutdownWait, [this] { return mDumDown; })) {
            VT_LOG_WARN << "PBXRunner: The dialog layer did not end within 10 s; stopping it anyway.";
        }
    }
    if (mDum) {
        VT_LOG_INFO << "PBXRunner: Shutdown DUM thread.";
        mDum->stop();
    }
    stopRegistrar();
    if (mStun)
        mStun->stop();
    if (mStack && mStackRunning) {
        VT_LOG_INFO << "PBXRunner: Shutdown statck thread.";
        mStack->stop();
    }
    mStackRunning = false;
    stopMediaServerManager();
    VT_LOG_INFO << "PBXRunner: Update all transports state into DB.";
    updateAllTransportsState();
    cleanup(!shutdownAll);
}

void PBXRunner::cleanup(bool keepGatewayProcessor)
{
    if (!keepGatewayProcessor) {
        VT_LOG_INFO << "PBXRunner: Delete gateway processor.";
        mGateway.reset();
    }
    stopRegistrar();
    detachSubscriptions();
    stopRoutingReaders();
    VT_LOG_INFO << "PBXRunner: Delete DUM.";
    mDum.reset();
    mResolver.reset();
    stopCallControl();
    mRegistrar.reset();
    mStats.reset();
    mAuthRecords.reset();
    mAuthCache.reset();
    mProfile.reset();
    VT_LOG_INFO << "PBXRunner: Delete SIP stack.";
    mStun.reset();
    mStackStatistics.reset();
    mStack.reset();
    // The store outlives the stack; the next stack numbers its connections from 1 again.
    if (const std::size_t marked = mRegDb->markConnectionsGone(); marked != 0) {
        VT_LOG_INFO << "PBXRunner: " << marked
                    << " registrations are unreachable until re-registered: their connections closed.";
    }
    {
        std::lock_guard lock(mTransportMutex);
        mTransportKeys.clear();
        mStunTransports.clear();
    }
    VT_LOG_INFO << "PBXRunner: Delete DAO.";
    if (mDao)
        (void)mDao->close();
    mDao.reset();
    mRecords.reset();
    mCache.reset();
    std::lock_guard lock(mTenantMutex);
    mTenants.clear();
    mTenantsOfDomain.clear();
    mDomains.clear();
}

void PBXRunner::restart()
{
    std::lock_guard lock(mControlMutex);
    if (mShuttingDown || mRestarting)
        return;
    mRestarting = true;
    if (mRunning) {
        mShuttingDown = true;
        stop(false);
        mShuttingDown = false;
        // Sockets of the old stack are closed; a short pause lets peers see the gap.
        std::this_thread::sleep_for(kRestartPause);
    }
    (void)run(true);
    mRestarting = false;
}

void PBXRunner::onDumCanBeDeleted()
{
    std::lock_guard lock(mDumDownMutex);
    mDumDown = true;
    mDumDownWake.notify_all();
}

bool PBXRunner::createDao(std::string& error)
{
    StartupConfig config;
    if (loadStartupConfig(mOptions.programFolder + "system.ini", config, error) != StartupConfigResult::Ok) {
        VT_LOG_ERROR << error;
        return false;
    }
    mConfig = config;
    const auto settings = config.dbSettings();
    const auto redis = config.redisEndpoint();
    for (int attempt = 1; attempt <= kDaoAttempts; ++attempt) {
        auto dao = std::make_unique<Vantrel::DAO>();
        if (dao->init(settings, redis) == Vantrel::DaoResult::Ok) {
            mDao = std::move(dao);
            break;
        }
        std::this_thread::sleep_for(kDaoPause);
    }
    if (!mDao) {
        error = "Failed to connect database";
        VT_LOG_ERROR << error;
        return false;
    }
    VT_LOG_DEBUG << "PBXRunner: Completed connect to DB.";
    auto records = std::make_unique<Vantrel::Persistence>();
    auto cache = std::make_unique<Vantrel::Cache>();
    auto own = settings;
    own.maxConnections = 1;
    own.initialConnections = 1;
    try {
        if (records->init(own) != 0 || cache->init(own, redis) != 0) {
            error = "Failed to connect database";
            return false;
        }
    } catch (const std::exception&) {
        error = "Failed to connect database";
        return false;
    }
    mRecords = std::move(records);
    mCache = std::move(cache);
    (void)loadTenants();
    const SettingsLoad load = mSettings.loadAtStart(*mDao);
    for (const auto& key : load.notNumbers) {
        VT_LOG_WARN << "PBXRunner: setting " << key << " is no number; it keeps its initial value.";
    }
    const auto current = mSettings.current();
    mPeerCheck.setPbxAddresses(current->system.pbx_ipv4, current->system.pbx_ipv6);
    loadDomains();
    return true;
}

bool PBXRunner::loadTenants()
{
    // Read only: the schema seeds the system tenant and the gateway owns its password.
    Vantrel::TenantInfo admin;
    if (mDao->getTenant(kSystemTenant, admin) != Vantrel::DaoResult::Ok || admin.name.empty()) {
        VT_LOG_WARN << "PBXRunner: the system tenant cannot be read.";
        return false;
    }
    return true;
}

void PBXRunner::loadDomains()
{
    std::vector<Vantrel::TenantInfo> listed;
    if (mRecords->listTenants(listed) != Vantrel::PersistenceResult::Ok) {
        VT_LOG_WARN << "PBXRunner: Failed to list tenants.";
        return;
    }
    std::lock_guard lock(mTenantMutex);
    mTenants.clear();
    mDomains.clear();
    mTenantsListed = true;
    for (auto& tenant : listed) {
        if (!tenant.domain.empty()) {
            VT_LOG_INFO << "PBXRunner: Adding domain " << tenant.domain;
            mDomains.insert(boost::algorithm::to_lower_copy(tenant.domain));
        }
        mTenants[tenant.name] = std::move(tenant);
    }
    mTenantsOfDomain.clear();
    for (const auto& [name, tenant] : mTenants)
        indexTenantLocked(tenant);
}

void PBXRunner::createDefaultMediaServer()
{
    const auto settings = mSettings.current();
    Vantrel::MediaServerRecord record;
    bool ok = false;
    if (mDao->getMediaServer(kBuiltInMediaServer, record) == Vantrel::DaoResult::Ok && !record.name.empty()) {
        record.ipv4 = settings->system.pbx_ipv4;
        record.ipv6 = settings->system.pbx_ipv6;
        ok = mCache->removeMediaServer(kBuiltInMediaServer) == 0 &&
             mRecords->updateMediaServer(kBuiltInMediaServer, record) == Vantrel::PersistenceResult::Ok;
        // A read that missed the cache during the write may have stored the old record.
        ok = mCache->removeMediaServer(kBuiltInMediaServer) == 0 && ok;
    } else {
        record = {};
        record.name = kBuiltInMediaServer;
        record.type = 1;
        record.enabled = true;
        record.port = static_cast<std::uint32_t>(mConfig.mediaServerRpcPort);
        record.maxConcurrent = 2000;
        record.ipv4 = settings->system.pbx_ipv4;
        record.ipv6 = settings->system.pbx_ipv6;
        // The creation counts the server itself.
        ok = mDao->createMediaServer(record) == Vantrel::DaoResult::Ok;
    }
    if (!ok) {
        VT_LOG_WARN << "PBXRunner: Failed to write default media server";
    }
}

void PBXRunner::initLogging(const std::string& level)
{
    if (!VantPBXLogger::setLevel(level))
        return;
    static std::once_flag once;
    std::call_once(once, [this] {
        std::error_code ec;
        const std::string data = mOptions.programFolder + "../data/";
        std::filesystem::create_directories(data + "downloads/cdr", ec);
        std::filesystem::create_directories(data + "downloads/extensions", ec);
        if (!VantPBXLogger::open(data + "log/vantpbx", mOptions.console))
            console("PBXRunner: the log folder " + data + "log/ cannot be made.");
        // The file's first set-up starts at INFO; the setting decides.
        (void)VantPBXLogger::setLevel(mSettings.current()->system.log_level);
    });
}

bool PBXRunner::startGatewayProcessor(std::string& error)
{
    if (mGateway && !mGateway->stopping())
        return true;  // kept across restarts
    mGateway = std::make_unique<GatewayProcessor>(*this);
    const std::string address =
        mOptions.rpcAddress.empty() ? "[::]:" + std::to_string(mConfig.rpcPort) : mOptions.rpcAddress;
    if (mGateway->start(mOptions.programFolder + "server.key", mOptions.programFolder + "server.crt", address) !=
        GatewayProcessorResult::Ok) {
        mGateway.reset();
        error = "Failed to run the Gateway Processor on " + address + ".";
        return false;
    }
    return true;
}

int PBXRunner::rpcPort() const { return mGateway ? mGateway->boundPort() : 0; }

bool PBXRunner::post(std::function<void()> command)
{
    if (!mRunning || !mDum)
        return false;
    if (mDum->post(std::move(command)) == sip::DumResult::Ok)
        return true;
    const auto refused = ++mRefusedCommands;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    auto last = mLastRefusalLog.load();
    if (now - last >= 10 && mLastRefusalLog.compare_exchange_strong(last, now)) {
        VT_LOG_WARN << "PBXRunner: the dialog layer's queue is full; " << refused << " commands refused so far.";
    }
    return false;
}

bool PBXRunner::drainCommands(std::chrono::milliseconds deadline)
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!post([done] { done->set_value(); }))
        return false;
    return future.wait_for(deadline) == std::future_status::ready;
}

std::set<std::string> PBXRunner::domains() const
{
    std::lock_guard lock(mTenantMutex);
    return mDomains;
}

std::map<std::string, Vantrel::TenantInfo> PBXRunner::tenants() const
{
    std::lock_guard lock(mTenantMutex);
    return mTenants;
}

void PBXRunner::indexTenantLocked(const Vantrel::TenantInfo& tenant)
{
    if (!tenant.domain.empty())
        mTenantsOfDomain[boost::algorithm::to_lower_copy(tenant.domain)].insert(tenant.name);
}

void PBXRunner::unindexTenantLocked(const Vantrel::TenantInfo& tenant)
{
    const auto it = mTenantsOfDomain.find(boost::algorithm::to_lower_copy(tenant.domain));
    if (it == mTenantsOfDomain.end())
        return;
    it->second.erase(tenant.name);
    if (it->second.empty())
        mTenantsOfDomain.erase(it);
}

const Vantrel::TenantInfo* PBXRunner::tenantOfDomainLocked(std::string_view domain) const
{
    if (domain.empty())
        return nullptr;
    const auto named = mTenantsOfDomain.find(boost::algorithm::to_lower_copy(std::string(domain)));
    if (named == mTenantsOfDomain.end() || named->second.empty())
        return nullptr;
    const auto it = mTenants.find(*named->second.begin());
    return it == mTenants.end() ? nullptr : &it->second;
}

bool PBXRunner::addDomain(const std::string& domain)
{
    if (domain.empty())
        return false;
    return post([this, domain] {
        std::lock_guard lock(mTenantMutex);
        mDomains.insert(boost::algorithm::to_lower_copy(domain));
    });
}

bool PBXRunner::removeDomain(const std::string& domain)
{
    if (domain.empty())
        return false;
    return post([this, domain] {
        std::lock_guard lock(mTenantMutex);
        mDomains.erase(boost::algorithm::to_lower_copy(domain));
    });
}

void PBXRunner::reloadTransportsAndDomains()
{
    (void)post([this] {
        loadDomains();
        addTransports();
    });
    (void)reloadRingGroups();
}

bool PBXRunner::updateSettings(bool reloadMediaServers)
{
    return post([this, reloadMediaServers] {
        const std::string before = mSettings.current()->system.log_level;
        if (mSettings.reload(*mDao).result != SettingsLoadResult::Ok)
            return;
        const auto now = mSettings.current();
        mPeerCheck.setPbxAddresses(now->system.pbx_ipv4, now->system.pbx_ipv6);
        if (strcasecmp(before.c_str(), now->system.log_level.c_str()) != 0)
            initLogging(now->system.log_level);
        // The profiles are read on this thread only (the layer's), so they may change here.
        // The trunks' are copies of the master's made at load: they take the new session
        // timer too, their own identity and timers staying as they are.
        applySessionTimerSettings(*mProfile, *now);
        mProfile->allowToTagInRegister = now->system.enable_to_tag_in_register;
        if (mTrunks)
            mTrunks->updateProfiles([&now](ProviderProfile& trunk) { applySessionTimes(trunk, *now); });
        std::string warning;
        const auto dum = dumSettings(*now, &warning);
        if (!warning.empty()) {
            VT_LOG_WARN << warning;
        }
        if (mDum)
            mDum->setCongestionLimits(dum.inboundQueueSize, dum.congestionToleranceMs);
        if (mStackStatistics)
            mStackStatistics->setInterval(now->system.statistics_log_interval);
        if (reloadMediaServers)
            addBuiltInRelay();
    });
}

bool PBXRunner::updateTenant(const std::string& tenant, bool removed)
{
    return post([this, tenant, removed] {
        if (removed) {
            std::lock_guard lock(mTenantMutex);
            if (const auto it = mTenants.find(tenant); it != mTenants.end()) {
                mDomains.erase(boost::algorithm::to_lower_copy(it->second.domain));
                applyCdrPush(it->second, true);
                unindexTenantLocked(it->second);
                mTenants.erase(it);
            }
        }
        Vantrel::TenantInfo record;
        if (mDao->getTenant(tenant, record) != Vantrel::DaoResult::Ok || record.name.empty())
            return;
        std::lock_guard lock(mTenantMutex);
        if (const auto it = mTenants.find(tenant); it != mTenants.end()) {
            mDomains.erase(boost::algorithm::to_lower_copy(it->second.domain));
            unindexTenantLocked(it->second);
        }
        if (!record.domain.empty())
            mDomains.insert(boost::algorithm::to_lower_copy(record.domain));
        applyCdrPush(record, false);
        Vantrel::TenantInfo& stored = mTenants[record.name];
        stored = std::move(record);
        indexTenantLocked(stored);
    });
}

} // namespace VantPBX
