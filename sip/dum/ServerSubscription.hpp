#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sip {

class Dialog;
class DialogUsageManager;

/// One subscription another agent holds with us (RFC 6665 section 4.2): the answer to
/// its SUBSCRIBE, our NOTIFYs in order (one in flight, the rest queued), refreshes,
/// expiry (a terminated NOTIFY with reason timeout) and unsubscription (Expires 0).
/// A NOTIFY answered 481 or another failure, or one that timed out, ends it.
/// Thread: dialog layer. Owned by its Dialog; handles turn invalid when it ends.
class ServerSubscription : public std::enable_shared_from_this<ServerSubscription> {
public:
    ServerSubscription(DialogUsageManager& dum, Dialog& dialog, ServerSubscriptionHandler& handler,
                       const SipMessage& subscribe, std::uint32_t expires);

    [[nodiscard]] ServerSubscriptionHandle getHandle() { return ServerSubscriptionHandle(weak_from_this()); }

    /// The answer to the open SUBSCRIBE (2xx, or a failure that ends the subscription);
    /// send it with send().
    [[nodiscard]] SipMessage accept(int statusCode = 200);
    [[nodiscard]] SipMessage reject(int statusCode);
    /// A NOTIFY of the current state with the last body sent (none before the first).
    [[nodiscard]] SipMessage neutralNotify();
    /// A NOTIFY with a new body, kept as the current one.
    [[nodiscard]] SipMessage update(std::string contentType, std::string body);
    void setSubscriptionState(SubscriptionState state) { mState = state; }
    /// Sends an answer made by accept()/reject() or a NOTIFY made above.
    DumResult send(SipMessage msg);
    /// A terminated NOTIFY with this reason (and body, when given); the usage ends.
    void end(SubscriptionEndReason reason = SubscriptionEndReason::Deactivated, std::string contentType = {},
             std::string body = {}, std::uint32_t retryAfter = 0);
    /// Runs fn once no NOTIFY is in flight or queued (now when none is): a request sent
    /// in the dialog after that cannot overtake them.
    void whenNotified(std::function<void()> fn);

    [[nodiscard]] const std::string& getEventType() const noexcept { return mEvent; }
    [[nodiscard]] const std::string& getId() const noexcept { return mId; }
    /// user@host of the Request-URI: the resource whose state the NOTIFYs carry.
    [[nodiscard]] const std::string& getDocumentKey() const noexcept { return mDocumentKey; }
    /// Made by a request outside any dialog (not a new id or REFER in one of ours).
    [[nodiscard]] bool outOfDialog() const noexcept { return mOutOfDialog; }
    /// The subscriber's address of record.
    [[nodiscard]] const std::string& getSubscriber() const noexcept { return mSubscriber; }
    [[nodiscard]] SubscriptionState getSubscriptionState() const noexcept { return mState; }
    [[nodiscard]] std::uint32_t getTimeLeft() const;
    [[nodiscard]] const SipMessage& getLastRequest() const noexcept { return mRequest; }
    [[nodiscard]] Dialog& dialog() const noexcept { return mDialog; }
    [[nodiscard]] ServerSubscriptionHandler& handler() const noexcept { return mHandler; }
    [[nodiscard]] bool isTerminated() const noexcept { return mTerminated; }
    /// Set for the implicit subscription of a REFER.
    bool fromRefer = false;

    // The layer.
    void onOpened(TransactionId id)
    {
        mOpenTransaction = id;
        mHasOpenTransaction = true;
    }
    void start(bool fromReferRequest);
    /// Starts a REFER's subscription: announce tells the application (onRefer).
    void startAnnounced(const std::function<void(ServerSubscriptionHandle)>& announce);
    /// A SUBSCRIBE inside the dialog for this subscription (refresh or Expires 0).
    void onSubscribe(TransactionId id, const SipMessage& subscribe, std::uint32_t expires);

private:
    [[nodiscard]] SipMessage makeNotify();
    void sendNext();
    void onNotifyResponse(const SipMessage& response);
    void armExpiry();
    void armAnswerTimer();
    void terminate();
    void maybeDetach();

    DialogUsageManager& mDum;
    Dialog& mDialog;
    ServerSubscriptionHandler& mHandler;
    SipMessage mRequest;                    // the last SUBSCRIBE (or REFER)
    std::string mEvent;
    std::string mId;
    std::string mDocumentKey;
    std::string mSubscriber;
    SubscriptionState mState = SubscriptionState::Init;
    SubscriptionEndReason mEndReason = SubscriptionEndReason::None;
    std::uint32_t mRetryAfter = 0;
    std::uint32_t mExpires;
    std::int64_t mExpiresAtMs = 0;          // on the layer's clock
    TransactionId mOpenTransaction = 0;     // the SUBSCRIBE not answered yet
    bool mHasOpenTransaction = false;
    std::string mContentType;
    std::string mBody;
    std::deque<SipMessage> mQueue;
    std::vector<std::function<void()>> mWhenNotified;
    bool mNotifyInFlight = false;
    bool mTerminated = false;
    bool mDetached = false;
    bool mOutOfDialog = false;
    std::uint64_t mExpiryTimer = 0;
    std::uint64_t mAnswerTimer = 0;
};

} // namespace sip
