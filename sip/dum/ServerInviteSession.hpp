#pragma once
#include "sip/dum/InviteSession.hpp"

#include <vector>

namespace sip {

/// The invite session of an INVITE we received: provisional answers, accept with the
/// answer (or with our offer when the INVITE had none, the answer then in the ACK),
/// reject, redirect; CANCEL from the peer (487, RFC 3261 section 9.2).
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

    /// Called once by the layer right after construction.
    void start(const SipMessage& invite);
    void onCancel(const SipMessage& cancel);
    void onAck(const SipMessage& ack) override;
    void onAckTimeout() override;

private:
    std::optional<SdpContents> mEarlyAnswerSent;
};

} // namespace sip
