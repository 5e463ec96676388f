#include "pbx/stats/StatsCache.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <strings.h>

namespace VantPBX {
namespace {

bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Adds the text unless an equal one (any case) is already in the list.
void addOnce(std::vector<std::string>& keys, std::string key)
{
    for (const auto& k : keys)
        if (sameText(k, key))
            return;
    keys.push_back(std::move(key));
}

std::vector<std::string> domainsOf(const CallSessionRecord& s)
{
    std::vector<std::string> keys;
    addOnce(keys, StatsCache::domainKey(s.caller));
    addOnce(keys, StatsCache::domainKey(s.callee));
    if (!s.tenantDomain.empty())
        addOnce(keys, s.tenantDomain);
    return keys;
}

std::vector<std::string> addressesOf(const CallSessionRecord& s)
{
    std::vector<std::string> keys;
    addOnce(keys, StatsCache::addressKey(s.caller));
    addOnce(keys, StatsCache::addressKey(s.callee));
    return keys;
}

} // namespace

std::string StatsCache::addressKey(const sip::Uri& uri)
{
    std::string host = uri.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(host.substr(1, host.size() - 2), error);
        if (!error)
            host = "[" + address.to_string() + "]";
    }
    return uri.user.empty() ? host : uri.user + "@" + host;
}

std::string StatsCache::registrationKey(const sip::Uri& uri)
{
    if (uri.port == 0)
        return uri.aor();   // an address of record has no port, and copying the URI costs more than the key
    sip::Uri portless = uri;
    portless.port = 0;
    return portless.aor();
}

// Trunk registrations and media servers.

void StatsCache::addTrunkRegistration(const sip::Uri& address, const sip::Tuple& where)
{
    std::lock_guard lock(mTrunkServerMutex);
    mTrunkRegistrations[address.toString()] = where;
}

void StatsCache::removeTrunkRegistration(const sip::Uri& address)
{
    std::lock_guard lock(mTrunkServerMutex);
    mTrunkRegistrations.erase(address.toString());
}

bool StatsCache::isProviderRegistered(const sip::Uri& address) const
{
    std::lock_guard lock(mTrunkServerMutex);
    return mTrunkRegistrations.count(address.toString()) != 0;
}

void StatsCache::setMediaServerState(const std::string& name, std::int32_t maxSessions)
{
    std::lock_guard lock(mTrunkServerMutex);
    mMediaServers[name] = MediaServerState{false, maxSessions};
}

void StatsCache::setMediaServerOnline(const std::string& name, bool online)
{
    std::lock_guard lock(mTrunkServerMutex);
    if (auto it = mMediaServers.find(name); it != mMediaServers.end())
        it->second.online = online;
}

void StatsCache::updateMediaServer(const std::string& name, std::int32_t maxSessions)
{
    std::lock_guard lock(mTrunkServerMutex);
    if (auto it = mMediaServers.find(name); it != mMediaServers.end() && maxSessions > 0)
        it->second.maxSessions = maxSessions;
}

void StatsCache::removeMediaServer(const std::string& name)
{
    std::lock_guard lock(mTrunkServerMutex);
    mMediaServers.erase(name);
}

bool StatsCache::isMediaServerOnline(const std::string& name) const
{
    std::lock_guard lock(mTrunkServerMutex);
    const auto it = mMediaServers.find(name);
    return it != mMediaServers.end() && it->second.online;
}

std::int32_t StatsCache::getMediaServerMaxSessions(const std::string& name) const
{
    std::lock_guard lock(mTrunkServerMutex);
    const auto it = mMediaServers.find(name);
    return it == mMediaServers.end() ? kDefaultMaxSessions : it->second.maxSessions;
}

// Registrations.

void StatsCache::addRegistration(const sip::Uri& address, std::string_view userAgent)
{
    std::string key = registrationKey(address);
    std::lock_guard lock(mRegistrationMutex);
    std::string& stored = mRegistrations[std::move(key)];
    if (stored != userAgent)   // a refresh mostly names the same agent
        stored.assign(userAgent);
}

void StatsCache::removeRegistration(const sip::Uri& address)
{
    const std::string key = registrationKey(address);
    std::lock_guard lock(mRegistrationMutex);
    mRegistrations.erase(key);
}

void StatsCache::removeRegistrations(const std::vector<sip::Uri>& addresses)
{
    for (const auto& address : addresses)
        removeRegistration(address);
}

std::string StatsCache::getNumberState(const sip::Uri& address) const
{
    const std::string key = address.aor();
    std::lock_guard lock(mRegistrationMutex);
    const auto it = mRegistrations.find(key);
    if (it == mRegistrations.end())
        return {};
    return it->second.empty() ? "Unknown" : it->second;
}

