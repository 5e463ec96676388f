#include "sipua/requests/OutgoingRequests.hpp"

#include "sipua/agent/DialogSetKey.hpp"

#include "sip/dum/ServerSubscription.hpp"

namespace Vantrel {

std::shared_ptr<sip::SipMessage> OutgoingRequests::makeInviteFromRefer(const std::shared_ptr<UserAppDialogSet>& account,
                                                                      int referKey, const sip::SipMessage& refer,
                                                                      const sip::SdpContents* offer)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    if (!info || !mAgent.receivedRefers.contains(referKey))
        return nullptr;
    return std::make_shared<sip::SipMessage>(
        mAgent.dum().makeInviteSessionFromRefer(refer, info->profile, offer, account));
}

bool OutgoingRequests::sendReferredInvite(int referKey, std::shared_ptr<sip::SipMessage> invite)
{
    if (!invite || !mAgent.receivedRefers.contains(referKey))
        return false;
    const int key = getDialogSetKey(*invite);
    sip::NameAddr from;
    const std::string tag = sip::NameAddr::parse(invite->raw(sip::HeaderType::From), from) ? std::string(from.tag()) : "";
    mAgent.outgoingSessions.emplace(key, sip::ClientInviteSessionHandle{});
    mAgent.pendingInvites[key] = {std::string(invite->callId()), tag};
    mAgent.receivedRefers.erase(referKey);
    if (mAgent.dum().send(std::move(*invite)) != sip::DumResult::Ok) {
        forgetOutgoing(key);
        return false;
    }
    return true;
}

bool OutgoingRequests::acceptReferSubscription(int referKey)
{
    const auto found = mAgent.receivedRefers.find(referKey);
    if (found == mAgent.receivedRefers.end() || !found->second.first.isValid())
        return false;
    sip::ServerSubscription& subscription = *found->second.first.get();
    return subscription.send(subscription.accept(202)) == sip::DumResult::Ok;
}

void OutgoingRequests::rejectReferSubscription(int referKey)
{
    const auto found = mAgent.receivedRefers.find(referKey);
    if (found == mAgent.receivedRefers.end())
        return;
    if (sip::ServerSubscription* subscription = found->second.first.get())
        (void)subscription->send(subscription->reject(486));
    mAgent.receivedRefers.erase(found);
}

}  // namespace Vantrel
