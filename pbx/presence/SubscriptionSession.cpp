#include "pbx/presence/SubscriptionSession.hpp"

#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/TargetList.hpp"
#include "pbx/presence/PagerService.hpp"
#include "pbx/presence/SubscriptionRelay.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerSubscription.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace VantPBX {

SubscriptionSession::SubscriptionSession(SubscriptionRelay& relay, sip::DialogUsageManager& dum,
                                         SubscriptionSession* originator)
    : sip::AppDialogSet(dum), mRelay(relay), mIsOriginator(originator == nullptr), mOriginator(originator)
{
    mHandle = mRelay.add(*this);
    VT_LOG_DEBUG << "SubscriptionSession[" << mHandle << "] SubscriptionSession created.";
}

SubscriptionSession::~SubscriptionSession()
{
    // Only the links: the layer may be going down with this set, so nothing is sent from here.
    if (mOriginator != nullptr)
        std::erase(mOriginator->mClients, this);
    for (auto* client : mClients)
        client->mOriginator = nullptr;
    mRelay.remove(mHandle);
    VT_LOG_DEBUG << "SubscriptionSession[" << mHandle << "] SubscriptionSession::~SubscriptionSession object destroyed";
}

bool SubscriptionSession::serverLive() const { return mServer.isValid() && !mServer->isTerminated(); }

void SubscriptionSession::answer(int status)
{
    if (!serverLive())
        return;
    if (status >= 200 && status < 300) {
        mAccepted = true;
        (void)mServer->send(mServer->accept(status));
        return;
    }
    (void)mServer->send(mServer->reject(status));
}

void SubscriptionSession::onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    VT_LOG_DEBUG << "SubscriptionSession[" << mHandle
                 << "] onNewSubscription(ServerSubscriptionHandle): " << subscribe.brief();
    mServer = h;
    int budget = kMaxForwards;
    std::uint64_t hops = 0;
    if (subscribe.has(sip::HeaderType::MaxForwards) &&
        subscribe.number(sip::HeaderType::MaxForwards, 255, hops))
        budget = std::min<int>(budget, static_cast<int>(hops));
    if (budget <= 0) {
        VT_LOG_WARN << "SubscriptionSession[" << mHandle
                    << "] onNewSubscription(ServerSubscriptionHandle): rejected due to loop detection, msg="
                    << subscribe.brief();
        answer(483);
        return;
    }
    if (!subscribe.has(sip::HeaderType::Event)) {
        VT_LOG_WARN << "SubscriptionSession[" << mHandle
                    << "] onNewSubscription(ServerSubscriptionHandle): rejected due to missing event header, msg="
                    << subscribe.brief();
        answer(400);
        return;
    }
    VT_LOG_DEBUG << "SubscriptionSession[" << mHandle
                 << "] onNewSubscription(ServerSubscriptionHandle): subscription received from: "
                 << subscribe.from().toString() << ", to: " << subscribe.to().toString();
    if (const int refused = relay(subscribe, budget); refused != 0)
        answer(refused);
}

