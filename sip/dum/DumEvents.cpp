// The dialog usage manager's part for event usages: subscriptions (RFC 6665) and
// pager messages (RFC 3428).
#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/dum/PagerMessageHandlers.hpp"
#include "sip/dum/ReferTo.hpp"
#include "sip/dum/ServerPagerMessage.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/dum/TransactionBridge.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

EventUsages& DialogUsageManager::events() const
{
    if (!mEvents)
        const_cast<DialogUsageManager*>(this)->mEvents = std::make_shared<EventUsages>();
    return *mEvents;
}

void DialogUsageManager::setEventSettings(const EventSettings& settings) { events().settings = settings; }

void DialogUsageManager::addServerSubscriptionHandler(std::string_view event, ServerSubscriptionHandler* handler)
{
    events().serverHandlers[std::string(event)] = handler;
    mProfile->addSupportedMethod("SUBSCRIBE");
    if (std::find(mProfile->allowedEvents.begin(), mProfile->allowedEvents.end(), event) ==
        mProfile->allowedEvents.end())
        mProfile->allowedEvents.emplace_back(event);
}

void DialogUsageManager::addClientSubscriptionHandler(std::string_view event, ClientSubscriptionHandler* handler)
{
    events().clientHandlers[std::string(event)] = handler;
    mProfile->addSupportedMethod("NOTIFY");
}

ServerSubscriptionHandler* DialogUsageManager::getServerSubscriptionHandler(std::string_view event) const
{
    return events().serverHandler(event);
}

ClientSubscriptionHandler* DialogUsageManager::getClientSubscriptionHandler(std::string_view event) const
{
    return events().clientHandler(event);
}

void DialogUsageManager::setClientPagerMessageHandler(ClientPagerMessageHandler* handler)
{
    events().clientPagerHandler = handler;
}

void DialogUsageManager::setServerPagerMessageHandler(ServerPagerMessageHandler* handler)
{
    events().serverPagerHandler = handler;
    mProfile->addSupportedMethod("MESSAGE");
}

SipMessage DialogUsageManager::makeSubscription(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                                std::string_view event, std::uint32_t expires,
                                                std::shared_ptr<AppDialogSet> app)
{
    if (!profile)
        profile = mProfile;
    SipMessage request = makeOutOfDialogRequest(target, profile, "SUBSCRIBE");
    request.set(HeaderType::CSeq, std::to_string(mCSeqSeed) + " SUBSCRIBE");
    request.set(HeaderType::Event, std::string(event));
    request.set(HeaderType::Expires, std::to_string(expires));
    const std::string accept = mProfile->acceptValue("NOTIFY");
    if (!accept.empty())
        request.set(HeaderType::Accept, accept);
    if (!app)
        app = std::make_shared<AppDialogSet>(*this);
    DialogSet& set = addDialogSet(std::make_unique<DialogSet>(*this, std::string(request.callId()),
                                                              std::string(request.fromTag()), std::move(app),
                                                              std::move(profile)));
    ClientSubscriptionHandler* handler = events().clientHandler(event);
    if (handler)
        set.pendingSubscription = makeUsage<ClientSubscription>(*this, set, *handler, request, expires);
    return request;
}

ClientPagerMessageHandle DialogUsageManager::makePagerMessage(const NameAddr& target,
                                                              std::shared_ptr<UserProfile> profile,
                                                              std::shared_ptr<AppDialogSet> app)
{
    if (!profile)
        profile = mProfile;
    SipMessage request = makeOutOfDialogRequest(target, profile, "MESSAGE");
    if (!app)
        app = std::make_shared<AppDialogSet>(*this);
    DialogSet& set = addDialogSet(std::make_unique<DialogSet>(*this, std::string(request.callId()),
                                                              std::string(request.fromTag()), std::move(app),
                                                              std::move(profile)));
    set.pagerMessage = makeUsage<ClientPagerMessage>(*this, set, std::move(request));
    return set.pagerMessage->getHandle();
}

bool DialogUsageManager::sendEventRequest(SipMessage& request, DialogSet* set, DumResult& result)
{
    if (request.methodType() != MethodType::Subscribe)
        return false;
    if (!set || !set->pendingSubscription) {
        result = DumResult::NotFound;   // no handler for its event package
        return true;
    }
    set->pendingSubscription->start(std::move(request));
    result = DumResult::Ok;
    return true;
}

