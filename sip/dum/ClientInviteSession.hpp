#pragma once
#include "sip/dum/InviteSession.hpp"

namespace sip {

class DialogSet;

/// The invite session of one fork of an INVITE we sent: provisional answers, early
/// media, the 2xx (with the answer, or with the offer of a late-offer INVITE, whose
/// answer goes in the ACK), CANCEL while early; PRACK for reliable provisional answers
/// (RFC 3262 section 4: in order by RSeq, retransmissions dropped; an offer in one is
/// answered in its PRACK), and the session timer the 2xx sets.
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

    /// The headers our profile adds to a new INVITE (100rel, session timer).
    static void decorateInvite(SipMessage& invite, const UserProfile& profile);

private:
    /// Whether a provisional answer asks for PRACK and we offered 100rel.
    [[nodiscard]] bool isReliable(const SipMessage& response) const;
    void sendPrack(const SipMessage& provisional, const SdpContents* answer);

    bool mAnnounced = false;
    bool mEarlyMediaSeen = false;
    std::optional<std::uint32_t> mLastRSeq;       // highest in-order RSeq seen (RFC 3262 section 4)
    std::optional<SipMessage> mPrackFor;          // a reliable 1xx with an offer: its PRACK carries our answer
};

} // namespace sip
