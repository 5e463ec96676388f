/*
 * Turns the SIP library's events for one room into state changes in mParticipants and requests to
 * mActions. An incoming call is admitted and answered, and on connect it either goes to PIN entry
 * or waits for the join timer; joinToConference then sets joined, after which onDtmf lets its keys
 * work the menus. Each entry in mParticipants stands for one slot granted by admitParticipant, and
 * endCall gives that slot back when it erases the entry. Nothing here takes a lock, so callers
 * must hold the room's lock throughout.
 */
#include "conference/RoomCalls.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel::conference {

namespace {

// SIP "Busy Here", sent for every refusal; the actual reason goes only to the log.
constexpr int kBusyHere = 486;

// Menu states from which "*" leads to the top menu. In the others, such as 3 where a number is
// being keyed, onDtmf only repeats the current prompt.
bool opensMenu(std::int32_t state)
{
    switch (state) {
    case 0:
    case 1:
    case 6:
    case 8:
    case 14:
    case 15:
    case 16:
    case 17:
    case 20:
        return true;
    default:
        return false;
    }
}

// Without an "@", find gives npos and substr returns the whole text, so "1001" and "1001@host"
// both yield "1001".
std::string userPart(const std::string& uri)
{
    return uri.substr(0, uri.find('@'));
}

} // namespace

std::string RoomCalls::normalizeUri(const std::string& text) const
{
    if (text.empty()) {
        return {};
    }
    const auto colon = text.find(':');
    const auto at = text.find('@');
    if (colon == std::string::npos) {
        if (at != std::string::npos) {
            return text;
        }
        return text + "@" + (mSettings.userDomain.empty() ? mSettings.sipServer : mSettings.userDomain);
    }
    if (at == std::string::npos) {
        VT_LOG_ERROR << "ERRIR URI: " << text;
        return {};
    }
    // A colon at index 3 or lower is taken as the end of a scheme, a later one as the start of a
    // port. "sip:1001@host:5060" has its first colon at 3 and gives "1001@host"; "1001@host:5060"
    // has it at 9 and is cut there to the same text.
    if (colon <= 3) {
        const auto end = text.find(':', colon + 1);
        return text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    }
    return text.substr(0, colon);
}

// Nothing is put between the folder and the language, so resourceFolder must end with its own
// slash.
std::string RoomCalls::promptPath(const char* file) const
{
    return mSettings.resourceFolder + mSettings.language + "/" + file;
}

// The prompt is requested even when the state stays the same; passing party.menuState back in is
// how onDtmf repeats it.
void RoomCalls::setMenu(std::int32_t sessionId, Participant& party, std::int32_t menuState)
{
    party.menuState = menuState;
    mActions.playMenuPrompt(sessionId, menuState);
}

void RoomCalls::onInviteIncoming(std::int32_t sessionId, const std::string& callerUri)
{
    // The checks run in this order because admitParticipant takes a slot when it succeeds: asked
    // last, it leaves nothing to give back on a refusal. The line limit counts every call of the
    // room, including those still keying the PIN.
    const char* refusal = nullptr;
    if (!registered) {
        refusal = "Offline starting, reject incoming call";
    } else if (mParticipants.size() >= mSettings.maxLines) {
        refusal = "Conference hasn't idle session for new line";
    } else if (dnd) {
        refusal = "DND is true, reject incoming call anywhere";
    } else if (!mActions.admitParticipant()) {
        refusal = "MCU hasn't idle session for new session";
    }
    if (refusal != nullptr) {
        VT_LOG_WARN << refusal;
        mActions.rejectCall(sessionId, kBusyHere);
        return;
    }
    if (const int result = mActions.answerCall(sessionId); result != 0) {
        VT_LOG_INFO << "Failed to answer call on line " << sessionId << " by Auto Answer Vantrel_answerCall return: "
                    << result;
        // No participant exists yet, so endCall would find nothing; the slot just granted has to
        // be returned directly.
        mActions.releaseLine();
        return;
    }
    auto& party = mParticipants[sessionId];
    party.uri = normalizeUri(callerUri);
    VT_LOG_WARN << "Incoming call from " << party.uri << " on line " << sessionId;
}

void RoomCalls::onRinging(std::int32_t sessionId)
{
    // Looked up with find, not operator[]: an event arriving after endCall must not create an
    // entry that holds no slot.
    if (auto found = mParticipants.find(sessionId); found != mParticipants.end()) {
        found->second.state = CallState::Ringing;
    }
}