void DialogUsageManager::applyToServerSubscriptions(std::string_view documentKey, std::string_view event,
                                                    const std::function<void(ServerSubscriptionHandle)>& fn)
{
    for (const auto& subscription : events().find(event, documentKey))
        if (!subscription->isTerminated())
            fn(subscription->getHandle());
}

void DialogUsageManager::endAllServerSubscriptions(SubscriptionEndReason reason)
{
    for (const auto& subscription : events().all())
        subscription->end(reason);
}

bool DialogUsageManager::handleNewEventRequest(TransactionId id, const SipMessage& request, const Tuple& local)
{
    if (request.methodType() == MethodType::Subscribe) {
        handleNewSubscribe(id, request, local);
        return true;
    }
    if (request.methodType() == MethodType::Publish) {
        handlePublish(id, request);
        return true;
    }
    if (request.methodType() == MethodType::Refer) {
        ReferTarget target;
        if (!parseReferTo(request, target)) {
            reply(id, request, 400, "Bad Refer-To");
            return true;
        }
        if (!events().serverHandler("refer"))
            return false;   // to the out-of-dialog handler
        handleNewRefer(id, request, local);
        return true;
    }
    if (request.methodType() == MethodType::Message && events().serverPagerHandler) {
        if (request.body().size() > events().settings.maxMessageBodyBytes) {
            reply(id, request, 413);
            return true;
        }
        if (events().openPagers.size() >= mSettings.maxDialogSets) {
            SipMessage busy = makeResponse(request, 503, {}, makeTag());
            busy.set(HeaderType::RetryAfter, std::to_string(events().settings.retryAfterSeconds));
            sendResponse(id, std::move(busy));
            return true;
        }
        auto pager = makeUsage<ServerPagerMessage>(*this, id, request);
        try {
            pager->start();
        } catch (...) {
            if (!pager->isAnswered())
                (void)pager->send(pager->reject(500));
            throw;
        }
        return true;
    }
    if (request.methodType() == MethodType::Notify &&
        (!request.has(HeaderType::Event) || !request.has(HeaderType::SubscriptionState))) {
        reply(id, request, 400, !request.has(HeaderType::Event) ? "Missing Event" : "Missing Subscription-State");
        return true;
    }
    return false;
}

bool DialogUsageManager::subscribeExpires(TransactionId id, const SipMessage& request,
                                          ServerSubscriptionHandler& handler, std::uint32_t& expires)
{
    std::uint64_t asked = 0;
    if (request.has(HeaderType::Expires)) {
        if (!request.number(HeaderType::Expires, 0xffffffffu, asked)) {
            reply(id, request, 400, "Bad Expires");
            return false;
        }
    } else {
        asked = handler.hasDefaultExpires() ? handler.getDefaultExpires() : events().settings.defaultSubscriptionExpires;
    }
    // RFC 6665 section 4.2.1.1: too brief an interval gets 423 naming the least one.
    if (asked > 0 && handler.hasMinExpires() && asked < handler.getMinExpires()) {
        SipMessage response = makeResponse(request, 423, {}, request.toTag().empty() ? makeTag() : "");
        response.set(HeaderType::MinExpires, std::to_string(handler.getMinExpires()));
        sendResponse(id, std::move(response));
        return false;
    }
    if (handler.hasMaxExpires() && asked > handler.getMaxExpires())
        asked = handler.getMaxExpires();
    expires = static_cast<std::uint32_t>(asked);
    return true;
}

