#include "sip/dum/SessionTimer.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <vector>

namespace sip {

namespace {

constexpr std::uint64_t kMaxInterval = 0xFFFFFFFFu;

/// The delta-seconds of Session-Expires or Min-SE; 0 when absent or unreadable.
std::uint32_t secondsOf(const SipMessage& msg, HeaderType type, ParamValue* whole = nullptr)
{
    const ParamValue* value = msg.firstOf<ParamValue>(type);
    std::uint64_t seconds = 0;
    if (!value || !parseUnsigned(trim(value->value), kMaxInterval, seconds))
        return 0;
    if (whole)
        *whole = *value;
    return static_cast<std::uint32_t>(seconds);
}

bool listsTag(const SipMessage& msg, HeaderType type, std::string_view tag)
{
    std::vector<ParamValue> tags;
    (void)msg.all(type, tags);
    return std::any_of(tags.begin(), tags.end(), [&](const ParamValue& t) { return iequals(t.value, tag); });
}

void addTag(SipMessage& msg, HeaderType type, std::string_view tag)
{
    if (listsTag(msg, type, tag))
        return;
    const std::string_view current = msg.raw(type);
    msg.set(type, current.empty() ? std::string(tag) : std::string(current) + ", " + std::string(tag));
}

std::string sessionExpires(std::uint32_t interval, std::string_view refresher)
{
    std::string value = std::to_string(interval);
    if (!refresher.empty())
        value.append(";refresher=").append(refresher);
    return value;
}

} // namespace

std::uint32_t SessionTimer::tooSmall(const SipMessage& request, const UserProfile& profile)
{
    const std::uint32_t asked = secondsOf(request, HeaderType::SessionExpires);
    if (!request.has(HeaderType::SessionExpires))
        return 0;
    const std::uint32_t least = std::max(profile.minSessionExpires, kAbsoluteMinimum);
    return asked < least ? least : 0;
}

void SessionTimer::fillTooSmall(SipMessage& response, const UserProfile& profile)
{
    response.set(HeaderType::MinSE, std::to_string(std::max(profile.minSessionExpires, kAbsoluteMinimum)));
}

void SessionTimer::addToInitialInvite(SipMessage& invite, const UserProfile& profile)
{
    if (profile.defaultSessionTime == 0)
        return;
    const std::uint32_t interval = std::max(profile.defaultSessionTime, profile.minSessionExpires);
    // The caller asks to refresh when it prefers to; otherwise the callee decides (section 7.1).
    const bool weRefresh = profile.sessionTimerRefresher == SessionTimerRefresher::PreferLocal ||
                           profile.sessionTimerRefresher == SessionTimerRefresher::PreferCallerRefreshes;
    invite.set(HeaderType::SessionExpires, sessionExpires(interval, weRefresh ? "uac" : ""));
    invite.set(HeaderType::MinSE, std::to_string(profile.minSessionExpires));
    addTag(invite, HeaderType::Supported, "timer");
}

bool SessionTimer::raiseFor422(SipMessage& request, const SipMessage& response)
{
    const std::uint32_t least = secondsOf(response, HeaderType::MinSE);
    ParamValue asked;
    const std::uint32_t current = secondsOf(request, HeaderType::SessionExpires, &asked);
    if (least == 0 || least <= current)
        return false;
    asked.value = std::to_string(least);
    request.set(HeaderType::SessionExpires, asked.toString());
    request.set(HeaderType::MinSE, std::to_string(least));   // section 7.4
    return true;
}

void SessionTimer::addToRequest(SipMessage& request, const UserProfile& profile) const
{
    const std::uint32_t interval = active() ? mInterval : profile.defaultSessionTime;
    if (interval == 0)
        return;
    // We are the client of this transaction: "uac" names us.
    request.set(HeaderType::SessionExpires,
                sessionExpires(std::max(interval, profile.minSessionExpires),
                               !active() ? "" : mLocalRefreshes ? "uac" : "uas"));
    request.set(HeaderType::MinSE, std::to_string(profile.minSessionExpires));
    addTag(request, HeaderType::Supported, "timer");
}

void SessionTimer::answer(const SipMessage& request, SipMessage& response, const UserProfile& profile, bool caller)
{
    ParamValue asked;
    std::uint32_t interval = secondsOf(request, HeaderType::SessionExpires, &asked);
    const bool peerSupports = listsTag(request, HeaderType::Supported, "timer");
    if (interval == 0) {
        if (profile.defaultSessionTime == 0) {
            mInterval = 0;
            return;
        }
        interval = std::max(profile.defaultSessionTime, profile.minSessionExpires);
    }
    interval = std::max(interval, secondsOf(request, HeaderType::MinSE));
    const std::string_view refresher = asked.params.get("refresher");
    if (!peerSupports)
        mLocalRefreshes = true;   // section 9: only "uas" may be chosen for a peer without timer
    else if (iequals(refresher, "uac"))
        mLocalRefreshes = false;
    else if (iequals(refresher, "uas"))
        mLocalRefreshes = true;
    else {
        switch (profile.sessionTimerRefresher) {
        case SessionTimerRefresher::PreferLocal: mLocalRefreshes = true; break;
        case SessionTimerRefresher::PreferRemote: mLocalRefreshes = false; break;
        case SessionTimerRefresher::PreferCallerRefreshes: mLocalRefreshes = caller; break;
        case SessionTimerRefresher::PreferCalleeRefreshes: mLocalRefreshes = !caller; break;
        }
    }
    mInterval = interval;
    // We answer this transaction: "uas" names us.
    response.set(HeaderType::SessionExpires, sessionExpires(interval, mLocalRefreshes ? "uas" : "uac"));
    if (peerSupports)
        addTag(response, HeaderType::Require, "timer");
}

void SessionTimer::onSuccess(const SipMessage& response)
{
    ParamValue value;
    const std::uint32_t interval = secondsOf(response, HeaderType::SessionExpires, &value);
    mInterval = interval;
    // Section 7.2: "uas" leaves the refreshes to the peer; a missing parameter is read as
    // ours, so that the session never lapses unrefreshed.
    mLocalRefreshes = !iequals(value.params.get("refresher"), "uas");
}

std::uint32_t SessionTimer::expireAfterMs() const noexcept
{
    const std::uint64_t ms = std::uint64_t{mInterval} * 1000u;
    return static_cast<std::uint32_t>(ms - std::min<std::uint64_t>(32000u, ms / 3));
}

} // namespace sip
