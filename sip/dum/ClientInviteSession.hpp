#pragma once
#include "sip/dum/InviteSession.hpp"

namespace sip {

class DialogSet;

/// The invite session of one fork of an INVITE we sent: provisional answers, early
/// media, the 2xx (with the answer, or with the offer of a late-offer INVITE, whose
/// answer goes in the ACK), CANCEL while early.
/// Thread: dialog layer. Owned by its Dialog.
class ClientInviteSession final : public InviteSession {
public:
    ClientInviteSession(DialogUsageManager& dum, Dialog& dialog, std::optional<SdpContents> offer);

    [[nodiscard]] ClientInviteSessionHandle getHandle()
    {
        return ClientInviteSessionHandle(std::static_pointer_cast<ClientInviteSession>(shared_from_this()));
    }
    DumResult provideAnswer(const SdpContents& answer) override;
    /// Early: CANCEL (RFC 3261 section 9.1); connected: BYE.
    DumResult end(TerminatedReason reason = TerminatedReason::LocalBye) override;

    // From the dialog set.
    void onProvisional(const SipMessage& response);
    /// fork: another fork of the set has answered already.
    void onSuccess(const SipMessage& response, bool fork);
    void onFailure(const SipMessage& response, TerminatedReason reason);
    void onForkDestroyed();
    void setCancelled() { mState = State::UacCancelled; }
    void onStaleCall();

private:
    bool mAnnounced = false;
    bool mEarlyMediaSeen = false;
};

} // namespace sip
