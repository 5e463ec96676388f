/*
 * Answers voicemail subscriptions, with one object per subscription that holds its mailbox and its
 * current handle. create builds that object from the SUBSCRIBE; the handler then finds it again
 * from the subscription handle and forwards new and refreshing requests to it. Both end in
 * processSubscription, which checks the request, reads the counts, accepts and sends one NOTIFY.
 * No counts are kept between requests.
 */
#include "pbx/presence/MessageWaitingSubscription.hpp"

#include "pbx/presence/MessageSummary.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerSubscription.hpp"

#include <strings.h>

#include <atomic>

namespace VantPBX {
namespace {

// Numbers the subscriptions for their log lines, from 1 upward. It is atomic, so concurrent calls
// of create would still draw different numbers until the 32 bits wrap around.
std::atomic<std::uint32_t> gNextHandle{1};

} // namespace

MessageWaitingSubscription::MessageWaitingSubscription(B2BUA& b2bua, sip::DialogUsageManager& dum, sip::Uri mailbox,
                                                       std::uint32_t handle)
    : sip::AppDialogSet(dum), mB2bua(b2bua), mMailbox(std::move(mailbox)), mHandle(handle)
{
    VT_LOG_DEBUG << "MessageWaitingSubscription[" << mHandle << "] MessageWaitingSubscription created.";
}

MessageWaitingSubscription::~MessageWaitingSubscription()
{
    VT_LOG_DEBUG << "MessageWaitingSubscription[" << mHandle
                 << "] MessageWaitingSubscription::~MessageWaitingSubscription object destroyed";
}

std::shared_ptr<sip::AppDialogSet> MessageWaitingSubscription::create(B2BUA& b2bua, sip::DialogUsageManager& dum,
                                                                      const sip::SipMessage& request)
{
    sip::ParamValue event;
    if (request.methodType() != sip::MethodType::Subscribe || !request.first(sip::HeaderType::Event, event) ||
        event.value != "message-summary")
        return nullptr;
    // The mailbox is the address of record the subscription is for.
    const sip::Uri to = request.to().uri;
    // Scheme, user and host are copied and the rest of the To URI is left behind, so a port or
    // parameter there reaches neither the mailbox lookup nor the account in the body.
    sip::Uri mailbox;
    mailbox.scheme = to.scheme.empty() ? "sip" : to.scheme;
    mailbox.user = to.user;
    mailbox.host = to.host;
    return std::make_shared<MessageWaitingSubscription>(b2bua, dum, std::move(mailbox), gNextHandle++);
}

void MessageWaitingSubscription::onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    VT_LOG_DEBUG << "MessageWaitingSubscription[" << mHandle << "] onNewSubscription(ServerSubscriptionHandle): "
                 << subscribe.brief();
    mSubscription = h;
    processSubscription(h, subscribe);
}

void MessageWaitingSubscription::onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    processSubscription(h, subscribe);
}

// Serves the first SUBSCRIBE and the refreshes alike, so the domain and the mailbox are checked
// again each time. A refusal returns before the counts are sent, and the domain is compared before
// the mailbox is looked up: a subscriber elsewhere gets 403 whether or not the mailbox exists.
void MessageWaitingSubscription::processSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    if (!h.isValid())
        return;
    // create already demands an Event header, so this matters for later requests within the
    // dialog.
    if (!subscribe.has(sip::HeaderType::Event)) {
        VT_LOG_WARN << "MessageWaitingSubscription[" << mHandle
                    << "] onNewSubscription(ServerSubscriptionHandle): rejected due to missing event header, msg="
                    << subscribe.brief();
        (void)h->send(h->reject(400));
        return;
    }
    // Whether someone has voicemail is told only within the mailbox's domain (its tenant):
    // the subscriber's From is the identity its digest was checked for.
    if (::strcasecmp(subscribe.from().uri.host.c_str(), mMailbox.host.c_str()) != 0) {
        VT_LOG_WARN << "MessageWaitingSubscription[" << mHandle
                    << "] rejecting subscription to a mailbox of another domain: " << mMailbox.toString();
        (void)h->send(h->reject(403));
        return;
    }
    MailCounts counts;
    // False means there is no such mailbox; a mailbox without messages must come back as true with
    // zero counts to be accepted.
    if (!mB2bua.getMessageSummary(mMailbox, counts)) {
        VT_LOG_INFO << "MessageWaitingSubscription[" << mHandle << "] no mailbox " << mMailbox.toString();
        (void)h->send(h->reject(404));
        return;
    }
    (void)h->send(h->accept(200));
    // sendMessageSummary sends on the stored handle, not on a parameter, so it has to be current
    // before the call.
    mSubscription = h;
    sendMessageSummary(counts, mMailbox);
}

void MessageWaitingSubscription::sendMessageSummary(const MailCounts& counts, const sip::Uri& account)
{
    // Before the first subscription arrives the handle is not valid, and the call then does
    // nothing.
    if (!mSubscription.isValid())
        return;
    // Made active before the update is built, so that the NOTIFY belongs to an active
    // subscription.
    mSubscription->setSubscriptionState(sip::SubscriptionState::Active);
    (void)mSubscription->send(
        mSubscription->update("application/simple-message-summary", messageSummaryBody(counts, account)));
}

// Goes from the subscription to its dialog, to the dialog set and to the application object
// attached there. The cast gives null when that object is of another kind, so callers must test
// the result. The pointer is borrowed from the dialog set and should not be kept beyond the
// callback.
MessageWaitingSubscription* MessageWaitingHandler::subscriptionOf(const sip::ServerSubscriptionHandle& h)
{
    if (!h.isValid())
        return nullptr;
    return dynamic_cast<MessageWaitingSubscription*>(h->dialog().dialogSet().app().get());
}

void MessageWaitingHandler::onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    if (auto* subscription = subscriptionOf(h))
        subscription->onNewSubscription(h, subscribe);
    else
        (void)h->send(h->reject(500));
}

void MessageWaitingHandler::onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    if (auto* subscription = subscriptionOf(h))
        subscription->onRefresh(h, subscribe);
}

void MessageWaitingHandler::onTerminated(sip::ServerSubscriptionHandle h)
{
    // The document key is read through the handle, so it must be valid first. Nothing is released
    // here, since the subscription object belongs to its dialog set.
    if (h.isValid()) {
        VT_LOG_DEBUG << "MessageWaitingHandler: onTerminated(ServerSubscriptionHandle) " << h->getDocumentKey();
    }
}

void MessageWaitingHandler::onNotifyRejected(sip::ServerSubscriptionHandle, const sip::SipMessage& response)
{
    // A refused NOTIFY is logged and not sent again from here; the next refresh brings a fresh
    // count.
    VT_LOG_WARN << "MessageWaitingHandler: onNotifyRejected(ServerSubscriptionHandle): " << response.brief();
}

void MessageWaitingHandler::onError(sip::ServerSubscriptionHandle, const sip::SipMessage& response)
{
    VT_LOG_WARN << "MessageWaitingHandler: onError(ServerSubscriptionHandle): " << response.brief();
}

} // namespace VantPBX
