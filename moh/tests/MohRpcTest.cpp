// MOHServerRPC over TLS against the core in this process: the caller checks, the stop
// and start control, and every tenant and music operation with the files it leaves.
// The music comes from Debian's nginx.

#include "common/redis/testing/LoopbackListener.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/file/WavFile.hpp"
#include "moh/tests/MohWorld.hpp"
#include "rpc/testing/RestartCases.hpp"
#include "rpc/testing/SourceProxy.hpp"
#include "tests/gateway/NginxTestServer.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>

namespace {

using namespace Vantrel::moh;
using namespace Vantrel;
using Vantrel::moh::test::MohWorld;
using Vantrel::moh::test::RecordingSipLibrary;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Vantrel::moh::test::linesStartingWith;

// Refusals are compared with the whole text, not just the code.
const std::string kDenied = R"({"err_code":1043001,"msg":"Permission denied"})";

class MohRpc : public testing::Test {
protected:
    // One tenant, t1, whose account gets number 0. The lines recorded during the start are taken
    // away at the end, so a test sees just what its own requests cause.
    void SetUp() override
    {
        MohConfig config;
        config.sipServer = "10.0.0.5";
        config.sipPort = 5060;
        config.sipTransport = "udp";
        config.domains = {{"t1", "one.example"}};
        mWorld.writeConfig(config);
        mCore = mWorld.makeCore(mSip, mScript);
        ASSERT_TRUE(mCore->start());
        mStub = mWorld.stub(mCore->rpcPort());
        (void)mSip->take();
    }

    // Sends one request and returns the reply. The gRPC status must be OK even for a refusal,
    // because the server reports that in the reply's retcode. Without a stub of its own the call
    // goes through mStub, which connects to the core directly.
    template <typename Request>
    CommonServer::ServerRep call(grpc::Status (mohserver::MOHServerRPC::Stub::*method)(
                                     grpc::ClientContext*, const Request&, CommonServer::ServerRep*),
                                 const Request& request, mohserver::MOHServerRPC::Stub* stub = nullptr)
    {
        // A client context serves a single call, so each request gets a new one.
        grpc::ClientContext context;
        CommonServer::ServerRep reply;
        const auto status = ((stub ? stub : mStub.get())->*method)(&context, request, &reply);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    }
    CommonServer::PingRep ping(mohserver::MOHServerRPC::Stub& stub)
    {
        grpc::ClientContext context;
        CommonServer::PingRep reply;
        EXPECT_TRUE(stub.Ping(&context, {}, &reply).ok());
        return reply;
    }
    // Asks through ServerStatusShow, which also answers while the server is stopped.
    bool started()
    {
        grpc::ClientContext context;
        CommonServer::ServerStatusShowRep reply;
        EXPECT_TRUE(mStub->ServerStatusShow(&context, {}, &reply).ok());
        return reply.isstarted();
    }
    mohserver::ServerRetrieveRep retrieve(const std::string& tenant)
    {
        grpc::ClientContext context;
        mohserver::ServerRetrieveReq request;
        request.set_tenantid(tenant);
        mohserver::ServerRetrieveRep reply;
        EXPECT_TRUE(mStub->ServerRetrieve(&context, request, &reply).ok());
        return reply;
    }
    /// The SIP work posted so far has run; what it asked of the library.
    Lines sipWork()
    {
        // A reply can arrive before the SIP work it posted has run; without the drain the record
        // could be read too early.
        mCore->drainWorker();
        return mSip->take();
    }
    // What the next start would find. It goes through the real load, so an entry whose music is
    // not on disk is missing here even if the file names it.
    MohConfig saved() const
    {
        MohConfig config;
        EXPECT_EQ(loadMohConfig(mWorld.paths().configFile, mWorld.paths().musicRoot, config), kConfigOk);
        return config;
    }

