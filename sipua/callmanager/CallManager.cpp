#include "sipua/callmanager/CallManager.hpp"

#include "sipua/agent/VantDialogSetFactory.hpp"
#include "sipua/events/CallbackParameters.hpp"
#include "sipua/media/MediaTrace.hpp"

#include "common/log/Logger.hpp"
#include "platform/SystemInfo.hpp"

#include <chrono>
#include <cstring>

namespace Vantrel {
namespace {

constexpr std::size_t kLongestText = 128;
constexpr auto kDialogWait = sip::Millis(50);
constexpr auto kStackShutdownStep = std::chrono::milliseconds(10);
constexpr int kStackShutdownSteps = 300;

bool tooLong(const char* text)
{
    return text != nullptr && std::strlen(text) > kLongestText;
}

bool empty(const char* text)
{
    return text == nullptr || *text == '\0';
}

/// The first local interface address of the family (IPv6 when it holds a colon).
std::string firstAddress(bool ipv6)
{
    for (const auto& address : platform::hostAddresses()) {
        if ((address.find(':') != std::string::npos) == ipv6) {
            return address;
        }
    }
    return {};
}

} // namespace

CallManager::~CallManager()
{
    bool wasInitialized = false;
    {
        std::lock_guard lock(mLock);
        wasInitialized = mInitialized;
        if (wasInitialized) {
            (void)runMediaCommand(kStopVideoCapture);
        }
    }
    if (wasInitialized) {
        // Both run on the dialog thread, in this order: usages end before the layer does.
        (void)mUserAgent->dum().post([this] { endAllUsages(); });
        (void)mUserAgent->dum().post([this] {
            VT_LOG_DEBUG << " ShutdownDumCmd: ";
            mDumShutdownWanted = true;
        });
        for (int step = 0; step < kStackShutdownSteps && !mUserAgent->dumCanBeDeleted(); ++step) {
            std::this_thread::sleep_for(kStackShutdownStep);
        }
    }
    mStopDialogThread = true;
    if (mDialogThread.joinable()) {
        mDialogThread.join();
    }
    std::unique_lock lock(mLock);
    // The engine outlives the calls made on it without the lock.
    mUnlockedEngineCallsDone.wait(lock, [this] { return mUnlockedEngineCalls == 0; });
    if (wasInitialized) {
        endAllSessions();   // any the dialog layer's end left: their channels go before the engine
        mOpenedTransports.clear();   // the agent closes its transports as it ends
        mAccounts.clear();
        mRequests.reset();
        mProfileSwitches.reset();
        {
            std::lock_guard notices(mNoticeLock);   // no media notice posts to the agent from now on
            mTakesNotices = false;
        }
        mUserAgent.reset();
        mInitialized = false;
    }
    stopMedia();
}

void CallManager::releaseCallbackEvent(ICallbackParameters* event)
{
    (void)CallbackParameters::destroyLive(event);
}

int CallManager::initialize(ICallbackDispatcher* dispatcher, bool oneAccount, int logLevel, const char* logFolder,
                            const char* transports, int maximumSessions, const char* userAgent, const char* localIp,
                            int audioEngine, int videoEngine)
{
    std::lock_guard lock(mLock);
    if (mInitialized) {
        return toInt(ApiResult::AlreadyInitialized);
    }
    if (tooLong(userAgent)) {
        return toInt(ApiResult::TextTooLong);
    }
    if (empty(localIp)) {
        return toInt(ApiResult::NullArgument);
    }
    if (tooLong(localIp)) {
        return toInt(ApiResult::TextTooLong);
    }
    if (dispatcher == nullptr) {
        return toInt(ApiResult::NullArgument);
    }
    if (tooLong(transports)) {
        return toInt(ApiResult::TextTooLong);
    }
    if (const int parsed = parseTransports(transports == nullptr ? "" : transports, mPortTransportTable);
        parsed != 0) {
        return parsed;
    }
    mDispatcher = dispatcher;
    mMaximumSessions = maximumSessions;
    mAudioEngine = audioEngine;
    mVideoEngine = videoEngine;
    mOneAccount = oneAccount;
    mUserAgentName = empty(userAgent) ? kDefaultAgentName : userAgent;
    std::string address = localIp;
    mAnyAddress = address == "0.0.0.0" || address == "::";
    if (mAnyAddress) {
        address = firstAddress(address == "::");
    }
    mIpv4 = address.find(':') == std::string::npos;
    setLocalIpAddress(address);
    mLogLevel = logLevel;
    mLogFolder = empty(logFolder) || logLevel == -1 ? std::string() : std::string(logFolder);
    mLog.setUp(mLogFolder, mLogLevel);

    mUserAgent = std::make_unique<UserAgent>(*this, mUserAgentName, agentHandlers());
    mUserAgent->dum().setAppDialogSetFactory(std::make_unique<VantDialogSetFactory>(mAccounts, *this));
    mInviteEvents.attach(*mUserAgent, *this);
    mRegistrationEvents.attach(*mUserAgent, *this);
    mMessageEvents.attach(*mUserAgent, *this);
    mSubscriptionEvents.attach(*mUserAgent, *this, this);
    mRequests = std::make_unique<OutgoingRequests>(*mUserAgent);
    mProfileSwitches = std::make_unique<ProfileSwitches>(*mUserAgent);
    if (const int started = startMedia(); started != 0) {
        removeOpenedTransports();
        stopMedia();
        mRequests.reset();
        mProfileSwitches.reset();
        mUserAgent.reset();
        return started;
    }
    mUserAgent->start();
    mStopDialogThread = false;
    mDialogThread = std::thread([this] { runDialogThread(); });
    mInitialized = true;
    return 0;
}

int CallManager::getVersion(int* major, int* minor)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (major == nullptr || minor == nullptr) {
        return toInt(ApiResult::NullArgument);
    }
    *major = kVersionMajor;
    *minor = kVersionMinor;
    return 0;
}

