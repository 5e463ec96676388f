#pragma once

#include "sipua/host/HostEvent.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Vantrel::callqueue {

/// What fills the audio a waiting caller hears: called on the library's media threads
/// with every outgoing 10 ms frame of the call (16-bit samples, one channel, at the
/// call's rate), whose samples it overwrites. It must not wait on anything slow.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void fill(std::int16_t* samples, std::size_t count, int rate) = 0;
};

/// What the call queue server needs of the SIP user-agent library: one instance for the
/// process, one registered account per live queue, and the calls of those accounts.
/// `makeUserAgentSipLibrary()` implements it over the linked library's exported
/// functions: Vantrel_initialize (200 sessions, user agent "Vantrel Call Queue 8.0") and
/// Vantrel_setRtpPortRange (audio 37000-37804, video 37808-38612); Vantrel_setUser on
/// local ports 8916-8921, the session timer and the queue codecs, then
/// Vantrel_registerServer (20 s) for an account; Vantrel_removeUser to drop it;
/// Vantrel_unInitialize at the end. Registration results and calls come back as events
/// to the handler given to `initialize`, on the library's delivery thread.
/// Thread: the account and call operations are called with a queue's lock held; the
/// event handler must only post the event on.
class SipLibrary {
public:
    using EventHandler = std::function<void(const HostEvent&)>;

    struct Account {
        std::string user;       // the queue's extension number
        std::string password;
        std::string domain;     // the tenant's SIP domain
        std::string server;
        std::uint32_t port = 0;
        bool tcp = false;       // else UDP
    };

    virtual ~SipLibrary() = default;
    /// 0 when the instance is ready, else the library's error code.
    [[nodiscard]] virtual std::int32_t initialize(EventHandler onEvent) = 0;
    virtual void uninitialize() = 0;
    /// Adds the account: its id (not negative), or a negative error.
    [[nodiscard]] virtual std::int32_t addAccount(const Account& account) = 0;
    /// Sends the account's REGISTER: 0 when sent.
    [[nodiscard]] virtual std::int32_t registerAccount(std::int32_t accountId) = 0;
    /// Ends the account's registration (REGISTER with expiry 0): 0 when sent.
    virtual std::int32_t unregisterAccount(std::int32_t) { return 0; }
    virtual void removeAccount(std::int32_t accountId) = 0;

    // The calls of the accounts; each answers 0 (or the new session id) on success and a
    // negative code when the library refuses. The stand-in refuses every call.
    virtual std::int32_t answerCall(std::int32_t) { return kNotCarried; }
    virtual std::int32_t rejectCall(std::int32_t, int /*status*/) { return kNotCarried; }
    virtual std::int32_t hangUp(std::int32_t) { return kNotCarried; }
    /// Plays the file once to the far end; SIP_PLAY_AUDIO_FILE_FINISHED comes at its end.
    virtual std::int32_t playFile(std::int32_t, const std::string& /*path*/) { return kNotCarried; }
    virtual std::int32_t stopFile(std::int32_t) { return kNotCarried; }
    /// A call from the account to `target` (user@host): the session id, above 0, or a
    /// negative code.
    virtual std::int32_t call(std::int32_t /*accountId*/, const std::string& /*target*/) { return kNotCarried; }
    /// A REFER on `session` whose target replaces the dialog of `replaced`.
    virtual std::int32_t attendedRefer(std::int32_t /*session*/, std::int32_t /*replaced*/,
                                       const std::string& /*target*/)
    {
        return kNotCarried;
    }
    /// Lets `source` write the call's outgoing audio (nullptr: the library's own again).
    virtual std::int32_t sendAudioFrom(std::int32_t, AudioSource*) { return kNotCarried; }
    /// The value of a header of a whole SIP message; empty when it has none.
    [[nodiscard]] virtual std::string headerValue(const std::string& /*message*/, const std::string& /*name*/)
    {
        return {};
    }

    static constexpr std::int32_t kNotCarried = -1;
};

/// Stands in where no call is to be carried (tests of management): initialises without
/// doing anything and takes every account, giving it an id, but nothing is sent and no
/// registration ever succeeds. So queues come online as far as management sees them
/// (retrieve, update and wait list work) but never answer a call.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

/// The real library: the linked libVantrelServerBase through `UserAgentHost`.
[[nodiscard]] std::unique_ptr<SipLibrary> makeUserAgentSipLibrary();

} // namespace Vantrel::callqueue
