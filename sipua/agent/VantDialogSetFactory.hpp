#pragma once
#include "sipua/agent/UserAppDialogSet.hpp"

#include "sip/dum/AppDialogSet.hpp"

namespace Vantrel {

/// Gives every dialog-creating request that arrives the account it belongs to: a
/// UserAppDialogSet of that account, or the layer's plain dialog set when none fits
/// (the handlers then refuse or ignore it). The steps, each trying the accounts in
/// ascending id and the first step that finds one deciding: a lone account without a
/// SIP server; the To URI's address of record; the Request-URI (the account's port left
/// out when it is the transport's default); a contact the account's registration holds;
/// then user@host of the To URI and of the Request-URI; a lone account on the host.
/// Thread: dialog layer; the table is read under the call manager's lock, which the
/// layer's thread holds while it runs. The table and the owner outlive the factory.
class VantDialogSetFactory : public sip::AppDialogSetFactory {
public:
    VantDialogSetFactory(const AccountTable& accounts, IncomingProfileSource& owner)
        : mAccounts(accounts), mOwner(owner)
    {
    }

    std::shared_ptr<sip::AppDialogSet> createAppDialogSet(sip::DialogUsageManager& dum,
                                                          const sip::SipMessage& request) override;

    /// The id of the account the request belongs to, or none.
    [[nodiscard]] std::optional<int> chooseAccount(const sip::SipMessage& request) const;

private:
    const AccountTable& mAccounts;
    IncomingProfileSource& mOwner;
};

}  // namespace Vantrel