// No account exists before the account operations come, so there is none to give it to.
int CallManager::setInstanceId(const char* text)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (empty(text)) {
        return toInt(ApiResult::NullArgument);
    }
    if (tooLong(text)) {
        return toInt(ApiResult::TextTooLong);
    }
    return 0;
}

bool CallManager::openTransports()
{
    std::lock_guard lock(mLock);
    if (mUserAgent == nullptr) {
        return false;
    }
    for (const auto& [port, name] : mPortTransportTable) {
        std::vector<bool> families;
        if (mAnyAddress) {
            families = {true, false};
        } else {
            families = {mIpv4};
        }
        for (const bool ipv4 : families) {
            sip::Tuple opened;
            if (mUserAgent->addTransport(name, ipv4, port, mAnyAddress, &opened) != AgentResult::Ok) {
                VT_LOG_ERROR << "cannot listen on " << name << " port " << port;
                removeOpenedTransports();
                return false;
            }
            mOpenedTransports[name].push_back(opened.transportId);
        }
    }
    return true;
}

int CallManager::transportPort()
{
    std::lock_guard lock(mLock);
    return mPortTransportTable.empty() ? 0 : mPortTransportTable.begin()->first;
}

std::string CallManager::logFileBase()
{
    std::lock_guard lock(mLock);
    return mLog.fileBase();
}

bool CallManager::initialized()
{
    std::lock_guard lock(mLock);
    return mInitialized;
}

void CallManager::removeOpenedTransports()
{
    for (const auto& [name, ids] : mOpenedTransports) {
        for (const auto id : ids) {
            mUserAgent->removeTransport(id);
        }
    }
    mOpenedTransports.clear();
}

// The calls that own usages come with the call operations; until then the user agent's
// own tables hold every call usage there is.
void CallManager::endAllUsages()
{
    VT_LOG_DEBUG << " EndAllUsageCmd: ";
    std::lock_guard lock(mLock);
    endAllSessions();
    // The registrars drop our bindings rather than keep them until they lapse.
    for (const auto& [id, account] : mAccounts)
        (void)mRequests->endRegistration(*account);
    mUserAgent->endStaleUsages();
}

void CallManager::runDialogThread()
{
    // The wait for work is outside the lock. Held through it, the lock was taken again the
    // moment it was let go, and a host call waiting for it could wait for ever (seen on a
    // machine with many cores: the destructor never got it).
    sip::Millis wait{0};
    while (!mStopDialogThread.load()) {
        mUserAgent->awaitWork(wait);
        std::lock_guard lock(mLock);
        if (mUserAgent->dumCanBeDeleted()) {
            return;
        }
        if (mDumShutdownWanted.exchange(false)) {
            mUserAgent->requestDumShutdown();
        }
        (void)mUserAgent->process(sip::Millis(0));
        wait = mUserAgent->idleWait(kDialogWait);
    }
}

std::int32_t CallManager::runMediaCommand(std::int32_t type)
{
    if (mMediaManager == nullptr) {
        return kMediaCommandNotRun;
    }
    auto command = std::make_unique<MediaManagerParameters>();
    command->type = type;
    return mMediaManager->postCommand(std::move(command));
}

int CallManager::startMedia()
{
    mMediaManager = std::make_unique<MediaManager>(this);
    mMediaManager->start();
    return runMediaCommand(kCreateMediaEngine) == 0 ? 0 : toInt(ApiResult::MediaEngineFailed);
}

void CallManager::stopMedia()
{
    if (mMediaManager == nullptr) {
        return;
    }
    (void)runMediaCommand(kReleaseMediaEngine);
    mMediaManager.reset();
}

// These three run on the stack thread as it sends (the decorator): they must not wait for
// the instance lock, whose holder may itself be waiting for the stack thread (a transport
// opened or removed while a request goes out).
bool CallManager::bindsAllInterfaces()
{
    return mAnyAddress.load();
}

void CallManager::setLocalIpAddress(const std::string& address)
{
    std::lock_guard lock(mAddressLock);
    mLocalIp = address;
}

void CallManager::postSendingSignaling(int /*sessionId*/, int /*accountId*/, std::string /*message*/)
{
    // Signalling copies are an account option: without accounts none is asked for.
}

std::string CallManager::localIpAddress()
{
    std::lock_guard lock(mAddressLock);
    return mLocalIp;
}

std::int32_t CallManager::createMediaEngine()
{
    auto media = std::make_unique<VantMedia>();
    if (media->initialize(mAudioEngine, mVideoEngine, mLogFolder.c_str(), mLogLevel) != 0) {
        return toInt(ApiResult::MediaEngineFailed);
    }
    mMedia = std::move(media);
    return 0;
}

void CallManager::releaseMediaEngine()
{
    mMedia.reset();
    // The engine opens its trace but never closes it: its file and writer thread would
    // outlive every instance.
    if (mLogLevel != -1) {
        MediaTrace::instance().close();
    }
}

std::int32_t CallManager::startVideoCapture() { return 0; }
void CallManager::stopVideoCapture() {}
void CallManager::selectCaptureDevice(std::int32_t /*device*/) {}
void CallManager::restartVideoCapture() {}

} // namespace Vantrel
