/*
 * Drives a CallQueue by hand, without a SIP stack: a test feeds it events through handleEvent,
 * calls secondTurn in place of a passing second, and reads from CountingLibrary what the queue
 * asked for. Tests with callers make the queue, bring it online and report the registration first,
 * because an unregistered queue refuses calls. Callers use small session numbers, while calls the
 * queue places itself are numbered from 50. What a caller hears is pulled frame by frame from the
 * audio source the queue gave the library.
 */
#include "callqueue/CallQueue.hpp"
#include "callqueue/tests/TestFiles.hpp"
#include "callqueue/tests/TestWav.hpp"
#include "common/util/testing/TempDir.hpp"
#include "sipua/events/SipEventType.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>

namespace {

using namespace Vantrel::callqueue;
using Vantrel::CQConfigure::CallQueueRoom;
using Vantrel::HostEvent;

/// Counts what the queue asks of the library; refuses accounts or registrations on request.
class CountingLibrary final : public SipLibrary {
public:
    std::int32_t initialize(EventHandler) override { return 0; }
    void uninitialize() override {}
    std::int32_t addAccount(const Account& account) override
    {
        last = account;
        // The first accepted account gets id 1, the next 2; a refusal returns a negative value and
        // leaves the count alone. The account is kept in `last` either way.
        return refuseAccount ? -3 : ++added;
    }
    std::int32_t registerAccount(std::int32_t) override { return refuseRegister ? 1 : 0; }
    void removeAccount(std::int32_t) override { ++removed; }
    // The comma operator counts the request and then returns 0, so unregistering succeeds here.
    // The recording methods below use the same form.
    std::int32_t unregisterAccount(std::int32_t) override { return ++unregistered, 0; }
    std::int32_t answerCall(std::int32_t session) override { return answered.push_back(session), 0; }
    std::int32_t rejectCall(std::int32_t session, int status) override
    {
        // 486 is SIP's "Busy Here": a refused caller hears busy, whether the lines are full or the
        // queue is not registered.
        EXPECT_EQ(status, 486);
        return rejected.push_back(session), 0;
    }
    std::int32_t hangUp(std::int32_t session) override { return hungUp.push_back(session), 0; }
    std::int32_t call(std::int32_t, const std::string& target) override
    {
        called.push_back(target);
        // Sessions follow the order of the calls: the first is 50 + 1 - 1 = 50, the second 51.
        // Tests feed events for these numbers, so changing the base breaks them.
        return lastSession = 50 + static_cast<int>(called.size()) - 1;
    }
    std::int32_t attendedRefer(std::int32_t session, std::int32_t replaced, const std::string& target) override
    {
        // Both sessions and the target go into one text, such as "50 replaces 2 for c2", so that
        // one comparison checks which call takes over which caller.
        refers.push_back(std::to_string(session) + " replaces " + std::to_string(replaced) + " for " + target);
        return 0;
    }
    std::int32_t sendAudioFrom(std::int32_t session, Vantrel::callqueue::AudioSource* source) override
    {
        // Only the pointer is kept. A later call for the same session replaces it, and heard()
        // reads through whatever was set last.
        sources[session] = source;
        return 0;
    }
    Account last;
    std::map<int, Vantrel::callqueue::AudioSource*> sources; // what writes each call's outgoing audio
    std::vector<int> answered, rejected, hungUp;
    std::vector<std::string> called, refers;
    int lastSession = 0;
    int unregistered = 0;
    int added = 0;
    int removed = 0;
    bool refuseAccount = false;
    bool refuseRegister = false;
};

CallQueueRoom room(std::int32_t maxCallers = 3)
{
    CallQueueRoom r;
    r.extensionNumber = "8001";
    r.ringGroupID = "700";
    r.maxCallers = maxCallers;
    return r;
}

class Queue : public testing::Test {
protected:
    using Frame = std::array<std::int16_t, 80>;

