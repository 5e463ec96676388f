/*
 * Answers presence subscriptions and tells watchers when a user's registration or published
 * document changes. For a registered user the published document is sent, or a simple one made up
 * when there is none; for an unregistered user a check that the user exists runs first, away from
 * the dialog thread, and its answer decides between an offline document and a 404. mOnlineAors
 * remembers who was last seen registered, so that only real changes are announced, and mUnanswered
 * holds the subscriptions whose SUBSCRIBE waits for that check. Both sets are touched on the
 * dialog thread; store callbacks post their work there.
 */
#include "pbx/presence/PresenceSubscriptionHandler.hpp"

#include "common/log/Logger.hpp"
#include "pbx/b2bua/ReachableBindings.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/dum/Profile.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/message/Uri.hpp"

#include <strings.h>

#include <algorithm>
#include <chrono>

namespace VantPBX {
namespace {

constexpr std::string_view kEvent = "presence";
// Type of the documents made up here, and the fallback for a published one that comes without a
// type.
constexpr std::string_view kPidfType = "application/pidf+xml";

/// The address of record a document key (user@host) names; false when it is no URI.
bool aorOfKey(const std::string& key, std::string& aor)
{
    sip::Uri uri;
    if (!sip::Uri::parse("sip:" + key, uri))
        return false;
    aor = uri.aor();
    return true;
}

std::string keyOfAor(const std::string& aor)
{
    sip::Uri uri;
    if (!sip::Uri::parse(aor, uri))
        return {};
    return uri.user.empty() ? uri.host : uri.user + "@" + uri.host;
}

std::string hostOfKey(const std::string& key)
{
    // Splits at the last @, so one inside the user part does no harm; a key without any is taken
    // as a host.
    const auto at = key.rfind('@');
    return at == std::string::npos ? key : key.substr(at + 1);
}

} // namespace

// ---- publications ----

void PresencePublicationHandler::checkPublisher(const char* callback, sip::ServerPublicationHandle& h,
                                                const std::string& etag, const sip::SipMessage& publish,
                                                std::uint32_t expires)
{
    if (!h.isValid())
        return;
    const sip::Uri from = publish.from().uri;
    const std::string publisher = from.user + "@" + from.host;
    const std::string& key = h->getDocumentKey();
    const auto at = key.rfind('@');
    const bool own = at != std::string::npos && !from.user.empty() && key.compare(0, at, from.user) == 0 &&
                     ::strcasecmp(key.c_str() + at + 1, from.host.c_str()) == 0;
    if (!own) {
        VT_LOG_WARN << "PresencePublicationHandler::" << callback << ": etag=" << etag
                    << " rejected since thirdparty publication: dockey=" << key << " doesn't match publisher="
                    << publisher;
        h->reject(403);
        return;
    }
    VT_LOG_INFO << "PresencePublicationHandler::" << callback << ": etag=" << etag << ", expires=" << expires
                << ", msg=\n"
                << publish.brief();
}

// The four callbacks that carry a request share one check, so each later PUBLISH must prove its
// right again; the name passed on serves the log.
void PresencePublicationHandler::onInitial(sip::ServerPublicationHandle h, const std::string& etag,
                                           const sip::SipMessage& publish, std::uint32_t expires)
{
    checkPublisher("onInitial", h, etag, publish, expires);
}

void PresencePublicationHandler::onRefresh(sip::ServerPublicationHandle h, const std::string& etag,
                                           const sip::SipMessage& publish, std::uint32_t expires)
{
    checkPublisher("onRefresh", h, etag, publish, expires);
}

void PresencePublicationHandler::onUpdate(sip::ServerPublicationHandle h, const std::string& etag,
                                          const sip::SipMessage& publish, std::uint32_t expires)
{
    checkPublisher("onUpdate", h, etag, publish, expires);
}

void PresencePublicationHandler::onRemoved(sip::ServerPublicationHandle h, const std::string& etag,
                                           const sip::SipMessage& publish, std::uint32_t expires)
{
    // The entity tag is no credential: removing a user's state takes the right to publish it.
    checkPublisher("onRemoved", h, etag, publish, expires);
}

// An expiry comes with no request and no handle, so there is no publisher to check and no one to
// answer.
void PresencePublicationHandler::onExpired(const std::string&, const std::string&, const std::string& etag)
{
    VT_LOG_INFO << "PresencePublicationHandler::onExpired: etag=" << etag;
}

// ---- subscriptions ----

PresenceSubscriptionHandler::PresenceSubscriptionHandler(sip::DialogUsageManager& dum,
                                                         sip::RegistrationStore& registrations,
                                                         Dispatcher& dispatcher)
    : mDum(dum), mRegistrations(registrations), mDispatcher(dispatcher),
      mPublicationHandler(std::make_unique<PresencePublicationHandler>())
{
    mRegistrations.addObserver(this, sip::RegistrationStore::ObserverMode::AllChanges);
    mDum.publications().addObserver(this);
    auto& profile = *mDum.getMasterProfile();
    // Methods are added only where the profile lacks them, since it is shared with the other users
    // of the dialog layer.
    for (const char* method : {"PUBLISH", "SUBSCRIBE"})
        if (!profile.isMethodSupported(method))
            profile.addSupportedMethod(method);
    for (const char* method : {"PUBLISH", "SUBSCRIBE", "NOTIFY"})
        profile.addSupportedMimeType(method, "application", "pidf+xml");
    mDum.addServerSubscriptionHandler(kEvent, this);
    // The layer receives a bare pointer while this object keeps the ownership, so the handler must
    // stay alive as long as the layer may call it.
    mDum.addServerPublicationHandler(kEvent, mPublicationHandler.get());
}

PresenceSubscriptionHandler::~PresenceSubscriptionHandler()
{
    mRegistrations.removeObserver(this);
}

// Leaves both stores, whereas the destructor leaves just the registration store. Call it before
// destruction, while the dialog layer still exists.
void PresenceSubscriptionHandler::stopObserving()
{
    mRegistrations.removeObserver(this);
    mDum.publications().removeObserver(this);
}

PresenceSubscriptionHandler::Registration PresenceSubscriptionHandler::lookup(const std::string& aor)
{
    Registration registration;
    for (const auto& contact : mRegistrations.getContacts(aor)) {
        // A binding no call can reach shows no one available.
        if (contact.removed || !isReachable(contact))
            continue;
        registration.registered = true;
        // The latest expiry counts because the user stays available until the last binding lapses:
        // with bindings ending in 60 and 3600 seconds, the later one is kept.
        registration.latestExpiry = std::max(registration.latestExpiry, contact.regExpires);
    }
    return registration;
}

std::uint32_t PresenceSubscriptionHandler::remainingSeconds(sip::SteadyTime latestExpiry)
{
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(latestExpiry - sip::SteadyClock::instance().now());
    // Clamped before the cast: an expiry 5 seconds in the past gives 0 rather than wrapping to a
    // huge unsigned number. Fractions are cut, so 59.9 seconds count as 59.
    return static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0));
}

