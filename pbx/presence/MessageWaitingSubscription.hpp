#pragma once

#include "pbx/b2bua/B2BUA.hpp"
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"
#include "sip/message/Uri.hpp"

#include <cstdint>
#include <memory>

namespace sip {
class DialogUsageManager;
}

namespace VantPBX {

/// One "message-summary" subscription (RFC 3842) to a mailbox: answers each SUBSCRIBE of
/// its dialog with 200 and one NOTIFY counting the mailbox's voicemail afresh (a new
/// message shows at the next refresh), 403 to a subscriber of another domain, or 404 when
/// the mailbox's domain is no tenant's.
/// Thread: dialog layer. Owned by its dialog set.
class MessageWaitingSubscription final : public sip::AppDialogSet {
public:
    /// `mailbox`: user and host of the SUBSCRIBE's To URI.
    MessageWaitingSubscription(B2BUA& b2bua, sip::DialogUsageManager& dum, sip::Uri mailbox, std::uint32_t handle);
    ~MessageWaitingSubscription() override;

    void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe);
    void onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe);
    void processSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe);
    void sendMessageSummary(const MailCounts& counts, const sip::Uri& account);
    [[nodiscard]] const sip::Uri& mailbox() const noexcept { return mMailbox; }

    /// The dialog set of a new SUBSCRIBE to "message-summary"; null for other requests.
    [[nodiscard]] static std::shared_ptr<sip::AppDialogSet> create(B2BUA& b2bua, sip::DialogUsageManager& dum,
                                                                   const sip::SipMessage& request);

private:
    B2BUA& mB2bua;
    sip::Uri mMailbox;
    std::uint32_t mHandle;
    sip::ServerSubscriptionHandle mSubscription;
};

/// The layer's handler of "message-summary": hands each callback to the subscription's
/// MessageWaitingSubscription. Grants at most a day: nothing is sent between a
/// subscriber's refreshes, so a phone gone without unsubscribing is noticed only when its
/// subscription lapses (and until then holds one of the mailbox user's subscriptions).
/// Thread: dialog layer.
class MessageWaitingHandler final : public sip::ServerSubscriptionHandler {
public:
    static constexpr std::uint32_t kMaxExpires = 86400;

    [[nodiscard]] bool hasMaxExpires() const override { return true; }
    [[nodiscard]] std::uint32_t getMaxExpires() const override { return kMaxExpires; }

    void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) override;
    void onTerminated(sip::ServerSubscriptionHandle h) override;
    void onNotifyRejected(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;
    void onError(sip::ServerSubscriptionHandle h, const sip::SipMessage& response) override;

private:
    [[nodiscard]] static MessageWaitingSubscription* subscriptionOf(const sip::ServerSubscriptionHandle& h);
};

} // namespace VantPBX
