#pragma once
#include "sipua/accounts/UserInfo.hpp"
#include "sipua/events/CallbackParameters.hpp"

#include "sip/message/SipMessage.hpp"

#include <memory>
#include <optional>
#include <string>

namespace Vantrel {

/// What the registration, subscription and message handlers need of the call manager:
/// the account table, events for the host, and the producers that belong to the call
/// manager (registration results).
/// Thread: the dialog thread, under the call manager's lock.
class AccountEvents {
public:
    virtual ~AccountEvents() = default;

    /// The account table lookup; null when the id is not (or no longer) there.
    [[nodiscard]] virtual std::shared_ptr<UserInfo> findAccount(int accountId) = 0;
    /// The account a received request that starts no dialog belongs to.
    [[nodiscard]] virtual std::optional<int> chooseAccount(const sip::SipMessage& request) = 0;
    /// A cleared event of the type for the account; the caller posts it.
    [[nodiscard]] virtual CallbackParameters* createEvent(int accountId, int eventType) = 0;
    virtual void postEvent(CallbackParameters* event) = 0;
    /// Event 23 (no session) while the received-signalling switch is on.
    virtual void reportAccountSignaling(int accountId, const sip::SipMessage& message) = 0;

    virtual void onRegisterSuccess(int accountId) = 0;                                        // event 1
    /// Event 2, or the REGISTER sent again after a 439.
    virtual void onRegisterFailure(int accountId, const sip::SipMessage& response) = 0;
    /// A watcher asks for the account's presence; the host answers (event 34).
    virtual void onPresenceSubscribe(int accountId, int subscribeId, const std::string& displayName,
                                     const std::string& from, const std::string& subject) = 0;
    /// The busy-lamp events of a dialog-info NOTIFY (event 13 per dialog); 1 when the
    /// subscription must be refreshed to get the full state, else 0.
    [[nodiscard]] virtual int processDialogInfoEvent(int accountId, const sip::SipMessage& notify) = 0;
};

}  // namespace Vantrel
