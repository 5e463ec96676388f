#include "sip/dum/DialogUsageManager.hpp"

#include "sip/dum/ClientAuthManager.hpp"
#include "sip/dum/DialogEventStateManager.hpp"
#include "sip/dum/KeepAliveManager.hpp"
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/ServerAuthManager.hpp"
#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerRegistration.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/OutOfDialogReq.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/dum/TransactionBridge.hpp"
#include "sip/message/MessageCheck.hpp"
#include "sip/transaction/SipStack.hpp"
#include "sip/util/Log.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>
#include <utility>

namespace sip {

std::string_view toString(DumResult result) noexcept
{
    switch (result) {
    case DumResult::Ok: return "Ok";
    case DumResult::QueueFull: return "QueueFull";
    case DumResult::WrongState: return "WrongState";
    case DumResult::NotFound: return "NotFound";
    case DumResult::ShuttingDown: return "ShuttingDown";
    }
    return "?";
}

DialogUsageManager::DialogUsageManager(const Clock& clock, DumSettings settings, Random& random)
    : mClock(clock), mSettings(settings), mRandom(random), mProfile(std::make_shared<MasterProfile>()),
      mFactory(std::make_unique<AppDialogSetFactory>()),
      // Answers and commands may use twice the room new requests get, so that a full
      // queue refuses new work first and loses no answer.
      mInbound(settings.inboundQueueSize * 2 + 16), mOutbound(settings.outboundQueueSize),
      mCongestionQueueLimit(settings.inboundQueueSize), mCongestionToleranceMs(settings.congestionToleranceMs),
      mTimers(clock)
{
}

void DialogUsageManager::setCongestionLimits(std::size_t inboundLimit, std::uint32_t toleranceMs)
{
    mCongestionQueueLimit.store(inboundLimit);
    mCongestionToleranceMs.store(toleranceMs);
}

DialogUsageManager::~DialogUsageManager()
{
    stop();
    mDialogSets.clear();
}

void DialogUsageManager::attach(SipStack& stack, DnsResolver* resolver)
{
    mStack = &stack;
    mBridge = std::make_unique<TransactionBridge>(*this, stack, resolver);
}

void DialogUsageManager::setMasterProfile(std::shared_ptr<MasterProfile> profile) { mProfile = std::move(profile); }

void DialogUsageManager::setAppDialogSetFactory(std::unique_ptr<AppDialogSetFactory> factory)
{
    mFactory = std::move(factory);
}

void DialogUsageManager::addOutOfDialogHandler(std::string_view method, OutOfDialogHandler* handler)
{
    mOutOfDialogHandlers[std::string(method)] = handler;
}

void DialogUsageManager::run()
{
    mStop = false;
    mThread = std::thread([this] {
        while (!mStop.load())
            (void)process(Millis(50));
    });
}

void DialogUsageManager::stop()
{
    mStop = true;
    if (mThread.joinable())
        mThread.join();
}

namespace {

// A queue that stays full loses a message per event: the first loss and every
// thousandth after it are logged, the rest only counted.
void warnOfLoss(const char* what, std::uint64_t lost)
{
    if (lost == 1 || lost % 1000 == 0)
        SIP_WARNING("dialog layer: " << what << " (" << lost << " so far)");
}

} // namespace

bool DialogUsageManager::enqueue(Command cmd, bool mustQueue)
{
    // From the stack thread the layer's thread is woken once, after the stack's current
    // turn (a read of up to 128 datagrams): woken per item, it took the shared core from the
    // stack thread for every request, two context switches each.
    const bool fromStack = mStack && mStack->io().get_executor().running_in_this_thread();
    if (fromStack) {
        if (!mInbound.pushQuietly(Item{mClock.now(), std::move(cmd)}))
            return refusedItem(mustQueue);
        if (!mLayerWakePosted) {
            mLayerWakePosted = true;
            boost::asio::post(mStack->io(), [this] {
                mLayerWakePosted = false;
                mInbound.wakeWaiter();
            });
        }
        return true;
    }
    if (mInbound.push(Item{mClock.now(), std::move(cmd)}))
        return true;
    return refusedItem(mustQueue);
}

bool DialogUsageManager::refusedItem(bool mustQueue)
{
    if (mustQueue)
        warnOfLoss("inbound queue full, event of a taken request dropped", ++mInboundDropped);
    return false;
}

DumStatistics DialogUsageManager::statistics() const
{
    DumStatistics stats;
    stats.refused = mRefused.load();
    stats.outboundDropped = mOutboundDropped.load();
    stats.inboundDropped = mInboundDropped.load();
    return stats;
}

namespace {

// The manager whose process() runs on this thread: its posts to the stack wait for
// flushSends() meanwhile. Other threads post at once.
thread_local const DialogUsageManager* tBatchingSends = nullptr;

/// Holds this thread's posts to the stack thread for the length of a batch of items.
class SendBatchScope {
public:
    SendBatchScope(const DialogUsageManager* dum, std::function<void()> flush)
        : mPrevious(tBatchingSends), mFlush(std::move(flush))
    {
        tBatchingSends = dum;
    }
    ~SendBatchScope()
    {
        tBatchingSends = mPrevious;
        mFlush();
    }
    SendBatchScope(const SendBatchScope&) = delete;
    SendBatchScope& operator=(const SendBatchScope&) = delete;

private:
    const DialogUsageManager* mPrevious;
    std::function<void()> mFlush;
};

} // namespace

std::size_t DialogUsageManager::process(Millis maxWait)
{
    const SendBatchScope batch(this, [this] { flushSends(); });
    std::size_t ran = mTimers.process();
    if (ran)
        afterItem();
    const auto wait = idleWait(maxWait);
    if (ran == 0)
        flushSends();   // nothing held while this thread sleeps
    std::optional<Item> item = ran > 0 ? mInbound.tryPop()
                                       : mInbound.popUntil(std::chrono::steady_clock::now() + wait);
    while (item) {
        runItem(*item);
        ++ran;
        // What a few items sent leaves now: held to the end of a long batch, the first
        // answers would wait for the stack thread on another core.
        if (ran % kItemsPerStackWake == 0)
            flushSends();
        item = mInbound.tryPop();
    }
    // The queue is empty: nothing waits now. The wait of the last item run would
    // otherwise stay behind and refuse every new request until something else is queued,
    // which refused requests never are.
    mLastWaitMs = 0;
    const std::size_t timers = mTimers.process();
    if (timers)
        afterItem();
    return ran + timers;
}

Millis DialogUsageManager::idleWait(Millis maxWait) const
{
    const auto next = mTimers.nextDeadline();
    if (!next)
        return maxWait;
    // Rounded up: a wait rounded down to 0 ms would turn the last fraction of a
    // millisecond before each deadline into a busy loop.
    const auto untilTimer = std::chrono::ceil<Millis>(*next - mClock.now());
    return std::clamp(untilTimer, Millis(0), maxWait);
}

void DialogUsageManager::awaitWork(Millis wait)
{
    if (wait > Millis(0))
        mInbound.waitUntil(std::chrono::steady_clock::now() + wait);
}

void DialogUsageManager::runItem(Item& item)
{
    const auto waited = std::chrono::duration_cast<Millis>(mClock.now() - item.enqueued).count();
    mLastWaitMs = waited;
    try {
        item.run();
    } catch (const std::exception& e) {
        SIP_ERR("dialog layer: a handler threw: " << e.what());
    } catch (...) {
        SIP_ERR("dialog layer: a handler threw");
    }
    afterItem();
}

void DialogUsageManager::afterItem()
{
    // What goes may retire more from its destructor (an application answering the
    // requests it carried): each round is freed out of the list, never while in it.
    do {
        while (!mRetired.empty()) {
            auto dying = std::exchange(mRetired, {});
            dying.clear();
        }
        while (!mMaybeFinished.empty()) {
            DialogSet* set = *mMaybeFinished.begin();
            mMaybeFinished.erase(mMaybeFinished.begin());
            if (set->isFinished())
                destroyDialogSet(set);
        }
    } while (!mRetired.empty());
    checkShutdownDone();
}

DumResult DialogUsageManager::post(Command cmd)
{
    // A refused command is the poster's to handle: QueueFull tells it.
    return enqueue(std::move(cmd), false) ? DumResult::Ok : DumResult::QueueFull;
}

DumResult DialogUsageManager::postDelayed(Millis after, Command cmd)
{
    return post([this, after, cmd = std::move(cmd)]() mutable { (void)mTimers.schedule(after, std::move(cmd)); });
}

std::uint64_t DialogUsageManager::scheduleTimer(Millis after, Command cmd)
{
    const std::uint64_t timer = mTimers.schedule(after, std::move(cmd));
    if (tBatchingSends != this)
        mInbound.nudge();   // outside process(): the owner may be in awaitWork() for a later deadline
    return timer;
}

void DialogUsageManager::cancelTimer(std::uint64_t timer) { mTimers.cancel(timer); }

Millis DialogUsageManager::t1() const { return mStack ? mStack->transactions().timers().t1 : TimerSettings{}.t1; }

void DialogUsageManager::shutdown(DumShutdownHandler* handler)
{
    (void)post([this, handler] {
        mShutdownHandler = handler;
        mShuttingDown = true;
        mAcceptingNew = false;
        endAll();
        (void)scheduleTimer(Millis(mSettings.shutdownGraceMs), [this] { endWhatShutdownLeft(); });
        checkShutdownDone();
    });
}

void DialogUsageManager::endAll()
{
    // Ended in the order of their keys, whatever the table's order.
    std::vector<std::pair<std::string_view, DialogSet*>> sets;
    for (const auto& [key, set] : mDialogSets)
        sets.emplace_back(key, set.get());
    std::sort(sets.begin(), sets.end());
    for (const auto& [key, set] : sets)
        if (findDialogSet(set->callId(), set->localTag()))
            set->end();
}

void DialogUsageManager::endWhatShutdownLeft()
{
    // What still waits for a peer when the grace runs out is given up: each session still
    // open hears its end, and each set leaves through destroyDialogSet so that nothing
    // indexed by it outlives it.
    std::vector<std::pair<std::string, DialogSet*>> sets;
    for (const auto& [key, set] : mDialogSets)
        sets.emplace_back(key, set.get());
    std::sort(sets.begin(), sets.end());
    for (const auto& [key, set] : sets) {
        if (findDialogSet(set->callId(), set->localTag()) != set)
            continue;
        for (const auto& dialog : std::vector<std::shared_ptr<Dialog>>(set->dialogs()))
            if (dialog->inviteSession && !dialog->inviteSession->isTerminated())
                dialog->inviteSession->terminate(TerminatedReason::Timeout, nullptr, 0);
        if (findDialogSet(set->callId(), set->localTag()) == set)
            destroyDialogSet(set);
    }
    mMaybeFinished.clear();
    checkShutdownDone();
}

void DialogUsageManager::checkShutdownDone()
{
    if (!mShuttingDown || mShutdownDone || !mDialogSets.empty())
        return;
    mShutdownDone = true;
    if (mShutdownHandler)
        mShutdownHandler->onDumCanBeDeleted();
}

DialogSet* DialogUsageManager::findDialogSet(std::string_view callId, std::string_view localTag) const
{
    const auto it = mDialogSets.find(DialogSet::keyOf(callId, localTag));
    return it == mDialogSets.end() ? nullptr : it->second.get();
}

DialogSet& DialogUsageManager::addDialogSet(std::unique_ptr<DialogSet> set)
{
    DialogSet& ref = *set;
    mDialogSets[set->key()] = std::move(set);
    return ref;
}

void DialogUsageManager::destroyDialogSet(DialogSet* set)
{
    mMaybeFinished.erase(set);
    const auto it = mDialogSets.find(set->key());
    if (it == mDialogSets.end() || it->second.get() != set)
        return;
    // Keep the set alive to the end of the current event: callers may be inside it.
    std::shared_ptr<DialogSet> dying(it->second.release());
    mSetFlows.erase(dying->key());
    mDialogSets.erase(it);
    mRetired.push_back(std::move(dying));
}

std::shared_ptr<AppDialogSet> DialogUsageManager::newAppDialogSet(const SipMessage& request)
{
    std::shared_ptr<AppDialogSet> app = mFactory ? mFactory->createAppDialogSet(*this, request) : nullptr;
    return app ? app : std::make_shared<AppDialogSet>(*this);
}

// ---- Requests we send ----

SipMessage DialogUsageManager::makeInviteSession(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                                 const SdpContents* offer, std::shared_ptr<AppDialogSet> app)
{
    if (!profile)
        profile = mProfile;
    SipMessage invite = SipMessage::makeRequest("INVITE", target.uri);
    const std::string callId = mRandom.hex(24);
    const std::string tag = makeTag();
    NameAddr from = profile->defaultFrom;
    from.params.set("tag", tag);
    invite.setTyped(HeaderType::From, std::move(from));
    NameAddr to = target;
    to.params.remove("tag");
    invite.setTyped(HeaderType::To, std::move(to));
    invite.set(HeaderType::CallId, callId);
    invite.set(HeaderType::CSeq, std::to_string(mCSeqSeed) + " INVITE");
    invite.set(HeaderType::MaxForwards, "70");
    if (!mProfile->supportedValue().empty())
        invite.set(HeaderType::Supported, mProfile->supportedValue());
    if (profile->uacReliableProvisionalMode == ReliableProvisionalMode::Required)
        invite.set(HeaderType::Require, "100rel");
    if (mProfile->advertises(HeaderType::Allow))
        invite.set(HeaderType::Allow, mProfile->allowValue());
    ClientInviteSession::decorateInvite(invite, *profile);
    if (offer)
        invite.setBody("application/sdp", offer->encode());
    if (!app)
        app = std::make_shared<AppDialogSet>(*this);
    auto set = std::make_unique<DialogSet>(*this, callId, tag, std::move(app), std::move(profile));
    addDialogSet(std::move(set));
    return invite;
}

SipMessage DialogUsageManager::makeOutOfDialogRequest(const NameAddr& target, std::shared_ptr<UserProfile> profile,
                                                      std::string_view method)
{
    if (!profile)
        profile = mProfile;
    SipMessage request = SipMessage::makeRequest(method, target.uri);
    NameAddr from = profile->defaultFrom;
    from.params.set("tag", makeTag());
    request.setTyped(HeaderType::From, std::move(from));
    NameAddr to = target;
    to.params.remove("tag");
    request.setTyped(HeaderType::To, std::move(to));
    request.set(HeaderType::CallId, mRandom.hex(24));
    request.set(HeaderType::CSeq, "1 " + std::string(method));
    request.set(HeaderType::MaxForwards, "70");
    return request;
}

DumResult DialogUsageManager::send(SipMessage request)
{
    if (mShuttingDown)
        return DumResult::ShuttingDown;
    const std::string localTag(request.fromTag());
    DialogSet* set = findDialogSet(request.callId(), localTag);
    if (request.methodType() == MethodType::Invite) {
        if (!set)
            return DumResult::NotFound;
        SdpContents offer;
        const bool hasOffer = !request.body().empty() && SdpContents::parse(request.body(), offer);
        set->sendInvite(std::move(request), hasOffer ? &offer : nullptr);
        return DumResult::Ok;
    }
    if (request.methodType() == MethodType::Register && set)
        return sendRegistration(*set, std::move(request));
    if (DumResult result = DumResult::Ok; sendEventRequest(request, set, result))
        return result;
    const std::string method(request.method());
    auto usage = makeUsage<ClientOutOfDialogReq>(request);
    (void)sendRequest(std::move(request), *mProfile, [this, method, usage](const SipMessage& response) {
        if (response.statusCode() < 200)
            return;
        const auto it = mOutOfDialogHandlers.find(method);
        if (it == mOutOfDialogHandlers.end() || !it->second)
            return;
        if (response.statusCode() < 300)
            it->second->onSuccess(usage->getHandle(), response);
        else
            it->second->onFailure(usage->getHandle(), response);
    });
    return DumResult::Ok;
}

DialogUsageManager::RequestId DialogUsageManager::sendRequest(SipMessage request, const UserProfile& profile,
                                                              ResponseHandler onResponse, bool addContact)
{
    if (!request.has(HeaderType::MaxForwards))
        request.set(HeaderType::MaxForwards, "70");
    if (!profile.userAgent.empty() && !request.has(HeaderType::UserAgent))
        request.set(HeaderType::UserAgent, profile.userAgent);
    // An outbound proxy takes requests outside dialogs, or all of them when forced
    // (RFC 3261 section 8.1.2).
    const bool outsideDialog = request.toTag().empty();
    if (!profile.outboundProxy.empty() && !request.has(HeaderType::Route) &&
        (outsideDialog || profile.forceOutboundProxyOnAllRequests) && profile.expressOutboundAsRouteSet) {
        Uri route = profile.outboundProxy;
        route.params.setFlag("lr");
        request.prepend(HeaderType::Route, "<" + route.toString() + ">");
    }
    const RequestId id = ++mLastRequestId;
    PendingRequest pending;
    pending.request = std::move(request);
    pending.handler = std::move(onResponse);
    // The request holds its profile until it ends: its set, the profile's only other owner
    // perhaps, may go first (a shutdown's grace running out) while a 401 is yet to come.
    pending.profile = profile.weak_from_this().lock();
    if (!pending.profile)
        pending.profile = std::shared_ptr<const UserProfile>(std::shared_ptr<const UserProfile>(), &profile);
    pending.addContact = addContact;
    pending.isInvite = pending.request.methodType() == MethodType::Invite;
    auto [it, inserted] = mPending.emplace(id, std::move(pending));
    (void)inserted;
    transmit(id, it->second);
    return id;
}

void DialogUsageManager::transmit(RequestId id, PendingRequest& pending)
{
    // A retry replaces the transaction: the old one's end must not end the request.
    if (pending.stackKey)
        mStackKeys.erase(pending.stackKey);
    const std::uint64_t key = ++mLastStackKey;
    pending.stackKey = key;
    mStackKeys[key] = id;
    Uri hop = Dialog::nextHop(pending.request);
    const UserProfile* profile = pending.profile.get();
    if (!pending.request.has(HeaderType::Route) && profile && !profile->outboundProxy.empty() &&
        (pending.request.toTag().empty() || profile->forceOutboundProxyOnAllRequests))
        hop = profile->outboundProxy;
    std::optional<NameAddr> contact;
    if (pending.addContact && !pending.request.has(HeaderType::Contact)) {
        NameAddr c;
        c.uri.scheme = "sip";
        c.uri.user = pending.request.from().uri.user;
        if (pending.request.methodType() == MethodType::Register && profile) {
            // RFC 5626 section 4.2: the instance and the flow's number.
            if (!profile->instanceId.empty())
                c.params.set("+sip.instance", profile->instanceId, true);
            if (profile->regId != 0)
                c.params.set("reg-id", std::to_string(profile->regId));
        }
        if (profile && !profile->overrideHostAndPort.empty()) {
            c.uri.host = profile->overrideHostAndPort.host;
            c.uri.port = profile->overrideHostAndPort.port;
        }
        contact = std::move(c);
    } else if (pending.addContact) {
        NameAddr c;
        if (pending.request.first(HeaderType::Contact, c) && c.uri.host.empty())
            contact = std::move(c);
    }
    if (const Tuple* flow = flowOf(pending.request.callId(), pending.request.fromTag())) {
        postToStack([key, request = pending.request, flow = *flow, contact = std::move(contact)](
                        TransactionBridge& bridge) mutable {
            bridge.sendRequestOnFlow(key, std::move(request), flow, std::move(contact));
        });
        return;
    }
    postToStack([key, request = pending.request, hop = std::move(hop), contact = std::move(contact)](
                    TransactionBridge& bridge) mutable {
        bridge.sendRequest(key, std::move(request), std::move(hop), std::move(contact));
    });
}

void DialogUsageManager::postToStack(std::function<void(TransactionBridge&)> work)
{
    if (!mStack || !mBridge)
        return;
    // New requests are refused long before this room runs out (outboundHighWater); what
    // still does not fit is work already taken, and its loss is counted.
    if (!mOutbound.push(Outbound{mClock.now(), std::move(work)})) {
        warnOfLoss("outbound queue full, message dropped", ++mOutboundDropped);
        return;
    }
    // Within process() the stack thread is woken once per few items, not per message: each
    // wake of a stack thread idle on the same core took the core from this thread.
    if (tBatchingSends == this) {
        mSendsDue = true;
        return;
    }
    postDrain();
}

void DialogUsageManager::postDrain()
{
    if (!mOutboundPosted.exchange(true))
        mStack->post([this] { drainOutbound(); });
}

void DialogUsageManager::atBatchEnd(std::function<void()> fn)
{
    if (tBatchingSends != this) {
        fn();
        return;
    }
    mBatchEnd.push_back(std::move(fn));
}

void DialogUsageManager::flushSends()
{
    if (!mBatchEnd.empty()) {
        // Taken first: a hook may post again.
        auto hooks = std::move(mBatchEnd);
        mBatchEnd.clear();
        for (auto& hook : hooks)
            hook();
    }
    if (!mSendsDue || !mStack || !mBridge)
        return;
    mSendsDue = false;
    postDrain();
}

namespace {
// Batches of kOutboundBatch per turn: as many messages as a socket's read turn takes in
// (16 datagrams, 8 times). With one batch a turn the stack thread read four requests for
// each answer it sent once the core ran full, and the answers aged behind the requests
// until new ones were refused.
constexpr std::size_t kOutboundRounds = 4;
} // namespace

void DialogUsageManager::drainOutbound()
{
    // A bounded turn, then the rest behind the stack's own work: a fan-out of hundreds of
    // requests sent in one go left the answers they drew unread in the socket until the
    // last had left, and a receive buffer of the system's default size overflowed. Each
    // leaves at once, not held for the turn's end: the peer answers the first while the
    // rest are made (held for one sendmmsg, busy-lamp and MESSAGE latencies rose).
    for (std::size_t sent = 0; sent < kOutboundBatch * kOutboundRounds; ++sent) {
        auto next = mOutbound.tryPop();
        if (!next) {
            mOutboundPosted = false;
            // Work queued after the last look but before the flag fell posted nothing.
            if (mOutbound.size() > 0)
                postDrain();
            return;
        }
        next->work(*mBridge);
    }
    mStack->post([this] { drainOutbound(); });
}

void DialogUsageManager::setRequestEndedHandler(RequestId id, std::function<void()> onEnded)
{
    const auto it = mPending.find(id);
    if (it != mPending.end())
        it->second.onEnded = std::move(onEnded);
}

void DialogUsageManager::cancelRequest(RequestId id, std::vector<std::pair<std::string, std::string>> headers)
{
    const auto it = mPending.find(id);
    if (it == mPending.end())
        return;
    const std::uint64_t key = it->second.stackKey;
    postToStack([key, headers = std::move(headers)](TransactionBridge& bridge) mutable {
        bridge.cancel(key, std::move(headers));
    });
}

void DialogUsageManager::sendAck(SipMessage ack)
{
    if (const Tuple* flow = flowOf(ack.callId(), ack.fromTag())) {
        postToStack([ack = std::move(ack), flow = *flow](TransactionBridge& bridge) mutable {
            bridge.sendAckOnFlow(std::move(ack), flow);
        });
        return;
    }
    Uri hop = Dialog::nextHop(ack);
    postToStack([ack = std::move(ack), hop = std::move(hop)](TransactionBridge& bridge) mutable {
        bridge.sendAck(std::move(ack), std::move(hop));
    });
}

void DialogUsageManager::sendResponse(TransactionId id, SipMessage response, bool addContact)
{
    (void)addContact;
    if (response.statusCode() >= 200) {
        mServerInvites.erase(id);
        mRequestSources.erase(id);
        // A 2xx to an INVITE or re-INVITE waits for its ACK: should none come, the
        // stack reports the transaction and its set is found here, not by a search.
        const CSeq* cseq = response.cseq();
        if (response.statusCode() < 300 && cseq && cseq->method == "INVITE")
            mAwaitingAck[id] = DialogSet::keyOf(response.callId(), response.toTag());
    }
    postToStack([id, response = std::move(response)](TransactionBridge& bridge) mutable {
        bridge.sendResponse(id, std::move(response));
    });
}

SipMessage DialogUsageManager::makeResponse(const SipMessage& request, int status, std::string_view reason,
                                            std::string_view toTag) const
{
    SipMessage response = SipMessage::makeResponse(request, status, reason, toTag);
    if (!mProfile->userAgent.empty())
        response.set(HeaderType::Server, mProfile->userAgent);
    if (status == 503 || status == 500) {
        if (status == 503)
            response.set(HeaderType::RetryAfter, std::to_string(mSettings.retryAfterSeconds));
    }
    if (status == 405 || (status >= 200 && status < 300 &&
                          (request.methodType() == MethodType::Options || request.methodType() == MethodType::Invite))) {
        if (status == 405 || mProfile->advertises(HeaderType::Allow))
            response.set(HeaderType::Allow, mProfile->allowValue());
        if (status != 405 && mProfile->advertises(HeaderType::Supported) && !mProfile->supportedValue().empty())
            response.set(HeaderType::Supported, mProfile->supportedValue());
    }
    return response;
}

void DialogUsageManager::reply(TransactionId id, const SipMessage& request, int status, std::string_view reason)
{
    // Answers that create no dialog still carry a To tag (RFC 3261 section 8.2.6.2).
    const std::string tag = request.toTag().empty() ? makeTag() : std::string();
    sendResponse(id, makeResponse(request, status, reason, tag));
}

void DialogUsageManager::endRequest(RequestId id)
{
    const auto it = mPending.find(id);
    if (it == mPending.end())
        return;
    mStackKeys.erase(it->second.stackKey);
    std::function<void()> onEnded = std::move(it->second.onEnded);
    mPending.erase(it);
    if (onEnded)
        onEnded();
}

// ---- Stack thread ----

void DialogUsageManager::onRequest(TransactionId id, SipMessage&& request, const Tuple& source, const Tuple& local)
{
    // Requests in a dialog belong to work already taken: they are never refused here.
    const bool creating = request.toTag().empty();
    if (creating && overloaded()) {
        refuse(id, request);
        return;
    }
    if (creating && mNewRequestObserver)
        mNewRequestObserver(request);
    // The request moves to this thread's queue rather than being copied header by header;
    // the pointer kept here still answers it when the queue has no room.
    const auto queued = std::make_shared<SipMessage>(std::move(request));
    if (creating)
        ++mQueuedNew;
    bool taken = false;
    try {
        taken = enqueue([this, id, queued, source, local, creating] {
            if (creating)
                --mQueuedNew;
            mRequestSources[id] = source;
            dispatchRequest(id, *queued, local);
        }, false);
    } catch (...) {
        // The stack answers a request its user threw on: it gets the message back whole.
        if (creating)
            --mQueuedNew;
        request = std::move(*queued);
        throw;
    }
    // With no room left at all, even a request in a dialog is answered 503 rather than lost.
    if (!taken) {
        if (creating)
            --mQueuedNew;
        refuse(id, *queued);
    }
}

bool DialogUsageManager::overloaded() const
{
    const std::uint32_t tolerance = mCongestionToleranceMs.load();
    // The outbound backlog counts too: when the stack thread is the one that cannot keep
    // up, the inbound queue stays short while the answers pile up behind it, and every
    // call taken on then would only lose its answers.
    // And each new request let in sends at least its answer: those still queued must find
    // room behind the backlog, or the answers of the work taken before them would be lost.
    return !mAcceptingNew.load() || mInbound.size() >= mCongestionQueueLimit.load() || outboundStalled() ||
           mOutbound.size() + mQueuedNew.load() >= mSettings.outboundQueueSize ||
           (tolerance > 0 && mLastWaitMs.load() > static_cast<std::int64_t>(tolerance));
}

bool DialogUsageManager::outboundStalled() const
{
    if (mOutbound.size() < mSettings.outboundHighWater)
        return false;
    const auto oldest = mOutbound.peekFront([](const Outbound& out) { return out.enqueued; });
    return oldest && mClock.now() - *oldest > Millis(mSettings.outboundWaitToleranceMs);
}

void DialogUsageManager::refuse(TransactionId id, const SipMessage& request)
{
    ++mRefused;
    SipMessage busy = SipMessage::makeResponse(request, 503, {}, mRandom.hex(16));
    busy.set(HeaderType::RetryAfter, std::to_string(mSettings.retryAfterSeconds));
    (void)mStack->transactions().sendResponse(id, std::move(busy));
}

void DialogUsageManager::onResponse(TransactionId id, const SipMessage& response, const ResponseOrigin& origin)
{
    const std::uint64_t key = mBridge->keyOf(id);
    if (key == 0)
        return;
    // RFC 3263 section 4.3: no answer or a transport failure moves on to the next target.
    if (origin.isLocal && (response.statusCode() == 408 || response.statusCode() == 503) && mBridge->failOver(id))
        return;
    if (origin.isLocal && response.statusCode() == 503 && mBridge->isFlowOnly(id)) {
        // RFC 5626 section 5.3: the flow closed under the request.
        SipMessage failed = response;
        failed.setStatus(430, "Flow Failed");
        onStackResponse(key, failed, false);
        return;
    }
    (void)enqueue([this, key, response, source = origin.source] {
        mResponseSource = source;
        handleStackResponse(key, response);
        mResponseSource = Tuple();
    }, true);
}

void DialogUsageManager::onStackResponse(std::uint64_t key, const SipMessage& response, bool local)
{
    (void)enqueue([this, key, response, local] {
        handleStackResponse(key, response);
        if (local)
            handleStackTerminated(key);
    }, true);
}

void DialogUsageManager::onAck(const SipMessage& ack, const Tuple& source, const Tuple& local)
{
    (void)source;
    (void)local;
    (void)enqueue([this, ack] { handleAck(ack); }, true);
}

void DialogUsageManager::onCancel(TransactionId inviteId, const SipMessage& cancel)
{
    (void)enqueue([this, inviteId, cancel] { handleCancel(inviteId, cancel); }, true);
}

void DialogUsageManager::onAckTimeout(TransactionId id)
{
    (void)enqueue([this, id] { handleAckTimeout(id); }, true);
}

void DialogUsageManager::onTerminated(TransactionId id)
{
    const std::uint64_t key = mBridge->keyOf(id);
    mBridge->forget(id);
    if (key != 0)
        (void)enqueue([this, key] { handleStackTerminated(key); }, true);
    else
        (void)enqueue([this, id] {
            mServerInvites.erase(id);
            mRequestSources.erase(id);
            mAwaitingAck.erase(id);
        }, true);
}

// ---- Layer's thread: answers ----

void DialogUsageManager::handleStackResponse(std::uint64_t key, const SipMessage& response)
{
    const auto keyIt = mStackKeys.find(key);
    if (keyIt == mStackKeys.end())
        return;
    const RequestId id = keyIt->second;
    const auto it = mPending.find(id);
    if (it == mPending.end())
        return;
    if (retryWithCredentials(id, it->second, response))
        return;
    ResponseHandler handler = it->second.handler;
    const bool isInvite = it->second.isInvite;
    if (response.statusCode() >= 200 && !isInvite)
        endRequest(id);
    if (handler)
        handler(response);
}

void DialogUsageManager::handleStackTerminated(std::uint64_t key)
{
    const auto keyIt = mStackKeys.find(key);
    if (keyIt == mStackKeys.end())
        return;
    endRequest(keyIt->second);
}

// ---- Layer's thread: requests ----

namespace {

/// Keeps what a request's handlers may ask about it for the length of its dispatch.
class RequestContext {
public:
    RequestContext(Tuple& slot, std::string& userSlot, const Tuple& local, const std::string& user)
        : mSlot(slot), mUserSlot(userSlot)
    {
        mSlot = local;
        mUserSlot = user;
    }
    ~RequestContext()
    {
        mSlot = Tuple();
        mUserSlot.clear();
    }
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

private:
    Tuple& mSlot;
    std::string& mUserSlot;
};

} // namespace

boost::asio::ip::address DialogUsageManager::requestArrivalAddress() const
{
    if (!mRequestLocal.localAddress.is_unspecified())
        return mRequestLocal.localAddress;
    return mRequestLocal.address;
}

void DialogUsageManager::dispatchRequest(TransactionId id, const SipMessage& request, const Tuple& local)
{
    // A new request queued before the answers piled up is not taken on behind them either:
    // the stack thread let it in, but a call started now would add its half a dozen
    // messages to a backlog that already holds up the calls taken before it.
    if (request.toTag().empty() && outboundStalled()) {
        ++mRefused;
        reply(id, request, 503);
        return;
    }
    const RequestContext context(mRequestLocal, mRequestAuthUser, local, {});
    try {
        const ParseResult check = checkMessage(request, CheckDepth::Full);
        if (!check.ok()) {
            reply(id, request, check.status ? check.status : 400, check.reason);
            return;
        }
        // RFC 3261 section 8.2.1.
        if (!mProfile->isMethodSupported(request.method())) {
            reply(id, request, 405);
            return;
        }
        // Section 8.2.2.1.
        if (!mProfile->isSchemeSupported(request.requestUri().scheme)) {
            reply(id, request, 416);
            return;
        }
        if (!request.toTag().empty() &&
            !(request.methodType() == MethodType::Register && mProfile->allowToTagInRegister)) {
            // Requests in a dialog are challenged only where the manager asks for it; an
            // ACK never is (RFC 3261 section 22.1).
            if (mServerAuth && mServerAuth->challengesInDialog(request) && !mServerAuth->authorize(id, request, local))
                return;
            handleInDialogRequest(id, request, local);
            return;
        }
        // Section 8.2.2.2.
        if (isMergedRequest(request)) {
            reply(id, request, 482);
            return;
        }
        if (mServerAuth && !mServerAuth->authorize(id, request, local))
            return;
        handleNewRequest(id, request, local);
    } catch (const std::exception& e) {
        SIP_ERR("dialog layer: handler threw on " << request.brief() << ": " << e.what());
        reply(id, request, 500);
    }
}

bool DialogUsageManager::checkExtensionsAndContent(TransactionId id, const SipMessage& request)
{
    // RFC 3261 section 8.2.2.3.
    std::vector<ParamValue> required;
    (void)request.all(HeaderType::Require, required);
    std::string unsupported;
    for (const auto& tag : required)
        if (!mProfile->isOptionTagSupported(tag.value)) {
            if (!unsupported.empty())
                unsupported += ", ";
            unsupported += tag.value;
        }
    if (!unsupported.empty()) {
        SipMessage response = makeResponse(request, 420, {}, request.toTag().empty() ? makeTag() : "");
        response.set(HeaderType::Unsupported, unsupported);
        sendResponse(id, std::move(response));
        return false;
    }
    // Section 8.2.3.
    if (mProfile->validateContentEnabled && !request.body().empty() &&
        !mProfile->isMimeTypeSupported(request.method(), request.contentType())) {
        SipMessage response = makeResponse(request, 415, {}, request.toTag().empty() ? makeTag() : "");
        response.set(HeaderType::Accept, mProfile->acceptValue(request.method()));
        sendResponse(id, std::move(response));
        return false;
    }
    if (mProfile->validateAcceptEnabled && request.methodType() == MethodType::Invite && request.has(HeaderType::Accept)) {
        std::vector<ParamValue> accepted;
        (void)request.all(HeaderType::Accept, accepted);
        const bool sdpOk = accepted.empty() || std::any_of(accepted.begin(), accepted.end(), [](const ParamValue& a) {
                               return iequals(a.value, "application/sdp") || iequals(a.value, "application/*") ||
                                      a.value == "*/*";
                           });
        if (!sdpOk) {
            reply(id, request, 406);
            return false;
        }
    }
    return true;
}

bool DialogUsageManager::isMergedRequest(const SipMessage& request)
{
    const Via* via = request.topVia();
    const CSeq* cseq = request.cseq();
    if (!via || !cseq)
        return false;
    const auto now = mClock.now();
    // Entries live 32 s (Timer F/H scale); they come in time order, so the oldest go
    // from the front as new ones come (no walk over all of them per request).
    while (!mRecentOrder.empty() && now - mRecentOrder.front().first > std::chrono::seconds(32)) {
        const auto it = mRecentRequests.find(mRecentOrder.front().second);
        if (it != mRecentRequests.end() && it->second.seen == mRecentOrder.front().first)
            mRecentRequests.erase(it);
        mRecentOrder.pop_front();
    }
    const std::hash<std::string_view> digest;
    mRecentKey.clear();
    mRecentKey.append(request.fromTag())
        .append(1, '\n')
        .append(request.callId())
        .append(1, '\n')
        .append(std::to_string(cseq->sequence))
        .append(1, ' ')
        .append(cseq->method);
    const std::uint64_t key = digest(mRecentKey);
    const std::uint64_t branch = digest(via->branch());
    const auto it = mRecentRequests.find(key);
    if (it != mRecentRequests.end())
        return it->second.branch != branch;
    if (mRecentRequests.size() < mSettings.maxDialogSets) {
        mRecentOrder.emplace_back(now, key);
        mRecentRequests.emplace(key, RecentRequest{now, branch});
    }
    return false;
}

void DialogUsageManager::handleNewRequest(TransactionId id, const SipMessage& request, const Tuple& local)
{
    if (!checkExtensionsAndContent(id, request))
        return;
    if (mShuttingDown) {
        reply(id, request, 503);
        return;
    }
    switch (request.methodType()) {
    case MethodType::Invite: handleInvite(id, request, local); return;
    case MethodType::Register: handleRegister(id, request, local); return;
    case MethodType::Bye:
    case MethodType::Prack:
    case MethodType::Update:
        reply(id, request, 481);
        return;
    default:
        if (handleNewEventRequest(id, request, local))
            return;
        handleOutOfDialog(id, request);
        return;
    }
}

void DialogUsageManager::handleInvite(TransactionId id, const SipMessage& request, const Tuple& local)
{
    if (mDialogSets.size() >= mSettings.maxDialogSets) {
        reply(id, request, 503);
        return;
    }
    // Parsed once here: the session starts from this offer.
    std::optional<SdpContents> offer;
    if (!request.body().empty() && iequals(trim(request.contentType().substr(0, request.contentType().find(';'))),
                                           "application/sdp")) {
        if (!SdpContents::parse(request.body(), offer.emplace())) {
            reply(id, request, 488, "Unparsable SDP");
            return;
        }
    }
    NameAddr contact;
    if (!request.first(HeaderType::Contact, contact) || contact.star) {
        reply(id, request, 400, "Missing Contact");
        return;
    }
    std::shared_ptr<AppDialogSet> app = newAppDialogSet(request);
    std::shared_ptr<UserProfile> profile = app->selectUASUserProfile(request);
    if (!profile)
        profile = mProfile;
    if (SessionTimer::tooSmall(request, *profile) != 0) {
        // RFC 4028 section 9: below our Min-SE.
        SipMessage response = makeResponse(request, 422, {}, makeTag());
        SessionTimer::fillTooSmall(response, *profile);
        sendResponse(id, std::move(response));
        return;
    }
    DialogSet& set = addDialogSet(
        std::make_unique<DialogSet>(*this, std::string(request.callId()), makeTag(), std::move(app), profile));
    Dialog& dialog = set.addDialog();
    dialog.initFromRequest(request, request.to());
    dialog.localContact.uri.scheme = request.requestUri().scheme == "sips" ? "sips" : "sip";
    dialog.localContact.uri.user = request.requestUri().user;
    TransactionBridge::fillContact(dialog.localContact, local);
    if (set.app())
        dialog.appDialog = set.app()->createAppDialog(request);
    auto session = makeUsage<ServerInviteSession>(*this, dialog, id, request);
    dialog.inviteSession = session;
    mServerInvites[id] = set.key();
    rememberInboundFlow(set, id, request);
    try {
        session->start(request, std::move(offer));
    } catch (...) {
        // A throwing handler: 500 and the usage ends.
        if (!session->isTerminated())
            (void)session->reject(500);
        throw;
    }
    dialogSetMayBeFinished(&set);
}

void DialogUsageManager::handleInDialogRequest(TransactionId id, const SipMessage& request, const Tuple& local)
{
    if (handleInDialogEventRequest(id, request, local))
        return;
    DialogSet* set = findDialogSet(request.callId(), request.toTag());
    Dialog* dialog = set ? set->findDialog(request.fromTag()) : nullptr;
    if (!dialog || !dialog->inviteSession || dialog->inviteSession->isTerminated()) {
        reply(id, request, 481);
        return;
    }
    if (!dialog->acceptRemoteCSeq(request)) {
        reply(id, request, 500, "Lower CSeq");
        return;
    }
    if (!checkExtensionsAndContent(id, request))
        return;
    NameAddr contact;
    contact.uri.scheme = "sip";
    contact.uri.user = dialog->localNameAddr().uri.user;
    TransactionBridge::fillContact(contact, local);
    dialog->localContact = contact;
    auto session = dialog->inviteSession;
    try {
        session->onInDialogRequest(id, request);
    } catch (...) {
        if (!session->isTerminated())
            (void)session->end(TerminatedReason::Error);
        reply(id, request, 500);
        throw;
    }
}

void DialogUsageManager::handleAck(const SipMessage& ack)
{
    DialogSet* set = findDialogSet(ack.callId(), ack.toTag());
    Dialog* dialog = set ? set->findDialog(ack.fromTag()) : nullptr;
    if (!dialog || !dialog->inviteSession)
        return;   // a stray ACK: dropped
    dialog->inviteSession->onAck(ack);
}

void DialogUsageManager::handleCancel(TransactionId inviteId, const SipMessage& cancel)
{
    const auto it = mServerInvites.find(inviteId);
    if (it == mServerInvites.end())
        return;
    const auto setIt = mDialogSets.find(it->second);
    if (setIt == mDialogSets.end())
        return;
    for (const auto& dialog : std::vector<std::shared_ptr<Dialog>>(setIt->second->dialogs()))
        if (auto* session = dynamic_cast<ServerInviteSession*>(dialog->inviteSession.get()))
            session->onCancel(cancel);
}

void DialogUsageManager::handleAckTimeout(TransactionId id)
{
    // The 2xx's server transaction: the session whose INVITE it answered, in the set
    // the 2xx was sent for (a search of every set made each lost ACK cost as much as
    // all the calls the layer holds, just when the layer was losing messages).
    const auto awaiting = mAwaitingAck.find(id);
    if (awaiting == mAwaitingAck.end())
        return;
    const auto setIt = mDialogSets.find(awaiting->second);
    mAwaitingAck.erase(awaiting);
    if (setIt == mDialogSets.end())
        return;
    for (const auto& dialog : setIt->second->dialogs())
        if (dialog->inviteSession && dialog->inviteSession->serverTransaction() == id) {
            auto session = dialog->inviteSession;
            session->onAckTimeout();
            return;
        }
}

namespace {

std::string endedKey(std::string_view callId, std::string_view localTag, std::string_view remoteTag)
{
    std::string key;
    key.append(callId).push_back('\n');
    key.append(localTag).push_back('\n');
    key.append(remoteTag);
    return key;
}

} // namespace

DialogUsageManager::ReplacesMatch DialogUsageManager::findInviteSession(const DialogRef& replaces) const
{
    ReplacesMatch match;
    // The to-tag is ours, the from-tag the peer's (RFC 3891 section 3).
    const auto it = mDialogSets.find(DialogSet::keyOf(replaces.callId, replaces.toTag()));
    Dialog* dialog = it != mDialogSets.end() ? it->second->findDialog(replaces.fromTag()) : nullptr;
    if (!dialog || !dialog->inviteSession || dialog->inviteSession->isTerminated()) {
        match.status = mEndedDialogs.count(endedKey(replaces.callId, replaces.toTag(), replaces.fromTag())) ? 603 : 481;
        return match;
    }
    InviteSession& session = *dialog->inviteSession;
    using State = InviteSession::State;
    const State state = session.state();
    const bool early = state == State::UacStart || state == State::UacEarly || state == State::UacCancelled ||
                       state == State::UasStart || state == State::UasEarly || state == State::UasAccepted;
    if (early && dynamic_cast<ServerInviteSession*>(&session)) {
        match.status = 481;   // an early dialog the peer started: only its caller may replace it
        return match;
    }
    if (!early && replaces.earlyOnly()) {
        match.status = 486;
        return match;
    }
    match.status = 0;
    match.session = session.getSessionHandle();
    return match;
}

void DialogUsageManager::noteEndedDialog(std::string_view callId, std::string_view localTag, std::string_view remoteTag)
{
    const auto now = mClock.now();
    // Kept as long as a late INVITE with Replaces could still name them (Timer F scale).
    while (!mEndedOrder.empty() &&
           (now - mEndedOrder.front().first > std::chrono::seconds(32) || mEndedOrder.size() >= mSettings.maxDialogSets)) {
        mEndedDialogs.erase(mEndedOrder.front().second);
        mEndedOrder.pop_front();
    }
    std::string key = endedKey(callId, localTag, remoteTag);
    if (mEndedDialogs.insert(key).second)
        mEndedOrder.emplace_back(now, std::move(key));
}

void DialogUsageManager::handleOutOfDialog(TransactionId id, const SipMessage& request)
{
    const auto it = mOutOfDialogHandlers.find(request.method());
    if (it != mOutOfDialogHandlers.end() && it->second) {
        auto usage = makeUsage<ServerOutOfDialogReq>(*this, id, request);
        it->second->onReceivedRequest(usage->getHandle(), request);
        // The usage lives only for the callback: one left unanswered is a handler's fault,
        // and a success it never gave would tell the sender its request was taken. An
        // OPTIONS gets what the layer answers for one without a handler.
        if (!usage->isAnswered())
            (void)usage->send(request.methodType() == MethodType::Options ? usage->answerOptions()
                                                                           : usage->reject(500));
        return;
    }
    if (request.methodType() == MethodType::Options) {
        answerOptions(id, request);
        return;
    }
    reply(id, request, 405);
}

void DialogUsageManager::answerOptions(TransactionId id, const SipMessage& request)
{
    // RFC 3261 section 11.2: what we would answer an INVITE, and what we support.
    SipMessage response = makeResponse(request, 200, {}, makeTag());
    response.set(HeaderType::Allow, mProfile->allowValue());
    const std::string accept = mProfile->acceptValue("INVITE");
    if (!accept.empty())
        response.set(HeaderType::Accept, accept);
    if (!mProfile->supportedValue().empty())
        response.set(HeaderType::Supported, mProfile->supportedValue());
    if (!mProfile->supportedLanguages.empty() && mProfile->advertises(HeaderType::AcceptLanguage)) {
        std::string languages;
        for (const auto& l : mProfile->supportedLanguages)
            languages += (languages.empty() ? "" : ", ") + l;
        response.set(HeaderType::AcceptLanguage, languages);
    }
    if (!mProfile->allowedEvents.empty() && mProfile->advertises(HeaderType::AllowEvents)) {
        std::string events;
        for (const auto& e : mProfile->allowedEvents)
            events += (events.empty() ? "" : ", ") + e;
        response.set(HeaderType::AllowEvents, events);
    }
    sendResponse(id, std::move(response));
}

void DialogUsageManager::handleRegister(TransactionId id, const SipMessage& request, const Tuple& local)
{
    (void)local;
    if (!mRegStore) {
        reply(id, request, 405);
        return;
    }
    const NameAddr to = request.to();
    if (to.uri.empty()) {
        reply(id, request, 400, "Bad To");
        return;
    }
    auto registration = makeUsage<ServerRegistration>(*this, id, request, to.uri.aor());
    registration->process();
}

Dialog* DialogUsageManager::dialogOf(const SipMessage& request) const
{
    if (request.toTag().empty())
        return nullptr;
    const DialogSet* set = findDialogSet(request.callId(), request.fromTag());
    return set ? set->findDialog(request.toTag()) : nullptr;
}

bool DialogUsageManager::retryWithCredentials(RequestId id, PendingRequest& pending, const SipMessage& response)
{
    const int status = response.statusCode();
    if ((status != 401 && status != 407) || !mClientAuth || !pending.profile)
        return false;
    SipMessage retry = pending.request;
    if (!mClientAuth->handle(*pending.profile, retry, response, pending.answeredNonces))
        return false;
    // A new transaction of the same request (RFC 3261 section 22.2): next CSeq.
    CSeq cseq;
    if (retry.cseq(cseq)) {
        auto next = cseq.sequence + 1;
        // In a dialog the retry is the dialog's next request, and the one after counts on from it.
        if (Dialog* dialog = dialogOf(retry)) {
            next = std::max(next, dialog->localCSeq() + 1);
            dialog->setLocalCSeq(next);
        }
        retry.set(HeaderType::CSeq, std::to_string(next) + " " + cseq.method);
    }
    pending.request = std::move(retry);
    transmit(id, pending);
    return true;
}

void DialogUsageManager::setClientAuthManager(std::unique_ptr<ClientAuthManager> manager)
{
    mClientAuth = std::move(manager);
}

DialogUsageManager::Command DialogUsageManager::authAnswer(const UserAuthInfo& info)
{
    return [this, info] {
        if (mServerAuth)
            mServerAuth->onUserAuthInfo(info);
    };
}

DumResult DialogUsageManager::post(const UserAuthInfo& info) { return post(authAnswer(info)); }

DumResult DialogUsageManager::postQuietly(const UserAuthInfo& info)
{
    return mInbound.pushQuietly(Item{mClock.now(), authAnswer(info)}) ? DumResult::Ok : DumResult::QueueFull;
}

void DialogUsageManager::wake() { mInbound.wakeWaiter(); }

void DialogUsageManager::resumeRequest(TransactionId id, const SipMessage& request, const Tuple& local,
                                       const std::string& user)
{
    const RequestContext context(mRequestLocal, mRequestAuthUser, local, user);
    try {
        if (!request.toTag().empty() &&
            !(request.methodType() == MethodType::Register && mProfile->allowToTagInRegister))
            handleInDialogRequest(id, request, local);
        else
            handleNewRequest(id, request, local);
    } catch (const std::exception& e) {
        SIP_ERR("dialog layer: handler threw on " << request.brief() << ": " << e.what());
        reply(id, request, 500);
    }
}

SipMessage DialogUsageManager::makeRegistration(const NameAddr& aor, std::shared_ptr<UserProfile> profile,
                                               std::uint32_t expires, std::shared_ptr<AppDialogSet> app)
{
    if (!profile)
        profile = mProfile;
    NameAddr target = aor.uri.empty() ? profile->defaultFrom : aor;
    target.params.remove("tag");
    Uri registrar;
    registrar.scheme = target.uri.scheme.empty() ? "sip" : target.uri.scheme;
    registrar.host = target.uri.host;
    registrar.port = target.uri.port;
    SipMessage request = SipMessage::makeRequest("REGISTER", registrar);
    const std::string callId = mRandom.hex(24);
    const std::string tag = makeTag();
    NameAddr from = target;
    from.params.set("tag", tag);
    request.set(HeaderType::From, from.toString());
    request.set(HeaderType::To, target.toString());
    request.set(HeaderType::CallId, callId);
    request.set(HeaderType::CSeq, "1 REGISTER");
    request.set(HeaderType::MaxForwards, "70");
    if (!app)
        app = std::make_shared<AppDialogSet>(*this);
    const std::uint32_t time = expires ? expires : profile->defaultRegistrationTime;
    DialogSet& set = addDialogSet(std::make_unique<DialogSet>(*this, callId, tag, std::move(app), profile));
    set.registration = makeUsage<ClientRegistration>(*this, set, request, time);
    return request;
}

DumResult DialogUsageManager::sendRegistration(DialogSet& set, SipMessage request)
{
    (void)request;
    if (!set.registration)
        return DumResult::NotFound;
    set.registration->start();
    return DumResult::Ok;
}

} // namespace sip