void DialogUsageManager::handleNewSubscribe(TransactionId id, const SipMessage& request, const Tuple& local)
{
    ParamValue event;
    const bool hasEvent = request.first(HeaderType::Event, event);
    if (!hasEvent && events().settings.missingEventStatus != 489) {
        reply(id, request, events().settings.missingEventStatus, "Missing Event");
        return;
    }
    ServerSubscriptionHandler* handler = hasEvent ? events().serverHandler(event.value) : nullptr;
    if (!handler) {
        // RFC 6665 section 8.2.2: the packages we serve.
        SipMessage response = makeResponse(request, 489, {}, makeTag());
        response.set(HeaderType::AllowEvents, events().allowEvents());
        sendResponse(id, std::move(response));
        return;
    }
    std::uint32_t expires = 0;
    if (!subscribeExpires(id, request, *handler, expires))
        return;
    NameAddr contact;
    if (!request.first(HeaderType::Contact, contact) || contact.star) {
        reply(id, request, 400, "Missing Contact");
        return;
    }
    const Uri& target = request.requestUri();
    const std::string key = target.user.empty() ? target.host : target.user + "@" + target.host;
    if (mDialogSets.size() >= mSettings.maxDialogSets || events().countFor(key) >= events().settings.maxSubscriptionsPerAor) {
        SipMessage busy = makeResponse(request, 503, {}, makeTag());
        busy.set(HeaderType::RetryAfter, std::to_string(events().settings.retryAfterSeconds));
        sendResponse(id, std::move(busy));
        return;
    }
    std::shared_ptr<AppDialogSet> app = newAppDialogSet(request);
    std::shared_ptr<UserProfile> profile = app->selectUASUserProfile(request);
    if (!profile)
        profile = mProfile;
    DialogSet& set = addDialogSet(
        std::make_unique<DialogSet>(*this, std::string(request.callId()), makeTag(), std::move(app), profile));
    Dialog& dialog = set.addDialog();
    dialog.initFromRequest(request, request.to());
    dialog.localContact.uri.scheme = request.requestUri().scheme == "sips" ? "sips" : "sip";
    dialog.localContact.uri.user = request.requestUri().user;
    TransactionBridge::fillContact(dialog.localContact, local);
    if (set.app())
        dialog.appDialog = set.app()->createAppDialog(request);
    // A subscriber reachable only over its own connection hears its NOTIFYs there.
    rememberInboundFlow(set, id, request);
    startServerSubscription(id, request, dialog, *handler, expires, false);
    dialogSetMayBeFinished(&set);
}

void DialogUsageManager::startServerSubscription(TransactionId id, const SipMessage& request, Dialog& dialog,
                                                 ServerSubscriptionHandler& handler, std::uint32_t expires,
                                                 bool fromRefer)
{
    auto subscription = makeUsage<ServerSubscription>(*this, dialog, handler, request, expires);
    subscription->onOpened(id);
    dialog.serverSubscriptions.push_back(subscription);
    events().add(subscription);
    try {
        subscription->start(fromRefer);
    } catch (...) {
        if (!subscription->isTerminated())
            (void)subscription->send(subscription->reject(500));
        throw;
    }
}