    // First member, so the files and folders it holds outlast the core and the stub.
    MohWorld mWorld;
    // Shared with the library, so a test can change the library's behaviour after the core is
    // running.
    std::shared_ptr<RecordingSipLibrary::Script> mScript = std::make_shared<RecordingSipLibrary::Script>();
    RecordingSipLibrary* mSip = nullptr;
    std::unique_ptr<MOHServerBase> mCore;
    std::unique_ptr<mohserver::MOHServerRPC::Stub> mStub;
};

TEST_F(MohRpc, aStrangerIsRefusedEverywhereAndChangesNothing)
{
    // The core sees a call through the proxy as coming from the proxy's own source address, which
    // it does not accept at first.
    rpc::testkit::SourceProxy proxy(mCore->rpcPort());
    auto stranger = mWorld.stub(proxy.port());
    const auto before = saved();

    const auto pingReply = ping(*stranger);
    EXPECT_EQ(pingReply.retcode(), -1);
    EXPECT_FALSE(pingReply.isstarted());
    // The refused Ping still carries the life id, while isStarted reads false although the server
    // runs.
    EXPECT_EQ(pingReply.life_id(), mCore->lifeId());

    CommonServer::CreateTenantReq create;
    create.set_tenantid("evil");
    mohserver::SyncAllInfoReq sync;
    sync.mutable_pbxipinfo()->set_pbxip("203.0.113.66");
    CommonServer::ServerStopReq stopRequest;
    CommonServer::DestroyTenantReq destroy;
    destroy.set_tenantid("t1");
    // SyncAllInfo answers with 4294967295, which is -1 as an unsigned 32-bit number, where the
    // others give 1043001; the description is the same for all four.
    const std::vector<std::pair<CommonServer::ServerRep, std::uint32_t>> replies = {
        {call(&mohserver::MOHServerRPC::Stub::CreateTenant, create, stranger.get()), 1043001u},
        {call(&mohserver::MOHServerRPC::Stub::SyncAllInfo, sync, stranger.get()), 4294967295u},
        {call(&mohserver::MOHServerRPC::Stub::ServerStop, stopRequest, stranger.get()), 1043001u},
        {call(&mohserver::MOHServerRPC::Stub::DestroyTenant, destroy, stranger.get()), 1043001u},
    };
    for (const auto& [reply, code] : replies) {
        EXPECT_EQ(reply.retcode(), code);
        EXPECT_EQ(reply.description(), kDenied);
    }
    // Neither the file, nor the started state, nor the SIP side shows a trace of the four
    // requests.
    EXPECT_EQ(saved(), before);
    EXPECT_TRUE(started());
    EXPECT_EQ(sipWork(), Lines{});
}

TEST_F(MohRpc, thePbxAddressOfSystemIniIsAcceptedFromTheNextPing)
{
    rpc::testkit::SourceProxy proxy(mCore->rpcPort());
    auto pbx = mWorld.stub(proxy.port());
    CommonServer::CreateTenantReq create;
    create.set_tenantid("t9");
    // Refused under the first system.ini, so the later acceptance is due to the change.
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::CreateTenant, create, pbx.get()).retcode(), 1043001u);

    // Written while the core runs. The Ping that follows is what makes the core take the address
    // up, so it has to come before the repeated request.
    mWorld.writeSystemIni(mWorld.rpcPort(), "127.0.0.2");
    const auto reply = ping(*pbx);
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_TRUE(reply.isstarted());
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::CreateTenant, create, pbx.get()).retcode(), 0u);
    EXPECT_EQ(saved().domains.count("t9"), 1u);
}

TEST_F(MohRpc, whileStoppedOnlyTheControlCallsWork)
{
    CommonServer::ServerStopReq stopRequest;
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerStop, stopRequest).retcode(), 0u);
    // A stop while stopped is answered with success as well, but posts no further work.
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerStop, stopRequest).retcode(), 0u);
    EXPECT_EQ(sipWork(), (Lines{"unregister 0", "remove 0", "uninitialize"})) << "the SIP stop runs once";
    EXPECT_FALSE(started());

    rpc::testkit::SourceProxy proxy(mCore->rpcPort());
    auto stranger = mWorld.stub(proxy.port());
    const auto pingReply = ping(*stranger);
    EXPECT_EQ(pingReply.retcode(), 0) << "a stopped server answers Ping without a check";
    EXPECT_FALSE(pingReply.isstarted());

    mohserver::ServerUpdateReq update;
    update.set_tenantid("t1");
    // The flag says that the field is part of the update; the value itself is set on the next
    // line. Together they are a real change, which would show in the file if it were applied.
    update.set_isupdateismohperday(true);
    update.set_ismohperday(true);
    const auto refused = call(&mohserver::MOHServerRPC::Stub::ServerUpdate, update);
    EXPECT_EQ(refused.retcode(), 1043001u);
    EXPECT_EQ(refused.description(), kDenied);
    // The refused update has not even created an entry for t1.
    EXPECT_EQ(saved().mohs.count("t1"), 0u);

    CommonServer::ServerStartReq startRequest;
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerStart, startRequest).retcode(), 0u);
    EXPECT_TRUE(started());
    const Lines restarted = sipWork();
    ASSERT_FALSE(restarted.empty());
    // The stop shut the library down, so the start has to initialize it before it adds accounts.
    EXPECT_EQ(restarted.front(), "initialize");
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerStart, startRequest).retcode(), 0u);
    EXPECT_EQ(sipWork(), Lines{}) << "a start while running posts nothing";
}

