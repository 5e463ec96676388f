/*
 * Runs the voicemail server in the test process and drives it through gRPC, then checks both the
 * reply and what is left on disk. The fixture prepares a VoicemailWorld, start() runs a Server on
 * it and connects mStub, and TearDown() stops whatever is still running. Disk checks compare
 * sorted listings from treeOf(), taken before and after a call. Some deletions run on the
 * manager's pool after the reply, so tests wait for them, or post a probe deletion and wait until
 * that has run before they claim that nothing changed.
 */
#include "common/util/testing/FileSizeLimit.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "rpc/testing/SourceProxy.hpp"
#include "voicemail/Server.hpp"
#include "voicemail/tests/TestFiles.hpp"
#include "voicemail/tests/VoicemailHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace Vantrel::voicemail;
using Vantrel::test::waitFor;
namespace Common = Vantrel::CommonServer;
namespace fs = std::filesystem;

// The refusal arrives as this whole JSON text in the description, with the same number in retcode.
const std::string kDenied = R"({"err_code":1043001,"msg":"Permission denied"})";

using Vantrel::voicemail::test::readAll;
using Vantrel::voicemail::test::writeFile;

/// Every entry below `folder`, relative to it ("acme/101/greetings/hello.wav"). Lexically:
/// fs::relative looks each entry up again, and one the server removes meanwhile (an upload's
/// part file) made it throw.
std::vector<std::string> treeOf(const fs::path& folder)
{
    std::vector<std::string> entries;
    // Folders are listed as well as files, so an empty folder left behind shows up. The names say
    // nothing about content, which tests compare with readAll(). A folder that does not exist
    // makes the iterator throw.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(entry.path().lexically_relative(folder).string());
    }
    // Directory order is unspecified; sorted lists can be compared with each other and with
    // literals.
    std::sort(entries.begin(), entries.end());
    return entries;
}