bool DialogUsageManager::handleInDialogEventRequest(TransactionId id, const SipMessage& request, const Tuple& local)
{
    const MethodType method = request.methodType();
    if (method == MethodType::Refer) {
        DialogSet* set = findDialogSet(request.callId(), request.toTag());
        Dialog* dialog = set ? set->findDialog(request.fromTag()) : nullptr;
        if (!dialog) {
            reply(id, request, 481);
            return true;
        }
        if (!dialog->acceptRemoteCSeq(request)) {
            reply(id, request, 500, "Lower CSeq");
            return true;
        }
        handleInDialogRefer(id, request, *dialog);
        return true;
    }
    if (method != MethodType::Subscribe && method != MethodType::Notify)
        return false;
    ParamValue event;
    const bool hasEvent = request.first(HeaderType::Event, event);
    if (method == MethodType::Notify && (!hasEvent || !request.has(HeaderType::SubscriptionState))) {
        reply(id, request, 400, !hasEvent ? "Missing Event" : "Missing Subscription-State");
        return true;
    }
    const std::string_view eventId = event.params.get("id");
    DialogSet* set = findDialogSet(request.callId(), request.toTag());
    if (!set) {
        reply(id, request, 481);
        return true;
    }
    Dialog* dialog = set->findDialog(request.fromTag());
    if (dialog && !dialog->acceptRemoteCSeq(request)) {
        reply(id, request, 500, "Lower CSeq");
        return true;
    }
    if (method == MethodType::Notify) {
        std::shared_ptr<ClientSubscription> subscription;
        ClientSubscription::Binding binding = ClientSubscription::Binding::None;
        if (dialog)
            for (const auto& c : dialog->clientSubscriptions)
                if (c->matches(event.value, eventId) && !c->isTerminated())
                    subscription = c;
        if (!subscription) {
            // RFC 6665 section 4.1.2.4: a NOTIFY may come before the 2xx, or from another fork.
            std::shared_ptr<ClientSubscription> origin = set->pendingSubscription;
            // A REFER's subscription lives in the REFER's dialog only: it never forks, so
            // a NOTIFY naming it from another tag is not from the party we referred.
            if (!origin)
                for (const auto& d : set->dialogs())
                    for (const auto& c : d->clientSubscriptions)
                        if (c->matches(event.value, eventId) && !c->implicitRefer)
                            origin = c;
            if (!origin || !origin->matches(event.value, eventId)) {
                reply(id, request, 481);
                return true;
            }
            // RFC 6665 section 5.4.9: a fork we will not keep is told its subscription does
            // not exist, so that its notifier removes it (a 503 would only have it retry).
            if (origin != set->pendingSubscription) {
                std::size_t forks = 0;
                for (const auto& d : set->dialogs())
                    for (const auto& c : d->clientSubscriptions)
                        if (c->matches(event.value, eventId) && !c->isTerminated())
                            ++forks;
                if (forks >= events().settings.maxSubscriptionForks) {
                    reply(id, request, 481, "Too many forks");
                    return true;
                }
            }
            // A NOTIFY refused for its extensions or body leaves the subscription unbound
            // and makes no dialog: the notifier may send it again, corrected.
            if (!checkExtensionsAndContent(id, request))
                return true;
            if (!dialog) {
                dialog = &set->addDialog();
                dialog->initFromRequest(request, request.to());
            }
            if (origin == set->pendingSubscription) {
                origin->bind(*dialog);
                subscription = origin;
                binding = ClientSubscription::Binding::Pending;
            } else {
                subscription = origin->forkFor(*dialog);
                binding = ClientSubscription::Binding::Fork;
            }
        } else if (!checkExtensionsAndContent(id, request)) {
            return true;
        }
        subscription->onNotify(id, request, binding);
        return true;
    }
    // SUBSCRIBE in a dialog: a refresh, or a new subscription in an existing dialog.
    if (!dialog) {
        reply(id, request, 481);
        return true;
    }
    for (const auto& s : std::vector<std::shared_ptr<ServerSubscription>>(dialog->serverSubscriptions)) {
        if (s->getEventType() != event.value || s->getId() != eventId || s->isTerminated())
            continue;
        // The subscription's own handler: an in-dialog REFER's may be the layer's quiet one,
        // with no handler registered for the package.
        std::uint32_t expires = 0;
        if (!subscribeExpires(id, request, s->handler(), expires))
            return true;
        NameAddr contact;
        contact.uri.scheme = "sip";
        contact.uri.user = dialog->localNameAddr().uri.user;
        TransactionBridge::fillContact(contact, local);
        dialog->localContact = contact;
        dialog->refreshTarget(request);
        s->onSubscribe(id, request, expires);
        return true;
    }
    ServerSubscriptionHandler* handler = hasEvent ? events().serverHandler(event.value) : nullptr;
    if (!handler) {
        SipMessage response = makeResponse(request, 489);
        response.set(HeaderType::AllowEvents, events().allowEvents());
        sendResponse(id, std::move(response));
        return true;
    }
    std::uint32_t expires = 0;
    if (!subscribeExpires(id, request, *handler, expires))
        return true;
    if (expires == 0) {
        reply(id, request, 481);   // unsubscribing from nothing
        return true;
    }
    // Each new id in the dialog is a subscription of its own, bounded per dialog: the
    // Request-URI is our Contact, which every dialog with us may share.
    if (dialog->serverSubscriptions.size() >= events().settings.maxSubscriptionsPerDialog) {
        SipMessage busy = makeResponse(request, 503);
        busy.set(HeaderType::RetryAfter, std::to_string(events().settings.retryAfterSeconds));
        sendResponse(id, std::move(busy));
        return true;
    }
    startServerSubscription(id, request, *dialog, *handler, expires, false);
    return true;
}

} // namespace sip
