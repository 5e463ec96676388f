/*
 * Gathers the targets of a call or message in the order they are added, with the settings that go
 * with them, and remembers which URIs were called. Adding a target neither checks nor marks that
 * memory: the caller does both. A reset empties the list for reuse but keeps its kind.
 */
#include "pbx/b2bua/TargetList.hpp"

#include "common/log/Logger.hpp"

#include <algorithm>

namespace VantPBX {

TargetList::TargetList(Kind kind) : mKind(kind) { mTargets.reserve(kReserved); }

void TargetList::addTarget(const std::string& callerTenant, const std::string& targetTenant,
                           const sip::Uri& requestUri, const sip::NameAddr& toAor,
                           std::shared_ptr<sip::UserProfile> userProfile, const std::vector<sip::NameAddr>* routes,
                           std::optional<sip::Tuple> flow)
{
    VT_LOG_INFO << "TargetList::addTarget: targetRequestUri=" << requestUri.toString()
                << ", targetToAor=" << toAor.toString() << ", UserProfileDefaultFrom="
                << (userProfile ? userProfile->defaultFrom.toString() : std::string());
    RouteTarget target;
    target.callerTenant = callerTenant;
    target.targetTenant = targetTenant;
    target.requestUri = requestUri;
    // No routes given leaves the target's Route set empty.
    if (routes != nullptr) {
        target.routes = *routes;
    }
    target.toAor = toAor;
    // Moved only here, since the log line above still reads the profile.
    target.userProfile = std::move(userProfile);
    target.flow = std::move(flow);
    mTargets.push_back(std::move(target));
}

void TargetList::reset(bool clearHuntCounter)
{
    mListType = 0;
    ringTime = 0;
    mTargets.clear();
    mTargets.reserve(kReserved);
    mGroupConfig.reset();
    mCalled.clear();
    overflowUri.port = 0;
    overflowUri.host.clear();
    overflowUri.user.clear();
    directionCode = kInternalDirection;
    mailboxHeaderAllowed = true;
    // The hunt counter outlives a reset unless the caller asks otherwise, so a count can carry on
    // across refills of the list.
    if (clearHuntCounter) {
        huntCounter = 0;
    }
}

bool TargetList::wasCalled(const sip::Uri& uri) const
{
    // Compared with Uri::equals, not as text, in a linear search over the URIs called since the
    // last reset.
    return std::any_of(mCalled.begin(), mCalled.end(), [&](const sip::Uri& called) { return called.equals(uri); });
}

void TargetList::markCalled(const sip::Uri& uri)
{
    if (!wasCalled(uri)) {
        mCalled.push_back(uri);
    }
}

} // namespace VantPBX
