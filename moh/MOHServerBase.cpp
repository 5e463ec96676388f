#include "moh/MOHServerBase.hpp"

#include "common/log/Logger.hpp"
#include "moh/MusicFetcher.hpp"
#include "moh/MusicPath.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/support/TlsCredentials.hpp"

#include <boost/asio/post.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <random>
#include <set>

namespace Vantrel::moh {

namespace {

constexpr const char* kAdmin = "admin";
constexpr const char* kUser = "moh";
constexpr int kFirstLocalPort = 8834;
constexpr int kLocalPorts = 6;
constexpr int kRegisterExpiry = 20;
constexpr int kRejectBusy = 486;

std::uint32_t timeSeed()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

std::string errorReply(std::uint32_t code)
{
    static const std::map<std::uint32_t, std::string> kErrors = {
        {rpc::replycode::kParameterIncorrect, "Parameter incorrect"},
        {rpc::replycode::kPermissionDenied, "Permission denied"},
        {rpc::replycode::kAlreadyExists, "Already exists"},
        {rpc::replycode::kInternalServerError, "Internal server error"},
        {7044001, "MOH Extension incorrect"},
    };
    const auto it = kErrors.find(code);
    return it == kErrors.end() ? std::string() : rpc::replycode::errorObject(it->first, it->second);
}

template <typename Reply>
void refuse(Reply* reply, std::uint32_t code = rpc::replycode::kPermissionDenied)
{
    reply->set_retcode(code);
    reply->set_description(MOHServerBase::makeErrorReply());
    reply->clear_sessionkey();
}

/// A change whose file could not be written, and which was therefore undone.
template <typename Reply>
grpc::Status unsaved(Reply* reply)
{
    reply->set_retcode(rpc::replycode::kAppFailure);
    reply->set_description(errorReply(rpc::replycode::kInternalServerError));
    return grpc::Status::OK;
}

template <typename Reply>
grpc::Status answered(Reply* reply)
{
    reply->set_retcode(rpc::replycode::kOk);
    return grpc::Status::OK;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isTransportText(const std::string& protocol)
{
    return protocol.empty() || protocol == "tcp" || protocol == "udp";
}

void removeMusicFile(const std::string& root, const std::string& tenant, const std::string& name)
{
    if (!isTenantFolder(tenant) || !isMusicFileName(name)) {
        return;
    }
    std::error_code error;
    std::filesystem::remove(musicFilePath(root, tenant, name), error);
}

} // namespace

MOHServerBase::MOHServerBase(MohPaths paths, std::unique_ptr<SipLibrary> sip,
                             std::optional<std::vector<rpc::PeerAddress>> hostAddresses)
    : mPaths(std::move(paths)),
      mSip(std::move(sip)),
      mMusic(mPaths.musicRoot, timeSeed(), CalendarDay::today()),
      mCallers(hostAddresses ? std::move(*hostAddresses) : rpc::AllowedCallers::hostAddresses()),
      mWork(boost::asio::make_work_guard(mIo))
{
    mWorker = std::thread([this] { mIo.run(); });
    mSip->setEventHandler([this](const SipEvent& event) { onEvent(event); });
    // Drawn afresh at every start: one seeded by the clock repeats within a second, and
    // the gateway tells a restart by a new value.
    std::random_device device;
    mLifeId = std::uniform_int_distribution<std::int32_t>(1, std::numeric_limits<std::int32_t>::max())(device);
}

MOHServerBase::~MOHServerBase()
{
    // No event may reach a core that is going; the delivery waits for the one in hand,
    // which takes the state lock, so this runs before anything holds it.
    mSip->setEventHandler({});
    mAbandonFetches = true;
    shutdownRpcServer();
    {
        std::lock_guard lock(mState);
        cancelRetries();
    }
    mWork.reset();
    mIo.stop();
    if (mWorker.joinable()) {
        mWorker.join();
    }
    std::lock_guard lock(mState);
    if (mSip && mSip->initialized()) {
        mSip->uninitialize();
    }
}

bool MOHServerBase::start()
{
    {
        std::lock_guard lock(mState);
        mLastLoadResult = loadMohConfig(mPaths.configFile, mPaths.musicRoot, mConfig);
        if (mLastLoadResult != kConfigOk) {
            return false;
        }
    }
    if (!LoggerInstance::instance().init(mPaths.logBase)) {
        std::cerr << "cannot open the log " << mPaths.logBase << std::endl;
    }
    initSipLibrary();
    std::lock_guard lock(mState);
    for (const auto& [tenant, domain] : mConfig.domains) {
        (void)registerAccount(tenant, domain);
    }
    boost::property_tree::ptree ini;
    try {
        boost::property_tree::ini_parser::read_ini(mPaths.iniFile, ini);
    } catch (const std::exception&) {
        VT_LOG_ERROR << "Can't load 'system.ini' !";
        return false;
    }
    // A missing or broken port cannot be served: the start fails like an unreadable file.
    const auto port = ini.get_optional<int>("MOH.RpcPort");
    if (!port || *port < 0 || *port > 65535) {
        VT_LOG_ERROR << "MOH.RpcPort in 'system.ini' is missing or not a port number";
        return false;
    }
    const std::string address = "0.0.0.0:" + std::to_string(*port);
    if (mConfig.pbxConnectStr != address) {
        mConfig.pbxConnectStr = address;
        saveConfig();
    }
    (void)reloadAllowedCallers();
    if (runRpcServer(address) != 0) {
        return false;
    }
    mMusic.pickForAllTenants(mConfig.mohs);
    return true;
}

void MOHServerBase::stop()
{
    std::lock_guard lock(mState);
    for (const auto& [tenant, userId] : mAccounts) {
        endAccount(userId);
    }
    mAccounts.clear();
    mAccountCalls.clear();
    // The next instance numbers its accounts afresh.
    mRegisteredUsers.clear();
    if (mSip->initialized()) {
        VT_LOG_WARN << "stop  MOHserver!";
        mSip->uninitialize();
    }
    cancelRetries();
    mRetryTimers.clear();
    mSipReady = false;
}

void MOHServerBase::initSipLibrary()
{
    std::lock_guard lock(mState);
    if (mConfig.sipServer.empty() || mConfig.sipPort == 0) {
        return;
    }
    mSipServer = mConfig.sipServer;
    mSipServerPort = mConfig.sipPort;
    mSipTransport = mConfig.sipTransport == "tcp" ? 2 : 0;
    if (mSip->initialized()) {
        mSipReady = true;
        return;
    }
    const auto fail = [this] { mSip->uninitialize(); };
    if (const int error = mSip->initialize(); error != 0) {
        VT_LOG_ERROR << "initialize Vantrel SDK failed  errorCode : " << error;
        return fail();
    }
    VT_LOG_INFO << "Succeed to initialize Vantrel SDK";
    if (const int result = mSip->setRtpPortRange(35000, 35804, 35808, 36612); result != 0) {
        VT_LOG_ERROR << "Failed to set RTP port range when init Vantrel SDK";
        VT_LOG_ERROR << "Failed to set RTP port range[35000~36612]- Vantrel_setRtpPortRange return " << result;
        return fail();
    }
    VT_LOG_INFO << "Succeed to set rtp port range [35000~36612]";
    if (mSip->localAddresses().empty()) {
        VT_LOG_ERROR << "Failed to access local NIC";
        return fail();
    }
    VT_LOG_INFO << "Succeed to access local NIC";
    if (const int result = mSip->enableSessionTimer(120, 0); result == 0) {
        VT_LOG_INFO << "Succeed to enable session timer: 120s, refresh by UAC";
    } else {
        VT_LOG_INFO << "Failed to enable session timer: 120s, refresh by UAC, Vantrel_enbaleSessionTimer return:"
                    << result;
    }
    // PCMU, PCMA, G722, G729, AMR-WB, SPEEX wide band, then telephone-event.
    mSip->setAudioCodecs({0, 8, 9, 18, 99, 102, 101});
    mSipReady = true;
}

bool MOHServerBase::registerAccount(const std::string& tenant, const std::string& domain)
{
    std::lock_guard lock(mState);
    // Not ready: a reload found no PBX address or port. An account added now would
    // register at the previous PBX while none of its events, its calls included, is handled.
    if (!mSipReady || !mSip->initialized() || domain.empty() || tenant.empty()) {
        return false;
    }
    SipLibrary::Account account;
    account.user = kUser;
    account.password = mConfig.passwords[tenant];
    account.domain = domain;
    account.server = mSipServer;
    account.serverPort = mSipServerPort;
    const std::string prefix = mSipTransport != 0 ? "TCP:" : "UDP:";
    std::int32_t userId = SipLibrary::kPortUnusable;
    for (int port = kFirstLocalPort; port < kFirstLocalPort + kLocalPorts; ++port) {
        account.transport = prefix + std::to_string(port);
        userId = mSip->setUser(account);
        if (userId != SipLibrary::kPortUnusable) {
            break;
        }
    }
    if (userId < 0) {
        VT_LOG_ERROR << "Failed to ADD  user account: errorCode  " << userId;
        return false;
    }
    VT_LOG_INFO << "Set User :" << kUser << ", SIP Server: " << mSipServer << ", Port: " << mSipServerPort;
    mAccounts[tenant] = userId;
    if (mSip->registerServer(userId, kRegisterExpiry, 0) != 0) {
        VT_LOG_ERROR << "Failed to register!";
        return false;
    }
    VT_LOG_INFO << "Trying to register!";
    return true;
}

void MOHServerBase::endAccount(std::int32_t userId)
{
    if (const auto calls = mAccountCalls.find(userId); calls != mAccountCalls.end()) {
        for (const int session : calls->second) {
            (void)mSip->hangUp(session);
        }
    }
    (void)mSip->unRegisterServer(userId);
    mSip->removeUser(userId);
    mRegisteredUsers.erase(userId);
}

void MOHServerBase::cancelRetries()
{
    for (auto& [tenant, timer] : mRetryTimers) {
        if (timer) {
            timer->cancel();
        }
    }
}

void MOHServerBase::reRegisterAll()
{
    std::lock_guard lock(mState);
    for (const auto& [tenant, userId] : mAccounts) {
        endAccount(userId);
    }
    mAccounts.clear();
    mAccountCalls.clear();
    mSipReady = false;
    cancelRetries();
    initSipLibrary();
    for (const auto& [tenant, domain] : mConfig.domains) {
        (void)registerAccount(tenant, domain);
    }
}

void MOHServerBase::removeAccount(const std::string& tenant)
{
    std::lock_guard lock(mState);
    if (const auto it = mAccounts.find(tenant); it != mAccounts.end()) {
        endAccount(it->second);
        mAccountCalls.erase(it->second);
        mAccounts.erase(it);
    }
    if (const auto it = mRetryTimers.find(tenant); it != mRetryTimers.end()) {
        if (it->second) {
            it->second->cancel();
        }
        mRetryTimers.erase(it);
    }
}

void MOHServerBase::reRegisterAccount(const std::string& tenant)
{
    std::lock_guard lock(mState);
    removeAccount(tenant);
    if (const auto it = mConfig.domains.find(tenant); it != mConfig.domains.end()) {
        (void)registerAccount(tenant, it->second);
    }
}

void MOHServerBase::refreshRegistration(std::int32_t userId)
{
    std::lock_guard lock(mState);
    if (mSipReady) {
        (void)mSip->registerServer(userId, kRegisterExpiry, 0);
    }
}

std::string MOHServerBase::tenantOfUser(std::int32_t userId) const
{
    for (const auto& [tenant, id] : mAccounts) {
        if (id == userId) {
            return tenant;
        }
    }
    return kAdmin;
}

void MOHServerBase::scheduleRetry(std::int32_t userId)
{
    // A failure can still arrive for an account already removed: filed under "admin" as an
    // unknown account's calls are, it would cancel admin's own retry and retry the removed one.
    const auto account = std::find_if(mAccounts.begin(), mAccounts.end(),
                                      [userId](const auto& entry) { return entry.second == userId; });
    if (account == mAccounts.end()) {
        VT_LOG_WARN << "Registration failure of account " << userId << " which is no longer known: not retried";
        return;
    }
    const std::string tenant = account->first;
    auto timer = std::make_shared<boost::asio::steady_timer>(mIo, mPaths.registerRetry);
    if (auto& slot = mRetryTimers[tenant]; slot) {
        slot->cancel();
    }
    mRetryTimers[tenant] = timer;
    timer->async_wait([this, userId](const boost::system::error_code& error) {
        if (!error) {
            refreshRegistration(userId);
        }
    });
}

void MOHServerBase::onEvent(const SipEvent& event)
{
    std::lock_guard lock(mState);
    if (!mSipReady) {
        return;
    }
    switch (event.type) {
    case kRegisterSuccess:
        // A success the library reports late for an account already removed would count
        // as online, and answer calls under an id a new account may take.
        if (std::none_of(mAccounts.begin(), mAccounts.end(),
                         [&](const auto& account) { return account.second == event.userId; })) {
            VT_LOG_WARN << "Registration of account " << event.userId << " which is no longer known: ignored";
            break;
        }
        VT_LOG_WARN << "Register succeed!!!";
        VT_LOG_WARN << "Online succeed!!!";
        mRegisteredUsers.insert(event.userId);
        break;
    case kRegisterFailure:
        VT_LOG_WARN << "Register failed!!!  error_code : " << event.statusCode << "  error_msg:" << event.statusText;
        VT_LOG_WARN << "Online failed!!!";
        mRegisteredUsers.erase(event.userId);
        scheduleRetry(event.userId);
        break;
    case kInviteIncoming:
        VT_LOG_WARN << "Invite incoming";
        onIncomingCall(event);
        break;
    case kInviteConnected:
        VT_LOG_WARN << "Invite connected";
        playMusic(event);
        break;
    case kInviteFailure:
        // An answered call can still fail (the PBX's answer in the ACK is unusable): the
        // library has ended it, and no close follows.
        VT_LOG_WARN << "Invite failure: session id " << event.sessionId << " " << event.statusCode;
        onCallClosed(event);
        break;
    case kInviteClosed:
        VT_LOG_WARN << "Invite closed: session id " << event.sessionId;
        onCallClosed(event);
        break;
    default:
        break;
    }
}

void MOHServerBase::onIncomingCall(const SipEvent& event)
{
    if (mRegisteredUsers.count(event.userId) == 0) {
        VT_LOG_WARN << "Offline starting, reject all incoming call";
        (void)mSip->rejectCall(event.sessionId, kRejectBusy);
        return;
    }
    if (const int result = mSip->answerCall(event.sessionId); result != 0) {
        VT_LOG_WARN << "Failed to answer call from " << event.caller << ", Vantrel_answerCall return: " << result;
        (void)mSip->rejectCall(event.sessionId, kRejectBusy);
        return;
    }
    mAccountCalls[event.userId].push_back(event.sessionId);
    VT_LOG_WARN << "Succeed to answer call from " << event.caller;
}

void MOHServerBase::playMusic(const SipEvent& event)
{
    const std::string file = mMusic.fileForCall(tenantOfUser(event.userId), mConfig.mohs, CalendarDay::today());
    (void)mSip->playAudioFileToRemote(event.sessionId, file, 8000, true);
}

void MOHServerBase::onCallClosed(const SipEvent& event)
{
    const auto calls = mAccountCalls.find(event.userId);
    if (calls == mAccountCalls.end()) {
        return;
    }
    VT_LOG_WARN << "Call closed by remote on line " << event.sessionId;
    if (const auto it = std::find(calls->second.begin(), calls->second.end(), event.sessionId);
        it != calls->second.end()) {
        calls->second.erase(it);
    }
}

void MOHServerBase::dropUnlistedMusic(const std::string& tenant, const std::string& name)
{
    // The list may have changed while the fetch waited for its turn (the key removed or
    // renamed, the tenant destroyed); a file no entry names would stay on disk for good.
    std::lock_guard lock(mState);
    const auto music = mConfig.mohs.find(tenant);
    const bool listed = music != mConfig.mohs.end() &&
                        std::any_of(music->second.wavfiles.begin(), music->second.wavfiles.end(),
                                    [&](const auto& entry) { return entry.second == name; });
    if (!listed) {
        removeMusicFile(mPaths.musicRoot, tenant, name);
    }
}

void MOHServerBase::saveConfig()
{
    if (const int result = saveMohConfig(mPaths.configFile, mConfig); result != kConfigOk) {
        VT_LOG_ERROR << "Cannot write " << mPaths.configFile << " (" << result << ")";
    }
}

bool MOHServerBase::commitConfig(MohConfig previous)
{
    if (const int result = saveMohConfig(mPaths.configFile, mConfig); result != kConfigOk) {
        VT_LOG_ERROR << "Cannot write " << mPaths.configFile << " (" << result << "): the change is refused";
        mConfig = std::move(previous);
        return false;
    }
    return true;
}

bool MOHServerBase::isAllowedPeer(const std::string& peer) const
{
    return mCallers.isAllowed(peer);
}

std::string MOHServerBase::makeErrorReply()
{
    return errorReply(rpc::replycode::kPermissionDenied);
}

bool MOHServerBase::reloadAllowedCallers()
{
    boost::property_tree::ptree ini;
    try {
        boost::property_tree::ini_parser::read_ini(mPaths.iniFile, ini);
    } catch (const std::exception&) {
        return false;
    }
    mCallers.setPbxAddresses(ini.get<std::string>("PBX.pbxipv4", ""), ini.get<std::string>("PBX.pbxipv6", ""));
    mCallers.refreshHostAddresses();
    return true;
}

template <typename Reply>
bool MOHServerBase::admitted(grpc::ServerContext* context, Reply* reply, Check check, std::uint32_t refusal) const
{
    if (check == Check::Full ? fullCheck(context) : controlCheck(context)) {
        return true;
    }
    refuse(reply, refusal);
    return false;
}

bool MOHServerBase::fullCheck(grpc::ServerContext* context) const
{
    return !mStopped && controlCheck(context);
}

bool MOHServerBase::controlCheck(grpc::ServerContext* context) const
{
    if (isAllowedPeer(context->peer())) {
        return true;
    }
    VT_LOG_WARN << "RPC call refused from " << context->peer();
    return false;
}

bool MOHServerBase::startRpcServer(const std::string& address)
{
    grpc::ServerBuilder builder;
    int port = 0;
    if (const auto code = rpc::TlsCredentials::addListeningPort(builder, address, mPaths.certificateFolder, &port);
        code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "Build rpc server failed on " << address << " (" << rpc::toString(code) << ")";
        return false;
    }
    builder.RegisterService(this);
    std::unique_ptr<grpc::Server> server;
    if (const auto code = rpc::TlsCredentials::start(builder, port, server); code != rpc::RpcCode::Ok) {
        VT_LOG_ERROR << "Build rpc server failed on " << address << " (" << rpc::toString(code) << ")";
        return false;
    }
    mRpcServer = std::move(server);
    mRpcPort = port;
    std::cout << "Server listening on " << address << std::endl;
    VT_LOG_INFO << "Server listening on " << address;
    return true;
}

int MOHServerBase::runRpcServer(const std::string& address)
{
    std::lock_guard lock(mRpcMutex);
    return startRpcServer(address) ? 0 : 1;
}

bool MOHServerBase::restartRpcServer(const std::string& address)
{
    std::lock_guard lock(mRpcMutex);
    // On another port the running server goes only once its successor listens: a port
    // that cannot be had would otherwise leave the gateway no way to reach this server
    // until the program starts again. Its own port must be let go first.
    if (mRpcServer && address != "0.0.0.0:" + std::to_string(mRpcPort)) {
        std::unique_ptr<grpc::Server> running = std::move(mRpcServer);
        const int runningPort = mRpcPort;
        if (!startRpcServer(address)) {
            VT_LOG_ERROR << "The service stays on port " << runningPort;
            mRpcServer = std::move(running);
            mRpcPort = runningPort;
            return false;
        }
        running->Shutdown();
        running->Wait();
        return true;
    }
    if (mRpcServer) {
        mRpcServer->Shutdown();
        mRpcServer->Wait();
        mRpcServer.reset();
        mRpcPort = 0;
    }
    return startRpcServer(address);
}

void MOHServerBase::shutdownRpcServer()
{
    std::lock_guard lock(mRpcMutex);
    if (mRpcServer) {
        mRpcServer->Shutdown();
        mRpcServer->Wait();
        mRpcServer.reset();
        mRpcPort = 0;
    }
}

void MOHServerBase::shutdown()
{
    // A request served after the SIP side ended could post a reload that sets the library
    // up again and registers every account at the PBX, which then routes held calls to a
    // server that is going.
    mAbandonFetches = true;
    shutdownRpcServer();
    drainWorker();
    stop();
}

int MOHServerBase::rpcPort() const
{
    std::lock_guard lock(mRpcMutex);
    return mRpcPort;
}

void MOHServerBase::post(std::function<void()> task)
{
    boost::asio::post(mIo, std::move(task));
}

void MOHServerBase::drainWorker()
{
    std::promise<void> done;
    auto future = done.get_future();
    post([&done] { done.set_value(); });
    future.wait();
}

MohConfig MOHServerBase::config() const
{
    std::lock_guard lock(mState);
    return mConfig;
}

int MOHServerBase::lastLoadResult() const
{
    std::lock_guard lock(mState);
    return mLastLoadResult;
}

bool MOHServerBase::stopped() const
{
    std::lock_guard lock(mState);
    return mStopped;
}

bool MOHServerBase::sipReady() const
{
    std::lock_guard lock(mState);
    return mSipReady;
}

bool MOHServerBase::online() const
{
    std::lock_guard lock(mState);
    return !mRegisteredUsers.empty();
}

std::map<std::string, std::int32_t> MOHServerBase::accounts() const
{
    std::lock_guard lock(mState);
    return mAccounts;
}

std::map<std::int32_t, std::list<int>> MOHServerBase::accountCalls() const
{
    std::lock_guard lock(mState);
    return mAccountCalls;
}

std::map<std::string, std::string> MOHServerBase::currentMusic() const
{
    std::lock_guard lock(mState);
    return mMusic.current();
}

std::vector<std::string> MOHServerBase::pendingRetries() const
{
    std::lock_guard lock(mState);
    std::vector<std::string> tenants;
    for (const auto& [tenant, timer] : mRetryTimers) {
        if (timer && timer->expiry() > std::chrono::steady_clock::now()) {
            tenants.push_back(tenant);
        }
    }
    return tenants;
}

// ---- management service -------------------------------------------------------------

grpc::Status MOHServerBase::Ping(grpc::ServerContext* context, const CommonServer::PingReq*,
                                 CommonServer::PingRep* reply)
{
    std::lock_guard lock(mState);
    reply->set_life_id(mLifeId);
    reply->clear_sessionkey();
    if (mStopped) {
        reply->set_retcode(0);
        reply->set_isstarted(false);
        return grpc::Status::OK;
    }
    // The PBX's address may be new in system.ini: read it once more before refusing.
    if (isAllowedPeer(context->peer()) || (reloadAllowedCallers() && isAllowedPeer(context->peer()))) {
        reply->set_retcode(0);
        reply->set_isstarted(true);
        return grpc::Status::OK;
    }
    VT_LOG_WARN << "RPC call refused from " << context->peer();
    reply->set_retcode(rpc::replycode::kAppPingRefused);
    reply->set_isstarted(false);
    return grpc::Status::OK;
}

grpc::Status MOHServerBase::SyncAllInfo(grpc::ServerContext* context, const mohserver::SyncAllInfoReq* request,
                                        CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Full, rpc::replycode::kAppFailure)) {
        return grpc::Status::OK;
    }
    const MohConfig previous = mConfig;
    bool changed = false;
    const auto& items = request->domaininfos();
    const auto rebuild = [&] {
        mConfig.domains.clear();
        for (const auto& item : items) {
            mConfig.domains[item.tenantid()] = item.domain();
        }
        changed = true;
    };
    if (static_cast<std::size_t>(items.size()) == mConfig.domains.size()) {
        for (const auto& item : items) {
            const auto it = mConfig.domains.find(item.tenantid());
            if (it == mConfig.domains.end()) {
                rebuild();
                break;
            }
            if (it->second != item.domain()) {
                it->second = item.domain();
                changed = true;
            }
        }
    } else {
        rebuild();
    }
    if (request->pbxipinfo().pbxip() != mConfig.sipServer) {
        mConfig.sipServer = request->pbxipinfo().pbxip();
        changed = true;
    }
    const std::string protocol = lower(request->transportsinfo().protocol());
    const auto port = static_cast<std::int32_t>(request->transportsinfo().port());
    if (isTransportText(protocol) && (protocol != mConfig.sipTransport || port != mConfig.sipPort)) {
        mConfig.sipTransport = protocol;
        mConfig.sipPort = port;
        changed = true;
    }
    if (changed) {
        if (!commitConfig(previous)) {
            return unsaved(reply);
        }
        post([this] { reRegisterAll(); });
    }
    return answered(reply);
}