int SubscriptionSession::relay(const sip::SipMessage& subscribe, int budget)
{
    sip::NameAddr subscriber;
    subscriber.displayName = subscribe.from().displayName;
    subscriber.uri = pagerAor(subscribe.from().uri);
    B2BUA& b2bua = mRelay.b2bua();
    // A trunk names the party subscribed to in To (its request URI is the contact we
    // registered with it); the tenant's inbound rule for that number routes it, as a call.
    sip::Uri routed = subscribe.requestUri();
    std::optional<TrunkInbound> fromTrunk = b2bua.routeFromTrunk(subscribe, routed);
    if (fromTrunk)
        fromTrunk->slot.reset();   // a subscription takes no place among the trunk's calls
    const sip::Uri target = pagerAor(fromTrunk ? subscribe.to().uri : subscribe.requestUri());
    TargetList targets(TargetList::Kind::Subscription);
    const int result = fromTrunk && fromTrunk->status != 0
                           ? fromTrunk->status
                           : b2bua.resolveTarget(std::string(), subscriber, pagerAor(routed), targets);
    if (result != 0) {
        VT_LOG_WARN << "SubscriptionSession[" << mHandle
                    << "] onNewSubscription(ServerSubscriptionHandle): No route target for " << target.toString()
                    << ", result=" << result;
        return result;
    }
    const std::string trunkTenant = fromTrunk ? fromTrunk->tenant : std::string();
    sip::ParamValue event;
    (void)subscribe.first(sip::HeaderType::Event, event);
    std::uint64_t expires = kDefaultExpires;
    if (!subscribe.number(sip::HeaderType::Expires, 0xffffffffu, expires))
        expires = kDefaultExpires;
    auto& dum = mRelay.dum();
    int refused = 0;
    // Answers that come while the SUBSCRIBEs are still going out must not decide early.
    ++mOutstanding;
    for (const auto& route : targets.targets()) {
        // A subscription is admitted to each target as a call to it would be.
        if (const int admitted = b2bua.routeCallHelper(subscriber, target, route, trunkTenant); admitted != 0) {
            VT_LOG_WARN << "SubscriptionSession[" << mHandle << "] onNewSubscription(ServerSubscriptionHandle): "
                        << route.requestUri.toString() << " refused with " << admitted;
            if (refused == 0)
                refused = admitted;
            continue;
        }
        VT_LOG_DEBUG << "SubscriptionSession[" << mHandle
                     << "] onNewSubscription(ServerSubscriptionHandle): Routing subscription to "
                     << route.requestUri.toString() << ", using ToAor=" << route.toAor.uri.toString();
        auto profile = route.userProfile ? std::make_shared<sip::UserProfile>(*route.userProfile)
                                         : std::make_shared<sip::UserProfile>(*dum.getMasterProfile());
        profile->defaultFrom = subscriber;
        auto client = std::make_shared<SubscriptionSession>(mRelay, dum, this);
        mClients.push_back(client.get());
        sip::SipMessage request = dum.makeSubscription(route.toAor, std::move(profile), event.value,
                                                       static_cast<std::uint32_t>(expires), client);
        request.setRequestUri(route.requestUri);
        for (const auto& hop : route.routes)
            request.add(sip::HeaderType::Route, hop.toString());
        request.set(sip::HeaderType::MaxForwards, std::to_string(budget - 1));
        // A phone reachable only over its registration's connection is subscribed to over
        // it; the refreshes of the subscription keep to it.
        if (route.flow)
            dum.setFlow(request, *route.flow);
        // The target answers in the formats the subscriber takes.
        if (subscribe.has(sip::HeaderType::Accept)) {
            request.remove(sip::HeaderType::Accept);
            request.copyHeaders(subscribe, sip::HeaderType::Accept);
        }
        if (dum.send(std::move(request)) == sip::DumResult::Ok) {
            ++mOutstanding;
            continue;
        }
        VT_LOG_WARN << "SubscriptionSession[" << mHandle << "] could not send to " << route.requestUri.toString();
        std::erase(mClients, client.get());
        client->mOriginator = nullptr;
        client->AppDialogSet::end();
        mBest.offer(500);
    }
    --mOutstanding;
    if (mOutstanding > 0 || !serverLive() || mAccepted)
        return 0;
    // Nothing went out, or every relay has failed already.
    if (mBest.status() != 0)
        return mBest.status();
    return refused != 0 ? refused : 480;
}

bool SubscriptionSession::processClientResponse(int status)
{
    --mOutstanding;
    if (!serverLive() || mAccepted)
        return false;
    if (status >= 200 && status < 300) {
        answer(status);
        return true;
    }
    if (status >= 600) {
        answer(status);
        return false;
    }
    mBest.offer(status);
    if (mOutstanding > 0)
        return false;
    answer(mBest.status() != 0 ? mBest.status() : 500);
    return false;
}

void SubscriptionSession::onRefresh(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe)
{
    VT_LOG_DEBUG << "SubscriptionSession[" << mHandle << "] onRefresh(ServerSubscriptionHandle): " << subscribe.brief();
    if (!h.isValid())
        return;
    (void)h->send(h->accept(200));
    // RFC 6665 section 4.2.1.2: the refresh is followed by the state as it stands.
    (void)h->send(h->neutralNotify());
    // One target refreshes for all: the first that is still subscribed.
    for (auto* client : mClients)
        if (client->mClient.isValid() && !client->mClient->isTerminated()) {
            (void)client->mClient->requestRefresh();
            return;
        }
}

