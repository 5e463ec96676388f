#pragma once

#include "sipua/host/HostEvent.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel::moh {

/// One event of the SIP library for a "moh" account: the library's own copy of it, of
/// which the core reads the type, session, account, caller and status.
using SipEvent = HostEvent;

/// The event types the core tells apart.
enum SipEventType : int {
    kRegisterSuccess = 1,
    kRegisterFailure = 2,
    kInviteIncoming = 3,
    kInviteFailure = 8,
    kInviteConnected = 10,
    kInviteClosed = 12,
};

/// What the music-on-hold core needs of the SIP user-agent library, one call per export
/// of it (Vantrel_initialize, Vantrel_setUser, Vantrel_playAudioFileToRemote and the
/// rest), with the library handle kept inside. Results are the library's codes: 0 or a
/// new id on success, negative on failure. Its events reach the core through
/// MOHServerBase::onEvent.
/// Thread: called with the core's state lock held.
class SipLibrary {
public:
    struct Account {
        std::string user;
        std::string password;   // never logged
        std::string transport;  // "UDP:8834" or "TCP:8834"
        std::string domain;
        std::string server;
        int serverPort = 0;
    };

    /// Result of setUser when the local port cannot be used.
    static constexpr std::int32_t kPortUnusable = -60098;

    using EventHandler = std::function<void(const SipEvent&)>;

    virtual ~SipLibrary() = default;
    /// Where the library's events go from now on, one at a time on a thread of the
    /// library's side. An empty handler ends the delivery: when it returns no handler runs
    /// any more. Never called with a lock the handler takes.
    virtual void setEventHandler(EventHandler /*handler*/) {}
    /// Makes the library instance (20 call sessions, user agent "Vantrel MOH 8.0"); 0 on success.
    [[nodiscard]] virtual int initialize() = 0;
    virtual void uninitialize() = 0;
    [[nodiscard]] virtual bool initialized() const = 0;
    [[nodiscard]] virtual int setRtpPortRange(int audioMin, int audioMax, int videoMin, int videoMax) = 0;
    /// The local interface addresses (IPv4 and IPv6 texts).
    [[nodiscard]] virtual std::vector<std::string> localAddresses() = 0;
    [[nodiscard]] virtual int enableSessionTimer(int seconds, int refresher) = 0;
    /// Replaces the offered audio codecs (payload ids, in order of preference) and turns
    /// the voice processing off.
    virtual void setAudioCodecs(const std::vector<int>& codecs) = 0;
    /// The new account's user id (0 or more), or a negative code (kPortUnusable).
    [[nodiscard]] virtual std::int32_t setUser(const Account& account) = 0;
    [[nodiscard]] virtual int registerServer(std::int32_t userId, int expires, int retries) = 0;
    virtual int unRegisterServer(std::int32_t userId) = 0;
    virtual void removeUser(std::int32_t userId) = 0;
    [[nodiscard]] virtual int answerCall(int sessionId) = 0;
    virtual int rejectCall(int sessionId, int code) = 0;
    virtual int hangUp(int sessionId) = 0;
    /// Plays a WAV file of 8000 Hz mono to the remote party, looped until the call ends.
    virtual int playAudioFileToRemote(int sessionId, const std::string& file, int sampleRate, bool loop) = 0;
};

/// Stands in until the call manager of the SIP library is built: initialises without
/// doing anything and refuses every account, so the server runs its management service
/// and music store but registers nowhere and answers no call.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

} // namespace Vantrel::moh