grpc::Status MOHServerBase::ServerRestart(grpc::ServerContext* context, const CommonServer::ServerRestartReq* request,
                                          CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Control)) {
        return grpc::Status::OK;
    }
    // The listener would take a number above 65535 modulo 65536 (70000 as 4464): refused
    // whole, so the caller is told and nothing moves.
    if (request->rpcport() > std::numeric_limits<std::uint16_t>::max()) {
        reply->set_retcode(rpc::replycode::kParameterIncorrect);
        reply->set_description(errorReply(rpc::replycode::kParameterIncorrect));
        return grpc::Status::OK;
    }
    mStopped = false;
    if (request->rpcport() != 0) {
        const std::string address = "0.0.0.0:" + std::to_string(request->rpcport());
        // Stored only once the service listens there: a port that cannot be had would
        // otherwise be where the next start of the program fails.
        post([this, address] {
            if (!restartRpcServer(address)) {
                return;
            }
            std::lock_guard stateLock(mState);
            if (mConfig.pbxConnectStr != address) {
                mConfig.pbxConnectStr = address;
                saveConfig();
            }
        });
    }
    post([this] { reRegisterAll(); });
    return answered(reply);
}

grpc::Status MOHServerBase::ServerStop(grpc::ServerContext* context, const CommonServer::ServerStopReq*,
                                       CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Control)) {
        return grpc::Status::OK;
    }
    if (!mStopped) {
        post([this] { stop(); });
        mStopped = true;
    }
    return answered(reply);
}

