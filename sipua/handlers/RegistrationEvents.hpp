#pragma once
#include "sipua/handlers/AccountEvents.hpp"

#include "sipua/agent/UserAgent.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/RegistrationHandlers.hpp"

#include <optional>

namespace Vantrel {

/// The answers to the accounts' REGISTERs: the registration handle and the registering
/// flag kept in the account, success and failure reported to the call manager, the retry
/// rule of the account profile (a limit, 30 s doubling up to 1800 s, jittered).
/// Thread: the dialog thread.
class RegistrationEvents final : public sip::ClientRegistrationHandler {
public:
    static constexpr int kFirstRetrySeconds = 30;
    static constexpr int kLongestRetrySeconds = 1800;

    /// Before the agent runs; both outlive the handler's use.
    void attach(UserAgent& agent, AccountEvents& accounts)
    {
        mAgent = &agent;
        mAccounts = &accounts;
    }

    void onSuccess(sip::ClientRegistrationHandle registration, const sip::SipMessage& response) override;
    void onRemoved(sip::ClientRegistrationHandle registration, const sip::SipMessage& response) override;
    int onRequestRetry(sip::ClientRegistrationHandle registration, int retrySeconds,
                       const sip::SipMessage& response) override;
    void onFailure(sip::ClientRegistrationHandle registration, const sip::SipMessage& response) override;

    /// The next wait of the retry rule (count and interval advanced), or -1 when the
    /// retries are used up (the count starts again from 0).
    [[nodiscard]] static int nextRetry(ExtensionProfile& profile);

private:
    /// The account of the registration's dialog set while the call manager still has it.
    [[nodiscard]] std::optional<int> accountOf(const sip::SipMessage& response) const;

    UserAgent* mAgent = nullptr;
    AccountEvents* mAccounts = nullptr;
};

/// The account id of the library's dialog set for (Call-ID, local tag); none when the
/// set is not one of an account's or the account is gone.
[[nodiscard]] std::optional<int> accountOfDialogSet(sip::DialogUsageManager& dum, AccountEvents& accounts,
                                                    std::string_view callId, std::string_view localTag);

}  // namespace Vantrel