void RoomCalls::onAnswered(std::int32_t sessionId, const std::string& calleeUri)
{
    if (auto found = mParticipants.find(sessionId); found != mParticipants.end()) {
        // A call the room placed gets its URI here. Until then it is missing from listParticipants
        // and a bare number cannot find it.
        found->second.uri = normalizeUri(calleeUri);
        found->second.state = CallState::Established;
    }
}

void RoomCalls::onConnected(std::int32_t sessionId)
{
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return;
    }
    auto& party = found->second;
    if (party.state == CallState::InConference) {
        return; // never back into PIN entry
    }
    // Only callers are asked for the PIN; a party the room invited goes straight in.
    if (!mSettings.roomPin.empty() && !party.invited) {
        party.state = CallState::WaitingPin;
        mActions.addToConference(sessionId);
        mActions.playFileToRemote(sessionId, promptPath("conf-getpin.wav"));
    } else {
        // The state says InConference before joined is set. Until the timer runs joinToConference,
        // the menus stay shut and "*" merely repeats prompt 1.
        party.state = CallState::InConference;
        if (!mSettings.welcomeTone.empty()) {
            mActions.playFileToRemote(sessionId, mSettings.resourceFolder + mSettings.welcomeTone);
        }
        setMenu(sessionId, party, 1);
        mActions.armJoinTimer(sessionId);
    }
    VT_LOG_WARN << "The call is connected on line " << sessionId;
}

// May be called again for the same call: a joined party gives true with no further action. After
// false the participant's entry no longer exists, so a reference to it taken earlier must not be
// used.
bool RoomCalls::joinToConference(std::int32_t sessionId)
{
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return false; // the call ended meanwhile
    }
    if (found->second.joined) {
        VT_LOG_WARN << "SessionID<" << sessionId << "> Already in conference. ";
        return true;
    }
    // A caller whose audio cannot flow would count as a participant who hears nothing
    // and is heard by nobody: the call ends as a removed attendee's does.
    if (!mActions.joinConference(sessionId)) {
        VT_LOG_ERROR << "SessionID<" << sessionId << "> Failed to join conference: its audio cannot be started";
        // endCall only tidies the room's own records and the mix; ending the call itself takes
        // this separate hangUp.
        mActions.hangUp(sessionId);
        endCall(sessionId, true);
        return false;
    }
    found->second.joined = true;
    VT_LOG_WARN << "SessionID<" << sessionId << "> Succeed to join conference. ";
    return true;
}

void RoomCalls::onDtmf(std::int32_t sessionId, int tone)
{
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return;
    }
    auto& party = found->second;
    // Any tone cuts the prompt short, even one that is ignored further down.
    mActions.stopPlayToRemote(sessionId);
    std::string key;
    if (tone >= 0 && tone <= 9) {
        key = std::string(1, static_cast<char>('0' + tone));
        party.digits += key;
        if (party.digits.size() > kMaxDigits) {
            // Drops the oldest digits: with 64 kept, the 65th key erases one from the front.
            party.digits.erase(0, party.digits.size() - kMaxDigits);
        }
    } else if (tone == 10) {
        key = "*";
    } else if (tone == 11) {
        key = "#";
    }
    VT_LOG_INFO << "Received DTMF tone : " << key << " on line " << sessionId;
    // Tones outside 0 to 11 leave the key empty and end here.
    if (key.empty()) {
        return;
    }
    // PIN entry is for the callers asked for it, whatever the room's PIN is now: a party in
    // the conference but not yet joined (its join wait, a call the room placed) keys
    // nothing in here, and a caller at the prompt when the PIN was taken away gets in
    // with "#" instead of being left there for the rest of his call.
    if (!party.joined && (party.state == CallState::WaitingPin || party.state == CallState::WrongPin)) {
        if (key == "#") {
            // Copied before the clear, because the buffer must be empty after a right and a wrong
            // entry alike: a retry then starts afresh instead of being appended to the failed one.
            const std::string entered = party.digits;
            party.digits.clear();
            const bool right = mSettings.roomPin.empty() || entered == mSettings.roomPin;
            VT_LOG_WARN << "Password is " << (right ? "true" : "false");
            if (!right) {
                party.state = CallState::WrongPin;
                mActions.playFileToRemote(sessionId, promptPath("conf-invalidpinforconf.wav"));
                return;
            }
            if (!mSettings.welcomeTone.empty()) {
                mActions.playFileToRemote(sessionId, mSettings.resourceFolder + mSettings.welcomeTone);
            }
            party.state = CallState::InConference;
            if (!joinToConference(sessionId)) {
                // joinToConference has erased the entry, so party is a dangling reference from
                // here on.
                return; // the call has ended
            }
            setMenu(sessionId, party, 1);
            return;
        }
    }
    if (party.joined) {
        if (key == "*") {
            if (opensMenu(party.menuState)) {
                setMenu(sessionId, party, party.admin ? 9 : 2);
                // Digits also pile up while no menu is waiting for them, in states 0 and 1 for
                // instance. Clearing them keeps them out of the next entry.
                party.digits.clear();
            } else {
                // The digits are kept: in state 3, keying 12, "*", 34 and "#" invites 1234.
                setMenu(sessionId, party, party.menuState);
            }
        } else if (party.menuState != 0) {
            handleMenuKey(sessionId, party, key);
        }
    } else if (key == "*" && party.menuState != 0) {
        setMenu(sessionId, party, party.menuState);
    }
}

