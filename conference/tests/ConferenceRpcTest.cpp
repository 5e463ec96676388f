#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "conference/VantrelMcu.hpp"
#include "conference/tests/ConferenceTestFiles.hpp"
#include "rpc/proto/conferenceserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/RestartCases.hpp"
#include "rpc/testing/SourceProxy.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "sipua/events/SipEventType.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>


#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel::conference;
using namespace Vantrel::conference::test;
namespace Conf = Vantrel::conferenceserver;
namespace Common = Vantrel::CommonServer;

// These texts are compared as whole strings, so spacing and key order in the service's JSON
// matter. A permission refusal repeats its err_code 1043001 as the return code. The other two come
// with 4294967295, which is -1 held in an unsigned 32-bit field.
constexpr const char* kDenied = R"({"err_code":1043001,"msg":"Permission denied"})";
constexpr const char* kNoRoom = R"({"err_code":5044001,"msg":"Conference Room Extension incorrect"})";
constexpr const char* kUnsaved = R"({"err_code":1050001,"msg":"Internal server error"})";

/// The core over real TLS on loopback, driven by the service's generated client.
class ConferenceRpc : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(mFolder.path(), "localhost", error)) << error;
        // Port 0 lets the system choose a free port, so clients must ask rpcPort() for the real
        // one. Tests that need to know the port beforehand write this file again before they call
        // start().
        writeFile(ini(), "[CONF]\nRpcPort=0\n[PBX]\npbxipv4=\npbxipv6=\n");
    }
    std::filesystem::path ini() const { return mFolder.path() / "system.ini"; }
    std::filesystem::path configPath() const { return mFolder.path() / "conf.json"; }

    // Replaces conf.json entirely before launching, so it is for the first start of a test. After
    // a restart call launch() alone, or the content the old core saved would be lost.
    void start(const std::string& config)
    {
        writeFile(configPath(), config);
        launch();
    }
    /// A core over the configuration file as it stands (a restart, once the old core is gone).
    void launch()
    {
        // The options point at files inside the test's own temporary folder and at loopback, so
        // tests do not share a configuration.
        CoreOptions options;
        options.configFile = configPath().string();
        options.iniPath = ini().string();
        options.certificateFolder = mFolder.path().string();
        options.listenHost = "127.0.0.1";
        options.resourceFolder = (mFolder.path() / "res/").string();
        options.logBase.clear();
        // An explicit empty list: no address of the machine running the tests is handed to the
        // core from here.
        options.hostAddresses = std::vector<Vantrel::rpc::PeerAddress>{};
        // The SIP library shares mSip with the fixture, which is how tests see the accounts the
        // core adds. The assignment builds the new core before it destroys an old one, so a
        // restart has to reset mCore first.
        mCore = std::make_unique<VantrelMcu>(options, std::make_unique<AcceptingSipLibrary>(mSip));
        ASSERT_EQ(mCore->start(), 0);
        // The port is known only after start() has succeeded, so the stub is made last. It is
        // bound to this core's port and must be replaced when the service moves or the core is
        // restarted.
        mStub = stub(mCore->rpcPort());
        ASSERT_NE(mStub, nullptr);
    }
    // Trusts the test's own server.crt and checks the server against "localhost". It returns null
    // when the credentials cannot be made, because gtest's fatal assertions work only in functions
    // returning void; callers assert on the result instead.
    std::unique_ptr<Conf::ConferenceServerRPC::Stub> stub(int port) const
    {
        std::shared_ptr<grpc::Channel> channel;
        if (Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(port),
                                                        mFolder.path() / "server.crt", "localhost",
                                                        channel) != Vantrel::rpc::RpcCode::Ok) {
            return nullptr;
        }
        return Conf::ConferenceServerRPC::NewStub(channel);
    }

    /// One unary call with a deadline; the reply.
    template <typename Method, typename Request, typename Reply = Common::ServerRep>
    Reply call(Method method, const Request& request, Conf::ConferenceServerRPC::Stub* on = nullptr)
    {
        // A ClientContext serves one call only, so each call makes its own. The deadline turns a
        // service that hangs into a failed expectation after ten seconds rather than a stuck test
        // run.
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        Reply reply;
        // Without an explicit stub the call goes through mStub. Method and Request are deduced,
        // but Reply cannot be: a call with another reply type, such as Ping, has to spell out all
        // three template arguments.
        const auto status = ((on != nullptr ? on : mStub.get())->*method)(&context, request, &reply);
        // The service reports a refusal in the reply's retcode while the gRPC status stays OK. A
        // status that is not OK therefore means a transport failure, and this helper does not suit
        // calls that are expected to get no answer.
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    }
    Common::ServerRep createRoom(const std::string& tenant, const std::string& number,
                                 Conf::ConferenceServerRPC::Stub* on = nullptr)
    {
        Conf::ServerRoomCreateReq request;
        request.set_tenantid(tenant);
        request.set_room_number(number);
        request.set_room_extension_password("pw");
        request.set_max_participants(6);
        request.set_mode(2);
        request.set_layout(4);
        return call(&Conf::ConferenceServerRPC::Stub::ServerRoomCreate, request, on);
    }
    bool roomConfigured(const std::string& tenant, const std::string& number)
    {
        // The core's own tasks change the rooms under this lock, so the lookup takes it as well.
        // This reads only the configuration in memory; whether a room is online or in the file is
        // checked separately.
        std::lock_guard lock(mCore->roomsLock());
        std::int32_t id = 0;
        return mCore->config().findRoomId(tenant, number, id);
    }
    MCURoom storedRoom(const std::string& tenant, const std::string& number)
    {
        std::lock_guard lock(mCore->roomsLock());
        std::int32_t id = 0;
        EXPECT_TRUE(mCore->config().findRoomId(tenant, number, id));
        // Returned by value, so the copy is made while the lock is held and can be examined after
        // it is released.
        return mCore->config().rooms[tenant][id];
    }
    // Asks for the status the service itself reports, which can lag behind the stored
    // configuration after a change. Tests use it inside waitFor to learn when a room has caught
    // up.
    Common::ServerRep retrieve(const std::string& tenant, const std::string& number)
    {
        Conf::ServerRoomRetrieveReq request;
        request.set_tenantid(tenant);
        request.set_room_number(number);
        return call(&Conf::ConferenceServerRPC::Stub::ServerRoomRetrieve, request);
    }
    /// Makes every write of the configuration file fail until the returned folder is
    /// removed: the writer makes the new file beside the old one, and a folder is in its place.
    std::filesystem::path blockConfigWrites() const
    {
        // The name must stay the one the writer uses for its unfinished file, which is the
        // configuration path plus ".part". With any other name the writes would succeed and the
        // refusal tests would fail.
        const std::filesystem::path beside = configPath().string() + ".part";
        EXPECT_TRUE(std::filesystem::create_directory(beside));
        return beside;
    }
    /// Everything a settings change may alter, as text: the configuration the core holds
    /// (as the writer would write it) and the core's copies of its values.
    std::string settingsInMemory()
    {
        std::lock_guard lock(mCore->roomsLock());
        // A copy is renamed and written, so the core's own reader keeps pointing at conf.json. The
        // snapshot goes to memory.json, whose unfinished file has another name than the folder
        // made by blockConfigWrites, so it can be taken even while writes of conf.json fail.
        JSONReader copy = mCore->config();
        copy.setFileName((mFolder.path() / "memory.json").string());
        EXPECT_EQ(JSONWriter::write(copy), 0);
        return readFile(copy.fileName()) + "\n" + mCore->serverName + " " + std::to_string(mCore->maxRooms) + " " +
               std::to_string(mCore->maxParticipants) + " " + mCore->ownIpv4 + " " + mCore->ownIpv6 + " " +
               std::to_string(mCore->ownPort);
    }
    /// True once every task posted before this call has run (they run in order).
    bool tasksRan()
    {
        // The flag is shared with the task by value. Should the wait time out and this function
        // return, a task that runs later still writes to live memory. If the core does not accept
        // the task, the && gives false without waiting.
        const auto ran = std::make_shared<std::atomic<bool>>(false);
        return mCore->postTask([ran] { *ran = true; }) && Vantrel::test::waitFor([&] { return ran->load(); });
    }
    // Comparing the lists from before and after a change shows whether rooms were reloaded or
    // removed, which a mere count would miss when one account is replaced by another. The mutex is
    // needed because the core may add or remove accounts meanwhile.
    std::vector<std::int32_t> accountIds()
    {
        std::lock_guard lock(mSip->mutex);
        std::vector<std::int32_t> ids;
        for (const auto& [id, account] : mSip->accounts) {
            ids.push_back(id);
        }
        return ids;
    }
    std::string accountDomain()
    {
        std::lock_guard lock(mSip->mutex);
        // While a tenant's rooms are being reloaded there may be no account for a moment. The
        // empty string keeps a polling test from reading the first element of an empty container.
        // With several accounts only the first is looked at, so this suits tests with one room.
        return mSip->accounts.empty() ? std::string() : mSip->accounts.begin()->second.domain;
    }

    // Members are destroyed in reverse order: the stub first, then the core, then the SIP state,
    // and the folder last. The files and the SIP state thus outlive the core that uses them, and a
    // new member the core depends on belongs above mCore.
    Vantrel::rpc::testkit::TempFolder mFolder{"confrpc"};
    std::shared_ptr<AcceptingSipLibrary::State> mSip = std::make_shared<AcceptingSipLibrary::State>();
    std::unique_ptr<VantrelMcu> mCore;
    std::unique_ptr<Conf::ConferenceServerRPC::Stub> mStub;
};

