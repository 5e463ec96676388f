/*
 * Answers watchers' presence subscriptions, notifies them, and publishes an entity's own state.
 * Watchers are found by key in presenceSubscribers, publications by the entity's URI in
 * presencePublications. The layer's subscription calls that accept, reject or update only build a
 * message; send is what puts it on the wire.
 */
#include "sipua/requests/OutgoingRequests.hpp"

#include "sipua/presence/PresenceDocument.hpp"

#include "sip/dum/ClientPublication.hpp"
#include "sip/dum/ServerSubscription.hpp"

namespace Vantrel {

namespace {

constexpr const char* kPidfType = "application/pidf+xml";

}  // namespace

int OutgoingRequests::answerPresenceSubscription(int key, bool accept)
{
    // A key that is unknown and one whose subscription has ended give the same code. The entry
    // itself is left in the table.
    const auto found = mAgent.presenceSubscribers.find(key);
    if (found == mAgent.presenceSubscribers.end() || !found->second.isValid())
        return kNoPresenceSubscription;
    sip::ServerSubscription& subscription = *found->second.get();
    const sip::DumResult sent = subscription.send(accept ? subscription.accept(202) : subscription.reject(403));
    return sent == sip::DumResult::Ok ? kRequestOk : kRequestRefused;
}

int OutgoingRequests::acceptPresenceSubscription(int key) { return answerPresenceSubscription(key, true); }

int OutgoingRequests::rejectPresenceSubscription(int key) { return answerPresenceSubscription(key, false); }

int OutgoingRequests::notifyPresence(int key, const sip::NameAddr& entity, std::string_view note)
{
    const auto found = mAgent.presenceSubscribers.find(key);
    if (found == mAgent.presenceSubscribers.end() || !found->second.isValid())
        return kNoPresenceSubscription;
    sip::ServerSubscription& subscription = *found->second.get();
    // The document is built afresh for each NOTIFY from the note and the entity; no earlier state
    // is kept here.
    const std::string body = buildNotifyPresence(note, entity).encode();
    return subscription.send(subscription.update(kPidfType, body)) == sip::DumResult::Ok ? kRequestOk
                                                                                          : kRequestRefused;
}

int OutgoingRequests::publishPresence(const std::shared_ptr<UserAppDialogSet>& account, const sip::NameAddr& entity,
                                      std::uint32_t expires, std::string_view note)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    if (!info || !info->profile)
        return kRequestRefused;
    // Made before the choice below, as both the update and a new publication carry it. Only one of
    // the two runs, so the body is moved just once.
    std::string body = buildPublishPresence(note, entity).encode();
    // The URI text is the table's key, so a display name plays no part in finding the live
    // publication.
    const std::string uri = entity.uri.toString();
    // One publication per entity: a later status refreshes it with the new document.
    if (const auto live = mAgent.presencePublications.find(uri);
        live != mAgent.presencePublications.end() && live->second.isValid())
        return live->second->update(kPidfType, std::move(body)) == sip::DumResult::Ok ? kRequestOk : kRequestRefused;
    // Reached when the entity has no publication or its handle is no longer valid. expires is used
    // only here; an update passes just the type and the document.
    const sip::ClientPublicationHandle publication =
        mAgent.dum().makePublication(entity, info->profile, kPidfType, std::move(body), "presence", expires);
    if (!publication.isValid())
        return kRequestRefused;
    // Stored only once the handle is known to be valid. It replaces a dead handle under the same
    // URI, and the next call for this entity will update it.
    mAgent.presencePublications[uri] = publication;
    return kRequestOk;
}

}  // namespace Vantrel
