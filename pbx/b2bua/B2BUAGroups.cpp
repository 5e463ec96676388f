// Calls to ring groups: the first expansion, the forks of each hunt and the target
// resolution the group expansion calls back into.
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/GroupCall.hpp"

#include "common/log/Logger.hpp"
#include "pbx/b2bua/InviteOptions.hpp"
#include "pbx/b2bua/ReachableBindings.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerInviteSession.hpp"

#include <algorithm>
#include <cctype>

namespace VantPBX {
namespace {

constexpr std::int32_t kPageStrategy = 5;
constexpr std::int32_t kGroupList = 2;
constexpr const char* kMailboxHeader = "vantrel-vm-receiver";

std::string lowerHost(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

/// The deployment's texts go into the INVITE as they are; one that would break the
/// header line (a line break, a NUL) is left out and the INVITE goes without it.
void addHeaderText(sip::SipMessage& invite, const char* name, std::string text)
{
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        VT_LOG_ERROR << "Could not add " << name << " header - invalid: line break in the configured text";
        return;
    }
    invite.add(name, std::move(text));
}

bool isPage(const TargetList& list)
{
    return list.mListType == kGroupList && list.mGroupConfig && list.mGroupConfig->strategy == kPageStrategy;
}

} // namespace

std::optional<RouteResult> B2BUA::routeGroup(const std::shared_ptr<B2BSession>& session,
                                             const sip::SipMessage& invite, const sip::Uri& dialled, int budget,
                                             const std::function<RouteResult()>& admit)
{
    if (!mServices.findGroupRoute)
        return std::nullopt;
    auto call = std::make_shared<GroupCall>();
    call->caller = invite.from();
    call->caller.params.remove("tag");
    call->groupUri.scheme = "sip";
    call->groupUri.user = dialled.user;
    call->groupUri.host = dialled.host;
    call->budget = budget;
    call->list.callerIdentity = call->caller;
    const std::string callId(invite.callId());
    if (!mServices.findGroupRoute(callId, call->caller, call->groupUri, call->list))
        return std::nullopt;
    if (const RouteResult admitted = admit(); admitted != RouteResult::Routed)
        return admitted;

    if (isPage(call->list)) {
        // Taken before the caller's offer is rewritten: the allocation is a page relay's.
        session->callerRelay().relayKind = kPageRelay;
        session->calleeRelay().relayKind = kPageRelay;
        session->setPage();
    }
    call->hasOffer = !invite.body().empty() && sip::SdpContents::parse(invite.body(), call->offer);
    if (call->hasOffer && session->rewrite(true, call->offer) != 0)
        return RouteResult::BadSdp;
    call->profile = std::make_shared<sip::UserProfile>(*mDum.getMasterProfile());
    call->profile->defaultFrom = call->caller;

    std::weak_ptr<B2BSession> weak = session;
    GroupHunt hunt;
    hunt.rehunt = [this, weak, call](bool, int) {
        auto self = weak.lock();
        return self && huntGroupAgain(self, *call) ? GroupHunt::kRehunted : GroupHunt::kNoRehunt;
    };
    hunt.answered = memberAnswered(call);
    session->setGroupHunt(std::move(hunt));
    if (!dispatchTargets(session, *call)) {
        session->releaseMedia();
        return RouteResult::ServiceUnavailable;
    }
    return RouteResult::Routed;
}

bool B2BUA::huntGroupAgain(const std::shared_ptr<B2BSession>& session, GroupCall& call)
{
    // Only a group hunts again: an overflow destination that rang was the last step.
    if (!call.list.mGroupConfig)
        return false;
    call.list.clearTargets();
    if (!mServices.findGroupRoute(session->callId(), call.caller, call.groupUri, call.list))
        return false;
    return dispatchTargets(session, call);
}

std::function<void(const CallLeg&)> B2BUA::memberAnswered(const std::shared_ptr<GroupCall>& call)
{
    return [this, call](const CallLeg& fork) {
        if (call->list.mGroupConfig && mServices.memberAnswered)
            mServices.memberAnswered(*call->list.mGroupConfig, sip::Uri::fromString(fork.aor()));
    };
}

bool B2BUA::dispatchTargets(const std::shared_ptr<B2BSession>& session, GroupCall& call)
{
    const TargetList& list = call.list;
    const bool page = isPage(list);
    // The mailbox goes only to a voicemail target, never while the members ring.
    const bool mailbox = !list.mailboxUri.user.empty() && list.mailboxHeaderAllowed &&
                         (list.groupMailbox || !list.forwardUri.user.empty());
    std::vector<std::shared_ptr<CallLeg>> unsent;
    for (const auto& target : list.targets()) {
        const std::string targetId = target.requestUri.toString();
        const std::string aor = target.toAor.uri.aor();
        VT_LOG_INFO << "dispatchTargets: Routing new call to " << targetId << ", using ToAor=" << aor;
        auto fork = std::make_shared<CallLeg>(mDum, session, false, targetId);
        fork->setAor(aor);
        session->addFork(fork->getHandle());
        if (mServices.records.targetAdded)
            mServices.records.targetAdded(session->callId(), targetId, aor, session->recordKind());
        auto profile = target.userProfile ? target.userProfile : call.profile;
        sip::SipMessage out = mDum.makeInviteSession(target.toAor, profile, call.hasOffer ? &call.offer : nullptr, fork);
        out.setRequestUri(target.requestUri);
        if (mailbox) {
            out.remove(kMailboxHeader);
            out.add(kMailboxHeader, list.mailboxUri.toString());
        }
        if (page)
            addAutoAnswerHeaders(out);
        out.set(sip::HeaderType::MaxForwards, std::to_string(call.budget - 1));
        without100rel(out);
        if (mServices.registrations != nullptr) {
            for (const auto& binding : mServices.registrations->getContacts(aor)) {
                if (binding.contact.uri.equals(target.requestUri) && binding.reachedOverFlow() && isReachable(binding))
                    mDum.setFlow(out, binding.receivedFrom);
            }
        }
        if (mDum.send(std::move(out)) != sip::DumResult::Ok)
            unsent.push_back(fork);
    }
    if (unsent.size() == list.targets().size())
        return false;
    if (list.ringTime > 0)
        session->startRingTimer(mDum, std::chrono::seconds(list.ringTime));
    for (const auto& fork : unsent)
        session->forkFailed(*fork, 503);
    return true;
}

void B2BUA::addAutoAnswerHeaders(sip::SipMessage& invite) const
{
    const AutoAnswerHeaders settings = mServices.autoAnswer ? mServices.autoAnswer() : AutoAnswerHeaders{};
    std::string alert = "info=Auto Answer";
    if (settings.alertInfoKind == 1)
        alert = "info=intercom";
    else if (settings.alertInfoKind == 2)
        alert = "<" + settings.alertInfoUrl + ">;info=alert-autoanswer;delay=0";
    addHeaderText(invite, "Alert-Info", alert);
    // Phones that ignore Answer-Mode answer by Call-Info's answer-after (RFC 3261 20.9 form).
    if (!settings.callInfoUri.empty())
        addHeaderText(invite, "Call-Info", "<" + settings.callInfoUri + ">;answer-after=0");
    // RFC 5373: the callee answers by itself; "require" makes it refuse rather than ring.
    if (settings.requireAnswerMode) {
        invite.set("Answer-Mode", "Auto;require");
        invite.add(sip::HeaderType::Require, "answermode");
    } else {
        invite.set("Answer-Mode", "Auto");
    }
}

bool B2BUA::isInCall(const sip::Uri& aor)
{
    // Only the calls that noted the AOR can name it; which of them do now is theirs to say.
    const std::string key = aor.aor();
    for (const auto& call : mBusyIndex->callsNoting(key)) {
        const auto held = mSessions.find(call.callNumber);
        if (held == mSessions.end())
            continue;
        if (auto session = held->second.lock(); session && session->names(key))
            return true;
    }
    return false;
}

std::vector<std::string> B2BUA::busyIndexMisses(const std::vector<std::string>& aors, std::vector<std::string>& busy)
{
    std::vector<std::string> misses;
    for (const auto& text : aors) {
        const sip::Uri aor = sip::Uri::fromString(text);
        const std::string key = aor.aor();
        const bool walked = std::any_of(mSessions.begin(), mSessions.end(), [&](const auto& entry) {
            const auto session = entry.second.lock();
            return session && session->names(key);
        });
        if (walked)
            busy.push_back(text);
        if (walked != isInCall(aor))
            misses.push_back(text);
    }
    return misses;
}

int B2BUA::addExtensionTargets(const sip::Uri& uri, TargetList& list, std::int32_t& ringSeconds)
{
    const auto tenant = mServices.tenantOfDomain ? mServices.tenantOfDomain(lowerHost(uri.host)) : std::nullopt;
    if (!tenant || uri.user.empty())
        return static_cast<int>(RouteResult::NotFound);
    if (!tenant->enabled)
        return static_cast<int>(RouteResult::Forbidden);
    const ExtensionLookup found =
        mServices.findExtension ? mServices.findExtension(tenant->name, uri.user, ringSeconds) : ExtensionLookup::NotFound;
    if (found != ExtensionLookup::Found)
        return static_cast<int>(found);
    const sip::ContactList bindings = mServices.registrations != nullptr
                                          ? reachableContacts(*mServices.registrations, uri.aor())
                                          : sip::ContactList{};
    if (bindings.empty())
        return static_cast<int>(RouteResult::Unavailable);
    sip::NameAddr to;
    to.uri = sip::Uri::fromString(uri.aor());
    for (const auto& binding : bindings) {
        // Calls look the flow up again when they send; MESSAGEs and subscriptions take it
        // from here.
        std::optional<sip::Tuple> flow;
        if (binding.reachedOverFlow())
            flow = binding.receivedFrom;
        list.addTarget(tenant->name, tenant->name, binding.contact.uri, to, nullptr, nullptr, std::move(flow));
    }
    return 0;
}

int B2BUA::findMemberRoute(const sip::Uri& member, TargetList& list)
{
    std::int32_t ringSeconds = 0;
    return addExtensionTargets(member, list, ringSeconds);
}

int B2BUA::resolveTarget(const std::string& callId, const sip::NameAddr& caller, const sip::Uri& uri,
                         TargetList& list)
{
    if (mServices.findGroupRoute && mServices.findGroupRoute(callId, caller, uri, list))
        return 0;
    std::int32_t ringSeconds = 0;
    const int result = addExtensionTargets(uri, list, ringSeconds);
    if (result == 0)
        list.ringTime = std::max<std::int32_t>(ringSeconds, 0);
    return result;
}

} // namespace VantPBX
