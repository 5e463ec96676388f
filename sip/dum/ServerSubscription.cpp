#include "sip/dum/ServerSubscription.hpp"

#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/EventDialog.hpp"
#include "sip/dum/EventUsages.hpp"

#include <algorithm>
#include <utility>

namespace sip {

namespace {

std::int64_t nowMs(const Clock& clock)
{
    return std::chrono::duration_cast<Millis>(clock.now().time_since_epoch()).count();
}

} // namespace

void ServerSubscriptionHandler::onRefresh(ServerSubscriptionHandle h, const SipMessage&)
{
    if (ServerSubscription* s = h.get()) {
        (void)s->send(s->accept(200));
        (void)s->send(s->neutralNotify());
    }
}

ServerSubscription::ServerSubscription(DialogUsageManager& dum, Dialog& dialog, ServerSubscriptionHandler& handler,
                                       const SipMessage& subscribe, std::uint32_t expires)
    : mDum(dum), mDialog(dialog), mHandler(handler), mRequest(subscribe), mExpires(expires)
{
    ParamValue event;
    if (subscribe.first(HeaderType::Event, event)) {
        mEvent = event.value;
        mId = std::string(event.params.get("id"));
    } else if (subscribe.methodType() == MethodType::Refer) {
        // RFC 3515 section 2.4.6: the REFER's CSeq tells its subscription from others.
        mEvent = "refer";
        fromRefer = true;
        if (const CSeq* cseq = subscribe.cseq())
            mId = std::to_string(cseq->sequence);
    }
    const Uri& target = subscribe.requestUri();
    mDocumentKey = target.user.empty() ? target.host : target.user + "@" + target.host;
    mOutOfDialog = subscribe.toTag().empty();
    mSubscriber = subscribe.from().uri.aor();
    mExpiresAtMs = nowMs(dum.clock()) + static_cast<std::int64_t>(expires) * 1000;
}


std::uint32_t ServerSubscription::getTimeLeft() const
{
    const std::int64_t left = (mExpiresAtMs - nowMs(mDum.clock()) + 999) / 1000;
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

void ServerSubscription::start(bool fromReferRequest)
{
    if (fromReferRequest)
        mHandler.onNewSubscriptionFromRefer(getHandle(), mRequest);
    else
        mHandler.onNewSubscription(getHandle(), mRequest);
    armAnswerTimer();
}

void ServerSubscription::startAnnounced(const std::function<void(ServerSubscriptionHandle)>& announce)
{
    announce(getHandle());
    armAnswerTimer();
}

void ServerSubscription::armAnswerTimer()
{
    if (!mHasOpenTransaction || mTerminated || mAnswerTimer)
        return;
    // A SUBSCRIBE the handler left open (an existence check that never came back): the
    // subscriber's transaction would time out anyway; answer and free the state.
    auto weak = weak_from_this();
    mAnswerTimer = mDum.scheduleTimer(Millis(mDum.events().settings.unansweredRequestMs), [weak] {
        if (auto self = weak.lock()) {
            self->mAnswerTimer = 0;
            if (self->mHasOpenTransaction)
                (void)self->send(self->reject(408));
        }
    });
}

void ServerSubscription::onSubscribe(TransactionId id, const SipMessage& subscribe, std::uint32_t expires)
{
    if (mHasOpenTransaction) {
        // One SUBSCRIBE at a time per subscription; the subscriber retries.
        SipMessage busy = mDum.makeResponse(subscribe, 500);
        busy.set(HeaderType::RetryAfter, "1");
        mDum.sendResponse(id, std::move(busy));
        return;
    }
    mRequest = subscribe;
    mOpenTransaction = id;
    mHasOpenTransaction = true;
    mExpires = expires;
    mExpiresAtMs = nowMs(mDum.clock()) + static_cast<std::int64_t>(expires) * 1000;
    if (expires == 0) {
        // RFC 6665 section 4.2.1.4: unsubscribing is answered and a terminated NOTIFY sent.
        (void)send(accept(200));
        mState = SubscriptionState::Terminated;
        mEndReason = SubscriptionEndReason::Timeout;
        SipMessage notify = makeNotify();
        mHandler.onExpiredByClient(getHandle(), subscribe, notify);
        (void)send(std::move(notify));
        terminate();
        return;
    }
    mHandler.onRefresh(getHandle(), subscribe);
    armAnswerTimer();
}

SipMessage ServerSubscription::accept(int statusCode)
{
    SipMessage response = mDum.makeResponse(mRequest, statusCode, {}, mDialog.localTag());
    if (statusCode >= 200 && statusCode < 300) {
        if (mRequest.methodType() == MethodType::Subscribe)
            response.set(HeaderType::Expires, std::to_string(mExpires));
        if (!mDialog.localContact.uri.host.empty())
            response.set(HeaderType::Contact, mDialog.localContact.toString());
    }
    return response;
}

SipMessage ServerSubscription::reject(int statusCode)
{
    SipMessage response = mDum.makeResponse(mRequest, statusCode, {}, mDialog.localTag());
    if (statusCode == 503 || statusCode == 500 || statusCode == 480)
        response.set(HeaderType::RetryAfter, std::to_string(mDum.events().settings.retryAfterSeconds));
    return response;
}

SipMessage ServerSubscription::makeNotify()
{
    SipMessage notify = mDialog.makeRequest("NOTIFY");
    std::string event = mEvent;
    if (!mId.empty())
        event += ";id=" + mId;
    notify.set(HeaderType::Event, event);
    if (mExpires == 0 && mState != SubscriptionState::Terminated) {
        // A fetch (Expires 0 on the first SUBSCRIBE) gets one NOTIFY that ends it.
        mState = SubscriptionState::Terminated;
        mEndReason = SubscriptionEndReason::Timeout;
    }
    std::string state;
    switch (mState) {
    case SubscriptionState::Init:
    case SubscriptionState::Active: state = "active;expires=" + std::to_string(getTimeLeft()); break;
    case SubscriptionState::Pending:
    case SubscriptionState::Waiting: state = "pending;expires=" + std::to_string(getTimeLeft()); break;
    case SubscriptionState::Terminated:
        state = "terminated";
        if (mEndReason != SubscriptionEndReason::None)
            state += ";reason=" + std::string(toString(mEndReason));
        if (mRetryAfter)
            state += ";retry-after=" + std::to_string(mRetryAfter);
        break;
    }
    notify.set(HeaderType::SubscriptionState, state);
    if (!mDialog.localContact.uri.host.empty())
        notify.setTyped(HeaderType::Contact, mDialog.localContact);
    return notify;
}

SipMessage ServerSubscription::neutralNotify()
{
    SipMessage notify = makeNotify();
    if (!mBody.empty())
        notify.setBody(mContentType, mBody);
    return notify;
}

SipMessage ServerSubscription::update(std::string contentType, std::string body)
{
    mContentType = std::move(contentType);
    mBody = std::move(body);
    return neutralNotify();
}

DumResult ServerSubscription::send(SipMessage msg)
{
    if (mTerminated)
        return DumResult::NotFound;
    if (msg.isResponse()) {
        if (!mHasOpenTransaction)
            return DumResult::WrongState;
        const int status = msg.statusCode();
        mHandler.onReadyToSend(getHandle(), msg);
        mDum.sendResponse(mOpenTransaction, std::move(msg));
        if (status < 200)
            return DumResult::Ok;
        mHasOpenTransaction = false;
        if (mAnswerTimer) {
            mDum.cancelTimer(mAnswerTimer);
            mAnswerTimer = 0;
        }
        if (status >= 300) {
            // A refused SUBSCRIBE ends the subscription without a NOTIFY (RFC 6665
            // section 4.2.1.2); a refused refresh too, as its dialog usage is gone.
            terminate();
            return DumResult::Ok;
        }
        armExpiry();
        return DumResult::Ok;
    }
    if (msg.methodType() != MethodType::Notify)
        return DumResult::WrongState;
    mHandler.onReadyToSend(getHandle(), msg);
    mQueue.push_back(std::move(msg));
    sendNext();
    return DumResult::Ok;
}

void ServerSubscription::sendNext()
{
    if (mNotifyInFlight || mQueue.empty())
        return;
    SipMessage notify = std::move(mQueue.front());
    mQueue.pop_front();
    // Queued NOTIFYs take their CSeq when they leave, so that numbers rise in order.
    if (const CSeq* cseq = notify.cseq(); cseq && cseq->sequence < mDialog.localCSeq()) {
        mDialog.setLocalCSeq(mDialog.localCSeq() + 1);
        notify.set(HeaderType::CSeq, std::to_string(mDialog.localCSeq()) + " NOTIFY");
    }
    mNotifyInFlight = true;
    auto weak = weak_from_this();
    (void)mDum.sendRequest(std::move(notify), *mDialog.dialogSet().profile(), [weak](const SipMessage& response) {
        if (response.statusCode() < 200)
            return;
        if (auto self = weak.lock())
            self->onNotifyResponse(response);
    });
}

void ServerSubscription::onNotifyResponse(const SipMessage& response)
{
    mNotifyInFlight = false;
    const int status = response.statusCode();
    if (status >= 300) {
        mQueue.clear();
        if (!mTerminated) {
            // RFC 6665 section 4.2.2: a NOTIFY answered 481 or timed out ends the subscription.
            if (status == 408)
                mHandler.onError(getHandle(), response);
            else
                mHandler.onNotifyRejected(getHandle(), response);
            terminate();
        }
    }
    sendNext();
    if (!mNotifyInFlight && mQueue.empty() && !mWhenNotified.empty()) {
        auto self = shared_from_this();
        for (auto& fn : std::exchange(mWhenNotified, {}))
            fn();
    }
    if (mTerminated)
        maybeDetach();
}

void ServerSubscription::whenNotified(std::function<void()> fn)
{
    if (!mNotifyInFlight && mQueue.empty())
        fn();
    else
        mWhenNotified.push_back(std::move(fn));
}

void ServerSubscription::maybeDetach()
{
    // The usage (and its dialog) stays until its last NOTIFY has been answered.
    if (mNotifyInFlight || !mQueue.empty() || mDetached)
        return;
    mDetached = true;
    detachServerSubscription(mDialog, *this);
}

void ServerSubscription::armExpiry()
{
    if (mExpiryTimer)
        mDum.cancelTimer(mExpiryTimer);
    mExpiryTimer = 0;
    if (mState == SubscriptionState::Terminated || mTerminated)
        return;
    auto weak = weak_from_this();
    mExpiryTimer = mDum.scheduleTimer(Millis(std::max<std::int64_t>(0, mExpiresAtMs - nowMs(mDum.clock()))), [weak] {
        auto self = weak.lock();
        if (!self || self->mTerminated)
            return;
        self->mExpiryTimer = 0;
        self->mState = SubscriptionState::Terminated;
        self->mEndReason = SubscriptionEndReason::Timeout;
        SipMessage notify = self->makeNotify();
        self->mHandler.onExpired(self->getHandle(), notify);
        if (self->mHasOpenTransaction)
            (void)self->send(self->reject(408));
        if (!self->mTerminated) {
            (void)self->send(std::move(notify));
            self->terminate();
        }
    });
}

void ServerSubscription::end(SubscriptionEndReason reason, std::string contentType, std::string body,
                             std::uint32_t retryAfter)
{
    if (mTerminated)
        return;
    if (mHasOpenTransaction)
        (void)send(reject(reason == SubscriptionEndReason::NoResource ? 404 : 403));
    if (mTerminated)
        return;
    mState = SubscriptionState::Terminated;
    mEndReason = reason;
    mRetryAfter = retryAfter;
    if (!contentType.empty()) {
        mContentType = std::move(contentType);
        mBody = std::move(body);
    }
    (void)send(neutralNotify());
    terminate();
}

void ServerSubscription::terminate()
{
    if (mTerminated)
        return;
    mTerminated = true;
    mState = SubscriptionState::Terminated;
    if (mExpiryTimer)
        mDum.cancelTimer(mExpiryTimer);
    if (mAnswerTimer)
        mDum.cancelTimer(mAnswerTimer);
    mExpiryTimer = mAnswerTimer = 0;
    auto self = shared_from_this();
    mDum.events().remove(this);
    mHandler.onTerminated(getHandle());
    maybeDetach();
}

} // namespace sip
