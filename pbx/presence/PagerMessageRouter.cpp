#include "pbx/presence/PagerMessageRouter.hpp"

#include "pbx/presence/PagerMessageSession.hpp"
#include "pbx/presence/PagerService.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerPagerMessage.hpp"
#include "sip/message/Headers.hpp"
#include "sip/util/Text.hpp"

#include <strings.h>

#include <algorithm>
#include <charconv>

namespace VantPBX {

sip::Uri viaReturnAddress(const sip::Uri& from, const sip::Via& top)
{
    sip::Uri out = from;
    out.params = {};
    out.headers.clear();
    const std::string_view received = top.params.get("received");
    out.host = received.empty() ? top.host : std::string(received);
    // A received IPv6 address comes bare; in a URI it takes brackets.
    if (out.host.find(':') != std::string::npos && out.host.front() != '[')
        out.host = "[" + out.host + "]";
    out.port = top.port;
    if (const std::string_view rport = top.params.get("rport"); !rport.empty()) {
        std::uint16_t port = 0;
        const auto [end, error] = std::from_chars(rport.data(), rport.data() + rport.size(), port);
        if (error == std::errc() && end == rport.data() + rport.size() && port != 0)
            out.port = port;
    }
    // Without a transport parameter the reply would leave over UDP, to the port of the
    // sender's TCP, TLS or WebSocket connection.
    if (::strcasecmp(top.transport.c_str(), "UDP") != 0)
        out.params.set("transport", sip::toLower(top.transport));
    return out;
}

PagerMessageRouter::PagerMessageRouter(PagerService& service) : mService(service) {}

PagerMessageRouter::~PagerMessageRouter()
{
    VT_LOG_DEBUG << "PagerMessageRouter::~PagerMessageRouter object destroyed";
}

void PagerMessageRouter::answer(int code)
{
    if (mServer.isValid() && !mServer->isAnswered())
        (void)mServer->send(code >= 200 && code < 300 ? mServer->accept(200) : mServer->reject(code));
}

void PagerMessageRouter::refuseCongested()
{
    if (!mServer.isValid() || mServer->isAnswered())
        return;
    VT_LOG_WARN << "PagerMessageRouter: the dialog layer took a MESSAGE back late from its reads; refused with 503";
    auto refusal = mServer->reject(503);
    refusal.set(sip::HeaderType::RetryAfter, std::to_string(kCongestedRetryAfterSeconds));
    (void)mServer->send(std::move(refusal));
}

void PagerMessageRouter::onMessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& message)
{
    mServer = h;
    std::uint64_t hops = 0;
    if (message.has(sip::HeaderType::MaxForwards) && message.number(sip::HeaderType::MaxForwards, 255, hops))
        mMaxForwards = std::min<int>(mMaxForwards, static_cast<int>(hops));
    if (mMaxForwards <= 0) {
        VT_LOG_WARN << "PagerMessageRouter::onMessageArrived: rejected due to loop detection, msg=" << message.brief();
        answer(483);
        return;
    }
    if (message.body().empty()) {
        VT_LOG_WARN << "PagerMessageRouter::onMessageArrived: rejected, no body, msg=" << message.brief();
        answer(400);
        return;
    }
    const sip::NameAddr from = message.from();
    mSender.displayName = from.displayName;
    mSender.uri = pagerAor(from.uri);
    // A trunk sends to the contact we registered with it and names the number dialled in
    // To; the tenant's inbound rule for that number says where it goes, as for a call.
    mRouteUri = message.requestUri();
    mTrunk = mService.b2bua().routeFromTrunk(message, mRouteUri);
    if (mTrunk)
        mTrunk->slot.reset();   // a MESSAGE takes no place among the trunk's calls
    mTarget = pagerAor(mTrunk ? message.to().uri : message.requestUri());
    mRouteUri = pagerAor(mRouteUri);
    mContentType = std::string(message.contentType());
    mBody = std::string(message.body());

    // Behind MESSAGEs of the pair still waiting for their reads, this one waits too.
    const bool behind = mService.hasMessagesAside(mSender.uri, mRouteUri);
    if (!behind && relayOverSessions())
        return;

    // The way back to the sender: its registered contact the MESSAGE came from, else the
    // address it was sent from. A trunk's sender has neither: it is sent to at its own
    // address, with the trunk's profile.
    if (!mTrunk)
        findWayBack(message);
    // The pair's first MESSAGE: its records are read aside and the dialog thread routes it
    // with them at hand, taking other pairs' MESSAGEs meanwhile. (Were the reads refused
    // while others of the pair wait, this one would overtake them: the queue is large.)
    const auto afterReads = [self = shared_from_this()](bool late) {
        if (late)
            self->refuseCongested();
        else
            self->relayOrRoute();
    };
    const bool refusedByTrunk = mTrunk && mTrunk->status != 0;   // nothing to read for it
    if (!refusedByTrunk && mService.routeAfterReads(mSender.uri, mRouteUri, afterReads))
        return;
    relayOrRoute();
}

