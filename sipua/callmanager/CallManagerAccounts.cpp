// The accounts of an instance, their registrations and the instance-wide SIP settings.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/agent/MessageReading.hpp"
#include "sipua/agent/VantDialogSetFactory.hpp"
#include "sipua/callmanager/TargetAddress.hpp"
#include "sipua/events/ICallbackDispatcher.hpp"
#include "sipua/events/SipEventType.hpp"

#include "common/log/Logger.hpp"
#include "sip/message/MessageParser.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <cstring>
#include <thread>

namespace Vantrel {
namespace {

constexpr std::size_t kLongestName = 128;
constexpr std::size_t kLongestHost = 260;
constexpr std::size_t kLongestForwardTarget = 1024;
constexpr int kLongestRegistration = 3600;
constexpr int kFallbackRegistration = 90;
constexpr int kShortestSessionTimer = 90;
constexpr int kReopenAttempts = 20;
constexpr auto kReopenPause = std::chrono::milliseconds(100);

std::string textOf(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

bool longerThan(const char* text, std::size_t limit)
{
    return text != nullptr && std::strlen(text) > limit;
}

bool isEmpty(const char* text)
{
    return text == nullptr || *text == '\0';
}

/// The registration time a host asks for: up to an hour; anything longer (or negative)
/// gets 90 seconds, so that a lost account does not hold a binding for long.
std::uint32_t registrationTime(int seconds)
{
    return seconds < 0 || seconds > kLongestRegistration ? kFallbackRegistration : static_cast<std::uint32_t>(seconds);
}

}  // namespace

std::shared_ptr<UserInfo> CallManager::operationAccount(int userId, int& failure)
{
    if (!mInitialized) {
        failure = toInt(ApiResult::NotInitialized);
        return nullptr;
    }
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end()) {
        failure = toInt(ApiResult::NoSuchAccount);
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<UserAppDialogSet> CallManager::newDialogSet(int userId)
{
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end() || mUserAgent == nullptr)
        return nullptr;
    return std::make_shared<UserAppDialogSet>(mUserAgent->dum(), it->second, *this, userId);
}

int CallManager::setUser(const char* userName, const char* displayName, const char* authName, const char* password,
                         const char* transports, const char* userDomain, const char* sipServer, int sipServerPort,
                         const char* stunServer, int stunPort, const char* outboundServer, int outboundPort)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(userName) && isEmpty(authName))
        return toInt(ApiResult::NoUserOrAuthName);
    if (longerThan(transports, kLongestName) || longerThan(userName, kLongestName) ||
        longerThan(displayName, kLongestName) || longerThan(authName, kLongestName) ||
        longerThan(password, kLongestName) || longerThan(stunServer, kLongestHost) ||
        longerThan(userDomain, kLongestHost) || longerThan(sipServer, kLongestHost) ||
        longerThan(outboundServer, kLongestHost))
        return toInt(ApiResult::TextTooLong);
    const std::string server = textOf(sipServer);
    if (!server.empty() && (sipServerPort < 1 || sipServerPort > 65535))
        return toInt(ApiResult::SipServerPortInvalid);
    if (mOneAccount && !mAccounts.empty())
        return toInt(ApiResult::AccountExists);
    const std::string key = isEmpty(userName) ? textOf(authName) : textOf(userName);
    const std::string domain = textOf(userDomain);
    for (const auto& [id, account] : mAccounts) {
        if (boost::iequals(account->profile->defaultFrom.uri.user, key) && boost::iequals(account->profile->domain, domain))
            return toInt(ApiResult::AccountExists);
    }

    if (!isEmpty(transports)) {
        mPortTransportTable.clear();
        if (const int parsed = parseTransports(transports, mPortTransportTable); parsed != 0)
            return parsed;
    }
    if (mPortTransportTable.size() != 1)
        return toInt(ApiResult::InvalidTransports);
    const std::string transport = boost::to_upper_copy(mPortTransportTable.begin()->second);
    const bool encrypted = transport == "VERS";
    if (!mOneAccount && encrypted)
        return toInt(ApiResult::VersNeedsOneAccount);
    if (encrypted && mEncryption == nullptr) {
        // Before the transport opens: no datagram of it may pass unenciphered.
        mEncryption = std::make_unique<ExEncryption>();
        mUserAgent->setDatagramEncryption(*mEncryption);
    }
    if (mOpenedTransports.empty() && !reopenTransports())
        return toInt(ApiResult::TransportsNotOpened);
    const int encryptedPort = encrypted ? transportPort() : 0;

