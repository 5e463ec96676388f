#pragma once
#include "sipua/agent/UserAgent.hpp"
#include "sipua/handlers/CallEvents.hpp"

#include "sip/dum/DumHandlers.hpp"
#include "sip/dum/InviteSessionHandler.hpp"

#include <optional>

namespace Vantrel {

/// The handlers of calls: they keep the agent's call tables, give the answers the library
/// gives by itself (404 for a call of no account, 486 in do-not-disturb, 481 for a Replaces
/// naming no dialog, 488 for a REFER of no call) and report everything else to the call
/// manager through CallEvents, each followed by the copy of the received message.
/// An event whose dialog set has no account, or whose account is gone, is ignored.
/// Thread: the dialog thread (the agent's tables are that thread's).
class InviteSessionEvents final : public sip::InviteSessionHandler, public sip::DialogSetHandler {
public:
    /// The handler set the agent is made with (the agent takes its handlers at construction).
    [[nodiscard]] UserAgentHandlers handlers()
    {
        UserAgentHandlers set;
        set.invite = this;
        set.dialogSet = this;
        return set;
    }
    /// The agent whose tables the handlers keep and the call manager they report to; before
    /// the agent's start(), and both outlive the handlers' use.
    void attach(UserAgent& agent, CallEvents& calls)
    {
        mAgent = &agent;
        mCalls = &calls;
    }

    void onNewSession(sip::ClientInviteSessionHandle session, sip::OfferAnswerType, const sip::SipMessage& response) override;
    void onNewSession(sip::ServerInviteSessionHandle session, sip::OfferAnswerType, const sip::SipMessage& invite) override;
    void onFailure(sip::ClientInviteSessionHandle session, const sip::SipMessage& response) override;
    void onEarlyMedia(sip::ClientInviteSessionHandle session, const sip::SipMessage& response, const sip::SdpContents& sdp) override;
    void onProvisional(sip::ClientInviteSessionHandle session, const sip::SipMessage& response) override;
    void onConnected(sip::ClientInviteSessionHandle session, const sip::SipMessage& response) override;
    void onConnected(sip::InviteSessionHandle session, const sip::SipMessage& ack) override;
    void onConnectedConfirmed(sip::InviteSessionHandle session, const sip::SipMessage& message) override;
    void onTerminated(sip::InviteSessionHandle session, sip::TerminatedReason reason, const sip::SipMessage* message) override;
    void onRedirected(sip::ClientInviteSessionHandle session, const sip::SipMessage& response) override;
    void onAnswer(sip::InviteSessionHandle session, const sip::SipMessage& message, const sip::SdpContents& sdp) override;
    void onOffer(sip::InviteSessionHandle session, const sip::SipMessage& message, const sip::SdpContents& sdp) override;
    void onOfferRequired(sip::InviteSessionHandle session, const sip::SipMessage& message) override;
    void onOfferRejected(sip::InviteSessionHandle session, const sip::SipMessage* message) override;
    void onInfo(sip::InviteSessionHandle session, const sip::SipMessage& info) override;
    void onMessage(sip::InviteSessionHandle session, const sip::SipMessage& message) override;
    void onMessageSuccess(sip::InviteSessionHandle session, const sip::SipMessage& response) override;
    void onMessageFailure(sip::InviteSessionHandle session, const sip::SipMessage& response) override;
    void onRefer(sip::InviteSessionHandle session, sip::ServerSubscriptionHandle refer, const sip::SipMessage& message) override;
    int onReferNoSub(sip::InviteSessionHandle session, const sip::SipMessage& refer) override;
    void onReferAccepted(sip::InviteSessionHandle session, sip::ClientSubscriptionHandle, const sip::SipMessage& response) override;
    void onReferRejected(sip::InviteSessionHandle session, const sip::SipMessage& response) override;

    void onTrying(sip::AppDialogSetHandle set, const sip::SipMessage& response) override;
    void onNonDialogCreatingProvisional(sip::AppDialogSetHandle set, const sip::SipMessage& response) override;

private:
    /// The id of the usage's account while the call manager still has it.
    [[nodiscard]] std::optional<int> accountOf(const sip::InviteSession* session);
    [[nodiscard]] std::optional<int> accountOf(const sip::AppDialogSet* set);
    [[nodiscard]] bool isOutgoing(int key) const { return mAgent->outgoingSessions.contains(key); }
    /// The key under which the session is an incoming or outgoing call.
    [[nodiscard]] std::optional<int> keyOfIncoming(const sip::InviteSessionHandle& session) const;
    [[nodiscard]] std::optional<int> keyOfOutgoing(const sip::InviteSessionHandle& session) const;
    /// The key of a session just confirmed: its outgoing call, else the incoming call it is;
    /// a session that is neither is ended and has none.
    [[nodiscard]] std::optional<int> keyOfConfirmed(const sip::InviteSessionHandle& session, const sip::SipMessage& message);
    void copy(int accountId, int key, const sip::SipMessage& message, bool force = false);
    void forget(int key);

    UserAgent* mAgent = nullptr;
    CallEvents* mCalls = nullptr;
};

}  // namespace Vantrel