    /// The next 10 ms the queue writes to this call at 8000 Hz.
    static Frame heard(CountingLibrary& library, int session)
    {
        Frame samples;
        // Silence is 0, so the frame starts at -1: samples the source leaves unwritten then differ
        // from silence and fail the comparison.
        samples.fill(-1);
        library.sources[session]->fill(samples.data(), samples.size(), 8000);
        return samples;
    }
    static Frame filled(std::int16_t value)
    {
        Frame samples;
        samples.fill(value);
        return samples;
    }
    std::unique_ptr<CallQueue> make(const CallQueueRoom& r)
    {
        auto queue = std::make_unique<CallQueue>(100, mDir.path() + "/", false);
        SipLibrary::Account account;
        account.user = r.extensionNumber;
        account.domain = "example.org";
        queue->setAccount(account);
        queue->updateCallQueueRoom(r);
        return queue;
    }
    Vantrel::test::TempDir mDir{"cqqueue"};
    CountingLibrary mLibrary;
};

struct Online {
    // Becomes the name of the test case, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char* what;
    std::int32_t maxCallers;
    std::string ringGroup;
    bool library;
    bool refuseAccount;
    bool refuseRegister;
    bool online;
};

class GoesOnline : public Queue, public testing::WithParamInterface<Online> {};

TEST_P(GoesOnline, onlyWhenItCanWork)
{
    const auto& p = GetParam();
    auto r = room(p.maxCallers);
    r.ringGroupID = p.ringGroup;
    mLibrary.refuseAccount = p.refuseAccount;
    mLibrary.refuseRegister = p.refuseRegister;
    auto queue = make(r);
    // A missing library is passed as a null pointer, and online() has to answer false to it rather
    // than use it.
    EXPECT_EQ(queue->online(p.library ? &mLibrary : nullptr), p.online);
    if (p.refuseRegister) {
        EXPECT_EQ(mLibrary.removed, 1) << "an account whose REGISTER failed is removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoesOnline,
                         testing::Values(Online{"ok", 3, "700", true, false, false, true},
                                         Online{"no_lines", 0, "700", true, false, false, false},
                                         Online{"no_ring_group", 3, "", true, false, false, false},
                                         Online{"no_library", 3, "700", false, false, false, false},
                                         Online{"account_refused", 3, "700", true, true, false, false},
                                         Online{"register_refused", 3, "700", true, false, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The cap applies from both sides: 500 is cut to 200, and -1, read as unsigned, is far above the
// cap and is cut too. 7 passes unchanged.
TEST_F(Queue, linesAreCappedAt200)
{
    EXPECT_EQ(make(room(500))->maximumLines(), 200U);
    EXPECT_EQ(make(room(-1))->maximumLines(), 200U) << "a negative count is a large unsigned one";
    EXPECT_EQ(make(room(7))->maximumLines(), 7U);
}

HostEvent event(int type, int session = 0, const std::string& caller = "")
{
    HostEvent e;
    e.type = type;
    e.sessionId = session;
    e.caller = caller;
    // The name takes everything before the '@', scheme included: "sip:c2@h" gives "Name sip:c2"
    // and "c1@h:5060" gives "Name c1". The wait list tests expect these texts.
    e.callerDisplayName = caller.empty() ? "" : "Name " + caller.substr(0, caller.find('@'));
    return e;
}

/// A caller answered and connected: it joins the ready line at once (no intro prompt).
void callIn(CallQueue& queue, int session, const std::string& caller)
{
    queue.handleEvent(event(Vantrel::SIP_INVITE_INCOMING, session, caller));
    queue.handleEvent(event(Vantrel::SIP_INVITE_CONNECTED, session, caller));
}

// Follows the two lines through the whole test: sessions 2 and 3 fill them, closing 3 makes room
// for 5, and the final count of 2 is sessions 2 and 5. Losing the registration stops new callers
// only.
TEST_F(Queue, takesCallersOnlyWhenRegisteredAndWithinItsLines)
{
    auto queue = make(room(2));
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->handleEvent(event(Vantrel::SIP_INVITE_INCOMING, 1, "sip:a@h"));
    EXPECT_EQ(mLibrary.rejected, (std::vector<int>{1})) << "not registered yet";
    queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
    callIn(*queue, 2, "sip:b@h");
    callIn(*queue, 3, "sip:c@h");
    queue->handleEvent(event(Vantrel::SIP_INVITE_INCOMING, 4, "sip:d@h"));
    EXPECT_EQ(mLibrary.answered, (std::vector<int>{2, 3}));
    EXPECT_EQ(mLibrary.rejected, (std::vector<int>{1, 4})) << "lines full";
    queue->handleEvent(event(Vantrel::SIP_INVITE_CLOSED, 3, "sip:c@h"));
    callIn(*queue, 5, "sip:e@h");
    EXPECT_EQ(mLibrary.answered, (std::vector<int>{2, 3, 5})) << "a line is free again";
    queue->handleEvent(event(Vantrel::SIP_REGISTER_FAILURE));
    queue->handleEvent(event(Vantrel::SIP_INVITE_INCOMING, 6, "sip:f@h"));
    EXPECT_EQ(mLibrary.rejected, (std::vector<int>{1, 4, 6})) << "registration lost";
    EXPECT_EQ(queue->callerCount(), 2U) << "callers already answered stay";
}

TEST_F(Queue, waitListFollowsTheReadyLineAndAHandOverTakesTheOldest)
{
    auto r = room(5);
    r.ringStrategy = 1;
    auto queue = make(r);
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
    // Session 7 is answered but never connected. It takes up a line and counts in callerCount(),
    // yet stays out of the wait list and is not handed over.
    queue->handleEvent(event(Vantrel::SIP_INVITE_INCOMING, 7, "sip:c7@h:5060"));
    // Session 2 connects before session 1, so a list sorted by session number would come out
    // differently from one in order of connection.
    callIn(*queue, 2, "sip:c2@h");
    callIn(*queue, 1, "c1@h:5060");
    std::vector<std::pair<std::string, std::string>> list;
    queue->getWaitList(list);
    EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{{"c2@h", "Name sip:c2"}, {"c1@h", "Name c1"}}))
        << "a caller not yet connected is not listed; the order is the order of connection";
    const auto announcement = queue->positionAnnouncement(1);
    EXPECT_EQ(std::vector<std::string>(announcement.begin(), announcement.end()),
              (std::vector<std::string>{mDir.path() + "/your_at_position.wav", mDir.path() + "/2.wav"}));

    // The first turn rings the group for the ready callers; the second must not add a call while
    // that one is still ringing.
    queue->secondTurn();
    queue->secondTurn();
    ASSERT_EQ(mLibrary.called, (std::vector<std::string>{"700@example.org"})) << "one ring-group call at a time";
    // 50 is the queue's own call to the ring group, so this event means that an agent answered.
    // The hand-over is checked after the next turn.
    queue->handleEvent(event(Vantrel::SIP_INVITE_CONNECTED, 50));
    queue->secondTurn();
    EXPECT_EQ(mLibrary.refers, (std::vector<std::string>{"50 replaces 2 for c2"}));
    list.clear();
    queue->getWaitList(list);
    EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{{"c1@h", "Name c1"}}));

    // The agent's phone ends the leg before the transfer report comes: the other caller
    // keeps waiting, and the next turn rings the group again for it.
    queue->handleEvent(event(Vantrel::SIP_INVITE_CLOSED, 50));
    // This report arrives for a leg that is already closed. It must neither disturb the caller
    // still waiting nor count as a second hand-over.
    queue->handleEvent(event(Vantrel::SIP_ACTV_TRANSFER_SUCCESS, 50));
    queue->handleEvent(event(Vantrel::SIP_INVITE_CLOSED, 2));
    EXPECT_EQ(queue->callerCount(), 2U) << "c1 and the caller not yet connected";
    queue->secondTurn();
    EXPECT_EQ(mLibrary.called.size(), 2U);

    // Nobody answers the ring group: the waits end.
    queue->handleEvent(event(Vantrel::SIP_INVITE_FAILURE, mLibrary.lastSession));
    // The failed call was the second one, session 51. Its failure ends the wait of session 7 as
    // well, though that caller never became ready.
    EXPECT_EQ(queue->callerCount(), 0U);
    EXPECT_EQ(mLibrary.hungUp, (std::vector<int>{1, 7}));
}

// The second caller hangs up while the ring group rings for it and the first caller's
// hand-over is under way: only the ringing call is let go, the agent's call finishes the
// transfer and ends with the caller's call it replaced.
TEST_F(Queue, callsNoLongerNeededAreReleasedButNotTheOneCarryingAHandOver)
{
    auto r = room(5);
    r.ringStrategy = 1;
    auto queue = make(r);
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
    callIn(*queue, 1, "sip:c1@h");
    callIn(*queue, 2, "sip:c2@h");
    // Rings the group as session 50 for the first caller. Once it is connected, the next turn
    // refers it to replace session 1, and the turn after that rings the group again as session 51,
    // since a hand-over under way does not hold up the next caller.
    queue->secondTurn();
    queue->handleEvent(event(Vantrel::SIP_INVITE_CONNECTED, 50));
    queue->secondTurn();
    ASSERT_EQ(mLibrary.refers, (std::vector<std::string>{"50 replaces 1 for c1"}));
    queue->secondTurn();
    ASSERT_EQ(mLibrary.called.size(), 2U) << "the group rings again for the second caller";

    queue->handleEvent(event(Vantrel::SIP_INVITE_CLOSED, 2));
    // With caller 2 gone, the only caller left is already being handed over, so nobody needs
    // session 51. Session 50 must survive this turn: hanging it up would break off the transfer it
    // carries.
    queue->secondTurn();
    EXPECT_EQ(mLibrary.hungUp, (std::vector<int>{51})) << "the agent's call of the hand-over stays";
    // No transfer report comes in this test; the end of the replaced call alone has to release the
    // agent's leg.
    queue->handleEvent(event(Vantrel::SIP_INVITE_CLOSED, 1));
    EXPECT_EQ(mLibrary.hungUp, (std::vector<int>{51, 50})) << "it ends with the caller's call it replaced";
    EXPECT_EQ(queue->callerCount(), 0U);
    queue->secondTurn();
    EXPECT_EQ(mLibrary.called.size(), 2U) << "nobody waits: the group is not rung";
}

TEST_F(Queue, holdMusicWrittenOrReplacedAfterTheCallerWasPutOnHoldIsPlayedAfterATurn)
{
    auto r = room();
    r.onholdMusic = "hold.wav";
    r.onholdMusicdiskname = "H.wav";
    auto queue = make(r);
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
    callIn(*queue, 1, "sip:a@h");
    ASSERT_NE(mLibrary.sources[1], nullptr) << "the queue writes the caller's audio";
    const auto frame = [&] { return heard(mLibrary, 1); };
    // Frame{} is all zeros. Since heard() starts from -1, this also shows that the source really
    // wrote the silence.
    EXPECT_EQ(frame(), Frame{}) << "no music on disk yet: silence";

    // Two frames of music.
    const std::string hold = mDir.file("H.wav");
    Vantrel::callqueue::test::writeWav(hold, 1000, 160);
    EXPECT_EQ(frame(), Frame{}) << "the frame path does not look at the disk";
    // Only the turn looks for changes on disk, so a new file is heard after the next secondTurn()
    // and not before it.
    queue->secondTurn();
    EXPECT_EQ(frame(), filled(1000)) << "uploaded after the caller was put on hold: played after a turn";
    EXPECT_EQ(frame(), filled(1000));

    // The new music has the same 160 samples as the old, so its length cannot give the change
    // away. touchLater has to come before the turn that must notice it.
    Vantrel::callqueue::test::writeWav(hold, -2000, 160);
    Vantrel::callqueue::test::touchLater(hold);
    EXPECT_EQ(frame(), filled(1000));
    queue->secondTurn();
    // The loop is two frames long. The frame read before the turn was its first and this one is
    // its second, so the switch to -2000 falls exactly on the loop's end.
    EXPECT_EQ(frame(), filled(1000)) << "the loop under way ends first";
    EXPECT_EQ(frame(), filled(-2000)) << "then the replaced file";
    EXPECT_EQ(frame(), filled(-2000));
    EXPECT_EQ(queue->callerCount(), 1U);
}

// Announcements turned on reach the callers answered afterwards: one answered before has
// no interval of its own and would be told its position anew at every turn.
TEST_F(Queue, announcementsTurnedOnReachOnlyTheCallersAnsweredAfterwards)
{
    auto r = room(5);
    r.maxWaitTime = 60;
    auto queue = make(r);
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
    // Session 1 is answered while announcements are off, session 2 after the update below turns
    // them on; the difference between the two is what the test is about.
    callIn(*queue, 1, "sip:a@h");
    r.enableAnnouncePosition = true;
    r.announcePositionInterval = 2;
    queue->updateCallQueueRoom(r);
    callIn(*queue, 2, "sip:b@h");
    // Each file is 80 samples, exactly one frame, so one read hears one whole file. The levels
    // tell them apart: 1000 is the introduction, 2000 is position 2, and 3000 would mean that
    // position 1 was announced.
    Vantrel::callqueue::test::writeWav(mDir.file("your_at_position.wav"), 1000, 80);
    Vantrel::callqueue::test::writeWav(mDir.file("1.wav"), 3000, 80);
    Vantrel::callqueue::test::writeWav(mDir.file("2.wav"), 2000, 80);
    // With an interval of 2, turns 1 and 3 are silent for session 2. On turns 2 and 4 it hears
    // 1000, then 2000, then silence again, as no hold music is set.
    for (int turn = 1; turn <= 4; ++turn) {
        queue->secondTurn();
        EXPECT_EQ(heard(mLibrary, 1), Frame{}) << "turn " << turn << ": the caller answered before is told nothing";
        if (turn % 2 == 0) {
            EXPECT_EQ(heard(mLibrary, 2), filled(1000)) << "turn " << turn << ": every 2 s";
            EXPECT_EQ(heard(mLibrary, 2), filled(2000)) << "its position";
        }
        EXPECT_EQ(heard(mLibrary, 2), Frame{}) << "turn " << turn;
    }
    EXPECT_EQ(queue->callerCount(), 2U);
}

TEST_F(Queue, holdMusicWrittenWhileTheQueueIsNotRegisteredReachesTheCallersStillOnHold)
{
    struct Case {
        const char* what;
        std::int16_t before; // the music when the caller is put on hold; 0: no file yet
    };
    const Case cases[] = {{"uploaded", 0}, {"replaced", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh library for each case keeps the recorded calls apart. It is declared before the
        // queue so that it outlives it.
        CountingLibrary library;
        auto r = room();
        r.onholdMusic = "hold.wav";
        // Both cases share mDir, so each has a file name of its own; otherwise the second would
        // start with the music the first left behind.
        r.onholdMusicdiskname = std::string(c.what) + ".wav";
        auto queue = make(r);
        ASSERT_TRUE(queue->online(&library));
        queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
        const std::string hold = mDir.file(r.onholdMusicdiskname);
        if (c.before != 0) {
            Vantrel::callqueue::test::writeWav(hold, c.before, 160);
        }
        callIn(*queue, 1, "sip:a@h");
        ASSERT_NE(library.sources[1], nullptr);
        const auto frame = [&] { return heard(library, 1); };
        // This read uses up the first half of the two-frame loop in the "replaced" case, which
        // leaves exactly one old frame to be heard after the turn. In the "uploaded" case `before`
        // is 0, so silence is expected.
        EXPECT_EQ(frame(), filled(c.before));

        queue->handleEvent(event(Vantrel::SIP_REGISTER_FAILURE));
        ASSERT_FALSE(queue->registered());
        Vantrel::callqueue::test::writeWav(hold, -2000, 160);
        Vantrel::callqueue::test::touchLater(hold);
        // A turn without a registration still refreshes the hold music, because callers answered
        // earlier go on listening. It does not ring the group, even though a ready caller is
        // waiting.
        queue->secondTurn();
        EXPECT_TRUE(library.called.empty()) << "the rest of the turn waits for the registration";
        if (c.before != 0) {
            EXPECT_EQ(frame(), filled(c.before)) << "the loop under way ends first";
        }
        // With no old loop to finish, the "uploaded" case reaches this line directly and has to
        // hear the new file in its first frame after the turn.
        EXPECT_EQ(frame(), filled(-2000)) << "the file written meanwhile, without a registration";
        EXPECT_EQ(frame(), filled(-2000));
        EXPECT_EQ(queue->callerCount(), 1U);
    }
}

TEST_F(Queue, normalizesAddresses)
{
    auto queue = make(room());
    // A bare number gets the account's domain, and the scheme and port are dropped. Only a bare
    // number is completed that way: "sip:1001" has a scheme but no host and gives an empty text,
    // as "tel:1001" does.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"8000", "8000@example.org"}, {"sip:1001@host:5060", "1001@host"}, {"tel:1001", ""},
        {"1001@host:5060", "1001@host"}, {"1001@host", "1001@host"}, {"sips:1001@host", "1001@host"},
        {"a@h:5060", "a@h"}, {"sip:1001", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(queue->normalizeUri(in), out) << in;
    }
}

// The caller's address, whatever its scheme or the length of its parts, is what the wait
// list shows and what the REFER of the hand-over names; the ring group's port is dialled.
TEST_F(Queue, aHandOverNamesTheCallerUnderItsOwnScheme)
{
    struct Case {
        // `listed` drops scheme and port, while `refer` depends on the scheme: a sip: caller or
        // one without a scheme is named by its user alone, a sips: caller by its full address with
        // the port. `dialled` keeps the port of the ring group, as in "700@pbx:5070".
        std::string caller, ringGroup, listed, dialled, refer;
    };
    const Case cases[] = {
        {"sip:c2@h:5060", "700", "c2@h", "700@example.org", "50 replaces 2 for c2"},
        {"sips:c2@h:5061", "700", "c2@h", "700@example.org", "50 replaces 2 for sips:c2@h:5061"},
        {"a@h:5060", "sip:700@pbx:5070", "a@h", "700@pbx:5070", "50 replaces 2 for a"},
    };
    for (const auto& c : cases) {
        // A new library starts numbering calls at 50 again, which each case's expected text and
        // the connect event below rely on.
        CountingLibrary library;
        auto r = room();
        r.ringGroupID = c.ringGroup;
        auto queue = make(r);
        ASSERT_TRUE(queue->online(&library));
        queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
        callIn(*queue, 2, c.caller);
        std::vector<std::pair<std::string, std::string>> list;
        queue->getWaitList(list);
        ASSERT_EQ(list.size(), 1U) << c.caller;
        EXPECT_EQ(list.front().first, c.listed) << c.caller;
        queue->secondTurn();
        EXPECT_EQ(library.called, std::vector<std::string>{c.dialled}) << c.caller;
        queue->handleEvent(event(Vantrel::SIP_INVITE_CONNECTED, 50));
        queue->secondTurn();
        EXPECT_EQ(library.refers, std::vector<std::string>{c.refer}) << c.caller;
        queue->offline();
    }
}

// Another queue may play the same file: removing it is left to the manager, which knows
// every record (ManagerRpcPromptFiles).
TEST_F(Queue, takingNewPromptFilesRemovesNoneOfTheOldOnes)
{
    auto r = room();
    r.onholdMusicdiskname = "old.wav";
    r.introPromptFilediskname = "intro.wav";
    auto queue = make(r);
    Vantrel::callqueue::test::writeText(mDir.file("old.wav"), "x");
    Vantrel::callqueue::test::writeText(mDir.file("intro.wav"), "x");
    // Covers both ways a file name can go: the music is replaced by another name, the intro is
    // cleared. The queue has never been online here, so the update alone is tested.
    r.onholdMusicdiskname = "new.wav";
    r.introPromptFilediskname = "";
    queue->updateCallQueueRoom(r);
    EXPECT_TRUE(std::filesystem::exists(mDir.file("old.wav")));
    EXPECT_TRUE(std::filesystem::exists(mDir.file("intro.wav")));
}

TEST_F(Queue, offlineHangsUpUnregistersAndRemovesTheAccount)
{
    auto queue = make(room());
    ASSERT_TRUE(queue->online(&mLibrary));
    queue->handleEvent(event(Vantrel::SIP_REGISTER_SUCCESS));
    callIn(*queue, 1, "sip:a@h");
    // Destroying the queue must do the whole shutdown by itself, since offline() is not called
    // first. The counts of 1 also show that nothing is released twice.
    queue.reset();
    EXPECT_EQ(mLibrary.hungUp, (std::vector<int>{1}));
    EXPECT_EQ(mLibrary.unregistered, 1);
    EXPECT_EQ(mLibrary.removed, 1);
}

} // namespace