/// A greeting of `size` bytes that no shift of it repeats.
std::string greetingBytes(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 131 and 251 share no factor, so any 251 neighbouring bytes all differ. With seed 3 the
        // bytes start 3, 134, 14. As 20480 is no multiple of 251, the next piece of that size
        // starts with 195 instead of 3, and swapped or repeated pieces are noticed.
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

// One message of an upload stream. `offset` is the number of bytes that count in this piece, not a
// position in the file: a second full piece again carries 20480, not 40960.
UploadFileReq piece(const std::string& tenant, const std::string& extension, const std::string& file,
                    const std::string& data, std::int64_t offset)
{
    UploadFileReq request;
    request.set_tenantid(tenant);
    request.set_extensionnumber(extension);
    request.set_filename(file);
    request.set_data(data);
    request.set_offset(offset);
    return request;
}

/// The server of one test with the real instance manager, PostgreSQL and Redis.
class VoicemailRpc : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, but TearDown() still runs, with
    // mServer null.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
    }
    void TearDown() override
    {
        // mServer is null in tests that build their own Server and after stopServer().
        if (mServer) {
            mServer->stop();
        }
    }
    /// Starts the server; with `hostAddresses`, those replace the host's own addresses.
    void start(std::optional<std::vector<Vantrel::rpc::PeerAddress>> hostAddresses = std::nullopt)
    {
        // The server is built from the fixture's settings as they are now, so a test that changes
        // config() for the start must do so before this call.
        mServer = std::make_unique<Server>(mWorld.config(), makeAbsentSipLibrary(), std::move(hostAddresses));
        ASSERT_EQ(mServer->run(), ServerResult::Ok);
        // The configured port is 0, so the real port is known only after run() has succeeded, and
        // each start needs a new stub.
        mStub = mWorld.stub(mServer->rpcPort());
        ASSERT_NE(mStub, nullptr);
    }

    void stopServer()
    {
        // The client goes before the server it talks to. Resetting mServer at the end keeps
        // TearDown() from stopping it a second time.
        mStub.reset();
        mServer->stop();
        mServer.reset();
    }
    /// The server stopped and a new one started over the same folders and database.
    void restart()
    {
        stopServer();
        start();
    }

    /// Streams the pieces; the reply, or RetCode 999 when the call itself failed.
    Common::ServerRep upload(VoiceMailRPC::Stub& stub, const std::vector<UploadFileReq>& pieces)
    {
        grpc::ClientContext context;
        Common::ServerRep reply;
        auto writer = stub.UploadFile(&context, &reply);
        for (const auto& request : pieces) {
            // Write() returns false once the stream is broken, for example because the server has
            // already ended the call. The rest is then pointless, and Finish() below still
            // delivers the status and reply.
            if (!writer->Write(request)) {
                break;
            }
        }
        // Half-closes the stream, which tells the server that no more pieces come. Without it the
        // server would go on waiting for the next piece while Finish() waits for the server.
        writer->WritesDone();
        if (!writer->Finish().ok()) {
            // 999 keeps a transport failure apart from the server's own answers, so that a test
            // expecting 0, 501 or 1043001 fails if the call broke down.
            reply.set_retcode(999);
        }
        return reply;
    }
    Common::ServerRep upload(const std::vector<UploadFileReq>& pieces) { return upload(*mStub, pieces); }

    /// The unary calls that name mailbox paths; RetCode 999 when the call itself failed.
    static Common::ServerRep deleteGreeting(VoiceMailRPC::Stub& stub, const std::string& tenant,
                                            const std::string& extension, const std::string& file)
    {
        grpc::ClientContext context;
        DeleteGreetingReq request;
        request.set_tenantid(tenant);
        request.set_extensionnumber(extension);
        request.set_filename(file);
        Common::ServerRep reply;
        if (!stub.DeleteGreeting(&context, request, &reply).ok()) {
            reply.set_retcode(999);
        }
        return reply;
    }
    static Common::ServerRep deleteExtension(VoiceMailRPC::Stub& stub, const std::string& tenant,
                                             const std::string& extension)
    {
        grpc::ClientContext context;
        DeleteExtensionReq request;
        request.set_tenantid(tenant);
        request.set_extensionnumber(extension);
        Common::ServerRep reply;
        if (!stub.DeleteExtension(&context, request, &reply).ok()) {
            reply.set_retcode(999);
        }
        return reply;
    }
    // Besides making an account, this lifts the refusal of uploads that an earlier DeleteInstance
    // of the same name left; the restart tests depend on that.
    static Common::ServerRep createInstance(VoiceMailRPC::Stub& stub, const std::string& tenant)
    {
        grpc::ClientContext context;
        CreateInstanceReq request;
        request.set_tenantid(tenant);
        request.set_isenabled(true);
        request.set_domain(tenant + ".example.com");
        request.set_extensionnumber("999");
        Common::ServerRep reply;
        if (!stub.CreateInstance(&context, request, &reply).ok()) {
            reply.set_retcode(999);
        }
        return reply;
    }
    // Success means the deletion was accepted. The tenant's folder may still exist when this
    // returns, so callers wait for it to go.
    static Common::ServerRep deleteInstance(VoiceMailRPC::Stub& stub, const std::string& tenant)
    {
        grpc::ClientContext context;
        DeleteInstanceReq request;
        request.set_tenantid(tenant);
        Common::ServerRep reply;
        if (!stub.DeleteInstance(&context, request, &reply).ok()) {
            reply.set_retcode(999);
        }
        return reply;
    }
    // The reply is a type of its own that also carries the usage, but its retcode and description
    // are checked like those of the other calls.
    static RetrieveInstanceRep retrieveInstance(VoiceMailRPC::Stub& stub, const std::string& tenant)
    {
        grpc::ClientContext context;
        RetrieveInstanceReq request;
        request.set_tenantid(tenant);
        RetrieveInstanceRep reply;
        if (!stub.RetrieveInstance(&context, request, &reply).ok()) {
            reply.set_retcode(999);
        }
        return reply;
    }

    fs::path greeting(const std::string& tenant, const std::string& extension, const std::string& file) const
    {
        return mWorld.voicemail() / tenant / extension / "greetings" / file;
    }

    // Members are destroyed in reverse order: the stub first, then the server, and last the world
    // with the folders and database that the server works on. Keep mWorld declared before mServer.
    Vantrel::voicemail::test::VoicemailWorld mWorld;
    std::unique_ptr<Server> mServer;
    std::unique_ptr<VoiceMailRPC::Stub> mStub;
};

// Ping must keep answering while the core is stopped, because ServerStart arrives over the same
// RPC port. So ServerStop ends the core but not the RPC service.
TEST_F(VoicemailRpc, pingFollowsTheCoreThroughStopAndStart)
{
    start();
    const auto ping = [&] {
        // A ClientContext serves a single call, so each ping makes a new one.
        grpc::ClientContext context;
        Common::PingRep reply;
        EXPECT_TRUE(mStub->Ping(&context, Common::PingReq(), &reply).ok());
        EXPECT_EQ(reply.retcode(), 0);
        EXPECT_EQ(reply.life_id(), 0);
        return reply.isstarted();
    };
    EXPECT_TRUE(ping());
    {
        grpc::ClientContext context;
        Common::ServerRep reply;
        ASSERT_TRUE(mStub->ServerStop(&context, Common::ServerStopReq(), &reply).ok());
        EXPECT_EQ(reply.retcode(), 0u);
        EXPECT_EQ(reply.description(), "OK");
    }
    // The reply to ServerStop may come before the core has stopped, hence the polling; the same
    // holds for ServerStart below.
    EXPECT_TRUE(waitFor([&] { return !ping(); }));
    {
        grpc::ClientContext context;
        Common::ServerStatusShowRep reply;
        ASSERT_TRUE(mStub->ServerStatusShow(&context, Common::ServerStatusShowReq(), &reply).ok());
        // "OK" says that the query worked; isstarted carries the state of the core.
        EXPECT_EQ(reply.description(), "OK");
        EXPECT_FALSE(reply.isstarted());
    }
    {
        grpc::ClientContext context;
        Common::ServerRep reply;
        ASSERT_TRUE(mStub->ServerStart(&context, Common::ServerStartReq(), &reply).ok());
        EXPECT_EQ(reply.retcode(), 0u);
    }
    EXPECT_TRUE(waitFor([&] { return ping(); }));
}