// Both calls have reply types of their own, so the template arguments are written out. The life_id
// in the Ping reply has to be that of the running core instance.
TEST_F(ConferenceRpc, pingAndStatusWhileServing)
{
    start(configFile({}));
    const auto ping = call<decltype(&Conf::ConferenceServerRPC::Stub::Ping), Common::PingReq, Common::PingRep>(
        &Conf::ConferenceServerRPC::Stub::Ping, Common::PingReq());
    EXPECT_EQ(ping.retcode(), 0);
    EXPECT_TRUE(ping.isstarted());
    EXPECT_EQ(ping.life_id(), mCore->lifeId);
    const auto status = call<decltype(&Conf::ConferenceServerRPC::Stub::ServerStatusShow), Common::ServerStatusShowReq,
                             Common::ServerStatusShowRep>(&Conf::ConferenceServerRPC::Stub::ServerStatusShow,
                                                          Common::ServerStatusShowReq());
    EXPECT_EQ(status.retcode(), 0u);
    EXPECT_TRUE(status.isstarted());
}

TEST_F(ConferenceRpc, aCallerFromAnotherAddressIsRefusedAndChangesNothing)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    const auto before = readFile(configPath());
    // The proxy passes calls on to the core from a different source address, so the same client
    // code and certificate are used and only the caller's address differs. The core decides on
    // that address.
    Vantrel::rpc::testkit::SourceProxy proxy(mCore->rpcPort());
    auto stranger = stub(proxy.port());
    ASSERT_NE(stranger, nullptr);
    const auto ping = call<decltype(&Conf::ConferenceServerRPC::Stub::Ping), Common::PingReq, Common::PingRep>(
        &Conf::ConferenceServerRPC::Stub::Ping, Common::PingReq(), stranger.get());
    // Ping has a signed return code, so its refusal reads -1, where the calls answered with a
    // ServerRep give 1043001. It also reports the core as not started although it is serving, so a
    // refused caller learns nothing of its state.
    EXPECT_EQ(ping.retcode(), -1);
    EXPECT_FALSE(ping.isstarted());
    const auto refused = createRoom("acme", "301", stranger.get());
    EXPECT_EQ(refused.retcode(), 1043001u);
    EXPECT_EQ(refused.description(), kDenied);
    Conf::ServerRoomDestroyReq destroy;
    destroy.set_tenantid("acme");
    destroy.set_room_number("300");
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerRoomDestroy, destroy, stranger.get()).retcode(), 1043001u);
    Common::ServerStopReq stop;
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerStop, stop, stranger.get()).retcode(), 1043001u);
    // Whatever was posted would have run by a following task of our own.
    createRoom("acme", "302");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return roomConfigured("acme", "302"); }));
    // The refused stop must not have run either: the core still serves, 301 was not made and 300
    // was not removed. These checks mean something only after 302 exists, since that wait gives
    // anything posted earlier the time to act.
    EXPECT_TRUE(mCore->serving);
    EXPECT_FALSE(roomConfigured("acme", "301"));
    EXPECT_TRUE(roomConfigured("acme", "300"));
    EXPECT_NE(before, readFile(configPath())); // only our own room changed it

    // The PBX named in system.ini is let in once a Ping has read it again.
    writeFile(ini(), "[CONF]\nRpcPort=0\n[PBX]\npbxipv4=127.0.0.2\n");
    // This single Ping both rereads system.ini and is answered as allowed, so the addresses are
    // refreshed before the caller is judged. No core restart and no second Ping are needed.
    const auto again = call<decltype(&Conf::ConferenceServerRPC::Stub::Ping), Common::PingReq, Common::PingRep>(
        &Conf::ConferenceServerRPC::Stub::Ping, Common::PingReq(), stranger.get());
    EXPECT_EQ(again.retcode(), 0);
    EXPECT_TRUE(again.isstarted());
}

