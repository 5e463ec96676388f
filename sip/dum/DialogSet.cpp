#include "sip/dum/DialogSet.hpp"

#include "sip/dum/DialogEventStateManager.hpp"

#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/EventDialog.hpp"
#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/SessionTimer.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

DialogSet::DialogSet(DialogUsageManager& dum, std::string callId, std::string localTag,
                     std::shared_ptr<AppDialogSet> app, std::shared_ptr<UserProfile> profile)
    : mDum(dum), mCallId(std::move(callId)), mLocalTag(std::move(localTag)), mApp(std::move(app)),
      mProfile(std::move(profile))
{
    if (mApp) {
        mApp->mDialogSet = this;
        mApp->mProfile = mProfile;
    }
}

DialogSet::~DialogSet()
{
    if (mApp)
        mApp->mDialogSet = nullptr;
}

std::string DialogSet::keyOf(std::string_view callId, std::string_view localTag)
{
    std::string key;
    key.reserve(callId.size() + localTag.size() + 1);
    key.append(callId).push_back('\n');
    key.append(localTag);
    return key;
}

Dialog& DialogSet::addDialog()
{
    mDialogs.push_back(std::make_shared<Dialog>(*this, mCallId, mLocalTag));
    return *mDialogs.back();
}

Dialog* DialogSet::findDialog(std::string_view remoteTag) const
{
    for (const auto& d : mDialogs)
        if (d->remoteTag() == remoteTag)
            return d.get();
    return nullptr;
}

void DialogSet::removeDialog(Dialog& dialog)
{
    const auto it = std::find_if(mDialogs.begin(), mDialogs.end(), [&](const auto& d) { return d.get() == &dialog; });
    if (it == mDialogs.end() || hasEventUsages(dialog))
        return;   // subscriptions in the dialog outlive its invite session
    mDum.retire(*it);   // the session may still be on the call stack
    mDialogs.erase(it);
    mDum.dialogSetMayBeFinished(this);
}

void DialogSet::requestEnded()
{
    if (mOpenRequests > 0)
        --mOpenRequests;
    mDum.dialogSetMayBeFinished(this);
}

bool DialogSet::isFinished() const
{
    return mDialogs.empty() && mOpenRequests == 0 && !mInviteOpen && !registration && !pendingSubscription && !pagerMessage;
}

void DialogSet::sendInvite(SipMessage invite, const SdpContents* offer)
{
    mInvite = invite;
    Dialog& dialog = addDialog();
    auto session = makeUsage<ClientInviteSession>(
        mDum, dialog, offer ? std::optional<SdpContents>(*offer) : std::nullopt);
    dialog.inviteSession = session;
    mInviteOpen = true;
    requestStarted();
    if (DialogEventStateManager* events = mDum.dialogEventStateManager())
        events->onTrying(dialog, invite, DialogEventInfo::Direction::Initiator);
    startInvite(std::move(invite));
    auto& dum = mDum;
    const std::string callId = mCallId;
    const std::string tag = mLocalTag;
    if (mProfile->defaultStaleCallTime > 0) {
        mStaleTimer = mDum.scheduleTimer(std::chrono::seconds(mProfile->defaultStaleCallTime), [&dum, callId, tag] {
            DialogSet* set = dum.findDialogSet(callId, tag);
            if (!set || set->mAnswered || !set->mInviteOpen)
                return;
            set->mStaleTimer = 0;
            for (const auto& d : std::vector<std::shared_ptr<Dialog>>(set->mDialogs))
                if (auto* s = dynamic_cast<ClientInviteSession*>(d->inviteSession.get()))
                    s->onStaleCall();
        });
    }
}

void DialogSet::startInvite(SipMessage invite)
{
    auto& dum = mDum;
    const std::string callId = mCallId;
    const std::string tag = mLocalTag;
    const auto id = mDum.sendRequest(std::move(invite), *mProfile, [&dum, callId, tag](const SipMessage& response) {
        if (DialogSet* set = dum.findDialogSet(callId, tag))
            set->onInviteResponse(response);
    });
    mInviteRequest = id;
    mDum.setRequestEndedHandler(id, [&dum, callId, tag, id] {
        DialogSet* set = dum.findDialogSet(callId, tag);
        if (set && set->mInviteRequest == id)
            set->onInviteEnded();
    });
}

