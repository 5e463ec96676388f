/*
 * Keeps the registry of live MESSAGE conversations and passes the dialog layer's pager callbacks
 * on to them. An incoming MESSAGE gets a router of its own, while the answer to a relayed one
 * finds its session through the dialog set behind the client handle. Three maps describe the
 * registry: sessions by handle, handles by ordered address pair, and the pairs of each handle; add
 * and remove keep them in step. Sweeping and ending sessions work on copies, because a session may
 * leave the registry while it ends. Callbacks queued for later check mAlive before they touch the
 * service.
 */
#include "pbx/presence/PagerService.hpp"

#include "pbx/presence/PagerMessageRouter.hpp"
#include "pbx/presence/PagerMessageSession.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/util/Clock.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace VantPBX {

// The user part keeps its case and the host is folded: PBX.Example.com with port 5060 gives
// pbx.example.com and leaves the port field at its default, while port 5070 is kept. An empty
// scheme counts as sip.
sip::Uri pagerAor(const sip::Uri& uri)
{
    sip::Uri aor;
    aor.scheme = uri.scheme.empty() ? "sip" : uri.scheme;
    aor.user = uri.user;
    aor.host = uri.host;
    std::transform(aor.host.begin(), aor.host.end(), aor.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (uri.port != 5060)
        aor.port = uri.port;
    return aor;
}

PagerService::PagerService(sip::DialogUsageManager& dum, B2BUA& b2bua, sip::RegistrationStore& registrations,
                           Clock clock, LingerSetting linger, RoutingAhead ahead)
    : mDum(dum), mB2bua(b2bua), mRegistrations(registrations), mClock(std::move(clock)),
      mLingerSetting(std::move(linger)), mRoutingAhead(std::move(ahead))
{
    mDum.setServerPagerMessageHandler(this);
    mDum.setClientPagerMessageHandler(this);
    (void)lingerTime();
    // Starts the one chain of sweep timers; each run queues the next, so a second call from
    // elsewhere would double the sweeps.
    scheduleSweep();
}

PagerService::~PagerService() = default;

// The setting is asked on each call, so a change takes effect without a restart. If it gives 120
// and later 0, the result stays 120.
std::uint32_t PagerService::lingerTime()
{
    if (mLingerSetting)
        if (const std::uint32_t setting = mLingerSetting(); setting != 0)
            mLinger = setting;
    return mLinger;
}

void PagerService::onMessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& message)
{
    // Shared ownership lets the router outlive this call wherever a copy of the pointer is kept;
    // the reference held here goes on return.
    auto router = std::make_shared<PagerMessageRouter>(*this);
    router->onMessageArrived(h, message);
}

// Null for an invalid handle, and also when the dialog set belongs to something other than a pager
// session; the callers then drop the answer.
PagerMessageSession* PagerService::sessionOf(const sip::ClientPagerMessageHandle& h)
{
    if (!h.isValid())
        return nullptr;
    return dynamic_cast<PagerMessageSession*>(h->dialogSet().app().get());
}

void PagerService::onSuccess(sip::ClientPagerMessageHandle h, const sip::SipMessage& status)
{
    if (auto* session = sessionOf(h))
        session->onSuccess(status);
}

void PagerService::onFailure(sip::ClientPagerMessageHandle h, const sip::SipMessage& status, sip::PagerContents)
{
    if (auto* session = sessionOf(h))
        session->onFailure(status);
}

void PagerService::scheduleSweep()
{
    (void)mDum.postDelayed(kSweepInterval, [this, alive = std::weak_ptr<int>(mAlive)] {
        // This test must come first: once the service is gone, the captured this may not be used.
        if (alive.expired())
            return;
        sweepIfDue();
        scheduleSweep();
    });
}

void PagerService::sweepIfDue()
{
    const std::uint64_t at = now();
    // Compares for inequality, not for later, so a clock set back also leads to a sweep.
    if (at == mLastSweep)
        return;
    // Noted before the sweep, so a look-up made while sessions end does not start another one in
    // the same second.
    mLastSweep = at;
    cleanupExpiredPagerSessions();
}

// The order counts: (a, b) and (b, a) give different keys. Both sides are normalised here, so
// callers may pass URIs as they came.
std::string PagerService::pairKey(const sip::Uri& a, const sip::Uri& b)
{
    return pagerAor(a).aor() + '\n' + pagerAor(b).aor();
}

std::uint64_t PagerService::add(std::shared_ptr<PagerMessageSession> session)
{
    const std::uint64_t handle = mNextHandle++;
    session->setHandle(handle);
    // Creator sessions get a handle but no pair, so a look-up by pair does not return them.
    if (!session->isCreator()) {
        auto& keys = mPairsOf[handle];
        keys.push_back(pairKey(session->creatorUri(), session->dialledTarget()));
        // Both pairs can be the same, as when a user writes to himself; the handle must then enter
        // the list once, or look-ups would return the session twice.
        if (auto reply = pairKey(session->routeTarget(), session->routeFrom()); reply != keys.front())
            keys.push_back(std::move(reply));
        for (const auto& key : keys)
            mByPair[key].push_back(handle);   // handles only grow: the list stays in order
    }
    mSessions.emplace(handle, std::move(session));
    return handle;
}

