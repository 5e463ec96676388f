#include "sipua/requests/OutgoingRequests.hpp"

#include "sip/dum/DialogUsageManager.hpp"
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

int OutgoingRequests::referWithReplaces(int key, int replacedKey, const sip::NameAddr& target)
{
    const sip::InviteSessionHandle call = findCall(key);
    const sip::InviteSessionHandle replaced = findCall(replacedKey);
    if (!call.isValid() || !replaced.isValid())
        return kCallNotReady;
    // The layer puts the replaced call's dialog into the Refer-To as Replaces.
    return mAgent.dum().referWithReplaces(call, target, replaced, true) == sip::DumResult::Ok ? kRequestOk
                                                                                              : kRequestRefused;
}

}  // namespace Vantrel