TEST_F(VoicemailRpc, managerThatCannotStartLeavesNothingListening)
{
    // A database port where no PostgreSQL is expected makes the manager fail. run() must then undo
    // everything: no manager, and port 0 instead of a bound one.
    mWorld.config().dbPort = 1;
    Server server(mWorld.config());
    EXPECT_EQ(server.run(), ServerResult::Failed);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.rpcPort(), 0);
    EXPECT_EQ(server.manager(), nullptr);
    server.stop(); // finds nothing to stop
}

// Here the manager starts and the RPC side fails for want of its key. run() reports Failed
// although running() is true, so a caller still has to call stop() to release the manager.
TEST_F(VoicemailRpc, missingIdentityFailsTheStartButKeepsTheManager)
{
    std::filesystem::remove(mWorld.bin() / "server.key");
    Server server(mWorld.config());
    EXPECT_EQ(server.run(), ServerResult::Failed);
    EXPECT_TRUE(server.running());
    ASSERT_NE(server.manager(), nullptr);
    EXPECT_TRUE(server.manager()->coreRunning.load());
    server.stop();
    EXPECT_EQ(server.manager(), nullptr);
}

TEST_F(VoicemailRpc, greetingInThreePiecesArrivesByteEqual)
{
    start();
    // 45000 bytes in all. The last piece is shorter than the others and starts at 40960, so a
    // server that assumed full pieces would get the length wrong.
    const std::string bytes = greetingBytes(20480 + 20480 + 4040, 3);
    const auto reply = upload({piece("acme", "101", "hello.wav", bytes.substr(0, 20480), 20480),
                               piece("acme", "101", "hello.wav", bytes.substr(20480, 20480), 20480),
                               piece("acme", "101", "hello.wav", bytes.substr(40960), 4040)});
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(reply.description(), "OK");
    EXPECT_EQ(readAll(greeting("acme", "101", "hello.wav")), bytes);
    // The whole tree is compared, so a part file left beside the greeting would fail the test.
    EXPECT_EQ(treeOf(mWorld.voicemail()),
              (std::vector<std::string>{"acme", "acme/101", "acme/101/greetings", "acme/101/greetings/hello.wav"}));
}

// Tenant, extension and file name are taken from the first piece. The later ones add only their
// bytes, giving "firstsecond" under acme/101. The last piece counts 0 bytes and adds nothing,
// which is accepted because others brought audio.
TEST_F(VoicemailRpc, laterPiecesCannotRedirectTheUpload)
{
    start();
    const auto reply = upload({piece("acme", "101", "hello.wav", "first", 5),
                               piece("other", "102", "evil.wav", "second", 6), piece("", "", "", "!", 0)});
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(readAll(greeting("acme", "101", "hello.wav")), "firstsecond");
    EXPECT_FALSE(fs::exists(mWorld.voicemail() / "other"));
}

// With no first piece there is no name to store under, and the answer is still success. Pieces
// that come but carry no bytes are an error instead, see the FailedUploads cases.
TEST_F(VoicemailRpc, emptyStreamCreatesNothing)
{
    start();
    const auto reply = upload({});
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(reply.description(), "OK");
    EXPECT_TRUE(treeOf(mWorld.voicemail()).empty());
}

TEST_F(VoicemailRpc, uploadReplacesAnExistingGreeting)
{
    start();
    // The old file is longer than the new one, 70000 against 1000 bytes, so writing over it
    // without cutting it off would leave old bytes at the end.
    writeFile(greeting("acme", "101", "hello.wav"), greetingBytes(70000, 1));
    const std::string bytes = greetingBytes(1000, 9);
    EXPECT_EQ(upload({piece("acme", "101", "hello.wav", bytes, 1000)}).retcode(), 0u);
    EXPECT_EQ(readAll(greeting("acme", "101", "hello.wav")), bytes);
    EXPECT_EQ(treeOf(mWorld.voicemail() / "acme/101/greetings"), (std::vector<std::string>{"hello.wav"}));
}

