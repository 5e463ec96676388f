/*
 * Drives a running CallQueueManager through its gRPC service and checks its replies, live queues,
 * settings, configuration file and prompt files against each other. The fixture builds a world on
 * disk, starts the manager in it and wraps the requests in helpers; derived fixtures swap the
 * configuration or the SIP library before the start. A request is answered at once while much of
 * its work runs later on the manager's job thread, so tests call waitForJobs before they look at
 * the outcome. Tests about ordering hold a download to keep later jobs queued, and tests about
 * failed saves put a folder where the new configuration file would be written.
 */
#include "callqueue/QueueText.hpp"
#include "callqueue/tests/CallQueueWorld.hpp"
#include "callqueue/tests/TestFiles.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "rpc/testing/RestartCases.hpp"
#include "rpc/testing/SourceProxy.hpp"
#include "sipua/events/SipEventType.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel::callqueue;
using namespace Vantrel::callqueue::test;
namespace Common = Vantrel::CommonServer;
namespace Cq = Vantrel::callqueueserver;

// The value of -1 in an unsigned 32-bit field, 2^32 - 1. ServerRep carries its retcode unsigned,
// while the Ping reply compares with a plain -1. Some refusals put the error code itself in
// retcode instead, so a test has to know which of the two forms a request uses.
constexpr std::uint32_t kFailed = 4294967295u;

// Base fixture: one world and one started manager for each test, so no queue, file or port carries
// over from one test to the next.
class ManagerRpc : public testing::Test {
protected:
    // The order matters: the manager reads the ini and the configuration file in start(), so both
    // are written first. The two virtual hooks are called from here and not from a constructor, so
    // the overrides of derived fixtures take effect.
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // mManager and mStub without checking them.
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        // Port 0 lets the system choose a free port, so that test runs do not collide. The number
        // chosen is known only from listenPort() after the start.
        mWorld.writeSystemIni(0);
        writeConfig();
        auto options = mWorld.options();
        // The options of the world already hold a library; it is replaced only when the hook
        // returns one. Ownership goes to the options and with them to the manager.
        if (auto library = sipLibrary()) {
            options.sip = std::move(library);
        }
        mManager = std::make_unique<CallQueueManager>(std::move(options));
        ASSERT_EQ(mManager->start(), 0);
        ASSERT_NE(mManager->listenPort(), 0);
        mStub = mWorld.stub(mManager->listenPort());
        ASSERT_NE(mStub, nullptr);
    }

    // Called after the world is prepared and before the manager exists, so an override may use the
    // paths of mWorld and may put prompt files on disk.
    virtual void writeConfig() { mWorld.writeConfig(); }
    /// The library the manager works with; nullptr: the stand-in.
    virtual std::unique_ptr<SipLibrary> sipLibrary() { return nullptr; }

    // Sends one request and waits for its reply. Reply cannot be deduced from the arguments, so
    // callers name Request and Reply and leave the method pointer's type to deduction. A null stub
    // means the fixture's own; a test passes another to speak from another address or to another
    // port.
    template <typename Request, typename Reply, typename Call>
    Reply call(Call method, const Request& request, CallQueueServerRPC::Stub* stub = nullptr)
    {
        // A ClientContext serves one RPC only, so each call makes its own.
        grpc::ClientContext context;
        // With a deadline a server that hangs gives a failed status, and the test goes on to
        // report it instead of hanging too.
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        Reply reply;
        const auto status = ((stub != nullptr ? stub : mStub.get())->*method)(&context, request, &reply);
        // A request the service refuses still comes back with an OK gRPC status; the refusal is in
        // retcode and description. A failure here therefore means transport trouble or the
        // deadline, not a refused request.
        EXPECT_TRUE(status.ok()) << status.error_message();
        // Checked for the replies of all requests sent through this helper, so a Reply type must
        // have a sessionkey field.
        EXPECT_TRUE(reply.sessionkey().empty());
        return reply;
    }

    // Both prompt paths have a default that is not empty, so a plain create fetches two files, the
    // hold music and then the intro prompt. The tests that count downloads rely on these two per
    // create.
    Common::ServerRep create(const std::string& tenant, const std::string& data, const std::string& hold = "h",
                             const std::string& prompt = "p")
    {
        Cq::ServerCreateReq request;
        request.set_tenantid(tenant);
        request.set_data(data);
        request.set_holdurlpath(hold);
        request.set_prompturlpath(prompt);
        return call<Cq::ServerCreateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerCreate, request);
    }

    Common::ServerRep retrieve(const std::string& tenant, const std::string& number)
    {
        Cq::ServerRetrieveReq request;
        request.set_tenantid(tenant);
        request.set_queue_number(number);
        return call<Cq::ServerRetrieveReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerRetrieve, request);
    }

    Cq::ServerWaitListRep waitList(const std::string& tenant, const std::string& number)
    {
        Cq::ServerWaitListReq request;
        request.set_tenantid(tenant);
        request.set_queue_number(number);
        return call<Cq::ServerWaitListReq, Cq::ServerWaitListRep>(&CallQueueServerRPC::Stub::ServerWaitList,
                                                                   request);
    }

    // Unlike in create, the prompt paths are empty by default, so an update that means to bring
    // new prompt files has to pass them.
    Common::ServerRep update(const std::string& tenant, const std::string& data, const std::string& hold = "",
                             const std::string& prompt = "")
    {
        Cq::ServerUpdateReq request;
        request.set_tenantid(tenant);
        request.set_data(data);
        request.set_holdurlpath(hold);
        request.set_prompturlpath(prompt);
        return call<Cq::ServerUpdateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerUpdate, request);
    }

    // Sends t1's usual domain, so only the server address and the port can differ from what is
    // held. Port 0 is used by tests to take the queues offline while their records stay, and 5060
    // to bring them back.
    Common::ServerRep sipInfo(const std::string& server, std::uint32_t port)
    {
        Common::SipInfoUpdateReq request;
        request.set_tenantid("t1");
        request.set_domain("t1.example");
        request.set_pbxip(server);
        request.set_protocol("udp");
        request.set_port(port);
        return call<Common::SipInfoUpdateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::SipInfoUpdate, request);
    }

    /// A full synchronisation with the world's SIP server and these queues of t1.
    Common::ServerRep sync(const std::vector<std::string>& numbers)
    {
        // The helpers build on each other: sync names t1 for each number, syncQueues turns a
        // number into a queue object, and syncEntries fills in the request. Entries keep their
        // order on the way, which matters because the records are numbered in that order.
        std::vector<std::pair<std::string, std::string>> queues;
        for (const auto& number : numbers) {
            queues.emplace_back("t1", number);
        }
        return syncQueues(queues);
    }

    /// As above, with queues (tenant, number) of any tenant; t1's domain is the one sent.
    Common::ServerRep syncQueues(const std::vector<std::pair<std::string, std::string>>& queues)
    {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [tenant, number] : queues) {
            entries.emplace_back(tenant, createData(number));
        }
        return syncEntries(entries);
    }

    /// As above, with entries (tenant, queue object) sent as they are and the SIP port given.
    Common::ServerRep syncEntries(const std::vector<std::pair<std::string, std::string>>& entries,
                                  std::uint32_t sipPort = 5060)
    {
        // Only one domain is sent, that of t1, also when entries name other tenants. Server
        // address, transport and domain are the ones the other helpers use, so by default only the
        // list of queues makes a difference.
        Cq::SyncAllInfoReq request;
        auto* domain = request.add_domaininfos();
        domain->set_tenantid("t1");
        domain->set_domain("t1.example");
        request.mutable_pbxipinfo()->set_pbxip("127.0.0.1");
        request.mutable_transportsinfo()->set_protocol("udp");
        request.mutable_transportsinfo()->set_port(sipPort);
        for (const auto& [tenant, data] : entries) {
            auto* entry = request.add_serverinfos();
            entry->set_tenantid(tenant);
            entry->set_data(data);
        }
        return call<Cq::SyncAllInfoReq, Common::ServerRep>(&CallQueueServerRPC::Stub::SyncAllInfo, request);
    }

    // The reply tells that the removal was taken, while the live queue and the prompt files go
    // with a job; wait for the jobs before looking at them.
    Common::ServerRep destroy(const std::string& tenant, const std::string& number)
    {
        Cq::ServerDestroyReq request;
        request.set_tenantid(tenant);
        request.set_queue_number(number);
        return call<Cq::ServerDestroyReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerDestroy, request);
    }

    Common::ServerRep createTenant(const std::string& tenant)
    {
        Common::CreateTenantReq request;
        request.set_tenantid(tenant);
        return call<Common::CreateTenantReq, Common::ServerRep>(&CallQueueServerRPC::Stub::CreateTenant, request);
    }

    // The id is sent as it stands, which lets a test pass one that reads like a path.
    Common::ServerRep destroyTenant(const std::string& tenant)
    {
        Common::DestroyTenantReq request;
        request.set_tenantid(tenant);
        return call<Common::DestroyTenantReq, Common::ServerRep>(&CallQueueServerRPC::Stub::DestroyTenant, request);
    }

    Common::PingRep ping(CallQueueServerRPC::Stub* stub = nullptr)
    {
        return call<Common::PingReq, Common::PingRep>(&CallQueueServerRPC::Stub::Ping, Common::PingReq(), stub);
    }

    Common::ServerStatusShowRep status()
    {
        return call<Common::ServerStatusShowReq, Common::ServerStatusShowRep>(
            &CallQueueServerRPC::Stub::ServerStatusShow, Common::ServerStatusShowReq());
    }

    // Members are destroyed in reverse order: the stub first, then the manager, and the world
    // last, so the files are still there while the manager shuts down. Keep mWorld the first
    // member.
    CallQueueWorld mWorld;
    std::unique_ptr<CallQueueManager> mManager;
    std::unique_ptr<CallQueueServerRPC::Stub> mStub;
};

// Two pings to one manager must carry the same life_id, so a client can compare the ids of two
// replies to tell whether it still speaks to the same run.
TEST_F(ManagerRpc, pingAnswersItsLifeAndState)
{
    const auto first = ping();
    EXPECT_EQ(first.retcode(), 0);
    EXPECT_TRUE(first.isstarted());
    EXPECT_EQ(first.api_version(), 0);
    EXPECT_EQ(ping().life_id(), first.life_id());
    // The port saved is the 0 that the ini file asks for, not the one the system chose, so the
    // text to look for is the same in each run.
    EXPECT_EQ(readText(mWorld.configFile()).find(R"("pbxConnectStr":"0.0.0.0:0")") != std::string::npos, true)
        << "the listen address of the ini file is written back";
}