// Stopping takes the rooms offline but leaves the RPC service up, otherwise ServerStart could
// never arrive. In that state Ping still succeeds with isstarted false, while room calls get the
// same refusal as an unknown caller.
TEST_F(ConferenceRpc, whileStoppedOnlyTheCoreCallsAreServed)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    ASSERT_EQ(mCore->roomsOnline(), 1);
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerStop, Common::ServerStopReq()).retcode(), 0u);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 0; }));
    const auto refused = createRoom("acme", "301");
    EXPECT_EQ(refused.retcode(), 1043001u);
    EXPECT_EQ(refused.description(), kDenied);
    const auto ping = call<decltype(&Conf::ConferenceServerRPC::Stub::Ping), Common::PingReq, Common::PingRep>(
        &Conf::ConferenceServerRPC::Stub::Ping, Common::PingReq());
    EXPECT_EQ(ping.retcode(), 0);
    EXPECT_FALSE(ping.isstarted());

    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerStart, Common::ServerStartReq()).retcode(), 0u);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 1; }));
    EXPECT_EQ(createRoom("acme", "301").retcode(), 0u);
    // Room 300 came back from the stored configuration and 301 was added now, which makes two. The
    // create refused while stopped left nothing behind to be brought online.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 2; }));
}

// Values out of range do not fail the call; each is replaced by its own default. Traced through:
// layout 5 becomes 0, framerate 0 becomes 10, resolution 9 becomes 2, bitrate 100000 becomes 512
// and mode 7 becomes 1. The language is kept but put in capitals, and the limit of 3 participants
// is stored as sent.
TEST_F(ConferenceRpc, roomCreateTakesDefaultsForValuesOutOfRangeAndTheRoomAnswers)
{
    start(configFile({{"acme", {}}}));
    Conf::ServerRoomCreateReq request;
    request.set_tenantid("acme");
    request.set_room_number("300");
    request.set_room_extension_password("pw");
    request.set_room_pin("4321");
    request.set_layout(5);
    request.set_framerate(0);
    request.set_resolution(9);
    request.set_bitrare(100000);
    request.set_mode(7);
    request.set_language("chinese");
    request.set_max_participants(3);
    const auto reply = call(&Conf::ConferenceServerRPC::Stub::ServerRoomCreate, request);
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(reply.description(), "");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 1; }));
    const auto room = storedRoom("acme", "300");
    EXPECT_EQ(room.layout, 0);
    EXPECT_EQ(room.framerate, 10);
    EXPECT_EQ(room.resolution, 2);
    EXPECT_EQ(room.bitrate, 512);
    EXPECT_EQ(room.confMode, 1);
    EXPECT_EQ(room.language, "CHINESE");

    const auto status = retrieve("acme", "300");
    EXPECT_EQ(status.retcode(), 0u);
    // The status does not show the raw stored numbers: layout 0 is reported as 1, resolution 2 as
    // "CIF" and mode 1 as "AUDIO". Its "offline" is also not the opposite of roomsOnline(), which
    // already counts this room; here the conference has no participants.
    EXPECT_EQ(status.description(),
              R"({"room_number":"300","room_pin":"4321","subject":"","admin_pin":"","mode":"AUDIO","layout":1,)"
              R"("resolution":"CIF","bitrate":512,"framerate":10,"language":"CHINESE","status":"offline",)"
              R"("recording":false,"locked":false,"muted":false,"participants":0,"max_participants":3})");
    Conf::ServerRoomParticipantsListReq list;
    list.set_tenantid("acme");
    list.set_room_number("300");
    const auto participants = call(&Conf::ConferenceServerRPC::Stub::ServerRoomParticipantsList, list);
    EXPECT_EQ(participants.retcode(), 0u);
    EXPECT_EQ(participants.description(), R"({"count":0,"participants":[]})");
}

TEST_F(ConferenceRpc, roomsThatDoNotExistAnswerTheRoomError)
{
    start(configFile({{"acme", {roomObject("300")}}, {"admin", {roomObject("500", "admin")}}}));
    const auto missing = retrieve("acme", "999");
    // The field is unsigned, so the service's -1 arrives as 4294967295.
    EXPECT_EQ(missing.retcode(), 4294967295u);
    EXPECT_EQ(missing.description(), kNoRoom);
    EXPECT_EQ(retrieve("", "500").retcode(), 0u); // an empty tenant is "admin"

    Conf::ServerRoomUpdateReq update;
    update.set_tenantid("acme");
    update.set_room_number("999");
    const auto notThere = call(&Conf::ConferenceServerRPC::Stub::ServerRoomUpdate, update);
    EXPECT_EQ(notThere.retcode(), 4294967295u);
    EXPECT_EQ(notThere.description(), kNoRoom);

    // The invite status takes the tenant as sent: "" is not "admin" there.
    Conf::ServerRoomExtensionInviteStatusReq invite;
    invite.set_room_number("500");
    invite.set_participant_extension("101");
    const auto noTenant = call(&Conf::ConferenceServerRPC::Stub::ServerRoomExtensionInviteStatus, invite);
    EXPECT_EQ(noTenant.retcode(), 4294967295u);
    EXPECT_EQ(noTenant.description(), kNoRoom);
    invite.set_tenantid("admin");
    const auto found = call(&Conf::ConferenceServerRPC::Stub::ServerRoomExtensionInviteStatus, invite);
    EXPECT_EQ(found.retcode(), 0u);
    EXPECT_EQ(found.description(), R"({"InviteStatus":"INVITE_FAILED"})");

    Conf::ServerRoomExtensionVolumeReq volume;
    volume.set_room_number("nothing");
    // An unknown room is no error for this call: it answers success with the level 50. A caller
    // cannot use it to find out whether a room exists.
    const auto level = call(&Conf::ConferenceServerRPC::Stub::ServerRoomExtensionVolume, volume);
    EXPECT_EQ(level.retcode(), 0u);
    EXPECT_EQ(level.description(), R"({"Volume":50})");
}

