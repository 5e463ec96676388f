#include "sip/dum/AppDialogSet.hpp"

#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"

namespace sip {

void AppDialogSet::end()
{
    if (mDialogSet)
        mDialogSet->end();
}

void AppDialogSet::end(std::string_view cancelReason)
{
    if (mDialogSet)
        mDialogSet->end(cancelReason);
}

std::shared_ptr<UserProfile> AppDialogSet::selectUASUserProfile(const SipMessage& request)
{
    (void)request;
    return mServedWith ? mServedWith : mDum.getMasterProfile();
}

std::shared_ptr<AppDialog> AppDialogSet::createAppDialog(const SipMessage& request)
{
    (void)request;
    return std::make_shared<AppDialog>();
}

} // namespace sip
