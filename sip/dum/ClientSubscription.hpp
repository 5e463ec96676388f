#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/transaction/TransactionUser.hpp"
#include "sip/util/Clock.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sip {

class Dialog;
class DialogSet;
class DialogUsageManager;

/// One subscription of ours (RFC 6665 section 4.1). Before any answer it belongs to its
/// dialog set (the SUBSCRIBE sent outside a dialog); the first 2xx or NOTIFY binds it
/// to that dialog, and a NOTIFY from another fork makes a further subscription
/// (section 4.1.2.4). Refreshes before expiry, answers 423 with the Min-Expires asked
/// for, spaces retries (Retry-After, else 1 s doubling to 60 s) whatever the handler
/// answers, ends with Expires 0 and the terminated NOTIFY.
/// Thread: dialog layer. Owned by its dialog set (unbound) or its Dialog.
class ClientSubscription : public std::enable_shared_from_this<ClientSubscription> {
public:
    /// subscribe: the request made by makeSubscription (or a REFER: the implicit one).
    ClientSubscription(DialogUsageManager& dum, DialogSet& set, ClientSubscriptionHandler& handler,
                       SipMessage subscribe, std::uint32_t expires);

    [[nodiscard]] ClientSubscriptionHandle getHandle() { return ClientSubscriptionHandle(weak_from_this()); }

    /// Answers the NOTIFY being handled (the layer answers 200 when the handler does not).
    DumResult acceptUpdate(int statusCode = 200, std::string_view reason = {});
    DumResult rejectUpdate(int statusCode = 400, std::string_view reason = {});
    /// A new SUBSCRIBE now (expires 0: the one in use).
    DumResult requestRefresh(std::uint32_t expires = 0);
    /// SUBSCRIBE with Expires 0; onTerminated with the terminated NOTIFY.
    void end();

    [[nodiscard]] const std::string& getEventType() const noexcept { return mEvent; }
    [[nodiscard]] const std::string& getId() const noexcept { return mId; }
    [[nodiscard]] SubscriptionState getState() const noexcept { return mState; }
    [[nodiscard]] bool isTerminated() const noexcept { return mTerminated; }
    [[nodiscard]] Dialog* dialog() const noexcept { return mDialog; }
    /// The body of the last NOTIFY.
    [[nodiscard]] const std::string& lastBody() const noexcept { return mLastBody; }

    [[nodiscard]] DialogSet& dialogSet() const noexcept { return mSet; }

    // The layer.
    /// Sends the SUBSCRIBE as the application left it after makeSubscription (its
    /// Request-URI, Max-Forwards, Expires and headers of its own); unbound retries resend it.
    void start(SipMessage subscribe);
    void bind(Dialog& dialog);
    [[nodiscard]] std::shared_ptr<ClientSubscription> forkFor(Dialog& dialog);
    /// What a NOTIFY did before it reached the subscription: nothing, bound the pending
    /// subscription to its dialog, or made this fork.
    enum class Binding { None, Pending, Fork };
    /// A binding NOTIFY the handler refuses inside its callbacks (an answer of 300 or more,
    /// or end()) binds nothing: a pending subscription is pending again, a fork goes, and
    /// neither leaves the dialog behind; end() answers that NOTIFY 481, so that the
    /// notifier drops its side too.
    void onNotify(TransactionId id, const SipMessage& notify, Binding binding = Binding::None);
    /// For an implicit REFER subscription: the REFER's answer.
    void onInitialResponse(const SipMessage& response);
    /// Does a NOTIFY's Event name this subscription?
    [[nodiscard]] bool matches(std::string_view event, std::string_view id) const;
    /// The dialog set ends: no more requests.
    void abandon();
    /// Leaves without a callback (a REFER refused, or accepted without a subscription).
    void discard();
    /// No SUBSCRIBE of our own is sent (the REFER made the subscription).
    bool implicitRefer = false;

private:
    void send(std::uint32_t expires);
    void onResponse(const SipMessage& response);
    void handleFailure(const SipMessage& response);
    void bindFromResponse(const SipMessage& response);
    void scheduleRefresh(std::uint32_t seconds);
    void scheduleRetry(Millis after);
    void armNotifyWait();
    void terminate(const SipMessage* msg);
    void cancelTimers();
    [[nodiscard]] bool bindingRefusable() const;
    void undoBinding(Binding binding);

    DialogUsageManager& mDum;
    DialogSet& mSet;
    Dialog* mDialog = nullptr;
    ClientSubscriptionHandler& mHandler;
    SipMessage mRequest;               // the first SUBSCRIBE: template of unbound retries
    std::string mEvent;
    std::string mId;
    std::uint32_t mExpires;
    std::uint32_t mCSeq = 1;
    SubscriptionState mState = SubscriptionState::Init;
    std::string mLastBody;
    bool mGotNotify = false;
    bool mInFlight = false;
    bool mEnding = false;
    bool mEndDeferred = false;         // end() waits for the SUBSCRIBE in flight
    bool mTerminated = false;
    bool mDetached = false;
    bool mTried423 = false;
    unsigned mFailures = 0;
    std::optional<TransactionId> mOpenNotify;
    SipMessage mOpenNotifyRequest;
    int mNotifyAnswer = 0;             // status the last NOTIFY was answered with
    bool mBinding = false;             // the handler is seeing the NOTIFY that bound it
    std::uint64_t mRefreshTimer = 0;
    std::uint64_t mNotifyTimer = 0;
};

} // namespace sip