// The proxy passes calls on so that they reach the manager from another source address. The first
// part checks what such a caller is refused, the second that the ini file can let it in.
TEST_F(ManagerRpc, refusesACallerThatIsNotLocalNorThePbx)
{
    Vantrel::rpc::testkit::SourceProxy proxy(mManager->listenPort());
    auto stranger = mWorld.stub(proxy.port());
    ASSERT_NE(stranger, nullptr);
    // Ping reports the refusal as -1 and says the service is not started, although it is.
    EXPECT_EQ(ping(stranger.get()).retcode(), -1);
    EXPECT_FALSE(ping(stranger.get()).isstarted());
    Cq::ServerCreateReq request;
    request.set_data(createData("8001"));
    const auto reply = call<Cq::ServerCreateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerCreate, request,
                                                                     stranger.get());
    // A refused caller gets the error code itself as retcode, not kFailed.
    EXPECT_EQ(reply.retcode(), kErrPermission);
    EXPECT_EQ(reply.description(), R"({"err_code":1043001,"msg":"Permission denied"})");
    // Without the wait a create wrongly taken could still be queued, and the count of 0 would
    // prove nothing.
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 0U);
    // Named as the PBX in the ini file, the same caller is let in at its next Ping.
    std::ofstream(mWorld.bin() / "system.ini") << "[PBX]\npbxipv4=127.0.0.2\n[CALLQUEUE]\nRpcPort=0\n";
    // The stream above is a temporary, closed at the end of its statement, so the file is complete
    // before this Ping makes the manager look at it.
    EXPECT_EQ(ping(stranger.get()).retcode(), 0);
    const auto admitted = call<Cq::ServerCreateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerCreate,
                                                                        request, stranger.get());
    EXPECT_EQ(admitted.retcode(), 0U);
}

// Follows one create through all it touches: the downloads, the record as retrieve answers it, and
// the saved file. Then it asks for a number and a tenant that have no such queue.
TEST_F(ManagerRpc, createFetchesPromptsBringsTheQueueOnlineAndRetrieveAnswersIt)
{
    const auto reply = create("t1", createData("8001"), "https://files/hold", "https://files/intro");
    EXPECT_EQ(reply.retcode(), 0U);
    EXPECT_TRUE(reply.description().empty());
    // The reply came before the downloads and before the queue went online; both belong to the job
    // waited for here.
    mManager->waitForJobs();
    const auto downloads = mWorld.downloads();
    // The hold music is fetched before the intro prompt. Other tests use this order to tell which
    // files belong to which create.
    ASSERT_EQ(downloads.size(), 2U);
    EXPECT_EQ(downloads[0].url, "https://files/hold");
    EXPECT_EQ(downloads[1].url, "https://files/intro");
    // The file lands directly in the prompt folder; the path on disk is chosen by the manager and
    // not taken from the URL's folders.
    EXPECT_EQ(std::filesystem::path(downloads[0].path).parent_path(), mWorld.prompts());
    const auto found = retrieve("t1", "8001");
    EXPECT_EQ(found.retcode(), 0U);
    // rfind with position 0 can match at the start only, so this is a test for a prefix: the
    // fields come in this order and the rest of the object is left open.
    EXPECT_EQ(found.description().rfind(R"({"name":"Sales","queue_number":"8001","ring_time":20,)", 0), 0U)
        << found.description();
    const std::string file = readText(mWorld.configFile());
    EXPECT_NE(file.find(R"("extensionNumber":"8001","extensionPassword":"8001")"), std::string::npos) << file;
    EXPECT_EQ(retrieve("t1", "8002").retcode(), kFailed);
    EXPECT_EQ(retrieve("t1", "8002").description(), makeErrorText(kErrExtension));
    EXPECT_EQ(retrieve("", "8001").retcode(), kFailed) << "an empty tenant is admin";
}

// The object lacks ring_group_number and is refused in the reply itself, before a download is
// asked for. The checks after the wait make sure that no job was queued all the same.
TEST_F(ManagerRpc, createWithABadObjectChangesNothing)
{
    const auto reply = create("t1", replaced(createData("8001"), R"(,"ring_group_number":"700")", ""));
    EXPECT_EQ(reply.retcode(), kFailed);
    EXPECT_EQ(reply.description(), makeErrorText(kErrParameter));
    mManager->waitForJobs();
    EXPECT_TRUE(mWorld.downloads().empty());
    EXPECT_EQ(mManager->liveCount(), 0U);
}

// An object without a queue number is a parameter error, while a number that no queue has gives
// kErrExists. Neither reply depends on a job.
TEST_F(ManagerRpc, updateChangesTheLiveQueueOnly)
{
    EXPECT_EQ(update("t1", R"({"name":"Support"})").description(), makeErrorText(kErrParameter));
    EXPECT_EQ(update("t1", R"({"queue_number":"8001"})").description(), makeErrorText(kErrExists));
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    // As the gateway sends it: without the caller's token.
    EXPECT_EQ(update("t1", R"({"queue_number":"8001","name":"Support","ring_time":2.5})").retcode(), 0U);
    // The reply to the update can come before the job that saves it, and the file is read below.
    mManager->waitForJobs();
    const auto found = retrieve("t1", "8001");
    // The name is taken but ring_time stays 20: the 2.5 sent is not a whole number and is passed
    // over, without spoiling the other fields of the same object.
    EXPECT_NE(found.description().find(R"("name":"Support","queue_number":"8001","ring_time":20)"),
              std::string::npos)
        << found.description();
    EXPECT_NE(readText(mWorld.configFile()).find(R"("name":"Support")"), std::string::npos);
}

// Three requests are answered in one order and their jobs run later in the same order: the create
// of 8002, the reload for port 0, then the update. By the time of the update's job there is no
// live queue 8001 left to change, only its record.
TEST_F(ManagerRpc, updateOfAQueueTakenOfflineBeforeItsJobRunsIsStillSaved)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    {
        // The next create's downloads keep the jobs queued: the update is answered while
        // the queue is live, and its job runs after the reload has taken the queue offline.
        CallQueueWorld::DownloadHold hold(mWorld);
        // This create is there for its downloads: the held download stops the job thread and with
        // it the jobs behind it. The hold has to exist before the request is sent.
        ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
        ASSERT_EQ(sipInfo("127.0.0.1", 0).retcode(), 0U);
        ASSERT_EQ(update("t1", R"({"queue_number":"8001","name":"Support"})").retcode(), 0U);
    }
    mManager->waitForJobs();
    // Port 0 leaves no queue online, neither 8001 nor the one just created, though the records are
    // still configured.
    EXPECT_EQ(mManager->liveCount(), 0U);
    EXPECT_NE(readText(mWorld.configFile()).find(R"("name":"Support")"), std::string::npos)
        << "an update answered as done is on disk";
    // A usable port sets off another reload, which builds the live queues from the records. The
    // name checked next can therefore only come from the record.
    ASSERT_EQ(sipInfo("127.0.0.1", 5060).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_NE(retrieve("t1", "8001").description().find(R"("name":"Support")"), std::string::npos)
        << "the queue comes back with it";
}

// The same order of jobs as in the test before, now with new prompt files. The record must end up
// with the new names, and the files it named before must go although no live queue is there to
// give them up.
TEST_F(ManagerRpc, updateOfAQueueTakenOfflineBeforeItsJobRunsRemovesItsOldPromptFiles)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    // The paths are noted before the update, since later downloads are added to the same list.
    const auto old = mWorld.downloads();
    ASSERT_EQ(old.size(), 2U);
    {
        // As above: the update's job runs after the reload has taken the queue offline.
        CallQueueWorld::DownloadHold hold(mWorld);
        ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
        ASSERT_EQ(sipInfo("127.0.0.1", 0).retcode(), 0U);
        ASSERT_EQ(update("t1",
                         R"({"queue_number":"8001","music_on_hold":"new.wav","intro_prompt_file":"new.wav"})",
                         "https://files/hold2", "https://files/intro2")
                      .retcode(),
                  0U);
    }
    mManager->waitForJobs();
    ASSERT_EQ(mManager->liveCount(), 0U);
    // The records are ordered by id and 8001 was created first, so it comes first; the next line
    // makes sure of that before its file names are used.
    const auto room = mManager->settings().queues.at("t1").begin()->second;
    ASSERT_EQ(room.extensionNumber, "8001");
    // Both names must point to files that exist: removing the old files must not take the ones
    // just fetched.
    for (const auto& name : {room.onholdMusicdiskname, room.introPromptFilediskname}) {
        EXPECT_TRUE(std::filesystem::exists(mWorld.prompts() / name)) << name;
    }
    for (const auto& download : old) {
        EXPECT_FALSE(std::filesystem::exists(download.path)) << "nothing names " << download.path;
    }
    ASSERT_EQ(sipInfo("127.0.0.1", 5060).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_NE(mManager->liveQueue("t1", "8001"), nullptr) << "the queue comes back with the new files";
}

// An id is no lasting name for a queue, as a synchronisation gives the ids out again. A job that
// went by the id it noted when the update was asked would write the name Support into the record
// of 8003.
TEST_F(ManagerRpc, updateOfAQueueReplacedBeforeItsJobRunsLeavesTheNewRecord)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
    mManager->waitForJobs();
    {
        // The synchronisation numbers its registry afresh: 8003 takes the id 8002 had.
        CallQueueWorld::DownloadHold hold(mWorld);
        // Holds the job thread on a download so that the update and the reload of the
        // synchronisation both wait behind it. 8009 itself is not in the synchronised list.
        ASSERT_EQ(create("t1", createData("8009")).retcode(), 0U);
        ASSERT_EQ(update("t1", R"({"queue_number":"8002","name":"Support"})").retcode(), 0U);
        ASSERT_EQ(sync({"8001", "8003"}).retcode(), 0U);
    }
    mManager->waitForJobs();
    EXPECT_EQ(retrieve("t1", "8003").retcode(), 0U);
    EXPECT_EQ(retrieve("t1", "8002").retcode(), kFailed);
    // The update was answered with 0, yet its queue is gone by the synchronisation that followed,
    // so its text must not show up under another number.
    EXPECT_EQ(readText(mWorld.configFile()).find(R"("name":"Support")"), std::string::npos);
}

// A number is unique in its tenant: the second create takes the place of the first queue, so the
// live count stays 1 instead of growing to 2.
TEST_F(ManagerRpc, createOfALiveNumberReplacesItsSettings)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    ASSERT_EQ(create("t1", replaced(createData("8001"), R"("name":"Sales")", R"("name":"Other")")).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 1U);
    EXPECT_NE(retrieve("t1", "8001").description().find(R"("name":"Other")"), std::string::npos);
}


// The file keeps no queue without a member: a list of no usable text is refused by a
// create and ignored by an update, so every queue answered is still there at the next start.
TEST_F(ManagerRpc, aMemberListWithoutATextLosesNoQueueAtTheNextStart)
{
    // An empty text and a number: the list has two elements but none that can be used as a member.
    const std::string noMember = R"("members":["",7])";
    const auto created = create("t1", replaced(createData("8002"), R"("members":["101","102"])", noMember));
    EXPECT_EQ(created.retcode(), kFailed);
    EXPECT_EQ(created.description(), makeErrorText(kErrParameter));
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    // The same list in an update does not make the update fail; the name beside it is still taken,
    // as the checks on the saved record show.
    EXPECT_EQ(update("t1", R"({"queue_number":"8001","name":"Support",)" + noMember + "}").retcode(), 0U);
    mManager->waitForJobs();

    // A second reader on the same file stands for the next start of the program: it shows what a
    // fresh manager would load, whatever the running one holds in memory.
    JSONReader again(mWorld.configFile(), mWorld.prompts().string() + "/");
    ASSERT_TRUE(again.load());
    std::int32_t id = 0;
    ASSERT_TRUE(again.findQueueId("t1", "8001", id)) << readText(mWorld.configFile());
    const auto& room = again.settings().queues.at("t1").at(id);
    EXPECT_EQ(room.name, "Support");
    // The members are those of the create. The update's unusable list left them alone instead of
    // emptying them.
    EXPECT_EQ(room.members, (std::vector<std::string>{"101", "102"}));
    EXPECT_FALSE(again.hasQueueNumber("t1", "8002"));
}
// Checks that one destroy clears all three places: the registry, the configuration file and both
// prompt files.
TEST_F(ManagerRpc, destroyTakesTheQueueAndItsPromptFiles)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    const auto downloads = mWorld.downloads();
    ASSERT_EQ(downloads.size(), 2U);
    ASSERT_TRUE(std::filesystem::exists(downloads[0].path));
    EXPECT_EQ(destroy("t1", "8001").retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(retrieve("t1", "8001").retcode(), kFailed);
    EXPECT_FALSE(std::filesystem::exists(downloads[0].path));
    EXPECT_FALSE(std::filesystem::exists(downloads[1].path));
    // The record holds the number more than once, as extension and as password, so the plain
    // search for its digits covers the record as a whole.
    EXPECT_EQ(readText(mWorld.configFile()).find("8001"), std::string::npos);
}