void PresenceSubscriptionHandler::onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    VT_LOG_INFO << "PresenceSubscriptionHandler::onNewSubscription: msg=\n" << subscribe.brief();
    // A watcher sees only the users of its own domain.
    const std::string watched = hostOfKey(h->getDocumentKey());
    // Compares the host of the From header with that of the watched key. A mismatch is answered at
    // once with 403 and starts no look-up.
    if (::strcasecmp(subscribe.from().uri.host.c_str(), watched.c_str()) != 0) {
        VT_LOG_WARN << "PresenceSubscriptionHandler::onNewSubscription: rejecting subscription to a user on another "
                       "domain: "
                    << h->getDocumentKey();
        (void)h->send(h->reject(403));
        return;
    }
    notifyPresence(h, true);
}

// True from the moment the existence check is queued for a new SUBSCRIBE until its answer is
// handled or the subscription ends.
bool PresenceSubscriptionHandler::awaitsAnswer(const sip::ServerSubscriptionHandle& h) const
{
    return mUnanswered.count(h.weak()) != 0;
}

// sendAcceptReject tells whether the SUBSCRIBE still needs its final response. When true, each
// path must accept or reject it, now or after the existence check; when false, the watcher was
// answered before and can merely be sent a NOTIFY.
void PresenceSubscriptionHandler::notifyPresence(sip::ServerSubscriptionHandle h, bool sendAcceptReject)
{
    if (!h.isValid())
        return;
    // RFC 6665 allows a NOTIFY before the 200, but phones take it for a stray request;
    // the pending answer sends the state instead.
    if (!sendAcceptReject && awaitsAnswer(h))
        return;
    std::string aor;
    if (!aorOfKey(h->getDocumentKey(), aor)) {
        VT_LOG_ERROR << "PresenceSubscriptionHandler::notifyPresence: problem creating aor for registration lookup: "
                     << h->getDocumentKey();
        if (sendAcceptReject)
            (void)h->send(h->reject(500));
        return;
    }
    const Registration registration = lookup(aor);
    if (!registration.registered) {
        notifyPresenceNoPublication(h, sendAcceptReject, aor);
        return;
    }
    // Recorded here so that the next registration event for this user is not mistaken for a change
    // from offline to online.
    mOnlineAors.insert(aor);
    VT_LOG_DEBUG << "PresenceSubscriptionHandler::notifyPresence: attempting to notify published presence for aor="
                 << aor;
    // A published document goes first; the simple one is made up only when nothing was sent.
    if (!sendPublishedPresence(h, sendAcceptReject))
        fabricateSimplePresence(h, sendAcceptReject, aor, true, registration.latestExpiry);
}

