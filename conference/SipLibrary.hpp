#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel::conference {

/// What the conference server needs of the SIP user-agent library: set-up with the
/// rooms' RTP port ranges, and one registered account per room. The library's build will
/// implement it over its exported functions: Vantrel_initialize (user agent
/// "Vantrel MCU 8.0", at most 20 dialog sessions, no listening transport),
/// Vantrel_setRtpPortRange (audio 43000..43804, video 43808..44612), Vantrel_setUser
/// and Vantrel_registerServer (expiry 20 s, session timer 120 s, local SIP port from
/// 8928..8933) for a room, Vantrel_removeUser, Vantrel_unInitialize. Its events will
/// reach the core's event thread through the library's host callback.
/// Thread: called with the core's rooms lock held.
class SipLibrary {
public:
    /// What a room's account registers with.
    struct Account {
        std::string user;     // the room number
        std::string password; // never logged
        std::string domain;
        std::string server;
        std::uint32_t port = 0;
        bool tcp = false;
    };

    virtual ~SipLibrary() = default;
    /// 0 when the library is ready, else the library's error code.
    [[nodiscard]] virtual std::int32_t initialize() = 0;
    /// 0 when the RTP port ranges are set.
    [[nodiscard]] virtual std::int32_t setRtpPortRange(int audioLow, int audioHigh, int videoLow, int videoHigh) = 0;
    virtual void uninitialize() = 0;
    [[nodiscard]] virtual bool initialized() const = 0;
    /// Adds the account and starts its registration: its id (greater than 0), or a
    /// negative code when it cannot.
    [[nodiscard]] virtual std::int32_t addAccount(const Account& account) = 0;
    virtual void removeAccount(std::int32_t accountId) = 0;

    // Calls of an account: 0 (or, for placeCall, the new call's session id greater
    // than 0) when done, else the library's negative code.
    [[nodiscard]] virtual std::int32_t answerCall(std::int32_t sessionId, bool video) = 0;
    virtual std::int32_t rejectCall(std::int32_t sessionId, int code) = 0;
    [[nodiscard]] virtual std::int32_t placeCall(std::int32_t accountId, const std::string& number, bool video) = 0;
    virtual std::int32_t hangUp(std::int32_t sessionId) = 0;
    virtual std::int32_t playFileToRemote(std::int32_t sessionId, const std::string& path) = 0;
    virtual std::int32_t stopPlayToRemote(std::int32_t sessionId) = 0;
};

/// Stands in until the call manager of the SIP library is built: initialises without
/// doing anything and refuses every account, so no room goes online and no call is
/// answered, while the RPC service, the configuration and the room tasks all work.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

} // namespace Vantrel::conference
