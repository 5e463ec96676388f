#pragma once
#include <string>

namespace Vantrel {

class ICallbackParameters;

/// One event of the user-agent library copied out of the library's own object, so that
/// a host can keep it, queue it for a thread of its own and hand the original back at
/// once. Texts the library left unset are empty.
struct HostEvent {
    int type = 0;       // SipEventType
    int userId = 0;     // the account, for account events and incoming calls
    int sessionId = 0;  // the call, 0 for account events
    int statusCode = 0;
    std::string statusText;
    std::string caller;
    std::string callerDisplayName;
    std::string callee;
    std::string calleeDisplayName;
    bool existsAudio = false;
    bool existsVideo = false;
    bool existsEarlyMedia = false;
    int dtmfTone = -1;  // 0-9, 10 '*', 11 '#', 12-15 'A'-'D'
    std::string playedAudioFile;
    std::string audioCodecs;
    std::string videoCodecs;
    std::string mimeType;
    std::string mimeSubType;
    std::string data;   // message or INFO body
    std::string signaling;
    int referId = 0;
    std::string referFrom;
    std::string referTo;
    std::string forwardTo;
};

/// The copy of `event`'s fields.
[[nodiscard]] HostEvent copyHostEvent(const ICallbackParameters& event);

/// The DTMF key of a tone number ("0"-"9", "*", "#", "A"-"D"), or 0 for a number outside them.
[[nodiscard]] char dtmfKey(int tone) noexcept;

} // namespace Vantrel
