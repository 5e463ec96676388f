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
                           Clock clock, LingerSetting linger)
    : mDum(dum), mB2bua(b2bua), mRegistrations(registrations), mClock(std::move(clock)),
      mLingerSetting(std::move(linger))
{
    mDum.setServerPagerMessageHandler(this);
    mDum.setClientPagerMessageHandler(this);
    (void)lingerTime();
}

PagerService::~PagerService() = default;

std::uint32_t PagerService::lingerTime()
{
    if (mLingerSetting)
        if (const std::uint32_t setting = mLingerSetting(); setting != 0)
            mLinger = setting;
    return mLinger;
}

void PagerService::onMessageArrived(sip::ServerPagerMessageHandle h, const sip::SipMessage& message)
{
    auto router = std::make_shared<PagerMessageRouter>(*this);
    router->onMessageArrived(h, message);
}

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

std::uint64_t PagerService::add(std::shared_ptr<PagerMessageSession> session)
{
    const std::uint64_t handle = mNextHandle++;
    session->setHandle(handle);
    mSessions.emplace(handle, std::move(session));
    return handle;
}

void PagerService::remove(std::uint64_t handle) { mSessions.erase(handle); }

void PagerService::cleanupExpiredPagerSessions()
{
    const std::uint64_t at = now();
    const std::uint32_t linger = lingerTime();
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
    cleanupExpiredPagerSessions();
    bool any = false;
    for (const auto& [handle, session] : mSessions)
        any = session->checkMatch(sender, target, out) || any;
    return any;
}

bool PagerService::isOnPagerSession(const sip::Uri& a, const sip::Uri& b) const
{
    const sip::Uri x = pagerAor(a);
    const sip::Uri y = pagerAor(b);
    return std::any_of(mSessions.begin(), mSessions.end(),
                       [&](const auto& entry) { return entry.second->isOnSession(x, y); });
}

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
    const auto sessions = mSessions;
    for (const auto& [handle, session] : sessions)
        session->end();
}

} // namespace VantPBX
