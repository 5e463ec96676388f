/*
 * Turns the state agent's record of one dialog into the dialog element sent to watchers, and
 * derives the strings that name a watched party. dialogElement does the assembly through
 * stateName, participant and terminatedEvent, mirroring the two sides because the PBX is the far
 * end of the watched party's call. isRendering reads a session description on its own; its result
 * reaches dialogElement as the optional rendering argument. Nothing here keeps state, so results
 * depend on the arguments alone.
 */
#include "pbx/presence/DialogInfoDocument.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <chrono>

namespace VantPBX {
namespace {

using State = sip::DialogEventInfo::State;

std::string_view stateName(State state) noexcept
{
    switch (state) {
    case State::Trying: return "trying";
    case State::Proceeding: return "proceeding";
    case State::Early: return "early";
    case State::Confirmed: return "confirmed";
    case State::Terminated: return "terminated";
    }
    return "trying";
}

sip::DialogParticipant participant(const sip::NameAddr& identity, const std::optional<sip::Uri>& target)
{
    sip::DialogParticipant out;
    // An empty identity URI leaves the identity blank, while the display name is copied either
    // way.
    if (!identity.uri.empty())
        out.identity = identity.uri.toString();
    out.identityDisplay = identity.displayName;
    if (target && !target->empty())
        out.target = target->toString();
    return out;
}

} // namespace

std::string dialogInfoEntity(const sip::Uri& uri)
{
    std::string entity = (uri.scheme.empty() ? std::string("sip") : uri.scheme) + ":";
    if (!uri.user.empty())
        entity += uri.user + "@";
    entity += uri.host;
    // 5060 is the default SIP port, so writing it or leaving it out gives the same entity; 5070
    // stays as ":5070".
    if (uri.port != 0 && uri.port != 5060)
        entity += ":" + std::to_string(uri.port);
    return entity;
}

std::string dialogInfoKey(const sip::Uri& uri)
{
    const std::string host = sip::toLower(uri.host);
    return uri.user.empty() ? host : uri.user + "@" + host;
}

std::string_view terminatedEvent(sip::TerminatedReason reason) noexcept
{
    using Reason = sip::TerminatedReason;
    switch (reason) {
    case Reason::Error: return "error";
    case Reason::Timeout: return "timeout";
    case Reason::Replaced: return "replaced";
    case Reason::LocalBye: return "remote-bye";
    case Reason::RemoteBye: return "local-bye";
    case Reason::LocalCancel:
    case Reason::RemoteCancel: return "cancelled";
    case Reason::Rejected:
    case Reason::Referred: return "rejected";
    }
    return {};
}

bool isRendering(const sip::SdpContents& sdp)
{
    // One flowing stream is enough: sendonly audio beside sendrecv video that has a port and an
    // address gives true. A description without media gives false.
    return std::any_of(sdp.media.begin(), sdp.media.end(), [&](const sip::SdpContents::Media& stream) {
        const std::string_view direction = sdp.direction(stream);
        if (direction == "sendonly" || direction == "inactive" || stream.port == 0)
            return false;
        // The stream's own first connection takes precedence; the session-level one counts when
        // the stream has none.
        const sip::SdpContents::Connection* connection =
            !stream.connections.empty() ? &stream.connections.front() : (sdp.connection ? &*sdp.connection : nullptr);
        // A stream without any connection address has nowhere to send to.
        return connection != nullptr && connection->address.rfind("0.0.0.0", 0) != 0;
    });
}

sip::DialogInfoDialog dialogElement(const sip::DialogEventInfo& event, sip::SteadyTime now,
                                    std::optional<bool> rendering)
{
    sip::DialogInfoDialog dialog;
    dialog.id = event.dialogEventId;
    dialog.callId = event.callId;
    dialog.localTag = event.localTag;
    dialog.remoteTag = event.remoteTag;
    // The watched party is our remote party: it initiated the dialog when we received the INVITE.
    dialog.direction =
        event.direction == sip::DialogEventInfo::Direction::Recipient ? "initiator" : "recipient";
    dialog.state = std::string(stateName(event.state));
    if (event.state == State::Terminated) {
        dialog.stateEvent = std::string(terminatedEvent(event.reason));
        // A response code of 0 leaves stateCode blank instead of writing "0"; 486 becomes "486".
        if (event.responseCode != 0)
            dialog.stateCode = std::to_string(event.responseCode);
    }
    // Whole seconds, cut toward zero: 3.9 s gives "3". A creation time later than `now` gives a
    // negative age, which is written as "0".
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - event.created).count();
    dialog.duration = std::to_string(std::max<std::int64_t>(age, 0));
    if (event.replaces) {
        dialog.replacesCallId = event.replaces->callId;
        dialog.replacesLocalTag = event.replaces->localTag;
        dialog.replacesRemoteTag = event.replaces->remoteTag;
    }
    if (event.referredBy) {
        dialog.referredBy = event.referredBy->uri.toString();
        dialog.referredByDisplay = event.referredBy->displayName;
    }
    dialog.local = participant(event.remoteIdentity, event.remoteTarget);
    dialog.remote = participant(event.localIdentity, event.localTarget);
    // A parameter belongs to a target: without the party's target there is nowhere to write it.
    if (rendering && !dialog.local.target.empty())
        dialog.local.targetParams.emplace_back("+sip.rendering", *rendering ? "yes" : "no");
    return dialog;
}

} // namespace VantPBX