ClientInviteSession* DialogSet::forkFor(const SipMessage& response)
{
    const std::string tag(response.toTag());
    Dialog* dialog = findDialog(tag);
    if (dialog) {
        if (response.statusCode() >= 200)
            dialog->initFromResponse(mInvite, response);   // RFC 3261 section 13.2.2.4: the 2xx decides the route set
        return dynamic_cast<ClientInviteSession*>(dialog->inviteSession.get());
    }
    dialog = findDialog("");
    if (!dialog) {
        // A new fork (RFC 3261 section 13.2.2.4): its own dialog and session, same offer.
        dialog = &addDialog();
        std::optional<SdpContents> offer;
        SdpContents sdp;
        if (!mInvite.body().empty() && SdpContents::parse(mInvite.body(), sdp))
            offer = std::move(sdp);
        auto session = makeUsage<ClientInviteSession>(mDum, *dialog, std::move(offer));
        if (mCancelled)
            session->setCancelled();
        dialog->inviteSession = session;
    }
    dialog->initFromResponse(mInvite, response);
    if (mApp)
        dialog->appDialog = mApp->createAppDialog(response);
    return dynamic_cast<ClientInviteSession*>(dialog->inviteSession.get());
}

void DialogSet::onInviteResponse(const SipMessage& response)
{
    const int status = response.statusCode();
    if (status < 200 && response.toTag().empty()) {
        if (DialogEventStateManager* events = mDum.dialogEventStateManager())
            if (const Dialog* initial = findDialog(""))
                events->onProceeding(*initial);
        if (DialogSetHandler* h = mDum.dialogSetHandler(); h && mApp) {
            if (status == 100)
                h->onTrying(mApp->getHandle(), response);
            else
                h->onNonDialogCreatingProvisional(mApp->getHandle(), response);
        }
        return;
    }
    if (status < 200) {
        if (mAnswered)
            return;
        if (ClientInviteSession* session = forkFor(response))
            session->onProvisional(response);
        return;
    }
    if (status < 300) {
        const bool fork = mAnswered;
        mAnswered = true;
        if (mStaleTimer) {
            mDum.cancelTimer(mStaleTimer);
            mStaleTimer = 0;
        }
        if (ClientInviteSession* session = forkFor(response)) {
            session->onSuccess(response, fork);
            // The session stays on hand until the layer retires it, even if it ended.
            if (DialogEventStateManager* events = mDum.dialogEventStateManager(); events && session->isConnected())
                events->onConfirmed(session->dialog(), *session);
        }
        return;
    }
    onInviteFailure(response);
}

void DialogSet::onInviteFailure(const SipMessage& response)
{
    if (mAnswered)
        return;
    if (mStaleTimer) {
        mDum.cancelTimer(mStaleTimer);
        mStaleTimer = 0;
    }
    const int status = response.statusCode();
    if (status == 420 && !mRetriedWithout100rel && !mCancelled) {
        // RFC 3261 section 8.1.3.5: once more without the extensions the peer refused.
        SipMessage retry = mInvite;
        if (withoutUnsupported(retry, response)) {
            mRetriedWithout100rel = true;
            retryInvite(std::move(retry));
            return;
        }
    }
    if (status == 422 && !mRetriedFor422 && !mCancelled) {
        // RFC 4028 section 7.4: once more with the peer's Min-SE.
        SipMessage retry = mInvite;
        if (SessionTimer::raiseFor422(retry, response)) {
            mRetriedFor422 = true;
            retryInvite(std::move(retry));
            return;
        }
    }
    if (status >= 300 && status < 400 && tryNextTarget(response))
        return;
    const TerminatedReason reason = mCancelled ? TerminatedReason::LocalCancel
                                    : status == 408 ? TerminatedReason::Timeout
                                                    : TerminatedReason::Rejected;
    for (const auto& d : std::vector<std::shared_ptr<Dialog>>(mDialogs))
        if (auto* s = dynamic_cast<ClientInviteSession*>(d->inviteSession.get()))
            s->onFailure(response, reason);
    if (mInviteOpen) {
        mInviteOpen = false;
        requestEnded();
    }
}