grpc::Status MOHServerBase::ServerStart(grpc::ServerContext* context, const CommonServer::ServerStartReq*,
                                        CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Control)) {
        return grpc::Status::OK;
    }
    if (mStopped) {
        post([this] { reRegisterAll(); });
    }
    mStopped = false;
    return answered(reply);
}

grpc::Status MOHServerBase::ServerStatusShow(grpc::ServerContext* context, const CommonServer::ServerStatusShowReq*,
                                             CommonServer::ServerStatusShowRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Control)) {
        return grpc::Status::OK;
    }
    reply->set_retcode(rpc::replycode::kOk);
    reply->set_isstarted(!mStopped);
    return grpc::Status::OK;
}

bool MOHServerBase::enterTenant(const std::string& tenant, const std::string& domain, const std::string* password)
{
    if (tenant.empty()) {
        return true;
    }
    const MohConfig previous = mConfig;
    mConfig.domains[tenant] = domain;
    if (password != nullptr) {
        mConfig.passwords[tenant] = *password;
    }
    if (!commitConfig(previous)) {
        return false;
    }
    post([this, tenant] { reRegisterAccount(tenant); });
    return true;
}

grpc::Status MOHServerBase::CreateTenant(grpc::ServerContext* context, const CommonServer::CreateTenantReq* request,
                                         CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Full)) {
        return grpc::Status::OK;
    }
    // A created tenant has no domain until ServerCreates gives it one.
    if (!enterTenant(request->tenantid(), "", &request->password())) {
        return unsaved(reply);
    }
    return answered(reply);
}

