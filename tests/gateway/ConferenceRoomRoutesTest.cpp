// The conference-room routes end to end: placement on the least-loaded server
// that can take the room (the built-in one always, another only while its
// keep-alive answers; equal loads by name; none at its room limit nor below
// the room's participants; every page of servers), no room without a server, a
// refusal when all are full or too small, the
// settings normalised before they are stored and sent, PINs, update flags sent
// but not stored, destroy of rooms only, lists from the PBX or the database,
// and live control forwarded to the room's server and answered from its reply.

#include "tests/gateway/ConferenceTest.hpp"

#include "common/util/testing/FreePort.hpp"

#include <regex>
#include <vector>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

class ConferenceRoomRoutes : public ConferenceTest {
protected:
    // Returns the reply unchecked, so a caller can either assert 200 or hand it to
    // `expectRefusal`.
    static HttpReply destroyRoom(const std::string& token, const std::string& number)
    {
        return post("/api/conference_room/destroy", withToken(token, R"("room_number":")" + number + "\""));
    }
    // Checks with EXPECT, so a failed removal is reported but the remaining servers of a caller's
    // loop are still removed.
    static void destroyServer(const std::string& name)
    {
        const auto reply = post("/api/conference_server/destroy", withToken(adminToken(), R"("name":")" + name + "\""));
        EXPECT_EQ(reply.status, 200) << name << " " << reply.body;
    }
    /// Removes the servers named in `mServers` through the route (which also lets go
    /// of their clients) however the test ended: none, nor its address, is left to
    /// the next test.
    void TearDown() override
    {
        // Tests that registered nothing here skip the admin login.
        if (!mServers.empty()) {
            const auto admin = adminToken();
            // The replies are dropped on purpose: a test that stopped early may not have created
            // all the names it listed.
            for (const auto& name : mServers)
                (void)post("/api/conference_server/destroy", withToken(admin, R"("name":")" + name + "\""));
        }
        // The base teardown comes last, since the calls above still need what the fixture set up.
        ConferenceTest::TearDown();
    }

    // Tests fill this before they create the servers, so that an assertion failing halfway still
    // leaves the names for `TearDown`.
    std::vector<std::string> mServers;
};

TEST_F(ConferenceRoomRoutes, aRoomGoesToTheLeastLoadedServerThatCanTakeIt)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // The built-in server alone: it takes the room.
    ASSERT_EQ(createRoom(token, "7000").status, 200);
    EXPECT_EQ(storedRoom(tenant, "7000").serverName, "BUILT_IN_SERVER");
    // Polled, because the HTTP reply alone does not prove that the server has been told. Waiting
    // here also keeps this request from arriving during the later checks.
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomCreate") == 1; }));

    // An offline server with no room whose name sorts first, and two online ones.
    const auto admin = adminToken();
    // The three names differ in their third character, and '0' sorts before 'a' and 'a' before
    // 'b'. By name alone the offline server would win. The process id keeps the names of parallel
    // runs apart.
    const auto offline = "cf0" + std::to_string(::getpid());
    const auto first = "cfa" + std::to_string(::getpid());
    const auto next = "cfb" + std::to_string(::getpid());
    // Nothing is started on this free port, so the keep-alive gets no answer and the server stays
    // OFFLINE.
    ASSERT_EQ(createServer(admin, offline, "127.0.0.3", test::freeTcpPort(), 5, 50).status, 200);
    ASSERT_EQ(createServer(admin, first, "127.0.0.2", second().port(), 5, 50).status, 200);
    ASSERT_EQ(createServer(admin, next, "127.0.0.4", third().port(), 5, 50).status, 200);
    // Both must be ONLINE before the first create; a server not yet seen as reachable would be
    // passed over and the expected order would change.
    ASSERT_TRUE(eventually([&] { return serverStatus(admin, first) == "ONLINE" && serverStatus(admin, next) == "ONLINE"; },
                           kKeepAliveWait));
    EXPECT_TRUE(eventually([&] { return serverStatus(admin, offline) == "OFFLINE"; }));

    // The built-in server must hold at least one room, or it would tie with the idle servers at
    // load 0. The check is "at least" because the count covers rooms of other tenants too.
    std::uint32_t builtInRooms = 0;
    ASSERT_EQ(world().dao().getConfServerRoomCount("BUILT_IN_SERVER", builtInRooms), DaoResult::Ok);
    ASSERT_GE(builtInRooms, 1U);
    // With loads of 0, 0 and at least 1, the tie goes to `first` by name. The next create then
    // sees 1 and 0 and goes to `next`.
    ASSERT_EQ(createRoom(token, "7001", R"("room_pin":"1234","subject":"Plan")").status, 200);
    ASSERT_EQ(createRoom(token, "7002").status, 200);
    const auto one = storedRoom(tenant, "7001");
    EXPECT_EQ(one.serverName, first) << "the offline server is passed over, then the first of equal loads";
    EXPECT_EQ(one.serverIpv4, "127.0.0.2");
    EXPECT_EQ(one.serverPort, second().port());
    EXPECT_EQ(storedRoom(tenant, "7002").serverName, next);

    // One request at each server shows that a room is announced only to the server that holds it.
    ASSERT_TRUE(eventually([] {
        return second().recording.count("ServerRoomCreate") == 1 && third().recording.count("ServerRoomCreate") == 1;
    }));
    conferenceserver::ServerRoomCreateReq told;
    ASSERT_TRUE(second().recording.last("ServerRoomCreate", told));
    EXPECT_EQ(told.tenantid(), tenant);
    EXPECT_EQ(told.room_number(), "7001");
    EXPECT_EQ(told.room_pin(), "1234");
    EXPECT_EQ(told.room_subject(), "Plan");
    // The extension password is not part of the create body: the gateway makes it, as 32 uppercase
    // hexadecimal digits.
    EXPECT_TRUE(std::regex_match(told.room_extension_password(), std::regex("[0-9A-F]{32}")));
    EXPECT_EQ(world().decryptStored(one.password), told.room_extension_password()) << "stored encrypted";
    // Looks for the plain password inside the stored text, which would also catch a value stored
    // with the plain text embedded in it.
    EXPECT_EQ(one.password.find(told.room_extension_password()), std::string::npos);

    // Live control reaches the room's own server.
    CommonServer::ServerRep listed;
    // The text is scripted on `second()` alone, so getting it back proves that the request went to
    // the server holding 7001 and not to the built-in one.
    listed.set_description(R"({"count":1,"participants":[{"participant":"100","muted":false}]})");
    second().recording.script("ServerRoomParticipantsList", listed);
    const auto participants =
        get("/api/conference_room/participants/list?access_token=" + token + "&room_number=7001");
    EXPECT_EQ(participants.status, 200);
    // The server's description is the whole body, byte for byte; the gateway does not rebuild the
    // JSON.
    EXPECT_EQ(participants.body, listed.description());

    // Rooms are destroyed before their servers, because destroying a server leaves its rooms
    // stored.
    for (const char* n : {"7000", "7001", "7002"})
        ASSERT_EQ(destroyRoom(token, n).status, 200);
    ASSERT_TRUE(eventually([] { return second().recording.count("ServerRoomDestroy") == 1; }));
    for (const auto& name : {offline, first, next})
        destroyServer(name);
}

