#pragma once
#include "sip/dum/InviteSessionHandler.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/SdpContents.hpp"
#include "sip/message/SipMessage.hpp"
#include "sip/message/Uri.hpp"
#include "sip/util/Clock.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sip {

class Dialog;
class InviteSession;

/// What RFC 4235 reports of one INVITE dialog, seen from this agent: state, direction,
/// identifiers, both parties, the dialog it replaced and who referred it.
struct DialogEventInfo {
    enum class State : unsigned char { Trying, Proceeding, Early, Confirmed, Terminated };
    enum class Direction : unsigned char { Initiator, Recipient };   // Initiator: we sent the INVITE
    struct ReplacedDialog {
        std::string callId;
        std::string localTag;
        std::string remoteTag;
    };

    std::string dialogEventId;      // one per record, unique within the manager
    State state = State::Trying;
    Direction direction = Direction::Initiator;
    std::string callId;
    std::string localTag;
    std::string remoteTag;          // empty until the peer's tag is known
    NameAddr localIdentity;
    NameAddr remoteIdentity;
    std::optional<Uri> localTarget;
    std::optional<Uri> remoteTarget;
    std::optional<ReplacedDialog> replaces;
    std::optional<NameAddr> referredBy;
    SteadyTime created{};
    // The offer/answer in force, once there is one: the session's own, shared.
    std::shared_ptr<const SdpContents> localSdp;
    std::shared_ptr<const SdpContents> remoteSdp;
    TerminatedReason reason = TerminatedReason::Error;   // terminated records only
    int responseCode = 0;                                // the final answer that ended it, or 0
};

/// Told of every state change of every INVITE dialog (RFC 4235 section 3.7.1).
/// Thread: dialog layer.
class DialogEventHandler {
public:
    virtual ~DialogEventHandler() = default;
    virtual void onTrying(const DialogEventInfo& event, const SipMessage& invite) = 0;
    virtual void onProceeding(const DialogEventInfo& event) = 0;
    virtual void onEarly(const DialogEventInfo& event) = 0;
    virtual void onConfirmed(const DialogEventInfo& event) = 0;
    virtual void onTerminated(const DialogEventInfo& event) = 0;
    /// Several changes at once; this manager reports each change on its own, so a
    /// handler sees this only from managers that batch.
    virtual void onMultipleEvents(const std::vector<DialogEventInfo>& events) { (void)events; }
};

/// The dialog state agent's book (RFC 4235): a record per INVITE dialog of the layer,
/// from the INVITE to the dialog's end, and the reports of each change to one handler.
/// A change that repeats the record's state (a retransmitted 2xx, a second 180) is not
/// reported again; a record only moves forward (trying, proceeding, early, confirmed,
/// terminated). Terminated records are forgotten after their report.
/// Thread: dialog layer; owned by the DialogUsageManager that created it.
class DialogEventStateManager {
public:
    DialogEventStateManager(DialogEventHandler& handler, const Clock& clock);

    // Reports from the invite sessions.
    void onTrying(const Dialog& dialog, const SipMessage& invite, DialogEventInfo::Direction direction);
    void onProceeding(const Dialog& dialog);
    void onEarly(const Dialog& dialog, const InviteSession& session);
    void onConfirmed(const Dialog& dialog, const InviteSession& session);
    /// `sentCode`: the final answer this side sent that ends the dialog, used when `msg`
    /// is no response (RFC 4235 section 4.1.2 gives a recipient's rejection its code too).
    void onTerminated(const Dialog& dialog, TerminatedReason reason, const SipMessage* msg, int sentCode = 0);
    /// The dialog goes away without a report (the layer shutting down).
    void forget(const Dialog& dialog) { mRecords.erase(&dialog); }

    /// Every live record.
    [[nodiscard]] std::vector<DialogEventInfo> getDialogEventInfo() const;
    /// The live records whose remote identity has the user and host of `aor` (ports and
    /// parameters ignored, host without case).
    [[nodiscard]] std::vector<DialogEventInfo> getDialogEventInfo(const Uri& aor) const;

private:
    DialogEventInfo* find(const Dialog& dialog);
    /// Fills what the dialog knows by now (tags, identities, targets, SDP).
    void refresh(DialogEventInfo& info, const Dialog& dialog, const InviteSession* session) const;
    /// Moves the record forward; false when it is already there or beyond.
    static bool advance(DialogEventInfo& info, DialogEventInfo::State state);

    DialogEventHandler& mHandler;
    const Clock& mClock;
    std::map<const Dialog*, DialogEventInfo> mRecords;
    std::uint64_t mNextId = 0;
};

} // namespace sip