void PresenceSubscriptionHandler::notifyPresenceNoPublication(sip::ServerSubscriptionHandle h, bool sendAcceptReject,
                                                              const std::string& aor)
{
    VT_LOG_DEBUG << "PresenceSubscriptionHandler::notifyPresenceNoPublication: no publication for aor=" << aor
                 << ", registered=0";
    // Forgetting the user makes a later registration count as a change, which is what brings
    // watchers the online state.
    mOnlineAors.erase(aor);
    sip::Uri uri;
    (void)sip::Uri::parse(aor, uri);
    PresenceUserExists question;
    question.domain = uri.host;
    question.user = uri.user;
    sip::DialogUsageManager* dum = &mDum;
    // The two flags are copied out because answer is just a reference, and the work is posted
    // since subscriptions and both sets belong to the dialog thread.
    question.onAnswer = [this, dum, h, sendAcceptReject, aor](const PresenceUserExists& answer) {
        const bool exists = answer.exists;
        const bool failed = answer.failed;
        (void)dum->post([this, h, sendAcceptReject, aor, exists, failed] {
            // The mark goes before the handle is tested, so a subscription that ended meanwhile
            // leaves nothing behind. A check started for a plain NOTIFY leaves the mark alone and
            // gives way to the pending answer.
            if (sendAcceptReject)
                mUnanswered.erase(h.weak());
            else if (awaitsAnswer(h))
                return;   // told nothing before its answer
            // The watcher may have left while the check ran.
            if (!h.isValid() || h->isTerminated())
                return;
            if (failed) {
                VT_LOG_WARN << "PresenceSubscriptionHandler: the existence check of aor=" << aor << " failed";
                refuseForNow(h, sendAcceptReject);
                return;
            }
            continueNotifyPresenceAfterUserExistsCheck(h, sendAcceptReject, aor, exists);
        });
    };
    // The mark is set only for a question that was queued; after a refusal no answer would come to
    // remove it, and the watcher would get no further NOTIFY.
    if (mDispatcher.post(AuthMessage{std::move(question)}) == DispatchResult::Queued) {
        // The answer comes back through the layer's queue, after this returns.
        if (sendAcceptReject)
            mUnanswered.insert(h.weak());
        return;
    }
    // The pool is full or stopping: the watcher asks again later rather than waiting.
    VT_LOG_WARN << "PresenceSubscriptionHandler::notifyPresenceNoPublication: existence check refused for aor=" << aor;
    refuseForNow(h, sendAcceptReject);
}

void PresenceSubscriptionHandler::refuseForNow(sip::ServerSubscriptionHandle h, bool sendAcceptReject)
{
    // A watcher already answered keeps the state it was last told.
    if (!sendAcceptReject)
        return;
    // A 503 with Retry-After asks the watcher to try again in 5 seconds; a 404 would wrongly say
    // that the user does not exist.
    auto refusal = h->reject(503);
    refusal.set(sip::HeaderType::RetryAfter, "5");
    (void)h->send(std::move(refusal));
}

// Ends in one of three ways: the online state if the user is registered by now, an offline
// document if he exists without a registration, or a 404 if he is unknown.
void PresenceSubscriptionHandler::continueNotifyPresenceAfterUserExistsCheck(sip::ServerSubscriptionHandle h,
                                                                             bool sendAcceptReject,
                                                                             const std::string& aor, bool userExists)
{
    VT_LOG_DEBUG << "PresenceSubscriptionHandler::continueNotifyPresenceAfterUserExistsCheck: aor=" << aor
                 << ", userExists=" << (userExists ? 1 : 0);
    if (userExists) {
        // The user may have registered while the check ran, and a watcher still waiting for
        // its answer was not told: it gets the state as it is now.
        if (const Registration registration = lookup(aor); registration.registered) {
            if (!sendPublishedPresence(h, sendAcceptReject))
                fabricateSimplePresence(h, sendAcceptReject, aor, true, registration.latestExpiry);
            return;
        }
        mOnlineAors.erase(aor);
        // An unregistered user is shown as offline even if a published document is still stored.
        fabricateSimplePresence(h, sendAcceptReject, aor, false, {});
        return;
    }
    // A watcher accepted earlier hears nothing here, as there is no request left to reject.
    if (sendAcceptReject)
        (void)h->send(h->reject(404));
}