// Muted, locked and recording each have a companion flag, and without it the value sent is
// ignored. Here only the muted flag is set, so locked and recording stay false although the
// request carries true. The PIN and the participant limit have no such flag and are taken
// directly.
TEST_F(ConferenceRpc, roomUpdateChangesOnlyTheStatesItNames)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    Conf::ServerRoomUpdateReq update;
    update.set_tenantid("acme");
    update.set_room_number("300");
    update.set_room_pin("1111");
    update.set_room_extension_password("changed");
    update.set_max_participants(9);
    update.set_muted(true);
    update.set_isupdatemuted(true);
    update.set_locked(true);     // not asked for
    update.set_recording(true);  // not asked for
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerRoomUpdate, update).retcode(), 0u);
    const auto room = storedRoom("acme", "300");
    EXPECT_TRUE(room.muted);
    EXPECT_FALSE(room.locked);
    EXPECT_FALSE(room.recording);
    // The extension password in an update is ignored: the request said "changed", yet the room
    // keeps the password from its configuration.
    EXPECT_EQ(room.conferenceRoomPassword, "secret");
    // The stored room was read straight after the reply, but the status follows only when the
    // running room has taken the change, so it is polled. Once the new PIN shows, the new limit
    // must show too.
    ASSERT_TRUE(Vantrel::test::waitFor([&] {
        return retrieve("acme", "300").description().find(R"("room_pin":"1111")") != std::string::npos;
    }));
    EXPECT_NE(retrieve("acme", "300").description().find(R"("max_participants":9)"), std::string::npos);
}

// A limit of 0 is stored as 1, both for room 300 created with it and for room 301 updated to it.
// The restart then proves that the file, and not just memory, holds rooms that the next core can
// load.
TEST_F(ConferenceRpc, aRoomAskedForNoLineLimitTakesOneAndOutlivesARestart)
{
    start(configFile({{"acme", {roomObject("301")}}}));
    Conf::ServerRoomCreateReq create;
    create.set_tenantid("acme");
    create.set_room_number("300");
    create.set_room_extension_password("pw");
    create.set_max_participants(0);
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerRoomCreate, create).retcode(), 0u);
    Conf::ServerRoomUpdateReq update;
    update.set_tenantid("acme");
    update.set_room_number("301");
    update.set_max_participants(0);
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerRoomUpdate, update).retcode(), 0u);
    ASSERT_TRUE(Vantrel::test::waitFor([&] {
        // The closing brace is part of the searched text, so a limit of 12 does not pass for 1. It
        // works because max_participants is the last key of the status.
        return retrieve("acme", "300").retcode() == 0u &&
               retrieve("acme", "301").description().find(R"("max_participants":1})") != std::string::npos;
    }));
    // Each room's task writes the file before it lets go of the rooms lock the status waits for.

    mStub.reset();
    // The old core must be gone before launch() builds the next one, so that two cores never work
    // on the same file. The stub goes first, as its channel leads to the port being closed.
    mCore.reset();
    launch();
    for (const char* number : {"300", "301"}) {
        ASSERT_TRUE(roomConfigured("acme", number)) << number << " lost with the restart";
        EXPECT_EQ(storedRoom("acme", number).maxLines, 1u) << number;
        EXPECT_NE(retrieve("acme", number).description().find(R"("max_participants":1})"), std::string::npos)
            << number;
    }
}

// The tenant "acme" is in no part of the starting file, so it has no domain when its first room is
// made. The room has to survive two things: being read back by a new core, and the rewrite of the
// whole file when a second room is added.
TEST_F(ConferenceRpc, aRoomMadeBeforeAnyDomainOutlivesARestartAndTheNextWrite)
{
    start(configFile({}));
    ASSERT_EQ(createRoom("acme", "300").retcode(), 0u);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return retrieve("acme", "300").retcode() == 0u; }));

    mStub.reset();
    mCore.reset();
    launch();
    ASSERT_TRUE(roomConfigured("acme", "300")) << "lost with the restart";
    ASSERT_EQ(createRoom("acme", "301").retcode(), 0u);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return retrieve("acme", "301").retcode() == 0u; }));
    const auto text = readFile(configPath());
    // Room 300 is looked for in the file after 301 was written. A loader that had dropped 300 for
    // want of a domain would have erased it from the file with this write.
    EXPECT_NE(text.find(R"("conferenceRoom":"300")"), std::string::npos) << text;
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return retrieve("acme", "300").retcode() == 0u; }));
}

TEST_F(ConferenceRpc, roomDestroyTakesTheRoomOutOfTheFile)
{
    start(configFile({{"acme", {roomObject("300"), roomObject("301")}}}));
    Conf::ServerRoomDestroyReq destroy;
    destroy.set_tenantid("acme");
    destroy.set_room_number("300");
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerRoomDestroy, destroy).retcode(), 0u);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return !roomConfigured("acme", "300"); }));
    EXPECT_EQ(mCore->roomsOnline(), 1);
    // The file is read without a further wait because the room leaves memory and file in the same
    // locked step. A search for the exact key and number keeps room 301 from matching.
    EXPECT_EQ(readFile(configPath()).find(R"("conferenceRoom":"300")"), std::string::npos);
}

TEST_F(ConferenceRpc, aRoomChangeTheFileCannotTakeIsRefusedAndLeavesRoomsAndFileAsTheyWere)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    ASSERT_EQ(mCore->roomsOnline(), 1);
    Conf::ServerRoomUpdateReq update;
    update.set_tenantid("acme");
    update.set_room_number("300");
    update.set_room_pin("5555");
    update.set_max_participants(4);
    Conf::ServerRoomDestroyReq destroy;
    destroy.set_tenantid("acme");
    destroy.set_room_number("300");
    // The table is used twice, first with writes blocked and then with them working, so the same
    // requests are seen to fail and to succeed. The lambdas refer to the request objects above,
    // which must outlive both loops. The order counts in the second pass: 300 is updated before it
    // is destroyed.
    const struct {
        const char* change;
        std::function<Common::ServerRep()> send;
    } changes[] = {
        {"create", [&] { return createRoom("acme", "301"); }},
        {"update", [&] { return call(&Conf::ConferenceServerRPC::Stub::ServerRoomUpdate, update); }},
        {"destroy", [&] { return call(&Conf::ConferenceServerRPC::Stub::ServerRoomDestroy, destroy); }},
    };
    const auto file = readFile(configPath());
    const auto beside = blockConfigWrites();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        const auto reply = c.send();
        EXPECT_EQ(reply.retcode(), 4294967295u);
        EXPECT_EQ(reply.description(), kUnsaved);
        // Waiting for the queue rules out a change that was refused in the reply but still posted
        // as a task. Without this the checks below could pass merely because they ran too early.
        ASSERT_TRUE(tasksRan());
        EXPECT_FALSE(roomConfigured("acme", "301"));
        ASSERT_TRUE(roomConfigured("acme", "300"));
        EXPECT_EQ(storedRoom("acme", "300").roomPin, "1234");
        EXPECT_EQ(mCore->roomsOnline(), 1);
        // One account means that the refused create registered nothing and the refused destroy
        // removed nothing at the SIP library.
        EXPECT_EQ(accountIds().size(), 1u);
        EXPECT_NE(retrieve("acme", "300").description().find(R"("room_pin":"1234")"), std::string::npos);
        EXPECT_EQ(readFile(configPath()), file);
    }

    // The blocking folder is empty, so a plain remove is enough to let the writer work again.
    std::filesystem::remove(beside);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        const auto reply = c.send();
        EXPECT_EQ(reply.retcode(), 0u);
        EXPECT_EQ(reply.description(), "");
    }
    ASSERT_TRUE(tasksRan());
    EXPECT_TRUE(roomConfigured("acme", "301"));
    EXPECT_FALSE(roomConfigured("acme", "300"));
    // One room at the start, plus 301 created, minus 300 destroyed leaves one. The count alone
    // would equal that of the failed pass, so the names are checked too.
    EXPECT_EQ(mCore->roomsOnline(), 1);
    const auto written = readFile(configPath());
    EXPECT_NE(written.find(R"("conferenceRoom":"301")"), std::string::npos) << written;
    EXPECT_EQ(written.find(R"("conferenceRoom":"300")"), std::string::npos) << written;
}

