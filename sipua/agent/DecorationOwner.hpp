#pragma once
#include <optional>
#include <string>

namespace Vantrel {

/// What the outgoing message decoration needs of the call manager: its call table, its
/// local address and its event dispatcher. The call manager implements it; each call
/// takes the call manager's lock itself, as the decoration runs on the stack thread.
class DecorationOwner {
public:
    /// The call manager's record of one call (its call table, `findSessionByDialogId`).
    struct CallRecord {
        int sessionId = 0;
        int accountId = 0;
        bool callWaiting = false;   // answered with the call-waiting provisional
    };

    virtual ~DecorationOwner() = default;
    [[nodiscard]] virtual std::optional<CallRecord> findCall(int key) = 0;
    /// The call manager's all-interfaces flag: transports bound to every address.
    [[nodiscard]] virtual bool bindsAllInterfaces() = 0;
    /// The call manager's local IP address text.
    virtual void setLocalIpAddress(const std::string& address) = 0;
    /// Event 24 (SIP_SENDING_SIGNALING) with the whole message; session and account 0
    /// when no call has the message's key. Posted to the dispatcher's queue.
    virtual void postSendingSignaling(int sessionId, int accountId, std::string message) = 0;
};

}  // namespace Vantrel