grpc::Status MOHServerBase::ServerCreates(grpc::ServerContext* context, const mohserver::ServerCreateReq* request,
                                          CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Full)) {
        return grpc::Status::OK;
    }
    if (!enterTenant(request->tenantid(), request->domain(), nullptr)) {
        return unsaved(reply);
    }
    return answered(reply);
}

grpc::Status MOHServerBase::DestroyTenant(grpc::ServerContext* context, const CommonServer::DestroyTenantReq* request,
                                          CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Full)) {
        return grpc::Status::OK;
    }
    const std::string tenant = request->tenantid();
    if (!tenant.empty()) {
        const MohConfig previous = mConfig;
        mConfig.domains.erase(tenant);
        // Nothing of a removed tenant stays behind: its password and its pick go too.
        mConfig.passwords.erase(tenant);
        TenantMusic music;
        if (const auto it = mConfig.mohs.find(tenant); it != mConfig.mohs.end()) {
            music = std::move(it->second);
            mConfig.mohs.erase(it);
        }
        // The account and the files go only once the file no longer holds the tenant.
        if (!commitConfig(previous)) {
            return unsaved(reply);
        }
        removeAccount(tenant);
        mMusic.forget(tenant);
        for (const auto& [key, name] : music.wavfiles) {
            removeMusicFile(mPaths.musicRoot, tenant, name);
        }
    }
    return answered(reply);
}