TEST_F(MohRpc, restartMovesTheServiceToItsNewPortOnly)
{
    // No port is set, which leaves the service on the one it has.
    CommonServer::ServerRestartReq same;
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerRestart, same).retcode(), 0u);
    EXPECT_EQ(linesStartingWith(sipWork(), "setUser").size(), 1u) << "only the SIP side reloads";
    EXPECT_EQ(mCore->rpcPort(), mWorld.rpcPort());

    const auto port = static_cast<std::uint32_t>(Vantrel::test::freeTcpPortBelowEphemeral());
    CommonServer::ServerRestartReq moved;
    moved.set_rpcport(port);
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerRestart, moved).retcode(), 0u);
    // The move is finished once the worker is drained, and only then is the new port read.
    mCore->drainWorker();
    EXPECT_EQ(mCore->rpcPort(), static_cast<int>(port));
    // The new address is saved too, so the next start of the program would listen there.
    EXPECT_EQ(saved().pbxConnectStr, "0.0.0.0:" + std::to_string(port));
    EXPECT_TRUE(ping(*mWorld.stub(static_cast<int>(port))).isstarted());
    grpc::ClientContext context;
    // Bounds the wait, so the test ends even if the old port took the connection without
    // answering.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    CommonServer::PingRep reply;
    EXPECT_FALSE(mStub->Ping(&context, {}, &reply).ok()) << "the old port no longer answers";
}

TEST_F(MohRpc, aRestartToAPortThatCannotBeHadKeepsTheServiceWhereItIs)
{
    // The saved address before any attempt; each case must leave it as it is.
    const std::string listening = saved().pbxConnectStr;
    // Kept for the whole loop, because the cases refer to ports that this object provides.
    const Vantrel::rpc::tests::RestartCases restarts;
    for (const auto& c : restarts.cases()) {
        CommonServer::ServerRestartReq request;
        request.set_rpcport(c.port);
        const auto reply = call(&mohserver::MOHServerRPC::Stub::ServerRestart, request);
        EXPECT_EQ(reply.retcode(), c.retCode) << c.what;
        EXPECT_EQ(reply.description(), c.description) << c.what;
        mCore->drainWorker();
        EXPECT_EQ(mCore->rpcPort(), mWorld.rpcPort()) << c.what;
        EXPECT_TRUE(ping(*mWorld.stub(mWorld.rpcPort())).isstarted()) << c.what << ": the old port still answers";
        // The next start of the program listens where the service is, not where it could not be.
        EXPECT_EQ(saved().pbxConnectStr, listening) << c.what;
        // Taken in every round, so lines of one case do not count for the next. A case marked as
        // refused must not have reloaded the accounts; for the others nothing is asserted about
        // that.
        const Lines reloaded = linesStartingWith(sipWork(), "setUser");
        if (c.refused) {
            EXPECT_EQ(reloaded, Lines{}) << c.what;
        }
    }
}

// The program's stop: a request that arrives while the SIP side ends (here a restart,
// which reloads it) is turned away by a service already closed; served, it would set the
// library up again and register the accounts at the PBX for a server that is going.
TEST_F(MohRpc, aRequestDuringTheProgramsStopFindsTheServiceClosed)
{
    // Lives outside the hook, so the answer can be collected after the shutdown. It stays invalid
    // if the hook did not run, which is asserted below.
    std::future<grpc::Status> late;
    // Runs inside the library's uninitialize, in the middle of the shutdown. By then the service
    // has to be closed.
    mScript->atNextUninitialize = [&] {
        // Sent from another thread, because the hook holds up the shutdown while it waits.
        late = std::async(std::launch::async, [this] {
            grpc::ClientContext context;
            CommonServer::ServerRestartReq request;
            CommonServer::ServerRep reply;
            return mStub->ServerRestart(&context, request, &reply);
        });
        // Time for the request to reach a service that would still listen; no bound on
        // its answer is asserted.
        (void)late.wait_for(std::chrono::seconds(2));
    };
    mCore->shutdown();
    ASSERT_TRUE(late.valid());
    const grpc::Status status = late.get();
    // The status gRPC gives when there is no server to connect to; a served or refused request
    // would have come back as OK.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
    const Lines work = mSip->take();
    EXPECT_EQ(work, (Lines{"unregister 0", "remove 0", "uninitialize"}))
        << "the SIP side ends once and stays ended";
    EXPECT_EQ(mCore->accounts(), (std::map<std::string, std::int32_t>{}));
    EXPECT_FALSE(mCore->sipReady());
}