void PagerMessageRouter::findWayBack(const sip::SipMessage& message)
{
    std::vector<sip::Via> vias;
    (void)message.all(sip::HeaderType::Via, vias);
    const bool found = vias.size() > 1 && mService.findSenderContact(mSender.uri, vias.back().host, vias.back().port,
                                                                     mSenderContact, mSenderRouteSet);
    if (found || vias.empty())
        return;
    mSenderContact = viaReturnAddress(message.from().uri, vias.front());
}

bool PagerMessageRouter::relayOverSessions()
{
    std::vector<PagerMessageSession*> sessions;
    if (!mService.getEstablishedPagerSessions(mSender.uri, mTarget, sessions))
        return false;
    const auto self = shared_from_this();
    // A session that cannot send must not decide before the others have the MESSAGE.
    ++mOutstanding;
    for (auto* session : sessions) {
        ++mOutstanding;
        if (!session->page(mContentType, mBody, self))
            (void)processClientResponse(500, mTarget);   // cannot send: this relay failed
    }
    if (--mOutstanding > 0 || !mServer.isValid() || mServer->isAnswered())
        return true;
    afterEveryRelayFailed();   // none could send
    return true;
}

void PagerMessageRouter::relayOrRoute()
{
    if (!mServer.isValid() || mServer->isAnswered())
        return;
    // An earlier MESSAGE of the pair may have set its session up meanwhile.
    if (relayOverSessions())
        return;
    route();
}

void PagerMessageRouter::route()
{
    if (mTrunk && mTrunk->status != 0) {
        VT_LOG_WARN << "PagerMessageRouter::route: No route target for " << mTarget.toString()
                    << " from a trunk, result=" << mTrunk->status;
        answer(mTrunk->status);
        return;
    }
    auto& dum = mService.dum();
    std::shared_ptr<sip::UserProfile> profile;
    if (mTrunk && mTrunk->profile) {
        profile = mTrunk->profile;   // the provider knows the trunk's identity and asks its credentials
    } else {
        profile = std::make_shared<sip::UserProfile>(*dum.getMasterProfile());
        profile->defaultFrom.uri = mTarget;
    }
    auto creator = std::make_shared<PagerMessageSession>(mService, dum, mSender, mTarget, std::move(profile),
                                                         std::move(mSenderContact), std::move(mSenderRouteSet));
    mTargets.reset(true);
    const int routed = mService.b2bua().resolveTarget(std::string(), mSender, mRouteUri, mTargets);
    if (routed != 0) {
        VT_LOG_WARN << "PagerMessageRouter::route: No route target for " << mRouteUri.toString()
                    << ", result=" << routed;
        answer(routed);
        return;
    }
    mCreatorSession = creator.get();
    (void)mService.add(std::move(creator));
    dispatchRouteTargets();
}