bool DialogSet::withoutUnsupported(SipMessage& invite, const SipMessage& response)
{
    std::vector<ParamValue> unsupported;
    std::vector<ParamValue> required;
    (void)response.all(HeaderType::Unsupported, unsupported);
    (void)invite.all(HeaderType::Require, required);
    const auto named = [&](const ParamValue& tag) {
        return std::any_of(unsupported.begin(), unsupported.end(),
                           [&](const ParamValue& u) { return iequals(u.value, tag.value); });
    };
    std::string kept;
    bool dropped = false;
    for (const auto& tag : required) {
        if (named(tag)) {
            dropped = true;
            continue;
        }
        kept += (kept.empty() ? "" : ", ") + tag.value;
    }
    if (!dropped)
        return false;
    invite.remove(HeaderType::Require);
    if (!kept.empty())
        invite.set(HeaderType::Require, kept);
    return true;
}

void DialogSet::retryInvite(SipMessage retry)
{
    retry.remove(HeaderType::Via);
    CSeq cseq;
    if (retry.cseq(cseq))
        retry.set(HeaderType::CSeq, std::to_string(cseq.sequence + 1) + " INVITE");
    mInvite = retry;
    startInvite(std::move(retry));
}

bool DialogSet::tryNextTarget(const SipMessage& response)
{
    RedirectHandler* redirect = mDum.redirectHandler();
    if (!redirect || !mApp)
        return false;
    if (mTargets.empty()) {
        std::vector<NameAddr> contacts;
        (void)response.all(HeaderType::Contact, contacts);
        for (const auto& c : contacts)
            if (!c.star && c.uri.isSip())
                mTargets.push_back(c.uri);
        redirect->onRedirectReceived(mApp->getHandle(), response);
        for (const auto& d : mDialogs)
            if (auto* s = dynamic_cast<ClientInviteSession*>(d->inviteSession.get()))
                mDum.inviteHandler() ? mDum.inviteHandler()->onRedirected(s->getHandle(), response) : void();
    }
    if (mTargets.empty())
        return false;
    const Uri next = mTargets.front();
    mTargets.erase(mTargets.begin());
    SipMessage retry = mInvite;
    retry.setRequestUri(next);
    retry.remove(HeaderType::Via);
    CSeq cseq;
    if (retry.cseq(cseq))
        retry.set(HeaderType::CSeq, std::to_string(cseq.sequence + 1) + " INVITE");
    if (!redirect->onTryingNextTarget(mApp->getHandle(), retry))
        return false;
    mInvite = retry;
    startInvite(std::move(retry));
    return true;
}

void DialogSet::onInviteEnded()
{
    if (!mInviteOpen)
        return;
    mInviteOpen = false;
    // RFC 3261 section 13.2.2.4: early dialogs that never answered end with the INVITE.
    for (const auto& d : std::vector<std::shared_ptr<Dialog>>(mDialogs)) {
        auto* s = dynamic_cast<ClientInviteSession*>(d->inviteSession.get());
        if (s && !s->isConnected() && !s->isTerminated())
            s->onForkDestroyed();
    }
    requestEnded();
}

void DialogSet::cancelInvite(std::string_view reason)
{
    if (!mInviteOpen || mAnswered || mCancelled)
        return;
    mCancelled = true;
    std::vector<std::pair<std::string, std::string>> headers;
    if (!reason.empty())
        headers.emplace_back("Reason", std::string(reason));
    mDum.cancelRequest(mInviteRequest, std::move(headers));
    for (const auto& d : mDialogs)
        if (auto* s = dynamic_cast<ClientInviteSession*>(d->inviteSession.get()))
            s->setCancelled();
}

void DialogSet::end(std::string_view cancelReason)
{
    cancelInvite(cancelReason);
    for (const auto& d : std::vector<std::shared_ptr<Dialog>>(mDialogs))
        if (d->inviteSession && !d->inviteSession->isTerminated())
            (void)d->inviteSession->end();
    if (registration)
        registration->end();
    endEventUsages(*this);
}

} // namespace sip
