#pragma once
#include "sip/dum/DialogEventStateManager.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerSubscription.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sip {

class AcceptedSubscriptions;

/// The dialog state agent (RFC 4235) of the test application. A "dialog" subscription to
/// a user gets the user's dialogs as the layer books them (those whose remote party is
/// the user: the calls placed to the user's phone) in a full dialog-info document: at the
/// start, on every state change, and on each refresh. The version of a subscription's
/// documents starts at 0 and goes up by one per NOTIFY.
/// Thread: dialog layer.
class DialogAgent final : public ServerSubscriptionHandler, public DialogEventHandler {
public:
    DialogAgent(DialogUsageManager& dum, AcceptedSubscriptions& accepted);
    DialogAgent(const DialogAgent&) = delete;
    DialogAgent& operator=(const DialogAgent&) = delete;

    /// Has the layer book its INVITE dialogs for us and takes "dialog" subscriptions.
    void attach();

    void onNewSubscription(ServerSubscriptionHandle, const SipMessage& subscribe) override;
    void onRefresh(ServerSubscriptionHandle, const SipMessage& subscribe) override;
    void onTerminated(ServerSubscriptionHandle) override;
    [[nodiscard]] bool hasDefaultExpires() const override { return true; }
    [[nodiscard]] std::uint32_t getDefaultExpires() const override { return 60; }
    [[nodiscard]] bool hasMinExpires() const override { return true; }
    [[nodiscard]] std::uint32_t getMinExpires() const override { return 30; }

    void onTrying(const DialogEventInfo& event, const SipMessage& invite) override;
    void onProceeding(const DialogEventInfo& event) override { changed(event); }
    void onEarly(const DialogEventInfo& event) override { changed(event); }
    void onConfirmed(const DialogEventInfo& event) override { changed(event); }
    void onTerminated(const DialogEventInfo& event) override { changed(event); }

private:
    /// Every subscriber to the dialog's remote party is told; the changed record stands
    /// in for the book's (a terminated one has already left it).
    void changed(const DialogEventInfo& event);
    void notify(ServerSubscription& subscription, const DialogEventInfo* changed);

    DialogUsageManager& mDum;
    AcceptedSubscriptions& mAccepted;
    DialogEventStateManager* mBook = nullptr;
    std::map<const ServerSubscription*, std::uint32_t> mNextVersion;
};

} // namespace sip
