// Click-to-call: the management service asks the PBX to connect a source extension with
// destinations. For each destination the PBX rings the source's phones without SDP,
// showing the destination as the caller; the source's answer carries its offer, which goes
// to the destination as an ordinary call from the source.
#include "pbx/b2bua/B2BSession.hpp"
#include "pbx/b2bua/B2BUA.hpp"
#include "pbx/b2bua/InviteOptions.hpp"
#include "pbx/b2bua/ReachableBindings.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/dum/RegistrationStore.hpp"

#include <algorithm>
#include <cctype>

namespace VantPBX {
namespace {

std::string lowerHost(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

} // namespace

bool B2BSession::sourceAnswered(sip::InviteSessionHandle session, const sip::SdpContents* offer)
{
    if (!mClickToCall || mCaller.isValid() || mEnded)
        return false;
    auto dial = std::exchange(mClickToCall, nullptr);
    ++mRingTimerSeq;
    auto* source = dynamic_cast<CallLeg*>(session->getAppDialogSet().get());
    if (source == nullptr) {
        (void)session->end();
        endPeer();
        return true;
    }
    cancelOtherForks(source);
    mForks.clear();
    mFailed = 0;
    source->setCaller(true);
    mCaller = session;
    setCallerAor(source->aor());
    // The source is the record's caller, not one of its targets: the call is answered
    // when the destination answers.
    sip::SdpContents sdp;
    bool offered = false;
    if (offer != nullptr) {
        sdp = *offer;
        offered = rewrite(true, sdp) == 0;
    }
    if (const int status = dial(shared_from_this(), offered ? &sdp : nullptr); status != 0) {
        // The record the dial began closes as failed before the source's end reports a hang-up.
        if (!mRecordClosed && mRecords != nullptr && mRecords->callFailed) {
            mRecordClosed = true;
            mRecords->callFailed(mCallId, status);
        }
        endPeer();
    }
    return true;
}

void B2BUA::createCall(const std::string& source, const std::vector<std::string>& destinations)
{
    if (mDum.post([this, source, destinations] { (void)createCallImpl(source, destinations); }) !=
        sip::DumResult::Ok) {
        VT_LOG_ERROR << "B2BUA::createCall: the request could not be queued";
    }
}

int B2BUA::createCallImpl(const std::string& source, const std::vector<std::string>& destinations)
{
    sip::Uri sourceUri;
    if (!sip::Uri::parse(source, sourceUri) || sourceUri.user.empty()) {
        VT_LOG_ERROR << "B2BUA::createCallImpl: Failed to create new call, result=400 (source " << source << ")";
        return 400;
    }
    const auto tenant = mServices.tenantOfDomain ? mServices.tenantOfDomain(lowerHost(sourceUri.host)) : std::nullopt;
    int firstRefusal = 0;
    bool placed = false;
    const auto refused = [&](int status) {
        if (firstRefusal == 0)
            firstRefusal = status;
    };
    for (const auto& destination : destinations) {
        sip::Uri destinationUri;
        if (!tenant || !sip::Uri::parse(destination, destinationUri) || destinationUri.user.empty() ||
            lowerHost(destinationUri.host) != lowerHost(sourceUri.host)) {
            VT_LOG_ERROR << "B2BUA::createCallImpl: Failed to create new call, result=404 (" << source << " to "
                       << destination << ")";
            refused(static_cast<int>(RouteResult::NotFound));
            continue;
        }
        const std::int64_t callNumber = ++mNextCallNumber;
        // The record's key, unique as a SIP Call-ID is: call numbers start again with every run.
        const std::string callId = "click-to-call-" + mDum.random().hex(24);
        auto session = std::make_shared<B2BSession>(callId, callNumber, &mServices.records);
        session->setRelay(mServices.relay, mServices.localAddress);
        session->setTenant(tenant->name);
        // The source's phone shows the destination as the caller.
        sip::NameAddr shown;
        shown.uri = sip::Uri::fromString(destinationUri.aor());
        TargetList list(TargetList::Kind::ClickToCall);
        list.callerIdentity = shown;
        if (const int status = resolveTarget(session->callId(), shown, sourceUri, list); status != 0) {
            VT_LOG_ERROR << "B2BUA::createCallImpl: Failed to create new call, result=" << status;
            refused(status);
            continue;
        }
        // The source calls the destination, and its own phone is called first (the To of
        // that INVITE): both numbers face the blacklists, the source must be enabled, and
        // the call counts among the tenant's calls from here to its end, as any other call.
        AdmissionRequest admission;
        admission.callerTenant = tenant;
        admission.calleeTenant = tenant;
        admission.callerNumber = sourceUri.user;
        admission.dialledNumber = destinationUri.user;
        admission.toNumber = sourceUri.user;
        std::function<void()> uncount;
        if (const AdmissionResult admitted = admitCall(admission, callNumber, sourceUri, destinationUri, uncount);
            admitted != AdmissionResult::Admitted) {
            VT_LOG_ERROR << "B2BUA::createCallImpl: Failed to create new call, result=" << static_cast<int>(admitted)
                         << " (" << source << " to " << destination << " refused by admission)";
            refused(static_cast<int>(admitted));
            continue;
        }
        if (uncount)
            session->onUncount(std::move(uncount));
        // Once the source answers its record begins: the source calling the destination.
        sip::Uri caller = sourceUri;
        caller.host = lowerHost(caller.host);
        sip::Uri callee = destinationUri;
        callee.host = lowerHost(callee.host);
        session->setClickToCall([this, destinationUri, caller = caller.aor(), callee = callee.aor(),
                                 tenantName = tenant->name](const std::shared_ptr<B2BSession>& call,
                                                            const sip::SdpContents* offer) {
            const auto sessionId = static_cast<std::uint64_t>(call->callNumber());
            if (mServices.callStarted)
                mServices.callStarted(call->callId(), sessionId, caller, std::string(), callee, tenantName);
            if (offer == nullptr) {
                VT_LOG_WARN << "Failed to create new peer for 2nd leg of click-to-call, 200 didn't contain SDP";
                return static_cast<int>(RouteResult::BadSdp);
            }
            VT_LOG_INFO << "onConnected: connected to Click-to-Call source, now calling destination: "
                        << destinationUri.toString();
            return dialDestination(call, destinationUri, *offer);
        });
        auto profile = std::make_shared<sip::UserProfile>(*mDum.getMasterProfile());
        profile->defaultFrom = shown;
        std::size_t sent = 0;
        for (const auto& target : list.targets())
            sent += sendFork(session, target, profile, nullptr, false) ? 1 : 0;
        if (sent == 0) {
            VT_LOG_ERROR << "B2BUA::createCallImpl: Failed to create new call, result=503";
            refused(static_cast<int>(RouteResult::ServiceUnavailable));
            continue;   // the session's end takes it out of the count
        }
        placed = true;
        keepSession(callNumber, session);
        if (list.ringTime > 0)
            session->startRingTimer(mDum, std::chrono::seconds(list.ringTime));
    }
    return placed ? 0 : firstRefusal;
}

int B2BUA::dialDestination(const std::shared_ptr<B2BSession>& session, const sip::Uri& destination,
                           const sip::SdpContents& offer)
{
    // The destination is shown the source, as if the source had dialled it.
    sip::NameAddr caller;
    caller.uri = sip::Uri::fromString(session->callerSession()->dialog().remoteNameAddr().uri.aor());
    TargetList list(TargetList::Kind::Call);
    list.callerIdentity = caller;
    int status = resolveTarget(session->callId(), caller, destination, list);
    if (status == static_cast<int>(RouteResult::NotFound)) {
        // No number of the tenant: it leaves over a trunk as the source's own call to it would.
        const auto tenant =
            mServices.tenantOfDomain ? mServices.tenantOfDomain(lowerHost(destination.host)) : std::nullopt;
        TrunkOutbound route;
        if (tenant && (status = outsideRoute(*tenant, caller.uri.user, destination.user, route)) == 0) {
            if (!sendTrunkFork(session, caller, route, tenant->name, &offer, kMaxForwards)) {
                VT_LOG_WARN << "Failed to create new peer for 2nd leg of click-to-call to " << destination.toString()
                            << ", terminating call, result=503";
                return static_cast<int>(RouteResult::ServiceUnavailable);
            }
            session->holdUntilUncount(std::move(route.slot));
            return 0;
        }
    } else if (status == 0) {
        auto profile = std::make_shared<sip::UserProfile>(*mDum.getMasterProfile());
        profile->defaultFrom = caller;
        std::size_t sent = 0;
        for (const auto& target : list.targets())
            sent += sendFork(session, target, profile, &offer, true) ? 1 : 0;
        status = sent > 0 ? 0 : static_cast<int>(RouteResult::ServiceUnavailable);
    }
    if (status != 0) {
        VT_LOG_WARN << "Failed to create new peer for 2nd leg of click-to-call to " << destination.toString()
                    << ", terminating call, result=" << status;
        return status;
    }
    if (list.ringTime > 0)
        session->startRingTimer(mDum, std::chrono::seconds(list.ringTime));
    return 0;
}

bool B2BUA::sendFork(const std::shared_ptr<B2BSession>& session, const RouteTarget& target,
                     const std::shared_ptr<sip::UserProfile>& profile, const sip::SdpContents* offer,
                     bool recorded)
{
    const std::string targetId = target.requestUri.toString();
    const std::string aor = target.toAor.uri.aor();
    auto fork = std::make_shared<CallLeg>(mDum, session, false, targetId);
    fork->setAor(aor);
    session->addFork(fork->getHandle());
    if (recorded && mServices.records.targetAdded)
        mServices.records.targetAdded(session->callId(), targetId, aor, session->recordKind());
    sip::SipMessage out =
        mDum.makeInviteSession(target.toAor, target.userProfile ? target.userProfile : profile, offer, fork);
    out.setRequestUri(target.requestUri);
    out.set(sip::HeaderType::MaxForwards, std::to_string(kMaxForwards - 1));
    without100rel(out);
    if (mServices.registrations != nullptr) {
        for (const auto& binding : mServices.registrations->getContacts(aor)) {
            if (binding.contact.uri.equals(target.requestUri) && binding.reachedOverFlow() && isReachable(binding))
                mDum.setFlow(out, binding.receivedFrom);
        }
    }
    return mDum.send(std::move(out)) == sip::DumResult::Ok;
}

} // namespace VantPBX
