#pragma once
#include "sipua/accounts/UserInfo.hpp"

#include "sip/message/SdpContents.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vantrel {

/// What the invite-session handlers report to the call manager, one operation per event.
/// Each operation is named after, and will be, the call manager's operation of that name;
/// the call manager turns them into host events (numbers in the comments).
/// Thread: the dialog thread, under the call manager's lock.
class CallEvents {
public:
    virtual ~CallEvents() = default;

    /// The account table lookup; null when the id is not (or no longer) there.
    [[nodiscard]] virtual std::shared_ptr<UserInfo> findAccount(int accountId) = 0;
    /// `findSessionByDialogId` found a call for the key.
    [[nodiscard]] virtual bool hasSession(int key) = 0;

    /// `reportReceivedSignaling`: event 23 when switched on and a session exists or force is set.
    virtual void reportReceivedSignaling(int accountId, int key, std::string text, bool force) = 0;

    virtual void onTrying(int accountId, int key, const sip::SipMessage& response) = 0;               // event 4
    /// Sets up the incoming call (refusing it itself when it cannot), event 3.
    virtual void onNewSession(int accountId, int key, const sip::SipMessage& invite) = 0;
    /// True when the new call took the replaced one's place (the agent then ends that one).
    [[nodiscard]] virtual bool onReplaceCallIncoming(int accountId, int key, int replacedKey,
                                                     const sip::SipMessage& invite,
                                                     const std::optional<sip::SdpContents>& sdp) = 0;
    virtual void onFailure(int key, int statusCode, std::string_view reason) = 0;                     // event 8
    virtual void onEarlyMedia(int key, const sip::SipMessage& response, const sip::SdpContents& sdp) = 0;   // event 5
    virtual void onRinging(int accountId, int key, const sip::SipMessage& response,
                           const std::optional<sip::SdpContents>& sdp) = 0;                           // event 6
    virtual void onAnswered(int accountId, int key, const sip::SipMessage& response) = 0;             // event 7
    virtual void onConnected(int accountId, int key, const sip::SipMessage& message) = 0;             // event 10
    virtual void onCallTerminated(int accountId, int key, std::string_view reason) = 0;               // event 12
    virtual void onAnswer(int accountId, int key, const sip::SipMessage& message) = 0;                // event 7 or 8
    virtual void onOffer(int accountId, int key, const sip::SipMessage& message) = 0;                 // event 9, 14 or 15
    virtual void onOfferRequired(int key) = 0;
    virtual void reportDtmfFromInfo(int accountId, int key, int tone) = 0;                            // event 27
    virtual void onInfo(int accountId, int key, std::string text) = 0;                                // event 38
    virtual void onMessage(int accountId, int key, std::string_view type, std::string_view subtype,
                           std::string_view body) = 0;                                                // event 28
    virtual void onMessageSent(int accountId, int key, int messageId) = 0;                            // event 30
    virtual void onMessageFailure(int accountId, int key, int messageId, std::string_view reason,
                                  int statusCode) = 0;                                                // event 31
    /// False when no call has the key (the REFER is then refused); event 16 otherwise.
    [[nodiscard]] virtual bool onRefer(int accountId, int key, const sip::SipMessage& refer) = 0;
    virtual void onReferRejected(int accountId, int key, const sip::SipMessage& response) = 0;        // event 18
    virtual void onReferAccepted(int accountId, int key) = 0;                                         // event 17
    /// The status line of a NOTIFY's sipfrag for a REFER the call sent.
    virtual void onTransferNotify(int accountId, int key, int statusCode, std::string_view reason) = 0;  // 19-22
};

}  // namespace Vantrel