grpc::Status MOHServerBase::ServerRetrieve(grpc::ServerContext* context, const mohserver::ServerRetrieveReq* request,
                                           mohserver::ServerRetrieveRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Full)) {
        return grpc::Status::OK;
    }
    if (const auto it = mConfig.mohs.find(request->tenantid()); it != mConfig.mohs.end()) {
        const TenantMusic& music = it->second;
        reply->set_iscontrolbehaviour(music.isControlBehaviour);
        reply->set_ismohperday(music.isMohPerDay);
        for (const auto& [key, name] : music.wavfiles) {
            if (name.empty()) {
                continue;
            }
            auto* file = reply->add_musicfiles();
            file->set_key(key);
            file->set_name(name);
            if (const auto path = music.wavfilespath.find(key); path != music.wavfilespath.end()) {
                file->set_path(path->second);
            }
        }
    }
    return answered(reply);
}

grpc::Status MOHServerBase::ServerUpdate(grpc::ServerContext* context, const mohserver::ServerUpdateReq* request,
                                         CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Full)) {
        return grpc::Status::OK;
    }
    const std::string tenant = request->tenantid();
    const bool tenantOk = isTenantFolder(tenant);
    TenantMusic music;
    if (const auto it = mConfig.mohs.find(tenant); it != mConfig.mohs.end()) {
        music = it->second;
    }
    if (request->isupdateismohperday()) {
        music.isMohPerDay = request->ismohperday();
    }
    if (request->isupdateiscontrolbehaviour()) {
        music.isControlBehaviour = request->iscontrolbehaviour();
    }
    std::vector<std::string> deletions;
    std::vector<std::pair<std::string, std::string>> fetches; // file name, source
    for (const auto& file : request->musicfiles()) {
        // An entry whose name would leave the tenant's folder is passed over whole.
        if (!file.name().empty() && (!tenantOk || !isMusicFileName(file.name()))) {
            VT_LOG_WARN << "Music file name refused for tenant " << tenant << ": " << file.name();
            continue;
        }
        const auto known = music.wavfiles.find(file.key());
        if (known == music.wavfiles.end()) {
            music.wavfiles[file.key()] = file.name();
            music.wavfilespath[file.key()] = file.localpath();
            if (!file.name().empty()) {
                fetches.emplace_back(file.name(), file.path());
            }
            continue;
        }
        if (known->second == file.name()) {
            continue;
        }
        deletions.push_back(known->second);
        if (!file.name().empty()) {
            known->second = file.name();
            music.wavfilespath[file.key()] = file.localpath();
            fetches.emplace_back(file.name(), file.path());
        } else {
            music.wavfiles.erase(known);
            music.wavfilespath.erase(file.key());
        }
    }
    const MohConfig previous = mConfig;
    mConfig.mohs[tenant] = music;
    // Nothing is fetched or removed for a list the file does not hold.
    if (!commitConfig(previous)) {
        return unsaved(reply);
    }
    mMusic.pickForTenant(tenant, music);
    for (const auto& [name, source] : fetches) {
        const std::string target = musicFilePath(mPaths.musicRoot, tenant, name);
        if (!makePathDirectories(target)) {
            VT_LOG_ERROR << "Cannot make the folder of " << target;
        }
        post([this, tenant, name, target, source] {
            (void)fetchMusicFile(source, target, &mAbandonFetches);
            dropUnlistedMusic(tenant, name);
        });
    }
    for (const auto& name : deletions) {
        const bool stillUsed = std::any_of(music.wavfiles.begin(), music.wavfiles.end(),
                                           [&](const auto& entry) { return entry.second == name; });
        if (!stillUsed) {
            removeMusicFile(mPaths.musicRoot, tenant, name);
        }
    }
    return answered(reply);
}