/// A failed upload: the reply is 501 "ERROR" and the old greeting, when there was one,
/// is as it was, with no part file beside it.
struct FailedUpload {
    const char* name;
    // Gets the greetings folder of acme/101 and sets up the obstacle of the case; null when the
    // pieces alone cause the failure.
    std::function<void(const fs::path& greetings)> prepare; // before the upload
    std::vector<UploadFileReq> pieces;
    // Largest file size in bytes the process may write during the upload; RLIM_INFINITY sets no
    // limit.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Lets GoogleTest print the case by name in its messages instead of dumping the object's bytes.
std::ostream& operator<<(std::ostream& out, const FailedUpload& c)
{
    return out << c.name;
}

class FailedUploads : public VoicemailRpc, public testing::WithParamInterface<FailedUpload> {};

TEST_P(FailedUploads, answerErrorAndKeepTheOldGreeting)
{
    start();
    const auto& c = GetParam();
    const fs::path greetings = mWorld.voicemail() / "acme/101/greetings";
    const std::string old = greetingBytes(500, 7);
    writeFile(greetings / "hello.wav", old);
    if (c.prepare) {
        c.prepare(greetings);
    }
    // Taken after prepare(), so that the obstacle belongs to the expected tree.
    const auto before = treeOf(mWorld.voicemail());
    std::optional<Vantrel::test::FileSizeLimit> limit;
    // The server runs in this process, so a limit set here also hits its writes. It is set after
    // the old greeting is written and covers the upload alone.
    if (c.fileSizeLimit != RLIM_INFINITY) {
        limit.emplace(c.fileSizeLimit);
        ASSERT_TRUE(limit->ok());
    }
    const auto reply = upload(c.pieces);
    // The limit ends before the checks, so that the test's own output is not cut by it.
    limit.reset();
    EXPECT_EQ(reply.retcode(), 501u);
    EXPECT_EQ(reply.description(), "ERROR");
    EXPECT_EQ(treeOf(mWorld.voicemail()), before);
    if (fs::is_regular_file(greetings / "hello.wav")) {
        EXPECT_EQ(readAll(greetings / "hello.wav"), old);
    }
}

// Each case breaks the upload at another point. "writeFails" allows 30000 bytes: the first piece
// of 20480 fits, the second would reach 40960, so the failure comes after data has been written.
// "greetingsFolderIsAFile" puts a plain file where the folder of extension 102 belongs, so no
// folder can be made there.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedUploads,
    testing::Values(
        FailedUpload{"offsetBeyondData", nullptr,
                     {piece("acme", "101", "hello.wav", "abcd", 4), piece("acme", "101", "hello.wav", "abc", 4)}},
        FailedUpload{"offsetBeyondDataInFirstPiece", nullptr, {piece("acme", "101", "new.wav", "abc", 100)}},
        // A negative count is no length: its piece's bytes would be left out of the file.
        FailedUpload{"negativeOffset", nullptr,
                     {piece("acme", "101", "hello.wav", "abcd", 4), piece("acme", "101", "hello.wav", "efg", -3)}},
        // Pieces without audio would replace the greeting with silence.
        FailedUpload{"piecesWithoutBytes", nullptr,
                     {piece("acme", "101", "hello.wav", "", 0), piece("acme", "101", "hello.wav", "", 0)}},
        FailedUpload{"piecesCountingNoBytes", nullptr,
                     {piece("acme", "101", "hello.wav", "abc", 0), piece("acme", "101", "hello.wav", "def", 0)}},
        FailedUpload{"greetingNameIsAFolder",
                     [](const fs::path& greetings) { fs::create_directories(greetings / "taken.wav/inside"); },
                     {piece("acme", "101", "taken.wav", "abc", 3)}},
        FailedUpload{"greetingsFolderIsAFile",
                     [](const fs::path& greetings) { writeFile(greetings.parent_path().parent_path() / "102/greetings", "x"); },
                     {piece("acme", "102", "hello.wav", "abc", 3)}},
        FailedUpload{"writeFails", nullptr,
                     {piece("acme", "101", "hello.wav", greetingBytes(20480, 2), 20480),
                      piece("acme", "101", "hello.wav", greetingBytes(20480, 3), 20480),
                      piece("acme", "101", "hello.wav", greetingBytes(20480, 4), 20480)},
                     30000}),
    [](const testing::TestParamInfo<FailedUpload>& info) { return std::string(info.param.name); });

// The stream breaks without WritesDone(), so the server has received whole, valid pieces but no
// proper end. It must not take the 40960 bytes it has for a finished greeting.
TEST_F(VoicemailRpc, uploadCutOffByTheClientKeepsTheOldGreeting)
{
    start();
    const std::string old = greetingBytes(500, 7);
    writeFile(greeting("acme", "101", "hello.wav"), old);
    {
        grpc::ClientContext context;
        Common::ServerRep reply;
        auto writer = mStub->UploadFile(&context, &reply);
        ASSERT_TRUE(writer->Write(piece("acme", "101", "hello.wav", greetingBytes(20480, 1), 20480)));
        ASSERT_TRUE(writer->Write(piece("acme", "101", "hello.wav", greetingBytes(20480, 2), 20480)));
        // The part file shows that the server has the pieces before the client goes.
        ASSERT_TRUE(waitFor([&] { return treeOf(mWorld.voicemail() / "acme/101/greetings").size() == 2; }));
        // The count of 2 above is the old greeting plus the part file. Cancelling before that
        // could end the call with nothing on disk to clean up.
        context.TryCancel();
        EXPECT_FALSE(writer->Finish().ok());
    }
    // Finish() returns on the client's side at once, while the server notices the cancellation in
    // its own time, so the removal of the part file is waited for.
    EXPECT_TRUE(waitFor([&] { return treeOf(mWorld.voicemail() / "acme/101/greetings").size() == 1; }));
    EXPECT_EQ(readAll(greeting("acme", "101", "hello.wav")), old);
}

/// One name of a request that is no single path component.
struct BadName {
    const char* name;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const BadName& c)
{
    return out << c.name;
}

