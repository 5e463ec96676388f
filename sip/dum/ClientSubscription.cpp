#include "sip/dum/ClientSubscription.hpp"

#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventDialog.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

ClientSubscription::ClientSubscription(DialogUsageManager& dum, DialogSet& set, ClientSubscriptionHandler& handler,
                                       SipMessage subscribe, std::uint32_t expires)
    : mDum(dum), mSet(set), mHandler(handler), mRequest(std::move(subscribe)), mExpires(expires)
{
    ParamValue event;
    if (mRequest.first(HeaderType::Event, event)) {
        mEvent = event.value;
        mId = std::string(event.params.get("id"));
    } else if (mRequest.methodType() == MethodType::Refer) {
        mEvent = "refer";
        implicitRefer = true;
        if (const CSeq* cseq = mRequest.cseq())
            mId = std::to_string(cseq->sequence);   // RFC 3515 section 2.4.6
    }
    if (const CSeq* cseq = mRequest.cseq())
        mCSeq = cseq->sequence;
}


void ClientSubscription::cancelTimers()
{
    if (mRefreshTimer)
        mDum.cancelTimer(mRefreshTimer);
    if (mNotifyTimer)
        mDum.cancelTimer(mNotifyTimer);
    mRefreshTimer = mNotifyTimer = 0;
}

bool ClientSubscription::matches(std::string_view event, std::string_view id) const
{
    // A notifier may leave the id out of the NOTIFYs of a dialog's only REFER.
    return event == mEvent && (id == mId || (implicitRefer && id.empty()));
}

void ClientSubscription::start(SipMessage subscribe)
{
    std::uint64_t expires = mExpires;
    if (subscribe.number(HeaderType::Expires, 0xffffffffu, expires))
        mExpires = static_cast<std::uint32_t>(expires);
    if (const CSeq* cseq = subscribe.cseq())
        mCSeq = cseq->sequence;
    mRequest = std::move(subscribe);
    send(mExpires);
}

void ClientSubscription::send(std::uint32_t expires)
{
    if (mTerminated || mInFlight)
        return;
    SipMessage request;
    if (mDialog) {
        request = mDialog->makeRequest("SUBSCRIBE");
        // A REFER has no Event to copy: its subscription is the "refer" package named by
        // the REFER's CSeq (RFC 3515 sections 2.4.4 and 2.4.6).
        if (implicitRefer)
            request.set(HeaderType::Event, mId.empty() ? mEvent : mEvent + ";id=" + mId);
        else
            request.copyHeaders(mRequest, HeaderType::Event);
        request.copyHeaders(mRequest, HeaderType::Accept);
    } else {
        request = mRequest;
        request.set(HeaderType::CSeq, std::to_string(mCSeq++) + " SUBSCRIBE");
    }
    request.set(HeaderType::Expires, std::to_string(expires));
    mHandler.onReadyToSend(getHandle(), request);
    mInFlight = true;
    mSet.requestStarted();
    auto weak = weak_from_this();
    auto& dum = mDum;
    const std::string callId = mSet.callId();
    const std::string tag = mSet.localTag();
    (void)mDum.sendRequest(std::move(request), *mSet.profile(), [weak, &dum, callId, tag](const SipMessage& r) {
        if (r.statusCode() < 200) {
            return;
        }
        if (auto self = weak.lock())
            self->onResponse(r);
        if (DialogSet* set = dum.findDialogSet(callId, tag))
            set->requestEnded();
    });
}

