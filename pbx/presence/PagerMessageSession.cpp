/*
 * Relays the MESSAGEs of one conversation in both directions and hands each answer back to the
 * router that waits for it. page() sends through the session's client usage and queues the router
 * in mPending; onSuccess() and onFailure() each take the oldest router off that queue, so answers
 * are paired with MESSAGEs by order alone. Creator and targets point at each other with raw
 * pointers, which the destructor clears on both sides. checkMatch() finds the sessions a later
 * MESSAGE can reuse, while isExpired() and end() close the conversation.
 */
#include "pbx/presence/PagerMessageSession.hpp"

#include "pbx/presence/PagerMessageRouter.hpp"
#include "pbx/presence/PagerService.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/DialogUsageManager.hpp"

#include <algorithm>

namespace VantPBX {

// A target session gets no profile, contact or route set: page() never opens a usage for it, so
// setClient() has to come first.
PagerMessageSession::PagerMessageSession(PagerService& service, sip::DialogUsageManager& dum,
                                         PagerMessageSession* creator, sip::NameAddr creatorAddress,
                                         sip::Uri dialledTarget, sip::Uri routeTarget, sip::Uri routeFrom)
    : sip::AppDialogSet(dum), mService(service), mDum(dum), mCreatorAddress(std::move(creatorAddress)),
      mDialledTarget(std::move(dialledTarget)), mRouteTarget(std::move(routeTarget)), mRouteFrom(std::move(routeFrom)),
      mCreator(creator), mLastActivity(service.now())
{
}

// mCreator stays null, which is what makes this a creator. No usage exists until the first reply
// is paged.
PagerMessageSession::PagerMessageSession(PagerService& service, sip::DialogUsageManager& dum,
                                         sip::NameAddr creatorAddress, sip::Uri dialledTarget,
                                         std::shared_ptr<sip::UserProfile> profile, sip::Uri contact,
                                         std::vector<sip::NameAddr> routeSet)
    : sip::AppDialogSet(dum), mService(service), mDum(dum), mCreatorAddress(std::move(creatorAddress)),
      mDialledTarget(std::move(dialledTarget)), mProfile(std::move(profile)), mContact(std::move(contact)),
      mRouteSet(std::move(routeSet)), mLastActivity(service.now())
{
}

PagerMessageSession::~PagerMessageSession()
{
    VT_LOG_DEBUG << name() << "PagerMessageSession destroyed";
    // Every MESSAGE still waiting on this session is answered.
    while (!mPending.empty())
        answerOldest(500, isCreator() ? mCreatorAddress.uri : mRouteTarget, true);
    if (mCreator != nullptr)
        mCreator->removeTargetSession(this);
    // A target left without its creator reports isCreator() true from here on, so checkMatch() no
    // longer offers it and isExpired() expires it once nothing is pending.
    for (auto* target : mTargets)
        target->mCreator = nullptr;
}

std::string PagerMessageSession::name() const { return "PagerMessageSession[" + std::to_string(mHandle) + "] "; }

void PagerMessageSession::removeTargetSession(PagerMessageSession* target)
{
    std::erase(mTargets, target);
}

bool PagerMessageSession::page(const std::string& contentType, const std::string& body,
                               const std::shared_ptr<PagerMessageRouter>& router)
{
    // Counts as activity even when the send fails below.
    mLastActivity = mService.now();
    if (mEnded)
        return false;
    // Once an answer has come, a usage that is gone is not opened again and page() returns false.
    // The session must already be held by a shared_ptr here.
    if (!mClient.isValid() && !mAnswered && isCreator()) {
        // The first reply towards the sender opens the creator's usage.
        mClient = mDum.makePagerMessage(mCreatorAddress, mProfile, shared_from_this());
        if (mClient.isValid()) {
            auto& request = mClient->getMessageRequest();
            if (!mContact.host.empty())
                request.setRequestUri(mContact);
            for (const auto& route : mRouteSet)
                request.add(sip::HeaderType::Route, route.toString());
        }
    }
    if (!mClient.isValid()) {
        VT_LOG_WARN << name() << "PagerMessageSession::page:  failed since handle is not valid.";
        return false;
    }
    // On refusal the router is not queued: the caller counts the 500 itself, and a queued entry
    // would count this relay twice.
    if (mClient->page(contentType, body) != sip::DumResult::Ok) {
        VT_LOG_WARN << name() << "PagerMessageSession::page: the queue towards "
                    << (isCreator() ? mCreatorAddress.uri.toString() : mRouteTarget.toString()) << " is full";
        return false;
    }
    mPending.push_back(router);
    VT_LOG_DEBUG << name() << "PagerMessageSession::page sending message to "
                 << (isCreator() ? "creator=" + mCreatorAddress.uri.toString() : "target=" + mRouteTarget.toString());
    return true;
}

bool PagerMessageSession::isExpired(std::uint64_t now, std::uint32_t linger)
{
    if (!isCreator())
        return false;
    if (mExpired)
        return true;
    // A MESSAGE still waiting for its answer keeps the conversation: ending it now would
    // answer the sender 500 for a message its target may be taking.
    if (!mPending.empty())
        return false;
    // With no target left (every one refused or failed) nothing leads here any more: the
    // pair's next MESSAGE is routed afresh, with a creator of its own. Kept for the linger
    // time, one such creator would stay behind for every refused MESSAGE.
    if (mTargets.empty()) {
        mExpired = true;
        return true;
    }
    // With linger 300 and the last activity at 1000, the conversation is kept at 1299 and can
    // expire at 1300.
    if (mLastActivity + linger > now)
        return false;
    // One target that is recently active or still waiting keeps the whole conversation.
    for (const auto* target : mTargets)
        if (target->mLastActivity + linger > now || !target->mPending.empty())
            return false;
    mExpired = true;
    for (auto* target : mTargets)
        target->mExpired = true;
    return true;
}

bool PagerMessageSession::checkMatch(const sip::Uri& sender, const sip::Uri& target,
                                     std::vector<PagerMessageSession*>& out)
{
    if (isCreator() || mExpired || mEnded || mFailed)
        return false;
    // If A dialled group G and it went to B and C, A writing to G matches both target sessions, so
    // each gets the MESSAGE.
    if (sender == mCreatorAddress.uri && target == mDialledTarget) {
        out.push_back(this);
        return true;
    }
    if (sender == mRouteTarget && target == mRouteFrom && mCreator != nullptr) {
        // Several targets of one creator can match the same reply; listing the creator once keeps
        // the sender from getting it twice.
        if (std::find(out.begin(), out.end(), mCreator) == out.end())
            out.push_back(mCreator);
        return true;
    }
    return false;
}

bool PagerMessageSession::isOnSession(const sip::Uri& a, const sip::Uri& b) const
{
    // Only target sessions answer, since they alone hold all four addresses compared below.
    if (isCreator() || mExpired || mEnded || mFailed)
        return false;
    auto pair = [](const sip::Uri& x, const sip::Uri& y, const sip::Uri& p, const sip::Uri& q) {
        return (x == p && y == q) || (x == q && y == p);
    };
    return pair(a, b, mCreatorAddress.uri, mDialledTarget) || pair(a, b, mRouteTarget, mRouteFrom);
}

void PagerMessageSession::answerOldest(int code, const sip::Uri& answerer, bool gone)
{
    if (mPending.empty())
        return;
    // Taken off the queue before the call, because the router may send to further targets from
    // inside it. The local pointer keeps the router alive meanwhile.
    auto router = std::move(mPending.front());
    mPending.pop_front();
    if (router)
        (void)router->processClientResponse(code, answerer, gone);
}

void PagerMessageSession::onSuccess(const sip::SipMessage& response)
{
    mAnswered = true;
    answerOldest(response.statusCode(), pagerAor(response.to().uri));
}

void PagerMessageSession::onFailure(const sip::SipMessage& response)
{
    mAnswered = true;
    // A failed relay ends this side (after the usage has handed back all it queued); the
    // next MESSAGE of the pair is routed afresh, already before the end comes round.
    if (!isCreator())
        mFailed = true;
    answerOldest(response.statusCode(), pagerAor(response.to().uri));
    // With three MESSAGEs queued, the first two failures only answer their routers and the third
    // posts the end. The weak pointer lets the session go before the command runs.
    if (mPending.empty() && !isCreator())
        (void)mDum.post([weak = std::weak_ptr<sip::AppDialogSet>(weak_from_this())] {
            if (auto self = std::static_pointer_cast<PagerMessageSession>(weak.lock()))
                self->end();
        });
}

void PagerMessageSession::end()
{
    if (mEnded)
        return;
    // Set before anything is torn down, so a nested or repeated call returns at once and page()
    // refuses new bodies.
    mEnded = true;
    VT_LOG_DEBUG << name() << "PagerMessageSession::end: creator=" << mCreatorAddress.uri.toString()
                 << ", target=" << mDialledTarget.toString();
    // Walks a copy: a target destroyed as it ends removes itself from mTargets, which would
    // invalidate the loop.
    const auto targets = mTargets;
    for (auto* target : targets)
        target->end();
    // Leaving the registry may drop the last other reference; this one holds the session until the
    // function returns.
    auto keep = std::static_pointer_cast<PagerMessageSession>(shared_from_this());
    if (mClient.isValid())
        mClient->end();
    mService.remove(mHandle);
}

} // namespace VantPBX