TEST_F(ConferenceRoomRoutes, noServerThatCanTakeTheRoomStoresNothing)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // Kept so that the same record can be put back below; later tests count on a built-in server
    // being there.
    ConfServerRecord builtIn;
    ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    bool removed = false;
    // Removed through the DAO, not the route. `removed` is checked as well, since an Ok result
    // alone would not show that a row went away.
    ASSERT_EQ(world().dao().deleteConfServerChecked("BUILT_IN_SERVER", removed), DaoResult::Ok);
    ASSERT_TRUE(removed);

    // No server at all, then only one that does not answer.
    expectRefusal(createRoom(token, "7100"), RestError::DatabaseError);
    const auto offline = "cf0" + std::to_string(::getpid());
    ASSERT_EQ(createServer(adminToken(), offline, "127.0.0.3", test::freeTcpPort(), 5, 50).status, 200);
    // A registered server that does not answer counts the same as none: DatabaseError, not the
    // UsageLimitExceeded given when reachable servers are full.
    expectRefusal(createRoom(token, "7100"), RestError::DatabaseError);
    // Neither the number nor the tenant's usage may be left claimed by a failed placement.
    EXPECT_EQ(numberRows(tenant, "7100"), 0);
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 0U);

    destroyServer(offline);
    ASSERT_EQ(world().dao().createConfServer(builtIn), DaoResult::Ok);
    // The same number is used again, which would fail if one of the two refusals had left a row
    // for it.
    ASSERT_EQ(createRoom(token, "7100").status, 200);
    EXPECT_EQ(storedRoom(tenant, "7100").serverName, "BUILT_IN_SERVER");
}

TEST_F(ConferenceRoomRoutes, aServerAtItsRoomLimitTakesNoRoom)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // The built-in server holds a room and is limited to the rooms it holds.
    ASSERT_EQ(createRoom(token, "7900").status, 200);
    ConfServerRecord builtIn;
    ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    // The count is written straight into `maxRooms`, so the limit equals the rooms held now,
    // whatever earlier tests left there. With 3 rooms held the limit becomes 3 and the server is
    // full.
    ASSERT_EQ(world().dao().getConfServerRoomCount("BUILT_IN_SERVER", builtIn.maxRooms), DaoResult::Ok);
    ASSERT_EQ(world().dao().updateConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);

    const auto admin = adminToken();
    const auto small = "cfa" + std::to_string(::getpid());
    const auto large = "cfb" + std::to_string(::getpid());
    // Listed before the creates, so `TearDown` removes both even if the test stops here.
    mServers = {small, large};
    // Room for one on `small` and for five on `large`; the participant limit of 50 plays no part
    // here.
    ASSERT_EQ(createServer(admin, small, "127.0.0.2", second().port(), 1, 50).status, 200);
    ASSERT_EQ(createServer(admin, large, "127.0.0.4", third().port(), 5, 50).status, 200);
    ASSERT_TRUE(eventually(
        [&] { return serverStatus(admin, small) == "ONLINE" && serverStatus(admin, large) == "ONLINE"; },
        kKeepAliveWait));
    // Traced: at loads 0 and 0 `small` wins by name and is then full at 1 of 1. 7902 goes to
    // `large`, which has 0. For 7903 the loads are 1 and 1, where the name would favour `small`,
    // but it has no place left.
    ASSERT_EQ(createRoom(token, "7901").status, 200);
    ASSERT_EQ(createRoom(token, "7902").status, 200);
    ASSERT_EQ(createRoom(token, "7903").status, 200);
    EXPECT_EQ(storedRoom(tenant, "7901").serverName, small);
    EXPECT_EQ(storedRoom(tenant, "7902").serverName, large);
    EXPECT_EQ(storedRoom(tenant, "7903").serverName, large) << "the full one of equal loads is passed over";
    ASSERT_TRUE(eventually([] {
        return second().recording.count("ServerRoomCreate") == 1 && third().recording.count("ServerRoomCreate") == 2;
    }));

    // Every server full: refused as a limit, nothing stored, no server told.
    const auto lowered =
        post("/api/conference_server/update", withToken(admin, R"("name":")" + large + R"(","max_rooms":2)"));
    // `large` already holds two rooms, so a limit of 2 fills it without another create.
    ASSERT_EQ(lowered.status, 200) << lowered.body;
    // A snapshot, compared after the refusal, to show that the built-in server was not told
    // either.
    const int told = cf().count("ServerRoomCreate");
    expectRefusal(createRoom(token, "7904"), RestError::UsageLimitExceeded);
    EXPECT_EQ(numberRows(tenant, "7904"), 0);
    // Four are the rooms 7900 to 7903; the refused one is not counted.
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 4U);
    EXPECT_EQ(cf().count("ServerRoomCreate"), told);
    EXPECT_EQ(second().recording.count("ServerRoomCreate"), 1);
    EXPECT_EQ(third().recording.count("ServerRoomCreate"), 2);

    for (const char* n : {"7900", "7901", "7902", "7903"})
        ASSERT_EQ(destroyRoom(token, n).status, 200);
}

