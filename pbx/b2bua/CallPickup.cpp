// Call pickup. A phone dialling the ringing-call prefix and an extension takes a call that
// rings there: the PBX calls the picker back with the ringing call's offer and a Replaces
// naming the picker's own (still ringing) pickup call, and that INVITE becomes one more fork
// of the ringing call; when the picker answers, the caller is connected to it and the other
// forks are cancelled as for any answer. The held-call prefix takes a call the extension
// holds: the picker's INVITE takes the holder's place in that call, the holder's dialog is
// ended and the picker's offer goes to the held party, which ends the hold. Only calls of
// the picker's own tenant can be taken; anything else is answered as if nothing rang.
#include "pbx/b2bua/B2BUA.hpp"

#include "pbx/b2bua/InviteOptions.hpp"

#include "common/log/Logger.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/ServerInviteSession.hpp"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace VantPBX {
namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

/// SIP URI comparison of an address of record kept as text with `aor`: the user exactly
/// once unescaped ("%23" is "#"), the host without regard to case, the port.
bool sameAor(const std::string& stored, const sip::Uri& aor)
{
    sip::Uri uri;
    return !stored.empty() && sip::Uri::parse(stored, uri) && uri.userDecoded() == aor.userDecoded() &&
           uri.port == aor.port &&
           ::strcasecmp(uri.host.c_str(), aor.host.c_str()) == 0;
}

} // namespace

bool B2BSession::ringsAt(const sip::Uri& aor) const
{
    if (mEnded || mPage || !mRinging || mCallee.isValid() || !mCaller.isValid() || mCaller->isTerminated() ||
        mTransfer != nullptr || mClickToCall)
        return false;
    return std::any_of(mForks.begin(), mForks.end(), [&](const sip::AppDialogSetHandle& handle) {
        const auto* fork = dynamic_cast<const CallLeg*>(handle.get());
        return fork != nullptr && !fork->detached() && sameAor(fork->aor(), aor);
    });
}

std::optional<bool> B2BSession::holdingSide(const sip::Uri& aor) const
{
    if (mEnded || mTransfer != nullptr || mTakeover.isValid() || !mCaller.isValid() || !mCallee.isValid() ||
        mCaller->isTerminated() || mCallee->isTerminated())
        return std::nullopt;
    const auto* answered = dynamic_cast<const CallLeg*>(mCallee->getAppDialogSet().get());
    if (sameAor(mCallerAor, aor) && heldState(false) == HeldState::BeingHeld)
        return true;
    if (answered != nullptr && sameAor(answered->aor(), aor) && heldState(true) == HeldState::BeingHeld)
        return false;
    return std::nullopt;
}

std::shared_ptr<B2BSession> B2BUA::findRingingCall(const std::string& tenant, const sip::Uri& extension)
{
    for (const auto& [number, weak] : mSessions) {
        auto call = weak.lock();
        if (call && call->tenant() == tenant && call->ringsAt(extension))
            return call;
    }
    return nullptr;
}

std::shared_ptr<B2BSession> B2BUA::findHeldCall(const std::string& tenant, const sip::Uri& extension,
                                                bool& holderIsCaller)
{
    for (const auto& [number, weak] : mSessions) {
        auto call = weak.lock();
        if (!call || call->tenant() != tenant)
            continue;
        if (const auto side = call->holdingSide(extension)) {
            holderIsCaller = *side;
            return call;
        }
    }
    return nullptr;
}