// States 2, 7, 9 and 19 act on a single key, the rest collect digits until "#". 7 and 19 are
// entered on a key with no choice of its own and accept the same choices as 2 and 9. "*" does not
// reach this method, since onDtmf handles it first.
void RoomCalls::handleMenuKey(std::int32_t sessionId, Participant& party, const std::string& key)
{
    const auto state = party.menuState;
    if (state == 2 || state == 7) {
        setMenu(sessionId, party, key == "3" ? 3 : key == "8" ? 4 : key == "9" ? 8 : 7);
    } else if (state == 9 || state == 19) {
        if (key == "3") {
            setMenu(sessionId, party, 12);
        } else if (key == "5") {
            setMenu(sessionId, party, 14);
            mActions.setLocked(true);
        } else if (key == "6") {
            setMenu(sessionId, party, 15);
            mActions.setLocked(false);
        } else if (key == "7") {
            setMenu(sessionId, party, 16);
            mActions.setRecording(true);
        } else if (key == "8") {
            setMenu(sessionId, party, 17);
            mActions.setRecording(false);
        } else if (key == "9") {
            setMenu(sessionId, party, 20);
        } else {
            setMenu(sessionId, party, 19);
        }
    } else if (key == "#") {
        const std::string entry = party.digits;
        party.digits.clear();
        if (state == 3 || state == 12) {
            (void)invite(entry);
            // The menu closes whether or not the call was placed. party is still valid although
            // invite may have added to mParticipants, because inserting into a std::map leaves
            // references to other elements intact.
            setMenu(sessionId, party, 0);
        } else if (state == 4 || state == 5) {
            // A room without an admin PIN has no administrator: an empty entry is no key.
            const bool right = !mSettings.adminPin.empty() && entry == mSettings.adminPin;
            VT_LOG_WARN << "Admin password is " << (right ? "true" : "false");
            if (right) {
                // Lasts for the rest of the call: from state 6 the next "*" opens menu 9 instead
                // of 2.
                party.admin = true;
            }
            setMenu(sessionId, party, right ? 6 : 5);
        }
        return;
    } else {
        return; // the digit stays in the buffer
    }
    // onDtmf has already stored the key that made the choice. Without this clear, "3" followed by
    // "1001#" would invite 31001.
    party.digits.clear();
}

// As with incoming calls, the slot is requested after the other checks, and it is returned if
// placeCall gives no session.
bool RoomCalls::invite(const std::string& number)
{
    if (dnd) {
        VT_LOG_WARN << "DND is true, not invite call anywhere";
        return false;
    }
    if (number.empty()) {
        VT_LOG_ERROR << "Callee is empty!";
        return false;
    }
    if (mParticipants.size() >= mSettings.maxLines) {
        VT_LOG_WARN << "Conference hasn't idle session for new session";
        return false;
    }
    if (!mActions.admitParticipant()) {
        VT_LOG_WARN << "MCU hasn't idle session for new session";
        return false;
    }
    const auto id = mActions.placeCall(number);
    if (id <= 0) {
        VT_LOG_ERROR << "Call failure., Vantrel_call return " << id;
        mActions.releaseLine();
        return false;
    }
    auto& party = mParticipants[id];
    party.invited = true;
    // Inviting the same number again points it at the newer call, whose state getInviteStatus then
    // reports.
    mInvited[userPart(number)] = id;
    VT_LOG_INFO << "Calling on line " << id;
    return true;
}