// The int is the field that gets the bad name: 0 tenant, 1 extension, 2 file. Six names in three
// fields make 18 tests.
class PathCheck : public VoicemailRpc, public testing::WithParamInterface<std::tuple<BadName, int>> {};

TEST_P(PathCheck, nameThatLeavesItsFolderChangesNothing)
{
    start();
    const auto& [bad, field] = GetParam();
    // Something in and beside the tree that a bad name could reach.
    writeFile(mWorld.voicemail() / "acme/101/greetings/hello.wav", "kept");
    writeFile(mWorld.voicemail() / "acme/101/mails/m.wav", "kept");
    // The listing starts at the root, not at the voicemail folder, so that a name such as
    // "../acme", which would land beside that folder, is caught too.
    const auto before = treeOf(mWorld.root());
    std::string names[3] = {"acme", "101", "hello.wav"};
    names[field] = bad.text;
    // Takes the two values instead of a reply because RetrieveInstance answers with another type
    // than the other calls.
    const auto check = [](std::uint32_t code, const std::string& description) {
        EXPECT_EQ(code, 501u);
        EXPECT_EQ(description, "ERROR");
    };
    const auto reply = upload({piece(names[0], names[1], names[2], "evil", 4)});
    check(reply.retcode(), reply.description());
    const auto deleted = deleteGreeting(*mStub, names[0], names[1], names[2]);
    check(deleted.retcode(), deleted.description());
    // DeleteExtension takes no file name; with field 2 its names would be valid and it would
    // really delete acme/101.
    if (field < 2) {
        const auto removed = deleteExtension(*mStub, names[0], names[1]);
        check(removed.retcode(), removed.description());
    }
    // RetrieveInstance takes the tenant alone, so a bad name in another field would not reach it.
    if (field == 0) {
        const auto usage = retrieveInstance(*mStub, names[0]);
        check(usage.retcode(), usage.description());
        EXPECT_EQ(usage.usage(), 0u);
    }
    // A removal would only show on the pool's thread: a later task has run once a
    // greeting posted after it is gone.
    writeFile(mWorld.voicemail() / "acme/101/greetings/probe.wav", "x");
    // The probe is posted directly to the manager, behind anything the calls above may have
    // posted. Once it is gone the tree must equal `before`, which was taken without the probe.
    mServer->manager()->deleteGreeting("acme", "101", "probe.wav");
    ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / "acme/101/greetings/probe.wav"); }));
    EXPECT_EQ(treeOf(mWorld.root()), before);
}

using PathCheckInfo = testing::TestParamInfo<std::tuple<BadName, int>>;

// Gives names such as "dotDotInTenant". GoogleTest accepts only letters, digits and underscores
// here and wants each name once, so the bad text itself cannot be used.
std::string pathCheckName(const PathCheckInfo& info)
{
    static const char* fields[] = {"Tenant", "Extension", "File"};
    return std::string(std::get<0>(info.param).name) + "In" + fields[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Names, PathCheck,
                         testing::Combine(testing::Values(BadName{"empty", ""}, BadName{"dot", "."},
                                                          BadName{"dotDot", ".."}, BadName{"slash", "a/b"},
                                                          BadName{"backslash", "a\\b"}, BadName{"upward", "../acme"}),
                                          testing::Values(0, 1, 2)),
                         pathCheckName);

TEST_F(VoicemailRpc, deleteGreetingRemovesOnlyThatFile)
{
    start();
    writeFile(greeting("acme", "101", "hello.wav"), "a");
    writeFile(greeting("acme", "101", "other.wav"), "b");
    EXPECT_EQ(deleteGreeting(*mStub, "acme", "101", "hello.wav").retcode(), 0u);
    // The reply does not wait for the removal. The second greeting is checked after the first has
    // gone, when the deletion has done its work.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(greeting("acme", "101", "hello.wav")); }));
    EXPECT_TRUE(fs::exists(greeting("acme", "101", "other.wav")));
}

TEST_F(VoicemailRpc, deleteExtensionRemovesItsMailboxOnly)
{
    start();
    writeFile(mWorld.voicemail() / "acme/101/mails/m1.wav", "m");
    writeFile(greeting("acme", "101", "hello.wav"), "g");
    writeFile(greeting("acme", "102", "hello.wav"), "g");
    auto reply = deleteExtension(*mStub, "acme", "101");
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(reply.description(), "OK");
    // No waiting here, unlike after DeleteGreeting: the mailbox, with mails and greetings, must be
    // gone when the reply arrives. The tenant's folder stays.
    EXPECT_EQ(treeOf(mWorld.voicemail()),
              (std::vector<std::string>{"acme", "acme/102", "acme/102/greetings", "acme/102/greetings/hello.wav"}));
    reply = deleteExtension(*mStub, "acme", "103");
    EXPECT_EQ(reply.retcode(), 0u) << "nothing to remove is no failure";
}

/// DeleteInstance takes the tenant's whole folder, greetings included (also for a tenant
/// that has no account), and a name that is no single folder name removes nothing.
TEST_F(VoicemailRpc, deleteInstanceRemovesTheTenantsGreetingsAndNothingElse)
{
    start();
    ASSERT_EQ(upload({piece("acme", "101", "hello.wav", greetingBytes(1000, 4), 1000)}).retcode(), 0u);
    writeFile(mWorld.voicemail() / "acme/101/mails/m.wav", "m");
    writeFile(greeting("other", "101", "hello.wav"), "kept");
    // Expects retcode 0 for the bad names too: DeleteInstance answers success for a name it
    // ignores, where the calls in PathCheck answer 501.
    const auto deleteInstance = [&](const std::string& tenant) {
        grpc::ClientContext context;
        DeleteInstanceReq request;
        request.set_tenantid(tenant);
        Common::ServerRep reply;
        EXPECT_TRUE(mStub->DeleteInstance(&context, request, &reply).ok());
        EXPECT_EQ(reply.retcode(), 0u) << tenant;
    };
    // "../voicemail" and "acme/.." both lead back to the voicemail folder itself, so following
    // them would also take the greeting of "other" that must survive.
    for (const char* bad : {"", ".", "..", "../voicemail", "acme/..", "acme/101"}) {
        deleteInstance(bad);
    }
    deleteInstance("acme");
    ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / "acme"); }));
    // The bad names were posted first; the probe's removal shows the pool got past them.
    writeFile(greeting("other", "101", "probe.wav"), "x");
    mServer->manager()->deleteGreeting("other", "101", "probe.wav");
    ASSERT_TRUE(waitFor([&] { return !fs::exists(greeting("other", "101", "probe.wav")); }));
    EXPECT_EQ(treeOf(mWorld.voicemail()),
              (std::vector<std::string>{"other", "other/101", "other/101/greetings", "other/101/greetings/hello.wav"}));
    EXPECT_TRUE(fs::exists(mWorld.bin() / "server.crt"));
}

