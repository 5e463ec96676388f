#pragma once
#include "sipua/agent/UserAgent.hpp"
#include "sipua/handlers/AccountEvents.hpp"

#include "sip/dum/DumHandlers.hpp"
#include "sip/dum/PagerMessageHandlers.hpp"

namespace Vantrel {

/// MESSAGE outside dialogs, both ways, and the other requests outside dialogs: a received
/// MESSAGE is answered 200 before the host hears of it (event 29); the answers to ours
/// give events 32 and 33 with the message id the sending operation returned; OPTIONS is
/// answered from the master profile (event 37); a NOTIFY of message-summary gives the
/// waiting-message events; REFER is left alone; anything else is answered 501.
/// A request of no account is left unanswered here.
/// Thread: the dialog thread.
class MessageEvents final : public sip::ClientPagerMessageHandler,
                            public sip::ServerPagerMessageHandler,
                            public sip::OutOfDialogHandler {
public:
    void attach(UserAgent& agent, AccountEvents& accounts)
    {
        mAgent = &agent;
        mAccounts = &accounts;
    }

    void onSuccess(sip::ClientPagerMessageHandle message, const sip::SipMessage& status) override;
    void onFailure(sip::ClientPagerMessageHandle message, const sip::SipMessage& status,
                   sip::PagerContents contents) override;
    void onMessageArrived(sip::ServerPagerMessageHandle message, const sip::SipMessage& request) override;

    void onSuccess(sip::ClientOutOfDialogReqHandle, const sip::SipMessage& response) override;
    void onFailure(sip::ClientOutOfDialogReqHandle, const sip::SipMessage& response) override;
    void onReceivedRequest(sip::ServerOutOfDialogReqHandle request, const sip::SipMessage& message) override;

private:
    void reportPagerAnswer(sip::ClientPagerMessageHandle message, const sip::SipMessage& status, bool sent);
    void handleRequest(sip::ServerOutOfDialogReq& request, const sip::SipMessage& message, int accountId);

    UserAgent* mAgent = nullptr;
    AccountEvents* mAccounts = nullptr;
};

/// Events 25 and 26 of a message-summary body (RFC 3842): voice messages always, fax
/// messages when any count is above 0. False (no event) when the body is none.
bool reportMessageSummary(AccountEvents& accounts, int accountId, std::string_view body);

}  // namespace Vantrel