    sip::NameAddr address;
    if (buildAccountAddress(key, domain, server, sipServerPort, localIpAddress(), !mIpv4, transportPort(), address) != 0)
        return toInt(ApiResult::InvalidSipAddress);

    auto account = std::make_shared<UserInfo>(mUserAgent->masterProfile());
    account->userId = ++mNextUserId;
    account->transport = transport;
    account->encryptedTransportPort = encryptedPort;
    account->stunServer = textOf(stunServer);
    account->stunServerPort = stunPort;
    account->profile->configure(address, key, textOf(displayName), textOf(authName), textOf(password), domain, server,
                                sipServerPort, textOf(outboundServer), outboundPort);
    if (transport == "TCP" || transport == "TLS")
        account->profile->setDefaults(true);
    mAccounts.emplace(account->userId, account);
    mDispatcher->start();
    // The tones callers key reach the host as events; the engine does not play them out.
    {
        std::lock_guard notices(mNoticeLock);
        mTakesNotices = mUserAgent != nullptr;
    }
    if (mMedia != nullptr && mMedia->getVoiceEngine() != nullptr)
        (void)mMedia->getVoiceEngine()->setDtmfDetection(1, this, &CallManager::onDtmfDetected, 0);
    VT_LOG_INFO << "account " << account->userId << " added: " << address.uri.toString() << " over " << transport;
    return account->userId;
}

// Each account's profile is a copy of the master profile taken when the account was made:
// the call settings switched later for the whole instance reach the accounts made before.
void CallManager::syncAccountProfiles()
{
    const sip::MasterProfile& master = *mUserAgent->masterProfile();
    for (const auto& [id, account] : mAccounts) {
        sip::UserProfile& profile = *account->profile;
        profile.uacReliableProvisionalMode = master.uacReliableProvisionalMode;
        profile.uasReliableProvisionalMode = master.uasReliableProvisionalMode;
        profile.defaultSessionTime = master.defaultSessionTime;
        profile.sessionTimerRefresher = master.sessionTimerRefresher;
    }
}

void CallManager::removeUser(int userId)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return;
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end())
        return;
    // Its calls first: their media goes and their dialogs end (no event: the host asked).
    std::vector<int> calls;
    for (const auto& [sessionId, session] : mSessions)
        if (session->userId == userId)
            calls.push_back(sessionId);
    for (const int sessionId : calls) {
        const int key = findSession(sessionId)->inviteHandleKey;
        removeSession(sessionId);
        (void)mRequests->endCall(key);
    }
    const std::shared_ptr<UserInfo> account = it->second;
    endSessionsOf(userId);
    mAccounts.erase(it);
    (void)mRequests->endRegistration(*account);
    if (mAccounts.empty())
        removeOpenedTransports();
    VT_LOG_INFO << "account " << userId << " removed";
}

int CallManager::registerServer(int userId, int expires, int retryTimes)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end())
        return toInt(ApiResult::NoSuchAccount);
    UserInfo& account = *it->second;
    if (account.registering)
        return 0;
    account.registering = true;
    const std::uint32_t seconds = registrationTime(expires);
    account.profile->registerExpires = static_cast<int>(seconds);
    account.profile->registerRetryLimit = retryTimes;
    account.profile->defaultRegistrationTime = seconds;
    account.profile->defaultMaxRegistrationTime = 0;
    const int sent = mRequests->sendRegister(newDialogSet(userId));
    if (sent != 0)
        account.registering = false;
    return sent;
}

int CallManager::refreshRegistration(int userId, int expires)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end())
        return toInt(ApiResult::NoSuchAccount);
    if (expires != 0) {
        const std::uint32_t seconds = registrationTime(expires);
        it->second->profile->registerExpires = static_cast<int>(seconds);
        it->second->profile->defaultRegistrationTime = seconds;
        it->second->profile->defaultMaxRegistrationTime = 0;
    }
    removeOpenedTransports();
    if (!reopenTransports())
        return toInt(ApiResult::TransportsNotOpened);
    it->second->registering = true;
    return mRequests->sendRegister(newDialogSet(userId));
}

