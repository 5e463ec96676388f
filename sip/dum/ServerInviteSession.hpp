#pragma once
#include "sip/dum/InviteSession.hpp"
#include "sip/util/Clock.hpp"

#include <deque>
#include <vector>

namespace sip {

/// The invite session of an INVITE we received: provisional answers, accept with the
/// answer (or with our offer when the INVITE had none, the answer then in the ACK),
/// reject, redirect; CANCEL from the peer (487, RFC 3261 section 9.2). Provisional
/// answers go reliably (RFC 3262) when the profile's 100rel mode and the INVITE ask for
/// it: one at a time with RSeq, resent at T1 doubling until PRACKed, the INVITE refused
/// 500 when no PRACK comes within 64*T1; a 2xx waits for the PRACK of a provisional
/// answer that carried SDP.
/// Thread: dialog layer. Owned by its Dialog.
class ServerInviteSession final : public InviteSession {
public:
    ServerInviteSession(DialogUsageManager& dum, Dialog& dialog, TransactionId id, const SipMessage& invite);

    [[nodiscard]] ServerInviteSessionHandle getHandle()
    {
        return ServerInviteSessionHandle(std::static_pointer_cast<ServerInviteSession>(shared_from_this()));
    }
    /// 1xx; with early = true and an answer provided, the answer goes along (183).
    DumResult provisional(int statusCode = 180, bool early = false);
    /// 2xx with the answer (or our offer); the session connects at the ACK.
    DumResult accept(int statusCode = 200);
    DumResult reject(int statusCode = 480) override;
    DumResult redirect(const std::vector<NameAddr>& contacts, int statusCode = 302);
    DumResult end(TerminatedReason reason = TerminatedReason::LocalBye) override;
    DumResult provideAnswer(const SdpContents& answer) override;
    DumResult provideOffer(const SdpContents& offer) override;

    /// Called once by the layer right after construction, with the INVITE's offer as the
    /// layer parsed it (none without an SDP body).
    void start(const SipMessage& invite, std::optional<SdpContents> offer);
    void onCancel(const SipMessage& cancel);
    void onAck(const SipMessage& ack) override;
    void onAckTimeout() override;

    /// Whether this INVITE's provisional answers go reliably.
    [[nodiscard]] bool reliableProvisionals() const noexcept { return mReliable; }


private:
    void reportConfirmed();
    void handlePrack(TransactionId id, const SipMessage& request) override;
    void cancelTimers() override;
    void sendReliable(SipMessage response);
    void onReliableTimer(std::uint32_t rseq);
    /// After a PRACK: the next queued provisional answer, or the 2xx that waited.
    void afterPrack();

    /// RFC 3262 section 3: resends start at T1 and end at 64*T1.
    struct Unacked {
        SipMessage response;
        std::uint32_t rseq = 0;
        bool hasSdp = false;
        Millis interval{0};   // doubles with each resend
        Millis delay{0};      // of the timer running now
        Millis waited{0};     // since the first send
        Millis limit{0};      // 64*T1
        std::uint64_t timer = 0;
    };

    std::optional<SdpContents> mEarlyAnswerSent;
    bool mReliable = false;
    std::uint32_t mRSeq = 0;                      // the last RSeq sent
    std::optional<Unacked> mUnacked;
    std::deque<SipMessage> mQueuedProvisionals;   // wait for the PRACK of the one before
    int mAcceptAfterPrack = 0;                    // a 2xx waiting for a PRACK (0: none)
};

} // namespace sip