TEST_F(ConferenceRoomRoutes, aServerWithoutALimitOfItsOwnTakesTwentyRooms)
{
    // Another tenant's room first, so that the limit met below is the server's, not the tenant's.
    std::string other;
    // The extra tenant's room makes the built-in server hold at least one, so the tenant under
    // test reaches the server's 20 with fewer than 20 rooms of its own.
    const auto otherToken = newTenant(other);
    ASSERT_EQ(createRoom(otherToken, "7960").status, 200);
    std::uint32_t held = 0;
    ASSERT_EQ(world().dao().getConfServerRoomCount("BUILT_IN_SERVER", held), DaoResult::Ok);
    // More than 20 rooms held would leave the loop below empty and the premise of the test false.
    ASSERT_LE(held, 20U);

    std::string tenant;
    // The third capability value is the tenant's own room limit. At 20 it stays out of reach here.
    const auto token = newTenant(tenant, capability(5, 5, 20));
    std::vector<std::string> made;
    // Fills the server to exactly 20. If 3 are held, n runs from 3 to 19 and makes the 17 rooms
    // 7964 to 7980. The highest number possible is 7980, so 7990 below is free.
    for (auto n = held; n < 20; ++n) {
        made.push_back(std::to_string(7961 + n));
        ASSERT_EQ(createRoom(token, made.back()).status, 200) << made.back();
    }
    expectRefusal(createRoom(token, "7990"), RestError::UsageLimitExceeded);
    EXPECT_EQ(numberRows(tenant, "7990"), 0);
    // Fewer than 20 rooms of its own proves that the refusal came from the server's limit, not the
    // tenant's.
    EXPECT_LT(counter(tenant, &PrivateUsage::confRooms), 20U);

    for (const auto& n : made)
        ASSERT_EQ(destroyRoom(token, n).status, 200);
    ASSERT_EQ(destroyRoom(otherToken, "7960").status, 200);
}

TEST_F(ConferenceRoomRoutes, aServerPastTheFirstPageOfServersTakesRooms)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(createRoom(token, "7950").status, 200) << "the built-in server holds at least one room";

    // The only idle reachable server sorts last, behind a full page of unreachable ones.
    const auto admin = adminToken();
    // "zz" sorts after the "cfp" names added below, which puts this server behind a full page of
    // them.
    const auto last = "zz" + std::to_string(::getpid());
    mServers.push_back(last);
    ASSERT_EQ(createServer(admin, last, "127.0.0.2", second().port(), 5, 50).status, 200);
    // Waited for before the fillers are added, so that the server is known to be reachable when
    // the room is placed.
    ASSERT_TRUE(eventually([&] { return serverStatus(admin, last) == "ONLINE"; }, kKeepAliveWait));
    ConfServerRecord filler;
    filler.ipv4 = "127.0.0.5";
    // One free port serves for all the fillers, since none of them is meant to answer.
    filler.port = static_cast<std::uint32_t>(test::freeTcpPort());
    filler.maxRooms = 5;
    // Exactly one maximum page of idle servers, all sorting before "zz". A placement that read
    // just the first page would find no idle server that answers and would fall back on the
    // built-in one.
    for (std::uint32_t i = 0; i < DAO::kMaxPageSize; ++i) {
        filler.name = "cfp" + std::to_string(::getpid()) + "n" + std::to_string(1000 + i);
        // Noted before the insert, as the fillers too are removed through the route in `TearDown`.
        mServers.push_back(filler.name);
        ASSERT_EQ(world().dao().createConfServer(filler), DaoResult::Ok) << filler.name;
    }

    ASSERT_EQ(createRoom(token, "7951").status, 200);
    const auto room = storedRoom(tenant, "7951");
    // The built-in server is reachable as well but holds a room, so a search that goes on past the
    // first page prefers this idle one.
    EXPECT_EQ(room.serverName, last);
    EXPECT_EQ(room.serverIpv4, "127.0.0.2");
    EXPECT_TRUE(eventually([] { return second().recording.count("ServerRoomCreate") == 1; }));

    for (const char* n : {"7950", "7951"})
        ASSERT_EQ(destroyRoom(token, n).status, 200);
}

/// Two idle servers, "first" sorting before "next", and the built-in one holding a
/// room: the participants each admits (0: no limit of its own), and whether a room
/// of `participants` goes to "next", passing "first" over, or is refused.
struct FitCase {
    // The label printed for the row by the stream operator below.
    const char* what;
    // Sent as `max_participants`; rows above 200 show that the stored figure and the figure used
    // for placement can differ.
    std::uint32_t participants;
    std::uint32_t first;
    std::uint32_t next;
    std::uint32_t builtIn;
    bool refused;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its label instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const FitCase& row)
{
    return os << row.what;
}

class ConferenceRoomParticipantFit : public ConferenceRoomRoutes, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ConferenceRoomParticipantFit, aServerAdmittingFewerThanTheRoomTakesNoRoom)
{
    const auto& row = GetParam();
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(createRoom(token, "7850").status, 200) << "the built-in server holds at least one room";
    ASSERT_EQ(storedRoom(tenant, "7850").serverName, "BUILT_IN_SERVER");
    // Settled before the two other servers exist, so that the final count of 1 on the built-in
    // server can only mean room 7850.
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomCreate") == 1; }));
    ConfServerRecord builtIn;
    ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    // Changed after 7850 is placed, so a small limit in the row cannot refuse that first room.
    builtIn.maxParticipants = row.builtIn;
    ASSERT_EQ(world().dao().updateConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);

    const auto admin = adminToken();
    const auto first = "cfa" + std::to_string(::getpid());
    const auto next = "cfb" + std::to_string(::getpid());
    mServers = {first, next};
    ASSERT_EQ(createServer(admin, first, "127.0.0.2", second().port(), 5, static_cast<int>(row.first)).status, 200);
    ASSERT_EQ(createServer(admin, next, "127.0.0.4", third().port(), 5, static_cast<int>(row.next)).status, 200);
    ASSERT_TRUE(eventually(
        [&] { return serverStatus(admin, first) == "ONLINE" && serverStatus(admin, next) == "ONLINE"; },
        kKeepAliveWait));

    // Posted directly, because the row's own `max_participants` has to be in the body.
    const auto reply = post("/api/conference_room/create",
                            withToken(token, R"("room_number":"7851","mode":"audio","max_participants":)" +
                                                 std::to_string(row.participants)));
    if (row.refused) {
        expectRefusal(reply, RestError::UsageLimitExceeded);
        EXPECT_EQ(numberRows(tenant, "7851"), 0);
        // The one room counted is 7850.
        EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 1U);
    } else {
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto room = storedRoom(tenant, "7851");
        EXPECT_EQ(room.serverName, next);
        EXPECT_EQ(room.serverIpv4, "127.0.0.4");
        // 900 is stored in full even though the server was chosen by the 200 lines such a room
        // gets.
        EXPECT_EQ(room.maxAttendance, static_cast<std::int32_t>(row.participants)) << "stored as asked";
        EXPECT_TRUE(eventually([] { return third().recording.count("ServerRoomCreate") == 1; }));
        ASSERT_EQ(destroyRoom(token, "7851").status, 200);
    }
    // In each row `first` admits too few, so it must not hear of the room, although its name sorts
    // first and it is idle.
    EXPECT_EQ(second().recording.count("ServerRoomCreate"), 0);
    EXPECT_EQ(third().recording.count("ServerRoomCreate"), row.refused ? 0 : 1);
    EXPECT_EQ(cf().count("ServerRoomCreate"), 1) << "the built-in server got its first room only";
    ASSERT_EQ(destroyRoom(token, "7850").status, 200);
}