// A port closed a moment ago may still be held while the stack lets go of it (the
// transactions that used it end first), so the opening is tried for up to two seconds.
bool CallManager::reopenTransports()
{
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        if (openTransports())
            return true;
        std::this_thread::sleep_for(kReopenPause);
    }
    return false;
}

int CallManager::unRegisterServer(int userId)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end())
        return toInt(ApiResult::NoSuchAccount);
    if (!it->second->registering)
        return 0;
    it->second->registering = false;
    return mRequests->endRegistration(*it->second);
}

int CallManager::enableReliableProvisional(bool enable)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    mReliableProvisional = enable;
    const int result = mProfileSwitches->enableReliableProvisional(enable);
    syncAccountProfiles();
    return result;
}

int CallManager::setFeatureHeaderMode(unsigned char mode)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    mUserAgent->featureHeaders().setImsServiceHeaders(mode != 0);
    return 0;
}

void CallManager::setProfileFlag(bool enable)
{
    std::lock_guard lock(mLock);
    if (mInitialized)
        mUserAgent->outboundDecorator().setEnabled(enable ? 1 : 0);
}

void CallManager::enableReceivedSignalingEvent(bool enable)
{
    std::lock_guard lock(mLock);
    if (mInitialized)
        mReceivedSignalingEvent = enable;
}

int CallManager::enableCallForward(int userId, bool busyOnly, const char* forwardTo)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(forwardTo))
        return toInt(ApiResult::EmptyTarget);
    if (longerThan(forwardTo, kLongestForwardTarget))
        return toInt(ApiResult::TextTooLong);
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end())
        return toInt(ApiResult::NoSuchAccount);
    const ExtensionProfile& profile = *it->second->profile;
    std::string target;
    if (const int normalised = normaliseTarget(forwardTo, profile.sipServer, profile.sipServerPort, profile.domain, target);
        normalised != 0)
        return normalised;
    sip::NameAddr contact;
    if (!sip::NameAddr::parse(target, contact))
        return toInt(ApiResult::InvalidSipAddress);
    it->second->forwardBusyOnly = busyOnly;
    it->second->forwardTargets = {contact};
    return 0;
}

int CallManager::disableCallForward(int userId)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    const auto it = mAccounts.find(userId);
    if (it == mAccounts.end())
        return toInt(ApiResult::NoSuchAccount);
    it->second->forwardBusyOnly = false;
    it->second->forwardTargets.clear();
    return 0;
}

int CallManager::enbaleSessionTimer(int seconds, int refresher)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (seconds < kShortestSessionTimer)
        return toInt(ApiResult::SessionTimerTooShort);
    (void)mProfileSwitches->setSessionTimer(static_cast<std::uint32_t>(seconds), refresher);
    syncAccountProfiles();
    return 0;
}

int CallManager::disableSessionTimer()
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    mProfileSwitches->clearSessionTimer();
    syncAccountProfiles();
    return 0;
}

int CallManager::setDoNotDisturb(int userId, bool state)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    const auto account = operationAccount(userId, failure);
    if (account == nullptr)
        return failure;
    account->doNotDisturb = state;
    return 0;
}

int CallManager::enableMessageSummary(int userId, bool state)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    const auto account = operationAccount(userId, failure);
    if (account == nullptr)
        return failure;
    account->subscribeMessageSummary = state;
    return 0;
}

int CallManager::setSipKeepAliveTime(int seconds)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    const auto value = static_cast<std::uint32_t>(std::max(seconds, 0));
    mUserAgent->masterProfile()->keepAliveTimeForDatagram = value;
    mUserAgent->masterProfile()->keepAliveTimeForStream = value;
    return 0;
}

int CallManager::getSipMessageHeaderValue(const char* message, const char* headerName, char* buffer, int size)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (headerName == nullptr || buffer == nullptr)
        return toInt(ApiResult::NullArgument);
    if (size <= 0)
        return toInt(ApiResult::BufferTooSmall);
    auto parsed = std::make_unique<sip::SipMessage>();
    if (message == nullptr || !sip::MessageParser::parse(std::string_view(message), *parsed).ok()) {
        buffer[size - 1] = '\0';
        return toInt(ApiResult::NotASipMessage);
    }
    const int result = getHeaderValue(headerName, buffer, static_cast<std::size_t>(size), std::move(parsed));
    buffer[size - 1] = '\0';
    return result;
}

