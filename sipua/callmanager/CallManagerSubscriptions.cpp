// The non-call side of an instance: subscriptions to event packages, busy lamps from
// dialog-info, presence both ways, and MESSAGE outside calls.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/callmanager/TargetAddress.hpp"
#include "sipua/events/SipEventType.hpp"

#include "common/log/Logger.hpp"

#include <cstring>

namespace Vantrel {
namespace {

constexpr std::size_t kLongestName = 128;
constexpr std::size_t kLongestTarget = 1024;
constexpr int kLongestBody = 65536;
constexpr int kShortestTime = 60;
constexpr int kLongestTime = 3600;
constexpr int kFallbackTime = 600;

bool isEmpty(const char* text)
{
    return text == nullptr || *text == '\0';
}

bool longerThan(const char* text, std::size_t limit)
{
    return text != nullptr && std::strlen(text) > limit;
}

int subscriptionSeconds(int seconds)
{
    return seconds >= kShortestTime && seconds <= kLongestTime ? seconds : kFallbackTime;
}

const char* directionText(std::string_view direction)
{
    if (direction == "initiator")
        return "Call Initiator";
    if (direction == "recipient")
        return "Call Recipient";
    return "";
}

const char* stateText(std::string_view state)
{
    if (state == "trying")
        return "Call Trying";
    if (state == "proceeding")
        return "Call Proceeding";
    if (state == "early")
        return "Call Early";
    if (state == "confirmed")
        return "Call Confirmed";
    if (state == "terminated")
        return "Call Terminated";
    return "";
}

}  // namespace

int CallManager::addSupportedMimeType(const char* method, const char* type, const char* subtype)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(method) || isEmpty(type) || isEmpty(subtype))
        return toInt(ApiResult::NullArgument);
    if (sip::methodTypeOf(method) == sip::MethodType::Unknown)
        return toInt(ApiResult::UnknownMethod);
    const std::string mime = std::string(type) + "/" + subtype;
    auto& master = *mUserAgent->masterProfile();
    if (!master.isMimeTypeSupported(method, mime) || !master.supportedMimeTypes.contains(method))
        master.addSupportedMimeType(method, type, subtype);
    return 0;
}

int CallManager::setSubscriptionTime(int userId, int seconds)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    const auto account = operationAccount(userId, failure);
    if (account == nullptr)
        return failure;
    account->profile->subscriptionTime = subscriptionSeconds(seconds);
    return 0;
}

int CallManager::setPublicationTime(int userId, int seconds)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    const auto account = operationAccount(userId, failure);
    if (account == nullptr)
        return failure;
    account->profile->publicationTime = subscriptionSeconds(seconds);
    return 0;
}

int CallManager::setPresenceMode(int userId, int mode)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    const auto account = operationAccount(userId, failure);
    if (account == nullptr)
        return failure;
    if (mode != 1 && mode != 2)
        return toInt(ApiResult::SessionReplacesItself);
    account->presenceMode = mode;
    return 0;
}

int CallManager::presenceSubscribe(int userId, const char* target, const char* subject)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(target) || isEmpty(subject))
        return toInt(ApiResult::NullArgument);
    if (longerThan(target, kLongestName) || longerThan(subject, kLongestName))
        return toInt(ApiResult::TextTooLong);
    const auto account = findAccount(userId);
    if (account == nullptr)
        return toInt(ApiResult::NoSuchAccount);
    std::string uri;
    if (const int completed = completeTarget(*account, target, uri); completed != 0)
        return completed;
    return mRequests->subscribePresence(newDialogSet(userId), uri, subject);
}

int CallManager::subscribe(int userId, const char* target, const char* eventPackage)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(target) || isEmpty(eventPackage))
        return toInt(ApiResult::NullArgument);
    if (longerThan(target, kLongestTarget) || longerThan(eventPackage, kLongestName))
        return toInt(ApiResult::TextTooLong);
    const auto account = findAccount(userId);
    if (account == nullptr)
        return toInt(ApiResult::NoSuchAccount);
    std::string uri;
    if (const int completed = completeTarget(*account, target, uri); completed != 0)
        return completed;
    return mRequests->sendSubscribe(newDialogSet(userId), uri, eventPackage, account->profile->subscriptionTime);
}

int CallManager::unsubscribe(int userId, int subscribeId)
{
    std::lock_guard lock(mLock);
    if (int failure = 0; operationAccount(userId, failure) == nullptr)
        return failure;
    return mRequests->endSubscription(subscribeId);
}

