#include "sip/tools/vt_sip_ua/DialogAgent.hpp"
#include "sip/tools/vt_sip_ua/AcceptedSubscriptions.hpp"

#include "sip/message/PresenceContents.hpp"

#include <algorithm>

namespace sip {

namespace {

std::string_view stateName(DialogEventInfo::State state)
{
    switch (state) {
    case DialogEventInfo::State::Trying: return "trying";
    case DialogEventInfo::State::Proceeding: return "proceeding";
    case DialogEventInfo::State::Early: return "early";
    case DialogEventInfo::State::Confirmed: return "confirmed";
    case DialogEventInfo::State::Terminated: return "terminated";
    }
    return "terminated";
}

/// The event attribute of a terminated <state> (RFC 4235 section 4.1.2).
std::string_view endEvent(TerminatedReason reason)
{
    switch (reason) {
    case TerminatedReason::LocalCancel:
    case TerminatedReason::RemoteCancel: return "cancelled";
    case TerminatedReason::Rejected: return "rejected";
    case TerminatedReason::Replaced: return "replaced";
    case TerminatedReason::LocalBye:
    case TerminatedReason::Referred: return "local-bye";
    case TerminatedReason::RemoteBye: return "remote-bye";
    case TerminatedReason::Timeout: return "timeout";
    case TerminatedReason::Error: return "error";
    }
    return "error";
}

DialogInfoDialog toDialog(const DialogEventInfo& info)
{
    DialogInfoDialog d;
    d.id = info.dialogEventId;
    d.callId = info.callId;
    d.localTag = info.localTag;
    d.remoteTag = info.remoteTag;
    d.direction = info.direction == DialogEventInfo::Direction::Initiator ? "initiator" : "recipient";
    d.state = stateName(info.state);
    if (info.state == DialogEventInfo::State::Terminated) {
        d.stateEvent = endEvent(info.reason);
        if (info.responseCode > 0)
            d.stateCode = std::to_string(info.responseCode);
    }
    d.local.identity = info.localIdentity.uri.toString();
    d.local.identityDisplay = info.localIdentity.displayName;
    if (info.localTarget)
        d.local.target = info.localTarget->toString();
    d.remote.identity = info.remoteIdentity.uri.toString();
    d.remote.identityDisplay = info.remoteIdentity.displayName;
    if (info.remoteTarget)
        d.remote.target = info.remoteTarget->toString();
    return d;
}

/// user@host, as subscriptions name their resource.
std::string documentKeyOf(const Uri& uri) { return uri.user.empty() ? uri.host : uri.user + "@" + uri.host; }

} // namespace

DialogAgent::DialogAgent(DialogUsageManager& dum, AcceptedSubscriptions& accepted) : mDum(dum), mAccepted(accepted) {}

void DialogAgent::attach()
{
    mBook = mDum.createDialogEventStateManager(*this);
    mDum.addServerSubscriptionHandler("dialog", this);
}

void DialogAgent::onNewSubscription(ServerSubscriptionHandle h, const SipMessage&)
{
    (void)h->send(h->accept(200));
    notify(*h.get(), nullptr);
    mAccepted.noteAccepted("dialog", h->getDocumentKey());
}

void DialogAgent::onRefresh(ServerSubscriptionHandle h, const SipMessage&)
{
    // A refresh gets the current state as a new version, not a copy of the last one.
    (void)h->send(h->accept(200));
    notify(*h.get(), nullptr);
}

void DialogAgent::onTerminated(ServerSubscriptionHandle h) { mNextVersion.erase(h.get()); }

void DialogAgent::onTrying(const DialogEventInfo& event, const SipMessage&) { changed(event); }

void DialogAgent::changed(const DialogEventInfo& event)
{
    mDum.applyToServerSubscriptions(documentKeyOf(event.remoteIdentity.uri), "dialog",
                                    [&](ServerSubscriptionHandle h) {
                                        if (ServerSubscription* s = h.get())
                                            notify(*s, &event);
                                    });
}

void DialogAgent::notify(ServerSubscription& subscription, const DialogEventInfo* changed)
{
    const std::string& key = subscription.getDocumentKey();
    DialogInfoContents doc;
    doc.version = mNextVersion[&subscription]++;
    doc.state = "full";
    doc.entity = "sip:" + key;
    for (const auto& info : mBook->getDialogEventInfo(Uri::fromString("sip:" + key)))
        if (!changed || info.dialogEventId != changed->dialogEventId)
            doc.dialogs.push_back(toDialog(info));
    if (changed)
        doc.dialogs.push_back(toDialog(*changed));
    (void)subscription.send(subscription.update("application/dialog-info+xml", doc.encode()));
}

} // namespace sip