// Returns false before anything was sent, which lets the caller fall back to the simple document
// without answering the SUBSCRIBE twice.
bool PresenceSubscriptionHandler::sendPublishedPresence(sip::ServerSubscriptionHandle h, bool sendAcceptReject)
{
    std::string contentType;
    std::string body;
    if (!mDum.publications().getMergedETags(std::string(kEvent), h->getDocumentKey(), mMerger, contentType, body))
        return false;
    if (sendAcceptReject) {
        // The subscription turns active and the 200 goes out before the NOTIFY, since phones take
        // an earlier one for a stray request.
        h->setSubscriptionState(sip::SubscriptionState::Active);
        (void)h->send(h->accept(200));
    }
    (void)h->send(h->update(contentType.empty() ? std::string(kPidfType) : contentType, std::move(body)));
    return true;
}

void PresenceSubscriptionHandler::fabricateSimplePresence(sip::ServerSubscriptionHandle h, bool sendAcceptReject,
                                                          const std::string& aor, bool online,
                                                          sip::SteadyTime latestExpiry)
{
    // An offline user has no expiry to count down to.
    const std::uint32_t remaining = online ? remainingSeconds(latestExpiry) : 0;
    VT_LOG_INFO << "PresenceSubscriptionHandler::fabricateSimplePresence: aor=" << aor << ", online=" << (online ? 1 : 0)
                << ", maxRegExpires=" << remaining;
    std::string body = simplePresence(aor, h->getDocumentKey(), online, std::chrono::system_clock::now());
    if (sendAcceptReject) {
        h->setSubscriptionState(sip::SubscriptionState::Active);
        (void)h->send(h->accept(200));
    }
    auto notify = h->update(std::string(kPidfType), std::move(body));
    // With 600 seconds of registration left, a watcher whose subscription runs for 3600 is told
    // 698, so it asks again soon after the registration could lapse. Offline documents keep the
    // subscription's own time, and so do published ones, which do not pass here.
    if (online && latestExpiry != sip::SteadyTime{})
        adjustNotifyExpiresTime(notify, remaining);
    (void)h->send(std::move(notify));
}

// The refresh is accepted first, whatever the look-up finds. If the registration state turns out
// to have changed, all watchers of the user are notified; otherwise just this one gets a NOTIFY.
void PresenceSubscriptionHandler::onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    (void)subscribe;
    (void)h->send(h->accept(200));
    std::string aor;
    if (!aorOfKey(h->getDocumentKey(), aor))
        return;
    const Registration registration = lookup(aor);
    VT_LOG_INFO << "PresenceSubscriptionHandler::onRefresh: aor=" << aor
                << ", registered=" << (registration.registered ? 1 : 0)
                << ", maxRegExpires=" << (registration.registered ? remainingSeconds(registration.latestExpiry) : 0);
    // The change has already been sent to the user's watchers, so a second NOTIFY to this one
    // would be redundant.
    if (checkRegistrationStateChanged(aor, registration.registered, registration.latestExpiry))
        return;
    auto notify = h->neutralNotify();
    if (registration.registered)
        adjustNotifyExpiresTime(notify, remainingSeconds(registration.latestExpiry));
    (void)h->send(std::move(notify));
}