B2BUA::PickupOutcome B2BUA::pickProcessing(sip::ServerInviteSessionHandle h, CallLeg& leg,
                                           const sip::SipMessage& invite)
{
    if (!mServices.pickupPrefixes || invite.has(sip::HeaderType::Replaces))
        return PickupOutcome::NotPickup;
    const sip::Uri& dialled = invite.requestUri();
    const PickupRequest request = parsePickupRequest(dialled.userDecoded(), mServices.pickupPrefixes());
    if (request.kind == PickupKind::None)
        return PickupOutcome::NotPickup;

    sip::Uri extension;
    extension.scheme = "sip";
    extension.user = request.extension;
    extension.host = lowerCase(dialled.host);
    const sip::NameAddr picker = invite.from();
    const bool ringing = request.kind == PickupKind::RingingCall;
    VT_LOG_INFO << "pickProcessing: detected Pick " << (ringing ? "Ring" : "Held")
                << " request for extension=" << extension.toString();

    // The picker and the extension are of one tenant, and so is the call taken.
    const auto tenant = mServices.tenantOfDomain ? mServices.tenantOfDomain(extension.host) : std::nullopt;
    const auto pickerTenant =
        mServices.tenantOfDomain ? mServices.tenantOfDomain(lowerCase(picker.uri.host)) : std::nullopt;
    const bool sameTenant = tenant && pickerTenant && tenant->name == pickerTenant->name && tenant->enabled;
    auto refuse = [&](int status) {
        // The failed request is the picker's call, recorded in the picker's tenant.
        const auto& owner = pickerTenant ? pickerTenant : tenant;
        if (owner && mServices.callStarted)
            mServices.callStarted(std::string(invite.callId()), static_cast<std::uint64_t>(leg.session()->callNumber()),
                                  picker.uri.aor(), picker.displayName, dialled.aor(), owner->name);
        if (mServices.records.callFailed)
            mServices.records.callFailed(std::string(invite.callId()), status);
        leg.session()->markPickupOnly();
        (void)h->reject(status);
        return PickupOutcome::Refused;
    };

    // A disabled extension may not take calls any more than it may place them.
    if (sameTenant && !picker.uri.user.empty()) {
        switch (callerExtension(pickerTenant->name, picker.uri.user)) {
        case ExtensionLookup::Disabled:
            VT_LOG_INFO << "pickProcessing: the picker " << picker.uri.aor() << " is disabled, rejecting pick request";
            return refuse(static_cast<int>(ExtensionLookup::Disabled));
        case ExtensionLookup::Failed: return refuse(static_cast<int>(ExtensionLookup::Failed));
        case ExtensionLookup::Found:
        case ExtensionLookup::NotFound: break;
        }
    }

    if (ringing) {
        const auto call = sameTenant && !extension.user.empty() ? findRingingCall(tenant->name, extension) : nullptr;
        if (!call) {
            VT_LOG_INFO << "pickProcessing: extension has no ringing calls, rejecting pick request";
            return refuse(404);
        }
        leg.session()->markPickupOnly();
        if (h->provisional(180) != sip::DumResult::Ok || !sendPickupFork(call, h, invite)) {
            VT_LOG_WARN << "pickProcessing: the picker could not be called back";
            (void)h->reject(480);
            return PickupOutcome::Refused;
        }
        return PickupOutcome::RingPickupStarted;
    }

    bool holderIsCaller = false;
    const auto call =
        sameTenant && !extension.user.empty() ? findHeldCall(tenant->name, extension, holderIsCaller) : nullptr;
    if (!call) {
        VT_LOG_INFO << "pickProcessing: extension has no held call, rejecting pick request";
        return refuse(404);
    }
    // The picker takes the holder's place; the held party gets the picker's offer next.
    const sip::InviteSessionHandle holder = holderIsCaller ? call->callerSession() : call->callee();
    const std::string pickerAor = picker.uri.aor();
    leg.setAor(pickerAor);
    if (!call->takeOver(holder, leg, h, pickerAor))
        return refuse(404);
    if (holderIsCaller)
        call->setCallerAor(pickerAor);
    return PickupOutcome::HeldCallTaken;
}

bool B2BUA::sendPickupFork(const std::shared_ptr<B2BSession>& call, sip::ServerInviteSessionHandle h,
                           const sip::SipMessage& invite)
{
    const sip::InviteSessionHandle caller = call->callerSession();
    if (!caller.isValid())
        return false;
    const sip::Dialog& pickup = h->dialog();

    // The picker sees the caller as the ringing phone did.
    auto profile = std::make_shared<sip::UserProfile>(*mDum.getMasterProfile());
    profile->defaultFrom = caller->dialog().remoteNameAddr();
    profile->defaultFrom.params.remove("tag");
    sip::NameAddr to = pickup.remoteNameAddr();
    to.params.remove("tag");

    // The caller's offer, through the caller's relay leg as the other forks got it.
    sip::SdpContents offer;
    const bool hasOffer =
        !call->callerOfferBody().empty() && sip::SdpContents::parse(call->callerOfferBody(), offer);
    if (hasOffer && call->rewrite(true, offer) != 0)
        return false;

    const std::string targetId = pickup.remoteTarget().toString();
    auto fork = std::make_shared<CallLeg>(mDum, call, false, targetId);
    fork->setAor(invite.from().uri.aor());
    call->addFork(fork->getHandle());
    if (mServices.records.targetAdded)
        mServices.records.targetAdded(call->callId(), targetId, to.uri.toString(), call->recordKind());

    sip::SipMessage out = mDum.makeInviteSession(to, profile, hasOffer ? &offer : nullptr, fork);
    out.setRequestUri(pickup.remoteTarget());
    // RFC 3891: the to-tag is the recipient's own tag, the from-tag ours.
    sip::DialogRef replaces;
    replaces.callId = pickup.callId();
    replaces.params.set("to-tag", pickup.remoteTag());
    replaces.params.set("from-tag", pickup.localTag());
    std::string replacesText;
    replaces.encode(replacesText);
    out.set(sip::HeaderType::Replaces, std::move(replacesText));
    for (const auto& route : pickup.routeSet())
        out.add(sip::HeaderType::Route, route.toString());
    out.set(sip::HeaderType::MaxForwards, std::to_string(kMaxForwards - 1));
    without100rel(out);
    if (mDum.send(std::move(out)) != sip::DumResult::Ok) {
        call->forkFailed(*fork, 503);
        return false;
    }
    VT_LOG_INFO << "B2BUA: call " << call->callId() << ": picked up by " << targetId;
    return true;
}

} // namespace VantPBX