// The destroy is answered once the file no longer holds the queue: a file that cannot be
// written by the time its turn comes changes nothing. A download keeps the jobs queued.
TEST_F(ManagerRpc, destroyAnsweredIsInTheFileThoughItCannotBeWrittenAfterwards)
{
    // The queue must be online and saved before the hold begins, so that what follows tests the
    // destroy alone.
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    ASSERT_NE(mManager->liveQueue("t1", "8001"), nullptr);
    const auto files = mWorld.downloads();
    ASSERT_EQ(files.size(), 2U);
    // The writer needs this path for its new file, so a folder here makes each later save fail.
    const std::filesystem::path blocker = mWorld.configFile() + ".new";
    {
        CallQueueWorld::DownloadHold hold(mWorld);
        ASSERT_EQ(create("t1", createData("8009")).retcode(), 0U);
        // The folder is made only after this reply, so the removal can still be saved while the
        // request is answered. Were it saved in the job, the file would keep 8001.
        EXPECT_EQ(destroy("t1", "8001").retcode(), 0U);
        ASSERT_TRUE(std::filesystem::create_directory(blocker));
    }
    mManager->waitForJobs();
    EXPECT_EQ(readText(mWorld.configFile()).find("8001"), std::string::npos) << "answered as destroyed";
    // Memory and file must say the same. The queued create of 8009 could not be saved, so it may
    // not remain in the settings either, or the two texts would differ.
    EXPECT_EQ(JSONWriter::text(mManager->settings()), readText(mWorld.configFile()));
    EXPECT_EQ(mManager->liveQueue("t1", "8001"), nullptr);
    EXPECT_EQ(retrieve("t1", "8001").retcode(), kFailed);
    // The files are removed in the job, which still does so although the configuration can no
    // longer be written.
    for (const auto& file : files) {
        EXPECT_FALSE(std::filesystem::exists(file.path)) << file.path;
    }
    std::filesystem::remove(blocker);
}

// Answered in order: a create still queued when its number is destroyed keeps nothing,
// and a create asked after the destroy is taken.
TEST_F(ManagerRpc, destroyAfterACreateStillQueuedLeavesNothingAndALaterCreateIsTaken)
{
    {
        // Both requests are answered while the create's job is stuck in its download, so the
        // destroy is asked for a queue that is not online yet and must still succeed.
        CallQueueWorld::DownloadHold hold(mWorld);
        ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
        EXPECT_EQ(destroy("t1", "8002").retcode(), 0U);
    }
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveQueue("t1", "8002"), nullptr);
    EXPECT_EQ(retrieve("t1", "8002").retcode(), kFailed);
    EXPECT_EQ(readText(mWorld.configFile()).find("8002"), std::string::npos);
    const auto fetched = mWorld.downloads();
    // The create had begun its work, so both files were fetched. As its queue is not kept, no
    // record names them and they have to go again.
    ASSERT_EQ(fetched.size(), 2U);
    for (const auto& file : fetched) {
        EXPECT_FALSE(std::filesystem::exists(file.path)) << file.path;
    }
    // The earlier destroy cancels only what was asked before it: the same number can be used again
    // and must not be swallowed by what the destroy left behind.
    ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_NE(mManager->liveQueue("t1", "8002"), nullptr);
    EXPECT_NE(readText(mWorld.configFile()).find("8002"), std::string::npos);
}

// The callers of a wait list come from real calls: CallSideTest lists them.
TEST_F(ManagerRpc, waitListOfAnUnknownTenantFailsAndOfAnUnknownQueueIsEmpty)
{
    // kErrExists stands here for something that does not exist, as it does for an update of an
    // unknown number.
    EXPECT_EQ(waitList("t9", "8001").retcode(), kFailed);
    EXPECT_EQ(waitList("t9", "8001").description(), makeErrorText(kErrExists));
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    // Makes sure the queue is online, so that the empty list below means no callers and not a
    // missing queue.
    ASSERT_NE(mManager->liveQueue("t1", "8001"), nullptr);
    const auto list = waitList("t1", "8001");
    EXPECT_EQ(list.retcode(), 0U);
    EXPECT_EQ(list.members_size(), 0) << "nobody called";
    const auto none = waitList("t1", "9999");
    EXPECT_EQ(none.retcode(), 0U);
    EXPECT_EQ(none.members_size(), 0);
}

// Stopping takes the queues offline but keeps their records, so a later start can bring them back
// without a new create.
TEST_F(ManagerRpc, stoppedServerRefusesManagementUntilStarted)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    using Stub = CallQueueServerRPC::Stub;
    EXPECT_EQ((call<Common::ServerStopReq, Common::ServerRep>(&Stub::ServerStop, Common::ServerStopReq())).retcode(),
              0U);
    // A second stop of a stopped server is no error: it is answered with 0 as well.
    EXPECT_EQ((call<Common::ServerStopReq, Common::ServerRep>(&Stub::ServerStop, Common::ServerStopReq())).retcode(),
              0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 0U);
    EXPECT_FALSE(status().isstarted());
    EXPECT_FALSE(ping().isstarted());
    // The listener stays up while the service is stopped. Ping is still answered with 0 and tells
    // the state in isstarted, and the start request below comes in the same way.
    EXPECT_EQ(ping().retcode(), 0);
    // A stopped server answers as it does to a caller without permission: the code itself in
    // retcode.
    EXPECT_EQ(create("t1", createData("8002")).retcode(), kErrPermission);
    EXPECT_EQ(create("t1", createData("8002")).description(), makeErrorText(kErrPermission));
    EXPECT_EQ(
        (call<Common::ServerStartReq, Common::ServerRep>(&Stub::ServerStart, Common::ServerStartReq())).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_TRUE(status().isstarted());
    EXPECT_EQ(mManager->liveCount(), 1U) << "the configured queue is back online";
}

// The reply still arrives over the old port, and the listener moves with the job. That is why the
// new port is checked only after waitForJobs.
TEST_F(ManagerRpc, restartMovesTheListener)
{
    const auto port = Vantrel::test::freeTcpPort();
    ASSERT_NE(port, 0);
    Common::ServerRestartReq request;
    request.set_rpcport(port);
    EXPECT_EQ((call<Common::ServerRestartReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerRestart, request))
                  .retcode(),
              0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->listenPort(), port);
    // The new address is saved too, so the next start begins from the port the service moved to.
    EXPECT_NE(readText(mWorld.configFile()).find("\"pbxConnectStr\":\"0.0.0.0:" + std::to_string(port) + "\""),
              std::string::npos);
    // mStub was made for the port the manager listened on at first; the new port needs a stub of
    // its own.
    auto moved = mWorld.stub(port);
    EXPECT_EQ(ping(moved.get()).retcode(), 0);
}

TEST_F(ManagerRpc, aRestartToAPortThatCannotBeHadKeepsTheServiceWhereItIs)
{
    const auto listening = Vantrel::test::freeTcpPort();
    ASSERT_NE(listening, 0);
    // The stub goes before its manager, and the old manager is gone before the ini file is changed
    // and the new one starts in the same world.
    mStub.reset();
    mManager.reset();
    mWorld.writeSystemIni(listening);
    mManager = std::make_unique<CallQueueManager>(mWorld.options());
    ASSERT_EQ(mManager->start(), 0);
    ASSERT_EQ(mManager->listenPort(), listening);
    mStub = mWorld.stub(listening);
    const std::string saved = "0.0.0.0:" + std::to_string(listening);
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    using Stub = CallQueueServerRPC::Stub;
    // Stopped, so a restart that went ahead would show: it serves again, with its queue.
    ASSERT_EQ((call<Common::ServerStopReq, Common::ServerRep>(&Stub::ServerStop, Common::ServerStopReq())).retcode(),
              0U);
    mManager->waitForJobs();
    ASSERT_EQ(mManager->liveCount(), 0U);
    // Each case gives a port to ask for, the reply expected and whether the restart is refused.
    // The object lives until the loop has ended, so whatever it sets up for the cases lasts as
    // long as they do.
    const Vantrel::rpc::tests::RestartCases restarts;
    for (const auto& c : restarts.cases()) {
        Common::ServerRestartReq request;
        request.set_rpcport(c.port);
        const auto reply = call<Common::ServerRestartReq, Common::ServerRep>(&Stub::ServerRestart, request);
        EXPECT_EQ(reply.retcode(), c.retCode) << c.what;
        EXPECT_EQ(reply.description(), c.description) << c.what;
        mManager->waitForJobs();
        // Both kinds of case end on the old port, the refused ones and those that go ahead, since
        // none of the ports asked for can be had.
        EXPECT_EQ(mManager->listenPort(), listening) << c.what;
        auto old = mWorld.stub(listening);
        EXPECT_EQ(ping(old.get()).retcode(), 0) << c.what << ": the old port still answers";
        // A refused restart leaves the server stopped, while one that went ahead has started it
        // again. Nothing stops the server between two cases, so the state passes on: a refused
        // case placed after one that went ahead would find it started and fail here.
        EXPECT_EQ(status().isstarted(), !c.refused) << c.what;
        EXPECT_EQ(mManager->liveCount(), !c.refused ? 1U : 0U) << c.what;
        // The next start of the program listens where the service is, not where it could not be.
        EXPECT_EQ(mManager->settings().pbxConnectStr, saved) << c.what;
        EXPECT_NE(readText(mWorld.configFile()).find("\"pbxConnectStr\":\"" + saved + "\""), std::string::npos)
            << c.what;
    }
}