std::size_t StatsCache::countOnlineExtensions(const std::string& domain) const
{
    std::lock_guard lock(mRegistrationMutex);
    if (domain.empty())
        return mRegistrations.size();
    std::size_t count = 0;
    for (const auto& [key, agent] : mRegistrations) {
        sip::Uri uri;
        if (sip::Uri::parse(key, uri) && uri.isSip() && sameText(uri.host, domain))
            ++count;
    }
    return count;
}

// Calls in progress.

void StatsCache::countLocked(const CallSessionRecord& session, int delta)
{
    for (const auto& key : domainsOf(session)) {
        auto it = mDomainCallCounts.find(key);
        if (it != mDomainCallCounts.end())
            it->second += delta;
        else if (delta > 0)
            mDomainCallCounts.emplace(key, delta);
    }
    for (const auto& key : addressesOf(session)) {
        auto it = mAddressCallCounts.find(key);
        if (it != mAddressCallCounts.end())
            it->second += delta;
        else if (delta > 0)
            mAddressCallCounts.emplace(key, delta);
    }
}

void StatsCache::addCallSession(const std::string& caller, const std::string& callee, std::uint64_t sessionId,
                                std::int64_t startTime)
{
    CallSessionRecord session;
    if (!sip::Uri::parse(caller, session.caller) || !sip::Uri::parse(callee, session.callee))
        return;
    session.sessionId = sessionId;
    session.startTime = startTime;
    std::lock_guard lock(mSessionMutex);
    // Call sessions are searched by id at every change: an index, not a walk of all calls.
    const auto known = mSessionIndex.find(sessionId);
    if (known != mSessionIndex.end()) {
        countLocked(*known->second, -1);
        mSessions.erase(known->second);
        mSessionIndex.erase(known);
    }
    countLocked(session, 1);
    mSessionIndex.emplace(sessionId, mSessions.insert(mSessions.end(), std::move(session)));
}

void StatsCache::setCallAnswered(std::uint64_t sessionId, std::int64_t answerTime)
{
    std::lock_guard lock(mSessionMutex);
    const auto it = mSessionIndex.find(sessionId);
    if (it != mSessionIndex.end())
        it->second->answerTime = answerTime;
}

void StatsCache::updateCallDirection(const std::string& tenantDomain, std::uint64_t sessionId, const sip::Uri& callee)
{
    if (callee.host.empty())
        return;
    std::lock_guard lock(mSessionMutex);
    const auto it = mSessionIndex.find(sessionId);
    if (it == mSessionIndex.end())
        return;
    CallSessionRecord& s = *it->second;
    countLocked(s, -1);
    s.callee = callee;
    s.tenantDomain = tenantDomain;
    countLocked(s, 1);
}

void StatsCache::removeCallSession(std::uint64_t sessionId)
{
    std::lock_guard lock(mSessionMutex);
    const auto it = mSessionIndex.find(sessionId);
    if (it == mSessionIndex.end())
        return;
    countLocked(*it->second, -1);
    mSessions.erase(it->second);
    mSessionIndex.erase(it);
}

std::int32_t StatsCache::getTenantCallCount(const std::string& domain) const
{
    std::lock_guard lock(mSessionMutex);
    if (domain.empty())
        return static_cast<std::int32_t>(mSessions.size());
    const auto it = mDomainCallCounts.find(domain);
    return it == mDomainCallCounts.end() ? 0 : it->second;
}

std::int32_t StatsCache::getProviderCallCount(const sip::Uri& address) const
{
    const std::string key = addressKey(address);
    std::lock_guard lock(mSessionMutex);
    const auto it = mAddressCallCounts.find(key);
    return it == mAddressCallCounts.end() ? 0 : it->second;
}

void StatsCache::listCallSessions(const std::string& domain, std::vector<CallSessionRecord>& page,
                                  std::int32_t first, std::int32_t last, std::int32_t& total) const
{
    if (domain.empty())
        return;
    const std::int64_t now = mNow != nullptr ? mNow() : systemNow();
    std::lock_guard lock(mSessionMutex);
    std::int32_t index = 0;
    for (const auto& s : mSessions) {
        if (!sameText(s.callee.host, domain) && !sameText(s.caller.host, domain) && !sameText(s.tenantDomain, domain))
            continue;
        ++index;
        if (index >= first && index <= last) {
            CallSessionRecord copy = s;
            copy.duration = s.answerTime != 0 ? now - s.answerTime : 0;
            page.push_back(std::move(copy));
        }
    }
    total = index;
}

} // namespace VantPBX