void SubscriptionSession::onTerminated(sip::ServerSubscriptionHandle)
{
    VT_LOG_DEBUG << "SubscriptionSession[" << mHandle << "] onTerminated(ServerSubscriptionHandle)";
    // The subscriber is gone: so are its subscriptions to the targets.
    const auto clients = std::exchange(mClients, {});
    for (auto* client : clients) {
        client->mOriginator = nullptr;
        client->AppDialogSet::end();
    }
    mOutstanding = 0;
}

void SubscriptionSession::onUpdate(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify,
                                   sip::SubscriptionState state, bool extension)
{
    mClient = h;
    if (!mAnswered && mOriginator != nullptr) {
        mAnswered = true;
        (void)mOriginator->processClientResponse(200);
    }
    if (mOriginator == nullptr) {
        if (h.isValid())
            (void)h->rejectUpdate(410, "Received notify and no originator context.");
        return;
    }
    if (mOriginator->serverLive()) {
        auto& server = mOriginator->mServer;
        server->setSubscriptionState(state);
        sip::SipMessage relayed = server->update(std::string(notify.contentType()), std::string(notify.body()));
        if (extension && notify.has(sip::HeaderType::SubscriptionState))
            relayed.set(sip::HeaderType::SubscriptionState, std::string(notify.raw(sip::HeaderType::SubscriptionState)));
        (void)server->send(std::move(relayed));
    }
    if (h.isValid())
        (void)h->acceptUpdate(200);
}

void SubscriptionSession::onNewSubscription(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify)
{
    VT_LOG_DEBUG << "SubscriptionSession[" << mHandle << "] onNewSubscription(ClientSub): " << notify.brief();
    mClient = h;
}

void SubscriptionSession::onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg)
{
    if (msg != nullptr) {
        VT_LOG_DEBUG << "SubscriptionSession[" << mHandle << "] onTerminated(ClientSub): " << msg->brief();
    } else {
        VT_LOG_DEBUG << "SubscriptionSession[" << mHandle << "] onTerminated(ClientSub)";
    }
    mClient = h;
    SubscriptionSession* originator = std::exchange(mOriginator, nullptr);
    if (originator == nullptr)
        return;
    const bool finalNotify = msg != nullptr && !msg->isResponse();
    if (!mAnswered) {
        mAnswered = true;
        // A terminated NOTIFY as the target's first word: it took the subscription and ended
        // it at once (a fetch, RFC 6665 section 4.4.3, or a refusal by its policy). The
        // subscriber is accepted and hears that NOTIFY, as it would from the target itself.
        (void)originator->processClientResponse(finalNotify ? 200 : (msg != nullptr ? msg->statusCode() : 410));
    }
    if (finalNotify && originator->mClients.size() == 1 && originator->serverLive()) {
        // The only target ended it: so does the subscriber's subscription, with its last state.
        const std::string state(msg->raw(sip::HeaderType::SubscriptionState));
        const auto at = state.find("reason=");
        const auto reason = at == std::string::npos
                                ? sip::SubscriptionEndReason::Deactivated
                                : sip::subscriptionEndReasonOf(state.substr(at + 7, state.find(';', at) - at - 7));
        originator->mServer->end(reason == sip::SubscriptionEndReason::None ? sip::SubscriptionEndReason::Deactivated
                                                                            : reason,
                                 std::string(msg->contentType()), std::string(msg->body()));
    }
    originator->detachSession(*this);
}

void SubscriptionSession::detachSession(SubscriptionSession& client)
{
    std::erase(mClients, &client);
    if (!mClients.empty() || !serverLive())
        return;
    // The last target is gone: unanswered, the subscriber learns it is gone too.
    if (!mAccepted) {
        mOutstanding = 0;
        answer(410);
        return;
    }
    mServer->end();
}

} // namespace VantPBX
