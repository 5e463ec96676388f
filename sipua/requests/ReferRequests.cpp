#include "sipua/requests/OutgoingRequests.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/InviteSession.hpp"

namespace Vantrel {

int OutgoingRequests::refer(int key, const sip::NameAddr& referTo)
{
    const sip::InviteSessionHandle call = findCall(key);
    if (!call.isValid())
        return kRequestOk;
    if (!call->isConnected())
        return kCallNotReady;
    return mAgent.dum().refer(call, referTo, true) == sip::DumResult::Ok ? kRequestOk : kRequestRefused;
}

int OutgoingRequests::referWithReplaces(int key, int replacedKey, const sip::NameAddr& target,
                                        const sip::NameAddr* referredBy)
{
    const sip::InviteSessionHandle call = findCall(key);
    const sip::InviteSessionHandle replaced = findCall(replacedKey);
    if (!call.isValid() || !replaced.isValid())
        return kCallNotReady;
    // The layer puts the replaced call's dialog into the Refer-To as Replaces.
    const auto sent = mAgent.dum().referWithReplaces(call, target, replaced, true, referredBy);
    return sent == sip::DumResult::Ok ? kRequestOk : kRequestRefused;
}

int OutgoingRequests::referOutOfDialog(int key, const std::shared_ptr<UserAppDialogSet>& account,
                                       std::string_view method, const sip::NameAddr& target,
                                       const sip::NameAddr& referredBy)
{
    const sip::InviteSessionHandle call = findCall(key);
    if (!call.isValid() || call->isTerminated())
        return kCallNotFound;
    if (!call->isConnected())
        return kCallNotReady;
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    if (!info || !info->profile)
        return kRequestRefused;
    sip::NameAddr to = call->dialog().remoteNameAddr();
    to.uri = call->dialog().remoteTarget();
    sip::SipMessage request = mAgent.dum().makeOutOfDialogRequest(to, info->profile, "REFER");
    sip::NameAddr referTo = target;
    referTo.uri.params.set("method", method);
    request.set(sip::HeaderType::ReferTo, referTo.toString());
    request.set(sip::HeaderType::ReferredBy, referredBy.toString());
    request.set(sip::HeaderType::ReferSub, "false");
    request.set(sip::HeaderType::Supported, "norefersub");
    (void)mAgent.dum().sendRequest(std::move(request), *info->profile, [](const sip::SipMessage&) {}, true);
    return kRequestOk;
}

}  // namespace Vantrel