void ClientSubscription::onResponse(const SipMessage& response)
{
    mInFlight = false;
    if (mTerminated)
        return;
    const int status = response.statusCode();
    if (mEndDeferred) {
        // end() came while this SUBSCRIBE was out: unsubscribe now (RFC 6665 section
        // 4.1.2.3), unless the answer says the notifier holds no subscription any more.
        mEndDeferred = false;
        if (status < 300 && !mDialog)
            bindFromResponse(response);
        if (status != 481 && status != 408 && status != 489 && mDialog) {
            send(0);
            armNotifyWait();
            return;
        }
        terminate(&response);
        return;
    }
    if (status < 300) {
        mFailures = 0;
        if (!mDialog)
            bindFromResponse(response);
        if (mEnding) {
            // The terminated NOTIFY ends it; wait for it no longer than a transaction.
            armNotifyWait();
            return;
        }
        std::uint64_t granted = mExpires;
        (void)response.number(HeaderType::Expires, 0xffffffffu, granted);
        if (granted == 0) {
            armNotifyWait();
            return;
        }
        mExpires = static_cast<std::uint32_t>(granted);
        scheduleRefresh(mExpires);
        if (!mGotNotify)
            armNotifyWait();
        return;
    }
    handleFailure(response);
}

void ClientSubscription::bindFromResponse(const SipMessage& response)
{
    Dialog* dialog = mSet.findDialog(response.toTag());
    if (!dialog) {
        dialog = &mSet.addDialog();
        dialog->initFromResponse(mRequest, response);
    }
    bind(*dialog);
}

void ClientSubscription::handleFailure(const SipMessage& response)
{
    const int status = response.statusCode();
    if (mEnding || status == 481 || (mDialog && status == 489)) {
        terminate(&response);
        return;
    }
    std::uint64_t minExpires = 0;
    if (status == 423 && !mTried423 && response.number(HeaderType::MinExpires, 0xffffffffu, minExpires) &&
        minExpires > mExpires) {
        // RFC 6665 section 4.1.2.1: once more with the interval the notifier asks for.
        mTried423 = true;
        mExpires = static_cast<std::uint32_t>(minExpires);
        send(mExpires);
        return;
    }
    RetryAfter retryAfter;
    const int hinted = response.first(HeaderType::RetryAfter, retryAfter) ? static_cast<int>(retryAfter.seconds) : 0;
    const int answer = mHandler.onRequestRetry(getHandle(), hinted, response);
    if (mTerminated)
        return;
    if (answer < 0) {
        terminate(&response);
        return;
    }
    // Never sooner than the notifier asked, nor than a doubling back-off: a handler that
    // answers 0 to every failure must not make the subscription spin.
    const EventSettings& settings = mDum.events().settings;
    std::uint64_t backoff = settings.firstRetryMs;
    for (unsigned i = 0; i < mFailures && backoff < settings.maxRetryMs; ++i)
        backoff *= 2;
    backoff = std::min<std::uint64_t>(backoff, settings.maxRetryMs);
    ++mFailures;
    const std::uint64_t wait = std::max<std::uint64_t>(
        {backoff, static_cast<std::uint64_t>(answer) * 1000, static_cast<std::uint64_t>(hinted) * 1000});
    scheduleRetry(Millis(wait));
}

void ClientSubscription::scheduleRetry(Millis after)
{
    cancelTimers();
    auto weak = weak_from_this();
    mRefreshTimer = mDum.scheduleTimer(after, [weak] {
        if (auto self = weak.lock()) {
            self->mRefreshTimer = 0;
            self->send(self->mExpires);
        }
    });
}

void ClientSubscription::scheduleRefresh(std::uint32_t seconds)
{
    if (mRefreshTimer)
        mDum.cancelTimer(mRefreshTimer);
    // Refresh ahead of expiry by a transaction's lifetime where the interval allows.
    const std::uint32_t ahead = seconds > 64 ? 32 : seconds / 2;
    auto weak = weak_from_this();
    mRefreshTimer = mDum.scheduleTimer(std::chrono::seconds(seconds - ahead), [weak] {
        if (auto self = weak.lock()) {
            self->mRefreshTimer = 0;
            if (!self->mEnding)
                self->send(self->mExpires);
        }
    });
}