TEST_F(MohRpc, tenantsComeAndGoWithTheirAccountsAndFiles)
{
    CommonServer::CreateTenantReq create;
    // t1 exists already with a domain. Creating it again empties the domain, and that takes its
    // account away.
    create.set_tenantid("t1");
    create.set_password("secret");
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::CreateTenant, create).retcode(), 0u);
    EXPECT_EQ(saved().domains.at("t1"), "") << "a created tenant has no domain yet";
    EXPECT_EQ(saved().passwords.at("t1"), "secret");
    EXPECT_EQ(sipWork(), (Lines{"unregister 0", "remove 0"}));

    mohserver::ServerCreateReq domain;
    domain.set_tenantid("t1");
    domain.set_domain("new.example");
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerCreates, domain).retcode(), 0u);
    // The new account is number 1: the library goes on counting and does not hand out 0 again.
    EXPECT_EQ(sipWork(), (Lines{"setUser moh@new.example UDP:8834 10.0.0.5:5060 pw=secret", "register 1 20"}));

    fs::create_directories(mWorld.music() / "t1");
    std::ofstream(mWorld.music() / "t1" / "x.wav") << "RIFF";
    // Lies beside the tenant's folder, not in it, and so must survive the tenant's removal.
    std::ofstream(mWorld.music() / "keep.wav") << "RIFF";
    mohserver::ServerUpdateReq update;
    update.set_tenantid("t1");
    auto* file = update.add_musicfiles();
    file->set_key("a");
    file->set_name("x.wav");
    // The music is already on disk, so the entry does not depend on anything being fetched from
    // this address.
    file->set_path("http://127.0.0.1:1/none");
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerUpdate, update).retcode(), 0u);
    mCore->drainWorker();

    CommonServer::DestroyTenantReq destroy;
    destroy.set_tenantid("t1");
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::DestroyTenant, destroy).retcode(), 0u);
    EXPECT_EQ(sipWork(), (Lines{"unregister 1", "remove 1"}));
    const MohConfig after = saved();
    // A sum of 0 means that the tenant is gone from each of the three maps.
    EXPECT_EQ(after.domains.count("t1") + after.passwords.count("t1") + after.mohs.count("t1"), 0u);
    EXPECT_FALSE(fs::exists(mWorld.music() / "t1" / "x.wav"));
    EXPECT_TRUE(fs::exists(mWorld.music() / "keep.wav"));

    // A request without a tenant id is answered with success, so the comparison of the files is
    // what shows that it did nothing.
    const auto unchanged = saved();
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::DestroyTenant, CommonServer::DestroyTenantReq{}).retcode(), 0u);
    EXPECT_EQ(saved(), unchanged) << "an empty tenant id changes nothing";
}

// A change whose file cannot be written (a folder where its new text goes first stops
// the write, also for root) is refused and undone: the server goes on with what the file
// holds, posts no SIP work and removes no music, so the next start finds what the
// gateway was told.
TEST_F(MohRpc, aChangeThatCannotBeWrittenIsRefusedAndUndone)
{
    // Gives t1 a listed file before the writing is blocked, so that the undoing of music changes
    // can be checked as well.
    fs::create_directories(mWorld.music() / "t1");
    std::ofstream(mWorld.music() / "t1" / "x.wav") << "RIFF";
    mohserver::ServerUpdateReq listed;
    listed.set_tenantid("t1");
    auto* file = listed.add_musicfiles();
    file->set_key("a");
    file->set_name("x.wav");
    file->set_path("http://127.0.0.1:1/none");
    ASSERT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerUpdate, listed).retcode(), 0u);
    (void)sipWork();

    CommonServer::CreateTenantReq create;
    create.set_tenantid("t2");
    create.set_password("secret");
    mohserver::ServerCreateReq domain;
    domain.set_tenantid("t1");
    domain.set_domain("new.example");
    CommonServer::DestroyTenantReq destroy;
    destroy.set_tenantid("t1");
    mohserver::ServerUpdateReq update;
    update.set_tenantid("t1");
    file = update.add_musicfiles();
    file->set_key("a");
    // The empty name asks for the removal of "a", while "b" below is new. Both stand in one
    // request, so a refused write has to bring the first back and take the second out.
    file->set_name("");
    file = update.add_musicfiles();
    file->set_key("b");
    file->set_name("y.wav");
    file->set_path("http://127.0.0.1:1/none");
    CommonServer::SipInfoUpdateReq sipInfo;
    sipInfo.set_tenantid("t1");
    sipInfo.set_domain("one.example");
    sipInfo.set_pbxip("10.0.0.9");
    sipInfo.set_protocol("udp");
    sipInfo.set_port(5060);
    mohserver::SyncAllInfoReq sync;
    auto* item = sync.add_domaininfos();
    item->set_tenantid("t1");
    item->set_domain("one.example");
    sync.mutable_pbxipinfo()->set_pbxip("10.0.0.9");
    sync.mutable_transportsinfo()->set_protocol("udp");
    sync.mutable_transportsinfo()->set_port(5060);
    using Stub = mohserver::MOHServerRPC::Stub;
    // Each operation that writes the file, held as a function so that one loop can put them
    // through the same checks. The requests are captured by reference and must outlive the list.
    const std::vector<std::pair<const char*, std::function<CommonServer::ServerRep()>>> changes = {
        {"CreateTenant", [&] { return call(&Stub::CreateTenant, create); }},
        {"ServerCreates", [&] { return call(&Stub::ServerCreates, domain); }},
        {"DestroyTenant", [&] { return call(&Stub::DestroyTenant, destroy); }},
        {"ServerUpdate", [&] { return call(&Stub::ServerUpdate, update); }},
        {"SipInfoUpdate", [&] { return call(&Stub::SipInfoUpdate, sipInfo); }},
        {"SyncAllInfo", [&] { return call(&Stub::SyncAllInfo, sync); }},
    };
    // The name a save uses for its new text. A folder there makes the write fail while the real
    // file stays readable.
    const fs::path blocker = mWorld.paths().configFile + ".part";
    fs::create_directory(blocker);
    for (const auto& [name, change] : changes) {
        // Taken anew for each change: the state in memory and the file are both compared with it,
        // so a change undone in just one of them is noticed.
        const MohConfig before = mCore->config();
        const auto accounts = mCore->accounts();
        const auto music = mCore->currentMusic();
        const auto reply = change();
        // This is -1 as an unsigned number, together with the text for an internal error instead
        // of the one for a refused caller.
        EXPECT_EQ(reply.retcode(), 4294967295u) << name;
        EXPECT_EQ(reply.description(), R"({"err_code":1050001,"msg":"Internal server error"})") << name;
        EXPECT_EQ(mCore->config(), before) << name;
        EXPECT_EQ(saved(), before) << name;
        // SIP work must not be posted before the write has succeeded, since accounts moved by then
        // could not be undone by restoring the config.
        EXPECT_EQ(sipWork(), Lines{}) << name;
        EXPECT_EQ(mCore->accounts(), accounts) << name;
        EXPECT_EQ(mCore->currentMusic(), music) << name;
        // The destroy and the removal of "a" would both delete this file; it may go only after the
        // change is on disk.
        EXPECT_TRUE(fs::exists(mWorld.music() / "t1" / "x.wav")) << name;
    }
    // This removes an empty folder, so it also needs the failed saves to have left nothing inside.
    fs::remove(blocker);
    // The same request as in the loop is accepted now, which shows that the earlier refusal was
    // due to the blocked write.
    EXPECT_EQ(call(&Stub::DestroyTenant, destroy).retcode(), 0u) << "a file that can be written again takes changes";
    EXPECT_EQ(saved().domains.count("t1"), 0u);
    EXPECT_FALSE(fs::exists(mWorld.music() / "t1" / "x.wav"));
}