/// An upload that follows DeleteInstance is refused, before the removal has run and
/// after it, and makes none of the tenant's folders again; CreateInstance of the name
/// lets its uploads through again.
TEST_F(VoicemailRpc, uploadAfterDeleteInstanceIsRefusedAndMakesNoFolder)
{
    start();
    const auto tenantFolder = mWorld.voicemail() / "acme";
    ASSERT_EQ(upload({piece("acme", "101", "hello.wav", "first", 5)}).retcode(), 0u);
    ASSERT_EQ(deleteInstance(*mStub, "acme").retcode(), 0u);
    const auto refused = [&](const std::string& extension) {
        const auto reply = upload({piece("acme", extension, "hello.wav", "again", 5)});
        EXPECT_EQ(reply.retcode(), 501u) << extension;
        EXPECT_EQ(reply.description(), "ERROR") << extension;
    };
    // Sent without waiting, so the refusal must hold whether or not the removal has run. Extension
    // 102 had no folder yet, and an accepted upload would create one under the tenant being
    // removed.
    refused("102");
    ASSERT_TRUE(waitFor([&] { return !fs::exists(tenantFolder); }));
    // 101 had a mailbox before and 103 did not; neither may bring the tenant's folder back.
    refused("101");
    refused("103");
    EXPECT_FALSE(fs::exists(tenantFolder));
    EXPECT_TRUE(treeOf(mWorld.voicemail()).empty());

    ASSERT_EQ(createInstance(*mStub, "acme").retcode(), 0u);
    // The removal lets uploads through again only once it has ended, which may trail
    // the folder's going.
    EXPECT_TRUE(waitFor([&] { return upload({piece("acme", "101", "hello.wav", "back", 4)}).retcode() == 0; }));
    EXPECT_EQ(readAll(greeting("acme", "101", "hello.wav")), "back");
}

/// The mark of DeleteInstance outlives the server: after a restart uploads for the tenant
/// are still refused and make no folder, and what a removal cut short left of its folder
/// is gone once the server is up again.
TEST_F(VoicemailRpc, deletionOutlivesARestartAndItsFolderGoesAtStart)
{
    start();
    ASSERT_EQ(upload({piece("acme", "101", "hello.wav", "first", 5)}).retcode(), 0u);
    writeFile(greeting("other", "101", "hello.wav"), "kept");
    ASSERT_EQ(deleteInstance(*mStub, "acme").retcode(), 0u);
    ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / "acme"); }));
    stopServer();
    // Written while no server runs, this stands for the remains of a removal that was cut short.
    writeFile(mWorld.voicemail() / "acme/101/mails/left.wav", "left");
    start();
    // Checked without waiting: the start must finish the removal before run() returns, and so
    // before any upload can come in.
    EXPECT_FALSE(fs::exists(mWorld.voicemail() / "acme")) << "the removal is finished at start";
    for (const char* extension : {"101", "102"}) {
        const auto reply = upload({piece("acme", extension, "hello.wav", "late", 4)});
        EXPECT_EQ(reply.retcode(), 501u) << extension;
        EXPECT_EQ(reply.description(), "ERROR") << extension;
    }
    EXPECT_EQ(treeOf(mWorld.voicemail()),
              (std::vector<std::string>{"other", "other/101", "other/101/greetings", "other/101/greetings/hello.wav"}));
}

