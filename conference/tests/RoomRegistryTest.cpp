/*
 * Runs the whole conference core against a configuration file in a temporary folder and a fake SIP
 * library, and checks which rooms are live, stored and reported. The usual path is to write the
 * file, build the core, call initSdk to bring the rooms online, and then send registrations or
 * call events under the account id the library gave out. The fake library's state is shared with
 * the test, which reads accounts, placed calls, answers and streams from it. Events passed to
 * onEvent are handled on another thread, so their effects are waited for; holding the rooms lock
 * keeps that thread back and lets a test fill the queue.
 */
#include "conference/VantrelMcu.hpp"
#include "conference/tests/ConferenceTestFiles.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sipua/events/SipEventType.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <functional>

namespace {

using namespace Vantrel::conference;
using namespace Vantrel::conference::test;
using namespace std::chrono_literals;

class RoomRegistry : public testing::Test {
protected:
    // The file is written before the core is built, and nothing goes online until the test calls
    // initSdk. With accepting false the core gets a library that cannot be used, so rooms are
    // stored but never live. The fake library takes the mSip of this moment, so a test that wants
    // a fresh state must replace it first.
    std::unique_ptr<VantrelMcu> core(const std::string& config, bool accepting = true)
    {
        writeFile(mFolder.path() / "conf.json", config);
        CoreOptions options;
        options.configFile = (mFolder.path() / "conf.json").string();
        options.iniPath = (mFolder.path() / "system.ini").string();
        options.resourceFolder = (mFolder.path() / "res/").string();
        options.logBase.clear();
        std::unique_ptr<SipLibrary> library = accepting ? std::make_unique<AcceptingSipLibrary>(mSip)
                                                        : makeAbsentSipLibrary();
        return std::make_unique<VantrelMcu>(options, std::move(library));
    }
    std::size_t accounts()
    {
        // The core may change this state from its own threads, so the size is read under the lock
        // and returned as a copy.
        std::lock_guard lock(mSip->mutex);
        return mSip->accounts.size();
    }
    /// The id of the one account the library holds; 0 when it holds none or several.
    std::int32_t onlyAccount()
    {
        std::lock_guard lock(mSip->mutex);
        return mSip->accounts.size() == 1 ? mSip->accounts.begin()->first : 0;
    }
    // The user id is the account of the room the event is for, and the session id is the call. The
    // caller is the same for all; a test that needs a callee sets it afterwards.
    static Vantrel::HostEvent hostEvent(int type, std::int32_t userId, std::int32_t sessionId)
    {
        Vantrel::HostEvent e;
        e.type = type;
        e.userId = userId;
        e.sessionId = sessionId;
        e.caller = "sip:101@acme.example";
        return e;
    }
    /// Called with the rooms lock held: the event thread waits for it in the first event it
    /// takes, so these events of no room fill the queue (500) behind that one.
    static void fillEventQueue(VantrelMcu& mcu, std::int32_t account)
    {
        // The waiting thread has taken at most one event off the queue, so 600 are more than
        // enough for its 500 places. Adding 1000 to the account gives an id that belongs to no
        // room.
        for (int i = 0; i < 600; ++i) {
            mcu.onEvent(hostEvent(Vantrel::SIP_RECV_DTMF_TONE, account + 1000, 1));
        }
    }
    static MCURoom record(const std::string& number)
    {
        MCURoom room;
        room.conferenceRoom = number;
        room.conferenceRoomPassword = "pw";
        room.maxLines = 4;
        room.user = "acme";
        return room;
    }
    Vantrel::rpc::testkit::TempFolder mFolder{"confreg"};
    // Shared with the library inside the core, so what the library was asked to do can be read
    // here while the core runs.
    std::shared_ptr<AcceptingSipLibrary::State> mSip = std::make_shared<AcceptingSipLibrary::State>();
};

TEST_F(RoomRegistry, theRoomLimitIsCheckedOncePerTenant)
{
    // The limit is 2, yet all three rooms of "acme" go online: the count is compared before a
    // tenant's rooms are started, not before each room. At "beta" 3 rooms are live, so room 400
    // stays out.
    auto mcu = core(configFile({{"acme", {roomObject("300"), roomObject("301"), roomObject("302")}},
                                {"beta", {roomObject("400", "beta")}}},
                               2));
    mcu->initSdk();
    EXPECT_EQ(mcu->roomsOnline(), 3);
    EXPECT_EQ(accounts(), 3u);
    std::string text;
    EXPECT_EQ(mcu->describeRoom("beta", "400", text), -1);
    EXPECT_EQ(text, R"({"err_code":5044001,"msg":"Conference Room Extension incorrect"})");

    mcu->removeTenantRooms("acme");
    EXPECT_EQ(mcu->roomsOnline(), 0);
    EXPECT_EQ(accounts(), 0u); // every room's account left the library
}

TEST_F(RoomRegistry, accountsRegisterWithTheServerAndTenantDomain)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}));
    mcu->initSdk();
    // Declared after the core, so it is released before the core is destroyed; a library call made
    // during that destruction would otherwise wait for this thread's own lock.
    std::lock_guard lock(mSip->mutex);
    ASSERT_EQ(mSip->accounts.size(), 1u);
    const auto& account = mSip->accounts.begin()->second;
    EXPECT_EQ(account.user, "300");
    EXPECT_EQ(account.password, "secret");
    EXPECT_EQ(account.domain, "acme.example");
    EXPECT_EQ(account.server, "10.0.0.1");
    EXPECT_EQ(account.port, 5060u);
    EXPECT_FALSE(account.tcp);
}