// Removes the call from the mix and the room's records and returns its slot. A second call for the
// same session finds no entry and does nothing, so a slot is not returned twice.
void RoomCalls::endCall(std::int32_t sessionId, bool forgetInvite)
{
    const auto found = mParticipants.find(sessionId);
    if (found == mParticipants.end()) {
        return;
    }
    mActions.leaveConference(sessionId);
    if (forgetInvite) {
        const auto invited = mInvited.find(userPart(found->second.uri));
        // The number may since have been invited again; an entry that belongs to the newer session
        // must stay.
        if (invited != mInvited.end() && invited->second == sessionId) {
            mInvited.erase(invited);
        }
        // A call that failed before it was answered has no URI yet: drop its number too.
        for (auto it = mInvited.begin(); it != mInvited.end();) {
            it = it->second == sessionId ? mInvited.erase(it) : std::next(it);
        }
    }
    mParticipants.erase(found);
    mActions.releaseLine();
}

void RoomCalls::onClosed(std::int32_t sessionId)
{
    VT_LOG_WARN << "Call closed by remote on line " << sessionId;
    endCall(sessionId, true);
}

bool RoomCalls::removeAttendee(const std::string& number)
{
    std::int32_t id = 0;
    if (!findSessionByNumber(number, id)) {
        VT_LOG_WARN << "Attendee <" << normalizeUri(number) << "> not exist";
        return false;
    }
    mActions.hangUp(id);
    // The invitation is kept, but with its participant gone getInviteStatus answers 0.
    endCall(id, false);
    return true;
}

void RoomCalls::hangUpAll()
{
    // endCall erases the entry, which would invalidate a loop iterator, so each round starts again
    // from the first call left.
    while (!mParticipants.empty()) {
        const auto id = mParticipants.begin()->first;
        mActions.hangUp(id);
        endCall(id, true);
    }
}

// Changes only the stored flag, which participant() and listParticipants() show; no action is
// requested.
bool RoomCalls::toggleMute(const std::string& number)
{
    std::int32_t id = 0;
    if (!findSessionByNumber(number, id)) {
        VT_LOG_WARN << "Attendee <" << normalizeUri(number) << "> not exist";
        return false;
    }
    auto& party = mParticipants[id];
    party.muted = !party.muted;
    return true;
}

// When several calls share a URI, the lowest session id wins, as the map is ordered by it.
// sessionId is left untouched on false.
bool RoomCalls::findSessionByNumber(const std::string& number, std::int32_t& sessionId) const
{
    if (number.empty()) {
        return false;
    }
    const auto uri = normalizeUri(number);
    for (const auto& [id, party] : mParticipants) {
        if (party.uri == uri) {
            sessionId = id;
            return true;
        }
    }
    return false;
}

// The number is looked up as given, so pass the user part alone. 0 stands for not invited, already
// ended and Idle alike; a ringing call gives 1.
std::int32_t RoomCalls::getInviteStatus(const std::string& number) const
{
    const auto invited = mInvited.find(number);
    if (invited == mInvited.end()) {
        return 0;
    }
    const auto party = mParticipants.find(invited->second);
    return party == mParticipants.end() ? 0 : static_cast<std::int32_t>(party->second.state);
}

// Counts joined parties only: with three calls, one of them still at the PIN prompt, this gives 2
// while three lines are in use.
std::int32_t RoomCalls::getParticipantCount() const
{
    std::int32_t joined = 0;
    for (const auto& [id, party] : mParticipants) {
        joined += party.joined ? 1 : 0;
    }
    return joined;
}

// Adds to `out` without clearing it. Two calls with the same URI share one map entry, holding the
// later session's flag, yet count as 2 in the result.
std::int32_t RoomCalls::listParticipants(std::map<std::string, bool>& out) const
{
    std::int32_t written = 0;
    for (const auto& [id, party] : mParticipants) {
        if (!party.uri.empty()) {
            out[party.uri] = party.muted;
            ++written;
        }
    }
    return written;
}

// The pointer goes into the map and is valid only until endCall removes that call, so use it under
// the same lock.
const RoomCalls::Participant* RoomCalls::participant(std::int32_t sessionId) const
{
    const auto found = mParticipants.find(sessionId);
    return found == mParticipants.end() ? nullptr : &found->second;
}

// A party waiting for the join timer is left out: it is InConference but not yet joined.
std::vector<std::int32_t> RoomCalls::sessionsInMix() const
{
    std::vector<std::int32_t> ids;
    for (const auto& [id, party] : mParticipants) {
        if (party.joined || party.state == CallState::WaitingPin || party.state == CallState::WrongPin) {
            ids.push_back(id);
        }
    }
    return ids;
}

} // namespace Vantrel::conference