TEST_F(ConferenceRpc, aSettingsChangeTheFileCannotTakeIsRefusedAndChangesNothing)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return accountIds().size() == 1; }));
    const auto port = mCore->rpcPort();
    // A port that is really free, so the server create and the restart below would go through if
    // the file could be written. Their refusal is then due to the file and not to the port.
    const auto newPort = Vantrel::test::freeTcpPort();
    ASSERT_NE(newPort, 0);

    // Each request differs from what is stored, in domain, address, transport, name or limits. A
    // request that matched the stored content might need no write at all and so would not reach
    // the failure under test.
    Conf::SyncAllInfoReq sync;
    auto* domain = sync.add_domaininfos();
    domain->set_tenantid("acme");
    domain->set_domain("moved.example");
    sync.mutable_pbxipinfo()->set_pbxip("10.0.0.2");
    sync.mutable_transportsinfo()->set_protocol("tcp");
    sync.mutable_transportsinfo()->set_port(5070);
    Common::CreateTenantReq createTenant;
    createTenant.set_tenantid("beta");
    Common::DestroyTenantReq destroyTenant;
    destroyTenant.set_tenantid("acme");
    Conf::ServerCreateReq create;
    create.set_name("conf-new");
    create.set_ip_v4("127.0.0.1");
    create.set_port(newPort);
    create.set_maxrooms(5);
    create.set_max_participants(30);
    Conf::ServerUpdateReq update;
    update.set_name("conf-new");
    update.set_maxrooms(3);
    update.set_max_participants(30);
    Common::SipInfoUpdateReq sipInfo;
    sipInfo.set_tenantid("acme");
    sipInfo.set_domain("moved.example");
    sipInfo.set_pbxip("10.0.0.2");
    sipInfo.set_pbxipv6("::2");
    sipInfo.set_protocol("tcp");
    sipInfo.set_port(5070);
    Common::ServerRestartReq restart;
    restart.set_rpcport(newPort);
    const struct {
        const char* change;
        std::function<Common::ServerRep()> send;
    } changes[] = {
        {"full sync", [&] { return call(&Conf::ConferenceServerRPC::Stub::SyncAllInfo, sync); }},
        {"tenant create", [&] { return call(&Conf::ConferenceServerRPC::Stub::CreateTenant, createTenant); }},
        {"tenant destroy", [&] { return call(&Conf::ConferenceServerRPC::Stub::DestroyTenant, destroyTenant); }},
        {"server create", [&] { return call(&Conf::ConferenceServerRPC::Stub::ServerCreate, create); }},
        {"server update", [&] { return call(&Conf::ConferenceServerRPC::Stub::ServerUpdate, update); }},
        {"SIP settings", [&] { return call(&Conf::ConferenceServerRPC::Stub::SipInfoUpdate, sipInfo); }},
        {"restart on a new port", [&] { return call(&Conf::ConferenceServerRPC::Stub::ServerRestart, restart); }},
    };
    const auto file = readFile(configPath());
    // The three snapshots are taken before writes are blocked and serve for every case. Each
    // refused change must leave exactly this state, which also gives the next case the same
    // starting point.
    const auto memory = settingsInMemory();
    const auto accounts = accountIds();
    const auto beside = blockConfigWrites();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        const auto reply = c.send();
        EXPECT_EQ(reply.retcode(), 4294967295u);
        EXPECT_EQ(reply.description(), kUnsaved);
        ASSERT_TRUE(tasksRan());
        EXPECT_EQ(settingsInMemory(), memory);
        EXPECT_EQ(readFile(configPath()), file);
        EXPECT_EQ(mCore->rpcPort(), port) << "the service moved";
        EXPECT_EQ(accountIds(), accounts) << "the rooms were reloaded or removed";
        EXPECT_EQ(mCore->roomsOnline(), 1);
    }

    // The update refused in the loop now succeeds unchanged, which shows that the request was
    // valid and that a failed write does not leave the core unable to save later.
    std::filesystem::remove(beside);
    const auto reply = call(&Conf::ConferenceServerRPC::Stub::ServerUpdate, update);
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(reply.description(), "");
    EXPECT_NE(readFile(configPath()).find(R"("server_name":"conf-new")"), std::string::npos);
}

TEST_F(ConferenceRpc, aRoomCreateAtTheRoomLimitIsRefusedAndChangesNothing)
{
    // The second argument sets the room limit to 1, so room 300 already fills it.
    start(configFile({{"acme", {roomObject("300")}}}, 1));
    ASSERT_EQ(mCore->roomsOnline(), 1);
    const auto file = readFile(configPath());
    const auto refused = createRoom("acme", "301");
    EXPECT_EQ(refused.retcode(), 4294967295u);
    // Reaching the limit is reported as an incorrect parameter, not as a denied permission or a
    // failed save.
    EXPECT_EQ(refused.description(), R"({"err_code":1040001,"msg":"Parameter incorrect"})");
    EXPECT_FALSE(roomConfigured("acme", "301"));
    EXPECT_EQ(mCore->roomsOnline(), 1);
    EXPECT_EQ(accountIds().size(), 1u);
    EXPECT_EQ(readFile(configPath()), file);

    // At the limit even a create naming the live room does not update it.
    Conf::ServerRoomCreateReq again;
    again.set_tenantid("acme");
    again.set_room_number("300");
    again.set_room_pin("5555");
    again.set_max_participants(4);
    const auto live = call(&Conf::ConferenceServerRPC::Stub::ServerRoomCreate, again);
    EXPECT_EQ(live.retcode(), 4294967295u);
    EXPECT_EQ(live.description(), refused.description());
    EXPECT_EQ(storedRoom("acme", "300").roomPin, "1234");
    EXPECT_NE(retrieve("acme", "300").description().find(R"("room_pin":"1234")"), std::string::npos);
}