TEST_F(MohRpc, theSipSettingsChangeOnlyWithUsableTransports)
{
    mohserver::SyncAllInfoReq sync;
    auto* item = sync.add_domaininfos();
    item->set_tenantid("t1");
    item->set_domain("one.example");
    sync.mutable_pbxipinfo()->set_pbxip("10.0.0.5");
    sync.mutable_transportsinfo()->set_protocol("TLS");
    sync.mutable_transportsinfo()->set_port(5061);
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u);
    EXPECT_EQ(sipWork(), Lines{}) << "tls is no transport of the accounts: nothing changed";
    // The port 5061 came with the unusable protocol and was not taken either.
    EXPECT_EQ(saved().sipPort, 5060);

    // The same request with a usable protocol brings the port along, so 5061 shows up in the new
    // account's line.
    sync.mutable_transportsinfo()->set_protocol("TCP");
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u);
    EXPECT_EQ(linesStartingWith(sipWork(), "setUser"), (Lines{"setUser moh@one.example TCP:8834 10.0.0.5:5061 pw="}));

    CommonServer::SipInfoUpdateReq info;
    info.set_pbxip("10.0.0.5");
    // Unlike the sync above, this operation takes the port and leaves the transport as it was.
    info.set_protocol("tls");
    info.set_port(5070);
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::SipInfoUpdate, info).retcode(), 0u);
    // Sent as "TCP" and kept in lower case, which is the text that selects TCP for the accounts.
    EXPECT_EQ(saved().sipTransport, "tcp");
    EXPECT_EQ(saved().sipPort, 5070) << "the port applies even with an unusable protocol";

    (void)sipWork();
    // A new domain with a new system password re-registers the tenant alone (the system
    // tenant has no domain here); the same request again changes nothing.
    info.set_tenantid("t1");
    info.set_domain("changed.example");
    info.set_adminpassword("adminpw");
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::SipInfoUpdate, info).retcode(), 0u);
    // The system password is stored under the tenant "admin", not under the tenant of the request;
    // t1's own password stays empty in the line below.
    EXPECT_EQ(saved().passwords.at("admin"), "adminpw");
    EXPECT_EQ(linesStartingWith(sipWork(), "setUser"), (Lines{"setUser moh@changed.example TCP:8834 10.0.0.5:5070 pw="}));
    const auto file = mWorld.paths().configFile;
    // An hour back, so a save that rewrote the same content would still change the time.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
    // Read back after setting, in case the file system keeps times more coarsely than they were
    // given.
    const auto before = std::filesystem::last_write_time(file);
    EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::SipInfoUpdate, info).retcode(), 0u);
    EXPECT_EQ(sipWork(), Lines{});
    EXPECT_EQ(std::filesystem::last_write_time(file), before) << "nothing changed, nothing saved";
}

