#include "sipua/handlers/SubscriptionEvents.hpp"

#include "sipua/agent/DialogSetKey.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/handlers/MessageEvents.hpp"
#include "sipua/presence/PresenceDocument.hpp"

#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/message/MultipartContents.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace Vantrel {
namespace {

constexpr int kBadRequest = 400;
constexpr const char* kDefaultSubject = "Hello.";

/// The first token of a header value ("active;expires=60" -> "active"), lower case.
std::string firstToken(std::string_view value)
{
    std::string text(value.substr(0, value.find(';')));
    boost::algorithm::trim(text);
    boost::algorithm::to_lower(text);
    return text;
}

std::string methodOfCSeq(const sip::SipMessage& message)
{
    const sip::CSeq* cseq = message.cseq();
    return cseq == nullptr ? std::string() : cseq->method;
}

}  // namespace

std::string eventPackageOf(const sip::SipMessage& message)
{
    return firstToken(message.raw(sip::HeaderType::Event));
}

bool parseSipfragStatus(std::string_view body, int& statusCode, std::string& reason)
{
    sip::SipFragContents fragment;
    fragment.text = std::string(body.substr(0, body.find_first_of("\r\n")));
    const int code = fragment.statusCode();
    if (code < 100)
        return false;
    statusCode = code;
    reason = fragment.text.size() > 12 ? fragment.text.substr(12) : std::string();
    boost::algorithm::trim(reason);
    return true;
}

void SubscriptionEvents::reportTransferNotice(int accountId, const sip::SipMessage& notify)
{
    int statusCode = 0;
    std::string reason;
    if (mCalls != nullptr && parseSipfragStatus(notify.body(), statusCode, reason))
        mCalls->onTransferNotify(accountId, getDialogSetKey(notify), statusCode, reason);
}

std::optional<int> SubscriptionEvents::accountOf(const sip::ClientSubscriptionHandle& subscription) const
{
    const sip::ClientSubscription* usage = subscription.get();
    if (usage == nullptr)
        return std::nullopt;
    const auto* own = dynamic_cast<const UserAppDialogSet*>(usage->dialogSet().app().get());
    if (own == nullptr || mAccounts->findAccount(own->accountId()) == nullptr)
        return std::nullopt;
    return own->accountId();
}

void SubscriptionEvents::onUpdatePending(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify, bool)
{
    onNotify(subscription, notify);
}

void SubscriptionEvents::onUpdateActive(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify, bool)
{
    onNotify(subscription, notify);
}

void SubscriptionEvents::onUpdateExtension(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify,
                                           bool)
{
    onNotify(subscription, notify);
}

void SubscriptionEvents::reportPresence(int accountId, int type, const sip::SipMessage& message,
                                        const std::string& caller, const std::string& note)
{
    CallbackParameters* event = mAccounts->createEvent(accountId, type);
    event->setCallerDisplayName(message.from().displayName.c_str());
    event->setCaller(caller.c_str());
    event->setStatusText(note.c_str());
    mAccounts->postEvent(event);
}

void SubscriptionEvents::onPresenceNotify(int accountId, const sip::SipMessage& notify)
{
    if (notify.body().empty())
        return;
    const std::string from = notify.from().uri.toString();
    const std::string state = firstToken(notify.raw(sip::HeaderType::SubscriptionState));
    if (state == "terminated") {
        reportPresence(accountId, SIP_PRESENCE_OFFLINE, notify, from, {});
        return;
    }
    if (state != "active")
        return;
    std::string entity;
    std::string note;
    std::string activity;
    const bool open = parsePresenceDocument(notify.contentType(), notify.body(), entity, note, activity);
    std::string caller = from;
    if (sip::Uri uri; sip::Uri::parse(entity, uri) && !uri.user.empty())
        caller = uri.toString();
    reportPresence(accountId, open ? SIP_PRESENCE_ONLINE : SIP_PRESENCE_OFFLINE, notify, caller, note);
}

void SubscriptionEvents::onNotify(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify)
{
    const auto accountId = accountOf(subscription);
    sip::ClientSubscription* usage = subscription.get();
    if (!accountId || usage == nullptr)
        return;
    if (!notify.has(sip::HeaderType::Event)) {
        (void)usage->rejectUpdate(kBadRequest);
        return;
    }
    const int key = getDialogSetKey(notify);
    const std::string package = eventPackageOf(notify);
    if (package == "message-summary") {
        (void)usage->acceptUpdate(200);
        (void)reportMessageSummary(*mAccounts, *accountId, notify.body());
    } else if (package == "dialog") {
        const int refresh = mAccounts->processDialogInfoEvent(*accountId, notify);
        (void)usage->acceptUpdate(200);
        if (refresh == 1)
            (void)usage->requestRefresh();
    } else if (package == "refer") {
        // The transfer's progress belongs to its call; a NOTIFY for a call we no longer
        // know is refused.
        if (mAgent->outgoingSessions.contains(key) || mAgent->incomingSessions.contains(key)) {
            (void)usage->acceptUpdate(200);
            reportTransferNotice(*accountId, notify);
        } else {
            (void)usage->rejectUpdate(kBadRequest);
        }
    } else if (package == "presence") {
        (void)usage->acceptUpdate(200);
        onPresenceNotify(*accountId, notify);
    } else {
        (void)usage->acceptUpdate(200);
        CallbackParameters* event = mAccounts->createEvent(*accountId, SIP_RECV_SUBSCRIPTION_NOTIFY);
        event->setSignaling(notify.encode().c_str());
        event->setMessageData(reinterpret_cast<const unsigned char*>(notify.body().data()),
                              static_cast<int>(notify.body().size()));
        event->setSubscribeId(key);
        mAccounts->postEvent(event);
    }
    mAgent->clientSubscriptions[key] = subscription;
    mAccounts->reportAccountSignaling(*accountId, notify);
}

