#include "sipua/requests/OutgoingRequests.hpp"

#include "sipua/agent/DialogSetKey.hpp"

#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/EventUsages.hpp"

namespace Vantrel {

namespace {

constexpr int kShortestExpiry = 60;
constexpr int kLongestExpiry = 3600;

}  // namespace

int OutgoingRequests::subscribe(const std::shared_ptr<UserAppDialogSet>& account, const sip::NameAddr& target,
                                std::string_view eventPackage, std::uint32_t expires,
                                const std::function<void(sip::SipMessage&)>& decorate)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    if (!info || !info->profile)
        return kNewRequestFailed;
    sip::SipMessage request = mAgent.dum().makeSubscription(target, info->profile, eventPackage, expires, account);
    if (decorate)
        decorate(request);
    const int key = getDialogSetKey(request);
    return mAgent.dum().send(std::move(request)) == sip::DumResult::Ok ? key : kNewRequestFailed;
}

int OutgoingRequests::subscribeMessageSummary(const std::shared_ptr<UserAppDialogSet>& account)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    if (!info || !info->profile)
        return kRequestRefused;
    const int key = subscribe(account, info->profile->defaultFrom, "message-summary",
                              mAgent.dum().events().settings.defaultSubscriptionExpires);
    return key == kNewRequestFailed ? kRequestRefused : kRequestOk;
}

int OutgoingRequests::sendSubscribe(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                                    std::string_view eventPackage, int expirySeconds)
{
    sip::NameAddr to;
    if (!parseTarget(target, to))
        return kNewRequestFailed;
    if (!eventPackage.empty() && mSubscriptions && !mAgent.dum().getClientSubscriptionHandler(eventPackage))
        mAgent.dum().addClientSubscriptionHandler(eventPackage, mSubscriptions);
    const int expires =
        expirySeconds >= kShortestExpiry && expirySeconds <= kLongestExpiry ? expirySeconds : kLongestExpiry;
    return subscribe(account, to, eventPackage, static_cast<std::uint32_t>(expires));
}

int OutgoingRequests::endSubscription(int key)
{
    const auto found = mAgent.clientSubscriptions.find(key);
    if (found == mAgent.clientSubscriptions.end())
        return kRequestOk;
    if (sip::ClientSubscription* subscription = found->second.get())
        subscription->end();
    mAgent.clientSubscriptions.erase(found);
    return kRequestOk;
}

int OutgoingRequests::subscribePresence(const std::shared_ptr<UserAppDialogSet>& account, std::string_view target,
                                        std::string_view subject)
{
    sip::NameAddr to;
    if (!parseTarget(target, to))
        return kNewRequestFailed;
    return subscribe(account, to, "presence", mAgent.dum().events().settings.defaultSubscriptionExpires,
                     [&](sip::SipMessage& request) {
                         request.set(sip::HeaderType::Subject, std::string(subject));
                         request.set(sip::HeaderType::Accept,
                                     "multipart/related, application/rlmi+xml, application/pidf+xml");
                     });
}

}  // namespace Vantrel