void PagerService::remove(std::uint64_t handle)
{
    // Works from the keys stored by add rather than the session's present URIs, so the index is
    // cleared even if those have changed. An unknown handle is ignored.
    if (const auto pairs = mPairsOf.find(handle); pairs != mPairsOf.end()) {
        for (const auto& key : pairs->second) {
            const auto entry = mByPair.find(key);
            if (entry == mByPair.end())
                continue;
            std::erase(entry->second, handle);
            if (entry->second.empty())
                mByPair.erase(entry);
        }
        mPairsOf.erase(pairs);
    }
    mSessions.erase(handle);
}

// The pointers are borrowed from the registry and stay good only while it, or another owner, holds
// the sessions.
std::vector<PagerMessageSession*> PagerService::sessionsOfPair(const sip::Uri& a, const sip::Uri& b) const
{
    std::vector<PagerMessageSession*> out;
    const auto entry = mByPair.find(pairKey(a, b));
    if (entry == mByPair.end())
        return out;
    for (const std::uint64_t handle : entry->second)
        if (const auto session = mSessions.find(handle); session != mSessions.end())
            out.push_back(session->second.get());
    return out;
}

void PagerService::cleanupExpiredPagerSessions()
{
    const std::uint64_t at = now();
    const std::uint32_t linger = lingerTime();
    // Collected first, since end() may take a session out of mSessions and upset the loop; the
    // shared pointers also keep each one alive until its end() returns.
    std::vector<std::shared_ptr<PagerMessageSession>> expired;
    for (const auto& [handle, session] : mSessions)
        if (session->isExpired(at, linger))
            expired.push_back(session);
    for (const auto& session : expired) {
        VT_LOG_DEBUG << "B2BUA::cleanupExpiredPagerSessions: cleaning up creator session handle=" << session->handle();
        session->end();
    }
}

bool PagerService::getEstablishedPagerSessions(const sip::Uri& sender, const sip::Uri& target,
                                               std::vector<PagerMessageSession*>& out)
{
    // Has to precede the look-up: a sweep after it could leave dangling pointers in the list.
    sweepIfDue();
    bool any = false;
    for (auto* session : sessionsOfPair(sender, target))
        any = session->checkMatch(sender, target, out) || any;
    return any;
}

bool PagerService::isOnPagerSession(const sip::Uri& a, const sip::Uri& b) const
{
    const sip::Uri x = pagerAor(a);
    const sip::Uri y = pagerAor(b);
    const auto onSession = [&](const PagerMessageSession* session) { return session->isOnSession(x, y); };
    // A session is indexed by ordered pairs, so both directions are asked.
    return std::ranges::any_of(sessionsOfPair(x, y), onSession) || std::ranges::any_of(sessionsOfPair(y, x), onSession);
}

bool PagerService::routeAfterReads(const sip::Uri& sender, const sip::Uri& target, AfterReads route)
{
    if (!mRoutingAhead)
        return false;
    std::string key = pairKey(sender, target);
    // Back on the dialog thread, the route runs only while the service lives.
    auto routeHere = [this, alive = std::weak_ptr<int>(mAlive), key, route = std::move(route)](bool late) {
        if (alive.expired())
            return;
        // The count drops before the route runs, so the MESSAGE being routed no longer counts as
        // waiting. With two waiting, it goes from 2 to 1, then the entry is erased.
        if (const auto it = mAside.find(key); it != mAside.end() && --it->second == 0)
            mAside.erase(it);
        route(late);
    };
    if (!mRoutingAhead(sender, target, std::move(routeHere)))
        return false;
    // Counted once the work is accepted. The callback must not run before mRoutingAhead returns,
    // or it would find nothing to take off and this entry would remain.
    ++mAside[key];
    return true;
}

bool PagerService::hasMessagesAside(const sip::Uri& sender, const sip::Uri& target) const
{
    return !mAside.empty() && mAside.contains(pairKey(sender, target));
}

// The outputs are written on a match alone. Hosts compare without regard to case, ports exactly as
// stored, and the first live binding that fits wins.
bool PagerService::findSenderContact(const sip::Uri& senderAor, const std::string& viaHost, std::uint16_t viaPort,
                                     sip::Uri& contact, std::vector<sip::NameAddr>& routeSet)
{
    const auto now = sip::SteadyClock::instance().now();
    for (const auto& binding : mRegistrations.getContacts(senderAor.aor())) {
        if (binding.removed || binding.regExpires <= now)
            continue;
        const sip::Uri& uri = binding.contact.uri;
        if (uri.host.size() == viaHost.size() && ::strcasecmp(uri.host.c_str(), viaHost.c_str()) == 0 &&
            uri.port == viaPort) {
            contact = uri;
            routeSet = binding.path;
            return true;
        }
    }
    return false;
}

void PagerService::endAll()
{
    // The copy keeps the loop valid and the sessions alive while they remove themselves.
    const auto sessions = mSessions;
    for (const auto& [handle, session] : sessions)
        session->end();
}

} // namespace VantPBX