namespace sip {

// ---- Flows (RFC 5626) ----

void DialogUsageManager::setKeepAliveManager(std::unique_ptr<KeepAliveManager> manager)
{
    mKeepAlive = std::move(manager);
}

DialogEventStateManager* DialogUsageManager::createDialogEventStateManager(DialogEventHandler& handler)
{
    mDialogEvents = std::make_unique<DialogEventStateManager>(handler, mClock);
    return mDialogEvents.get();
}

void DialogUsageManager::setFlow(const SipMessage& request, const Tuple& flow)
{
    mSetFlows[DialogSet::keyOf(request.callId(), request.fromTag())] = flow;
}

const Tuple* DialogUsageManager::flowOf(std::string_view callId, std::string_view localTag) const
{
    if (mSetFlows.empty())
        return nullptr;
    const auto it = mSetFlows.find(DialogSet::keyOf(callId, localTag));
    return it == mSetFlows.end() ? nullptr : &it->second;
}

Tuple DialogUsageManager::requestSource(TransactionId id) const
{
    const auto it = mRequestSources.find(id);
    return it == mRequestSources.end() ? Tuple() : it->second;
}

void DialogUsageManager::rememberInboundFlow(const DialogSet& set, TransactionId id, const SipMessage& request)
{
    // A caller that can be reached only over the flow its INVITE came on: a WebSocket
    // client (RFC 7118 section 5, its Contact names no reachable host) or one whose
    // Contact carries "ob" (RFC 5626 section 5.3).
    const Tuple source = requestSource(id);
    if (source.port == 0 || !isReliable(source.transport))
        return;
    NameAddr contact;
    if (!request.first(HeaderType::Contact, contact))
        return;
    const bool webSocket = source.transport == TransportType::Ws || source.transport == TransportType::Wss;
    const bool invalidHost = contact.uri.host.size() > 8 &&
                             iequals(std::string_view(contact.uri.host).substr(contact.uri.host.size() - 8), ".invalid");
    if (webSocket || invalidHost || contact.uri.params.has("ob"))
        mSetFlows[set.key()] = source;
}

void DialogUsageManager::onFlowClosed(const Tuple& flow)
{
    (void)enqueue([this, flow] { flowFailed(flow); }, true);
}

void DialogUsageManager::onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped)
{
    (void)enqueue([this, flow, mapped] {
        if (mKeepAlive)
            mKeepAlive->onFlowAlive(flow, mapped);
    }, true);
}

void DialogUsageManager::sendKeepAlive(const Tuple& flow, bool stun)
{
    postToStack([this, flow, stun](TransactionBridge& bridge) {
        if (!bridge.sendKeepAlive(flow, stun))
            (void)enqueue([this, flow] { flowFailed(flow); }, true);
    });
}

void DialogUsageManager::flowFailed(const Tuple& flow)
{
    if (mKeepAlive)
        mKeepAlive->onFlowClosed(flow);
    // RFC 5626 section 4.5: registrations over the flow register again over a new one.
    std::vector<std::shared_ptr<ClientRegistration>> registrations;
    for (const auto& [key, set] : mDialogSets)
        if (set->registration && set->registration->usesFlow(flow))
            registrations.push_back(set->registration);
    for (const auto& registration : registrations)
        registration->onFlowFailed();
}

} // namespace sip