void ClientSubscription::armNotifyWait()
{
    if (mNotifyTimer)
        mDum.cancelTimer(mNotifyTimer);
    auto weak = weak_from_this();
    mNotifyTimer = mDum.scheduleTimer(Millis(mDum.events().settings.unansweredRequestMs), [weak] {
        auto self = weak.lock();
        if (!self || self->mTerminated)
            return;
        self->mNotifyTimer = 0;
        if (self->mEnding || !self->mGotNotify) {
            if (!self->mEnding)
                self->mHandler.onNotifyNotReceived(self->getHandle());
            if (!self->mTerminated)
                self->terminate(nullptr);
        }
    });
}

void ClientSubscription::bind(Dialog& dialog)
{
    mDialog = &dialog;
    if (mCSeq > 0 && dialog.localCSeq() < mCSeq - 1)
        dialog.setLocalCSeq(mCSeq - 1);   // the next in-dialog request follows our SUBSCRIBEs
    auto self = shared_from_this();
    if (std::find(dialog.clientSubscriptions.begin(), dialog.clientSubscriptions.end(), self) ==
        dialog.clientSubscriptions.end())
        dialog.clientSubscriptions.push_back(self);
    if (mSet.pendingSubscription == self)
        mSet.pendingSubscription.reset();
}

std::shared_ptr<ClientSubscription> ClientSubscription::forkFor(Dialog& dialog)
{
    auto fork = makeUsage<ClientSubscription>(mDum, mSet, mHandler, mRequest, mExpires);
    fork->implicitRefer = implicitRefer;
    fork->mId = mId;
    fork->mCSeq = mCSeq;
    fork->bind(dialog);
    return fork;
}

void ClientSubscription::onInitialResponse(const SipMessage& response)
{
    if (response.statusCode() >= 300)
        terminate(&response);
    else if (!mGotNotify)
        armNotifyWait();
}

void ClientSubscription::onNotify(TransactionId id, const SipMessage& notify, Binding binding)
{
    mOpenNotify = id;
    mOpenNotifyRequest = notify;
    mNotifyAnswer = 0;
    ParamValue state;
    (void)notify.first(HeaderType::SubscriptionState, state);
    const bool first = !mGotNotify;
    mGotNotify = true;
    if (mNotifyTimer && !mEnding) {
        mDum.cancelTimer(mNotifyTimer);
        mNotifyTimer = 0;
    }
    if (mDialog)
        mDialog->refreshTarget(notify);
    mLastBody = std::string(notify.body());
    if (iequals(state.value, "terminated")) {
        mState = SubscriptionState::Terminated;
        (void)acceptUpdate(200);
        terminate(&notify);
        return;
    }
    std::uint64_t expires = 0;
    if (const auto text = state.params.get("expires"); !text.empty()) {
        std::uint64_t value = 0;
        if (parseUnsigned(text, 0xffffffffu, value))
            expires = value;
    }
    const bool refresh = expires > 0 && !mEnding && (!mRefreshTimer || expires < mExpires);
    // A binding NOTIFY changes nothing of ours until the handler has let it stand.
    if (refresh && binding == Binding::None) {
        mExpires = static_cast<std::uint32_t>(std::max<std::uint64_t>(expires, 2));
        scheduleRefresh(mExpires);
    }
    mBinding = binding != Binding::None;
    try {
        if (first)
            mHandler.onNewSubscription(getHandle(), notify);
        if (!mTerminated && mOpenNotify) {
            if (iequals(state.value, "active")) {
                mState = SubscriptionState::Active;
                mHandler.onUpdateActive(getHandle(), notify, false);
            } else if (iequals(state.value, "pending")) {
                mState = SubscriptionState::Pending;
                mHandler.onUpdatePending(getHandle(), notify, false);
            } else {
                mHandler.onUpdateExtension(getHandle(), notify, false);
            }
        }
    } catch (...) {
        // The layer answers the NOTIFY 500: a refusal like any other.
        mBinding = false;
        if (binding != Binding::None && !mTerminated && mOpenNotify) {
            mOpenNotify.reset();
            undoBinding(binding);
        }
        throw;
    }
    mBinding = false;
    if (mTerminated)
        return;   // ended inside the callbacks: terminate() answered the NOTIFY
    if (binding != Binding::None && mNotifyAnswer >= 300) {
        undoBinding(binding);
        return;
    }
    if (mOpenNotify)
        (void)acceptUpdate(200);
    if (refresh && binding != Binding::None && !mEnding) {
        mExpires = static_cast<std::uint32_t>(std::max<std::uint64_t>(expires, 2));
        scheduleRefresh(mExpires);
    }
}

