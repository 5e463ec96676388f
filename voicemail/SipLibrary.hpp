#pragma once

#include "sipua/host/HostEvent.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Vantrel::voicemail {

/// What the instance manager and its call sessions need of the SIP user-agent library:
/// set-up and tear-down, one registered account per tenant, and the operations on the
/// calls those accounts answer. The real one (`makeUserAgentSipLibrary`) drives the
/// linked library's exported functions; its events reach the sink set before
/// `initialize`, as copies, on the library's delivery thread.
/// Thread: accounts and set-up with the instance manager's instanceMutex held; the call
/// operations from the worker threads, also with that mutex held.
class SipLibrary {
public:
    /// What an account registers with.
    struct Account {
        std::string tenant;
        std::string number;     // the tenant's voicemail number
        std::string domain;
        std::string pbxAddress;
        std::string protocol;   // "UDP", "TCP" or "TLS"
        std::int32_t pbxPort = 0;
        std::string password;   // plain text
        std::int32_t localPort = 0; // the account's own SIP port; 0 lets the library choose
        bool registerNow = true;
    };
    /// Called with every event, on the library's delivery thread; it must return soon.
    using EventSink = std::function<void(const HostEvent&)>;
    /// The library's raw audio tap: `samples` is the frame (16-bit mono, `bytes` long, at
    /// `rate`); for the direction sent to the caller what the tap writes there is sent.
    using AudioTap = void (*)(void* user, int sessionId, int direction, const short* samples, int bytes, int rate);

    /// -60001: the call manager's "not initialised" family, for what a library cannot do.
    static constexpr std::int32_t kNoLibrary = -60001;
    /// The library no longer knows the call (it ended meanwhile).
    static constexpr std::int32_t kNoSuchSession = -60024;
    /// The account's local transport could not be opened (its port is taken).
    static constexpr std::int32_t kTransportNotOpened = -60098;

    virtual ~SipLibrary() = default;
    virtual void setEventSink(EventSink) {}
    /// True when the library instance is ready.
    [[nodiscard]] virtual bool initialize() = 0;
    virtual void uninitialize() = 0;
    /// True while initialised.
    [[nodiscard]] virtual bool initialized() const = 0;
    /// Adds the account and starts its registration: its id (greater than 0), or a
    /// negative code when it cannot.
    [[nodiscard]] virtual std::int32_t addAccount(const Account& account) = 0;
    virtual void removeAccount(std::int32_t accountId) = 0;

    // Calls, by the library's session id; 0 or the library's negative code.
    [[nodiscard]] virtual int answerCall(int) { return kNoLibrary; }
    [[nodiscard]] virtual int hangUp(int) { return kNoLibrary; }
    /// Records what the caller says into "<folder><fileName>.wav".
    [[nodiscard]] virtual int startRecord(int, const std::string& /*folder*/, const std::string& /*fileName*/)
    {
        return kNoLibrary;
    }
    [[nodiscard]] virtual int stopRecord(int) { return kNoLibrary; }
    /// Switches the tap of the audio sent to the caller on or off.
    [[nodiscard]] virtual int enableSentAudioTap(int, bool /*on*/, void* /*user*/, AudioTap) { return kNoLibrary; }
    /// The value of header `name` in the SIP message text; empty when it has none.
    [[nodiscard]] virtual std::string headerValue(const std::string& /*message*/, const std::string& /*name*/)
    {
        return {};
    }
    /// The address the received request in `message` came from, as text ("192.0.2.7",
    /// "2001:db8::1"): the packet's source, which the transport stamps on the top Via
    /// (RFC 3261 section 18.2.1) whenever the sender's own sent-by differs from it. Empty
    /// when the message has no readable top Via.
    [[nodiscard]] virtual std::string signalingSource(const std::string& /*message*/) { return {}; }
};

/// Stands in where no call is taken: initialises without doing anything and refuses every
/// account, so the server runs its RPC service, mailbox store and tasks only.
[[nodiscard]] std::unique_ptr<SipLibrary> makeAbsentSipLibrary();

/// The RTP port ranges the library takes its calls' ports from, in order; all 0 keeps the
/// library's own. Tests give each library ranges of its own.
struct MediaPortRanges {
    int audioFirst = 0;
    int audioLast = 0;
    int videoFirst = 0;
    int videoLast = 0;
};

/// The linked SIP user-agent library, one instance per process (see UserAgentSipLibrary).
[[nodiscard]] std::unique_ptr<SipLibrary> makeUserAgentSipLibrary(const std::string& localAddress,
                                                                  MediaPortRanges media = {});

} // namespace Vantrel::voicemail
