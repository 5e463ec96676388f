/*
 * Checks the call handling of one room, and the timer behind its delayed join, without a SIP
 * library or a network. Each room gets settings and a Recorder. The tests feed it events such as
 * an invite, a connect or a key, then read its requests from the log and its state from the
 * participants. Changing a Recorder field in mid-test decides how the room's next request turns
 * out. A room accepts calls once it is marked registered, so that step comes before the events.
 * Slots taken and released must balance: 0 means no server-wide place is still held.
 */
#include "conference/JoinTimer.hpp"
#include "conference/RoomCalls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Vantrel::conference;

/// Records what the room asked for, as "what:id" texts.
class Recorder final : public RoomCallActions {
public:
    bool admit = true;
    // A value of -1 stands for a failed answer, after which the room drops the participant again;
    // with 0 the call goes on.
    int answerResult = 0;
    // False plays a call whose audio cannot start, so the room has to end it instead of counting
    // the caller as joined.
    bool joinResult = true;
    // Placed calls are numbered from 50, clear of the small ids the tests give to incoming
    // callers.
    std::int32_t nextCall = 50;
    // Balance of admitParticipant and releaseLine. A refused admission leaves it alone, and a
    // second release for the same call would show as one too few.
    int slots = 0;
    std::vector<std::string> log;

    bool admitParticipant() override
    {
        if (admit) {
            ++slots;
        }
        return admit;
    }
    void releaseLine() override { --slots; }
    void rejectCall(std::int32_t id, int code) override { note("reject", id, std::to_string(code)); }
    int answerCall(std::int32_t id) override
    {
        note("answer", id);
        return answerResult;
    }
    std::int32_t placeCall(const std::string& number) override
    {
        // Logged before the increment, so the text holds the id that is returned: the first call
        // to 201 logs "call:50:201" and returns 50.
        note("call", nextCall, number);
        return nextCall++;
    }
    void hangUp(std::int32_t id) override { note("hangup", id); }
    void playFileToRemote(std::int32_t id, const std::string& path) override { note("file", id, path); }
    // Leaves no entry, so the log cannot show when playing was stopped.
    void stopPlayToRemote(std::int32_t) override {}
    void playMenuPrompt(std::int32_t id, std::int32_t state) override { note("menu", id, std::to_string(state)); }
    void addToConference(std::int32_t id) override { note("add", id); }
    bool joinConference(std::int32_t id) override
    {
        note("join", id);
        return joinResult;
    }
    void leaveConference(std::int32_t id) override { note("leave", id); }
    void armJoinTimer(std::int32_t id) override { note("timer", id); }
    // The request concerns the whole room and not a call, so the id in the text is 0, as in
    // "lock:0".
    void setLocked(bool locked) override { note(locked ? "lock" : "unlock", 0); }
    void setRecording(bool on) override { note(on ? "record" : "unrecord", 0); }

