#pragma once

#include "sipua/host/HostEvent.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Vantrel::conference {

class AudioChannel;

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
    /// Sends the account's REGISTER again (after a failure): 0, or the library's code.
    virtual std::int32_t registerAccount(std::int32_t accountId)
    {
        (void)accountId;
        return -60001;
    }

    // Calls of an account: 0 (or, for placeCall, the new call's session id greater
    // than 0) when done, else the library's negative code.
    [[nodiscard]] virtual std::int32_t answerCall(std::int32_t sessionId, bool video) = 0;
    virtual std::int32_t rejectCall(std::int32_t sessionId, int code) = 0;
    [[nodiscard]] virtual std::int32_t placeCall(std::int32_t accountId, const std::string& number, bool video) = 0;
    virtual std::int32_t hangUp(std::int32_t sessionId) = 0;
    virtual std::int32_t playFileToRemote(std::int32_t sessionId, const std::string& path) = 0;
    virtual std::int32_t stopPlayToRemote(std::int32_t sessionId) = 0;

    /// Where the library's events go (on the library's delivery thread, which must not
    /// block); set once, before initialize. A library without events ignores it.
    using EventSink = std::function<void(const HostEvent&)>;
    virtual void setEventSink(EventSink sink) { (void)sink; }
    /// The call's received audio into `channel`'s voice and its mixes as what is sent,
    /// until disableAudioStreams (which waits for a callback running at that moment), so
    /// the channel must outlive that call. 0, or the library's negative code.
    virtual std::int32_t enableAudioStreams(std::int32_t sessionId, AudioChannel& channel)
    {
        (void)sessionId;
        (void)channel;
        return -60001;
    }
    virtual std::int32_t disableAudioStreams(std::int32_t sessionId)
    {
        (void)sessionId;
        return -60001;
    }
};

/// The real library: the linked user-agent library's one instance in this process, its
/// rooms' accounts on local SIP ports from `firstSipPort` to `lastSipPort`, its RTP and
/// SIP on `localIp` ("0.0.0.0" for the host's first address).
struct UserAgentPorts {
    int firstSipPort = 8928;
    int lastSipPort = 8933;
    std::string localIp = "0.0.0.0";
};
[[nodiscard]] std::unique_ptr<SipLibrary> makeUserAgentSipLibrary(UserAgentPorts ports = {});

/// Stands in until the call manager of the SIP library is built: initialises without
/// doing anything and refuses every account, so no room goes online and no call is
/// answered, while the RPC service, the configuration and the room tasks all work.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

} // namespace Vantrel::conference
