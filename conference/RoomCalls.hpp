#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantrel::conference {

/// Participant states of a room's call.
enum class CallState : int { Idle = 0, Ringing = 1, Established = 2, WaitingPin = 3, WrongPin = 4, InConference = 5 };

/// What the room's call logic asks of the SIP library, the mix and the core. The room
/// implements it over the library's exported calls once the call manager exists; tests
/// record the calls.
class RoomCallActions {
public:
    virtual ~RoomCallActions() = default;
    /// One server-wide participant slot (true when granted) and its return.
    virtual bool admitParticipant() = 0;
    virtual void releaseLine() = 0;
    virtual void rejectCall(std::int32_t sessionId, int code) = 0;
    /// 0 when the call was answered.
    virtual int answerCall(std::int32_t sessionId) = 0;
    /// A new call to `number`: its session id, or 0 or less when none was placed.
    virtual std::int32_t placeCall(const std::string& number) = 0;
    virtual void hangUp(std::int32_t sessionId) = 0;
    /// A prompt file played by the library to one caller ("" for none), and its stop.
    virtual void playFileToRemote(std::int32_t sessionId, const std::string& path) = 0;
    virtual void stopPlayToRemote(std::int32_t sessionId) = 0;
    /// The menu prompt of `menuState` played from the mix to one party (again when it
    /// is the current one).
    virtual void playMenuPrompt(std::int32_t sessionId, std::int32_t menuState) = 0;
    /// Into the mix without being heard yet (PIN entry), into it for good (false when the
    /// call's audio cannot be started), out of it.
    virtual void addToConference(std::int32_t sessionId) = 0;
    virtual bool joinConference(std::int32_t sessionId) = 0;
    virtual void leaveConference(std::int32_t sessionId) = 0;
    /// Calls RoomCalls::joinToConference(sessionId) 300 ms from now; a caller still
    /// waiting from an earlier arming joins at once.
    virtual void armJoinTimer(std::int32_t sessionId) = 0;
    virtual void setLocked(bool locked) = 0;
    virtual void setRecording(bool recording) = 0;
};

/// The calls of one room: admission of incoming calls, calls the room places, the room
/// PIN, the participants' and administrator's DTMF menus, and the end of calls, fed the
/// library's events one at a time. PINs are compared exactly and never logged.
/// Thread: the core's event thread and the room's tasks, under the room's lock.
class RoomCalls {
public:
    struct Settings {
        std::string roomPin;
        std::string adminPin;
        std::uint32_t maxLines = 0;
        std::string language = "ENGLISH";
        std::string resourceFolder = "../data/mcu/res/";
        std::string welcomeTone; // layout's welcome file, "" for none
        std::string userDomain;
        std::string sipServer;
    };
    struct Participant {
        CallState state = CallState::Idle;
        bool joined = false;
        bool invited = false;
        bool admin = false;
        bool muted = false;
        std::string uri;
        std::string digits; // the last kMaxDigits keyed since the last "#" or "*"
        std::int32_t menuState = 0;
    };
    /// Digits kept for a PIN or a number: a longer run of keys keeps its latest ones, so a
    /// caller who never presses "#" cannot grow the call's state.
    static constexpr std::size_t kMaxDigits = 64;

    RoomCalls(Settings settings, RoomCallActions& actions) : mSettings(std::move(settings)), mActions(actions) {}

    bool registered = false;
    bool dnd = false;
    /// The room's changed settings (PINs, lines, language, welcome file) for the calls
    /// from now on; calls in progress keep their state.
    void setSettings(Settings settings) { mSettings = std::move(settings); }

    // Library events of the room's account.
    void onInviteIncoming(std::int32_t sessionId, const std::string& callerUri);
    void onRinging(std::int32_t sessionId);
    void onAnswered(std::int32_t sessionId, const std::string& calleeUri);
    void onConnected(std::int32_t sessionId);
    /// tone 0..9 digits, 10 "*", 11 "#".
    void onDtmf(std::int32_t sessionId, int tone);
    /// The call failed or the other side hung up.
    void onClosed(std::int32_t sessionId);

    /// False when the call is gone: it ended meanwhile, or its audio could not be started
    /// and the room hung it up.
    bool joinToConference(std::int32_t sessionId);
    bool invite(const std::string& number);
    bool removeAttendee(const std::string& number);
    /// Hangs every call up (the room goes offline), giving each one's slot back.
    void hangUpAll();
    bool toggleMute(const std::string& number);
    bool findSessionByNumber(const std::string& number, std::int32_t& sessionId) const;
    [[nodiscard]] std::int32_t getInviteStatus(const std::string& number) const;
    [[nodiscard]] std::int32_t getParticipantCount() const;
    std::int32_t listParticipants(std::map<std::string, bool>& out) const;
    [[nodiscard]] const Participant* participant(std::int32_t sessionId) const;
    /// The calls that belong in the room's mix: those joined and those keying the PIN.
    [[nodiscard]] std::vector<std::int32_t> sessionsInMix() const;

    /// user@host of a number or URI; a bare number gets the user domain (or the SIP
    /// server); "" for a text with a colon but no "@".
    [[nodiscard]] std::string normalizeUri(const std::string& text) const;

private:
    void setMenu(std::int32_t sessionId, Participant& party, std::int32_t menuState);
    void handleMenuKey(std::int32_t sessionId, Participant& party, const std::string& key);
    void endCall(std::int32_t sessionId, bool forgetInvite);
    [[nodiscard]] std::string promptPath(const char* file) const;

    Settings mSettings;
    RoomCallActions& mActions;
    std::map<std::int32_t, Participant> mParticipants;
    std::map<std::string, std::int32_t> mInvited; // user part -> session id
};

} // namespace Vantrel::conference