TEST_F(RoomRegistry, withoutASipServerNoRoomGoesOnline)
{
    // The last argument is the SIP server. When it is empty the library is not even initialised,
    // which the count of 0 below shows.
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}, 20, ""));
    mcu->initSdk();
    EXPECT_EQ(mcu->roomsOnline(), 0);
    EXPECT_EQ(mSip->initializations, 0);
}

TEST_F(RoomRegistry, aRoomThatCannotGoOnlineIsKeptForTheNextReload)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}), false);
    mcu->initSdk();
    EXPECT_EQ(mcu->roomsOnline(), 0);
    // The room is written to the configuration and the file although it cannot go online, so being
    // stored and being live are separate states.
    mcu->addRoom("acme", record("301"), false, true);
    EXPECT_EQ(mcu->roomsOnline(), 0);
    {
        // The configuration is shared with the core's threads and is read under the rooms lock.
        // The block releases it before the core is called again.
        std::lock_guard lock(mcu->roomsLock());
        std::int32_t id = 0;
        EXPECT_TRUE(mcu->config().findRoomId("acme", "300", id));
        EXPECT_TRUE(mcu->config().findRoomId("acme", "301", id));
    }
    EXPECT_NE(readFile(mFolder.path() / "conf.json").find(R"("conferenceRoom":"301")"), std::string::npos);
    std::string text;
    // Being stored is not enough for a listing: a room that is not live answers -1.
    EXPECT_EQ(mcu->listParticipants("acme", "301", text), -1);
}

TEST_F(RoomRegistry, removingARoomThatIsNotLiveTakesItOutOfTheFile)
{
    // Without a library no room goes online; the stored rooms wait for the next reload.
    auto mcu = core(configFile({{"acme", {roomObject("300"), roomObject("301")}}}), false);
    mcu->initSdk();
    ASSERT_EQ(mcu->roomsOnline(), 0);
    // Removal has to work on the stored record too, not just on a live room.
    mcu->removeRoom("acme", "300");
    {
        std::lock_guard lock(mcu->roomsLock());
        std::int32_t id = 0;
        EXPECT_FALSE(mcu->config().findRoomId("acme", "300", id)) << "a removed room comes back at the next reload";
        EXPECT_TRUE(mcu->config().findRoomId("acme", "301", id));
    }
    // The file is read back as well, since a change in memory alone would be lost at the next
    // start.
    const auto written = readFile(mFolder.path() / "conf.json");
    EXPECT_EQ(written.find(R"("conferenceRoom":"300")"), std::string::npos);
    EXPECT_NE(written.find(R"("conferenceRoom":"301")"), std::string::npos);
}

