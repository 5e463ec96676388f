#pragma once
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/InviteSessionHandler.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace sip {

class RegistrationStore;

/// A back-to-back user agent without media relay: an incoming INVITE is forked to
/// every contact registered for the called AOR (or sent to a fixed URI), SDP passes
/// unchanged between the legs (offers and answers, late offer, re-INVITE hold and
/// resume in either direction), the first answer wins and the other forks are
/// cancelled, CANCEL and BYE cross to the other leg. Early offers and answers of
/// reliable provisional answers (and early UPDATEs) cross to the caller before the 2xx;
/// a 3xx from a target is followed to its Contacts. A contact registered over a flow
/// (outbound, WebSocket) is called over that flow; a 430 from it removes the binding.
/// A REFER in a call (blind transfer, RFC 3515) calls the Refer-To target without an
/// offer; the target's offer goes to the transferee in a re-INVITE and its answer back in
/// the ACK, so the transferee talks to the target; the transferor hears 100, the first
/// 18x and the final status as sipfrag NOTIFYs (none for Refer-Sub: false), and is sent
/// BYE if it has not left a few seconds after the target answered. A target whose 2xx
/// brings no offer fails the transfer (final NOTIFY 488): the transferee stays in its call.
/// A Refer-To with Replaces (attended transfer, RFC 5589) joins the transferee to the far
/// party of the B2BUA's dialog the Replaces names (the consult call): the transferee gets
/// that party's session description in a re-INVITE, the party gets the transferee's
/// answer in a re-INVITE of its own (every stream sendrecv both ways), the transferor hears
/// NOTIFY 200 and both its legs are sent BYE. A Replaces naming no dialog of ours, or one
/// whose call cannot be joined, ends the transfer with 481 and changes nothing.
/// INFO and MESSAGE in a call cross to the other leg in its dialog; the other party's
/// answer (status and body) is the answer to the sender, 481 when nobody is on the other side.
/// Thread: dialog layer.
class B2bua final : public InviteSessionHandler, public AppDialogSetFactory, public RedirectHandler {
public:
    B2bua(DialogUsageManager& dum, RegistrationStore* store, std::optional<Uri> fallbackTarget);

    std::shared_ptr<AppDialogSet> createAppDialogSet(DialogUsageManager& dum, const SipMessage& request) override;

    void onNewSession(ServerInviteSessionHandle, OfferAnswerType, const SipMessage&) override;
    void onFailure(ClientInviteSessionHandle, const SipMessage&) override;
    void onProvisional(ClientInviteSessionHandle, const SipMessage&) override;
    void onConnected(ClientInviteSessionHandle, const SipMessage&) override;
    void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage*) override;
    void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override;
    void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) override;
    void onOfferRequired(InviteSessionHandle, const SipMessage&) override;
    void onOfferRejected(InviteSessionHandle, const SipMessage*) override;
    void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage& refer) override;
    /// Refer-Sub: false (RFC 4488): the same transfer, unreported; a refusal is the REFER's answer.
    int onReferNoSub(InviteSessionHandle, const SipMessage& refer) override;
    [[nodiscard]] bool answersInfoAndMessage() const override { return true; }
    void onInfo(InviteSessionHandle h, const SipMessage& info) override { relayNit(h, info); }
    void onInfoSuccess(InviteSessionHandle h, const SipMessage& answer) override { answerRelayedNit(h, answer); }
    void onInfoFailure(InviteSessionHandle h, const SipMessage& answer) override { answerRelayedNit(h, answer); }
    void onMessage(InviteSessionHandle h, const SipMessage& message) override { relayNit(h, message); }
    void onMessageSuccess(InviteSessionHandle h, const SipMessage& answer) override { answerRelayedNit(h, answer); }
    void onMessageFailure(InviteSessionHandle h, const SipMessage& answer) override { answerRelayedNit(h, answer); }
    bool onTryingNextTarget(AppDialogSetHandle, const SipMessage&) override { return true; }

    [[nodiscard]] std::size_t callCount() const noexcept { return mCalls; }

private:
    struct Call;
    class Leg;
    [[nodiscard]] static std::shared_ptr<Leg> legOf(const InviteSessionHandle& h);
    /// The INFO or MESSAGE h holds, sent on in the other leg's dialog.
    static void relayNit(const InviteSessionHandle& h, const SipMessage& request);
    /// The other leg's answer to a relayed INFO or MESSAGE, given to the leg that holds it.
    static void answerRelayedNit(const InviteSessionHandle& h, const SipMessage& answer);
    struct Target;
    [[nodiscard]] std::vector<Target> targetsFor(const Uri& requestUri);
    /// Sends an INVITE for `leg` to `target` (over the binding's flow when it has one).
    DumResult callTarget(SipMessage invite, const Target& target);
    /// The transfer's target offered: the transferee leaves its call for the transfer's.
    void takeOverTransferee(Call& transfer, const std::shared_ptr<Call>& self);
    /// Calls the Refer-To target for the other party of h's call; 0, or the status
    /// refusing the REFER. Without progress the transfer goes unreported.
    int startTransfer(const InviteSessionHandle& h, const ServerSubscriptionHandle& progress, const SipMessage& refer);
    /// A transfer of transferee asked for in h's call: the REFER accepted (202) and NOTIFY
    /// 100 sent when progress is reported.
    static std::shared_ptr<Call> acceptTransfer(const InviteSessionHandle& h, const InviteSessionHandle& transferee,
                                                const ServerSubscriptionHandle& progress);
    /// Attended transfer of transferee (h's peer) to the far side of the dialog `replaces` names.
    int startAttendedTransfer(const InviteSessionHandle& h, const InviteSessionHandle& transferee,
                              const ServerSubscriptionHandle& progress, const DialogRef& replaces);
    /// The transferee answered the attended transfer's offer: it and the target are one call.
    void joinAttended(const std::shared_ptr<Call>& transfer, const SdpContents& transfereeAnswer);
    /// The calls a transfer touched are free for another one.
    static void releaseCalls(Call& transfer);
    /// The transfer failed: reported, and its calls released.
    static void abandonTransfer(Call& transfer, int status);
    static void reportTransfer(Call& transfer, int status, std::string_view reason, bool final);
    void endTargets(Call& call, bool keepAnswered);
    /// The other leg of h: for the caller, the answering fork (or the one in early exchange).
    [[nodiscard]] static InviteSessionHandle peerOf(const Leg& leg);

    DialogUsageManager& mDum;
    RegistrationStore* mStore;
    std::optional<Uri> mFallback;
    std::size_t mCalls = 0;
};

} // namespace sip
