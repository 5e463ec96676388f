#include "sipua/agent/SipMessageDecorator.hpp"

#include "sipua/agent/DialogSetKey.hpp"

namespace Vantrel {

void SipMessageDecorator::decorateMessage(sip::SipMessage& message, const sip::Tuple& source,
                                          const sip::Tuple& destination)
{
    (void)destination;
    if (message.isRequest() && message.methodType() == sip::MethodType::Register && !source.address.is_unspecified() &&
        mOwner.bindsAllInterfaces())
        mOwner.setLocalIpAddress(source.address.to_string());
    if (mEnabled.load() == 0)
        return;
    const std::optional<DecorationOwner::CallRecord> call = mOwner.findCall(getDialogSetKey(message));
    mOwner.postSendingSignaling(call ? call->sessionId : 0, call ? call->accountId : 0, message.encode());
}

std::unique_ptr<SipMessageDecorator> SipMessageDecorator::clone() const
{
    return std::make_unique<SipMessageDecorator>(mOwner, mEnabled.load());
}

}  // namespace Vantrel