// Traced: for 50, a server with 49 fails and one with 50 is enough. 900 is compared as 200, so 199
// fails and 200 passes. 180 fails on 150 but fits a limit of 0, which stands for 200. 10 fits none
// of 5, 9 and 5, so the create is refused. In the accepted rows the built-in server would admit
// the room too, but it is already loaded.
INSTANTIATE_TEST_SUITE_P(
    Participants, ConferenceRoomParticipantFit,
    ::testing::Values(
        FitCase{"a server admitting fewer is passed over", 50, 20, 100, 0, false},
        FitCase{"one fewer than the room is too few, as many is enough", 50, 49, 50, 0, false},
        FitCase{"a room above 200 needs the 200 lines a room gets", 900, 199, 200, 0, false},
        FitCase{"no limit of its own admits 200", 180, 150, 0, 0, false},
        FitCase{"every server too small refuses as a limit", 10, 5, 9, 5, true}));

/// An update may raise a room's participants only up to what its server admits: above
/// it the update is refused as a limit and neither stored nor told; within it, or
/// lower, it goes through.
TEST_F(ConferenceRoomRoutes, anUpdateKeepsTheRoomWithinWhatItsServerAdmits)
{
    ConfServerRecord builtIn;
    ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    // Set before the room is made, so 30 is in force at the create and at the updates.
    builtIn.maxParticipants = 30;
    ASSERT_EQ(world().dao().updateConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    std::string tenant;
    const auto token = newTenant(tenant);
    ASSERT_EQ(createRoom(token, "7860").status, 200);  // 10 participants
    // Sends the room number and the new size alone; an update keeps the settings that are absent
    // from its body.
    const auto update = [&](int participants) {
        return post("/api/conference_room/update",
                    withToken(token, R"("room_number":"7860","max_participants":)" + std::to_string(participants)));
    };
    // Exactly the server's limit, which must still pass.
    auto reply = update(30);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(storedRoom(tenant, "7860").maxAttendance, 30);
    // Awaited before the refused update, so that a request sent for 31 would show up as an extra
    // one.
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomUpdate") == 1; }));
    // One above the limit, the smallest value that must be refused.
    expectRefusal(update(31), RestError::UsageLimitExceeded);
    EXPECT_EQ(storedRoom(tenant, "7860").maxAttendance, 30) << "nothing stored";
    reply = update(12);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(storedRoom(tenant, "7860").maxAttendance, 12);
    // Two requests, for 30 and for 12; one for 31 would have made it three.
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomUpdate") == 2; }));
    conferenceserver::ServerRoomUpdateReq told;
    ASSERT_TRUE(cf().last("ServerRoomUpdate", told));
    EXPECT_EQ(told.max_participants(), 12U) << "the refused update was never told";
    ASSERT_EQ(destroyRoom(token, "7860").status, 200);
}

/// A destroyed server's rooms stay stored under its name and address. They hold no
/// place on a new server that only takes the name, but do on one at their address,
/// to which the gateway hands them when it connects.
TEST_F(ConferenceRoomRoutes, aDestroyedServersRoomsCountOnlyWhereTheyAreHanded)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // The built-in server holds a room and is limited to the rooms it holds.
    ASSERT_EQ(createRoom(token, "7870").status, 200);
    ConfServerRecord builtIn;
    ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
    // With its limit set to the rooms it holds, the built-in server is full, so the rooms below
    // can go nowhere but to the server under test.
    ASSERT_EQ(world().dao().getConfServerRoomCount("BUILT_IN_SERVER", builtIn.maxRooms), DaoResult::Ok);
    ASSERT_EQ(world().dao().updateConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);

    const auto admin = adminToken();
    const auto name = serverName("again");
    mServers = {name};
    // Registers `name` with room for one and 50 participants, then waits until it is ONLINE. An
    // ASSERT inside a lambda leaves only the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    const auto place = [&](const std::string& ipv4, int port) {
        ASSERT_EQ(createServer(admin, name, ipv4, port, 1, 50).status, 200);
        ASSERT_TRUE(eventually([&] { return serverStatus(admin, name) == "ONLINE"; }, kKeepAliveWait));
    };
    ASSERT_NO_FATAL_FAILURE(place("127.0.0.2", second().port()));
    ASSERT_EQ(createRoom(token, "7871").status, 200);
    ASSERT_EQ(storedRoom(tenant, "7871").serverName, name);
    destroyServer(name);
    // The address stored with the room is what later decides whether a new server counts it.
    EXPECT_EQ(storedRoom(tenant, "7871").serverIpv4, "127.0.0.2") << "the room stays stored";

    // The name again elsewhere: the old room is not its own, so it has its one place free.
    ASSERT_NO_FATAL_FAILURE(place("127.0.0.4", third().port()));
    // Starts at 9, so a count that was never written cannot pass for the expected 0.
    std::uint32_t held = 9;
    ASSERT_EQ(world().dao().getConfServerRoomCount(name, held), DaoResult::Ok);
    EXPECT_EQ(held, 0U);
    // The server has a single place. Had 7871 been counted by name, this create would be refused.
    auto reply = createRoom(token, "7872");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(storedRoom(tenant, "7872").serverName, name);
    EXPECT_EQ(storedRoom(tenant, "7872").serverIpv4, "127.0.0.4");
    destroyServer(name);

    // The name again at the first address: it is handed the first room, which fills it.
    second().recording.clear();
    // The recording was cleared just before, so the sync read below cannot be the one from the
    // first time this server connected.
    ASSERT_NO_FATAL_FAILURE(place("127.0.0.2", second().port()));
    conferenceserver::SyncAllInfoReq handed;
    // The gateway hands over the rooms on connecting, which can come after the server shows as
    // ONLINE, hence the separate wait.
    ASSERT_TRUE(eventually([&] { return second().recording.last("SyncAllInfo", handed); }, kKeepAliveWait));
    std::vector<std::string> numbers;
    // Rooms of other tenants stored at this address may be handed over too, so only this tenant's
    // are compared.
    for (const auto& room : handed.roominfos())
        if (room.tenantid() == tenant)
            numbers.push_back(room.room_number());
    EXPECT_EQ(numbers, std::vector<std::string>{"7871"});
    ASSERT_EQ(world().dao().getConfServerRoomCount(name, held), DaoResult::Ok);
    // Compared with the size of the whole sync, not with 1, because rooms of other tenants at this
    // address hold places as well.
    EXPECT_EQ(held, static_cast<std::uint32_t>(handed.roominfos_size())) << "each room it is handed holds a place";
    // The limit is 1 and 7871 takes it, and the built-in server is full, so the refusal is a limit
    // and not a missing server.
    expectRefusal(createRoom(token, "7873"), RestError::UsageLimitExceeded);
    EXPECT_EQ(numberRows(tenant, "7873"), 0);

    for (const char* n : {"7870", "7871", "7872"})
        ASSERT_EQ(destroyRoom(token, n).status, 200);
}

