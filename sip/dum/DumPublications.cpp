// The dialog usage manager's part for PUBLISH (RFC 3903 section 6).
#include "sip/dum/ClientPublication.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/dum/PublicationPersistenceManager.hpp"
#include "sip/dum/ServerPublication.hpp"
#include "sip/message/PresenceContents.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

namespace {

std::uint64_t wallSeconds(const Clock& clock)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count());
}

/// Bodies the layer understands must parse before they are stored: a document with a
/// DTD, external entities or an entity bomb never is.
bool bodyParses(const SipMessage& request)
{
    const std::string_view type = trim(request.contentType().substr(0, request.contentType().find(';')));
    if (iequals(type, "application/pidf+xml")) {
        PidfContents pidf;
        return PidfContents::parse(request.body(), pidf);
    }
    if (iequals(type, "application/dialog-info+xml")) {
        DialogInfoContents info;
        return DialogInfoContents::parse(request.body(), info);
    }
    return true;
}

} // namespace

void DialogUsageManager::addServerPublicationHandler(std::string_view event, ServerPublicationHandler* handler)
{
    events().publicationHandlers[std::string(event)] = handler;
    mProfile->addSupportedMethod("PUBLISH");
}

void DialogUsageManager::setPublicationPersistenceManager(PublicationPersistenceManager* store)
{
    events().publications = store;
}

PublicationPersistenceManager& DialogUsageManager::publications()
{
    EventUsages& e = events();
    if (e.publications)
        return *e.publications;
    if (!e.ownPublications)
        e.ownPublications = std::make_shared<InMemorySyncPubDb>(e.settings.maxPublicationsPerAor);
    return *e.ownPublications;
}

void DialogUsageManager::setClientPublicationHandler(ClientPublicationHandler* handler)
{
    events().clientPublicationHandler = handler;
}

ClientPublicationHandle DialogUsageManager::makePublication(const NameAddr& target,
                                                            std::shared_ptr<UserProfile> profile,
                                                            std::string contentType, std::string body,
                                                            std::string_view event, std::uint32_t expires)
{
    if (!profile)
        profile = mProfile;
    SipMessage request = makeOutOfDialogRequest(target, profile, "PUBLISH");
    request.set(HeaderType::Event, std::string(event));
    auto publication = makeUsage<ClientPublication>(*this, profile, std::move(request), std::move(contentType),
                                                           std::move(body), expires);
    events().clientPublications[publication.get()] = publication;
    publication->start();
    return publication->getHandle();
}

void DialogUsageManager::armPublicationExpiry(const std::string& event, const std::string& key,
                                              const std::string& eTag, std::uint32_t expires)
{
    auto& timers = events().publicationTimers;
    timers[{event, key, eTag}] = scheduleTimer(std::chrono::seconds(expires), [this, event, key, eTag] {
        events().publicationTimers.erase({event, key, eTag});
        PublicationPersistenceManager& store = publications();
        for (const auto& d : store.getDocuments(event, key)) {
            // A refresh moved the document to a new ETag and a later expiry.
            if (d.eTag != eTag || d.expirationTime > wallSeconds(mClock))
                continue;
            (void)store.removeDocument(event, key, eTag, d.lastUpdated);
            const auto it = events().publicationHandlers.find(event);
            if (it != events().publicationHandlers.end() && it->second)
                it->second->onExpired(event, key, eTag);
        }
    });
}

void DialogUsageManager::cancelPublicationExpiry(const std::string& event, const std::string& key,
                                                 const std::string& eTag)
{
    auto& timers = events().publicationTimers;
    const auto it = timers.find({event, key, eTag});
    if (it == timers.end())
        return;
    cancelTimer(it->second);
    timers.erase(it);
}