// Follows a tenant from its creation to its removal, with a queue in between. The queue and the
// domain go with the tenant, the prompt files do not.
TEST_F(ManagerRpc, tenantsComeAndGoWithTheirDomainsButPromptFilesStay)
{
    using Stub = CallQueueServerRPC::Stub;
    Common::CreateTenantReq make;
    // No tenant id is set yet, and the request is still answered with 0.
    EXPECT_EQ((call<Common::CreateTenantReq, Common::ServerRep>(&Stub::CreateTenant, make)).retcode(), 0U);
    make.set_tenantid("t2");
    EXPECT_EQ((call<Common::CreateTenantReq, Common::ServerRep>(&Stub::CreateTenant, make)).retcode(), 0U);
    // A new tenant is saved at once with an empty domain, before it has a queue.
    EXPECT_NE(readText(mWorld.configFile()).find(R"("t2":"")"), std::string::npos);
    ASSERT_EQ(create("t2", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    const auto files = mWorld.downloads();
    ASSERT_FALSE(files.empty());
    Common::DestroyTenantReq gone;
    gone.set_tenantid("t2");
    EXPECT_EQ((call<Common::DestroyTenantReq, Common::ServerRep>(&Stub::DestroyTenant, gone)).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 0U);
    EXPECT_EQ(readText(mWorld.configFile()).find("\"t2\""), std::string::npos);
    // A destroy of the queue would remove its files; the removal of the tenant leaves them in the
    // folder.
    EXPECT_TRUE(std::filesystem::exists(files[0].path));
}

// t2 goes by its removal, t3 by a full synchronisation that lists t1's queue only.
TEST_F(ManagerRpc, aTenantGoneComesBackWithoutItsQueuesAndASynchronisationTakesOnlyItsFiles)
{
    // The position in this list is the index filesLeft takes: 0 is t1, 1 is t2 and 2 is t3.
    const std::vector<std::string> tenants{"t1", "t2", "t3"};
    for (const auto& tenant : tenants) {
        ASSERT_EQ(create(tenant, createData("8001")).retcode(), 0U);
    }
    mManager->waitForJobs();
    const auto downloads = mWorld.downloads();
    ASSERT_EQ(downloads.size(), 2 * tenants.size());
    // Each create fetched its hold music and intro prompt, in the order of the creates.
    const auto filesLeft = [&](std::size_t tenant) {
        // Two downloads belong to each tenant, so tenant 1 has the entries 2 and 3: the range
        // starts at 2 * 1 = 2 and ends before 2 * 1 + 2 = 4. The result is 0, 1 or 2 files left on
        // disk.
        return std::count_if(downloads.begin() + static_cast<std::ptrdiff_t>(2 * tenant),
                             downloads.begin() + static_cast<std::ptrdiff_t>(2 * tenant + 2),
                             [](const Download& d) { return std::filesystem::exists(d.path); });
    };
    ASSERT_EQ(destroyTenant("t2").retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(filesLeft(1), 2) << "a removed tenant's prompt files stay";
    EXPECT_EQ(filesLeft(0), 2);
    EXPECT_EQ(filesLeft(2), 2);
    EXPECT_NE(mManager->liveQueue("t3", "8001"), nullptr);
    // Lists t1's queue and nothing of t3, which drops the record of t3 and, unlike the removal of
    // a tenant, its prompt files as well.
    ASSERT_EQ(sync({"8001"}).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(filesLeft(2), 0);
    EXPECT_EQ(filesLeft(0), 2) << "the synchronisation keeps t1's record with its names";
    EXPECT_NE(mManager->liveQueue("t1", "8001"), nullptr);
    for (const auto* tenant : {"t2", "t3"}) {
        ASSERT_EQ(createTenant(tenant).retcode(), 0U);
        mManager->waitForJobs();
        EXPECT_EQ(retrieve(tenant, "8001").retcode(), kFailed) << tenant;
        EXPECT_EQ(mManager->liveQueue(tenant, "8001"), nullptr) << tenant;
        // at() throws for an unknown tenant, so this also shows that the tenant itself is back;
        // only its queues must be missing.
        EXPECT_TRUE(mManager->settings().queues.at(tenant).empty()) << tenant;
    }
    EXPECT_EQ(filesLeft(1), 2);
    EXPECT_EQ(filesLeft(2), 0);
    // No more downloads than those of the three creates: neither the synchronisation nor the
    // tenants made again fetched a file.
    EXPECT_EQ(mWorld.downloads().size(), downloads.size());
}

// The create's downloads keep its job queued until the tenant was removed (and, for t3,
// created again): the removal came after the create, so the create keeps nothing.
TEST_F(ManagerRpc, aCreateAnsweredBeforeItsTenantsRemovalBringsNothingBack)
{
    // Both ways run in one world, each with a tenant of its own, so the second cannot profit from
    // what the first left.
    for (const bool recreated : {false, true}) {
        const std::string tenant = recreated ? "t3" : "t2";
        // The list of downloads only grows; the number so far marks where those of this round
        // begin.
        const auto seen = mWorld.downloads().size();
        {
            CallQueueWorld::DownloadHold hold(mWorld);
            ASSERT_EQ(create(tenant, createData("8001")).retcode(), 0U);
            // Asked while the create's job is stuck in its download, so the removal finds no live
            // queue to take down. The job has to find out for itself that its tenant went away in
            // the meantime.
            ASSERT_EQ(destroyTenant(tenant).retcode(), 0U);
            if (recreated) {
                // The tenant exists again when the job goes on, so a check for the tenant's
                // existence alone would let the old create through.
                ASSERT_EQ(createTenant(tenant).retcode(), 0U);
            }
        }
        mManager->waitForJobs();
        EXPECT_EQ(mManager->liveQueue(tenant, "8001"), nullptr) << tenant;
        EXPECT_EQ(retrieve(tenant, "8001").retcode(), kFailed) << tenant;
        const auto settings = mManager->settings();
        // Without the second creation the tenant must be missing altogether; with it there is one
        // entry, which the next line expects to be empty.
        ASSERT_EQ(settings.queues.count(tenant), recreated ? 1U : 0U) << tenant;
        EXPECT_TRUE(!recreated || settings.queues.at(tenant).empty()) << tenant;
        EXPECT_EQ(readText(mWorld.configFile()).find("8001"), std::string::npos) << tenant;
        const auto downloads = mWorld.downloads();
        // The files of the create were fetched all the same. As it keeps no record, both must be
        // removed.
        ASSERT_EQ(downloads.size(), seen + 2) << tenant;
        for (auto it = downloads.begin() + static_cast<std::ptrdiff_t>(seen); it != downloads.end(); ++it) {
            EXPECT_FALSE(std::filesystem::exists(it->path)) << it->path;
        }
    }
}

// The removal is saved before it is answered, so a file that cannot be written leads to a refusal
// and not to a late loss. The first half checks that nothing was half removed, the second that the
// same request works once the way is free.
TEST_F(ManagerRpc, aTenantRemovalThatCannotBeSavedIsRefusedAndKeepsTheTenantWhole)
{
    ASSERT_EQ(createTenant("t2").retcode(), 0U);
    ASSERT_EQ(create("t2", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    const auto files = mWorld.downloads();
    ASSERT_EQ(files.size(), 2U);
    // The file is written to a new one beside it first: a folder in that place stops the write.
    const std::filesystem::path blocker = mWorld.configFile() + ".new";
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    // The refusal comes in the reply itself, so the caller learns of it; the wait after it gives a
    // job queued by mistake the chance to show.
    const auto refused = destroyTenant("t2");
    EXPECT_EQ(refused.retcode(), kFailed);
    EXPECT_EQ(refused.description(), makeErrorText(kErrInternal));
    mManager->waitForJobs();
    EXPECT_NE(mManager->liveQueue("t2", "8001"), nullptr);
    EXPECT_EQ(retrieve("t2", "8001").retcode(), 0U);
    EXPECT_EQ(mManager->settings().domains.count("t2"), 1U);
    EXPECT_NE(readText(mWorld.configFile()).find("\"t2\""), std::string::npos);
    for (const auto& file : files) {
        EXPECT_TRUE(std::filesystem::exists(file.path)) << file.path;
    }
    std::filesystem::remove(blocker);
    EXPECT_EQ(destroyTenant("t2").retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveQueue("t2", "8001"), nullptr);
    EXPECT_EQ(readText(mWorld.configFile()).find("\"t2\""), std::string::npos);
    // The prompt files outlive the removal that succeeds as well, as for any tenant removed.
    for (const auto& file : files) {
        EXPECT_TRUE(std::filesystem::exists(file.path)) << file.path;
    }
}

// A change whose settings cannot be written: the file is written to a new one beside it
// first, and a folder in that place stops the write (also for root).
enum class UnsavedChange {
    Create,
    CreateOverLiveQueue,
    Update,
    Destroy,
    CreateTenant,
    // Moves only the domain of t1 and keeps server, transport and port. SipServerChange does the
    // opposite: same domain, another port.
    DomainChange,
    SipServerChange,
    Synchronisation,
};

// One way to ask for a change that cannot be saved. The name also becomes part of the test's name,
// so it may hold letters, digits and underscores only and must be unique.
struct UnsavedCase {
    const char* name;
    UnsavedChange change;
    /// Asked while the file could still be written, and answered; its job finds it cannot.
    bool inJob;
};

// GoogleTest prints a parameter with this operator in its messages; without it the struct would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const UnsavedCase& c) { return out << c.name; }

// Each change is one test here: the fixture offers the change itself, the way to block the save,
// and a picture of what is served to compare before and after.
class ManagerRpcUnsaved : public ManagerRpc, public testing::WithParamInterface<UnsavedCase> {
protected:
    /// What the server serves: its settings, its live queues and 8001 as retrieve answers it.
    struct Served {
        std::string settings;
        std::size_t live = 0;
        std::string found;
    };

    // The settings are taken as the text the writer would save, so one comparison covers all the
    // fields that reach the file.
    Served served()
    {
        return {JSONWriter::text(mManager->settings()), mManager->liveCount(), retrieve("t1", "8001").description()};
    }

    std::filesystem::path blocker() const { return mWorld.configFile() + ".new"; }

    Common::ServerRep change(UnsavedChange change)
    {
        // Built before the switch although one case uses it: C++ does not let a case label be
        // reached by a jump past the initialisation of a local variable.
        Common::SipInfoUpdateReq domain;
        domain.set_tenantid("t1");
        domain.set_domain("t1.moved.example");
        domain.set_pbxip("127.0.0.1");
        domain.set_protocol("udp");
        domain.set_port(5060);
        switch (change) {
        case UnsavedChange::Create:
            // Uses 8002, a number that is not there yet; the other cases change 8001, which the
            // test created before.
            return create("t1", createData("8002"));
        case UnsavedChange::CreateOverLiveQueue:
            return create("t1", replaced(createData("8001"), R"("name":"Sales")", R"("name":"Other")"));
        case UnsavedChange::Update:
            return update("t1", R"({"queue_number":"8001","name":"Support"})");
        case UnsavedChange::Destroy:
            return destroy("t1", "8001");
        case UnsavedChange::CreateTenant:
            return createTenant("t2");
        case UnsavedChange::DomainChange:
            return call<Common::SipInfoUpdateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::SipInfoUpdate,
                                                                     domain);
        case UnsavedChange::SipServerChange:
            return sipInfo("127.0.0.1", 5070);
        case UnsavedChange::Synchronisation:
            // Adds 8002 and keeps 8001, so the list differs from what is held and has to be saved.
            return sync({"8001", "8002"});
        }
        return {};
    }

    /// The change is answered while a download keeps the jobs queued; the file cannot
    /// be written by the time its job runs.
    Common::ServerRep changeInJob(UnsavedChange asked)
    {
        // The hold ends when the function returns, so the jobs go on only after the folder is in
        // place. Making the folder first would turn this into a refusal in the reply.
        CallQueueWorld::DownloadHold hold(mWorld);
        // Its download is what keeps the asked change queued. It cannot be saved either, so the
        // test expects no trace of 8009 afterwards.
        EXPECT_EQ(create("t1", createData("8009")).retcode(), 0U);
        const auto reply = change(asked);
        EXPECT_TRUE(std::filesystem::create_directory(blocker()));
        return reply;
    }
};

// The rule checked is that what is served and what is saved stay the same: if the save fails,
// settings, live queues and prompt files are as they were before the change. The direct cases
// learn of it in the reply, the cases in a job were already answered.
TEST_P(ManagerRpcUnsaved, aChangeThatCannotBeSavedLeavesWhatIsServedAsTheFileHasIt)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    ASSERT_NE(mManager->liveQueue("t1", "8001"), nullptr);
    const auto files = mWorld.downloads();
    ASSERT_EQ(files.size(), 2U);
    const Served before = served();
    const std::string file = readText(mWorld.configFile());
    ASSERT_NE(file.find("8001"), std::string::npos);

    // For the direct cases the folder is there before the request; for the others changeInJob
    // makes it after the reply.
    if (!GetParam().inJob) {
        ASSERT_TRUE(std::filesystem::create_directory(blocker()));
    }
    const auto reply = GetParam().inJob ? changeInJob(GetParam().change) : change(GetParam().change);
    if (GetParam().inJob) {
        // The reply was given before the save was tried, so it is a success even though the change
        // is dropped later.
        EXPECT_EQ(reply.retcode(), 0U) << reply.description();
    } else {
        EXPECT_EQ(reply.retcode(), kFailed);
        EXPECT_EQ(reply.description(), makeErrorText(kErrInternal));
    }
    mManager->waitForJobs();
    // Compared as a whole: not a byte of the file may change when the save fails.
    EXPECT_EQ(readText(mWorld.configFile()), file);
    const Served after = served();
    EXPECT_EQ(after.settings, before.settings);
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.found, before.found);
    EXPECT_NE(mManager->liveQueue("t1", "8001"), nullptr);
    EXPECT_EQ(mManager->liveQueue("t1", "8002"), nullptr);
    const auto downloads = mWorld.downloads();
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        // The list begins with the two files of the first create, entries 0 and 1, which must
        // still exist. Anything from entry 2 on was fetched by a change that was not kept and must
        // be gone.
        EXPECT_EQ(std::filesystem::exists(downloads[i].path), i < files.size())
            << downloads[i].path << ": only the files of the record kept are on disk";
    }

    // Once the file can be written the same change is taken.
    std::filesystem::remove(blocker());
    // The change is asked directly this time, also for the cases in a job; the lost create of 8009
    // is not asked again.
    EXPECT_EQ(change(GetParam().change).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_NE(readText(mWorld.configFile()), file);
    EXPECT_EQ(JSONWriter::text(mManager->settings()), readText(mWorld.configFile()));
}

// Each kind of change has a case refused in the reply; the two creates also have one whose save
// fails in the job. The lambda gives the tests the names of the cases instead of numbers.
INSTANTIATE_TEST_SUITE_P(
    Changes, ManagerRpcUnsaved,
    testing::Values(UnsavedCase{"create", UnsavedChange::Create, false},
                    UnsavedCase{"createOverLiveQueue", UnsavedChange::CreateOverLiveQueue, false},
                    UnsavedCase{"update", UnsavedChange::Update, false},
                    UnsavedCase{"destroy", UnsavedChange::Destroy, false},
                    UnsavedCase{"createTenant", UnsavedChange::CreateTenant, false},
                    UnsavedCase{"domainChange", UnsavedChange::DomainChange, false},
                    UnsavedCase{"sipServerChange", UnsavedChange::SipServerChange, false},
                    UnsavedCase{"synchronisation", UnsavedChange::Synchronisation, false},
                    UnsavedCase{"createInJob", UnsavedChange::Create, true},
                    UnsavedCase{"createOverLiveQueueInJob", UnsavedChange::CreateOverLiveQueue, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Disk names from a configuration file written elsewhere: t1's hold music leads out of the
// prompt folder by "..", t2's names a file by its full path, and t2's intro prompt the
// folder above.
class ManagerRpcForeignDiskNames : public ManagerRpc {
protected:
    // Writes the file by hand, as no request can give a record a disk name of the test's choice.
    // The names I.wav, outside.wav and by-path.wav get real files, so a removal that went too far
    // would be seen.
    void writeConfig() override
    {
        const auto queue = [](const std::string& hold, const std::string& intro) {
            // Swaps the two disk names in the standard record text. The text searched for has to
            // match what fileQueue writes, or the name would stay as it was.
            return replaced(replaced(fileQueue("8001"), R"("onholdMusicdiskname":"H.wav")",
                                     R"("onholdMusicdiskname":")" + hold + "\""),
                            R"("introPromptFilediskname":"I.wav")", R"("introPromptFilediskname":")" + intro + "\"");
        };
        writeText(mWorld.configFile(),
                  R"({"sipServer":"127.0.0.1","sipPort":5060,"sipTransport":"udp","stunServer":"","stunPort":0,)"
                  R"("pbxConnectStr":"0.0.0.0:1","domains":{"t1":"t1.example","t2":"t2.example"},)"
                  R"("callQueues":{"t1":[)" +
                      queue("../outside.wav", "I.wav") + R"(],"t2":[)" + queue(outsideByPath().string(), "..") +
                      "]}}");
        writeText((mWorld.prompts() / "I.wav").string(), "i");
        writeText((mWorld.prompts().parent_path() / "outside.wav").string(), "o");
        writeText(outsideByPath().string(), "o");
    }

    std::filesystem::path outsideByPath() const { return mWorld.prompts().parent_path() / "by-path.wav"; }
};

// Disk names are removed only if they are plain names in the prompt folder. Of the four names in
// the file only the I.wav of t1 is one, so it is the only file that may go.
TEST_F(ManagerRpcForeignDiskNames, removalsNeverReachOutsideThePromptFolder)
{
    // The odd names do not keep the queues from loading: both are online, so the removals below
    // have real records to work on.
    ASSERT_EQ(mManager->liveCount(), 2U);
    // A tenant id names no file: one that reads as a path is no tenant, and nothing goes.
    for (const auto* tenant : {"..", "../t1", "/", "t1/.."}) {
        // Removing a tenant that does not exist is answered with 0, so the reply alone does not
        // show that nothing was touched; the checks after the wait do.
        EXPECT_EQ(destroyTenant(tenant).retcode(), 0U) << tenant;
    }
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 2U);
    EXPECT_TRUE(std::filesystem::exists(mWorld.prompts() / "I.wav"));
    ASSERT_EQ(destroy("t1", "8001").retcode(), 0U);
    ASSERT_EQ(destroyTenant("t2").retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 0U);
    EXPECT_FALSE(std::filesystem::exists(mWorld.prompts() / "I.wav")) << "a plain name of the folder goes";
    EXPECT_TRUE(std::filesystem::exists(mWorld.prompts().parent_path() / "outside.wav"));
    EXPECT_TRUE(std::filesystem::exists(outsideByPath()));
    // The intro prompt of t2 is "..", a folder; neither it nor the prompt folder may be removed as
    // if it were a file.
    EXPECT_TRUE(std::filesystem::is_directory(mWorld.prompts()));
}

// An unknown transport does not refuse the request: TLS is passed over, udp stays, and the port
// sent with it is taken. A known one is recognised in capitals and stored in lower case.
TEST_F(ManagerRpc, sipInfoUpdateTakesKnownTransportsOnly)
{
    Common::SipInfoUpdateReq request;
    request.set_tenantid("t1");
    request.set_domain("t1.example");
    request.set_pbxip("127.0.0.1");
    request.set_protocol("TLS");
    request.set_port(5070);
    EXPECT_EQ((call<Common::SipInfoUpdateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::SipInfoUpdate, request))
                  .retcode(),
              0U);
    auto settings = mManager->settings();
    EXPECT_EQ(settings.sipTransport, "udp");
    EXPECT_EQ(settings.sipPort, 5070);
    request.set_protocol("TCP");
    (void)call<Common::SipInfoUpdateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::SipInfoUpdate, request);
    EXPECT_EQ(mManager->settings().sipTransport, "tcp");
    EXPECT_NE(readText(mWorld.configFile()).find(R"("sipTransport":"tcp")"), std::string::npos);
}

// The port is refused whole, before anything else of the request is taken.
TEST_F(ManagerRpc, sipInfoUpdateRefusesAPortNoSocketCanHave)
{
    // Gives the file and the settings a known state to compare with, for here a refusal has to
    // leave everything alone.
    ASSERT_EQ(sipInfo("127.0.0.1", 5060).retcode(), 0U);
    mManager->waitForJobs();
    const auto file = readText(mWorld.configFile());
    // Each value is too large for the 16 bits of a port, and cut to them it would look harmless:
    // 65536 becomes 0, 70000 becomes 4464 and 4294967295 becomes 65535.
    for (const std::uint32_t port : {65536U, 70000U, 4294967295U}) {
        SCOPED_TRACE(port);
        // Another server address is sent with the bad port, so a request taken in part would show
        // in sipServer.
        const auto reply = sipInfo("127.0.0.2", port);
        // Here the retcode is the error code itself, unlike the kFailed that a create with a bad
        // object gets.
        EXPECT_EQ(reply.retcode(), kErrParameter);
        EXPECT_EQ(reply.description(), makeErrorText(kErrParameter));
        const auto settings = mManager->settings();
        EXPECT_EQ(settings.sipPort, 5060);
        EXPECT_EQ(settings.sipServer, "127.0.0.1");
        EXPECT_EQ(readText(mWorld.configFile()), file);
    }
    // The largest port there is, to show that the limit lies right above it and not below.
    EXPECT_EQ(sipInfo("127.0.0.1", 65535).retcode(), 0U);
    EXPECT_EQ(mManager->settings().sipPort, 65535);
}

// As with SipInfoUpdate, the whole picture is refused when its port is one no socket can
// have: neither the port nor the queues nor the PBX address move.
TEST_F(ManagerRpc, fullSynchronisationRefusesAPortNoSocketCanHave)
{
    // A first synchronisation gives one queue on port 5060, the state that each refused one must
    // leave in place.
    ASSERT_EQ(sync({"8001"}).retcode(), 0U);
    mManager->waitForJobs();
    const auto file = readText(mWorld.configFile());
    for (const std::uint32_t port : {65536U, 70000U, 4294967295U}) {
        SCOPED_TRACE(port);
        // One queue more than is held: were the list taken in spite of the port, the count would
        // go from 1 to 2.
        const auto reply = syncEntries({{"t1", createData("8001")}, {"t1", createData("8002")}}, port);
        EXPECT_EQ(reply.retcode(), kErrParameter);
        EXPECT_EQ(reply.description(), makeErrorText(kErrParameter));
        mManager->waitForJobs();
        const auto settings = mManager->settings();
        EXPECT_EQ(settings.sipPort, 5060);
        EXPECT_EQ(settings.queueCount(), 1U);
        EXPECT_EQ(mManager->liveCount(), 1U);
        EXPECT_EQ(readText(mWorld.configFile()), file);
    }
    // The same queue with the highest valid port is taken, so the refusals above are due to the
    // port and not to the entries.
    EXPECT_EQ(syncEntries({{"t1", createData("8001")}}, 65535).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->settings().sipPort, 65535);
}

// The file keeps the first record of a number; the server must serve what it will read.
TEST_F(ManagerRpc, aNumberSynchronisedTwiceKeepsTheLastEntryAlsoAfterTheNextStart)
{
    const auto other = replaced(createData("8001"), R"("name":"Sales")", R"("name":"Other")");
    // Makes sure the replacement found its text; with two equal objects the test could not tell
    // the first entry from the last.
    ASSERT_NE(other, createData("8001"));
    ASSERT_EQ(syncEntries({{"t1", createData("8001")}, {"t1", createData("8002")}, {"t1", other}}).retcode(), 0U);
    mManager->waitForJobs();
    const auto settings = mManager->settings();
    // Three entries give two records. The second entry for 8001 takes over the place of the first,
    // so the ids are 100 and 101 and no third one is used.
    ASSERT_EQ(settings.queueCount(), 2U);
    EXPECT_EQ(settings.queues.at("t1").begin()->first, 100);
    EXPECT_EQ(settings.queues.at("t1").rbegin()->first, 101);
    EXPECT_EQ(mManager->liveCount(), 2U);
    EXPECT_NE(retrieve("t1", "8001").description().find(R"("name":"Other")"), std::string::npos);

    // Loads the file as the next start would. Had both entries for 8001 been written, the reader
    // would keep the first and the name would fall back to Sales.
    JSONReader again(mWorld.configFile(), mWorld.prompts().string() + "/");
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.settings().queueCount(), 2U);
    std::int32_t id = 0;
    ASSERT_TRUE(again.findQueueId("t1", "8001", id)) << readText(mWorld.configFile());
    EXPECT_EQ(again.settings().queues.at("t1").at(id).name, "Other");
}