grpc::Status MOHServerBase::SipInfoUpdate(grpc::ServerContext* context, const CommonServer::SipInfoUpdateReq* request,
                                          CommonServer::ServerRep* reply)
{
    std::lock_guard lock(mState);
    if (!admitted(context, reply, Check::Full)) {
        return grpc::Status::OK;
    }
    const std::string tenant = request->tenantid();
    const MohConfig previous = mConfig;
    bool domainChange = false;
    bool sipChange = false;
    bool adminChange = false;
    if (!tenant.empty()) {
        std::string& domain = mConfig.domains[tenant];
        if (domain != request->domain()) {
            domain = request->domain();
            domainChange = true;
        }
    }
    if (request->pbxip() != mConfig.sipServer) {
        mConfig.sipServer = request->pbxip();
        sipChange = true;
    }
    if (const std::string protocol = lower(request->protocol());
        protocol != mConfig.sipTransport && isTransportText(protocol)) {
        mConfig.sipTransport = protocol;
        sipChange = true;
    }
    if (const auto port = static_cast<std::int32_t>(request->port()); port != mConfig.sipPort) {
        mConfig.sipPort = port;
        sipChange = true;
    }
    if (std::string& admin = mConfig.passwords[kAdmin]; admin != request->adminpassword()) {
        admin = request->adminpassword();
        adminChange = true;
    }
    if ((sipChange || domainChange || adminChange) && !commitConfig(previous)) {
        return unsaved(reply);
    }
    if (sipChange) {
        post([this] { reRegisterAll(); });
    } else if (domainChange) {
        if (adminChange && tenant != kAdmin) {
            post([this] { reRegisterAccount(kAdmin); });
        }
        post([this, tenant] { reRegisterAccount(tenant); });
    } else if (adminChange) {
        post([this] { reRegisterAccount(kAdmin); });
    }
    return answered(reply);
}

} // namespace Vantrel::moh
