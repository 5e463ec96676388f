#include "sipua/agent/UserAppDialogSet.hpp"

namespace Vantrel {

UserAppDialogSet::UserAppDialogSet(sip::DialogUsageManager& dum, const std::shared_ptr<UserInfo>& account,
                                   IncomingProfileSource& owner, int accountId)
    : sip::AppDialogSet(dum), mAccount(account), mOwner(owner), mAccountId(accountId)
{
}

std::shared_ptr<sip::UserProfile> UserAppDialogSet::selectUASUserProfile(const sip::SipMessage& request)
{
    if (std::shared_ptr<sip::UserProfile> chosen = mOwner.getIncomingUserProfile(request))
        return chosen;
    if (const std::shared_ptr<UserInfo> account = mAccount.lock())
        return account->profile;
    return sip::AppDialogSet::selectUASUserProfile(request);
}

}  // namespace Vantrel