// Sends the same list three times, each time with one entry less, and watches whether the
// configuration file is written. The first list has a broken entry, the second is the same without
// it, the third lacks a queue.
TEST_F(ManagerRpc, fullSynchronisationReplacesTheRegistryOnlyWhenItDiffers)
{
    Cq::SyncAllInfoReq request;
    auto* domain = request.add_domaininfos();
    domain->set_tenantid("t1");
    domain->set_domain("t1.example");
    request.mutable_pbxipinfo()->set_pbxip("127.0.0.1");
    request.mutable_transportsinfo()->set_protocol("UDP");
    request.mutable_transportsinfo()->set_port(5060);
    // Four entries, three of them usable: the broken object is skipped without refusing the rest,
    // and the empty tenant stands for admin.
    for (const auto& [tenant, data] : std::vector<std::pair<std::string, std::string>>{
             {"t1", createData("8001")}, {"t1", "{bad"}, {"", createData("8002")}, {"t1", createData("8003")}}) {
        auto* entry = request.add_serverinfos();
        entry->set_tenantid(tenant);
        entry->set_data(data);
    }
    using Stub = CallQueueServerRPC::Stub;
    EXPECT_EQ((call<Cq::SyncAllInfoReq, Common::ServerRep>(&Stub::SyncAllInfo, request)).retcode(), 0U);
    mManager->waitForJobs();
    const auto settings = mManager->settings();
    ASSERT_EQ(settings.queueCount(), 3U);
    // Numbering starts at 100 and runs across all tenants in the order of the entries: 8001 gets
    // 100, 8002 of admin gets 101 and 8003 gets 102. The broken entry uses up no number.
    EXPECT_EQ(settings.queues.at("t1").begin()->first, 100);
    EXPECT_EQ(settings.queues.at("admin").begin()->first, 101);
    EXPECT_EQ(settings.queues.at("t1").rbegin()->first, 102);
    EXPECT_EQ(mManager->liveCount(), 3U);
    EXPECT_TRUE(mWorld.downloads().empty()) << "a synchronisation fetches nothing";
    // Only the invalid entry's count differs from what is held: the registry is rebuilt.
    request.mutable_serverinfos()->DeleteSubrange(1, 1);
    // With the file out of the way a write would show as a new file, even one with the same
    // content.
    std::filesystem::remove(mWorld.configFile());
    EXPECT_EQ((call<Cq::SyncAllInfoReq, Common::ServerRep>(&Stub::SyncAllInfo, request)).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_FALSE(std::filesystem::exists(mWorld.configFile())) << "the same picture twice writes nothing";
    // After the broken entry went, the list is 8001, 8002, 8003, so index 2 is 8003. A queue less
    // is a real difference, and this time the file must be written again.
    request.mutable_serverinfos()->DeleteSubrange(2, 1);
    EXPECT_EQ((call<Cq::SyncAllInfoReq, Common::ServerRep>(&Stub::SyncAllInfo, request)).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_EQ(mManager->liveCount(), 2U);
    EXPECT_EQ(retrieve("t1", "8003").retcode(), kFailed);
    EXPECT_TRUE(std::filesystem::exists(mWorld.configFile()));
}

// Twenty queues of "admin" come online at start; t1's queue is then over the limit and
// stays offline, configured with prompt files on disk: its own hold music, and the
// intro prompt I.wav that the admin queues name too.
class ManagerRpcOverLimit : public ManagerRpc {
protected:
    // The order in the file decides who comes online: the admin queues 7000 to 7019 fill the limit
    // of twenty before the queue of t1 is reached.
    void writeConfig() override
    {
        std::string admin;
        for (int number = 7000; number < 7020; ++number) {
            // The comma goes before each record but the first, as JSON allows none after the last.
            admin += (admin.empty() ? "" : ",") + fileQueue(std::to_string(number));
        }
        // Only the hold music gets a name of its own. The intro prompt keeps the shared I.wav, so
        // one file of this record may go and the other may not.
        const std::string own = replaced(fileQueue("8001"), R"("onholdMusicdiskname":"H.wav")",
                                         R"("onholdMusicdiskname":"T1H.wav")");
        writeText(mWorld.configFile(),
                  R"({"sipServer":"127.0.0.1","sipPort":5060,"sipTransport":"udp","stunServer":"","stunPort":0,)"
                  R"("pbxConnectStr":"0.0.0.0:1","domains":{"t1":"t1.example"},"callQueues":{"admin":[)" +
                      admin + R"(],"t1":[)" + own + "]}}");
        for (const auto* name : {"H.wav", "I.wav", "T1H.wav"}) {
            writeText((mWorld.prompts() / name).string(), name);
        }
    }
};

// The old file names are known only from the record, for there is no live queue to ask. A create
// that looked at live queues alone would leave T1H.wav behind.
TEST_F(ManagerRpcOverLimit, recreatingAQueueThatIsNotOnlineRemovesItsOldPromptFiles)
{
    ASSERT_EQ(mManager->liveCount(), 20U);
    ASSERT_EQ(mManager->liveQueue("t1", "8001"), nullptr);
    // The create brings 8001 online although twenty queues are live already.
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_NE(mManager->liveQueue("t1", "8001"), nullptr);
    // The offline record is replaced: a second record with the same number beside it would make
    // this 2.
    EXPECT_EQ(mManager->settings().queues.at("t1").size(), 1U);
    EXPECT_FALSE(std::filesystem::exists(mWorld.prompts() / "T1H.wav"));
    EXPECT_TRUE(std::filesystem::exists(mWorld.prompts() / "I.wav")) << "the admin queues still name it";
    const auto downloads = mWorld.downloads();
    ASSERT_EQ(downloads.size(), 2U);
    for (const auto& download : downloads) {
        EXPECT_TRUE(std::filesystem::exists(download.path)) << download.path;
    }
}

// A synchronisation numbers its records from 100 again: t1's queues, over the limit and
// offline, then hold ids the counter has not given yet. A create must not take one of them.
TEST_F(ManagerRpcOverLimit, aCreateAfterASynchronisationOverwritesNoRecordThatIsNotOnline)
{
    // The id the counter gives the create; enough admin queues before t1's put 8002 there.
    const std::int32_t next = takeQueueId() + 1;
    // takeQueueId used up one id, so the create further down gets the next one, here called next.
    // The synchronisation counts from 100, so next - 101 admin queues end at next - 2, 8001 gets
    // next - 1 and 8002 gets next. For instance, with next = 122 there are 21 admin queues with
    // ids 100 to 120, then 121 and 122.
    ASSERT_GE(next - 101, 20) << "the admin queues fill the limit";
    std::vector<std::pair<std::string, std::string>> queues;
    for (int number = 7000; number < 7000 + next - 101; ++number) {
        queues.emplace_back("admin", std::to_string(number));
    }
    queues.emplace_back("t1", "8001");
    queues.emplace_back("t1", "8002");
    ASSERT_EQ(syncQueues(queues).retcode(), 0U);
    mManager->waitForJobs();
    // Only the admin queues are online; both queues of t1 exist as records alone, so a search for
    // free ids among the live queues would miss them.
    ASSERT_EQ(mManager->liveCount(), static_cast<std::size_t>(next - 101));
    ASSERT_EQ(mManager->liveQueue("t1", "8002"), nullptr);
    const auto synchronised = mManager->settings();
    ASSERT_EQ(synchronised.queues.count("t1"), 1U);
    std::int32_t offline = 0;
    for (const auto& [id, room] : synchronised.queues.at("t1")) {
        // Looks the id up by number, since the records are keyed by id. The earlier value is kept
        // for the other records, and 0 would remain if 8002 were missing.
        offline = room.extensionNumber == "8002" ? id : offline;
    }
    // Confirms that the collision is really set up: the counter is about to give out the id that
    // 8002 holds.
    ASSERT_EQ(offline, next);

    ASSERT_EQ(create("t1", createData("8003")).retcode(), 0U);
    mManager->waitForJobs();
    EXPECT_NE(mManager->liveQueue("t1", "8003"), nullptr);
    const auto settings = mManager->settings();
    std::vector<std::string> numbers;
    for (const auto& [id, room] : settings.queues.at("t1")) {
        numbers.push_back(room.extensionNumber);
    }
    // The records come in the order of their ids, and which id 8003 got is left open; sorting
    // makes the comparison independent of it.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"8001", "8002", "8003"}));
    const auto file = readText(mWorld.configFile());
    for (const auto* number : {R"("8001")", R"("8002")", R"("8003")"}) {
        EXPECT_NE(file.find(number), std::string::npos) << number;
    }
}

// Two live queues of t1 share their hold music S.wav; each has an intro prompt of its own.
// A change removes the files no record names any longer and keeps every one a record names.
enum class PromptChange {
    // Changes 8001 while it is online and brings new files; the create below does the same by
    // replacing the queue.
    LiveUpdate,
    CreateOverLiveQueue,
    SyncDropsOneQueue,
    SyncDropsEveryQueue,
    UpdateAfterDestroy,
    UpdateOfQueueRenumberedBySync,
};

/// The files the change itself fetches: none, or both and then kept or removed.
enum class Fetched { None, Kept, Gone };

// What a change must leave on disk: kept and gone list files written by the fixture, while fetched
// tells what becomes of the files the change itself downloads.
struct PromptCase {
    const char* name;
    PromptChange change;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
    Fetched fetched;
};

std::ostream& operator<<(std::ostream& out, const PromptCase& c) { return out << c.name; }

// Both prompts have the same name here but come from two URLs, so the manager has to keep them
// apart on disk.
constexpr const char* kNewFiles = R"({"queue_number":"8001","music_on_hold":"new.wav","intro_prompt_file":"new.wav"})";
// These URLs differ from the defaults of create, which lets the test leave out the downloads of
// 8009 when it counts.
constexpr const char* kNewHold = "https://files/new-hold";
constexpr const char* kNewIntro = "https://files/new-intro";

class ManagerRpcPromptFiles : public ManagerRpc, public testing::WithParamInterface<PromptCase> {
protected:
    // Writes both records and their three files before the start. The queues are thus online from
    // the beginning and no download is needed to get there.
    void writeConfig() override
    {
        const auto queue = [](const std::string& number, const std::string& intro) {
            return replaced(replaced(fileQueue(number), R"("onholdMusicdiskname":"H.wav")",
                                     R"("onholdMusicdiskname":"S.wav")"),
                            R"("introPromptFilediskname":"I.wav")", R"("introPromptFilediskname":")" + intro + "\"");
        };
        writeText(mWorld.configFile(),
                  R"({"sipServer":"127.0.0.1","sipPort":5060,"sipTransport":"udp","stunServer":"","stunPort":0,)"
                  R"("pbxConnectStr":"0.0.0.0:1","domains":{"t1":"t1.example"},"callQueues":{"t1":[)" +
                      queue("8001", "O1.wav") + "," + queue("8002", "O2.wav") + "]}}");
        for (const auto* name : {"S.wav", "O1.wav", "O2.wav"}) {
            writeText((mWorld.prompts() / name).string(), name);
        }
    }

    // An ASSERT that fails here leaves only this function. The test goes on, but the failure is
    // recorded.
    void makeChange(PromptChange change)
    {
        switch (change) {
        case PromptChange::LiveUpdate:
            ASSERT_EQ(update("t1", kNewFiles, kNewHold, kNewIntro).retcode(), 0U);
            break;
        case PromptChange::CreateOverLiveQueue:
            ASSERT_EQ(create("t1", createData("8001"), kNewHold, kNewIntro).retcode(), 0U);
            break;
        case PromptChange::SyncDropsOneQueue:
            ASSERT_EQ(sync({"8001"}).retcode(), 0U);
            break;
        case PromptChange::SyncDropsEveryQueue:
            // An empty list is a valid picture: it removes all queues, and with the last of them
            // the shared hold music.
            ASSERT_EQ(sync({}).retcode(), 0U);
            break;
        case PromptChange::UpdateAfterDestroy: {
            // The create's downloads keep the destroyed queue online until the update is
            // asked: its record is gone, so the update is refused and fetches nothing.
            CallQueueWorld::DownloadHold hold(mWorld);
            ASSERT_EQ(create("t1", createData("8009")).retcode(), 0U);
            // Takes effect on the record at once, while the live queue waits for its job; the
            // update that follows is judged by the record.
            ASSERT_EQ(destroy("t1", "8001").retcode(), 0U);
            const auto refused = update("t1", kNewFiles, kNewHold, kNewIntro);
            EXPECT_EQ(refused.retcode(), kFailed);
            EXPECT_EQ(refused.description(), makeErrorText(kErrExists));
            break;
        }
        case PromptChange::UpdateOfQueueRenumberedBySync: {
            // 8002 takes the id 8001 had, so the update's job finds another queue under it;
            // the new record of 8001 keeps the names the update gave it, as 8001 was live.
            CallQueueWorld::DownloadHold hold(mWorld);
            ASSERT_EQ(create("t1", createData("8009")).retcode(), 0U);
            ASSERT_EQ(update("t1", kNewFiles, kNewHold, kNewIntro).retcode(), 0U);
            // 8002 is listed first and gets the lowest id, the one 8001 had. With the same order
            // as before the ids would not move and the case would test nothing.
            ASSERT_EQ(sync({"8002", "8001"}).retcode(), 0U);
            break;
        }
        }
    }
};

// Checks in three steps: the fixture's files by name, the files the change fetched, and finally
// that each name in the records left leads to a file.
TEST_P(ManagerRpcPromptFiles, removeOnlyFilesNoRecordNames)
{
    ASSERT_EQ(mManager->liveCount(), 2U);
    makeChange(GetParam().change);
    mManager->waitForJobs();
    for (const auto& name : GetParam().kept) {
        EXPECT_TRUE(std::filesystem::exists(mWorld.prompts() / name)) << name;
    }
    for (const auto& name : GetParam().gone) {
        EXPECT_FALSE(std::filesystem::exists(mWorld.prompts() / name)) << name;
    }
    std::size_t fetched = 0;
    for (const auto& download : mWorld.downloads()) {
        // Counts only what the change asked for, not the files fetched for the create that holds
        // the jobs.
        if (download.url == kNewHold || download.url == kNewIntro) {
            ++fetched;
            EXPECT_EQ(std::filesystem::exists(download.path), GetParam().fetched == Fetched::Kept) << download.path;
        }
    }
    // A change fetches both files or none. With 0 expected, this is the check that the refused
    // update started no download.
    EXPECT_EQ(fetched, GetParam().fetched == Fetched::None ? 0U : 2U);
    const auto queues = mManager->settings().queues;
    // If the synchronisation left t1 without an entry, at() would throw; an empty set of records
    // is used instead and the loop ends at once.
    for (const auto& [id, room] : queues.count("t1") != 0 ? queues.at("t1") : CallQueuesSettings::TenantQueues{}) {
        for (const auto& name : {room.onholdMusicdiskname, room.introPromptFilediskname}) {
            EXPECT_TRUE(name.empty() || std::filesystem::exists(mWorld.prompts() / name))
                << room.extensionNumber << " names " << name;
        }
    }
}

// S.wav shows the rule best: when only 8001 changes or goes, 8002 still names it and it stays;
// when both queues go, it goes as well. O1.wav belongs to 8001 alone, so it goes with a new intro
// prompt or with its queue.
INSTANTIATE_TEST_SUITE_P(
    Changes, ManagerRpcPromptFiles,
    testing::Values(
        PromptCase{"liveUpdate", PromptChange::LiveUpdate, {"S.wav", "O2.wav"}, {"O1.wav"}, Fetched::Kept},
        PromptCase{"createOverLiveQueue", PromptChange::CreateOverLiveQueue, {"S.wav", "O2.wav"}, {"O1.wav"},
                   Fetched::Kept},
        PromptCase{"syncDropsOneQueue", PromptChange::SyncDropsOneQueue, {"S.wav", "O1.wav"}, {"O2.wav"},
                   Fetched::None},
        PromptCase{"syncDropsEveryQueue", PromptChange::SyncDropsEveryQueue, {}, {"S.wav", "O1.wav", "O2.wav"},
                   Fetched::None},
        PromptCase{"updateAfterDestroy", PromptChange::UpdateAfterDestroy, {"S.wav", "O2.wav"}, {"O1.wav"},
                   Fetched::None},
        PromptCase{"updateOfQueueRenumberedBySync", PromptChange::UpdateOfQueueRenumberedBySync, {"S.wav", "O2.wav"},
                   {}, Fetched::Kept}),
    [](const auto& info) { return std::string(info.param.name); });

// No SIP server at start: the library is set up only once one is given.
class ManagerRpcNoSipServer : public ManagerRpc {
protected:
    // The empty server and port 0 leave the SIP side without an address. The tenant is there, so a
    // create does not fail for want of it.
    void writeConfig() override
    {
        writeText(mWorld.configFile(),
                  R"({"sipServer":"","sipPort":0,"sipTransport":"udp","stunServer":"","stunPort":0,)"
                  R"("pbxConnectStr":"0.0.0.0:1","domains":{"t1":"t1.example"},"callQueues":{"t1":[]}})");
    }

    /// The prompt files fetched since `seen` downloads are all gone.
    void expectFetchedFilesGone(std::size_t& seen)
    {
        // Takes seen by reference and moves it past the files checked, so that the next call looks
        // only at the two fetched since.
        const auto downloads = mWorld.downloads();
        ASSERT_EQ(downloads.size(), seen + 2);
        for (; seen < downloads.size(); ++seen) {
            EXPECT_FALSE(std::filesystem::exists(downloads[seen].path)) << downloads[seen].path;
        }
    }
};

// Three creates in a row: without a server, with one named too late, and with one in place. Only
// the last keeps its record and its files.
TEST_F(ManagerRpcNoSipServer, createWhoseQueueDoesNotComeOnlineLeavesNoPromptFiles)
{
    std::size_t seen = 0;
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    // The create was answered with 0, but its job could not bring the queue online, and a record
    // without a live queue is dropped again.
    EXPECT_EQ(mManager->settings().queueCount(), 0U) << "no SIP server: nothing is kept";
    expectFetchedFilesGone(seen);
    {
        // The server is named after the create was answered but before its job ran: the
        // library is set up only by the reload queued behind it, so the queue fails to go online.
        CallQueueWorld::DownloadHold hold(mWorld);
        ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
        // The address is in the settings from here on, yet the job of the create comes first in
        // the queue and meets a library that is not ready.
        ASSERT_EQ(sipInfo("127.0.0.1", 5060).retcode(), 0U);
    }
    mManager->waitForJobs();
    EXPECT_EQ(mManager->settings().queueCount(), 0U) << "a queue that did not go online is not kept";
    expectFetchedFilesGone(seen);
    // By now the reload has set up the library, so the same kind of create succeeds. This shows
    // that the earlier two failed for the missing server only.
    ASSERT_EQ(create("t1", createData("8003")).retcode(), 0U);
    mManager->waitForJobs();
    ASSERT_NE(mManager->liveQueue("t1", "8003"), nullptr);
    const auto downloads = mWorld.downloads();
    ASSERT_EQ(downloads.size(), seen + 2);
    for (; seen < downloads.size(); ++seen) {
        EXPECT_TRUE(std::filesystem::exists(downloads[seen].path)) << "the record names " << downloads[seen].path;
    }
}

/// A library whose accounts register at once (the registrar's answer comes with the
/// REGISTER) and whose account adding can be held, as the library holds it while it
/// reopens its port. Thread: the manager's job thread adds accounts; the test holds
/// and releases; everything under mMutex.
class HeldAccountLibrary final : public SipLibrary {
public:
    // Shared by the test and the library, for the library belongs to the manager once it is
    // started and the test cannot reach it there.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;   // guarded by mutex
        int waiting = 0;     // guarded by mutex

        // Stops accounts added from now on; one already past its wait is not affected. A test must
        // call it before the request whose account it wants to hold.
        void hold()
        {
            std::lock_guard lock(mutex);
            held = true;
        }
        void release()
        {
            {
                // The lock is given up before the notification, so the threads woken do not run
                // straight into a mutex still taken.
                std::lock_guard lock(mutex);
                held = false;
            }
            changed.notify_all();
        }
        [[nodiscard]] bool isHeld()
        {
            std::lock_guard lock(mutex);
            return held;
        }
        /// Releases after `limit` unless released before.
        void releaseAfter(std::chrono::seconds limit)
        {
            {
                // The predicate makes the wait go on after notifications meant for others, such as
                // the one from an arriving account. It ends when the gate is opened or when the
                // limit is reached.
                std::unique_lock lock(mutex);
                (void)changed.wait_for(lock, limit, [this] { return !held; });
                // After the limit the gate is still held and is opened here; after an earlier
                // release this changes nothing. The notification below then wakes the account that
                // waits.
                held = false;
            }
            changed.notify_all();
        }
        /// True once an account is waiting to be added.
        [[nodiscard]] bool waitForAccount(std::chrono::seconds limit)
        {
            // Returns false if the limit passes first. Only a held account can be seen: with the
            // gate open, addAccount raises and lowers the counter without giving up the mutex in
            // between.
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, limit, [this] { return waiting > 0; });
        }
    };

    // The gate must not be null, as the methods use it without a check.
    explicit HeldAccountLibrary(std::shared_ptr<Gate> gate) : mGate(std::move(gate)) {}

    std::int32_t initialize(EventHandler onEvent) override
    {
        std::lock_guard lock(mGate->mutex);
        mOnEvent = std::move(onEvent);
        return 0;
    }
    void uninitialize() override {}
    // Announces itself and then waits until the gate is open. The wait gives up the mutex, so the
    // test can meanwhile look at the counter, ask isHeld or release.
    std::int32_t addAccount(const Account&) override
    {
        std::unique_lock lock(mGate->mutex);
        ++mGate->waiting;
        mGate->changed.notify_all();
        mGate->changed.wait(lock, [this] { return !mGate->held; });
        --mGate->waiting;
        // Ids start at 1 and are not used again, also when an account was removed.
        return mNext++;
    }
    std::int32_t registerAccount(std::int32_t accountId) override
    {
        EventHandler onEvent;
        {
            std::lock_guard lock(mGate->mutex);
            // The handler is copied under the lock but called after it is given up. It leads back
            // into the manager, and a path from there to this library must not meet a mutex its
            // own thread holds.
            onEvent = mOnEvent;
        }
        Vantrel::HostEvent event;
        // Reports success before registerAccount returns, on the calling thread. The answer can
        // thus arrive before the manager has the queue in its registry, which is the order the
        // tests want to see handled.
        event.type = Vantrel::SIP_REGISTER_SUCCESS;
        event.userId = accountId;
        // There is no handler before initialize, and an empty one must not be called.
        if (onEvent) {
            onEvent(event);
        }
        return 0;
    }
    void removeAccount(std::int32_t) override {}