TEST_F(RoomRegistry, statusOfARoomNotYetRegistered)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}));
    mcu->initSdk();
    std::string text;
    ASSERT_EQ(mcu->describeRoom("acme", "300", text), 0);
    // The whole text is compared, so the order and spelling of the fields are fixed too. The room
    // is live, which makes the result 0, but no registration was reported, which makes it
    // "offline".
    EXPECT_EQ(text, R"({"room_number":"300","room_pin":"1234","subject":"Weekly","admin_pin":"9999","mode":"VEDIO",)"
                    R"("layout":4,"resolution":"CIF","bitrate":512,"framerate":10,"language":"ENGLISH",)"
                    R"("status":"offline","recording":false,"locked":false,"muted":false,"participants":0,)"
                    R"("max_participants":8})");
    ASSERT_EQ(mcu->listParticipants("acme", "300", text), 0);
    EXPECT_EQ(text, R"({"count":0,"participants":[]})");
    ASSERT_EQ(mcu->inviteStatus("acme", "300", "101", text), 0);
    // Number 101 was never called. A call that was placed and has had no reply gives the same
    // text, so it does not tell the two apart.
    EXPECT_EQ(text, R"({"InviteStatus":"INVITE_FAILED"})");
}

TEST_F(RoomRegistry, addingAConfiguredRoomThatIsNotLiveReplacesItsRecord)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}));
    mcu->initSdk();
    // Takes the rooms offline but leaves their records in the configuration, where the next lookup
    // still finds room 300.
    mcu->removeAllRooms(); // configured, no longer live
    std::int32_t oldId = 0;
    {
        std::lock_guard lock(mcu->roomsLock());
        ASSERT_TRUE(mcu->config().findRoomId("acme", "300", oldId));
    }
    auto room = record("300");
    room.theme = "new";
    mcu->addRoom("acme", room, true, true);
    EXPECT_EQ(mcu->roomsOnline(), 1);
    std::lock_guard lock(mcu->roomsLock());
    std::int32_t newId = 0;
    ASSERT_TRUE(mcu->config().findRoomId("acme", "300", newId));
    // The old record is replaced, not edited: the room has a new id, and with a single record
    // left, the old id finds nothing.
    EXPECT_NE(newId, oldId);
    EXPECT_EQ(mcu->config().rooms["acme"].size(), 1u);
    EXPECT_NE(readFile(mFolder.path() / "conf.json").find(R"("theme":"new")"), std::string::npos);
}

TEST_F(RoomRegistry, aLiveRoomChangesOnlyWhenAnUpdateIsAsked)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}));
    mcu->initSdk();
    auto room = record("300");
    room.roomPin = "5555";
    // The last argument asks for the update. Without it a live room keeps its settings, here the
    // PIN 1234.
    mcu->addRoom("acme", room, true, false);
    std::string text;
    ASSERT_EQ(mcu->describeRoom("acme", "300", text), 0);
    EXPECT_NE(text.find(R"("room_pin":"1234")"), std::string::npos);
    mcu->addRoom("acme", room, true, true);
    ASSERT_EQ(mcu->describeRoom("acme", "300", text), 0);
    EXPECT_NE(text.find(R"("room_pin":"5555")"), std::string::npos);
    EXPECT_EQ(mcu->roomsOnline(), 1);
}

