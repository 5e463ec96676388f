#include "sip/tools/vt_sip_ua/TargetDialogRefer.hpp"
#include "sip/tools/vt_sip_ua/B2bua.hpp"

#include "sip/dum/ServerSubscription.hpp"
#include "sip/message/Headers.hpp"

namespace sip {

void TargetDialogRefer::attach() { mDum.addServerSubscriptionHandler("refer", this); }

void TargetDialogRefer::onNewSubscription(ServerSubscriptionHandle h, const SipMessage&)
{
    // Progress of a transfer is reported only to the one who asked for it.
    (void)h->send(h->reject(403));
}

void TargetDialogRefer::onNewSubscriptionFromRefer(ServerSubscriptionHandle h, const SipMessage& refer)
{
    DialogRef target;
    if (!refer.has(HeaderType::TargetDialog) || !DialogRef::parse(refer.raw(HeaderType::TargetDialog), target)) {
        (void)h->send(h->reject(400));
        return;
    }
    // The sender's local tag is our remote one, its remote tag ours.
    InviteSessionHandle call =
        mDum.findInviteSession(target.callId, target.params.get("remote-tag"), target.params.get("local-tag"));
    if (!call.isValid()) {
        (void)h->send(h->reject(481));
        return;
    }
    mB2bua.onRefer(call, h, refer);
}

} // namespace sip
