#include "voicemail/InstanceMgr.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"
#include "common/util/FileUtil.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "sipua/events/SipEventType.hpp"
#include "voicemail/CallSession.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace Vantrel::voicemail {

namespace {

constexpr int kSipTries = 3;
/// The accounts' local SIP ports, from the configured first one: the first one free of
/// the six is kept for all.
constexpr std::int32_t kLocalPorts = 6;
constexpr const char* kMailboxHeader = "vantrel-vm-receiver";
/// The extension whose digest the PBX checked, on its calls to the voicemail number.
constexpr const char* kCallerHeader = "vantrel-vm-caller";

/// The user and host parts of a URI text ("sip:user@host", or digits alone).
void splitUri(const std::string& text, std::string& user, std::string& domain)
{
    const auto colon = text.find(':');
    const auto at = text.find('@');
    const std::size_t from = colon == std::string::npos || (at != std::string::npos && colon > at) ? 0 : colon + 1;
    user = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    domain = at == std::string::npos ? text : text.substr(at + 1);
    // A name-address or parameters ("<sip:a@b>;tag=x") leave no brackets behind.
    if (const auto end = domain.find_first_of(">;"); end != std::string::npos) {
        domain.resize(end);
    }
    if (const auto lt = user.find('<'); lt != std::string::npos) {
        user.erase(0, lt + 1);
        if (user.rfind("sip:", 0) == 0) {
            user.erase(0, 4);
        }
    }
}

/// The plain account password of a stored one: empty when it cannot be read.
std::string plainPassword(const std::string& stored)
{
    std::string plain;
    if (decryptPassword(stored, plain) != PasswordCipherResult::Ok) {
        VT_LOG_ERROR << "Decrypt voicemail password failed.";
        return {};
    }
    return plain;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

/// A transport an account can register over (the start chooses among the same), given
/// in upper case, with its port.
bool isAccountTransport(const std::string& protocol, std::uint32_t port)
{
    return (protocol == "UDP" || protocol == "TCP" || protocol == "TLS") && port > 0 && port <= 65535;
}

} // namespace

InstanceMgr::InstanceMgr(const ServerConfig* config, std::unique_ptr<SipLibrary> sip,
                         std::optional<std::vector<rpc::PeerAddress>> hostAddresses)
    : mConfig(config),
      mStore(config->voicemailRoot),
      mTenantFolders(mStore.deletedTenantsFolder()),
      mSip(std::move(sip)),
      mDao(std::make_unique<DAO>()),
      mTrustedPeers(hostAddresses ? std::move(*hostAddresses) : rpc::AllowedCallers::hostAddresses())
{
    mTrustedPeers.setPbxAddresses(mConfig->pbxIpv4, mConfig->pbxIpv6);
    mSip->setEventSink([this](const HostEvent& event) { onEvent(event); });
}

InstanceMgr::~InstanceMgr()
{
    mSip->uninitialize();
    mSip->setEventSink({});
    mPool.stop();
    DAO::destroy(mDao);
}

MgrResult InstanceMgr::start()
{
    if (!initLog() || !openDataAccess() || !mPool.start()) {
        return MgrResult::Failed;
    }
    // The store's root is made once here: a tenant's folder is then one level below it.
    std::error_code madeRoot;
    std::filesystem::create_directories(mStore.root(), madeRoot);
    if (madeRoot) {
        VT_LOG_ERROR << "Create voicemail folder failed: " << mStore.root() << ".";
    }
    // Before any request: an upload for a tenant deleted before a restart stays refused.
    finishDeletions();
    // Without the deployment key the accounts register with an empty password.
    if (std::filesystem::exists(mConfig->passwordKeyPath) &&
        loadPasswordKey(mConfig->passwordKeyPath, PasswordProfile::Voicemail) != PasswordKeyResult::Ok) {
        VT_LOG_ERROR << "Load password key failed: " << mConfig->passwordKeyPath << ".";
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
    drainDetached();
}

bool InstanceMgr::runDetached()
{
    std::function<void()> work;
    {
        std::lock_guard lock(mDetachedMutex);
        if (mDetached.empty()) {
            return false;
        }
        work = std::move(mDetached.front());
        mDetached.pop_front();
    }
    work();
    return true;
}

void InstanceMgr::drainDetached()
{
    // The pool dropped what it had not started: a notice whose message is stored (kept by
    // this stop's closing of the calls, or queued behind other work) still goes out here.
    const auto deadline = clock->now() + noticeDrainLimit;
    while (clock->now() < deadline) {
        try {
            if (!runDetached()) {
                return;
            }
        } catch (const std::exception& e) {
            VT_LOG_ERROR << "Mail notice at the stop failed: " << e.what();
        }
    }
    std::size_t left = 0;
    {
        std::lock_guard lock(mDetachedMutex);
        left = mDetached.size();
        mDetached.clear();
    }
    if (left != 0) {
        VT_LOG_WARN << "Stop took too long: " << left << " mail notice(s) not sent.";
    }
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

void InstanceMgr::finishDeletions()
{
    const auto marked = mTenantFolders.loadMarks();
    if (marked.empty()) {
        return;
    }
    // The gateway removes a tenant's records before it asks for the deletion, and stores
    // them before it asks for the creation: a listed tenant was created again while no
    // CreateInstance reached this server.
    std::vector<std::string> names;
    if (const auto result = mDao->listAllTenantNames(names); result != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve tenants failed. Error code = [" << static_cast<int>(result)
                     << "]. Deleted tenants' folders are kept until the next start.";
        return;
    }
    std::sort(names.begin(), names.end());
    for (const auto& tenant : marked) {
        const bool listed = std::binary_search(names.begin(), names.end(), tenant);
        if (mTenantFolders.mayServe(tenant, [&] { return listed ? Listing::Listed : Listing::NotListed; })) {
            VT_LOG_INFO << "Deleted tenant is stored again and served. Tenant ID = [" << tenant << "].";
            continue;
        }
        if (!MailboxStore::isPathComponent(tenant)) {
            continue; // loadMarks gives none such: the path below is built from the name
        }
        const std::string folder = mStore.tenantFolder(tenant);
        std::error_code looked;
        if (std::filesystem::symlink_status(folder, looked).type() == std::filesystem::file_type::not_found) {
            // An earlier run or start removed it all: nothing is left for the mark to do
            // at a start. One that had to remove something keeps it for the next start.
            mTenantFolders.retireMark(tenant);
            continue;
        }
        mTenantFolders.remove(tenant, [&] {
            std::error_code error;
            if (!removeDirectoryTree(folder, &error)) {
                VT_LOG_ERROR << "Remove tenant voicemail folder failed. " << error.message();
            }
        });
    }
}

Listing InstanceMgr::listingOf(const std::string& tenantName)
{
    std::vector<std::string> names;
    if (const auto result = mDao->listAllTenantNames(names); result != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve tenants failed. Error code = [" << static_cast<int>(result) << "].";
        return Listing::Unknown;
    }
    return std::find(names.begin(), names.end(), tenantName) != names.end() ? Listing::Listed : Listing::NotListed;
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

// The core's start, stop and restart, and the tenant tasks, run one after another in the
// order they came: on the pool's threads side by side, a stop that came after a start saw
// the start's "running" before its "maintenance" and stopped the core under it, or found
// it in maintenance and was dropped; and a deletion that took the lock late removed the
// tenant a CreateInstance after it had made again.
void InstanceMgr::startService()
{
    VT_LOG_INFO << "Receive rpc call: start service.";
    mPool.postInOrder([this] { startCore(); });
}

void InstanceMgr::stopService()
{
    VT_LOG_INFO << "Receive rpc call: stop service.";
    mPool.postInOrder([this] { stopCore(); });
}

void InstanceMgr::restartService()
{
    VT_LOG_INFO << "Receive rpc call: restart service.";
    mPool.postInOrder([this] { restartCore(); });
}

void InstanceMgr::createInstance(const TenantInfo& tenant)
{
    VT_LOG_INFO << "Receive rpc call: create pbx tenant.";
    mTenantFolders.markServed(tenant.name);
    mPool.postInOrder([this, tenant] { onCreateInstance(tenant); });
}

void InstanceMgr::updateInstance(const std::string& tenantName, const TenantInfo&)
{
    VT_LOG_INFO << "Receive rpc call: update pbx tenant.";
    // The tenant is read again from the data access: the record the gateway sent may
    // already be older than the stored one when the task runs.
    mPool.postInOrder([this, tenantName] { onUpdateInstance(tenantName); });
}

void InstanceMgr::deleteInstance(const std::string& tenantName)
{
    VT_LOG_INFO << "Receive rpc call: delete pbx tenant.";
    // Marked before the reply: an upload that follows it is refused even while the
    // removal still waits in the pool's queue.
    mTenantFolders.markDeleted(tenantName);
    mPool.postInOrder([this, tenantName] { onDeleteInstance(tenantName); });
}

void InstanceMgr::updateSipInfo(const std::string& pbxAddress, const std::string& protocol, std::uint32_t port,
                                const std::string& tenantName, const std::string& domain)
{
    VT_LOG_INFO << "Receive rpc call: set pbx ip = " << pbxAddress << "; protocol = " << protocol
                << "; port = " << port << "; tenant = " << tenantName << "; domain = " << domain << ".";
    mPool.postInOrder([this, pbxAddress, protocol, port, tenantName] {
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

std::int32_t InstanceMgr::localPort()
{
    std::lock_guard lock(mInstanceMutex);
    return mLocalPort;
}

std::int32_t InstanceMgr::addAccount(SipLibrary::Account account)
{
    if (mLocalPort != 0) {
        account.localPort = mLocalPort;
        const std::int32_t id = mSip->addAccount(account);
        if (id != SipLibrary::kTransportNotOpened) {
            return id;
        }
    }
    const std::int32_t first = mConfig->sipFirstLocalPort;
    for (std::int32_t port = first; port < first + kLocalPorts; ++port) {
        account.localPort = port;
        const std::int32_t id = mSip->addAccount(account);
        if (id != SipLibrary::kTransportNotOpened) {
            if (id > 0) {
                mLocalPort = port;
            }
            return id;
        }
    }
    return SipLibrary::kTransportNotOpened;
}

bool InstanceMgr::addTenant(const TenantInfo& tenant)
{
    if (!tenant.enabled || !tenant.voicemail.vm_enabled || tenant.voicemail.vm_ext_id.empty() ||
        mPbxAddress.empty() || mTransport.protocol.empty() || mAccounts.count(tenant.name) != 0) {
        return false;
    }
    if (tenant.domain.empty()) {
        VT_LOG_ERROR << "Initialize tenant failed. Not Set the domain.";
        return false;
    }
    // A deleted tenant's record can still be read (a copy read before its removal, an
    // update or retry queued behind the deletion): its instance would make its folder
    // again. It is served only once the data access stores it again; no retry follows.
    if (!mTenantFolders.mayServe(tenant.name, [&] { return listingOf(tenant.name); })) {
        VT_LOG_ERROR << "Deleted tenant not served: the data access does not store it again. Tenant ID = ["
                     << tenant.name << "].";
        return false;
    }
    SipLibrary::Account account{tenant.name,   tenant.voicemail.vm_ext_id, tenant.domain,
                                mPbxAddress,   mTransport.protocol,        mTransport.port,
                                plainPassword(tenant.voicemail.vm_password)};
    const std::int32_t accountId = addAccount(account);
    if (accountId <= 0) {
        VT_LOG_ERROR << "Add user failed. Error code = " << accountId << ". Tenant ID = " << tenant.name << ".";
        scheduleReAdd(tenant.name);
        return false;
    }
    auto& due = mExpiryDue[tenant.name];
    if (!due) {
        due = std::make_shared<ExpiryDue>();
    }
    auto instance = Instance::create(tenant, mDao.get(), mPool, mStore, accountId, due, expiryPeriod);
    if (!instance) {
        mSip->removeAccount(accountId);
        scheduleReAdd(tenant.name);
        return false;
    }
    mAccounts[tenant.name] = accountId;
    mInstances[accountId] = std::move(instance);
    return true;
}

void InstanceMgr::afterRetryDelay(std::function<void()> task)
{
    std::shared_ptr<boost::asio::steady_timer> timer = mPool.makeTimer();
    timer->expires_after(retryDelay);
    timer->async_wait([timer, task = std::move(task)](const auto& error) {
        if (!error) {
            task();
        }
    });
}

void InstanceMgr::scheduleReAdd(const std::string& tenantName)
{
    afterRetryDelay([this, tenantName] { reAddTenant(tenantName); });
}

void InstanceMgr::reAddTenant(const std::string& tenantName)
{
    std::lock_guard lock(mInstanceMutex);
    // A stopped core adds every tenant when it starts again; an account made meanwhile
    // (an update, a new transport) must not get a twin.
    if (!coreRunning || !mDao->initialised() || mAccounts.count(tenantName) != 0) {
        return;
    }
    TenantInfo tenant;
    if (mDao->getTenant(tenantName, tenant) != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve tenant failed. Error code = [" << 101 << "]. Tenant ID = [" << tenantName << "].";
        return;
    }
    if (tenant.domain.empty()) {
        VT_LOG_ERROR << "Readd tenant failed. The domain is empty.";
        return;
    }
    if (tenant.voicemail.vm_password.empty()) {
        VT_LOG_ERROR << "Readd tenant failed. The password is empty.";
        return;
    }
    (void)addTenant(tenant); // a failure schedules the next try
}

void InstanceMgr::addAllTenants()
{
    // The names alone: a list of records would leave out, unsaid, a tenant whose record
    // cannot be read.
    std::vector<std::string> names;
    if (const auto result = mDao->listAllTenantNames(names); result != DaoResult::Ok) {
        VT_LOG_ERROR << "Retrieve tenants failed. Error code = [" << static_cast<int>(result) << "].";
        return;
    }
    for (const auto& name : names) {
        TenantInfo tenant;
        if (mDao->getTenant(name, tenant) != DaoResult::Ok) {
            // Named but not readable (a part of its record missing, the database away for
            // a moment): said, and read again once later; an update or creation over RPC
            // also brings it.
            VT_LOG_ERROR << "Retrieve tenant failed. Error code = [" << 101 << "]. Tenant ID = [" << name << "].";
            scheduleReAdd(name);
            continue;
        }
        (void)addTenant(tenant);
    }
}

void InstanceMgr::removeTenant(const std::string& tenantName)
{
    const auto account = mAccounts.find(tenantName);
    if (account == mAccounts.end()) {
        return;
    }
    if (const auto instance = mInstances.find(account->second); instance != mInstances.end()) {
        closeAllSessions(*instance->second);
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
            closeAllSessions(*instance->second);
            Instance::destroy(std::move(instance->second), false);
            mInstances.erase(instance);
        }
        mSip->removeAccount(account->second);
        mAccounts.erase(account);
    }
    mExpiryDue.erase(tenantName);
    // A tenant served without an account (no SIP library yet, or its add failed) still
    // leaves no mailbox behind when it is deleted. The folder goes once no upload is
    // making folders in it, so that none makes it again half way.
    if (MailboxStore::isPathComponent(tenantName)) {
        mTenantFolders.remove(tenantName, [&] {
            std::error_code error;
            if (!removeDirectoryTree(mStore.tenantFolder(tenantName), &error)) {
                VT_LOG_ERROR << "Remove tenant voicemail folder failed. " << error.message();
            }
        });
    }
}

void InstanceMgr::onSipInfoUpdate(const std::string& pbxAddress, const std::string& protocol, std::uint32_t port,
                                  const std::string& tenantName)
{
    std::string wanted = upper(protocol);
    std::uint32_t wantedPort = port;
    std::lock_guard lock(mInstanceMutex);
    // What the update does not name stays as it is: the gateway sends no transport while
    // the PBX has neither UDP nor TCP, and no address while it has none. Taken as they
    // come, they would leave every tenant without an account.
    std::string address = pbxAddress;
    if (address.empty()) {
        VT_LOG_WARN << "Sip info update without pbx address: the address stays " << mPbxAddress << ".";
        address = mPbxAddress;
    }
    if (!isAccountTransport(wanted, wantedPort)) {
        VT_LOG_WARN << "Sip info update without a transport for accounts (" << wanted << ":" << wantedPort
                    << "): the transport stays " << mTransport.protocol << ":" << mTransport.port << ".";
        wanted = mTransport.protocol;
        wantedPort = static_cast<std::uint32_t>(std::max(mTransport.port, 0));
    }
    if (address == mPbxAddress && wanted == mTransport.protocol) {
        // The account is made again from the stored tenant; a tenant that cannot be read
        // just now keeps the account it has rather than losing it.
        TenantInfo tenant;
        if (mDao->getTenant(tenantName, tenant) != DaoResult::Ok) {
            VT_LOG_ERROR << "Retrieve tenant failed. Error code = [" << 101 << "].";
            return;
        }
        removeTenant(tenantName);
        (void)addTenant(tenant);
        return;
    }
    removeAllTenants();
    mPbxAddress = address;
    mTransport.protocol = wanted;
    mTransport.port = static_cast<std::int32_t>(wantedPort);
    addAllTenants();
}

std::size_t InstanceMgr::readyCount()
{
    std::lock_guard lock(mInstanceMutex);
    return static_cast<std::size_t>(std::count_if(mInstances.begin(), mInstances.end(),
                                                  [](const auto& entry) { return entry.second->isReady(); }));
}

std::size_t InstanceMgr::sessionCount()
{
    std::lock_guard lock(mInstanceMutex);
    std::size_t count = 0;
    for (const auto& [id, instance] : mInstances) {
        count += instance->sessionCount();
    }
    return count;
}

void InstanceMgr::onEvent(const HostEvent& event)
{
    std::lock_guard lock(mEventMutex);
    mEvents.push_back(event);
    if (!mDraining) {
        mDraining = true;
        mPool.post([this] { drainEvents(); });
    }
}

void InstanceMgr::drainEvents()
{
    for (;;) {
        HostEvent event;
        {
            std::lock_guard lock(mEventMutex);
            if (mEvents.empty()) {
                mDraining = false;
                return;
            }
            event = std::move(mEvents.front());
            mEvents.pop_front();
        }
        handleEvent(event);
    }
}

void InstanceMgr::handleEvent(const HostEvent& event)
{
    switch (event.type) {
    case SIP_REGISTER_SUCCESS: onRegistered(event.userId, true, event); break;
    case SIP_REGISTER_FAILURE: onRegistered(event.userId, false, event); break;
    case SIP_INVITE_INCOMING: onIncomingCall(event); break;
    case SIP_INVITE_CONNECTED:
    case SIP_RECV_DTMF_TONE: onCallEvent(event); break;
    case SIP_INVITE_CLOSED: onCallClosed(event); break;
    case SIP_PLAY_AUDIO_FILE_FINISHED: VT_LOG_INFO << "Receive sip event:[SIP_PLAY_AUDIO_FILE_FINISHED]."; break;
    default: break;
    }
}

Instance* InstanceMgr::findInstance(std::int32_t accountId)
{
    const auto found = mInstances.find(accountId);
    if (found == mInstances.end() || !found->second) {
        VT_LOG_ERROR << "Instance doesn't exist. Instance sequence number = " << accountId << ".";
        return nullptr;
    }
    return found->second.get();
}

void InstanceMgr::onRegistered(std::int32_t accountId, bool succeeded, const HostEvent& event)
{
    std::lock_guard lock(mInstanceMutex);
    const auto found = mInstances.find(accountId);
    if (succeeded) {
        if (found != mInstances.end() && !found->second->isReady()) {
            found->second->setReady();
            VT_LOG_INFO << "Instance is fully initialized now. User ID = [" << accountId << "], tenant ID = ["
                        << found->second->tenant().name << "].";
        }
        return;
    }
    VT_LOG_ERROR << "Register to sip server failed, user id = " << accountId << ", status_code = " << event.statusCode
                 << ", status_text = " << event.statusText << ".";
    if (found == mInstances.end() || found->second->isReady()) {
        return; // a refresh failed: the library keeps refreshing on its own
    }
    // A first registration refused: the account is made again later, once.
    afterRetryDelay([this, accountId] {
        std::lock_guard retryLock(mInstanceMutex);
        const auto instance = mInstances.find(accountId);
        if (instance == mInstances.end() || instance->second->isReady()) {
            return;
        }
        VT_LOG_INFO << "Reregister user to sip server.";
        const TenantInfo kept = instance->second->tenant();
        removeTenant(kept.name);
        // The stored tenant counts (a password put right meanwhile); when it cannot be read
        // just now, the instance's own copy makes the account, so that a database away for
        // a moment does not leave the tenant without voicemail.
        TenantInfo tenant;
        if (mDao->getTenant(kept.name, tenant) != DaoResult::Ok) {
            VT_LOG_ERROR << "Retrieve tenant failed. Error code = [" << 101 << "].";
            tenant = kept;
        }
        if (!addTenant(tenant)) {
            VT_LOG_ERROR << "Add user to server failed. Tenant ID = [" << kept.name << "].";
        }
    });
}

void InstanceMgr::onIncomingCall(const HostEvent& event)
{
    std::lock_guard lock(mInstanceMutex);
    if (const int result = mSip->answerCall(event.sessionId); result != 0) {
        VT_LOG_ERROR << "Answer call failed. Errno = " << result << ".";
        return;
    }
    Instance* instance = findInstance(event.userId);
    if (instance == nullptr) {
        (void)mSip->hangUp(event.sessionId); // nobody would ever end it
        return;
    }
    const TenantInfo& tenant = instance->tenant();
    CallSession::Setup setup;
    setup.dao = mDao.get();
    setup.pool = &mPool;
    setup.host = this;
    setup.sip = mSip.get();
    setup.store = mStore;
    setup.promptFolder = mConfig->promptFolder;
    setup.accountId = event.userId;
    setup.sessionId = event.sessionId;
    setup.tenantId = tenant.name;
    setup.timeZone = tenant.timezone;
    std::string callerDomain;
    splitUri(event.caller, setup.callerUser, callerDomain);
    std::string mailbox = mSip->headerValue(event.signaling, kMailboxHeader);
    if (mailbox.empty()) {
        mailbox = event.callee;
    }
    splitUri(mailbox, setup.mailboxUser, setup.mailboxDomain);
    setup.mailboxAccess = setup.mailboxUser == tenant.voicemail.vm_ext_id;
    if (setup.mailboxAccess) {
        // The PBX names the extension whose digest it checked: that one's mailbox opens,
        // whatever the From header claims. Without the header nobody was checked (a trunk,
        // a caller the PBX did not challenge), and a From anyone can write opens nothing.
        // Only the PBX's word counts: a peer reaching this port directly writes the header
        // as freely as the From.
        setup.callerUser.clear();
        if (const std::string checked = mSip->headerValue(event.signaling, kCallerHeader);
            !checked.empty() && fromTrustedPeer(event.signaling)) {
            std::string ignored;
            splitUri(checked, setup.callerUser, ignored);
        }
    }
    setup.minMessageLength = static_cast<std::uint32_t>(std::max(tenant.voicemail.vm_min_valid_duration, 0));
    auto session = CallSession::create(std::move(setup));
    CallSession* call = session.get();
    if (!instance->insertSession(event.sessionId, std::move(session))) {
        VT_LOG_ERROR << "Create session failed.";
        return;
    }
    if (const int result = mSip->enableSentAudioTap(event.sessionId, true, call, &CallSession::onAudioStream);
        result != 0) {
        VT_LOG_ERROR << "Enable local audio stream call back failed. Session ID = " << event.sessionId
                     << ", error code = " << result << ".";
        VT_LOG_ERROR << "Register session audio call back failed.";
    } else {
        VT_LOG_INFO << "Enable local audio stream call back success. Session ID = " << event.sessionId << ".";
    }
}

bool InstanceMgr::fromTrustedPeer(const std::string& invite)
{
    const std::string source = mSip->signalingSource(invite);
    const auto address = rpc::PeerAddress::parse(source);
    if (!address) {
        VT_LOG_WARN << "Caller header ignored: the INVITE's source address is unknown.";
        return false;
    }
    if (mTrustedPeers.isAllowed(*address)) {
        return true;
    }
    // The PBX's address may have changed since the start: look once more before refusing.
    std::string ipv4;
    std::string ipv6;
    if (readPbxAddresses(mConfig->iniPath, ipv4, ipv6)) {
        mTrustedPeers.setPbxAddresses(ipv4, ipv6);
    }
    if (mTrustedPeers.isAllowed(*address)) {
        return true;
    }
    VT_LOG_WARN << "Caller header ignored: the INVITE came from " << source << ", which is not the PBX.";
    return false;
}

void InstanceMgr::onCallEvent(const HostEvent& event)
{
    std::lock_guard lock(mInstanceMutex);
    Instance* instance = findInstance(event.userId);
    if (instance == nullptr) {
        return;
    }
    Session* session = instance->findSession(event.sessionId);
    if (session == nullptr) {
        VT_LOG_ERROR << "Session doesn't exist. Session ID = " << event.sessionId << ".";
        return;
    }
    session->dispatchEvent(event);
}

void InstanceMgr::onCallClosed(const HostEvent& event)
{
    std::lock_guard lock(mInstanceMutex);
    if (Instance* instance = findInstance(event.userId)) {
        closeSession(*instance, event.sessionId);
    }
}

void InstanceMgr::closeSession(Instance& instance, std::int32_t sessionId)
{
    auto session = instance.takeSession(sessionId);
    if (!session) {
        VT_LOG_ERROR << "Session doesn't exist. Session ID = " << sessionId << ".";
        return;
    }
    // The recording stops first, so that nothing else keeps the library's tap of the
    // call: removing it then waits for a frame in progress, and no frame can reach the
    // session once it is closed and gone.
    session->finishMedia();
    const int result = mSip->enableSentAudioTap(sessionId, false, session.get(), &CallSession::onAudioStream);
    if (result != 0 && result != SipLibrary::kNoSuchSession) {
        VT_LOG_ERROR << "Disable local audio stream call back failed. Session ID = " << sessionId << ".";
    }
    session->close();
}

void InstanceMgr::closeAllSessions(Instance& instance)
{
    for (const std::int32_t id : instance.sessionIds()) {
        closeSession(instance, id);
    }
}

void InstanceMgr::requestClose(std::int32_t accountId, std::int32_t sessionId)
{
    mPool.post([this, accountId, sessionId] {
        std::lock_guard lock(mInstanceMutex);
        if (Instance* instance = findInstance(accountId)) {
            closeSession(*instance, sessionId);
        }
    });
}

void InstanceMgr::promptFinished(std::int32_t accountId, std::int32_t sessionId, std::uint64_t generation)
{
    mPool.post([this, accountId, sessionId, generation] {
        std::lock_guard lock(mInstanceMutex);
        if (CallSession* call = findCall(accountId, sessionId)) {
            call->onPromptFinished(generation);
        }
    });
}

void InstanceMgr::timerExpired(std::int32_t accountId, std::int32_t sessionId, std::uint64_t generation)
{
    std::lock_guard lock(mInstanceMutex);
    if (CallSession* call = findCall(accountId, sessionId)) {
        call->onTimerExpired(generation);
    }
}

CallSession* InstanceMgr::findCall(std::int32_t accountId, std::int32_t sessionId)
{
    const auto instance = mInstances.find(accountId);
    if (instance == mInstances.end() || !instance->second) {
        return nullptr; // the call (or its tenant) has gone meanwhile
    }
    return dynamic_cast<CallSession*>(instance->second->findSession(sessionId));
}

void InstanceMgr::postDetached(std::function<void()> work)
{
    {
        std::lock_guard lock(mDetachedMutex);
        mDetached.push_back(std::move(work));
    }
    // Each pool task runs the oldest work queued; one the pool never starts is the stop's.
    mPool.post([this] { (void)runDetached(); });
}

} // namespace Vantrel::voicemail
