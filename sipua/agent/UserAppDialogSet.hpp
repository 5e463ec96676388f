#pragma once
#include "sipua/accounts/UserInfo.hpp"

#include "sip/dum/AppDialogSet.hpp"

#include <map>
#include <memory>

namespace Vantrel {

/// The call manager's account table: account id to account, in ascending id.
using AccountTable = std::map<int, std::shared_ptr<UserInfo>>;

/// What the dialog sets need of the call manager: the profile an incoming request is
/// served with (the call manager's `getIncomingUserProfile`, which compares the request
/// with every account's registered contacts and address).
class IncomingProfileSource {
public:
    virtual ~IncomingProfileSource() = default;
    [[nodiscard]] virtual std::shared_ptr<sip::UserProfile> getIncomingUserProfile(const sip::SipMessage& request) = 0;
};

/// The application dialog set of one account: the handlers find the account of every
/// usage through it. It does not keep the account alive: an account the host removed is
/// seen as gone.
/// Thread: dialog layer.
class UserAppDialogSet : public sip::AppDialogSet {
public:
    UserAppDialogSet(sip::DialogUsageManager& dum, const std::shared_ptr<UserInfo>& account,
                     IncomingProfileSource& owner, int accountId);

    /// The call manager's choice; the account's own profile when it has none.
    std::shared_ptr<sip::UserProfile> selectUASUserProfile(const sip::SipMessage& request) override;

    [[nodiscard]] int accountId() const noexcept { return mAccountId; }
    [[nodiscard]] std::shared_ptr<UserInfo> account() const { return mAccount.lock(); }

private:
    std::weak_ptr<UserInfo> mAccount;
    IncomingProfileSource& mOwner;
    int mAccountId;
};

}  // namespace Vantrel