    bool saw(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

private:
    // An empty extra adds no second colon: "join" with id 1 gives "join:1", while "menu" with id 1
    // and "2" gives "menu:1:2". Since saw() compares whole entries, "file:1" does not find
    // "file:1:res/welcome.wav".
    void note(const std::string& what, std::int32_t id, const std::string& extra = "")
    {
        log.push_back(what + ":" + std::to_string(id) + (extra.empty() ? "" : ":" + extra));
    }
};

RoomCalls::Settings settings(const std::string& roomPin)
{
    RoomCalls::Settings s;
    s.roomPin = roomPin;
    s.adminPin = "777";
    s.maxLines = 3;
    // The slash is part of the value: the expected path "res/welcome.wav" is this folder and the
    // tone's name put together.
    s.resourceFolder = "res/";
    s.welcomeTone = "welcome.wav";
    s.userDomain = "acme.example";
    s.sipServer = "10.0.0.1";
    return s;
}

/// Keys a text: digits, "*" and "#".
void keys(RoomCalls& room, std::int32_t id, const std::string& text)
{
    for (const char c : text) {
        // Digits are sent as their value, the star as 10 and the pound key as 11, so "*3#" becomes
        // 10, 3, 11. Other characters are not filtered out, so a text must hold none.
        room.onDtmf(id, c == '*' ? 10 : c == '#' ? 11 : c - '0');
    }
}

class Calls : public testing::Test {
protected:
    // Needs a registered room with a free line; otherwise the invite is refused and the connect
    // belongs to a call the room does not have.
    void connect(RoomCalls& room, std::int32_t id, const std::string& from)
    {
        room.onInviteIncoming(id, from);
        room.onConnected(id);
    }
    // The fixture owns it, so it outlives the rooms, which are locals of the test bodies and go on
    // using it.
    Recorder mActions;
};

TEST_F(Calls, incomingCallsAreRefusedInOrderWith486)
{
    RoomCalls room(settings(""), mActions);
    room.onInviteIncoming(1, "sip:100@acme.example");
    EXPECT_TRUE(mActions.saw("reject:1:486")); // not registered
    room.registered = true;
    // Calls 2, 3 and 4 take the three lines; call 1 was refused and holds none.
    for (std::int32_t id = 2; id <= 4; ++id) {
        room.onInviteIncoming(id, "sip:10" + std::to_string(id) + "@acme.example:5060");
    }
    room.onInviteIncoming(5, "sip:105@acme.example");
    EXPECT_TRUE(mActions.saw("reject:5:486")); // all three lines taken
    EXPECT_EQ(mActions.slots, 3);
    // Frees a line, so the next two refusals cannot come from the line limit: call 6 meets dnd and
    // call 7 the refused admission.
    room.onClosed(4);
    room.dnd = true;
    room.onInviteIncoming(6, "sip:106@acme.example");
    EXPECT_TRUE(mActions.saw("reject:6:486")); // locked
    room.dnd = false;
    mActions.admit = false;
    room.onInviteIncoming(7, "sip:107@acme.example");
    EXPECT_TRUE(mActions.saw("reject:7:486")); // the server is full
    // Calls 2 and 3 are left; the refused ones must not have taken a slot.
    EXPECT_EQ(mActions.slots, 2);
}

TEST_F(Calls, aFailedAnswerGivesTheSlotBack)
{
    RoomCalls room(settings(""), mActions);
    room.registered = true;
    mActions.answerResult = -1;
    // The admission raises the count to 1 before the answer returns -1, so both the slot and the
    // participant have to be undone.
    room.onInviteIncoming(1, "100");
    EXPECT_EQ(room.participant(1), nullptr);
    EXPECT_EQ(mActions.slots, 0);
}

TEST_F(Calls, withoutARoomPinTheCallerIsPlacedIntoTheConference)
{
    RoomCalls room(settings(""), mActions);
    room.registered = true;
    connect(room, 1, "sip:100@acme.example");
    EXPECT_TRUE(mActions.saw("file:1:res/welcome.wav"));
    EXPECT_TRUE(mActions.saw("menu:1:1"));
    EXPECT_TRUE(mActions.saw("timer:1"));
    // Connecting plays the prompts and arms the timer, but the join itself waits for
    // joinToConference.
    EXPECT_FALSE(mActions.saw("join:1"));
    EXPECT_TRUE(room.joinToConference(1));
    EXPECT_TRUE(room.joinToConference(1)); // once only
    EXPECT_EQ(std::count(mActions.log.begin(), mActions.log.end(), "join:1"), 1);
    EXPECT_EQ(room.participant(1)->state, CallState::InConference);
    EXPECT_EQ(room.getParticipantCount(), 1);
}

TEST_F(Calls, aCallerWhoseAudioCannotStartIsHungUpInsteadOfJoined)
{
    // Both ways into the mix must end in the same clean-up. With a PIN the last key triggers the
    // join, so there is no return value to check.
    const struct {
        const char* how;
        const char* roomPin;
        std::function<void(RoomCalls&)> join;
    } cases[] = {
        {"after the join wait", "", [](RoomCalls& room) { EXPECT_FALSE(room.joinToConference(1)); }},
        {"with the room PIN", "1234", [](RoomCalls& room) { keys(room, 1, "1234#"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Recorder actions;
        actions.joinResult = false;
        RoomCalls room(settings(c.roomPin), actions);
        room.registered = true;
        connect(room, 1, "sip:100@acme.example");
        // An index stays valid when the growing log reallocates; an iterator would not. It cuts
        // off what connecting logged: without a PIN "menu:1:1" is already there and would spoil
        // the check for it after the failed join.
        const auto before = actions.log.size();
        c.join(room);
        const std::vector<std::string> after(actions.log.begin() + static_cast<std::ptrdiff_t>(before),
                                             actions.log.end());
        EXPECT_NE(std::find(after.begin(), after.end(), "join:1"), after.end());
        EXPECT_NE(std::find(after.begin(), after.end(), "hangup:1"), after.end());
        EXPECT_NE(std::find(after.begin(), after.end(), "leave:1"), after.end()) << "left in the mix";
        EXPECT_EQ(std::find(after.begin(), after.end(), "menu:1:1"), after.end()) << "announced as placed";
        EXPECT_EQ(room.participant(1), nullptr);
        EXPECT_EQ(room.getParticipantCount(), 0);
        EXPECT_TRUE(room.sessionsInMix().empty());
        EXPECT_EQ(actions.slots, 0) << "the server-wide slot was kept";
        room.onClosed(1); // the library's report of the call's end changes nothing more
        // A second release for the same call would make this -1.
        EXPECT_EQ(actions.slots, 0);
    }
}

TEST_F(Calls, theRoomPinAdmitsOnlyTheRightEntry)
{
    RoomCalls room(settings("1234"), mActions);
    room.registered = true;
    connect(room, 1, "sip:100@acme.example");
    EXPECT_EQ(room.participant(1)->state, CallState::WaitingPin);
    // Adding and joining are separate requests: a caller who still owes the PIN is added, and
    // joined follows with the right entry.
    EXPECT_TRUE(mActions.saw("add:1"));
    EXPECT_TRUE(mActions.saw("file:1:res/ENGLISH/conf-getpin.wav"));
    // Whether the star is dropped, kept or clears what came before, this entry is not 1234.
    keys(room, 1, "12*35#");
    EXPECT_EQ(room.participant(1)->state, CallState::WrongPin);
    EXPECT_TRUE(mActions.saw("file:1:res/ENGLISH/conf-invalidpinforconf.wav"));
    EXPECT_FALSE(room.participant(1)->joined);
    keys(room, 1, "1234#"); // the buffer started empty again
    EXPECT_EQ(room.participant(1)->state, CallState::InConference);
    EXPECT_TRUE(room.participant(1)->joined);
    EXPECT_TRUE(mActions.saw("join:1"));
    EXPECT_EQ(room.participant(1)->menuState, 1);
}

TEST_F(Calls, aPartyTheRoomCalledSkipsThePinAndReportsItsProgress)
{
    RoomCalls room(settings("1234"), mActions);
    room.registered = true;
    ASSERT_TRUE(room.invite("200"));
    // The number finds the call before an address is known. Here 0 means placed with nothing heard
    // back, and it is also the answer once the call is over; 1 is ringing, 2 answered and 5
    // connected.
    EXPECT_EQ(room.getInviteStatus("200"), 0);
    room.onRinging(50);
    EXPECT_EQ(room.getInviteStatus("200"), 1);
    room.onAnswered(50, "sip:200@acme.example");
    EXPECT_EQ(room.getInviteStatus("200"), 2);
    room.onConnected(50);
    EXPECT_EQ(room.getInviteStatus("200"), 5);
    EXPECT_FALSE(mActions.saw("add:50"));
    room.onClosed(50);
    EXPECT_EQ(room.getInviteStatus("200"), 0);
    EXPECT_EQ(mActions.slots, 0);
}

TEST_F(Calls, onlyCallersAskedForThePinKeyIt)
{
    RoomCalls room(settings("1234"), mActions);
    room.registered = true;
    // A party the room called, connected and waiting the moment before it joins.
    ASSERT_TRUE(room.invite("200"));
    room.onAnswered(50, "sip:200@acme.example");
    room.onConnected(50);
    // If the room compared his entry, the bare pound key would hand in an empty, wrong PIN.
    keys(room, 50, "#");
    EXPECT_EQ(room.participant(50)->state, CallState::InConference);
    EXPECT_EQ(room.getInviteStatus("200"), 5);
    EXPECT_FALSE(mActions.saw("file:50:res/ENGLISH/conf-invalidpinforconf.wav")) << "told his PIN is wrong";

    // A caller at the PIN prompt when the room's PIN is taken away.
    connect(room, 1, "sip:100@acme.example");
    ASSERT_EQ(room.participant(1)->state, CallState::WaitingPin);
    room.setSettings(settings(""));
    // The PIN he was asked for is gone, so the bare pound key has to let him in.
    keys(room, 1, "#");
    EXPECT_TRUE(room.participant(1)->joined) << "left at the prompt of a room without a PIN";
    EXPECT_EQ(room.participant(1)->state, CallState::InConference);
    EXPECT_TRUE(mActions.saw("join:1"));
}

TEST_F(Calls, theAdminPinOpensTheAdministratorMenuWhichLocksTheRoom)
{
    RoomCalls room(settings(""), mActions);
    room.registered = true;
    connect(room, 1, "sip:100@acme.example");
    ASSERT_TRUE(room.joinToConference(1));
    // Each key is read in the menu state the earlier ones left, so these steps depend on their
    // order.
    keys(room, 1, "*");
    EXPECT_EQ(room.participant(1)->menuState, 2);
    keys(room, 1, "*"); // replays the participant menu
    EXPECT_EQ(std::count(mActions.log.begin(), mActions.log.end(), "menu:1:2"), 2);
    keys(room, 1, "4");
    EXPECT_EQ(room.participant(1)->menuState, 7); // no meaning, menu stays open
    keys(room, 1, "8");
    EXPECT_EQ(room.participant(1)->menuState, 4);
    keys(room, 1, "776#");
    EXPECT_EQ(room.participant(1)->menuState, 5);
    EXPECT_FALSE(room.participant(1)->admin);
    // State 5 takes another entry without 8 being chosen again, and the rejected 776 must not be
    // part of it.
    keys(room, 1, "777#");
    EXPECT_EQ(room.participant(1)->menuState, 6);
    EXPECT_TRUE(room.participant(1)->admin);
    keys(room, 1, "*5");
    EXPECT_EQ(room.participant(1)->menuState, 14);
    EXPECT_TRUE(mActions.saw("lock:0"));
    // A star goes ahead of each choice. In the administrator menu 7 starts recording and 8 stops
    // it, whereas 8 in the participant menu asks for the administrator PIN.
    keys(room, 1, "*7*8*9");
    EXPECT_TRUE(mActions.saw("record:0"));
    EXPECT_TRUE(mActions.saw("unrecord:0"));
    EXPECT_EQ(room.participant(1)->menuState, 20);
}

TEST_F(Calls, withoutAnAdminPinNobodyBecomesAdministrator)
{
    auto s = settings("");
    s.adminPin.clear();
    RoomCalls room(s, mActions);
    room.registered = true;
    connect(room, 1, "100");
    ASSERT_TRUE(room.joinToConference(1));
    // The star opens the menu, 8 asks for the PIN and the pound key hands in nothing. That equals
    // the empty admin PIN, so a plain comparison would make the caller administrator.
    keys(room, 1, "*8#");
    EXPECT_EQ(room.participant(1)->menuState, 5);
    EXPECT_FALSE(room.participant(1)->admin);
}

TEST_F(Calls, theParticipantMenuCallsANumber)
{
    RoomCalls room(settings(""), mActions);
    room.registered = true;
    connect(room, 1, "100");
    ASSERT_TRUE(room.joinToConference(1));
    // The star opens the menu, 3 chooses calling, 201 is the number and the pound key places the
    // call; the menu is closed afterwards.
    keys(room, 1, "*3201#");
    EXPECT_TRUE(mActions.saw("call:50:201"));
    EXPECT_EQ(room.participant(1)->menuState, 0);
    ASSERT_NE(room.participant(50), nullptr);
    EXPECT_TRUE(room.participant(50)->invited);
}

TEST_F(Calls, keysThatNeverEndKeepOnlyTheLatestDigits)
{
    RoomCalls room(settings("1234"), mActions);
    room.registered = true;
    connect(room, 1, "100");
    std::string typed;
    for (int i = 0; i < 1000; ++i) {
        // The digits run 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and repeat. Neighbours differ, so a buffer
        // that is off by one key does not match the expected tail.
        typed += static_cast<char>('0' + (i * 7) % 10);
    }
    keys(room, 1, typed); // waiting for the PIN
    EXPECT_EQ(room.participant(1)->digits, typed.substr(typed.size() - RoomCalls::kMaxDigits));
    // The first pound key ends the long entry as a wrong PIN, so 1234 is then read by itself.
    keys(room, 1, "#1234#");
    ASSERT_TRUE(room.participant(1)->joined);
    keys(room, 1, typed); // in the room, where digits wait for a menu
    EXPECT_EQ(room.participant(1)->digits, typed.substr(typed.size() - RoomCalls::kMaxDigits));
    // Digits left from before the menu must not run into the number.
    keys(room, 1, "*3201#");
    EXPECT_TRUE(mActions.saw("call:50:201"));
}

TEST_F(Calls, muteRemoveAndListByNumber)
{
    RoomCalls room(settings(""), mActions);
    room.registered = true;
    connect(room, 1, "sip:100@acme.example:5060");
    connect(room, 2, "101");
    std::map<std::string, bool> list;
    EXPECT_EQ(room.listParticipants(list), 2);
    // The port is cut from the first caller's address and the domain is added to the second's bare
    // number. The value tells whether he is muted.
    EXPECT_EQ(list, (std::map<std::string, bool>{{"100@acme.example", false}, {"101@acme.example", false}}));
    EXPECT_TRUE(room.toggleMute("100"));
    // Emptied so that the entry must come from this listing; a missing one would be created as
    // false by operator[] and fail the check.
    list.clear();
    (void)room.listParticipants(list);
    EXPECT_TRUE(list["100@acme.example"]);
    EXPECT_TRUE(room.toggleMute("100"));
    EXPECT_FALSE(room.participant(1)->muted);
    EXPECT_FALSE(room.toggleMute("999"));
    EXPECT_TRUE(room.removeAttendee("101"));
    EXPECT_TRUE(mActions.saw("hangup:2"));
    EXPECT_TRUE(mActions.saw("leave:2"));
    EXPECT_EQ(room.participant(2), nullptr);
    EXPECT_FALSE(room.removeAttendee("101"));
}

TEST_F(Calls, hangingUpAllEndsCallsWithoutAnAddressToo)
{
    RoomCalls room(settings(""), mActions);
    room.registered = true;
    connect(room, 1, "100");
    ASSERT_TRUE(room.invite("201")); // not answered: no address yet
    EXPECT_EQ(mActions.slots, 2);
    // Going by address would pass over call 50 and keep its slot, so the count has to fall from 2
    // to 0.
    room.hangUpAll();
    EXPECT_EQ(mActions.slots, 0);
    EXPECT_TRUE(mActions.saw("hangup:50"));
    EXPECT_EQ(room.getInviteStatus("201"), 0);
}

TEST_F(Calls, numberNormalisation)
{
    auto s = settings("");
    RoomCalls room(s, mActions);
    // The first room keeps its own settings, so its cases still expect acme.example.
    s.userDomain.clear();
    RoomCalls noDomain(s, mActions);
    // A bare number gets the domain, or the server's address when there is no domain. The "sip:"
    // prefix and the port are cut, 5080 as well as 5060. "host:5060" has no "@" and gives an empty
    // result, like the empty text.
    const struct {
        const RoomCalls* room;
        const char* in;
        const char* out;
    } cases[] = {{&room, "100", "100@acme.example"},
                 {&noDomain, "100", "100@10.0.0.1"},
                 {&room, "sip:100@host.example:5080", "100@host.example"},
                 {&room, "100@host.example", "100@host.example"},
                 {&room, "host:5060", ""},
                 {&room, "100@host.example:5060", "100@host.example"},
                 {&room, "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.room->normalizeUri(c.in), c.out) << c.in;
    }
}

/// The room's one join wait: due 300 ms after arming, once; arming again replaces the
/// wait, and the caller it replaced is handed back to join at once.
TEST(JoinTimerTest, aJoinIsDueOnceAfterItsDelayAndASecondArmingReplacesTheFirst)
{
    using namespace std::chrono_literals;
    // The time is passed in with each call, so the test steps through the delay without sleeping.
    JoinTimer timer;
    const auto start = JoinTimer::Clock::now();
    EXPECT_FALSE(timer.takeDue(start + 1h)) << "an idle timer has nobody to join";
    EXPECT_FALSE(timer.arm(7, start));
    EXPECT_FALSE(timer.takeDue(start + 299ms));
    EXPECT_EQ(timer.takeDue(start + 300ms), 7);
    EXPECT_FALSE(timer.takeDue(start + 301ms)) << "a wait is over only once";

    // Caller 7 was already taken, so this arming replaces nobody.
    EXPECT_FALSE(timer.arm(8, start + 1s));
    EXPECT_EQ(timer.arm(9, start + 1s + 100ms), 8) << "the replaced caller joins at once";
    // Caller 8 would have been due at 1.3 s; caller 9, armed at 1.1 s, is due at 1.4 s.
    EXPECT_FALSE(timer.takeDue(start + 1s + 300ms)) << "the new wait runs from its own arming";
    EXPECT_EQ(timer.takeDue(start + 1s + 400ms), 9);
}

} // namespace