void DialogUsageManager::handlePublish(TransactionId id, const SipMessage& request)
{
    EventUsages& e = events();
    ParamValue event;
    const auto handlerIt = request.first(HeaderType::Event, event) ? e.publicationHandlers.find(event.value)
                                                                   : e.publicationHandlers.end();
    if (handlerIt == e.publicationHandlers.end() || !handlerIt->second) {
        SipMessage response = makeResponse(request, 489, {}, makeTag());
        std::string allowed;
        for (const auto& [name, h] : e.publicationHandlers)
            allowed += (allowed.empty() ? "" : ", ") + name;
        response.set(HeaderType::AllowEvents, allowed);
        sendResponse(id, std::move(response));
        return;
    }
    ServerPublicationHandler& handler = *handlerIt->second;
    std::uint64_t expires = handler.getDefaultExpires();
    if (request.has(HeaderType::Expires) && !request.number(HeaderType::Expires, 0xffffffffu, expires)) {
        reply(id, request, 400, "Bad Expires");
        return;
    }
    if (expires > 0 && expires < handler.getMinExpires()) {
        SipMessage response = makeResponse(request, 423, {}, makeTag());
        response.set(HeaderType::MinExpires, std::to_string(handler.getMinExpires()));
        sendResponse(id, std::move(response));
        return;
    }
    expires = std::min<std::uint64_t>(expires, handler.getMaxExpires());
    const Uri& target = request.requestUri();
    const std::string key = target.user.empty() ? target.host : target.user + "@" + target.host;
    const std::string ifMatch(trim(request.raw(HeaderType::SipIfMatch)));
    const bool hasBody = !request.body().empty();
    if (hasBody && !bodyParses(request)) {
        reply(id, request, 400, "Bad body");
        return;
    }
    PublicationPersistenceManager& store = publications();
    PublishedDocument previous;
    if (!ifMatch.empty()) {
        bool found = false;
        for (auto& d : store.getDocuments(event.value, key))
            if (d.eTag == ifMatch) {
                previous = std::move(d);
                found = true;
            }
        // RFC 3903 section 6 step 4: an ETag we do not hold.
        if (!found) {
            reply(id, request, 412);
            return;
        }
    } else if (!hasBody || expires == 0) {
        reply(id, request, 400, hasBody ? "Initial PUBLISH with Expires 0" : "Missing body");
        return;
    }
    const std::string eTag = expires == 0 ? ifMatch : makeTag();
    auto publication = makeUsage<ServerPublication>(request, event.value, key, eTag);
    const auto seconds = static_cast<std::uint32_t>(expires);
    if (ifMatch.empty())
        handler.onInitial(publication->getHandle(), eTag, request, seconds);
    else if (expires == 0)
        handler.onRemoved(publication->getHandle(), eTag, request, seconds);
    else if (!hasBody)
        handler.onRefresh(publication->getHandle(), eTag, request, seconds);
    else
        handler.onUpdate(publication->getHandle(), eTag, request, seconds);
    if (publication->rejectStatus() >= 300) {
        reply(id, request, publication->rejectStatus());
        return;
    }
    const std::uint64_t now = wallSeconds(mClock);
    if (expires == 0) {
        (void)store.removeDocument(event.value, key, ifMatch, now);
        cancelPublicationExpiry(event.value, key, ifMatch);
        SipMessage response = makeResponse(request, 200, {}, makeTag());
        response.set(HeaderType::Expires, "0");
        sendResponse(id, std::move(response));
        return;
    }
    PublishedDocument document;
    document.eventType = event.value;
    document.documentKey = key;
    document.eTag = eTag;
    document.expirationTime = now + expires;
    document.lastUpdated = now;
    document.contentType = hasBody ? std::string(request.contentType()) : previous.contentType;
    document.body = hasBody ? std::string(request.body()) : previous.body;
    // The new ETag replaces the one the request named (RFC 3903 section 6 step 7).
    const bool stored = ifMatch.empty() ? store.addUpdateDocument(document) : store.replaceDocument(document, ifMatch);
    if (!stored) {
        SipMessage busy = makeResponse(request, 503, {}, makeTag());
        busy.set(HeaderType::RetryAfter, std::to_string(e.settings.retryAfterSeconds));
        sendResponse(id, std::move(busy));
        return;
    }
    if (!ifMatch.empty())
        cancelPublicationExpiry(event.value, key, ifMatch);
    armPublicationExpiry(event.value, key, eTag, seconds);
    SipMessage response = makeResponse(request, 200, {}, makeTag());
    response.set(HeaderType::SipETag, eTag);
    response.set(HeaderType::Expires, std::to_string(expires));
    sendResponse(id, std::move(response));
}

} // namespace sip