/// One create body and what must be stored and sent.
struct RoomCase {
    const char* what;
    // JSON members put into the create body after the room number and the participants.
    const char* members;
    // The stored code: 1 for audio, 2 for video. An unknown text such as "x" gives 1.
    std::uint16_t mode;
    std::uint16_t layout;
    std::int32_t bitrate;
    std::uint16_t framerate;
    // The stored code for the name sent: "qcif" is 1, "720P" is 6, "1080p" is 8, and an absent or
    // unknown name gives 2.
    std::uint16_t resolution;
    const char* language;
};

std::ostream& operator<<(std::ostream& os, const RoomCase& row)
{
    return os << row.what;
}

class RoomNormalisation : public ConferenceRoomRoutes, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RoomNormalisation, storesAndSendsTheNormalisedSettings)
{
    const auto& row = GetParam();
    std::string tenant;
    const auto token = newTenant(tenant);
    // 900 participants are sent in each row, to show that normalising the other settings leaves
    // this one alone.
    const auto reply = post("/api/conference_room/create",
                            withToken(token, std::string(R"("room_number":"7200","max_participants":900,)") + row.members));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto room = storedRoom(tenant, "7200");
    EXPECT_EQ(room.mode, row.mode);
    EXPECT_EQ(room.layout, row.layout);
    EXPECT_EQ(room.bitRate, row.bitrate);
    EXPECT_EQ(room.frameRate, row.framerate);
    EXPECT_EQ(room.resolution, row.resolution);
    EXPECT_EQ(room.language, row.language);
    EXPECT_EQ(room.maxAttendance, 900) << "the room's own limit is not bounded";
    EXPECT_FALSE(room.recording);

    // The second half repeats the checks on the message, since the server must get the same
    // normalised values as the database and not the raw input.
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomCreate") == 1; }));
    conferenceserver::ServerRoomCreateReq told;
    ASSERT_TRUE(cf().last("ServerRoomCreate", told));
    EXPECT_EQ(told.mode(), row.mode);
    EXPECT_EQ(told.layout(), row.layout);
    // The bitrate is signed in the row and unsigned in the message, hence the cast.
    EXPECT_EQ(told.bitrare(), static_cast<std::uint32_t>(row.bitrate));
    EXPECT_EQ(told.framerate(), row.framerate);
    EXPECT_EQ(told.resolution(), row.resolution);
    EXPECT_EQ(told.language(), row.language);
    EXPECT_EQ(told.max_participants(), 900U);
    ASSERT_EQ(destroyRoom(token, "7200").status, 200);
}

// Absent and out-of-range values differ for two settings. Layout is 4 when absent but 0 when given
// as 5 or 10; bitrate is 500 when absent but 512 when given as 100 or 2049. The frame rate is 15
// in both cases. The bounds themselves are kept: 128 and 2048 for the bitrate, 5 and 30 for the
// frame rate. Letter case does not matter for mode and resolution, while "chinese" is stored just
// as it was sent.
INSTANTIATE_TEST_SUITE_P(
    Settings, RoomNormalisation,
    ::testing::Values(
        RoomCase{"defaults", R"("mode":"audio")", 1, 4, 500, 15, 2, "ENGLISH"},
        RoomCase{"out of range", R"("mode":"Video","layout":5,"bitrate":100,"framerate":60,"resolution":"8K")", 2, 0,
                 512, 15, 2, "ENGLISH"},
        RoomCase{"upper bounds", R"("mode":"VIDEO","layout":9,"bitrate":2048,"framerate":30,"resolution":"1080p")", 2,
                 9, 2048, 30, 8, "ENGLISH"},
        RoomCase{"lower bounds", R"("mode":"x","layout":0,"bitrate":128,"framerate":5,"resolution":"qcif")", 1, 0, 128,
                 5, 1, "ENGLISH"},
        RoomCase{"just outside", R"("mode":"audio","layout":10,"bitrate":2049,"framerate":4)", 1, 0, 512, 15, 2,
                 "ENGLISH"},
        RoomCase{"chinese kept as written", R"("mode":"audio","language":"chinese","resolution":"720P")", 1, 4, 500,
                 15, 6, "chinese"},
        RoomCase{"another language", R"("mode":"audio","language":"french")", 1, 4, 500, 15, 2, "ENGLISH"}));