TEST_F(RoomRegistry, atTheRoomLimitEvenAnUpdateChangesNothing)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}, 1));
    mcu->initSdk();
    auto room = record("300");
    room.roomPin = "5555";
    // One live room already meets the limit of 1, and that is checked before the room is looked
    // at. An update is therefore refused although it would add no room.
    EXPECT_EQ(mcu->addRoom("acme", room, true, true), kRoomLimitReached);
    EXPECT_EQ(mcu->addRoom("acme", record("301"), false, true), kRoomLimitReached);
    std::string text;
    ASSERT_EQ(mcu->describeRoom("acme", "300", text), 0);
    EXPECT_NE(text.find(R"("room_pin":"1234")"), std::string::npos);
    EXPECT_EQ(mcu->roomsOnline(), 1);
}

TEST_F(RoomRegistry, removingARoomTakesItOutOfTheFileAndTheLibrary)
{
    auto mcu = core(configFile({{"acme", {roomObject("300"), roomObject("301")}}}));
    mcu->initSdk();
    mcu->removeRoom("acme", "300");
    EXPECT_EQ(mcu->roomsOnline(), 1);
    EXPECT_EQ(accounts(), 1u);
    rapidjson::Document written;
    // Parse copies the strings into the document, so the temporary text may go away after this
    // line.
    written.Parse(readFile(mFolder.path() / "conf.json").c_str());
    ASSERT_TRUE(written.IsObject());
    // Stops the test if the size is wrong, since the next line reads element 0 of the array.
    ASSERT_EQ(written["confRooms"]["acme"].Size(), 1u);
    EXPECT_STREQ(written["confRooms"]["acme"][0]["conferenceRoom"].GetString(), "301");
    mcu->removeRoom("acme", "999"); // nothing to remove
    EXPECT_EQ(mcu->roomsOnline(), 1);
}

TEST_F(RoomRegistry, reloadRebuildsTheRoomsFromTheConfiguration)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}));
    mcu->initSdk();
    {
        std::lock_guard lock(mcu->roomsLock());
        // Changes the configuration in memory and not the file, which still lists room 300. The
        // reload ending with no rooms shows that it builds from memory and does not read the file
        // again.
        mcu->config().rooms["acme"].clear();
    }
    mcu->reloadAll();
    EXPECT_EQ(mcu->roomsOnline(), 0);
    EXPECT_EQ(accounts(), 0u);
    EXPECT_EQ(mSip->initializations, 1); // the library stays initialised
}

TEST_F(RoomRegistry, aRegisteredRoomMixesInvitesAndGivesItsSlotsBackWhenRemoved)
{
    auto mcu = core(configFile({{"acme", {roomObject("300", "acme", 1)}}}));
    mcu->initSdk();
    const std::int32_t account = onlyAccount();
    ASSERT_NE(account, 0);
    // Action 2 invites a number. The room refuses while it is not registered, so the library is
    // not asked to place a call.
    mcu->updateParticipant("acme", "300", 2, "201"); // not registered yet: refused
    EXPECT_TRUE(mSip->calls.empty());
    // Given directly to the core and not through onEvent, so the status can be checked at once
    // without waiting.
    mcu->onRegistration(account, true);
    std::string text;
    ASSERT_EQ(mcu->describeRoom("acme", "300", text), 0);
    EXPECT_NE(text.find(R"("status":"online")"), std::string::npos) << text;
    mcu->updateParticipant("acme", "300", 2, "201");
    ASSERT_EQ(mSip->calls.size(), 1u);
    EXPECT_EQ(mSip->calls[0], "201");
    // The placed call holds a participant slot before the other side has answered.
    EXPECT_EQ(mcu->participantsCount(), 1);
    ASSERT_EQ(mcu->inviteStatus("acme", "300", "201", text), 0);
    EXPECT_EQ(text, R"({"InviteStatus":"INVITE_FAILED"})"); // placed, nothing heard back yet

    // The call is still open here, so removing the room has to give its slot back as well.
    mcu->removeRoom("acme", "300");
    EXPECT_EQ(mcu->participantsCount(), 0);
    mcu->onRegistration(account, true); // the account is gone: nothing happens
}

