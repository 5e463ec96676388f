#include "sipua/requests/OutgoingRequests.hpp"

#include "sip/dum/ClientRegistration.hpp"

namespace Vantrel {

int OutgoingRequests::sendRegister(const std::shared_ptr<UserAppDialogSet>& account)
{
    const std::shared_ptr<UserInfo> info = account ? account->account() : nullptr;
    if (!info || !info->profile)
        return kRequestRefused;
    // The profile's own registration time, or the master profile's it was copied from.
    sip::SipMessage request = mAgent.dum().makeRegistration(info->profile->defaultFrom, info->profile,
                                                            info->profile->defaultRegistrationTime, account);
    return mAgent.dum().send(std::move(request)) == sip::DumResult::Ok ? kRequestOk : kRequestRefused;
}

int OutgoingRequests::endRegistration(UserInfo& account)
{
    if (account.profile)
        account.profile->defaultRegistrationRetryTime = 0;
    if (sip::ClientRegistration* registration = account.registrationHandle.get())
        registration->end();
    return kRequestOk;
}

}  // namespace Vantrel
