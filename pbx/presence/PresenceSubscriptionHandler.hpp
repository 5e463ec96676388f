#pragma once

#include "pbx/auth/AuthMessages.hpp"
#include "pbx/auth/Dispatcher.hpp"
#include "pbx/presence/PresenceDocument.hpp"
#include "sip/dum/PublicationPersistenceManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerPublication.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"
#include "sip/util/Clock.hpp"

#include <memory>
#include <set>
#include <string>

namespace sip {
class DialogUsageManager;
}

namespace VantPBX {

/// PUBLISH of "presence" (RFC 3903): a user publishes, refreshes, changes and removes only
/// its own document (403 otherwise); the layer refuses a body that is no well-formed PIDF
/// with 400 and stores the accepted ones. Thread: dialog layer. Stateless.
class PresencePublicationHandler final : public sip::ServerPublicationHandler {
public:
    void onInitial(sip::ServerPublicationHandle h, const std::string& etag, const sip::SipMessage& publish,
                   std::uint32_t expires) override;
    void onRefresh(sip::ServerPublicationHandle h, const std::string& etag, const sip::SipMessage& publish,
                   std::uint32_t expires) override;
    void onUpdate(sip::ServerPublicationHandle h, const std::string& etag, const sip::SipMessage& publish,
                  std::uint32_t expires) override;
    void onRemoved(sip::ServerPublicationHandle h, const std::string& etag, const sip::SipMessage& publish,
                   std::uint32_t expires) override;
    void onExpired(const std::string& eventType, const std::string& documentKey, const std::string& etag) override;

private:
    static void checkPublisher(const char* callback, sip::ServerPublicationHandle& h, const std::string& etag,
                               const sip::SipMessage& publish, std::uint32_t expires);
};

/// The PBX as presence server of its users (RFC 3856): a watcher of a user gets the
/// documents the user published while registered, else a made-up one, "open" while
/// registered and "closed" while not (a binding no call can reach, `isReachable`, is no
/// registration); unknown or disabled users get 404 (asked of the
/// credential pool); watchers of another domain get 403. Every watcher is told when the
/// user registers, unregisters, publishes or a publication goes.
/// Thread: dialog layer, but the store observers (any thread), which only post to it.
/// Owns the publication handler; `onlineAors` is used on the dialog thread only.
class PresenceSubscriptionHandler final : public sip::ServerSubscriptionHandler,
                                          public sip::RegistrationStore::Observer,
                                          public sip::PublicationPersistenceManager::Observer {
public:
    /// Registers itself for "presence" subscriptions and publications with the layer
    /// (before it runs) and observes both stores.
    PresenceSubscriptionHandler(sip::DialogUsageManager& dum, sip::RegistrationStore& registrations,
                                Dispatcher& dispatcher);
    /// The layer (and its publication store) must be gone or stopped by then.
    ~PresenceSubscriptionHandler() override;
    PresenceSubscriptionHandler(const PresenceSubscriptionHandler&) = delete;
    PresenceSubscriptionHandler& operator=(const PresenceSubscriptionHandler&) = delete;

    /// Stops hearing of the stores, before the layer goes (nothing is posted to it after).
    void stopObserving();

    void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onTerminated(sip::ServerSubscriptionHandle h) override;
    void onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;

    void onAorModified(const std::string& aor, const sip::ContactList& contacts) override;
    void onDocumentModified(bool sync, const sip::PublishedDocument& document) override;
    void onDocumentRemoved(bool sync, const std::string& eventType, const std::string& documentKey,
                           const std::string& eTag, std::uint64_t lastUpdated) override;

    /// Whether the AOR has a live binding, and the latest expiry among them.
    struct Registration {
        bool registered = false;
        sip::SteadyTime latestExpiry{};
    };

private:
    void notifyPresence(sip::ServerSubscriptionHandle h, bool sendAcceptReject);
    void notifyPresenceNoPublication(sip::ServerSubscriptionHandle h, bool sendAcceptReject, const std::string& aor);
    /// A new watcher whose user's existence cannot be told now is asked to come back (503).
    void refuseForNow(sip::ServerSubscriptionHandle h, bool sendAcceptReject);
    void continueNotifyPresenceAfterUserExistsCheck(sip::ServerSubscriptionHandle h, bool sendAcceptReject,
                                                    const std::string& aor, bool userExists);
    bool sendPublishedPresence(sip::ServerSubscriptionHandle h, bool sendAcceptReject);
    void fabricateSimplePresence(sip::ServerSubscriptionHandle h, bool sendAcceptReject, const std::string& aor,
                                 bool online, sip::SteadyTime latestExpiry);
    bool checkRegistrationStateChanged(const std::string& aor, bool registered, sip::SteadyTime latestExpiry);
    void notifyKey(const std::string& documentKey);
    /// The SUBSCRIBE is not answered yet: its existence check still runs.
    [[nodiscard]] bool awaitsAnswer(const sip::ServerSubscriptionHandle& h) const;
    [[nodiscard]] Registration lookup(const std::string& aor);
    [[nodiscard]] static std::uint32_t remainingSeconds(sip::SteadyTime latestExpiry);

    sip::DialogUsageManager& mDum;
    sip::RegistrationStore& mRegistrations;
    Dispatcher& mDispatcher;
    std::set<std::string> mOnlineAors;   // canonical AOR texts (sip::Uri::aor)
    /// Watchers whose SUBSCRIBE waits for its existence check: they are told nothing
    /// before their answer, which then carries the state as it is by that time.
    std::set<std::weak_ptr<sip::ServerSubscription>, std::owner_less<>> mUnanswered;
    PidfMerger mMerger;
    std::unique_ptr<PresencePublicationHandler> mPublicationHandler;
};

} // namespace VantPBX