TEST_F(MohRpc, aReloadWithoutAPbxAddressOrPortAddsNoAccount)
{
    const struct {
        const char* what;
        std::string pbx;
        std::uint32_t port;
    } cases[] = {{"no address", "", 5060}, {"no port", "10.0.0.5", 0}};
    // t1 has an account at the start of each round: from the fixture in the first, from the
    // repeated sync in the second. An empty account list therefore means that the reload removed
    // it.
    for (const auto& c : cases) {
        mohserver::SyncAllInfoReq sync;
        auto* item = sync.add_domaininfos();
        item->set_tenantid("t1");
        item->set_domain("one.example");
        sync.mutable_pbxipinfo()->set_pbxip(c.pbx);
        sync.mutable_transportsinfo()->set_protocol("udp");
        sync.mutable_transportsinfo()->set_port(c.port);
        EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u) << c.what;
        EXPECT_EQ(linesStartingWith(sipWork(), "setUser"), Lines{}) << c.what;
        EXPECT_TRUE(mCore->accounts().empty()) << c.what;

        // The complete settings go out in the same request, so the missing value is the one
        // difference between no account and an account.
        sync.mutable_pbxipinfo()->set_pbxip("10.0.0.5");
        sync.mutable_transportsinfo()->set_port(5060);
        EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::SyncAllInfo, sync).retcode(), 0u) << c.what;
        EXPECT_EQ(linesStartingWith(sipWork(), "setUser"), (Lines{"setUser moh@one.example UDP:8834 10.0.0.5:5060 pw="}))
            << c.what << ": the settings back, the account is back";
    }
}

/// The tenant's music list through ServerUpdate, with the files fetched from nginx.
class MohMusic : public MohRpc {
protected:
    void SetUp() override
    {
        MohRpc::SetUp();
        ASSERT_TRUE(mNginx.running()) << "nginx (Debian package nginx) must be installed: " << mNginx.errorLog();
        // Two seconds of stereo at 16000 Hz, which has to be converted to be stored; other.wav
        // below is one second that already has the stored format.
        writeTone("song.wav", 16000, 2, 32000);
        writeTone("other.wav", 8000, 1, 8000);
    }
    // Writes a quiet sine with the same value in each channel. The samples are interleaved, so
    // song.wav gets 32000 * 2 = 64000 of them.
    void writeTone(const std::string& name, int rate, int channels, std::size_t frames)
    {
        std::vector<std::int16_t> samples;
        for (std::size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                samples.push_back(static_cast<std::int16_t>(6000 * std::sin(0.05 * static_cast<double>(i))));
            }
        }
        media::WavWriter writer;
        ASSERT_EQ(writer.open((mWeb / name).string(), rate, channels), media::WavResult::Ok);
        ASSERT_EQ(writer.write(samples.data(), samples.size()), media::WavResult::Ok);
        ASSERT_EQ(writer.close(), media::WavResult::Ok);
    }
    [[nodiscard]] std::string url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(mNginx.port()) + "/" + name;
    }
    // `source` names the file on the web server and `name` the one to store, so a test can let
    // them differ; `localpath` is the text shown in the list.
    struct Entry {
        std::string key, name, source, localpath;
    };
    // Waits for the worker, so the fetches of this update are over when it returns.
    CommonServer::ServerRep update(const std::vector<Entry>& entries)
    {
        auto reply = send(entries);
        mCore->drainWorker();
        return reply;
    }
    /// The update, without waiting for the fetches it posts.
    CommonServer::ServerRep send(const std::vector<Entry>& entries)
    {
        mohserver::ServerUpdateReq request;
        request.set_tenantid("t1");
        for (const auto& e : entries) {
            auto* file = request.add_musicfiles();
            file->set_key(e.key);
            file->set_name(e.name);
            // Without a source the path stays empty instead of becoming the address of the
            // server's root.
            file->set_path(e.source.empty() ? "" : url(e.source));
            file->set_localpath(e.localpath);
        }
        return call(&mohserver::MOHServerRPC::Stub::ServerUpdate, request);
    }
    [[nodiscard]] fs::path stored(const std::string& name) const { return mWorld.music() / "t1" / name; }
    [[nodiscard]] std::vector<std::string> listed()
    {
        // One line per entry, as key=name@path. The path is the local path given with the update,
        // not the address the file came from.
        std::vector<std::string> out;
        const auto reply = retrieve("t1");
        for (const auto& file : reply.musicfiles()) {
            out.push_back(file.key() + "=" + file.name() + "@" + file.path());
        }
        return out;
    }

    // The order counts: the web folder and nginx are set up inside this one, and in the reverse
    // order of destruction nginx stops before its folder goes.
    rpc::testkit::TempFolder mNginxFolder{"mohnginx"};
    fs::path mWeb = mNginxFolder.path() / "www";
    e2e::NginxTestServer mNginx{mNginxFolder.path() / "nginx", mWeb};
};

