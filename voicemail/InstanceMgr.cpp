#include "voicemail/InstanceMgr.hpp"

#include "common/log/Logger.hpp"
#include "common/util/FileUtil.hpp"
#include "dataaccess/dao/DAO.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace Vantrel::voicemail {

namespace {

constexpr int kSipTries = 3;

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

InstanceMgr::InstanceMgr(const ServerConfig* config, std::unique_ptr<SipLibrary> sip)
    : mConfig(config), mStore(config->voicemailRoot), mSip(std::move(sip)), mDao(std::make_unique<DAO>())
{
}

InstanceMgr::~InstanceMgr()
{
    mPool.stop();
    DAO::destroy(mDao);
}

MgrResult InstanceMgr::start()
{
    if (!initLog() || !openDataAccess() || !mPool.start()) {
        return MgrResult::Failed;
    }
    coreRunning = true;
    std::lock_guard lock(mInstanceMutex);
    return startSipSide() ? MgrResult::Ok : MgrResult::Failed;
}

void InstanceMgr::stop()
{
    {
        std::lock_guard lock(mInstanceMutex);
        removeAllTenants();
        uninitSipLibrary();
        closeDataAccess();
    }
    // Joined outside the mutex: a worker waiting for it can finish its task.
    mPool.stop();
}

bool InstanceMgr::initLog()
{
    if (!LoggerInstance::instance().init(mConfig->logBase)) {
        return false;
    }
    LoggerInstance::instance().setEcho(false);
    LoggerInstance::instance().setEchoFrom(LogLevel::Error);
    return true;
}

bool InstanceMgr::openDataAccess()
{
    const auto result = mDao->init(mConfig->dbSettings(), mConfig->redisEndpoint());
    if (result != DaoResult::Ok) {
        VT_LOG_ERROR << "Open data access object failed.Error code =[" << static_cast<int>(result) << "].";
        return false;
    }
    VT_LOG_INFO << "Open data access object success.";
    return true;
}

void InstanceMgr::closeDataAccess()
{
    if (mDao->initialised()) {
        (void)mDao->close();
    }
}

bool InstanceMgr::initSipLibrary()
{
    if (!mSip->initialize()) {
        VT_LOG_ERROR << "Initialize Vantrel handle failed. Error code = " << 0 << " .";
        return false;
    }
    return true;
}

void InstanceMgr::uninitSipLibrary()
{
    if (!mSip->initialized()) {
        VT_LOG_WARN << "Try to uninit an null sip handle.";
        return;
    }
    mSip->uninitialize();
}

bool InstanceMgr::loadPbxAddress()
{
    PbxSettings settings;
    if (const auto result = mDao->getSystemSettings(settings); result != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve pbx config failed. Error code = " << static_cast<int>(result) << ".";
        return false;
    }
    mPbxAddress = !settings.system.pbx_ipv4.empty() ? settings.system.pbx_ipv4 : settings.system.pbx_ipv6;
    if (mPbxAddress.empty()) {
        VT_LOG_ERROR << "Retrieve pbx config failed. invalid sip ipaddr.";
        return false;
    }
    return true;
}

bool InstanceMgr::chooseTransport()
{
    std::vector<TransportInfo> transports;
    if (const auto result = mDao->listTransportInfos(transports); result != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve transport failed. Error code = [" << static_cast<int>(result) << "].";
        return false;
    }
    if (transports.empty()) {
        return false;
    }
    // The PBX's UDP transport first, then TCP, then TLS; others are not for accounts.
    const TransportInfo* chosen = nullptr;
    int chosenRank = 3;
    for (const auto& transport : transports) {
        const std::string protocol = upper(transport.protocol);
        const int rank = protocol == "UDP" ? 0 : protocol == "TCP" ? 1 : protocol == "TLS" ? 2 : 3;
        if (rank == 3) {
            VT_LOG_ERROR << "Retrieve transport failed. Error code = [" << 0 << "].";
            continue;
        }
        if (rank < chosenRank) {
            chosen = &transport;
            chosenRank = rank;
        }
    }
    if (chosen == nullptr) {
        VT_LOG_ERROR << "No available transport.";
        return false;
    }
    mTransport = *chosen;
    mTransport.protocol = upper(mTransport.protocol);
    VT_LOG_INFO << "Choosen transport: protocol = " << mTransport.protocol << ". port = " << mTransport.port << ".";
    return true;
}

bool InstanceMgr::startSipSide()
{
    for (int attempt = 0; attempt < kSipTries; ++attempt) {
        if (!initSipLibrary()) {
            continue;
        }
        // Without a PBX address or transport the server runs without accounts until a
        // SipInfoUpdate brings them.
        if (loadPbxAddress() && chooseTransport()) {
            addAllTenants();
        }
        return true;
    }
    return false;
}

bool InstanceMgr::coreStart()
{
    std::lock_guard lock(mInstanceMutex);
    serviceStatus = static_cast<std::uint16_t>(ServiceStatus::Maintenance);
    if (!initLog() || !openDataAccess()) {
        serviceStatus = static_cast<std::uint16_t>(ServiceStatus::InService);
        return false;
    }
    coreRunning = true;
    const bool started = startSipSide();
    serviceStatus = static_cast<std::uint16_t>(ServiceStatus::InService);
    return started;
}

void InstanceMgr::coreStop()
{
    std::lock_guard lock(mInstanceMutex);
    serviceStatus = static_cast<std::uint16_t>(ServiceStatus::Maintenance);
    removeAllTenants();
    uninitSipLibrary();
    closeDataAccess();
    serviceStatus = static_cast<std::uint16_t>(ServiceStatus::InService);
}

bool InstanceMgr::inMaintenance() const
{
    return serviceStatus.load() == static_cast<std::uint16_t>(ServiceStatus::Maintenance);
}

void InstanceMgr::startCore()
{
    if (inMaintenance()) {
        VT_LOG_WARN << "Try to start core. But current status is in maintenance.";
        return;
    }
    if (coreRunning) {
        VT_LOG_WARN << "Try to start core. But current status is already running.";
        return;
    }
    VT_LOG_INFO << "Try to start core. Current status is stoppped";
    coreRunning = true;
    if (coreStart()) {
        VT_LOG_INFO << "Start core success.";
    } else {
        VT_LOG_INFO << "Start core failed.";
        coreRunning = false;
    }
}

void InstanceMgr::stopCore()
{
    if (inMaintenance()) {
        VT_LOG_WARN << "Try to stop core. But current status is in maintenance.";
        return;
    }
    if (!coreRunning) {
        VT_LOG_WARN << "Try to stop core. But current status is already stopped.";
        return;
    }
    VT_LOG_INFO << "Try to stop core. Current status is running";
    coreStop();
    coreRunning = false;
    VT_LOG_INFO << "Stop core success.";
}

void InstanceMgr::restartCore()
{
    if (inMaintenance()) {
        VT_LOG_WARN << "Try to restart core. But current status is in maintenance.";
        return;
    }
    if (coreRunning) {
        VT_LOG_INFO << "Try to restart core. Current status is running.";
        coreRunning = false;
        coreStop();
    } else {
        VT_LOG_INFO << "Try to restart core. Current status is stopped.";
    }
    coreRunning = true;
    if (coreStart()) {
        VT_LOG_INFO << "Restart core success.";
    } else {
        VT_LOG_INFO << "Restart core failed.";
        coreRunning = false;
    }
}

void InstanceMgr::startService()
{
    VT_LOG_INFO << "Receive rpc call: start service.";
    mPool.post([this] { startCore(); });
}

void InstanceMgr::stopService()
{
    VT_LOG_INFO << "Receive rpc call: stop service.";
    mPool.post([this] { stopCore(); });
}

void InstanceMgr::restartService()
{
    VT_LOG_INFO << "Receive rpc call: restart service.";
    mPool.post([this] { restartCore(); });
}

void InstanceMgr::createInstance(const TenantInfo& tenant)
{
    VT_LOG_INFO << "Receive rpc call: create pbx tenant.";
    mPool.post([this, tenant] { onCreateInstance(tenant); });
}

void InstanceMgr::updateInstance(const std::string& tenantName, const TenantInfo&)
{
    VT_LOG_INFO << "Receive rpc call: update pbx tenant.";
    // The tenant is read again from the data access: the record the gateway sent may
    // already be older than the stored one when the task runs.
    mPool.post([this, tenantName] { onUpdateInstance(tenantName); });
}

void InstanceMgr::deleteInstance(const std::string& tenantName)
{
    VT_LOG_INFO << "Receive rpc call: delete pbx tenant.";
    mPool.post([this, tenantName] { onDeleteInstance(tenantName); });
}

void InstanceMgr::updateSipInfo(const std::string& pbxAddress, const std::string& protocol, std::uint32_t port,
                                const std::string& tenantName, const std::string& domain)
{
    VT_LOG_INFO << "Receive rpc call: set pbx ip = " << pbxAddress << "; protocol = " << protocol
                << "; port = " << port << "; tenant = " << tenantName << "; domain = " << domain << ".";
    mPool.post([this, pbxAddress, protocol, port, tenantName] {
        onSipInfoUpdate(pbxAddress, protocol, port, tenantName);
    });
}

void InstanceMgr::deleteGreeting(const std::string& tenantName, const std::string& extension,
                                 const std::string& file)
{
    const std::string path = mStore.greetingFile(tenantName, extension, file);
    mPool.post([path] { (void)removeFileIfExists(path); });
}

std::string InstanceMgr::pbxAddress()
{
    std::lock_guard lock(mInstanceMutex);
    return mPbxAddress;
}

std::string InstanceMgr::transportProtocol()
{
    std::lock_guard lock(mInstanceMutex);
    return mTransport.protocol;
}

std::size_t InstanceMgr::accountCount()
{
    std::lock_guard lock(mInstanceMutex);
    return mAccounts.size();
}

bool InstanceMgr::addTenant(const TenantInfo& tenant)
{
    if (!tenant.enabled || !tenant.voicemail.vm_enabled || tenant.voicemail.vm_ext_id.empty() ||
        mPbxAddress.empty() || mTransport.protocol.empty() || mAccounts.count(tenant.name) != 0) {
        return false;
    }
    SipLibrary::Account account{tenant.name,   tenant.voicemail.vm_ext_id, tenant.domain,
                                mPbxAddress,   mTransport.protocol,        mTransport.port};
    const std::int32_t accountId = mSip->addAccount(account);
    if (accountId <= 0) {
        VT_LOG_ERROR << "Add voicemail account failed. Tenant ID = " << tenant.name << ". Error code = " << accountId
                     << ".";
        return false;
    }
    auto instance = Instance::create(tenant, mDao.get(), mPool, mStore, accountId);
    if (!instance) {
        mSip->removeAccount(accountId);
        return false;
    }
    mAccounts[tenant.name] = accountId;
    mInstances[accountId] = std::move(instance);
    return true;
}

void InstanceMgr::addAllTenants()
{
    std::vector<TenantSummary> tenants;
    if (const auto result = mDao->listAllTenants(tenants); result != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve tenants failed. Error code = [" << static_cast<int>(result) << "].";
        return;
    }
    for (const auto& summary : tenants) {
        TenantInfo tenant;
        if (mDao->getTenant(summary.name, tenant) == DaoResult::Ok) {
            (void)addTenant(tenant);
        }
    }
}

void InstanceMgr::removeTenant(const std::string& tenantName)
{
    const auto account = mAccounts.find(tenantName);
    if (account == mAccounts.end()) {
        return;
    }
    if (const auto instance = mInstances.find(account->second); instance != mInstances.end()) {
        Instance::destroy(std::move(instance->second), false);
        mInstances.erase(instance);
    }
    mSip->removeAccount(account->second);
    mAccounts.erase(account);
}

void InstanceMgr::removeAllTenants()
{
    while (!mAccounts.empty()) {
        removeTenant(mAccounts.begin()->first);
    }
}

void InstanceMgr::onCreateInstance(const TenantInfo& tenant)
{
    std::lock_guard lock(mInstanceMutex);
    (void)addTenant(tenant);
}

void InstanceMgr::onUpdateInstance(const std::string& tenantName)
{
    TenantInfo tenant;
    if (mDao->getTenant(tenantName, tenant) != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve tenant failed. Error code = [" << 101 << "].";
        return;
    }
    std::lock_guard lock(mInstanceMutex);
    if (mAccounts.count(tenantName) == 0) {
        if (!addTenant(tenant)) {
            VT_LOG_ERROR << "Update instance failed. Tenant ID = " << tenantName << ".";
        }
        return;
    }
    if (!tenant.enabled || !tenant.voicemail.vm_enabled) {
        removeTenant(tenantName);
    }
}

void InstanceMgr::onDeleteInstance(const std::string& tenantName)
{
    std::lock_guard lock(mInstanceMutex);
    const auto account = mAccounts.find(tenantName);
    if (account != mAccounts.end()) {
        if (const auto instance = mInstances.find(account->second); instance != mInstances.end()) {
            Instance::destroy(std::move(instance->second), true);
            mInstances.erase(instance);
        }
        mSip->removeAccount(account->second);
        mAccounts.erase(account);
    }
    // A tenant served without an account (no SIP library yet, or its add failed) still
    // leaves no mailbox behind when it is deleted.
    if (MailboxStore::isPathComponent(tenantName)) {
        (void)removeDirectoryTree(mStore.tenantFolder(tenantName));
    }
}

void InstanceMgr::onSipInfoUpdate(const std::string& pbxAddress, const std::string& protocol, std::uint32_t port,
                                  const std::string& tenantName)
{
    const std::string wanted = upper(protocol);
    std::lock_guard lock(mInstanceMutex);
    if (pbxAddress == mPbxAddress && wanted == mTransport.protocol) {
        removeTenant(tenantName);
        TenantInfo tenant;
        if (mDao->getTenant(tenantName, tenant) == DaoResult::Ok) {
            (void)addTenant(tenant);
        }
        return;
    }
    removeAllTenants();
    mPbxAddress = pbxAddress;
    mTransport.protocol = wanted;
    mTransport.port = static_cast<std::int32_t>(port);
    addAllTenants();
}

} // namespace Vantrel::voicemail