// Lock and recording can be changed from two sides, by an administrator's phone keys and by an RPC
// update. An update must leave alone what was keyed in unless its companion flag is set. The test
// plays a call into the room through SIP events and then sends updates.
TEST_F(ConferenceRpc, anUpdateKeepsTheLockAndRecordingAnAdministratorKeyedUnlessItNamesThem)
{
    start(configFile({{"acme", {roomObject("300", "acme", 1)}}}));
    const auto ids = accountIds();
    ASSERT_EQ(ids.size(), 1u);
    // The accepting library reports no registration of its own here, so the test announces it for
    // the room's account before the call comes in.
    mCore->onRegistration(ids.front(), true);
    // All events carry the room's account id and the same session id, so the core takes them as
    // one call. The tone stays at -1 for the events that are not key presses.
    const auto event = [&](int type, int tone = -1) {
        Vantrel::HostEvent e;
        e.type = type;
        e.userId = ids.front();
        e.sessionId = 1;
        e.caller = "sip:101@acme.example";
        e.dtmfTone = tone;
        mCore->onEvent(e);
    };
    event(Vantrel::SIP_INVITE_INCOMING);
    event(Vantrel::SIP_INVITE_CONNECTED);
    // The room PIN, the admin PIN, then from the administrator menu: lock, record.
    for (const char key : std::string("1234#*89999#*5*7")) {
        // The telephone-event codes are used for the keys: digits stand for themselves, so '7' -
        // '0' gives 7, while star is 10 and hash is 11. Looping over a std::string, not the bare
        // literal, keeps the literal's closing null character from being sent as a key.
        event(Vantrel::SIP_RECV_DTMF_TONE, key == '*' ? 10 : key == '#' ? 11 : key - '0');
    }
    // The pair holds locked first, then recording. Parse copies the text, so the temporary reply
    // may go away. An answer that is not a JSON object counts as both off, which lets the wait
    // below go on polling.
    const auto states = [&] {
        rapidjson::Document status;
        status.Parse(retrieve("acme", "300").description().c_str());
        return status.IsObject() ? std::make_pair(status["locked"].GetBool(), status["recording"].GetBool())
                                 : std::make_pair(false, false);
    };
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return states() == std::make_pair(true, true); }))
        << retrieve("acme", "300").description();

    // The cases run in order, each starting from the state the previous one left. From (locked,
    // recording) = (true, true): naming neither keeps it; recording off gives (true, false); lock
    // off gives (false, false); both on gives (true, true) again. Reordering them changes the
    // expected values.
    const struct {
        const char* update;
        bool namesLock, locked, namesRecording, recording;
        bool lockedAfter, recordingAfter;
    } cases[] = {
        {"naming neither keeps both", false, false, false, false, true, true},
        {"naming only the recording, off, keeps the lock", false, false, true, false, true, false},
        {"naming the lock, off", true, false, false, false, false, false},
        {"naming the lock, on, and the recording, on", true, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        Conf::ServerRoomUpdateReq update;
        update.set_tenantid("acme");
        update.set_room_number("300");
        update.set_max_participants(8);
        update.set_isupdatelocked(c.namesLock);
        update.set_locked(c.locked);
        update.set_isupdaterecording(c.namesRecording);
        update.set_recording(c.recording);
        ASSERT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerRoomUpdate, update).retcode(), 0u);
        // The reply alone does not say that the running room has the new state, so the queue is
        // emptied before the status is read once.
        ASSERT_TRUE(tasksRan());
        EXPECT_EQ(states(), std::make_pair(c.lockedAfter, c.recordingAfter));
    }
}

TEST_F(ConferenceRpc, serverCreateCapsTheRoomLimitAndRetrieveReportsIt)
{
    start(configFile({}));
    // The limit travels through ServerUpdate here. Asking for 50 stores 20, the upper bound; 0 is
    // kept as 0 and not replaced by a default; 7 lies in between and is stored unchanged. The
    // status and the file must agree on each value.
    const struct {
        std::uint32_t asked, stored;
    } cases[] = {{50, 20}, {0, 0}, {7, 7}};
    for (const auto& c : cases) {
        Conf::ServerUpdateReq request;
        request.set_name("conf-1");
        request.set_maxrooms(c.asked);
        request.set_max_participants(30);
        EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerUpdate, request).retcode(), 0u);
        const auto reply = call(&Conf::ConferenceServerRPC::Stub::ServerRetrieve, Conf::ServerRetrieveReq());
        EXPECT_EQ(reply.retcode(), 0u);
        rapidjson::Document status;
        status.Parse(reply.description().c_str());
        ASSERT_TRUE(status.IsObject()) << reply.description();
        EXPECT_EQ(status["max_rooms"].GetUint(), c.stored);
        EXPECT_EQ(status["max_participants"].GetUint(), 30u);
        EXPECT_STREQ(status["name"].GetString(), "conf-1");
        rapidjson::Document file;
        // The file is read right after the reply with no wait, so the service has to save the
        // settings before it answers.
        file.Parse(readFile(configPath()).c_str());
        EXPECT_EQ(file["max_rooms"].GetUint(), c.stored);
        EXPECT_STREQ(file["server_name"].GetString(), "conf-1");
    }
}

TEST_F(ConferenceRpc, serverCreateMovesTheServiceToItsNewPort)
{
    start(configFile({}));
    const auto port = Vantrel::test::freeTcpPort();
    ASSERT_NE(port, 0);
    Conf::ServerCreateReq request;
    request.set_name("conf");
    request.set_ip_v4("127.0.0.1");
    request.set_port(port);
    request.set_maxrooms(5);
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerCreate, request).retcode(), 0u);
    // The reply still comes over the old port and the move follows it, hence the wait.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->rpcPort() == port; }));
    // The old stub leads to the port the service has left, so a new one is needed for the next
    // call.
    mStub = stub(port);
    const auto reply = call(&Conf::ConferenceServerRPC::Stub::ServerRetrieve, Conf::ServerRetrieveReq());
    EXPECT_NE(reply.description().find("\"port\":" + std::to_string(port)), std::string::npos) << reply.description();
}

