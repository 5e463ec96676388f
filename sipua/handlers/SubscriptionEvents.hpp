#pragma once
#include "sipua/agent/UserAgent.hpp"
#include "sipua/handlers/AccountEvents.hpp"
#include "sipua/handlers/CallEvents.hpp"

#include "sip/dum/SubscriptionHandlers.hpp"

#include <optional>

namespace Vantrel {

/// The subscriptions the accounts made (message-summary, dialog, refer, presence, any
/// other package) and the SUBSCRIBEs they receive. NOTIFYs are answered here and turned
/// into the host's events (waiting messages, busy lamps, presence, or the NOTIFY itself);
/// a subscription's failure and end are reported; a presence SUBSCRIBE waits for the
/// host's accept or reject. The agent's subscription tables are kept here.
/// Thread: the dialog thread.
class SubscriptionEvents final : public sip::ClientSubscriptionHandler, public sip::ServerSubscriptionHandler {
public:
    /// `calls` hears the progress of the transfers the calls asked for (none without it).
    void attach(UserAgent& agent, AccountEvents& accounts, CallEvents* calls = nullptr)
    {
        mAgent = &agent;
        mAccounts = &accounts;
        mCalls = calls;
    }

    // Ours.
    void onUpdatePending(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify, bool) override;
    void onUpdateActive(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify, bool) override;
    void onUpdateExtension(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify, bool) override;
    void onTerminated(sip::ClientSubscriptionHandle subscription, const sip::SipMessage* message) override;
    void onNewSubscription(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify) override;
    int onRequestRetry(sip::ClientSubscriptionHandle subscription, int retrySeconds,
                       const sip::SipMessage& response) override;

    // Theirs.
    void onNewSubscription(sip::ServerSubscriptionHandle subscription, const sip::SipMessage& subscribe) override;
    void onTerminated(sip::ServerSubscriptionHandle subscription) override;

private:
    void onNotify(sip::ClientSubscriptionHandle subscription, const sip::SipMessage& notify);
    void onPresenceNotify(int accountId, const sip::SipMessage& notify);
    /// The sipfrag status line of a REFER's NOTIFY handed to the call; nothing for a body
    /// that is no status line.
    void reportTransferNotice(int accountId, const sip::SipMessage& notify);
    [[nodiscard]] std::optional<int> accountOf(const sip::ClientSubscriptionHandle& subscription) const;
    void reportPresence(int accountId, int type, const sip::SipMessage& message, const std::string& caller,
                        const std::string& note);

    UserAgent* mAgent = nullptr;
    AccountEvents* mAccounts = nullptr;
    CallEvents* mCalls = nullptr;
};

/// The status code and reason phrase of a message/sipfrag body that is a status line
/// ("SIP/2.0 180 Ringing"); false for any other body.
[[nodiscard]] bool parseSipfragStatus(std::string_view body, int& statusCode, std::string& reason);

/// The package of an Event header value, in lower case, without its parameters.
[[nodiscard]] std::string eventPackageOf(const sip::SipMessage& message);

}  // namespace Vantrel
