#pragma once

#include "sipua/host/HostEvent.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Vantrel::receptionist {

/// The SIP settings of one receptionist's account.
struct SipAccount {
    std::string user;     // the receptionist's extension number
    std::string password; // never logged
    std::string domain;
    std::string sipServer;
    std::int32_t sipPort = 0;
    std::string transports; // "UDP:8922" or "TCP:8922"
};

/// Result of an account whose local port is taken: the caller tries the next port.
inline constexpr std::int32_t kSipTransportBusy = -60098;
/// Result of a call operation the library cannot carry out (no instance, no call).
inline constexpr std::int32_t kSipNoLibrary = -60002;

/// The receptionist server's window on the SIP user-agent library: the accounts its
/// manager and rooms make, the calls they answer, play prompts to and hand over, and the
/// library's events, which arrive on one event thread of the library's, one at a time,
/// with the account of the call filled in.
/// The call operations have defaults that refuse, for stand-ins that carry no calls.
/// Thread: any; the implementation guards its own state.
class SipLibrary {
public:
    using EventHandler = std::function<void(const HostEvent&)>;

    virtual ~SipLibrary() = default;
    /// Where the events go; set before `initialize`.
    virtual void setEventHandler(EventHandler handler) { (void)handler; }
    /// 0, or the library's error code.
    virtual std::int32_t initialize() = 0;
    virtual void uninitialize() = 0;
    virtual std::int32_t setRtpPortRange(int audioMin, int audioMax, int videoMin, int videoMax) = 0;
    /// The new account's id (0 or more) or a negative code.
    virtual std::int32_t addAccount(const SipAccount& account) = 0;
    virtual void removeAccount(std::int32_t accountId) = 0;
    /// 0 when the REGISTER was started.
    virtual std::int32_t registerAccount(std::int32_t accountId, int expirySeconds) = 0;
    virtual void unregisterAccount(std::int32_t accountId) { (void)accountId; }

    /// Answers an incoming call, audio only: 0 or the library's code.
    virtual std::int32_t answerCall(int sessionId) { (void)sessionId; return kSipNoLibrary; }
    /// Refuses an incoming call with `status`; its prompt channel is freed first.
    virtual std::int32_t rejectCall(int sessionId, int status) { (void)sessionId; (void)status; return kSipNoLibrary; }
    /// Ends a call; its prompt channel is freed first.
    virtual std::int32_t hangUp(int sessionId) { (void)sessionId; return kSipNoLibrary; }
    /// Calls `callee` from the account with an SDP offer and the two identity header texts
    /// (an empty text adds no header): the new call's session id (above 0), else 0 or less.
    virtual std::int32_t call(std::int32_t accountId, const std::string& callee, const std::string& remotePartyId,
                              const std::string& assertedIdentity)
    {
        (void)accountId; (void)callee; (void)remotePartyId; (void)assertedIdentity;
        return 0;
    }
    /// Blind transfer of a call to `target`.
    virtual std::int32_t refer(int sessionId, const std::string& target)
    {
        (void)sessionId; (void)target;
        return kSipNoLibrary;
    }
    /// Attended transfer of `sessionId` to `target`, replacing our call `replacedSessionId`.
    virtual std::int32_t attendedRefer(int sessionId, int replacedSessionId, const std::string& target)
    {
        (void)sessionId; (void)replacedSessionId; (void)target;
        return kSipNoLibrary;
    }
    /// The value of header `name` in a SIP message text; empty when it has none.
    virtual std::string headerValue(const std::string& message, const std::string& name)
    {
        (void)message; (void)name;
        return {};
    }
    /// Plays a WAV file to the caller of a connected incoming call, from its start:
    /// 0, -1 when the call has no prompt channel, -2 when it is not connected yet.
    virtual std::int32_t playPrompt(int sessionId, const std::string& file, bool loop)
    {
        (void)sessionId; (void)file; (void)loop;
        return -1;
    }
    /// Stops and goes on with the prompt where it stood; same results as playPrompt.
    virtual std::int32_t pausePrompt(int sessionId) { (void)sessionId; return -1; }
    virtual std::int32_t resumePrompt(int sessionId) { (void)sessionId; return -1; }
};

/// Until the library's call manager exists: initialises without doing anything and
/// refuses every account, so no receptionist comes online.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

} // namespace Vantrel::receptionist