bool ClientSubscription::bindingRefusable() const
{
    // The binding NOTIFY is in the handler's hands and not accepted yet.
    return mBinding && (mOpenNotify || mNotifyAnswer >= 300);
}

void ClientSubscription::undoBinding(Binding binding)
{
    if (binding == Binding::Fork) {
        discard();
        return;
    }
    // Pending again, as before the NOTIFY: another fork's NOTIFY or the 2xx may bind it.
    Dialog* dialog = mDialog;
    mDialog = nullptr;
    mGotNotify = false;
    mState = SubscriptionState::Init;
    mLastBody.clear();
    mSet.pendingSubscription = shared_from_this();
    if (dialog)
        detachClientSubscription(*dialog, *this);
}

DumResult ClientSubscription::acceptUpdate(int statusCode, std::string_view reason)
{
    if (!mOpenNotify)
        return DumResult::WrongState;
    const TransactionId id = *mOpenNotify;
    mOpenNotify.reset();
    mNotifyAnswer = statusCode;
    SipMessage response = mDum.makeResponse(mOpenNotifyRequest, statusCode, reason);
    mDum.sendResponse(id, std::move(response));
    return DumResult::Ok;
}

DumResult ClientSubscription::rejectUpdate(int statusCode, std::string_view reason)
{
    if (!mOpenNotify)
        return DumResult::WrongState;
    const DumResult result = acceptUpdate(statusCode < 300 ? 400 : statusCode, reason);
    // A refused NOTIFY (481 in particular) leaves the notifier without a subscription.
    if (statusCode == 481)
        terminate(&mOpenNotifyRequest);
    return result;
}

DumResult ClientSubscription::requestRefresh(std::uint32_t expires)
{
    if (mTerminated || mEnding)
        return DumResult::WrongState;
    if (mInFlight)
        return DumResult::WrongState;
    if (expires)
        mExpires = expires;
    send(mExpires);
    return DumResult::Ok;
}

void ClientSubscription::end()
{
    if (mTerminated || mEnding)
        return;
    mEnding = true;
    if (mRefreshTimer) {
        mDum.cancelTimer(mRefreshTimer);
        mRefreshTimer = 0;
    }
    if (!mDialog || implicitRefer || bindingRefusable()) {
        // Nothing to unsubscribe from yet (the NOTIFY binding it is answered 481), or
        // RFC 3515's subscription, which only the notifier ends.
        terminate(nullptr);
        return;
    }
    if (mInFlight) {
        // Its answer sends the unsubscribe; the wait bounds a SUBSCRIBE that never ends.
        mEndDeferred = true;
        armNotifyWait();
        return;
    }
    send(0);
}

void ClientSubscription::abandon()
{
    if (!mTerminated)
        end();
}

void ClientSubscription::discard()
{
    if (mTerminated)
        return;
    mTerminated = true;
    cancelTimers();
    if (mDialog && !mDetached) {
        mDetached = true;
        detachClientSubscription(*mDialog, *this);
    }
}

void ClientSubscription::terminate(const SipMessage* msg)
{
    if (mTerminated)
        return;
    mTerminated = true;
    mState = SubscriptionState::Terminated;
    cancelTimers();
    auto self = shared_from_this();
    mHandler.onTerminated(getHandle(), msg);
    if (mOpenNotify)
        (void)acceptUpdate(mBinding ? 481 : 200);
    if (mSet.pendingSubscription == self) {
        mSet.pendingSubscription.reset();
        mDum.retire(self);
        mDum.dialogSetMayBeFinished(&mSet);
    }
    if (mDialog && !mDetached) {
        mDetached = true;
        detachClientSubscription(*mDialog, *this);
    }
}

} // namespace sip