private:
    std::shared_ptr<Gate> mGate;
    EventHandler mOnEvent;   // guarded by mGate->mutex
    std::int32_t mNext = 1;  // the job thread's
};

// Declared ahead because the two types need each other: the case takes the fixture as argument,
// and the fixture has the case as its parameter type.
class ManagerRpcHeldReload;

/// How a reload of queue 8001 of t1 is set off.
struct ReloadCase {
    const char* name;
    std::function<void(ManagerRpcHeldReload&)> start;
};

// Lets GoogleTest show a case by its name; the function stored in it has no readable form.
void PrintTo(const ReloadCase& reload, std::ostream* out)
{
    *out << reload.name;
}

/// The manager on a library whose account adding the test holds.
class ManagerRpcHeldAccount : public ManagerRpc {
protected:
    // The library gets a share in the gate, not the gate itself, so the test can open it as long
    // as it likes. The member is initialised before SetUp calls this hook.
    std::unique_ptr<SipLibrary> sipLibrary() override { return std::make_unique<HeldAccountLibrary>(mGate); }

    // Opens the gate first: the releaser then ends at once instead of waiting out its limit, and
    // the job thread is free when the manager is destroyed afterwards. The thread must be joined,
    // as destroying one that is still joinable ends the program.
    void TearDown() override
    {
        mGate->release();
        if (mReleaser.joinable()) {
            mReleaser.join();
        }
    }

