#pragma once
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/PagerMessageHandlers.hpp"
#include "sip/dum/PublicationPersistenceManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerPublication.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace sip {

class AcceptedSubscriptions;

/// The test application's event services: a presence agent (a user is open while it
/// has a registered contact; watchers get a NOTIFY when that changes), message-summary for the mailboxes given on the command
/// line (a NOTIFY to every subscriber when counts change, RFC 3842), and MESSAGE relay
/// to the first registered contact of the target, whose answer goes back to the sender.
/// Thread: dialog layer (setMailbox and the registration store's onAorModified from any
/// thread: they post).
class EventAgent final : public ServerSubscriptionHandler,
                         public ServerPagerMessageHandler,
                         public ClientPagerMessageHandler,
                         public ServerPublicationHandler,
                         public PublicationPersistenceManager::Observer,
                         public RegistrationStore::Observer,
                         public PublicationPersistenceManager::ETagMerger {
public:
    struct Mailbox {
        std::uint32_t newCount = 0;
        std::uint32_t oldCount = 0;
    };
    EventAgent(DialogUsageManager& dum, RegistrationStore* store, std::map<std::string, Mailbox> mailboxes,
               AcceptedSubscriptions& accepted);
    ~EventAgent() override;
    EventAgent(const EventAgent&) = delete;
    EventAgent& operator=(const EventAgent&) = delete;

    /// Registers the handlers with the layer and observes the registration store.
    void attach();
    /// New counts for user@host; subscribers are told.
    void setMailbox(const std::string& documentKey, Mailbox counts);

    void onNewSubscription(ServerSubscriptionHandle, const SipMessage& subscribe) override;
    void onTerminated(ServerSubscriptionHandle) override {}
    [[nodiscard]] bool hasDefaultExpires() const override { return true; }
    [[nodiscard]] std::uint32_t getDefaultExpires() const override { return 60; }
    [[nodiscard]] bool hasMinExpires() const override { return true; }
    [[nodiscard]] std::uint32_t getMinExpires() const override { return 30; }

    // Presence documents published (RFC 3903) are merged into the presence NOTIFYs.
    void onDocumentModified(bool sync, const PublishedDocument& document) override;
    void onDocumentRemoved(bool sync, const std::string& eventType, const std::string& documentKey,
                           const std::string& eTag, std::uint64_t lastUpdated) override;
    /// The first document copied, later tuples merged by id; elements of other namespaces
    /// under <presence> come from the newest document that has any.
    bool mergeETag(std::string& merged, std::string_view mergedType, std::string_view incoming,
                   std::string_view incomingType, bool firstDocument) override;

    /// A user's presence follows its bindings: open with the first, closed after the last.
    void onAorModified(const std::string& aor, const ContactList& contacts) override;

    void onMessageArrived(ServerPagerMessageHandle, const SipMessage& message) override;
    void onSuccess(ClientPagerMessageHandle, const SipMessage& status) override;
    void onFailure(ClientPagerMessageHandle, const SipMessage& status, PagerContents contents) override;

private:
    [[nodiscard]] std::string presenceOf(const std::string& documentKey, const SipMessage& subscribe);
    [[nodiscard]] std::string summaryOf(const std::string& documentKey);
    void relayAnswer(const ClientPagerMessageHandle& h, const SipMessage& status);
    void notifyPresence(const std::string& documentKey);

    DialogUsageManager& mDum;
    RegistrationStore* mStore;
    std::map<std::string, Mailbox> mMailboxes;   // user@host -> counts
    std::map<std::string, bool> mRegistered;   // user@host -> had a binding when last told
    std::map<const void*, ServerPagerMessageHandle> mRelays;   // our MESSAGE -> the one it relays
    AcceptedSubscriptions& mAccepted;
};

} // namespace sip
