#pragma once
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/SubscriptionHandlers.hpp"

namespace sip {

class B2bua;

/// A REFER from outside a call that names the call in Target-Dialog (RFC 4538): the
/// B2BUA transfers it as if the REFER had come in the call's dialog, reporting its
/// progress in NOTIFYs to the REFER's sender. Without Target-Dialog the REFER is refused
/// 400; one naming no call of ours 481. A SUBSCRIBE to the "refer" package is refused 403.
/// Thread: dialog layer.
class TargetDialogRefer final : public ServerSubscriptionHandler {
public:
    TargetDialogRefer(DialogUsageManager& dum, B2bua& b2bua) : mDum(dum), mB2bua(b2bua) {}
    TargetDialogRefer(const TargetDialogRefer&) = delete;
    TargetDialogRefer& operator=(const TargetDialogRefer&) = delete;

    /// Takes the "refer" package: out-of-dialog REFERs, and the subscriptions of in-dialog ones.
    void attach();

    void onNewSubscription(ServerSubscriptionHandle h, const SipMessage& subscribe) override;
    void onNewSubscriptionFromRefer(ServerSubscriptionHandle h, const SipMessage& refer) override;
    void onTerminated(ServerSubscriptionHandle) override {}

private:
    DialogUsageManager& mDum;
    B2bua& mB2bua;
};

} // namespace sip