/// The marks do not pile up: the start after a deletion whose removal ended finds nothing
/// of the folder left and lets the mark file go, while that run still refuses the tenant's
/// uploads. A tenant with a folder left keeps its mark until a start has removed it.
TEST_F(VoicemailRpc, aMarkGoesAtTheStartThatFindsNothingLeftOfItsTenant)
{
    // The marks lie beside the voicemail folder, not in it, so listings of that folder do not show
    // them. Each is named after its tenant, such as "acme.mark".
    const fs::path marks = mWorld.root() / "data/voicemail.deleted";
    start();
    for (const char* tenant : {"acme", "left"}) {
        ASSERT_EQ(upload({piece(tenant, "101", "hello.wav", "first", 5)}).retcode(), 0u) << tenant;
        ASSERT_EQ(deleteInstance(*mStub, tenant).retcode(), 0u) << tenant;
        ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / tenant); })) << tenant;
    }
    ASSERT_EQ(treeOf(marks), (std::vector<std::string>{"acme.mark", "left.mark"}));
    stopServer();
    // Only "left" gets a folder again, so the next start treats the two tenants differently.
    writeFile(mWorld.voicemail() / "left/101/mails/left.wav", "left");
    start();
    // The start found nothing of "acme" and dropped its mark. For "left" it removed the folder but
    // kept the mark, which goes at the following start, when nothing is found any more.
    EXPECT_EQ(treeOf(marks), std::vector<std::string>{"left.mark"});
    EXPECT_FALSE(fs::exists(mWorld.voicemail() / "left"));
    for (const char* tenant : {"acme", "left"}) {
        // The mark file of "acme" is already gone here, yet the run that dropped it still refuses
        // the tenant.
        EXPECT_EQ(upload({piece(tenant, "101", "hello.wav", "late", 4)}).retcode(), 501u) << tenant;
    }
    restart();
    EXPECT_TRUE(treeOf(marks).empty());
    EXPECT_EQ(treeOf(mWorld.voicemail()), std::vector<std::string>{});
}

/// CreateInstance after a restart serves the deleted tenant again, and that holds over
/// the next restart: its greeting is neither refused nor removed then.
TEST_F(VoicemailRpc, creationAfterARestartServesTheTenantAcrossTheNextOne)
{
    start();
    // The tenant has no folder or account at this point; the deletion succeeds and marks the name
    // all the same.
    ASSERT_EQ(deleteInstance(*mStub, "acme").retcode(), 0u);
    restart();
    ASSERT_EQ(upload({piece("acme", "101", "hello.wav", "late", 4)}).retcode(), 501u);
    ASSERT_EQ(createInstance(*mStub, "acme").retcode(), 0u);
    ASSERT_TRUE(waitFor([&] { return upload({piece("acme", "101", "hello.wav", "back", 4)}).retcode() == 0; }));
    restart();
    // Had the creation left the mark in place, this start would have removed the greeting, and the
    // upload below would be refused.
    EXPECT_EQ(readAll(greeting("acme", "101", "hello.wav")), "back");
    EXPECT_EQ(upload({piece("acme", "102", "hello.wav", "more", 4)}).retcode(), 0u);
    EXPECT_EQ(readAll(greeting("acme", "102", "hello.wav")), "more");
}

/// DeleteInstance while an upload of the tenant streams its pieces, many times over:
/// whichever comes first, the tenant's folder is gone in the end and nothing of the
/// upload is left behind.
TEST_F(VoicemailRpc, deleteInstanceCrossesAnUpload)
{
    start();
    const std::string bytes = greetingBytes(3 * 20480, 5);
    for (int round = 0; round < 40; ++round) {
        // Each round needs a new tenant, because uploads for a deleted one are refused and the
        // first upload of the round would fail.
        const std::string tenant = "crossed" + std::to_string(round);
        ASSERT_EQ(upload({piece(tenant, "101", "old.wav", "old", 3)}).retcode(), 0u);
        std::uint32_t code = 0;
        std::thread uploader([&] {
            std::vector<UploadFileReq> pieces;
            for (std::size_t at = 0; at < bytes.size(); at += 20480) {
                // Even rounds upload into the mailbox that already exists, odd rounds into one
                // whose folders the upload must make while the tenant is being deleted.
                pieces.push_back(piece(tenant, round % 2 == 0 ? "101" : "102", "hello.wav", bytes.substr(at, 20480),
                                       20480));
            }
            code = upload(pieces).retcode();
        });
        const auto deleted = deleteInstance(*mStub, tenant).retcode();
        // Joined before any ASSERT, since an ASSERT returns from the test and destroying a
        // joinable thread ends the process. The join also makes `code` ready to read here.
        uploader.join();
        ASSERT_EQ(deleted, 0u);
        // 0 means the upload finished before the deletion, 501 that it was refused or broken off.
        // 999, a failed call, is not accepted.
        EXPECT_TRUE(code == 0u || code == 501u) << code;
        ASSERT_TRUE(waitFor([&] { return !fs::exists(mWorld.voicemail() / tenant); }, std::chrono::seconds(10)))
            << "round " << round << ": " << testing::PrintToString(treeOf(mWorld.voicemail()));
    }
    EXPECT_TRUE(treeOf(mWorld.voicemail()).empty());
}