TEST_F(ConferenceRoomRoutes, updateSendsFlagsWithoutStoringThemAndKeepsTheRest)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // The settings here are distinct from the defaults, so an update that reset them would be
    // noticed.
    ASSERT_EQ(createRoom(token, "7300", R"("room_pin":"11","admin_pin":"22","bitrate":1024)", "video").status,
              200);
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomCreate") == 1; }));
    // Kept to compare the password: an update must send the one made at creation, not a new one.
    conferenceserver::ServerRoomCreateReq created;
    ASSERT_TRUE(cf().last("ServerRoomCreate", created));

    // With the room number alone nothing changes, yet the server is still sent the full stored
    // settings.
    auto reply = post("/api/conference_room/update", withToken(token, R"("room_number":"7300")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomUpdate") == 1; }));
    conferenceserver::ServerRoomUpdateReq told;
    ASSERT_TRUE(cf().last("ServerRoomUpdate", told));
    // A flag absent from the body is marked as not updated, so the server can tell it from one
    // sent as false.
    EXPECT_FALSE(told.isupdaterecording() || told.isupdatemuted() || told.isupdatelocked());
    EXPECT_EQ(told.room_pin(), "11");
    EXPECT_EQ(told.bitrare(), 1024U);
    EXPECT_EQ(told.room_extension_password(), created.room_extension_password()) << "the password of create";

    reply = post("/api/conference_room/update",
                 withToken(token, R"("room_number":"7300","recording":true,"locked":false,"admin_pin":"",)"
                                  R"("framerate":99,"subject":"New","mode":"audio")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomUpdate") == 2; }));
    ASSERT_TRUE(cf().last("ServerRoomUpdate", told));
    EXPECT_TRUE(told.recording());
    EXPECT_TRUE(told.isupdaterecording());
    EXPECT_FALSE(told.isupdatemuted());
    // `locked` was sent as false: the value is false but the update mark is true, which unlocks
    // the room. `muted` was absent, so its mark stays false.
    EXPECT_TRUE(told.isupdatelocked());
    EXPECT_FALSE(told.locked());
    EXPECT_EQ(told.framerate(), 15U);
    EXPECT_EQ(told.room_subject(), "New");
    const auto room = storedRoom(tenant, "7300");
    EXPECT_FALSE(room.recording) << "the flags act on the running room only";
    EXPECT_EQ(room.mode, 2U) << "the mode is fixed at creation";
    // An empty PIN in the body clears the stored one, while `room_pin`, absent from the body,
    // keeps its "11".
    EXPECT_EQ(room.adminPin, "");
    EXPECT_EQ(room.roomPin, "11");
    // 99 is out of range and becomes 15, the same as at creation.
    EXPECT_EQ(room.frameRate, 15U);
    EXPECT_EQ(room.subject, "New");
}

TEST_F(ConferenceRoomRoutes, destroyRemovesOnlyARoomOfTheTenant)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // Extensions and rooms draw on the same numbers within a tenant, so the room route has to
    // refuse a number that exists but is no room.
    createExtension(token, "100");
    ASSERT_EQ(createRoom(token, "7400").status, 200);
    std::string other;
    const auto otherToken = newTenant(other);

    expectRefusal(destroyRoom(token, "100"), RestError::DatabaseError);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    // To another tenant the room looks like one that does not exist: the same DatabaseError, for
    // destroy and for show.
    expectRefusal(destroyRoom(otherToken, "7400"), RestError::DatabaseError);
    expectRefusal(get("/api/conference_room/show?access_token=" + otherToken + "&room_number=7400"),
                  RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 1U);

    ASSERT_EQ(destroyRoom(token, "7400").status, 200);
    EXPECT_EQ(numberRows(tenant, "7400"), 0);
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 0U);
    ASSERT_TRUE(eventually([] { return cf().count("ServerRoomDestroy") == 1; }));
    conferenceserver::ServerRoomDestroyReq told;
    ASSERT_TRUE(cf().last("ServerRoomDestroy", told));
    EXPECT_EQ(told.tenantid(), tenant);
    EXPECT_EQ(told.room_number(), "7400");
    // A second destroy finds nothing and must not lower the counter again; it stays at 0.
    expectRefusal(destroyRoom(token, "7400"), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 0U);
}

TEST_F(ConferenceRoomRoutes, theLimitAnswersBeforeTheBody)
{
    std::string closed;
    const auto none = newTenant(closed, capability(5, 5, 0));
    // "12" is too short for a room number and would give ParameterIncorrect by itself. Getting the
    // limit error instead shows that the limit is checked first.
    expectRefusal(createRoom(none, "12"), RestError::UsageLimitExceeded);
    std::string tenant;
    // A limit of 2: the first two rooms pass, and the third is refused though its body is valid.
    const auto token = newTenant(tenant, capability(5, 5, 2));
    ASSERT_EQ(createRoom(token, "7500").status, 200);
    ASSERT_EQ(createRoom(token, "7501").status, 200);
    expectRefusal(createRoom(token, "7502"), RestError::UsageLimitExceeded);
    EXPECT_EQ(numberRows(tenant, "7502"), 0);
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 2U);
}

TEST_F(ConferenceRoomRoutes, listComesFromThePbxElseFromTheDatabaseAsOffline)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // Checks the status and returns the body, so that whole replies can be compared, member order
    // included.
    const auto list = [&](const std::string& query) {
        const auto reply = get("/api/conference_room/list?access_token=" + token + query);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body;
    };
    // A nonzero code from the PBX makes the gateway answer from the database.
    pbx().retCode = 3;
    // Without rooms the page count is 0, and the defaults show: a page size of 100 and "DEFAULT"
    // as the sort order.
    EXPECT_EQ(list("&pagination=1"),
              R"({"page_count":0,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","count":0,"rooms":[]})");
    ASSERT_EQ(createRoom(token, "7602", R"("room_pin":"9","subject":"S")").status, 200);
    ASSERT_EQ(createRoom(token, "7601", {}, "video").status, 200);
    // Two rooms at one per page make two pages. Page 5 lies past the end, yet the reply echoes 5
    // and still carries a room, 7602. Rooms read from the database are listed as OFFLINE, with the
    // address and port of their server.
    EXPECT_EQ(list("&pagination=5&pagesize=1&sort_by=x"),
              R"({"page_count":2,"pagination":5,"pagesize":1,"sort_by":"x","count":1,"rooms":[)"
              R"({"room_number":"7602","room_pin":"9","admin_pin":"","mode":"AUDIO","status":"OFFLINE",)"
              R"("subject":"S","server_ip_v4":"127.0.0.1","server_ip_v6":"","server_port":)" +
                  std::to_string(world().cf.port()) + R"(,"maximum_participants":10}]})");
    // Page 0 is refused instead of being taken as the first page.
    expectRefusal(get("/api/conference_room/list?access_token=" + token + "&pagination=0"), RestError::DatabaseError);

    pbx().retCode = 0;
    pbxserver::ConferenceServerRoomListRep scripted;
    // The paging figures differ from what the database would give, so they prove where the list
    // came from.
    scripted.set_page_count(3);
    scripted.set_pagination(2);
    scripted.set_pagesize(100);
    // PINs, subject and addresses are left unset and have to appear as empty strings, not be
    // missing from the JSON.
    auto* item = scripted.add_conferenceserverrooms();
    item->set_room_number("7601");
    item->set_mode(2);
    item->set_status("ONLINE");
    item->set_server_port(1);
    item->set_maximum_participants(10);
    pbx().script("ConferenceServerRoomList", scripted);
    // Repeated until the scripted answer comes through. Mode 2 is written as "VIDEO", and
    // `sort_by` is empty because the PBX reply leaves it unset.
    ASSERT_TRUE(eventually([&] {
        return list("&pagination=2") ==
               R"({"page_count":3,"pagination":2,"pagesize":100,"sort_by":"","count":1,"rooms":[)"
               R"({"room_number":"7601","room_pin":"","admin_pin":"","mode":"VIDEO","status":"ONLINE","subject":"",)"
               R"("server_ip_v4":"","server_ip_v6":"","server_port":1,"maximum_participants":10}]})";
    }));
    pbxserver::ConferenceServerRoomListReq asked;
    ASSERT_TRUE(pbx().last("ConferenceServerRoomList", asked));
    EXPECT_EQ(asked.tenantid(), tenant);
    EXPECT_EQ(asked.pagination(), 2U);
    // The query named no sort order, so the gateway asked the PBX with its default.
    EXPECT_EQ(asked.sort_by(), "DEFAULT");
}