void PagerMessageRouter::dispatchRouteTargets()
{
    auto& dum = mService.dum();
    const auto self = shared_from_this();
    int refused = 0;
    // Relays that fail while the others are still going out must not decide early (nor
    // start a group's next hunt over the targets being walked).
    ++mOutstanding;
    for (const auto& target : mTargets.targets()) {
        // Each target passes the admission a call to it would.
        if (const int admitted =
                mService.b2bua().routeCallHelper(mSender, mTarget, target, mTrunk ? mTrunk->tenant : std::string());
            admitted != 0) {
            VT_LOG_WARN << "PagerMessageRouter::dispatchRouteTargets: " << target.requestUri.toString()
                        << " refused with " << admitted;
            if (refused == 0)
                refused = admitted;
            continue;
        }
        VT_LOG_DEBUG << "PagerMessageRouter::dispatchRouteTargets: Routing message to " << target.requestUri.toString()
                     << ", using ToAor=" << target.toAor.uri.toString();
        // The target sees the sender as the sender (its replies come back to that address).
        auto profile = target.userProfile ? std::make_shared<sip::UserProfile>(*target.userProfile)
                                          : std::make_shared<sip::UserProfile>(*dum.getMasterProfile());
        profile->defaultFrom = mSender;
        auto session = std::make_shared<PagerMessageSession>(mService, dum, mCreatorSession, mSender, mTarget,
                                                             pagerAor(target.toAor.uri), mSender.uri);
        auto client = dum.makePagerMessage(target.toAor, profile, session);
        if (!client.isValid())
            continue;
        auto& request = client->getMessageRequest();
        request.setRequestUri(target.requestUri);
        for (const auto& route : target.routes)
            request.add(sip::HeaderType::Route, route.toString());
        request.set(sip::HeaderType::MaxForwards, std::to_string(mMaxForwards - 1));
        // A phone reachable only over its registration's connection gets every MESSAGE of
        // the conversation over it, as its calls do.
        if (target.flow)
            dum.setFlow(request, *target.flow);
        session->setClient(client);
        if (mCreatorSession != nullptr)
            mCreatorSession->addTargetSession(session.get());
        auto* raw = session.get();
        (void)mService.add(std::move(session));
        ++mOutstanding;
        if (!raw->page(mContentType, mBody, self))
            (void)processClientResponse(500, target.toAor.uri);
    }
    if (--mOutstanding > 0 || !mServer.isValid() || mServer->isAnswered())
        return;
    if (mBest.status() != 0)
        afterEveryRelayFailed();   // every relay failed already
    else
        answer(refused != 0 ? refused : 480);
}

bool PagerMessageRouter::ringsAllAtOnce() const
{
    if (!mTargets.mGroupConfig || mTargets.mListType != 2)
        return false;
    const std::int32_t strategy = mTargets.mGroupConfig->strategy;
    return strategy == RingGroupConfig::kSimultaneous || strategy == RingGroupConfig::kPage;
}

void PagerMessageRouter::afterEveryRelayFailed()
{
    if (!mHuntOver && mService.b2bua().nextGroupTargets(mSender, mTargets)) {
        dispatchRouteTargets();
        return;
    }
    answer(mBest.status() != 0 ? mBest.status() : 500);
}

bool PagerMessageRouter::processClientResponse(int code, const sip::Uri& answerer, bool relayGone)
{
    --mOutstanding;
    if (relayGone)
        mHuntOver = true;
    if (!mServer.isValid() || mServer->isAnswered())
        return false;
    if (code >= 200 && code < 300) {
        if (mTargets.mGroupConfig)
            mService.b2bua().groupMemberAnswered(*mTargets.mGroupConfig, answerer);
        answer(200);
        return true;
    }
    // A decline ends the MESSAGE (RFC 3261 section 16.7: a 6xx ends the search), unless
    // other members of a ring-all group still have it.
    if (code >= 600 && !ringsAllAtOnce()) {
        answer(code);
        return false;
    }
    mBest.offer(code);
    if (mOutstanding > 0)
        return false;
    afterEveryRelayFailed();
    return false;
}

} // namespace VantPBX