    /// With an account held in the library, 8001's record and wait list are read at once.
    void expectReadsOf8001WhileHeld()
    {
        // A bound for work that keeps the reads waiting, so that the test ends.
        mReleaser = std::thread([gate = mGate] { gate->releaseAfter(5s); });
        // The releaser opens the gate after 5 seconds, before the 10 seconds an RPC may take.
        // Reads that do wait for the library thus still return, and the check below names the
        // cause instead of a deadline.
        const auto found = retrieve("t1", "8001");
        const auto list = waitList("t1", "8001");
        // Noted right after the two reads: still held means that both were answered without the
        // library. If they had waited, the releaser would have opened the gate first.
        const bool answeredWhileHeld = mGate->isHeld();
        EXPECT_TRUE(answeredWhileHeld) << "the reads waited for the library";
        EXPECT_EQ(found.retcode(), 0U) << found.description();
        EXPECT_NE(found.description().find("8001"), std::string::npos);
        EXPECT_EQ(list.retcode(), 0U) << list.description();
        EXPECT_EQ(list.members_size(), 0);
    }

    /// Lets the held account go; the queue's registration, answered while it was held,
    /// must reach it once it is live again.
    void releaseAndExpectRegistered(const std::string& number, const char* why)
    {
        mGate->release();
        // The jobs can only finish after the release, as the job thread sits in addAccount until
        // then.
        mManager->waitForJobs();
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] {
                // The queue is looked up again in each round and may be missing at first. The
                // registration may arrive a little after the jobs are done, so the check polls
                // instead of looking once.
                auto* live = mManager->liveQueue("t1", number);
                return live != nullptr && live->registered();
            },
            10s))
            << why;
        EXPECT_EQ(retrieve("t1", number).retcode(), 0U);
    }

    // Shared by the fixture, the library and the releaser's lambda, each with its own share. The
    // gate therefore lasts until the last of them is gone, in whatever order they end.
    std::shared_ptr<HeldAccountLibrary::Gate> mGate = std::make_shared<HeldAccountLibrary::Gate>();
    std::thread mReleaser;
};