int CallManager::addSipMessageHeader(const char* headerName, const char* value)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(headerName))
        return toInt(ApiResult::EmptyHeaderName);
    if (isEmpty(value))
        return toInt(ApiResult::EmptyHeaderValue);
    return static_cast<int>(mUserAgent->featureHeaders().addHeader(FeatureHeaders::kAllMessages, headerName, value));
}

int CallManager::clearAddedSipMessageHeaders()
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    mUserAgent->featureHeaders().clearAddedHeaders();
    return 0;
}

int CallManager::modifySipMessageHeader(const char* headerName, const char* value)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(headerName))
        return toInt(ApiResult::EmptyHeaderName);
    if (isEmpty(value))
        return toInt(ApiResult::EmptyHeaderValue);
    return static_cast<int>(mUserAgent->featureHeaders().modifyHeader(headerName, value));
}

int CallManager::clearModifiedSipMessageHeaders()
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    mUserAgent->featureHeaders().clearModifiedHeaders();
    return 0;
}

std::shared_ptr<sip::UserProfile> CallManager::getIncomingUserProfile(const sip::SipMessage& request)
{
    std::lock_guard lock(mLock);
    if (const auto id = chooseAccount(request)) {
        if (const auto account = findAccount(*id))
            return account->profile;
    }
    VT_LOG_INFO << "getIncomingUserProfile: no matching provider profile found, creating appropriate extension "
                   "UserProfile";
    auto profile = std::make_shared<sip::UserProfile>(*mUserAgent->masterProfile());
    const sip::NameAddr from = request.from();
    profile->defaultFrom = sip::NameAddr(sip::Uri::fromString(from.uri.aor()));
    profile->defaultFrom.displayName = from.displayName;
    return profile;
}

std::shared_ptr<UserInfo> CallManager::findAccount(int accountId)
{
    std::lock_guard lock(mLock);
    const auto it = mAccounts.find(accountId);
    return it == mAccounts.end() ? nullptr : it->second;
}

std::optional<int> CallManager::chooseAccount(const sip::SipMessage& request)
{
    std::lock_guard lock(mLock);
    return VantDialogSetFactory(mAccounts, *this).chooseAccount(request);
}

CallbackParameters* CallManager::createEvent(int accountId, int eventType)
{
    return mEventPool.createCallbackEvent(accountId, eventType);
}

void CallManager::reportAccountSignaling(int accountId, const sip::SipMessage& message)
{
    if (!mReceivedSignalingEvent.load())
        return;
    CallbackParameters* event = createEvent(accountId, SIP_RECV_SIGNALING);
    event->setSessionId(0);
    event->setSignaling(message.encode().c_str());
    postEvent(event);
}

void CallManager::onRegisterSuccess(int accountId)
{
    std::lock_guard lock(mLock);
    postEvent(mEventPool.createStatusEvent(accountId, 0, SIP_REGISTER_SUCCESS, "", 200));
    const auto account = findAccount(accountId);
    if (account && account->subscribeMessageSummary)
        (void)mRequests->subscribeMessageSummary(newDialogSet(accountId));
}

void CallManager::onRegisterFailure(int accountId, const sip::SipMessage& response)
{
    std::lock_guard lock(mLock);
    const auto account = findAccount(accountId);
    if (account == nullptr)
        return;
    if (response.statusCode() == 439) {
        account->registering = true;
        if (mRequests->sendRegister(newDialogSet(accountId)) == 0)
            return;
    }
    account->registering = false;
    const std::string reason(response.reason());
    postEvent(mEventPool.createStatusEvent(accountId, 0, SIP_REGISTER_FAILURE, reason.c_str(), response.statusCode()));
}

UserAgentHandlers CallManager::agentHandlers()
{
    UserAgentHandlers handlers = mInviteEvents.handlers();
    handlers.clientRegistration = &mRegistrationEvents;
    handlers.clientPager = &mMessageEvents;
    handlers.serverPager = &mMessageEvents;
    handlers.outOfDialog = &mMessageEvents;
    handlers.clientSubscription = &mSubscriptionEvents;
    handlers.serverSubscription = &mSubscriptionEvents;
    return handlers;
}

}  // namespace Vantrel