TEST_F(RoomRegistry, aCallsEndRefusedByTheFullEventQueueStillGivesItsSlotBack)
{
    auto mcu = core(configFile({{"acme", {roomObject("300")}}}));
    mcu->initSdk();
    const std::int32_t account = onlyAccount();
    ASSERT_NE(account, 0);
    mcu->onRegistration(account, true);
    {
        // The queue fills behind the call: the events of no room beyond it, and the call's
        // end, find it full.
        std::lock_guard lock(mcu->roomsLock());
        // The event thread takes this call first and then waits for the rooms lock held here, so
        // nothing behind it is handled until the block ends.
        mcu->onEvent(hostEvent(Vantrel::SIP_INVITE_INCOMING, account, 1));
        fillEventQueue(*mcu, account);
        // Finds the queue full. If it were dropped, the call would keep its participant slot for
        // good.
        mcu->onEvent(hostEvent(Vantrel::SIP_INVITE_CLOSED, account, 1));
    }
    // The count is also 0 before the call is taken, so the answered list is checked with it:
    // together they show that the call came in and ended.
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] {
            std::lock_guard lock(mSip->mutex);
            return mSip->answered == std::vector<std::int32_t>{1} && mcu->participantsCount() == 0;
        },
        10s))
        << "the call was answered and its end gave the slot back; participants " << mcu->participantsCount();
}