TEST_F(MohMusic, aNewFileIsFetchedAndStoredAsHoldMusic)
{
    ASSERT_EQ(update({{"a", "song.wav", "song.wav", "C:/music/song.wav"}}).retcode(), 0u);
    media::WavReader reader;
    ASSERT_EQ(reader.open(stored("song.wav").string()), media::WavResult::Ok);
    EXPECT_EQ(reader.sampleRate(), 8000);
    EXPECT_EQ(reader.channels(), 1);
    // Two seconds at the stored 8000 Hz are 16000 frames. The margin of 200 frames, 25 ms, leaves
    // room for what the conversion adds or drops at the ends.
    EXPECT_NEAR(static_cast<double>(reader.totalFrames()), 16000, 200) << "2 s of 16 kHz stereo";
    // The working file of the fetch must be gone once the music is stored.
    EXPECT_FALSE(fs::exists(stored("song.wav.read")));
    EXPECT_EQ(listed(), (std::vector<std::string>{"a=song.wav@C:/music/song.wav"}));
    EXPECT_EQ(mCore->currentMusic().at("t1"), "song.wav");
    EXPECT_EQ(saved().mohs.at("t1").wavfiles.at("a"), "song.wav") << "the file is saved with its music";
}

TEST_F(MohMusic, renamesRemovalsAndRepeatsKeepTheFilesStillInUse)
{
    // Two keys share one stored file, so the file may go only when neither of them uses it.
    ASSERT_EQ(update({{"a", "song.wav", "song.wav", "p1"}, {"b", "song.wav", "song.wav", "p2"}}).retcode(), 0u);
    ASSERT_TRUE(fs::exists(stored("song.wav")));

    // a moves to another file while b still plays the old one: the old file stays.
    ASSERT_EQ(update({{"a", "other.wav", "other.wav", "p3"}}).retcode(), 0u);
    EXPECT_TRUE(fs::exists(stored("song.wav")));
    EXPECT_TRUE(fs::exists(stored("other.wav")));

    // b's empty name removes b and, no longer used, its file; an unknown key with an
    // empty name is kept but not listed; a repeat of a with its file fetches nothing
    // and keeps a's path.
    fs::remove(mWeb / "other.wav");
    ASSERT_EQ(update({{"b", "", "", ""}, {"c", "", "", "pc"}, {"a", "other.wav", "other.wav", "changed"}}).retcode(),
              0u);
    EXPECT_FALSE(fs::exists(stored("song.wav")));
    EXPECT_TRUE(fs::exists(stored("other.wav")));
    // The repeat of "a" came with the path "changed", but p3 is still listed. c has no file name
    // and is left out.
    EXPECT_EQ(listed(), (std::vector<std::string>{"a=other.wav@p3"}));
    EXPECT_EQ(saved().mohs.at("t1").wavfiles.count("c"), 0u) << "a key without file is not on disk: dropped at load";
}

TEST_F(MohMusic, aFileWhoseEntryWentBeforeItsFetchRanIsNotKept)
{
    // The two ways an entry can go: its key is cleared, or the whole tenant is removed.
    const std::function<void()> changes[] = {
        [this] { EXPECT_EQ(send({{"a", "", "", ""}}).retcode(), 0u); },
        [this] {
            CommonServer::DestroyTenantReq destroy;
            destroy.set_tenantid("t1");
            EXPECT_EQ(call(&mohserver::MOHServerRPC::Stub::DestroyTenant, destroy).retcode(), 0u);
        },
    };
    for (const auto& change : changes) {
        // The fetch waits behind other work of the SIP worker while the list changes.
        std::promise<void> release;
        // Blocks the worker until release is set. The requests are still answered meanwhile,
        // because they are not served by the worker. The shared future can be copied along with
        // the task.
        mCore->post([held = release.get_future().share()] { held.wait(); });
        EXPECT_EQ(send({{"a", "song.wav", "song.wav", ""}}).retcode(), 0u);
        change();
        // Now the waiting fetch runs, after its entry has gone, and whatever it would store has to
        // be absent when the worker is drained.
        release.set_value();
        mCore->drainWorker();
        EXPECT_FALSE(fs::exists(stored("song.wav")));
    }
}