void SubscriptionEvents::onNewSubscription(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify)
{
    mAgent->clientSubscriptions[getDialogSetKey(notify)] = subscription;
}

int SubscriptionEvents::onRequestRetry(sip::ClientSubscriptionHandle subscription, int, const sip::SipMessage& response)
{
    if (!accountOf(subscription))
        return -1;
    const int status = response.statusCode();
    if (methodOfCSeq(response) == "SUBSCRIBE" && status >= 400 && status <= 699)
        return -1;
    return 0;
}

void SubscriptionEvents::onTerminated(sip::ClientSubscriptionHandle subscription, const sip::SipMessage* message)
{
    if (message == nullptr)
        return;
    const auto accountId = accountOf(subscription);
    if (sip::ClientSubscription* usage = subscription.get())
        usage->end();
    if (!accountId)
        return;
    const int key = getDialogSetKey(*message);
    if (message->raw(sip::HeaderType::Event) == "dialog") {
        (void)mAccounts->processDialogInfoEvent(*accountId, *message);
        return;
    }
    const std::string method = methodOfCSeq(*message);
    if (method == "SUBSCRIBE") {
        mAgent->clientSubscriptions.erase(key);
        const int status = message->statusCode();
        if (status >= 400 && status <= 700) {
            CallbackParameters* event = mAccounts->createEvent(*accountId, SIP_SUBSCRIPTION_FAILURE);
            event->setSubscribeId(key);
            event->setStatusCode(status);
            mAccounts->postEvent(event);
            mAccounts->reportAccountSignaling(*accountId, *message);
        }
        return;
    }
    if (method != "NOTIFY")
        return;
    const bool known = mAgent->clientSubscriptions.erase(key) > 0;
    const std::string package = eventPackageOf(*message);
    if (package == "presence" && firstToken(message->raw(sip::HeaderType::SubscriptionState)) == "terminated") {
        reportPresence(*accountId, SIP_PRESENCE_OFFLINE, *message, message->from().uri.aor(), {});
        mAccounts->reportAccountSignaling(*accountId, *message);
        return;
    }
    if (package == "refer") {
        // The last NOTIFY of a transfer ends its subscription and carries its outcome.
        if (mAgent->outgoingSessions.contains(key) || mAgent->incomingSessions.contains(key))
            reportTransferNotice(*accountId, *message);
        return;
    }
    if (package == "message-summary" || !known)
        return;
    CallbackParameters* event = mAccounts->createEvent(*accountId, SIP_SUBSCRIPTION_TERMINATED);
    event->setSubscribeId(key);
    mAccounts->postEvent(event);
    mAccounts->reportAccountSignaling(*accountId, *message);
}

void SubscriptionEvents::onNewSubscription(sip::ServerSubscriptionHandle subscription,
                                           const sip::SipMessage& subscribe)
{
    sip::ServerSubscription* usage = subscription.get();
    if (usage == nullptr)
        return;
    if (!subscribe.has(sip::HeaderType::Event)) {
        (void)usage->send(usage->reject(kBadRequest));
        return;
    }
    const auto accountId = mAccounts->chooseAccount(subscribe);
    if (!accountId)
        return;
    const int key = getDialogSetKey(subscribe);
    mAgent->serverSubscriptions[key] = subscription;
    if (eventPackageOf(subscribe) == "presence") {
        std::string subject = kDefaultSubject;
        if (subscribe.has(sip::HeaderType::Subject))
            subject = std::string(subscribe.raw(sip::HeaderType::Subject));
        mAgent->presenceSubscribers[key] = subscription;
        const sip::NameAddr from = subscribe.from();
        mAccounts->onPresenceSubscribe(*accountId, key, from.displayName, from.uri.aor(), subject);
    }
    mAccounts->reportAccountSignaling(*accountId, subscribe);
}

void SubscriptionEvents::onTerminated(sip::ServerSubscriptionHandle subscription)
{
    // Matched by handle, not key: a later SUBSCRIBE of the same dialog set may have taken
    // the key. Entries whose usage went without this call are dropped with it.
    std::erase_if(mAgent->serverSubscriptions,
                  [&](const auto& entry) { return entry.second == subscription || !entry.second.isValid(); });
    for (auto it = mAgent->presenceSubscribers.begin(); it != mAgent->presenceSubscribers.end(); ++it) {
        if (it->second == subscription) {
            mAgent->presenceSubscribers.erase(it);
            return;
        }
    }
}

}  // namespace Vantrel