TEST_F(RoomRegistry, anEventWhoseLossWouldLastIsHeldWhenTheEventQueueIsFull)
{
    // The fake library numbers the calls it places from 1001, so this fits the first call placed
    // in a fresh state.
    const auto answeredCall = [](std::int32_t account) {
        auto e = hostEvent(Vantrel::SIP_INVITE_ANSWERED, account, 1001); // the room's first placed call
        e.callee = "sip:201@acme.example";
        return e;
    };
    // Each case readies the room, sends one event into a full queue, and then looks for a lasting
    // effect that appears only if the event was handed over.
    const struct {
        const char* name;
        std::function<void(VantrelMcu&, std::int32_t account)> before; // handled before the queue fills
        std::function<Vantrel::HostEvent(std::int32_t account)> event;  // finds the queue full
        std::function<bool(VantrelMcu&)> took;                          // the room shows it was handed over
    } cases[] = {
        {"a caller's connect: without it he never joins the mix",
         [this](VantrelMcu& mcu, std::int32_t account) {
             mcu.onEvent(hostEvent(Vantrel::SIP_INVITE_INCOMING, account, 1));
             // The connect means nothing to the room before it has taken the call, so the case
             // waits for the answer. A failed ASSERT leaves just this lambda, not the whole test.
             ASSERT_TRUE(Vantrel::test::waitFor(
                 [&] {
                     std::lock_guard lock(mSip->mutex);
                     return mSip->answered == std::vector<std::int32_t>{1};
                 },
                 10s));
         },
         [](std::int32_t account) { return hostEvent(Vantrel::SIP_INVITE_CONNECTED, account, 1); },
         [this](VantrelMcu&) {
             // The stream of call 1 appears once the caller is in the mix; no key is sent for it.
             std::lock_guard lock(mSip->mutex);
             return mSip->streams.count(1) == 1;
         }},
        {"the answer of a placed call: without it the party is missing from the participant list",
         [](VantrelMcu& mcu, std::int32_t) { mcu.updateParticipant("acme", "300", 2, "201"); }, answeredCall,
         [](VantrelMcu& mcu) {
             std::string text;
             // The address arrives with the answer, so finding it in the list proves that the
             // event was handled.
             return mcu.listParticipants("acme", "300", text) == 0 &&
                    text.find("201@acme.example") != std::string::npos;
         }},
        {"a failed registration: without it the room would never register again",
         [](VantrelMcu&, std::int32_t) {},
         [](std::int32_t account) { return hostEvent(Vantrel::SIP_REGISTER_FAILURE, account, 0); },
         [](VantrelMcu& mcu) {
             std::string text;
             // The room was registered before the queue filled, so "offline" can come only from
             // the failure event.
             return mcu.describeRoom("acme", "300", text) == 0 &&
                    text.find(R"("status":"offline")") != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the core is built, which hands this state to its library. Starting
        // afresh also makes the answered list empty and 1001 the next placed call for every case.
        mSip = std::make_shared<AcceptingSipLibrary::State>();
        auto mcu = core(configFile({{"acme", {roomObject("300", "acme", 1, "")}}}));
        mcu->initSdk();
        const std::int32_t account = onlyAccount();
        ASSERT_NE(account, 0);
        mcu->onRegistration(account, true);
        // Runs without the rooms lock, since the event thread needs that lock to take the first
        // case's call.
        c.before(*mcu, account);
        {
            std::lock_guard lock(mcu->roomsLock());
            // Filling and sending share one hold of the lock; releasing it in between would let
            // the thread empty the queue.
            fillEventQueue(*mcu, account);
            mcu->onEvent(c.event(account));
        }
        EXPECT_TRUE(Vantrel::test::waitFor([&] { return c.took(*mcu); }, 10s));
    }
}

TEST_F(RoomRegistry, participantAdmissionLetsTheCountReachTheLimitPlusOne)
{
    // Admission stops once the count is above the limit: with a limit of 2 it is granted at 0, 1
    // and 2 and refused at 3. Even a limit of 0 lets one participant in.
    const struct {
        std::int32_t limit;
        int admitted;
    } cases[] = {{0, 1}, {2, 3}};
    for (const auto& c : cases) {
        auto mcu = core(configFile({}));
        mcu->maxParticipants = c.limit;
        int admitted = 0;
        // The bound of 10 ends the loop with a failed expectation should admission never be
        // refused.
        while (admitted < 10 && mcu->admitParticipant()) {
            ++admitted;
        }
        EXPECT_EQ(admitted, c.admitted) << c.limit;
        // Brings the count back down to the limit, where exactly one more is admitted.
        mcu->releaseLine();
        EXPECT_TRUE(mcu->admitParticipant());
    }
}

TEST_F(RoomRegistry, serverStatusCountsRoomsAndReportsAMissingSampleAsAllBits)
{
    auto mcu = core(configFile({{"acme", {roomObject("300"), roomObject("301")}}}));
    mcu->initSdk();
    rapidjson::Document status;
    status.Parse(mcu->describeServer().c_str());
    ASSERT_TRUE(status.IsObject());
    EXPECT_EQ(status["rooms_count"].GetUint(), 2u);
    EXPECT_EQ(status["participants_count"].GetUint(), 0u);
    EXPECT_EQ(status["port"].GetUint(), 9000u);
    EXPECT_EQ(status["max_rooms"].GetUint(), 20u);
    EXPECT_STREQ(status["name"].GetString(), "conference_server");
    // The load may not have been measured yet. That is reported as 4294967295, which is -1 in 32
    // unsigned bits, so the value has to be read as unsigned.
    const auto cpu = status["cpu_usage"].GetUint();
    EXPECT_TRUE(cpu <= 100 || cpu == 4294967295u) << cpu;
}

TEST_F(RoomRegistry, theStatusShowsWhetherTheRoomsMixRecordsAndMutesNow)
{
    auto mcu = core(configFile({{"acme", {roomObject("300", "acme", 1)}}}));
    mcu->initSdk();
    const std::int32_t account = onlyAccount();
    ASSERT_NE(account, 0);
    // Sets both flags in the stored record and then has the core apply it. The lock covers the
    // change and updateRoom together, so no other thread sees the record in between.
    const auto ask = [&] {
        std::lock_guard lock(mcu->roomsLock());
        std::int32_t id = 0;
        ASSERT_TRUE(mcu->config().findRoomId("acme", "300", id));
        // A reference, so the flags are set in the configuration itself.
        auto& record = mcu->config().rooms["acme"][id];
        record.recording = true;
        record.muted = true;
        mcu->updateRoom("acme", record);
    };
    // The steps run in order on one room, each from the state the last one left. The flags stay
    // false after the first request although the record asked for them, so the status tells what
    // the mix does and not what was requested.
    const struct {
        const char* step;
        std::function<void()> run;
        bool shown; // "recording" and "muted"
    } steps[] = {
        {"asked before the room registered: there is no mix to record or mute", ask, false},
        {"registered: the new mix neither records nor mutes", [&] { mcu->onRegistration(account, true); }, false},
        {"asked of the live mix", ask, true},
        {"the registration failed: the mix is gone", [&] { mcu->onRegistration(account, false); }, false},
        {"registered again: a new mix that neither records nor mutes",
         [&] { mcu->onRegistration(account, true); }, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.run();
        std::string text;
        ASSERT_EQ(mcu->describeRoom("acme", "300", text), 0);
        rapidjson::Document status;
        status.Parse(text.c_str());
        ASSERT_TRUE(status.IsObject()) << text;
        EXPECT_EQ(status["recording"].GetBool(), s.shown) << text;
        EXPECT_EQ(status["muted"].GetBool(), s.shown) << text;
    }
}

TEST_F(RoomRegistry, aRoomUpdatedToAnotherLanguagePlaysThatLanguagesMenuPrompts)
{
    // Only the new language has the prompt of a caller placed into the conference.
    ASSERT_TRUE(writePrompt(mFolder.path() / "res" / "CHINESE" / "conf-placeintoconf.wav", 40000, 2500));
    auto mcu = core(configFile({{"acme", {roomObject("300", "acme", 1)}}})); // an English room
    mcu->initSdk();
    const std::int32_t account = onlyAccount();
    ASSERT_NE(account, 0);
    {
        std::lock_guard lock(mcu->roomsLock());
        std::int32_t id = 0;
        ASSERT_TRUE(mcu->config().findRoomId("acme", "300", id));
        auto& record = mcu->config().rooms["acme"][id];
        record.language = "CHINESE";
        record.roomPin.clear(); // callers join without keying a PIN
        // Applied before the room registers and before a caller arrives, so the prompt he hears
        // must already come from the new folder.
        mcu->updateRoom("acme", record);
    }
    mcu->onRegistration(account, true);
    // The invite has to go ahead of the connect, since the room must know call 1 before it can put
    // it into the mix.
    for (const int type : {Vantrel::SIP_INVITE_INCOMING, Vantrel::SIP_INVITE_CONNECTED}) {
        Vantrel::HostEvent event;
        event.type = type;
        event.userId = account;
        event.sessionId = 1;
        event.caller = "sip:101@acme.example";
        mcu->onEvent(event);
    }
    AudioChannel* caller = nullptr;
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            std::lock_guard lock(mSip->mutex);
            const auto found = mSip->streams.find(1);
            // Looked up under the library's lock and used after it is released. No end of the call
            // is sent, so the caller stays in the mix while the test listens.
            caller = found == mSip->streams.end() ? nullptr : found->second;
            return caller != nullptr;
        },
        5s))
        << "the caller joins the mix";
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] {
            AudioFrame frame;
            // Each try takes one frame off the caller's outgoing audio and drops it unless it
            // starts with 2500, so anything sent ahead of the prompt is skipped.
            return caller->outgoing.pop(frame) && !frame.samples.empty() && frame.samples.front() == 2500;
        },
        5s))
        << "the caller hears the room's new language";
}

} // namespace
