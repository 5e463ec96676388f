// Busy and no-answer forwarding of a registered extension: once its phones refuse a call
// busy (486, 600) or its ring time runs out, the extension's rule says where the call
// goes next, and the destination's own rules apply in turn. A destination that is not
// the tenant's own number leaves over a trunk, as an offline forward's does.
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/GroupCall.hpp"
#include "pbx/b2bua/ReachableBindings.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/RegistrationStore.hpp"

namespace VantPBX {
namespace {

bool isBusy(int status) { return status == 486 || status == 600; }

/// The extension whose rules apply next and how many forwards the call has followed.
struct ForwardChain {
    std::string tenant;
    std::string domain;
    std::string number;   // empty: the current target has no rules (a group, voicemail)
    int forwards = 0;
};

} // namespace

bool B2BUA::addBindings(const sip::Uri& uri, TargetList& list)
{
    if (mServices.registrations == nullptr)
        return false;
    const sip::ContactList bindings = reachableContacts(*mServices.registrations, uri.aor());
    sip::NameAddr to;
    to.uri = sip::Uri::fromString(uri.aor());
    for (const auto& binding : bindings)
        list.addTarget({}, {}, binding.contact.uri, to, nullptr);
    return !bindings.empty();
}

void B2BUA::addForwardHunt(const std::shared_ptr<B2BSession>& session, const CallTenant& tenant,
                           const std::string& aor, const sip::NameAddr& caller, const sip::SdpContents* offer,
                           std::shared_ptr<sip::UserProfile> profile, int budget, const ForwardOrigin& origin)
{
    if (!mServices.availableForward)
        return;
    auto call = std::make_shared<GroupCall>();
    call->caller = caller;
    call->budget = budget;
    call->hasOffer = offer != nullptr;
    if (offer != nullptr)
        call->offer = *offer;
    call->profile = std::move(profile);
    call->list.callerIdentity = caller;
    auto chain = std::make_shared<ForwardChain>(
        ForwardChain{tenant.name, tenant.domain, sip::Uri::fromString(aor).user, 0});

    std::weak_ptr<B2BSession> weak = session;
    GroupHunt hunt;
    hunt.rehunt = [this, weak, call, chain, origin, calleeTenant = std::optional<CallTenant>(tenant)](bool noAnswer,
                                                                                                    int failure) {
        auto self = weak.lock();
        if (!self)
            return GroupHunt::kNoRehunt;
        if (call->list.mGroupConfig)   // forwarded to a group: it hunts as it would
            return huntGroupAgain(self, *call) ? GroupHunt::kRehunted : GroupHunt::kNoRehunt;
        const bool busy = !noAnswer && isBusy(failure);
        if (chain->number.empty() || (!noAnswer && !busy))
            return GroupHunt::kNoRehunt;
        // Two extensions forwarding to each other end like offline forwards do.
        if (++chain->forwards > kMaxForwardHops) {
            VT_LOG_INFO << "B2BSession: call " << self->callId() << ": forward limit reached";
            return 480;
        }
        const ForwardDecision next = mServices.availableForward(chain->tenant, chain->number, busy);
        if (next.code != 0)
            return next.code;
        sip::Uri destination;
        if (next.destination.empty() || !sip::Uri::parse(next.destination, destination) ||
            destination.user.empty() || isEndCallMarker(destination.user, destination.host))
            return GroupHunt::kNoRehunt;
        VT_LOG_INFO << "B2BSession: call " << self->callId() << ": " << (busy ? "busy" : "not answered") << " at "
                    << chain->number << ", forwarded to " << destination.toString();
        // The forward's target faces the blacklists the dialled number faced.
        if (const AdmissionResult admitted =
                mAdmission.admitForward(origin.callerTenant, calleeTenant, destination.user);
            admitted != AdmissionResult::Admitted)
            return static_cast<int>(admitted);
        call->list.clearTargets();
        call->list.ringTime = 0;
        if (next.toVoicemail) {
            // The voicemail server records for the extension whose rule sent the call there.
            call->list.mailboxUri = sip::Uri::fromString("sip:" + chain->number + "@" + chain->domain);
            call->list.forwardUri = destination;
        }
        if (next.toVoicemail) {
            // The voicemail server's number need not be an extension: its registrations.
            if (!addBindings(destination, call->list))
                return GroupHunt::kNoRehunt;
        } else if (const int status = resolveTarget(self->callId(), call->caller, destination, call->list);
                   status != 0) {
            if (status != static_cast<int>(RouteResult::NotFound) || !origin.mayGoOut)
                return GroupHunt::kNoRehunt;
            chain->number.clear();   // the outside number has no rules of ours
            return forwardOutside(self, *call, chain->tenant, origin, destination.user);
        }
        chain->number = next.toVoicemail || call->list.mGroupConfig ? std::string() : destination.user;
        return dispatchTargets(self, *call) ? GroupHunt::kRehunted : GroupHunt::kNoRehunt;
    };
    hunt.answered = memberAnswered(call);
    session->setGroupHunt(std::move(hunt));
}

int B2BUA::forwardOutside(const std::shared_ptr<B2BSession>& session, GroupCall& call, const std::string& tenant,
                          const ForwardOrigin& origin, const std::string& number)
{
    TrunkOutbound route;
    if (!mServices.trunks.outbound || !mServices.trunks.outbound(tenant, origin.callerUser, number, route))
        return GroupHunt::kNoRehunt;
    // The calling extension's right to call outside, as for a number it dialled itself.
    if (!origin.fromTrunk) {
        const OutsideRight right =
            mServices.outsideRight ? mServices.outsideRight(tenant, origin.callerUser) : OutsideRight::Failed;
        if (right != OutsideRight::Allowed)
            return static_cast<int>(right);
    }
    // The extension's ring time was its phones': the provider's side rings as long as it may.
    session->stopRingTimer();
    if (!sendTrunkFork(session, call.caller, route, tenant, call.hasOffer ? &call.offer : nullptr, call.budget))
        return GroupHunt::kNoRehunt;
    session->holdUntilUncount(route.slot);
    return GroupHunt::kRehunted;
}

} // namespace VantPBX
