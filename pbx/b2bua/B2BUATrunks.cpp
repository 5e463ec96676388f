// Requests in from a trunk: the tenant's number they go to. Calls out over a trunk: the
// one fork to the provider, with its header rules.
#include "pbx/b2bua/B2BUA.hpp"

#include "common/log/Logger.hpp"
#include "pbx/b2bua/InviteOptions.hpp"
#include "sip/dum/DialogUsageManager.hpp"

namespace VantPBX {

std::optional<TrunkInbound> B2BUA::routeFromTrunk(const sip::SipMessage& request, sip::Uri& target)
{
    std::optional<TrunkInbound> in = mServices.trunks.inbound ? mServices.trunks.inbound(request) : std::nullopt;
    if (in && in->status == 0) {
        target = sip::Uri{};
        target.scheme = "sip";
        target.user = in->targetUser;
        target.host = in->domain;
    }
    return in;
}

RouteResult B2BUA::sendOutside(const std::shared_ptr<B2BSession>& session, const sip::SipMessage& invite,
                               const TrunkOutbound& route, const std::string& tenant, const sip::SdpContents* offer,
                               int budget)
{
    sip::NameAddr caller = invite.from();
    caller.params.remove("tag");
    if (!sendTrunkFork(session, caller, route, tenant, offer, budget)) {
        session->releaseMedia();
        if (mServices.records.callFailed)
            mServices.records.callFailed(session->callId(), static_cast<int>(RouteResult::ServiceUnavailable));
        return RouteResult::ServiceUnavailable;
    }
    return RouteResult::Routed;
}

bool B2BUA::sendTrunkFork(const std::shared_ptr<B2BSession>& session, const sip::NameAddr& caller,
                          const TrunkOutbound& route, const std::string& tenant, const sip::SdpContents* offer,
                          int budget, const std::string* referredBy)
{
    const std::string& callId = session->callId();
    // The trunk's profile (its credentials answer the provider's challenges, and only
    // its host's), with the caller as From: the header rules start from the caller.
    auto profile = std::make_shared<sip::UserProfile>(*route.profile);
    profile->defaultFrom = caller;
    sip::NameAddr to;
    to.uri = route.requestUri;

    const std::string targetId = route.requestUri.toString();
    VT_LOG_INFO << "B2BUA: call " << callId << " leaves over trunk " << route.trunkName << " to " << targetId;
    // A call that came in over a trunk and leaves over one is the trunks' on both sides.
    const RecordKind kind = session->recordKind();
    const RecordKind trunkKind = kind == RecordKind::TrunkToInside || kind == RecordKind::TrunkToTrunk
                                     ? RecordKind::TrunkToTrunk
                                     : RecordKind::InsideToTrunk;
    auto fork = std::make_shared<CallLeg>(mDum, session, false, targetId);
    fork->setAor(route.requestUri.aor());
    if (referredBy != nullptr) {
        // A transferred call stays what it was until the provider answers: a transfer that
        // fails must not leave the record billed as an outside call.
        session->addTransferFork(fork->getHandle());
        session->markTransferTrunk(
            trunkKind, [direction = mServices.trunks.direction, callId, tenant, trunk = route.trunkName,
                        dialled = route.dialled] {
                if (direction)
                    direction(callId, tenant, trunk, "outbound", dialled);
            });
    } else {
        if (mServices.trunks.direction)
            mServices.trunks.direction(callId, tenant, route.trunkName, "outbound", route.dialled);
        session->addFork(fork->getHandle());
        session->setRecordKind(trunkKind);
    }
    if (mServices.records.targetAdded)
        mServices.records.targetAdded(callId, targetId, route.requestUri.aor(), trunkKind);
    sip::SipMessage out = mDum.makeInviteSession(to, profile, offer, fork);
    out.setRequestUri(route.requestUri);
    out.set(sip::HeaderType::MaxForwards, std::to_string(budget - 1));
    if (referredBy != nullptr)
        out.set(sip::HeaderType::ReferredBy, *referredBy);
    without100rel(out);
    // The layer would add the User-Agent only when sending: set it now, so that the
    // provider's rule for it has something to rewrite.
    if (!profile->userAgent.empty() && !out.has(sip::HeaderType::UserAgent))
        out.set(sip::HeaderType::UserAgent, profile->userAgent);
    if (mServices.trunks.rewrite)
        mServices.trunks.rewrite(route, tenant, caller.uri.user, out);
    return mDum.send(std::move(out)) == sip::DumResult::Ok;
}

int B2BUA::outsideRoute(const CallTenant& tenant, const std::string& callerUser, const std::string& number,
                        TrunkOutbound& route)
{
    if (!mServices.trunks.outbound || !mServices.trunks.outbound(tenant.name, callerUser, number, route))
        return static_cast<int>(RouteResult::NotFound);
    const OutsideRight right =
        mServices.outsideRight ? mServices.outsideRight(tenant.name, callerUser) : OutsideRight::Failed;
    if (right != OutsideRight::Allowed)
        return static_cast<int>(right);
    return static_cast<int>(mAdmission.admitForward(tenant, tenant, number));
}

} // namespace VantPBX