TEST_F(ConferenceRpc, aServerCreateToAPortThatCannotBeHadStoresAndReportsThePortItListensOn)
{
    const auto listening = Vantrel::test::freeTcpPort();
    ASSERT_NE(listening, 0);
    writeFile(ini(), "[CONF]\nRpcPort=" + std::to_string(listening) + "\n[PBX]\npbxipv4=\npbxipv6=\n");
    // The file names the port too: the status reports the port read at construction.
    auto config = configFile({});
    // This depends on the exact text configFile produces. If the default port or its formatting
    // changes, find returns npos and replace throws std::out_of_range, so the test fails at once
    // rather than running with the wrong port.
    const std::string stored = R"("myselfport":9000)";
    config.replace(config.find(stored), stored.size(), R"("myselfport":)" + std::to_string(listening));
    start(config);
    ASSERT_EQ(mCore->rpcPort(), listening);
    const Vantrel::rpc::tests::RestartCases moves;
    // The shared table supplies the port to ask for and the reply to expect. Whatever the reply
    // says, the outcome checked is the same: the service is on its first port, and the status, the
    // memory and the file all name that port.
    for (const auto& c : moves.cases()) {
        SCOPED_TRACE(c.what);
        Conf::ServerCreateReq request;
        request.set_name("conf");
        request.set_ip_v4("127.0.0.1");
        request.set_port(c.port);
        request.set_maxrooms(5);
        const auto reply = call(&Conf::ConferenceServerRPC::Stub::ServerCreate, request);
        EXPECT_EQ(reply.retcode(), c.retCode);
        EXPECT_EQ(reply.description(), c.description);
        // A move may be tried after the reply, so the port is checked only once the queue has run
        // through it and any return to the old port.
        ASSERT_TRUE(tasksRan());
        EXPECT_EQ(mCore->rpcPort(), listening);
        rapidjson::Document status;
        status.Parse(call(&Conf::ConferenceServerRPC::Stub::ServerRetrieve, Conf::ServerRetrieveReq())
                         .description()
                         .c_str());
        ASSERT_TRUE(status.IsObject());
        EXPECT_EQ(status["port"].GetUint(), std::uint32_t{listening});
        {
            // The inner block gives the lock back before the next request is sent; a call handled
            // by the core may need the same lock.
            std::lock_guard lock(mCore->roomsLock());
            EXPECT_EQ(mCore->config().settings.myselfport, std::uint32_t{listening});
        }
        rapidjson::Document file;
        file.Parse(readFile(configPath()).c_str());
        ASSERT_TRUE(file.IsObject());
        EXPECT_EQ(file["myselfport"].GetUint(), std::uint32_t{listening});
    }
}

TEST_F(ConferenceRpc, aRestartToAPortThatCannotBeHadKeepsTheServiceWhereItIs)
{
    const auto listening = Vantrel::test::freeTcpPort();
    ASSERT_NE(listening, 0);
    writeFile(ini(), "[CONF]\nRpcPort=" + std::to_string(listening) + "\n[PBX]\npbxipv4=\npbxipv6=\n");
    start(configFile({{"acme", {roomObject("300")}}}));
    ASSERT_EQ(mCore->rpcPort(), listening);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return accountIds().size() == 1; }));
    const auto registered = accountIds();
    const Vantrel::rpc::tests::RestartCases restarts;
    for (const auto& c : restarts.cases()) {
        Common::ServerRestartReq request;
        request.set_rpcport(c.port);
        const auto reply = call(&Conf::ConferenceServerRPC::Stub::ServerRestart, request);
        EXPECT_EQ(reply.retcode(), c.retCode) << c.what;
        EXPECT_EQ(reply.description(), c.description) << c.what;
        ASSERT_TRUE(tasksRan()) << c.what;
        EXPECT_EQ(mCore->rpcPort(), listening) << c.what;
        // A new channel is opened for each case, which shows that the old port takes new
        // connections and not merely that an existing one was left open. The temporary stub lives
        // until the whole call expression is done.
        const auto ping = call<decltype(&Conf::ConferenceServerRPC::Stub::Ping), Common::PingReq, Common::PingRep>(
            &Conf::ConferenceServerRPC::Stub::Ping, Common::PingReq(), stub(listening).get());
        EXPECT_TRUE(ping.isstarted()) << c.what << ": the old port still answers";
        // The next start of the program listens where the service is, not where it could not be.
        {
            std::lock_guard lock(mCore->roomsLock());
            EXPECT_EQ(mCore->config().settings.myselfport, std::uint32_t{listening}) << c.what;
        }
        const auto file = readFile(configPath());
        EXPECT_NE(file.find("\"myselfport\":" + std::to_string(listening)), std::string::npos) << file;
        // Only a restart refused outright must leave the accounts untouched. In the other cases
        // the service ends on its old port as well, but the rooms are allowed to have been
        // registered again.
        if (c.refused) {
            EXPECT_EQ(accountIds(), registered) << c.what << ": the rooms were not reloaded";
        }
    }
}

TEST_F(ConferenceRpc, aRestartToAFreePortMovesTheServiceAndStoresThePort)
{
    const auto listening = Vantrel::test::freeTcpPort();
    ASSERT_NE(listening, 0);
    writeFile(ini(), "[CONF]\nRpcPort=" + std::to_string(listening) + "\n[PBX]\npbxipv4=\npbxipv6=\n");
    start(configFile({}));
    ASSERT_EQ(mCore->rpcPort(), listening);
    // Chosen while the core is already listening, so the port found free cannot be the one in use.
    // The move would otherwise prove nothing.
    const auto port = Vantrel::test::freeTcpPort();
    ASSERT_NE(port, 0);
    Common::ServerRestartReq request;
    request.set_rpcport(port);
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerRestart, request).retcode(), 0u);
    ASSERT_TRUE(tasksRan());
    EXPECT_EQ(mCore->rpcPort(), port);
    const auto file = readFile(configPath());
    EXPECT_NE(file.find("\"myselfport\":" + std::to_string(port)), std::string::npos) << file;
}

