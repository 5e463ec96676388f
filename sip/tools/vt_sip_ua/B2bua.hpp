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
    bool onTryingNextTarget(AppDialogSetHandle, const SipMessage&) override { return true; }

    [[nodiscard]] std::size_t callCount() const noexcept { return mCalls; }

private:
    struct Call;
    class Leg;
    [[nodiscard]] static std::shared_ptr<Leg> legOf(const InviteSessionHandle& h);
    struct Target;
    [[nodiscard]] std::vector<Target> targetsFor(const SipMessage& request);
    void endTargets(Call& call, bool keepAnswered);
    /// The other leg of h: for the caller, the answering fork (or the one in early exchange).
    [[nodiscard]] static InviteSessionHandle peerOf(const Leg& leg);

    DialogUsageManager& mDum;
    RegistrationStore* mStore;
    std::optional<Uri> mFallback;
    std::size_t mCalls = 0;
};

} // namespace sip