// The two requests are public because the lambdas of the cases call them from outside the class.
class ManagerRpcHeldReload : public ManagerRpcHeldAccount, public testing::WithParamInterface<ReloadCase> {
public:
    // No port is set in the request; only the reload that comes with a restart is wanted.
    Common::ServerRep restart()
    {
        return call<Common::ServerRestartReq, Common::ServerRep>(&CallQueueServerRPC::Stub::ServerRestart,
                                                                 Common::ServerRestartReq());
    }
    // Only the domain differs from what is configured, which is enough to have the account of 8001
    // added again.
    Common::ServerRep moveDomain()
    {
        Common::SipInfoUpdateReq request;
        request.set_tenantid("t1");
        request.set_domain("t1.moved.example");
        request.set_pbxip("127.0.0.1");
        request.set_protocol("udp");
        request.set_port(5060);
        return call<Common::SipInfoUpdateReq, Common::ServerRep>(&CallQueueServerRPC::Stub::SipInfoUpdate, request);
    }
};

// The library may take seconds to add an account (a port to reopen): the reads must
// neither wait behind that nor find the queue gone meanwhile.
TEST_P(ManagerRpcHeldReload, readsAnswerAndFindTheQueueWhileItsAccountIsBeingAdded)
{
    // Created with the gate open, so the queue is fully online before the reload begins.
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    ASSERT_NE(mManager->liveQueue("t1", "8001"), nullptr);

    // Has to come before the reload is asked for, or the account could slip through before the
    // gate closes.
    mGate->hold();
    GetParam().start(*this);
    // From here on the job thread is known to stand inside the library, so the reads that follow
    // really fall into the time of the reload.
    ASSERT_TRUE(mGate->waitForAccount(10s)) << "the reload reaches the library";
    expectReadsOf8001WhileHeld();

    releaseAndExpectRegistered("8001", "the registration answered before the queue was back reaches it");
}

// A restart and a changed domain are two ways into the same reload, and the reads have to get
// through in both.
INSTANTIATE_TEST_SUITE_P(
    Reloads, ManagerRpcHeldReload,
    testing::Values(ReloadCase{"restart", [](ManagerRpcHeldReload& test) { EXPECT_EQ(test.restart().retcode(), 0U); }},
                    ReloadCase{"domainChange",
                               [](ManagerRpcHeldReload& test) { EXPECT_EQ(test.moveDomain().retcode(), 0U); }}),
    [](const testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

// A create adds its account as a reload does: the reads must not wait behind it.
TEST_F(ManagerRpcHeldAccount, readsAnswerWhileACreatedQueuesAccountIsBeingAdded)
{
    // 8001 stays online throughout and is the queue read; the account held belongs to 8002, which
    // is created below.
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    mManager->waitForJobs();
    ASSERT_NE(mManager->liveQueue("t1", "8001"), nullptr);

    mGate->hold();
    ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
    ASSERT_TRUE(mGate->waitForAccount(10s)) << "the create reaches the library";
    expectReadsOf8001WhileHeld();

    releaseAndExpectRegistered("8002", "the registration answered before the queue was in the registry reaches it");
    // Both records are there at the end: the create that was held up finished as if nothing had
    // stopped it.
    EXPECT_EQ(mManager->settings().queueCount(), 2U);
}

// A synchronisation renumbers the records at once, the live queues with the reload it
// queues: the reads in between must pair each record with its own queue.
TEST_F(ManagerRpc, readsBetweenASynchronisationAndItsReloadMatchEachRecordToItsQueue)
{
    ASSERT_EQ(create("t1", createData("8001")).retcode(), 0U);
    ASSERT_EQ(create("t1", createData("8002")).retcode(), 0U);
    mManager->waitForJobs();
    ASSERT_NE(mManager->liveQueue("t1", "8001"), nullptr);
    ASSERT_NE(mManager->liveQueue("t1", "8002"), nullptr);
    // Finds the record by its number, as its id changes with the synchronisation. A number without
    // a record gives a text that matches none of the names expected.
    const auto nameOf = [&](const std::string& number) {
        const auto settings = mManager->settings();
        for (const auto& [id, room] : settings.queues.at("t1")) {
            if (room.extensionNumber == number) {
                return room.name;
            }
        }
        return std::string("(none)");
    };
    {
        // The job thread waits on a download, so the synchronisation's reload stays queued.
        CallQueueWorld::DownloadHold hold(mWorld);
        // 8003 is missing from the synchronised list; it is created only for its download.
        ASSERT_EQ(create("t1", createData("8003"), "https://files/hold").retcode(), 0U);
        // In another order and with one more queue: every record takes a new number.
        ASSERT_EQ(sync({"8002", "8001", "8004"}).retcode(), 0U);
        // 8004 is in the list but not online yet, as its reload is still queued. It must be
        // answered from its record like the two others.
        for (const auto* number : {"8001", "8002", "8004"}) {
            const auto found = retrieve("t1", number);
            EXPECT_EQ(found.retcode(), 0U) << number << ": " << found.description();
            EXPECT_NE(found.description().find(number), std::string::npos) << found.description();
        }
        // The live queues still carry the old ids here. An update that took the id from the live
        // 8001 and used it on the new records could rename another queue.
        const auto renamed = update("t1", R"({"queue_number":"8001","name":"Renamed"})");
        EXPECT_EQ(renamed.retcode(), 0U) << renamed.description();
        // Checked while the reload is still queued and again after the jobs, as both the request
        // and its job could hit the wrong record.
        EXPECT_EQ(nameOf("8002"), "Sales") << "the update went to another record";
    }
    mManager->waitForJobs();
    EXPECT_EQ(nameOf("8001"), "Renamed");
    EXPECT_EQ(nameOf("8002"), "Sales");
    // After the reload the three queues of the list are online, each found under its own number.
    for (const auto* number : {"8001", "8002", "8004"}) {
        EXPECT_NE(mManager->liveQueue("t1", number), nullptr) << number;
        EXPECT_EQ(retrieve("t1", number).retcode(), 0U) << number;
    }
}

// A plain test without the fixture, whose SetUp would demand a start that succeeds. Each step
// supplies what the one before lacked and takes one other thing away, so each failure has a single
// cause. The managers are temporaries and gone before the next step changes the files.
TEST(ManagerStart, failsWithoutConfigurationIniPortOrCertificate)
{
    CallQueueWorld world;
    std::string error;
    ASSERT_TRUE(world.prepare(error)) << error;
    world.writeSystemIni(0);
    EXPECT_EQ(CallQueueManager(world.options()).start(), -1) << "no configuration file";
    world.writeConfig();
    // Passing -1 leaves the port out of the ini file, which is not the same as port 0: 0 asks for
    // any free port and starts, a missing entry does not.
    world.writeSystemIni(-1);
    EXPECT_EQ(CallQueueManager(world.options()).start(), -1) << "no CALLQUEUE.RpcPort";
    // Puts the port back, so that the missing key is the only reason left for the last start to
    // fail.
    world.writeSystemIni(0);
    std::filesystem::remove(world.bin() / "server.key");
    EXPECT_EQ(CallQueueManager(world.options()).start(), -1) << "no TLS key";
}

} // namespace