int CallManager::presenceAcceptSubscribe(int userId, int subscribeId)
{
    std::lock_guard lock(mLock);
    if (int failure = 0; operationAccount(userId, failure) == nullptr)
        return failure;
    return mRequests->acceptPresenceSubscription(subscribeId);
}

int CallManager::presenceRejectSubscribe(int userId, int subscribeId)
{
    std::lock_guard lock(mLock);
    if (int failure = 0; operationAccount(userId, failure) == nullptr)
        return failure;
    return mRequests->rejectPresenceSubscription(subscribeId);
}

std::size_t CallManager::serverSubscriptionCount()
{
    std::lock_guard lock(mLock);
    return mUserAgent == nullptr ? 0 : mUserAgent->serverSubscriptions.size();
}

// The export names no account (user id 0): the lowest account answers, which is the only
// one a host in one-account mode has.
int CallManager::setPresenceStatus(int userId, int subscribeId, const char* statusText)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (userId == 0 && !mAccounts.empty())
        userId = mAccounts.begin()->first;
    const auto account = findAccount(userId);
    if (account == nullptr)
        return toInt(ApiResult::NoSuchAccount);
    const std::string note = statusText == nullptr ? std::string() : std::string(statusText);
    if (account->presenceMode != 0)
        return mRequests->publishPresence(newDialogSet(userId), account->profile->defaultFrom,
                                          static_cast<std::uint32_t>(account->profile->publicationTime), note);
    return mRequests->notifyPresence(subscribeId, account->profile->defaultFrom, note);
}

int CallManager::sendOutOfDialogMessage(int userId, const char* target, const char* mimeType, const char* subtype,
                                        const unsigned char* body, int length)
{
    std::lock_guard lock(mLock);
    if (!mInitialized)
        return toInt(ApiResult::NotInitialized);
    if (isEmpty(target) || isEmpty(mimeType) || isEmpty(subtype) || body == nullptr)
        return toInt(ApiResult::NullArgument);
    if (length > kLongestBody)
        return toInt(ApiResult::TooLarge);
    if (length < 0)
        return toInt(ApiResult::NullArgument);
    if (longerThan(target, kLongestTarget) || longerThan(mimeType, kLongestName) || longerThan(subtype, kLongestName))
        return toInt(ApiResult::TextTooLong);
    const auto account = findAccount(userId);
    if (account == nullptr)
        return toInt(ApiResult::NoSuchAccount);
    std::string uri;
    if (const int completed = completeTarget(*account, target, uri); completed != 0)
        return completed;
    return mRequests->sendOutOfDialogMessage(newDialogSet(userId), uri, mimeType, subtype,
                                             std::string_view(reinterpret_cast<const char*>(body),
                                                              static_cast<std::size_t>(length)));
}

void CallManager::onPresenceSubscribe(int accountId, int subscribeId, const std::string& displayName,
                                      const std::string& from, const std::string& subject)
{
    CallbackParameters* event = createEvent(accountId, SIP_PRESENCE_RECV_SUBSCRIBE);
    event->setSessionId(0);
    event->setSubject(subject.c_str());
    event->setCallerDisplayName(displayName.c_str());
    event->setCaller(from.c_str());
    event->setSubscribeId(subscribeId);
    postEvent(event);
}

int CallManager::processDialogInfoEvent(int accountId, const sip::SipMessage& notify)
{
    std::lock_guard lock(mLock);
    if (notify.body().empty())
        return 0;
    std::vector<sip::DialogInfoDialog> report;
    const BlfResult result = mBlf.applyBody(notify.body(), report);
    if (result == BlfResult::Malformed)
        return 0;
    if (result == BlfResult::VersionNotNext)
        return 1;
    VT_LOG_INFO << "processDialogInfoEvent: " << notify.body();
    for (const sip::DialogInfoDialog& dialog : report) {
        CallbackParameters* event = mEventPool.createStatusEvent(accountId, 0, SIP_DIALOG_STATE_UPDATED,
                                                                 "BLF Dialog State Updated", 0);
        event->setBLFDirection(directionText(dialog.direction));
        event->setBLFDialogId(dialog.id.c_str());
        event->setBLFDialogState(stateText(dialog.state));
        std::string target;
        if (sip::Uri identity; sip::Uri::parse(dialog.local.identity, identity))
            target = identity.aor();
        event->setBLFRemoteTarget(target.c_str());
        postEvent(event);
    }
    return 0;
}

}  // namespace Vantrel
