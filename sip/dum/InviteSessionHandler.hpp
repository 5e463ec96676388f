#pragma once
#include "sip/dum/Handle.hpp"
#include "sip/message/SdpContents.hpp"
#include "sip/message/SipMessage.hpp"

namespace sip {

/// How an invite session ended; the values are those call control logs and counts.
enum class TerminatedReason : int {
    Error = 0,
    Timeout = 1,
    Replaced = 2,
    LocalBye = 3,
    RemoteBye = 4,
    LocalCancel = 5,
    RemoteCancel = 6,
    Rejected = 7,
    Referred = 8,
};
[[nodiscard]] std::string_view toString(TerminatedReason reason) noexcept;

/// What the message that opened a session carried.
enum class OfferAnswerType : unsigned char { None, Offer, Answer };

/// The callbacks of invite sessions. Every callback runs on the dialog layer's thread;
/// the handle stays valid during the callback (onTerminated included) and the handler
/// may call the session's operations from it. A handler that throws gets the request
/// answered 500 and the session ended.
class InviteSessionHandler {
public:
    virtual ~InviteSessionHandler() = default;

    virtual void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&) {}
    virtual void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) {}
    /// The INVITE failed (final answer 300-699, or a local timeout); onTerminated follows.
    virtual void onFailure(ClientInviteSessionHandle, const SipMessage&) {}
    virtual void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) {}
    virtual void onProvisional(ClientInviteSessionHandle, const SipMessage&) {}
    virtual void onConnected(ClientInviteSessionHandle, const SipMessage&) {}
    /// Server side: the ACK for our 2xx arrived.
    virtual void onConnected(InviteSessionHandle, const SipMessage&) {}
    virtual void onConnectedConfirmed(InviteSessionHandle, const SipMessage&) {}
    virtual void onStaleCallTimeout(ClientInviteSessionHandle) {}
    /// msg is the request or answer that ended the session, null when none did.
    virtual void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage* msg) { (void)msg; }
    /// An early dialog of a forked INVITE ended because another fork answered.
    virtual void onForkDestroyed(ClientInviteSessionHandle) {}
    virtual void onRedirected(ClientInviteSessionHandle, const SipMessage&) {}
    virtual void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
    /// The peer made an offer: answer with provideAnswer or refuse with reject.
    virtual void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
    /// The peer asks for an offer (INVITE or re-INVITE without SDP): provideOffer.
    virtual void onOfferRequired(InviteSessionHandle, const SipMessage&) {}
    virtual void onOfferRejected(InviteSessionHandle, const SipMessage*) {}
    virtual void onOfferRequestRejected(InviteSessionHandle, const SipMessage&) {}
    virtual void onRemoteSdpChanged(InviteSessionHandle, const SipMessage&, const SdpContents&) {}
    /// True: the handler answers each in-dialog INFO and MESSAGE itself with
    /// InviteSession::acceptNIT or rejectNIT (a relay answers with what the far side said);
    /// false: the layer answers 200 before the callback.
    [[nodiscard]] virtual bool answersInfoAndMessage() const { return false; }
    virtual void onInfo(InviteSessionHandle, const SipMessage&) {}
    virtual void onInfoSuccess(InviteSessionHandle, const SipMessage&) {}
    virtual void onInfoFailure(InviteSessionHandle, const SipMessage&) {}
    virtual void onMessage(InviteSessionHandle, const SipMessage&) {}
    virtual void onMessageSuccess(InviteSessionHandle, const SipMessage&) {}
    virtual void onMessageFailure(InviteSessionHandle, const SipMessage&) {}
    virtual void onAckReceived(InviteSessionHandle, const SipMessage&) {}
    /// No ACK came for our 2xx (RFC 3261 section 13.3.1.4); the session is ended with BYE.
    virtual void onAckNotReceived(InviteSessionHandle) {}
    /// The peer broke the offer/answer rules (an ACK without the answer it owed).
    virtual void onIllegalNegotiation(InviteSessionHandle, const SipMessage&) {}
    virtual void onSessionExpired(InviteSessionHandle) {}
    virtual void onStaleReInviteTimeout(InviteSessionHandle) {}

    // REFER in the session's dialog (RFC 3515).
    /// The peer asks us to contact the Refer-To target: answer with the subscription's
    /// accept(202) or reject(), then report progress as message/sipfrag NOTIFYs.
    virtual void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage& /*refer*/) {}
    /// The same without a subscription (Refer-Sub: false, RFC 4488), answered after the
    /// handler returns: 0 accepts it with 202, any other value is the status it is refused with.
    virtual int onReferNoSub(InviteSessionHandle, const SipMessage& /*refer*/) { return 0; }
    /// Our REFER was accepted; its subscription reports through the "refer" handler.
    virtual void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage& /*response*/) {}
    virtual void onReferRejected(InviteSessionHandle, const SipMessage& /*response*/) {}
};

} // namespace sip