// A sync carries the complete settings, and the service has to compare them with what is stored
// before it writes. Every field of the room and the domain is therefore filled with the stored
// value; one that differs would cause a write and fail the comparison.
TEST_F(ConferenceRpc, syncWithTheStoredContentChangesNothing)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    const auto before = readFile(configPath());
    Conf::SyncAllInfoReq sync;
    auto* domain = sync.add_domaininfos();
    domain->set_tenantid("acme");
    domain->set_domain("acme.example");
    sync.mutable_pbxipinfo()->set_pbxip("10.0.0.1");
    sync.mutable_pbxipinfo()->set_pbxipv6("::1");
    sync.mutable_transportsinfo()->set_protocol("UDP");
    sync.mutable_transportsinfo()->set_port(5060);
    // The pins, the subject and the password are taken from the stored room, so they match
    // whatever roomObject puts there. The numeric fields below are written out and have to be kept
    // in step with it.
    const auto stored = storedRoom("acme", "300");
    auto* room = sync.add_roominfos();
    room->set_tenantid("acme");
    room->set_room_number("300");
    room->set_room_pin(stored.roomPin);
    room->set_admin_pin(stored.adminPin);
    room->set_room_subject(stored.theme);
    room->set_room_extension_password(stored.conferenceRoomPassword);
    room->set_mode(2);
    room->set_max_participants(8);
    room->set_layout(4);
    room->set_framerate(10);
    room->set_bitrare(512);
    room->set_language("english");
    // The file says myselfServerv4 "127.0.0.1" by default; the push's address replaces it.
    {
        // Puts the addresses of the push into memory and file beforehand, under the lock since the
        // core is running. Without this step the first sync would have a real difference to save.
        std::lock_guard lock(mCore->roomsLock());
        mCore->config().settings.myselfServerv4 = "10.0.0.1";
        mCore->config().settings.myselfServerv6 = "::1";
        ASSERT_EQ(JSONWriter::write(mCore->config()), 0);
    }
    const auto written = readFile(configPath());
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u);
    EXPECT_EQ(readFile(configPath()), written);
    // Shows that the preparing write did change the file. The comparisons therefore have to use
    // the content read after it and not the one read after the start.
    EXPECT_NE(written, before);

    // "tls" is not a transport the rooms register with: the stored one stays.
    sync.mutable_transportsinfo()->set_protocol("tls");
    // The port that comes with the unsupported protocol is dropped too: the file stays the same,
    // so 5061 is not combined with the stored transport.
    sync.mutable_transportsinfo()->set_port(5061);
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u);
    EXPECT_EQ(readFile(configPath()), written);

    // A push without the room drops it.
    sync.clear_roominfos();
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u);
    // The configuration has lost the room by the time the reply is here, while the running room
    // goes offline afterwards and is waited for.
    EXPECT_FALSE(roomConfigured("acme", "300"));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 0; }));
}

TEST_F(ConferenceRpc, syncRepeatingARoomNumberKeepsOneRoomWithTheLastEntry)
{
    start(configFile({{"acme", {}}}));
    Conf::SyncAllInfoReq sync;
    auto* domain = sync.add_domaininfos();
    domain->set_tenantid("acme");
    domain->set_domain("acme.example");
    sync.mutable_pbxipinfo()->set_pbxip("10.0.0.1");
    sync.mutable_transportsinfo()->set_protocol("udp");
    sync.mutable_transportsinfo()->set_port(5060);
    // Room 300 comes twice with another room between, so the repeat is not next to the first
    // entry. Three entries must give two rooms, and 300 must end with "2222", the PIN sent last,
    // not "1111".
    for (const auto& [number, pin] : {std::pair{"300", "1111"}, std::pair{"301", "3333"}, std::pair{"300", "2222"}}) {
        auto* room = sync.add_roominfos();
        room->set_tenantid("acme");
        room->set_room_number(number);
        room->set_room_pin(pin);
        room->set_room_extension_password("pw");
        room->set_max_participants(4);
    }
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u);
    {
        std::lock_guard lock(mCore->roomsLock());
        EXPECT_EQ(mCore->config().rooms["acme"].size(), 2u);
    }
    EXPECT_EQ(storedRoom("acme", "300").roomPin, "2222");
    EXPECT_EQ(storedRoom("acme", "301").roomPin, "3333");
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 2; }));

    // The same push again matches what is stored: nothing is rewritten.
    const auto written = readFile(configPath());
    // The repeated push still contains the entry with "1111". The comparison must therefore look
    // at the result after the repeats are merged; entry by entry, that PIN would differ from the
    // stored "2222" and cause a write.
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u);
    EXPECT_EQ(readFile(configPath()), written);
}

// Apart from the domain, the request repeats the address, transport and port the sync tests use. A
// SIP account is tied to its domain, so the room has to be registered again, which shows in the
// domain the SIP library holds.
TEST_F(ConferenceRpc, sipInfoWithANewDomainReloadsThatTenantsRooms)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    ASSERT_EQ(accountDomain(), "acme.example");
    Common::SipInfoUpdateReq request;
    request.set_tenantid("acme");
    request.set_domain("new.example");
    request.set_pbxip("10.0.0.1");
    request.set_pbxipv6("::1");
    request.set_protocol("UDP");
    request.set_port(5060);
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::SipInfoUpdate, request).retcode(), 0u);
    // The old account goes and the new one comes after the reply; the wait also covers a moment
    // with no account at all.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return accountDomain() == "new.example"; }));
    EXPECT_NE(readFile(configPath()).find(R"("acme":"new.example")"), std::string::npos);
}

TEST_F(ConferenceRpc, tenantCreateAndDestroy)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    Common::CreateTenantReq create;
    create.set_tenantid("beta");
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::CreateTenant, create).retcode(), 0u);
    // A tenant without rooms is kept as an empty list, so it is still there after a restart. The
    // file is already saved when the reply arrives.
    EXPECT_NE(readFile(configPath()).find(R"("beta":[])"), std::string::npos);
    Common::DestroyTenantReq destroy;
    destroy.set_tenantid("acme");
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::DestroyTenant, destroy).retcode(), 0u);
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 0; }));
    // The search is for the bare name, so it also finds the tenant's entry among the domains and
    // "acme.example". Removing only its rooms would not be enough.
    EXPECT_EQ(readFile(configPath()).find("acme"), std::string::npos);
}

TEST_F(ConferenceRpc, serverDestroyAnswersAndThenStopsTheCore)
{
    start(configFile({{"acme", {roomObject("300")}}}));
    // Saved now because rpcPort() returns 0 once the service has stopped, and the port is needed
    // for the last check.
    const auto port = mCore->rpcPort();
    EXPECT_EQ(call(&Conf::ConferenceServerRPC::Stub::ServerDestroy, Conf::ServerDestroyReq()).retcode(), 0u);
    // The RPC service stops first, then the rooms go offline.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return mCore->stopped() && mCore->rpcPort() == 0; }));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return mCore->roomsOnline() == 0; }));
    // Nobody answers there any more.
    auto again = stub(port);
    // Making a gRPC channel does not connect, so a stub is obtained even though nobody listens on
    // the port. The failure appears only when a call is made.
    ASSERT_NE(again, nullptr);
    // The call is made by hand because call() expects an OK status, and here the missing answer is
    // the expected result. The shorter deadline limits how long the test can wait for it.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 2s);
    Common::PingRep ping;
    EXPECT_FALSE(again->Ping(&context, Common::PingReq(), &ping).ok());
}

} // namespace