/// One live-control route: how it is called and what the server must be asked.
struct LiveCase {
    const char* what;
    // Chooses between a POST with a JSON body and a GET with a query.
    bool post;
    const char* path;
    const char* inputs; ///< query text after the room, or body members after it
    // Used as the key for scripting, counting and delaying the call on the server.
    const char* rpc;
    // Compared only for the participant update; the rows of other calls leave it 0.
    std::uint32_t op;  ///< for the participant update
    // Empty for the participants list, whose request names no participant.
    const char* extension;
};

std::ostream& operator<<(std::ostream& os, const LiveCase& row)
{
    return os << row.what;
}

class LiveControl : public ConferenceRoomRoutes, public ::testing::WithParamInterface<LiveCase> {
protected:
    // `inputs` is appended directly after the room number, so it brings its own leading comma in a
    // body or ampersand in a query.
    static HttpReply call(const LiveCase& row, const std::string& token, const std::string& room)
    {
        if (row.post)
            return post(row.path, withToken(token, R"("room_number":")" + room + "\"" + row.inputs));
        return get(std::string(row.path) + "?access_token=" + token + "&room_number=" + room + row.inputs);
    }
};

TEST_P(LiveControl, forwardsToTheRoomsServerAndRelaysItsAnswer)
{
    const auto& row = GetParam();
    // Every row: room 7700 and extension 100 of one tenant, and another tenant.
    static std::string tenant;
    // Static, so that the values made for the first row are still there for the following ones.
    static std::string token;
    static std::string otherToken;
    sharedTenant(tenant, token, [](const std::string& made) {
        ASSERT_EQ(createRoom(made, "7700").status, 200);
        createExtension(made, "100");
        std::string other;
        otherToken = newTenant(other);
        ASSERT_FALSE(otherToken.empty());
    });
    // Stops here when the shared setup failed, since the calls below would then be refused for
    // their token.
    ASSERT_FALSE(token.empty());

    CommonServer::ServerRep answer;
    answer.set_description(R"({"Volume":3})");
    cf().script(row.rpc, answer);
    auto reply = call(row, token, "7700");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, answer.description());
    // Exactly one request: the gateway passes the call on once and does not repeat it.
    ASSERT_EQ(cf().count(row.rpc), 1);
    // Every request carries the tenant, the room and the participant as given.
    rpcclient::tests::Received received;
    // Keeps the last request of this name, the one the call above caused.
    for (const auto& r : cf().received()) {
        if (r.method == row.rpc)
            received = r;
    }
    conferenceserver::ServerRoomParticipantsUpateReq full;
    // The message type depends on the call, so the raw bytes are parsed only once the name is
    // known.
    if (std::string(row.rpc) == "ServerRoomParticipantsUpate") {
        ASSERT_TRUE(full.ParseFromString(received.bytes));
        EXPECT_EQ(full.op(), row.op);
        EXPECT_EQ(full.participant_extension(), row.extension);
    } else if (std::string(row.rpc) == "ServerRoomParticipantsList") {
        conferenceserver::ServerRoomParticipantsListReq req;
        ASSERT_TRUE(req.ParseFromString(received.bytes));
        EXPECT_EQ(req.tenantid(), tenant);
        EXPECT_EQ(req.room_number(), "7700");
    } else {
        // The three with a participant share their field numbers.
        conferenceserver::ServerRoomExtensionVolumeReq req;
        // Protobuf bytes carry field numbers and not names, so one type can read the main-screen,
        // invite-status and volume requests alike.
        ASSERT_TRUE(req.ParseFromString(received.bytes));
        EXPECT_EQ(req.tenantid(), tenant);
        EXPECT_EQ(req.room_number(), "7700");
        EXPECT_EQ(req.participant_extension(), row.extension);
    }

    // Refused by the server: 400 with its text; no answer in time: 500.
    cf().retCode = 4294967295U;
    // The error text is the server's own and has to reach the caller unchanged, as the good answer
    // did.
    answer.set_description(R"({"err_code":5044001,"msg":"Conference Room Extension incorrect"})");
    cf().script(row.rpc, answer);
    reply = call(row, token, "7700");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, answer.description());
    // Set back to success, so that the next failure can only come from the delay.
    cf().retCode = 0;
    // Five seconds is longer than the gateway waits for this call, so it gives up and answers by
    // itself.
    cf().delay(row.rpc, 5s);
    reply = call(row, token, "7700");
    // Released before the checks, so the held answer does not stay pending through the rest of the
    // test.
    cf().releaseDelays();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));

    // Another tenant's room, and a number that is no room: nothing is asked.
    const int asked = cf().count(row.rpc);
    // Both refusals are decided from the stored room, before a server is involved: 7700 is not
    // this tenant's, and 100 is an extension.
    expectRefusal(call(row, otherToken, "7700"), RestError::DatabaseError);
    expectRefusal(call(row, token, "100"), RestError::DatabaseError);
    EXPECT_EQ(cf().count(row.rpc), asked);
}