// Reacts to the two transitions between known and registered and returns whether there was one. A
// phone that merely renews its registration is known and registered, so it returns false and sends
// nothing.
bool PresenceSubscriptionHandler::checkRegistrationStateChanged(const std::string& aor, bool registered,
                                                                sip::SteadyTime latestExpiry)
{
    const bool known = mOnlineAors.count(aor) != 0;
    if (known && !registered) {
        mOnlineAors.erase(aor);
        VT_LOG_DEBUG << "PresenceSubscriptionHandler::checkRegistrationStateChanged: registration changed for aor="
                     << aor << ", no longer registered";
    } else if (!known && registered) {
        mOnlineAors.insert(aor);
        VT_LOG_DEBUG << "PresenceSubscriptionHandler::checkRegistrationStateChanged: registration changed for aor="
                     << aor << ", now registered";
    } else {
        VT_LOG_DEBUG << "PresenceSubscriptionHandler::checkRegistrationStateChanged: registration state unchanged for "
                        "aor="
                     << aor;
        return false;
    }
    // Subscriptions are filed by document key, hence the conversion. The lambda borrows the
    // arguments by reference, so it has to run within this call. mOnlineAors is already up to date
    // at this point.
    mDum.applyToServerSubscriptions(keyOfAor(aor), kEvent, [&](sip::ServerSubscriptionHandle h) {
        if (awaitsAnswer(h))
            return;   // its answer, once the existence check is back, tells the state
        // Going offline overrides a published document; coming online prefers it.
        if (!registered)
            fabricateSimplePresence(h, false, aor, false, {});
        else if (!sendPublishedPresence(h, false))
            fabricateSimplePresence(h, false, aor, true, latestExpiry);
    });
    return true;
}

// Goes through notifyPresence, so the registration is looked up afresh: a document changed for an
// unregistered user leads to the existence check and not straight to a NOTIFY with that document.
void PresenceSubscriptionHandler::notifyKey(const std::string& documentKey)
{
    mDum.applyToServerSubscriptions(documentKey, kEvent, [&](sip::ServerSubscriptionHandle h) {
        notifyPresence(h, false);
    });
}

void PresenceSubscriptionHandler::onTerminated(sip::ServerSubscriptionHandle h)
{
    // Without this, a subscription ending during its check would keep its mark until the answer
    // came. The late answer then finds the handle no longer usable and stops.
    mUnanswered.erase(h.weak());
    VT_LOG_INFO << "PresenceSubscriptionHandler::onTerminated: docKey=" << (h.isValid() ? h->getDocumentKey() : "");
}

void PresenceSubscriptionHandler::onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response)
{
    VT_LOG_INFO << "PresenceSubscriptionHandler::onError: docKey=" << (h.isValid() ? h->getDocumentKey() : "")
                << ", msg=\n"
                << response.brief();
}

// ---- store observers: any thread; the work moves to the dialog thread ----

void PresenceSubscriptionHandler::onAorModified(const std::string& aor, const sip::ContactList& contacts)
{
    // Judges by the contact list passed in rather than by a look-up, so the posted work describes
    // this very change. Removed, expired and unreachable bindings do not count.
    const auto now = sip::SteadyClock::instance().now();
    bool registered = false;
    // Stays at its default when no binding counts, which fabricateSimplePresence takes as no
    // expiry known.
    sip::SteadyTime latest{};
    for (const auto& contact : contacts) {
        if (contact.removed || contact.regExpires <= now || !isReachable(contact))
            continue;
        registered = true;
        latest = std::max(latest, contact.regExpires);
    }
    VT_LOG_DEBUG << "PresenceSubscriptionHandler::onAorModified: registration updated aor=" << aor
                 << ", registered=" << (registered ? 1 : 0);
    (void)mDum.post([this, aor, registered, latest] {
        VT_LOG_DEBUG << "PresenceServerRegStateChangeCommand: aor=" << aor << ", registered=" << (registered ? 1 : 0);
        (void)checkRegistrationStateChanged(aor, registered, latest);
    });
}

void PresenceSubscriptionHandler::onDocumentModified(bool, const sip::PublishedDocument& document)
{
    // A refresh without a body changes nothing a watcher sees.
    if (document.eventType != kEvent || document.body.empty())
        return;
    VT_LOG_DEBUG << "PresenceSubscriptionHandler::onDocumentModified: aor=" << document.documentKey
                 << ", eTag=" << document.eTag;
    // The key is copied because the document is a reference that may be gone by the time the
    // posted work runs.
    const std::string key = document.documentKey;
    (void)mDum.post([this, key] { notifyKey(key); });
}

void PresenceSubscriptionHandler::onDocumentRemoved(bool, const std::string& eventType, const std::string& documentKey,
                                                    const std::string& eTag, std::uint64_t)
{
    // Documents of other event packages share the store and do not concern presence watchers.
    // After a removal the watchers get what remains: the other published documents merged, or the
    // simple one.
    if (eventType != kEvent)
        return;
    VT_LOG_DEBUG << "PresenceSubscriptionHandler::onDocumentRemoved: aor=" << documentKey << ", eTag=" << eTag;
    (void)mDum.post([this, documentKey] { notifyKey(documentKey); });
}

} // namespace VantPBX