// "acme" holds 3145728 + 100 bytes over two extensions, and the extra 100 do not count as a fourth
// mebibyte. The 2 MiB of "other" would make it 5 if tenants were mixed. An unknown tenant has
// usage 0 and is no error.
TEST_F(VoicemailRpc, usageIsWholeMebibytesOfTheTenant)
{
    start();
    writeFile(mWorld.voicemail() / "acme/101/mails/a.wav", std::string(3u << 20, 'a'));
    writeFile(greeting("acme", "102", "b.wav"), std::string(100, 'b'));
    writeFile(mWorld.voicemail() / "other/101/mails/c.wav", std::string(2u << 20, 'c'));
    const auto usage = [&](const std::string& tenant) {
        const auto reply = retrieveInstance(*mStub, tenant);
        EXPECT_EQ(reply.retcode(), 0u);
        EXPECT_EQ(reply.description(), "OK");
        EXPECT_EQ(reply.tenantid(), tenant);
        return reply.usage();
    };
    EXPECT_EQ(usage("acme"), 3u);
    EXPECT_EQ(usage("nobody"), 0u);
}

TEST_F(VoicemailRpc, callerFromAnotherAddressChangesNothing)
{
    // An empty list takes the place of the host's own addresses, so that the caller behind the
    // proxy is not accepted as local.
    start(std::vector<Vantrel::rpc::PeerAddress>{});
    writeFile(greeting("acme", "101", "hello.wav"), "kept");
    const auto before = treeOf(mWorld.root());
    Vantrel::rpc::testkit::SourceProxy proxy(mServer->rpcPort());
    auto stranger = mWorld.stub(proxy.port());
    ASSERT_NE(stranger, nullptr);
    const auto refused = [](const Common::ServerRep& reply) {
        EXPECT_EQ(reply.retcode(), 1043001u);
        EXPECT_EQ(reply.description(), kDenied);
    };
    refused(upload(*stranger, {piece("acme", "101", "hello.wav", "evil", 4)}));
    refused(upload(*stranger, {piece("acme", "101", "new.wav", "evil", 4)}));
    refused(deleteExtension(*stranger, "acme", "101"));
    refused(deleteGreeting(*stranger, "acme", "101", "hello.wav"));
    {
        grpc::ClientContext context;
        DeleteInstanceReq request;
        request.set_tenantid("acme");
        Common::ServerRep reply;
        // The call itself succeeds; the refusal is in the reply. That is why ok() is asserted here
        // and the retcode checked separately.
        ASSERT_TRUE(stranger->DeleteInstance(&context, request, &reply).ok());
        refused(reply);
    }
    {
        grpc::ClientContext context;
        Common::ServerRep reply;
        ASSERT_TRUE(stranger->ServerStop(&context, Common::ServerStopReq(), &reply).ok());
        refused(reply);
    }
    {
        const auto reply = retrieveInstance(*stranger, "acme");
        EXPECT_EQ(reply.retcode(), 1043001u);
        EXPECT_EQ(reply.description(), kDenied);
        // A refused caller gets no figures: usage stays 0 here, and Ping below reports isstarted
        // false although the core is running.
        EXPECT_EQ(reply.usage(), 0u);
    }
    {
        grpc::ClientContext context;
        Common::PingRep reply;
        ASSERT_TRUE(stranger->Ping(&context, Common::PingReq(), &reply).ok());
        EXPECT_EQ(reply.retcode(), 1043001);
        EXPECT_FALSE(reply.isstarted());
    }
    // Anything posted by a refused call would have run before this probe's removal.
    writeFile(greeting("acme", "101", "probe.wav"), "x");
    mServer->manager()->deleteGreeting("acme", "101", "probe.wav");
    ASSERT_TRUE(waitFor([&] { return !fs::exists(greeting("acme", "101", "probe.wav")); }));
    EXPECT_EQ(treeOf(mWorld.root()), before);
    // Shows that the refused ServerStop did not stop the core.
    EXPECT_TRUE(mServer->manager()->coreRunning.load());
}

TEST_F(VoicemailRpc, pbxAddressWrittenLaterIsAcceptedWithoutRestart)
{
    start(std::vector<Vantrel::rpc::PeerAddress>{});
    Vantrel::rpc::testkit::SourceProxy proxy(mServer->rpcPort());
    auto stranger = mWorld.stub(proxy.port());
    // writeSystemIni() takes the address from config(), so it has to be set before the file is
    // written. The server was started without it and must accept the caller on the next call.
    mWorld.config().pbxIpv4 = "127.0.0.2";
    mWorld.writeSystemIni(0);
    grpc::ClientContext context;
    Common::PingRep reply;
    ASSERT_TRUE(stranger->Ping(&context, Common::PingReq(), &reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_TRUE(reply.isstarted());
}

} // namespace
