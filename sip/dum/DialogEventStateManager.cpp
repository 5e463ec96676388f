#include "sip/dum/DialogEventStateManager.hpp"

#include "sip/dum/Dialog.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/message/Headers.hpp"
#include "sip/util/Text.hpp"

namespace sip {

DialogEventStateManager::DialogEventStateManager(DialogEventHandler& handler, const Clock& clock)
    : mHandler(handler), mClock(clock)
{
}

DialogEventInfo* DialogEventStateManager::find(const Dialog& dialog)
{
    const auto it = mRecords.find(&dialog);
    return it == mRecords.end() ? nullptr : &it->second;
}

bool DialogEventStateManager::advance(DialogEventInfo& info, DialogEventInfo::State state)
{
    if (state <= info.state)
        return false;
    info.state = state;
    return true;
}

void DialogEventStateManager::refresh(DialogEventInfo& info, const Dialog& dialog, const InviteSession* session) const
{
    if (!dialog.remoteTag().empty())
        info.remoteTag = dialog.remoteTag();
    if (!dialog.localNameAddr().uri.host.empty())
        info.localIdentity = dialog.localNameAddr();
    if (!dialog.remoteNameAddr().uri.host.empty())
        info.remoteIdentity = dialog.remoteNameAddr();
    if (!dialog.remoteTarget().host.empty())
        info.remoteTarget = dialog.remoteTarget();
    if (!dialog.localContact.uri.host.empty())
        info.localTarget = dialog.localContact.uri;
    if (session && session->hasLocalSdp())
        info.localSdp = session->localSdpShared();
    if (session && session->hasRemoteSdp())
        info.remoteSdp = session->remoteSdpShared();
}

void DialogEventStateManager::onTrying(const Dialog& dialog, const SipMessage& invite,
                                       DialogEventInfo::Direction direction)
{
    if (find(dialog))
        return;
    DialogEventInfo info;
    info.dialogEventId = std::to_string(++mNextId);
    info.direction = direction;
    info.callId = dialog.callId();
    info.localTag = dialog.localTag();
    info.created = mClock.now();
    const bool initiator = direction == DialogEventInfo::Direction::Initiator;
    // Before the dialog holds them, the INVITE says who is who.
    info.localIdentity = initiator ? invite.from() : invite.to();
    info.localIdentity.params.remove("tag");
    info.remoteIdentity = initiator ? invite.to() : invite.from();
    info.remoteIdentity.params.remove("tag");
    NameAddr contact;
    if (initiator) {
        info.remoteTarget = invite.requestUri();
        if (invite.first(HeaderType::Contact, contact))
            info.localTarget = contact.uri;
    } else if (invite.first(HeaderType::Contact, contact)) {
        info.remoteTarget = contact.uri;
    }
    DialogRef replaced;
    if (invite.first(HeaderType::Replaces, replaced)) {
        // RFC 3891 section 3: the tags as the recipient of the INVITE sees them.
        const std::string toTag(replaced.toTag());
        const std::string fromTag(replaced.fromTag());
        info.replaces = initiator ? DialogEventInfo::ReplacedDialog{replaced.callId, fromTag, toTag}
                                  : DialogEventInfo::ReplacedDialog{replaced.callId, toTag, fromTag};
    }
    NameAddr referrer;
    if (invite.first(HeaderType::ReferredBy, referrer))
        info.referredBy = referrer;
    refresh(info, dialog, dialog.inviteSession.get());
    const auto& record = mRecords.emplace(&dialog, std::move(info)).first->second;
    mHandler.onTrying(record, invite);
}

void DialogEventStateManager::onProceeding(const Dialog& dialog)
{
    DialogEventInfo* info = find(dialog);
    if (!info || !advance(*info, DialogEventInfo::State::Proceeding))
        return;
    mHandler.onProceeding(*info);
}

void DialogEventStateManager::onEarly(const Dialog& dialog, const InviteSession& session)
{
    DialogEventInfo* info = find(dialog);
    if (!info || !advance(*info, DialogEventInfo::State::Early))
        return;
    refresh(*info, dialog, &session);
    mHandler.onEarly(*info);
}

void DialogEventStateManager::onConfirmed(const Dialog& dialog, const InviteSession& session)
{
    DialogEventInfo* info = find(dialog);
    if (!info)
        return;
    if (info->state == DialogEventInfo::State::Confirmed) {
        // A later offer/answer (hold, resume) is news only when the peer's session
        // description changed; a repeated 2xx or an unchanged re-offer is not.
        const auto before = info->remoteSdp;
        refresh(*info, dialog, &session);
        const auto encoded = [](const std::shared_ptr<const SdpContents>& sdp) {
            return sdp ? sdp->encode() : std::string();
        };
        if (before != info->remoteSdp && encoded(before) != encoded(info->remoteSdp))
            mHandler.onConfirmed(*info);
        return;
    }
    if (!advance(*info, DialogEventInfo::State::Confirmed))
        return;
    refresh(*info, dialog, &session);
    mHandler.onConfirmed(*info);
}

void DialogEventStateManager::onTerminated(const Dialog& dialog, TerminatedReason reason, const SipMessage* msg,
                                           int sentCode)
{
    const auto it = mRecords.find(&dialog);
    if (it == mRecords.end())
        return;
    DialogEventInfo info = std::move(it->second);
    mRecords.erase(it);
    refresh(info, dialog, dialog.inviteSession.get());
    info.state = DialogEventInfo::State::Terminated;
    info.reason = reason;
    info.responseCode = msg && msg->isResponse() ? msg->statusCode() : sentCode;
    mHandler.onTerminated(info);
}

std::vector<DialogEventInfo> DialogEventStateManager::getDialogEventInfo() const
{
    std::vector<DialogEventInfo> out;
    out.reserve(mRecords.size());
    for (const auto& [dialog, info] : mRecords)
        out.push_back(info);
    return out;
}

std::vector<DialogEventInfo> DialogEventStateManager::getDialogEventInfo(const Uri& aor) const
{
    std::vector<DialogEventInfo> out;
    for (const auto& [dialog, info] : mRecords)
        if (info.remoteIdentity.uri.user == aor.user && iequals(info.remoteIdentity.uri.host, aor.host))
            out.push_back(info);
    return out;
}

} // namespace sip