// Action names are matched whatever their case: "mute/UNMUTE" is 1, "Invite" 2 and "DELETE" 3. An
// unknown one such as "kick" is still forwarded, as 0, and the server's answer is relayed. The
// participants 101 to 107 are not created by the setup, which shows that the gateway passes them
// on without looking them up.
INSTANTIATE_TEST_SUITE_P(
    Routes, LiveControl,
    ::testing::Values(
        LiveCase{"participants", false, "/api/conference_room/participants/list", "", "ServerRoomParticipantsList", 0,
                 ""},
        LiveCase{"mute in mixed case", true, "/api/conference_room/participants/update",
                 R"(,"op":"mute/UNMUTE","participant_extension":"101")", "ServerRoomParticipantsUpate", 1, "101"},
        LiveCase{"invite", true, "/api/conference_room/participants/update",
                 R"(,"op":"Invite","participant_extension":"102")", "ServerRoomParticipantsUpate", 2, "102"},
        LiveCase{"drop", true, "/api/conference_room/participants/update",
                 R"(,"op":"DELETE","participant_extension":"103")", "ServerRoomParticipantsUpate", 3, "103"},
        LiveCase{"unknown action", true, "/api/conference_room/participants/update",
                 R"(,"op":"kick","participant_extension":"104")", "ServerRoomParticipantsUpate", 0, "104"},
        LiveCase{"main screen", true, "/api/conference_room/main_screen/update", R"(,"participant_extension":"105")",
                 "ServerRoomMainScreenUpate", 0, "105"},
        LiveCase{"invite status", false, "/api/conference_room/invite_status/show", "&participant_extension=106",
                 "ServerRoomExtensionInviteStatus", 0, "106"},
        LiveCase{"volume", false, "/api/conference_room/extension_volume/show", "&participant_extension=107",
                 "ServerRoomExtensionVolume", 0, "107"}));

class ConferenceRoomRefusals : public ConferenceRoomRoutes, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(ConferenceRoomRefusals, changeNothing)
{
    // Every row: extension 100 and room 7800 of one tenant, none of it changed.
    static std::string tenant;
    static std::string token;
    // The setup waits until the create of 7800 has reached the server, so it cannot arrive late
    // and be counted against a row.
    sharedTenant(tenant, token, [](const std::string& made) {
        createExtension(made, "100");
        ASSERT_EQ(createRoom(made, "7800", R"("room_pin":"5")").status, 200);
        ASSERT_TRUE(eventually([] { return cf().count("ServerRoomCreate") == 1; }));
    });
    ASSERT_FALSE(token.empty());
    const auto& row = GetParam();
    // Rows ending in `true` give the whole body themselves, with {token} standing for the token;
    // the others list just the members that follow it.
    expectRefusal(post(row.path, bodyOf(row, token)), row.error);
    EXPECT_EQ(counter(tenant, &PrivateUsage::confRooms), 1U);
    // 7801 is the number the create rows try for, so a row here would mean that a refused create
    // was stored.
    EXPECT_EQ(numberRows(tenant, "7801"), 0);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    // The PIN would be the first to show an update that was refused but stored all the same.
    EXPECT_EQ(storedRoom(tenant, "7800").roomPin, "5");
    // The four calls that could change a room are added up, so a refusal that still told the
    // server shows as a sum above 0.
    EXPECT_EQ(cf().count("ServerRoomCreate") + cf().count("ServerRoomUpdate") + cf().count("ServerRoomDestroy") +
                  cf().count("ServerRoomParticipantsUpate"),
              0);
}

constexpr const char* kRoomCreate = "/api/conference_room/create";
constexpr const char* kRoomUpdate = "/api/conference_room/update";
constexpr const char* kRoomDestroy = "/api/conference_room/destroy";
constexpr const char* kParticipants = "/api/conference_room/participants/update";

// The create rows from "number of two characters" on differ from a valid body in one point each,
// so the expected error can be tied to that point. The last two rows show the order of checks for
// participants: without an `op`, room 7800 gives ParameterIncorrect, but 100, which is no room,
// gives DatabaseError, so the room is looked up before `op` is read.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ConferenceRoomRefusals,
    ::testing::Values(
        BadRequest{"empty body", kRoomCreate, "", RestError::ParameterIncorrect, true},
        BadRequest{"broken body", kRoomUpdate, R"({"access_token":"{token}",)", RestError::ParameterIncorrect, true},
        BadRequest{"token a number", kRoomCreate, R"({"access_token":5,"room_number":"7801"})",
                   RestError::ParameterIncorrect, true},
        BadRequest{"token unknown", kRoomDestroy, R"({"access_token":"no-such-token","room_number":"7800"})",
                   RestError::InvalidToken, true},
        BadRequest{"number of two characters", kRoomCreate, R"("room_number":"78","mode":"audio","max_participants":1)",
                   RestError::ParameterIncorrect},
        BadRequest{"number with a dash", kRoomCreate, R"("room_number":"7-801","mode":"audio","max_participants":1)",
                   RestError::ParameterIncorrect},
        BadRequest{"pin with a letter", kRoomCreate,
                   R"("room_number":"7801","room_pin":"12a","mode":"audio","max_participants":1)",
                   RestError::ParameterIncorrect},
        BadRequest{"pin of seventeen digits", kRoomCreate,
                   R"("room_number":"7801","admin_pin":"12345678901234567","mode":"audio","max_participants":1)",
                   RestError::ParameterIncorrect},
        BadRequest{"participants not whole", kRoomCreate,
                   R"("room_number":"7801","mode":"audio","max_participants":1.5)", RestError::ParameterIncorrect},
        BadRequest{"mode absent", kRoomCreate, R"("room_number":"7801","max_participants":1)",
                   RestError::ParameterIncorrect},
        BadRequest{"number used by an extension", kRoomCreate,
                   R"("room_number":"100","mode":"audio","max_participants":1)", RestError::DatabaseError},
        BadRequest{"update with a bad pin", kRoomUpdate, R"("room_number":"7800","room_pin":"x")",
                   RestError::ParameterIncorrect},
        BadRequest{"update with a flag as text", kRoomUpdate, R"("room_number":"7800","muted":"yes")",
                   RestError::ParameterIncorrect},
        BadRequest{"update of an extension", kRoomUpdate, R"("room_number":"100","subject":"x")",
                   RestError::DatabaseError},
        BadRequest{"destroy of an extension", kRoomDestroy, R"("room_number":"100")", RestError::DatabaseError},
        BadRequest{"participant update without op", kParticipants,
                   R"("room_number":"7800","participant_extension":"100")", RestError::ParameterIncorrect},
        BadRequest{"participant update of no room", kParticipants, R"("room_number":"100")",
                   RestError::DatabaseError}));

} // namespace
} // namespace Vantrel::e2e
