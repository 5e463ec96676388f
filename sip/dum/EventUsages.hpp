#pragma once
#include "sip/dum/EventSettings.hpp"
#include "sip/dum/Handle.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace sip {

class ClientPagerMessageHandler;
class ClientSubscriptionHandler;
class ServerPagerMessage;
class ServerPublicationHandler;
class ClientPublication;
class ClientPublicationHandler;
class PublicationPersistenceManager;
class InMemorySyncPubDb;
class ServerPagerMessageHandler;
class ServerSubscription;
class ServerSubscriptionHandler;

/// What the dialog layer keeps for the event usages: the handlers per event package,
/// the live server subscriptions by event and document key (for applying a change to
/// every subscriber of a resource and for the per-resource bound), and the bounds.
/// Thread: dialog layer. Owned by the DialogUsageManager; holds the subscriptions weakly.
class EventUsages {
public:
    EventSettings settings;
    std::map<std::string, ServerSubscriptionHandler*, std::less<>> serverHandlers;
    std::map<std::string, ClientSubscriptionHandler*, std::less<>> clientHandlers;
    ClientPagerMessageHandler* clientPagerHandler = nullptr;
    ServerPagerMessageHandler* serverPagerHandler = nullptr;
    std::map<std::string, ServerPublicationHandler*, std::less<>> publicationHandlers;
    PublicationPersistenceManager* publications = nullptr;   // else ownPublications
    std::shared_ptr<InMemorySyncPubDb> ownPublications;
    ClientPublicationHandler* clientPublicationHandler = nullptr;
    std::map<const ClientPublication*, std::shared_ptr<ClientPublication>> clientPublications;
    /// The expiry timer of each stored publication by event, document key and ETag: a
    /// refresh or removal cancels its predecessor's, so a peer refreshing in a loop holds one.
    std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> publicationTimers;
    /// MESSAGEs received and not answered yet.
    std::map<const ServerPagerMessage*, std::shared_ptr<ServerPagerMessage>> openPagers;

    [[nodiscard]] ServerSubscriptionHandler* serverHandler(std::string_view event) const;
    [[nodiscard]] ClientSubscriptionHandler* clientHandler(std::string_view event) const;
    /// "a, b, c" of the packages we serve, for Allow-Events.
    [[nodiscard]] std::string allowEvents() const;

    void add(const std::shared_ptr<ServerSubscription>& subscription);
    void remove(const ServerSubscription* subscription);
    /// Out-of-dialog subscriptions of a document key: those in a dialog are bounded per
    /// dialog, and their key is our Contact, which a resource's key may share.
    [[nodiscard]] std::size_t countFor(const std::string& documentKey) const;
    /// Live subscriptions of an event and document key (every event when event is empty).
    [[nodiscard]] std::vector<std::shared_ptr<ServerSubscription>> find(std::string_view event,
                                                                       std::string_view documentKey) const;
    [[nodiscard]] std::vector<std::shared_ptr<ServerSubscription>> all() const;

private:
    // document key -> subscriptions of every event
    std::map<std::string, std::vector<std::weak_ptr<ServerSubscription>>, std::less<>> mByKey;
    // document key -> the out-of-dialog ones among them
    std::map<std::string, std::vector<std::weak_ptr<ServerSubscription>>, std::less<>> mOutOfDialogByKey;
};

} // namespace sip
