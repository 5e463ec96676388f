/*
 * Handles a REFER received in a call, from the answer to it to the INVITE it asks for.
 * receivedRefers holds the REFER's subscription under its key, and the entry lasts until the
 * INVITE is sent, the transfer fails or the REFER is refused. acceptReferSubscription and
 * makeInviteFromRefer leave it in place; sendReferredInvite moves the subscription to
 * referredCalls under the new call's key.
 */
#include "sipua/requests/OutgoingRequests.hpp"

#include "sipua/agent/DialogSetKey.hpp"

#include "sip/dum/ServerSubscription.hpp"

#include <string>
#include <string_view>

namespace Vantrel {

namespace {

// RFC 3515 section 2.4.5: the referrer hears how the transfer goes as sipfrag status lines.
constexpr std::string_view kSipfragType = "message/sipfrag";
constexpr std::string_view kTryingFragment = "SIP/2.0 100 Trying\r\n";
constexpr std::string_view kFailedFragment = "SIP/2.0 503 Service Unavailable\r\n";

/// The last NOTIFY of a transfer we could not start: it ends the REFER's subscription.
void notifyTransferFailed(const sip::ServerSubscriptionHandle& refer)
{
    // A subscription that is already gone has no one to tell, so nothing is sent.
    if (sip::ServerSubscription* subscription = refer.get())
        subscription->end(sip::SubscriptionEndReason::NoResource, std::string(kSipfragType),
                          std::string(kFailedFragment));
}

}  // namespace

std::shared_ptr<sip::SipMessage> OutgoingRequests::makeInviteFromRefer(const std::shared_ptr<UserAppDialogSet>& account,
                                                                      int referKey, const sip::SipMessage& refer,
                                                                      const sip::SdpContents* offer)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    // The entry is only checked, not used up: sendReferredInvite or failReferredInvite must still
    // follow to clear it.
    if (!info || !mAgent.receivedRefers.contains(referKey))
        return nullptr;
    auto invite = std::make_shared<sip::SipMessage>(
        mAgent.dum().makeInviteSessionFromRefer(refer, info->profile, offer, account));
    // The layer gives an empty message for a REFER whose Refer-To names no target.
    return invite->methodType() == sip::MethodType::Invite ? invite : nullptr;
}

bool OutgoingRequests::sendReferredInvite(int referKey, std::shared_ptr<sip::SipMessage> invite)
{
    // This check also matters for the lookup further down, where operator[] would otherwise add an
    // empty entry for an unknown key.
    if (!invite || !mAgent.receivedRefers.contains(referKey))
        return false;
    // The new call gets a key of its own, different in purpose from referKey, and is entered in
    // the same tables as a call the host starts, so endCall and the others work on it.
    const int key = getDialogSetKey(*invite);
    sip::NameAddr from;
    const std::string tag = sip::NameAddr::parse(invite->raw(sip::HeaderType::From), from) ? std::string(from.tag()) : "";
    mAgent.outgoingSessions.emplace(key, sip::ClientInviteSessionHandle{});
    mAgent.pendingInvites[key] = {std::string(invite->callId()), tag};
    // The referrer hears the call's answers (the handlers tell them) until the final one.
    mAgent.referredCalls[key] = {mAgent.receivedRefers[referKey].first};
    // Erased only after its subscription has been copied to referredCalls. The REFER is used up
    // even if the send below fails, so it cannot be sent a second time.
    mAgent.receivedRefers.erase(referKey);
    if (mAgent.dum().send(std::move(*invite)) != sip::DumResult::Ok) {
        // Undoes the call's entries, then closes the referrer's side through the new key, as the
        // entry under referKey is already gone.
        forgetOutgoing(key);
        mAgent.endReferredCall(key);
        return false;
    }
    return true;
}

void OutgoingRequests::failReferredInvite(int referKey)
{
    const auto found = mAgent.receivedRefers.find(referKey);
    if (found == mAgent.receivedRefers.end())
        return;
    // A copy, because erasing the entry destroys the handle stored in it, and the last NOTIFY
    // still needs one.
    const sip::ServerSubscriptionHandle refer = found->second.first;
    mAgent.receivedRefers.erase(found);
    notifyTransferFailed(refer);
}

bool OutgoingRequests::acceptReferSubscription(int referKey)
{
    const auto found = mAgent.receivedRefers.find(referKey);
    if (found == mAgent.receivedRefers.end() || !found->second.first.isValid())
        return false;
    sip::ServerSubscription& subscription = *found->second.first.get();
    // If the 202 cannot be sent there is no NOTIFY either, and the entry stays as it was.
    if (subscription.send(subscription.accept(202)) != sip::DumResult::Ok)
        return false;
    // RFC 3515 section 2.4.4 (RFC 6665 section 4.2.1.2): the first NOTIFY follows the 202.
    subscription.setSubscriptionState(sip::SubscriptionState::Active);
    (void)subscription.send(subscription.update(std::string(kSipfragType), std::string(kTryingFragment)));
    // The result tells only that the 202 went out; a refused first NOTIFY does not change it.
    return true;
}

void OutgoingRequests::rejectReferSubscription(int referKey)
{
    const auto found = mAgent.receivedRefers.find(referKey);
    if (found == mAgent.receivedRefers.end())
        return;
    // With a stale handle no 486 is sent, but the entry is dropped all the same.
    if (sip::ServerSubscription* subscription = found->second.first.get())
        (void)subscription->send(subscription->reject(486));
    mAgent.receivedRefers.erase(found);
}

}  // namespace Vantrel