TEST_F(MohMusic, namesLeadingOutOfTheTenantsFolderTouchNothing)
{
    // Placed one level above t1's folder, where the name "../victim.wav" leads.
    std::ofstream(mWorld.music() / "victim.wav") << "RIFF";
    // Three forms of such a name: upwards with slashes, upwards with backslashes, and an absolute
    // path. The source exists, so a missing download cannot be what keeps the files away. The
    // update itself succeeds, and the entries are left out of the list.
    ASSERT_EQ(update({{"a", "../victim.wav", "song.wav", ""}, {"b", "..\\..\\x.wav", "song.wav", ""},
                      {"c", "/tmp/x.wav", "song.wav", ""}})
                  .retcode(),
              0u);
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(fs::exists(mWorld.music() / "victim.wav"));
    EXPECT_FALSE(fs::exists(mWorld.music() / "victim.wav.read"));
    EXPECT_FALSE(fs::exists(mWorld.root() / "x.wav.read"));
}

TEST_F(MohMusic, aFailedFetchLeavesNoFile)
{
    struct Case {
        const char* name;
        std::string source;
    };
    // Served without an error, so the content and not the transfer has to give it away.
    std::ofstream(mWeb / "page.html") << "<html>not music</html>";
    // A 16-bit mono header whose data chunk holds one byte, not a whole sample.
    std::string cut = "RIFF";
    // Appends a value with its lowest byte first, as WAV files hold numbers: 8000 is 0x1f40 and
    // becomes 40 1f 00 00.
    const auto put = [&cut](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            cut.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    // The size of what follows this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
    // chunk's header and 1 byte of data make 37.
    put(37, 4);
    cut += "WAVEfmt ";
    put(16, 4);    // fmt chunk size
    put(1, 2);     // PCM
    put(1, 2);     // mono
    put(8000, 4);  // rate
    put(16000, 4); // bytes per second
    put(2, 2);     // bytes per frame
    put(16, 2);    // bits per sample
    cut += "data";
    // The declared size agrees with the single byte that follows, so the header is consistent and
    // the half sample is the one thing wrong.
    put(1, 4);
    cut.push_back('\0');
    std::ofstream(mWeb / "cut.wav", std::ios::binary) << cut;
    // Two frames come to 2 * 8000 / 44100, about 0.36 of a frame.
    writeTone("blip.wav", 44100, 1, 2); // too brief for one sample at 8000 Hz
    // Stored, these would be files the player refuses: the call would hear silence
    // instead of the default music.
    const Case cases[] = {{"missing.wav", "missing.wav"}, {"page.wav", "page.html"}, {"cut.wav", "cut.wav"},
                          {"blip.wav", "blip.wav"}};
    for (const auto& c : cases) {
        // The reply reports success even here, because the fetch runs later on the worker; its
        // failure shows in the missing file.
        ASSERT_EQ(update({{c.name, c.name, c.source, ""}}).retcode(), 0u);
        EXPECT_FALSE(fs::exists(stored(c.name))) << c.source;
        EXPECT_FALSE(fs::exists(stored(std::string(c.name) + ".read"))) << c.source;
    }
}

// The program's stop during the fetch of a peer that takes the request and never answers:
// the stop does not wait out the transfer's 5 s, and the music already there stays.
TEST_F(MohMusic, theProgramsStopEndsAFetchThatStalls)
{
    int port = 0;
    // The listener takes connections but answers no request, which holds the fetch in its
    // transfer.
    const int listener = vt::test::listenOnLoopback(port, "stalling music server");
    // stored("") ends in a slash, so its parent is the tenant's own folder.
    fs::create_directories(stored("").parent_path());
    // Already there under the name being fetched, so a fetch that is cut off could damage it.
    std::ofstream(stored("song.wav")) << "the good music";

    mohserver::ServerUpdateReq request;
    request.set_tenantid("t1");
    auto* file = request.add_musicfiles();
    file->set_key("a");
    file->set_name("song.wav");
    // Built by hand because url() leads to nginx, not to this listener.
    file->set_path("http://127.0.0.1:" + std::to_string(port) + "/song.wav");
    ASSERT_EQ(call(&mohserver::MOHServerRPC::Stub::ServerUpdate, request).retcode(), 0u);
    // Waits up to 5 s for the fetch to connect. A shutdown before that would not meet a running
    // transfer, and the test would prove nothing.
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1) << "the fetch did not connect";
    const int stalled = ::accept(listener, nullptr, nullptr);

    const auto start = std::chrono::steady_clock::now();
    mCore->shutdown();
    // Well below the transfer's own limit, so the shutdown must have ended the fetch and not
    // waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the stop waited for the fetch";
    EXPECT_EQ(Vantrel::test::readFile(stored("song.wav")), "the good music");
    // Compares the whole content of the folder, so a partly written working file of any name would
    // be noticed.
    EXPECT_EQ(Vantrel::test::filesIn(stored("").parent_path()), std::set<std::string>{"song.wav"})
        << "a working file was left";
    ::close(stalled);
    ::close(listener);
}

} // namespace
