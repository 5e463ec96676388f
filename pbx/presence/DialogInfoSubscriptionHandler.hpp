#pragma once

#include "pbx/b2bua/CallAdmission.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/DialogEventStateManager.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"
#include "sip/message/PresenceContents.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sip {
class DialogUsageManager;
}

namespace VantPBX {

/// The dialog set of one "dialog" subscription: hands out the versions of the documents
/// sent on it, 0 first and one more each time, so that every watcher sees its own
/// sequence without gaps. Thread: dialog layer. Owned by the layer's dialog set.
class DialogInfoDialogSet final : public sip::AppDialogSet {
public:
    explicit DialogInfoDialogSet(sip::DialogUsageManager& dum) : sip::AppDialogSet(dum) {}

    /// The version for the next document, counted as sent.
    [[nodiscard]] std::uint32_t takeVersion() noexcept { return static_cast<std::uint32_t>(mNextVersion++); }

    /// The dialog set of a new SUBSCRIBE to "dialog"; null for other requests.
    [[nodiscard]] static std::shared_ptr<sip::AppDialogSet> create(sip::DialogUsageManager& dum,
                                                                   const sip::SipMessage& request);

private:
    std::int32_t mNextVersion = 0;
};

class DialogInfoSubscriptionHandler;

/// Sends one document, encoded once, to each watcher with that watcher's next version.
class DialogInfoSubscriptionFunctor {
public:
    DialogInfoSubscriptionFunctor(const sip::DialogInfoContents& document, DialogInfoSubscriptionHandler& handler)
        : mText(document.encodeShared()), mHandler(handler)
    {
    }
    void operator()(sip::ServerSubscriptionHandle h);

private:
    sip::DialogInfoText mText;
    DialogInfoSubscriptionHandler& mHandler;
};

/// The PBX as dialog state agent of its extensions (busy lamps): watchers subscribe to
/// "dialog" of an extension of their own domain (403 for another domain, 404 for a number
/// that is no extension there) and get a full document of the extension's dialogs, then a
/// partial one for every change of each INVITE dialog the layer has with it. A confirmed
/// dialog is sent again only when the extension starts or stops rendering media (hold).
/// A dialog is the extension's as the call control knows its leg: a leg the PBX sent is
/// the AOR it called (not the To it copied), a received INVITE's is its caller, and none
/// when a trunk sent it (its From is the outside party's to choose).
/// Thread: dialog layer; built before the layer runs and destroyed after it stopped.
class DialogInfoSubscriptionHandler final : public sip::ServerSubscriptionHandler, public sip::DialogEventHandler {
public:
    /// Whether the user of a URI is an extension of the tenant owning its host (NotFound
    /// when no tenant owns it).
    using ExtensionCheck = std::function<ExtensionLookup(const sip::Uri&)>;
    /// Whether a request came from a trunk (known by its source, as the call control knows it).
    using TrunkCheck = std::function<bool(const sip::SipMessage& request)>;

    /// Creates the layer's dialog event state manager with this handler and registers
    /// itself for "dialog" subscriptions.
    DialogInfoSubscriptionHandler(sip::DialogUsageManager& dum, ExtensionCheck isExtension,
                                  TrunkCheck fromTrunk = {});
    ~DialogInfoSubscriptionHandler() override;
    DialogInfoSubscriptionHandler(const DialogInfoSubscriptionHandler&) = delete;
    DialogInfoSubscriptionHandler& operator=(const DialogInfoSubscriptionHandler&) = delete;

    // Subscriptions.
    void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onTerminated(sip::ServerSubscriptionHandle h) override;
    void onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;

    // Dialog events.
    void onTrying(const sip::DialogEventInfo& event, const sip::SipMessage& invite) override;
    void onProceeding(const sip::DialogEventInfo& event) override;
    void onEarly(const sip::DialogEventInfo& event) override;
    void onConfirmed(const sip::DialogEventInfo& event) override;
    void onTerminated(const sip::DialogEventInfo& event) override;
    void onMultipleEvents(const std::vector<sip::DialogEventInfo>& events) override;

    /// Sends the document on the subscription with the subscription's next version.
    void sendDocument(sip::ServerSubscriptionHandle h, const sip::DialogInfoText& document);

private:
    /// Answers the SUBSCRIBE 200 and sends the full document of the watched resource.
    void sendFullDocument(sip::ServerSubscriptionHandle h);
    /// Logs the change and sends a partial document of the one dialog to its watchers.
    void notifyDialog(const char* callback, const sip::DialogEventInfo& event, std::optional<bool> rendering);
    /// The extension whose dialog this is (see the class comment); none for a trunk's caller.
    [[nodiscard]] std::optional<sip::Uri> partyOf(const sip::DialogEventInfo& event);

    sip::DialogUsageManager& mDum;
    ExtensionCheck mIsExtension;
    TrunkCheck mFromTrunk;
    sip::DialogEventStateManager* mDialogEvents;   // owned by the layer
    std::map<std::string, bool> mRendering;        // dialog event id -> "+sip.rendering" last sent
    /// Dialog event id -> the party its first event found, until the dialog's end; a leg
    /// that names an AOR later (a pickup, a transfer) goes by that.
    std::map<std::string, std::optional<sip::Uri>> mParties;
    /// dialogInfoKey -> the answered subscriptions: the layer keys them by the Request-URI
    /// as written, and a host compares without case.
    std::map<std::string, std::vector<std::weak_ptr<sip::ServerSubscription>>> mWatchers;
};

} // namespace VantPBX
