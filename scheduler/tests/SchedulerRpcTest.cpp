/*
 * Runs the scheduler core and its RPC server in the test process and checks what a gRPC client is
 * told against the core's list, the store file "checkpoint.json" and the archives on disk. The
 * fixture prepares a temporary folder, a certificate and, where the environment names a PostgreSQL
 * server, a database. A test then seeds the store or swaps pg_dump, and calls start(), which
 * builds the core from the config as it stands at that moment. An accepted backup or delete
 * finishes after its reply, so tests poll the status, the log, the list or the disk before they
 * judge the result. Planned runs fall due within moments because the core is handed a shifted
 * clock.
 */
#include "common/log/LogClock.hpp"
#include "rpc/support/TlsCredentials.hpp"
#include "rpc/testing/SourceProxy.hpp"
#include "rpc/testing/TestCertificate.hpp"
#include "scheduler/SchedulerRPCServer.hpp"
#include "scheduler/SchedulerServer.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

namespace {

using namespace Vantrel::scheduler;
using namespace Vantrel::scheduler::test;
using Vantrel::rpc::testkit::SourceProxy;
using namespace std::chrono_literals;
namespace Common = Vantrel::CommonServer;

/// The wall clock shifted by a fixed offset: time runs, from another starting point.
class OffsetClock final : public Vantrel::LogClock {
public:
    // A negative offset puts the clock behind the wall clock, a positive one ahead of it. The
    // offset never changes after construction, so two readings differ by the wall time that passed
    // between them.
    explicit OffsetClock(std::chrono::microseconds offset) : mOffset(offset) {}
    // The offset is added before the cast, so the sum is cut to whole microseconds since the epoch
    // once, at the end.
    [[nodiscard]] std::int64_t nowMicros() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch() + mOffset)
            .count();
    }

private:
    std::chrono::microseconds mOffset;
};

/// A clock that reads `lead` before 2026-05-06 02:00:00 UTC now and runs on from there, in
/// the time zone UTC: a daily plan for 02:00 is due after `lead`.
std::shared_ptr<OffsetClock> clockBeforeTwo(std::chrono::milliseconds lead)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm planned{};
    // tm counts years from 1900 and months from 0, so 126 and 4 stand for May 2026. Minutes and
    // seconds keep the zero they were initialised with, which gives 02:00:00 exactly.
    planned.tm_year = 2026 - 1900;
    planned.tm_mon = 4;
    planned.tm_mday = 6;
    planned.tm_hour = 2;
    // timegm reads the fields as UTC. With a lead of 300 ms the target is 01:59:59.700 on the same
    // day.
    const auto target = std::chrono::system_clock::from_time_t(timegm(&planned)) - lead;
    // The clock runs from the moment it is made, so the time a scheduler needs to start comes out
    // of `lead`.
    return std::make_shared<OffsetClock>(
        std::chrono::duration_cast<std::chrono::microseconds>(target - std::chrono::system_clock::now()));
}

/// The scheduler's core and its RPC server in this process, over TLS on loopback.
class SchedulerRpc : public testing::Test {
protected:
    // Fills in the config and the folders it names but starts nothing, so that a test can still
    // write a store or change mConfig before it calls start().
    void SetUp() override
    {
        mFolder = std::make_unique<Vantrel::rpc::testkit::TempFolder>("schedrpc");
        const auto root = mFolder->path();
        std::string error;
        // The certificate is made out to "localhost" and written to the folder the server is later
        // started with; stubFor() takes server.crt from that same folder.
        ASSERT_TRUE(Vantrel::rpc::testkit::makeTestCertificate(root / "bin", "localhost", error)) << error;
        mConfig.binFolder = root / "bin";
        mConfig.dataFolder = root / "data";
        mConfig.defaultBackupFolder = root / "data" / "backup";
        mConfig.workRoot = root / "data" / "work" / "scheduler";
        // Without a PostgreSQL server in the environment mDb stays null and the database settings
        // keep their defaults. Tests that make a backup assert on the environment themselves; the
        // others run without a database.
        if (auto server = vt::testing::PgServer::fromEnvironment()) {
            mConfig.db.host = server->host;
            mConfig.db.port = server->port;
            mConfig.db.user = server->user;
            mConfig.db.password = server->password;
            // A copy of its own: a backup holds a session on the database while it dumps,
            // and other tests copy the template only while nobody is connected to it.
            mDb = std::make_unique<vt::testing::PgTestDatabase>(*server, "schedrpc");
            mConfig.db.name = mDb->name();
        }
        // An installation always has the settings the program was started from; a
        // backup without them fails.
        writeFile(mConfig.binFolder / "system.ini",
                  "[PBX]\nDbHost=" + mConfig.db.host + "\nDbPort=" + std::to_string(mConfig.db.port) +
                      "\n[SCHEDULER]\nRpcPort=6460\n");
    }

    // Brings up the core, then the server, then a client for it. The order is fixed: the server is
    // built on the running core, and its port is known only once it listens. Changes to mConfig
    // belong before this call. A test that calls it a second time must first shut down and destroy
    // mServer, because the assignment to mScheduler destroys the core that server was built on.
    void start(std::shared_ptr<const Vantrel::LogClock> clock = nullptr)
    {
        mScheduler = std::make_unique<Scheduler>(mConfig, std::move(clock), nullptr);
        ASSERT_EQ(mScheduler->init(), SchedulerCode::Ok);
        mScheduler->run();
        // Only loopback counts as this host here.
        mServer = std::make_unique<SchedulerRPCServer>(*mScheduler, std::vector<Vantrel::rpc::PeerAddress>{});
        // Port 0 asks the system for a free port, so the number to connect to comes from
        // mServer->port() afterwards.
        ASSERT_EQ(mServer->start("127.0.0.1", 0, mConfig.binFolder), Vantrel::rpc::RpcCode::Ok);
        mStub = stubFor(mServer->port());
    }

    // Takes the port as a parameter so that a test can also connect through a proxy. The target is
    // a bare address, so the name the certificate was made for is passed beside it. A gRPC channel
    // connects lazily: a port nobody listens on shows at the first call, not here.
    std::unique_ptr<SchedulerRPC::Stub> stubFor(int port)
    {
        std::shared_ptr<grpc::Channel> channel;
        EXPECT_EQ(Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(port),
                                                              mConfig.binFolder / "server.crt", "localhost", channel),
                  Vantrel::rpc::RpcCode::Ok);
        return SchedulerRPC::NewStub(channel);
    }

    // Shuts the server down before the core stops, so that no call arrives at a stopped core.
    // Either pointer may be null: gtest runs this after a failed SetUp() too, and one test never
    // calls start() because it brings a server of its own.
    void TearDown() override
    {
        if (mServer) {
            mServer->shutdown();
        }
        if (mScheduler) {
            mScheduler->stop();
        }
    }

    // Makes one call with a new ClientContext, since gRPC does not allow a context to be used for
    // two calls; this lets waitFor() poll it. A failed call is recorded as a test failure and
    // normally yields an empty string, which matches neither "LISTEN" nor "BACKUP".
    std::string status(SchedulerRPC::Stub& stub)
    {
        grpc::ClientContext context;
        StatusReq request;
        StatusRep reply;
        EXPECT_TRUE(stub.Status(&context, request, &reply).ok());
        return reply.status();
    }

    /// A pg_dump that waits until the returned file exists, then runs the real one: a
    /// backup started before that stays under way.
    std::filesystem::path holdPgDump()
    {
        // Must run before start(), because it works by pointing mConfig.pgBinDir at the folder
        // with the script. The test lets the dump go on by creating the returned file, whose
        // content does not matter.
        const auto tools = mFolder->path() / "tools";
        const auto release = mFolder->path() / "release";
        // The script looks for the file about twenty times a second. exec then puts the real
        // pg_dump in the shell's place with the same arguments, so its output and exit status
        // reach the caller unchanged.
        writeFile(tools / "pg_dump", "#!/bin/sh\nwhile [ ! -e '" + release.string() +
                                         "' ]; do sleep 0.05; done\nexec /usr/lib/postgresql/15/bin/pg_dump \"$@\"\n");
        // The script is run as a program, so it needs the execute permission that owner_all
        // includes.
        std::filesystem::permissions(tools / "pg_dump", std::filesystem::perms::owner_all);
        mConfig.pgBinDir = tools;
        return release;
    }

    // These shorthands take names without an extension: backup("held") is later listed as
    // held.zip.
    Common::ServerRep backup(const std::string& name) { return requestBackup(*mStub, name); }
    Common::ServerRep deleteArchive(const std::string& name) { return requestDelete(*mStub, name); }
    Common::ServerRep restore(const std::string& name) { return requestRestore(*mStub, name); }

    // Members are destroyed in reverse order: the stub first, then the server, then the core it
    // refers to, then the database, and the folder last. Moving mServer above mScheduler would
    // leave it holding a destroyed core during teardown.
    std::unique_ptr<Vantrel::rpc::testkit::TempFolder> mFolder;
    std::unique_ptr<vt::testing::PgTestDatabase> mDb;
    SchedulerConfig mConfig;
    std::unique_ptr<Scheduler> mScheduler;
    std::unique_ptr<SchedulerRPCServer> mServer;
    std::unique_ptr<SchedulerRPC::Stub> mStub;
};

TEST_F(SchedulerRpc, pingAnswersStartedWithoutAPlannedRun)
{
    start();
    grpc::ClientContext context;
    Common::PingReq request;
    request.set_api_version(80);
    Common::PingRep reply;
    ASSERT_TRUE(mStub->Ping(&context, request, &reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_TRUE(reply.isstarted());
    EXPECT_EQ(reply.life_id(), 0);
    // The version 80 sent in the request is not echoed; the reply carries 0.
    EXPECT_EQ(reply.api_version(), 0);
    // No store was written before the start, so the plan is switched off. Its daily time is preset
    // to 02:00 all the same, which a later test reads back, so a time alone does not schedule a
    // run.
    EXPECT_FALSE(mScheduler->nextPlannedRun().has_value());
}

// Makes the same kinds of call through the proxy's port that other tests make directly. A refusal
// travels in the reply: the gRPC status is OK every time, so a client has to look at retcode.
TEST_F(SchedulerRpc, callerFromAnotherAddressIsRefused)
{
    start();
    SourceProxy proxy(mServer->port());
    auto stranger = stubFor(proxy.port());
    {
        grpc::ClientContext context;
        Common::PingReq request;
        Common::PingRep reply;
        ASSERT_TRUE(stranger->Ping(&context, request, &reply).ok());
        // Ping reports a refusal differently from the calls below: retcode is -1, where they give
        // 1043001.
        EXPECT_EQ(reply.retcode(), -1);
        EXPECT_FALSE(reply.isstarted());
    }
    const std::string denied = R"({"err_code":1043001,"msg":"Permission denied"})";
    {
        grpc::ClientContext context;
        StatusReq request;
        StatusRep reply;
        ASSERT_TRUE(stranger->Status(&context, request, &reply).ok());
        EXPECT_EQ(reply.retcode(), 1043001u);
        EXPECT_EQ(reply.description(), denied);
        EXPECT_EQ(reply.status(), "");
    }
    {
        grpc::ClientContext context;
        BackupReq request;
        request.set_backupfilename("nightly");
        Common::ServerRep reply;
        ASSERT_TRUE(stranger->Backup(&context, request, &reply).ok());
        EXPECT_EQ(reply.retcode(), 1043001u);
        EXPECT_EQ(reply.description(), denied);
    }
    {
        grpc::ClientContext context;
        UpdateBackupPlanReq request;
        request.set_enabled(true);
        request.set_dailyattime("03:00");
        Common::ServerRep reply;
        ASSERT_TRUE(stranger->UpdateBackupPlan(&context, request, &reply).ok());
        EXPECT_EQ(reply.retcode(), 1043001u);
    }
    // The server's own port still answers the fixture's stub. The refused backup has started no
    // job, and the refused plan, which asked for enabled, has left the plan switched off.
    EXPECT_EQ(status(*mStub), "LISTEN");
    EXPECT_FALSE(mScheduler->backupPlan().enabled);
}

TEST_F(SchedulerRpc, listIsPagedFromOneAndEchoesTheRequest)
{
    StoreContent content;
    content.backupPath = (mConfig.dataFolder / "backup").string() + "/";
    for (int i = 0; i < 25; ++i) {
        BackupFileRecord record;
        // Counting from 100 gives names of equal length, b100 to b124, so their text order is also
        // their number order and the first name of a page can be worked out.
        record.filename = content.backupPath + "b" + std::to_string(100 + i) + ".zip";
        record.fileSize = 12.3f;
        record.fileVersion = "8.2.5875";
        record.backupTime = "2026-05-01 02:00:00";
        content.files.emplace(record.filename, record);
    }
    std::filesystem::create_directories(mConfig.binFolder);
    // The store is written before start(), so that the core finds the 25 records when it comes up.
    ASSERT_EQ(writeStore(mConfig.binFolder / "checkpoint.json", content), StoreResult::Ok);
    start();
    struct Case {
        std::uint32_t page, size, pageCount;
        int entries;
        const char* first; // nullptr for an empty page
    };
    // The page count is rounded up: 25 records at 10 a page make 3 pages, the last with 5 records
    // from b120. Page 0 and page 4 are empty but still report 3 pages. Size 0 puts everything on
    // one page, as does 500. At size 1, page 9 holds the ninth record, b108.
    const Case cases[] = {
        {1, 10, 3, 10, "b100.zip"},  {2, 10, 3, 10, "b110.zip"}, {3, 10, 3, 5, "b120.zip"},
        {4, 10, 3, 0, nullptr},      {0, 10, 3, 0, nullptr},     {1, 0, 1, 25, "b100.zip"},
        {1, 500, 1, 25, "b100.zip"}, {2, 25, 1, 0, nullptr},     {9, 1, 25, 1, "b108.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " size " + std::to_string(c.size));
        grpc::ClientContext context;
        ListBackupFilesReq request;
        request.set_pagination(c.page);
        request.set_pagesize(c.size);
        request.set_sortby("FileTime");
        ListBackupFilesRep reply;
        ASSERT_TRUE(mStub->ListBackupFiles(&context, request, &reply).ok());
        // Page and size come back as they were sent, even when they are 0 or beyond the last page;
        // such a request is answered with "OK" and no entries, not with an error.
        EXPECT_EQ(reply.pagination(), c.page);
        EXPECT_EQ(reply.pagesize(), c.size);
        EXPECT_EQ(reply.sortby(), "FileTime");
        EXPECT_EQ(reply.pagecount(), c.pageCount);
        EXPECT_EQ(reply.retcode(), 0u);
        EXPECT_EQ(reply.description(), "OK");
        // This has to be a fatal assertion, because the code below reads entry 0 whenever the case
        // names a first file.
        ASSERT_EQ(reply.backupfiles_size(), c.entries);
        if (c.first != nullptr) {
            EXPECT_EQ(reply.backupfiles(0).filename(), content.backupPath + c.first);
            // The float nearest to 12.3 is about 12.30000019073, and the reply gives it as text
            // with ten significant digits.
            EXPECT_EQ(reply.backupfiles(0).filesize(), "12.30000019");
        }
    }
}

TEST_F(SchedulerRpc, planIsCheckedStoredAndDailyWins)
{
    start();
    // Sends the daily and the weekly fields together on each call; an empty string stands for a
    // time or day that is not set.
    auto update = [&](const char* daily, const char* day, const char* time) {
        grpc::ClientContext context;
        UpdateBackupPlanReq request;
        request.set_enabled(true);
        request.set_includevoicemails(true);
        request.set_dailyattime(daily);
        request.set_weeklyatday(day);
        request.set_weeklyattime(time);
        Common::ServerRep reply;
        EXPECT_TRUE(mStub->UpdateBackupPlan(&context, request, &reply).ok());
        return reply;
    };
    auto retrieve = [&] {
        grpc::ClientContext context;
        RetrieveBackupPlanReq request;
        RetrieveBackupPlanRep reply;
        EXPECT_TRUE(mStub->RetrieveBackupPlan(&context, request, &reply).ok());
        return reply;
    };
    // With both kinds of time given the daily one is kept and the weekly fields are dropped, not
    // stored beside it, as the empty strings below show.
    EXPECT_EQ(update("01:00", "FRIDAY", "05:00").description(), "OK");
    auto plan = retrieve();
    EXPECT_TRUE(plan.enabled());
    EXPECT_TRUE(plan.includevoicemails());
    EXPECT_EQ(plan.dailyattime(), "01:00");
    EXPECT_EQ(plan.weeklyatday(), "");
    EXPECT_EQ(plan.weeklyattime(), "");
    EXPECT_TRUE(mScheduler->nextPlannedRun().has_value());

    // With no daily time the weekly one counts, and it replaces the daily plan stored before. The
    // day is accepted in lower case and comes back in capitals.
    EXPECT_EQ(update("", "sunday", "04:30").description(), "OK");
    plan = retrieve();
    EXPECT_EQ(plan.dailyattime(), "");
    EXPECT_EQ(plan.weeklyatday(), "SUNDAY");
    EXPECT_EQ(plan.weeklyattime(), "04:30");

    const std::string incorrect = R"({"err_code":1040001,"msg":"Parameter incorrect"})";
    // Refused in turn: an hour past 23, a minute past 59, a day that does not exist, an enabled
    // plan with no time at all, and a time that is not written as hours and minutes.
    for (const auto& [daily, day, time] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"24:00", "", ""}, {"12:60", "", ""}, {"", "FUNDAY", "02:00"}, {"", "", ""}, {"", "MONDAY", "2"}}) {
        const auto reply = update(daily, day, time);
        EXPECT_EQ(reply.retcode(), 1040001u) << daily << day << time;
        EXPECT_EQ(reply.description(), incorrect);
    }
    // The five refused updates changed nothing: the weekly plan accepted before them still stands,
    // in the core as well as in the file.
    EXPECT_EQ(retrieve().weeklyatday(), "SUNDAY");
    EXPECT_NE(readFile(mConfig.binFolder / "checkpoint.json").find(R"("day":"SUNDAY")"), std::string::npos);
}

TEST_F(SchedulerRpc, statusDuringABackupAndThePlanReadMeanwhile)
{
    ASSERT_TRUE(vt::testing::PgServer::fromEnvironment()) << "VT_PG_PORT is not set: run through scripts/test.sh";
    const auto release = holdPgDump();
    start();
    EXPECT_EQ(backup("held").description(), "OK");
    EXPECT_EQ(status(*mStub), "BACKUP");
    {
        grpc::ClientContext planContext;
        // If reading the plan had to wait for the held backup, the call would never return, since
        // the test releases the dump only further down. The deadline turns that hang into a
        // failure.
        planContext.set_deadline(std::chrono::system_clock::now() + 5s);
        RetrieveBackupPlanReq planRequest;
        RetrieveBackupPlanRep plan;
        ASSERT_TRUE(mStub->RetrieveBackupPlan(&planContext, planRequest, &plan).ok()) << "the plan waits for the job";
        EXPECT_EQ(plan.dailyattime(), "02:00");
    }
    // Asked again after the plan was read, so it is certain that the backup was under way during
    // the whole read.
    EXPECT_EQ(status(*mStub), "BACKUP");
    writeFile(release, "");
    ASSERT_TRUE(waitFor([&] { return status(*mStub) == "LISTEN"; }, 60s));
    ASSERT_EQ(mScheduler->listBackupFiles().size(), 1u);
    EXPECT_EQ(mScheduler->listBackupFiles()[0].fileVersion, "8.2.5875");
}

TEST_F(SchedulerRpc, restoreOfAnArchiveWhoseDeleteIsQueuedIsRefused)
{
    ASSERT_TRUE(vt::testing::PgServer::fromEnvironment()) << "VT_PG_PORT is not set: run through scripts/test.sh";
    // The delete and the restore queue behind a backup that is held.
    const auto release = holdPgDump();
    StoreContent content;
    content.backupPath = (mConfig.dataFolder / "backup").string() + "/";
    BackupFileRecord record;
    record.filename = content.backupPath + "old.zip";
    record.fileVersion = "8.2.5875";
    record.backupTime = "2026-05-01 02:00:00";
    content.files.emplace(record.filename, record);
    // The record and its file are both put in place: the record makes "old" a name the core knows,
    // and the file's disappearance later shows that the delete has run.
    writeFile(record.filename, "an archive");
    std::filesystem::create_directories(mConfig.binFolder);
    ASSERT_EQ(writeStore(mConfig.binFolder / "checkpoint.json", content), StoreResult::Ok);
    LogCapture log;
    start();
    ASSERT_EQ(backup("held").retcode(), 0u);
    EXPECT_EQ(deleteArchive("old").retcode(), 0u);
    // The delete is accepted but cannot have run yet, so the archive is still on disk. The restore
    // is refused in its reply all the same; if it were queued, it would find the archive gone when
    // its turn came.
    const auto refused = restore("old");
    EXPECT_EQ(refused.retcode(), 1040001u);
    EXPECT_EQ(refused.description(), R"({"err_code":1040001,"msg":"Parameter incorrect"})");
    writeFile(release, "");
    ASSERT_TRUE(waitFor([&] { return status(*mStub) == "LISTEN"; }, 60s));
    // Waiting for LISTEN alone does not prove that the queued delete has run, so the file itself
    // is awaited too.
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(record.filename); }, 20s));
    mScheduler->stop();
    // The refused restore must not have been queued as well: if it had run after the delete, it
    // would have left this message in the log.
    EXPECT_EQ(log.text().find("Perform restore failed"), std::string::npos) << log.text();
    ASSERT_EQ(mScheduler->listBackupFiles().size(), 1u);
    EXPECT_EQ(std::filesystem::path(mScheduler->listBackupFiles()[0].filename).filename(), "held.zip");
}

// A folder where the store's temporary file goes makes every write of "checkpoint.json"
// fail, for root as well.
TEST_F(SchedulerRpc, deleteWhoseStoreWriteFailsKeepsTheArchiveListedForAnotherTry)
{
    StoreContent content;
    content.backupPath = (mConfig.dataFolder / "backup").string() + "/";
    BackupFileRecord record;
    record.filename = content.backupPath + "old.zip";
    // 1.5 is exact in binary, so writing it to the store and reading it back cannot change it, and
    // the whole record can be compared with == below.
    record.fileSize = 1.5f;
    record.fileVersion = "8.2.5875";
    record.backupTime = "2026-05-01 02:00:00";
    content.files.emplace(record.filename, record);
    writeFile(record.filename, "an archive");
    const auto storeFile = mConfig.binFolder / "checkpoint.json";
    std::filesystem::create_directories(mConfig.binFolder);
    ASSERT_EQ(writeStore(storeFile, content), StoreResult::Ok);
    // Read before start(), so the comparison further down also notices a start that changes the
    // file's content.
    const auto stored = readFile(storeFile);
    LogCapture log;
    start();
    const auto blocker = mConfig.binFolder / "checkpoint.json.tmp";
    // The inner folder matters: a plain remove can take away an empty folder but not one with
    // content, so the obstacle stays until remove_all clears it. It is put there after start(), so
    // that the start itself goes undisturbed.
    std::filesystem::create_directories(blocker / "inner");

    // The reply says only that the delete was accepted. That the store could not be written shows
    // later, in the log.
    EXPECT_EQ(deleteArchive("old").retcode(), 0u);
    ASSERT_TRUE(waitFor([&] { return log.text().find("Checkout json store failed") != std::string::npos; }, 20s))
        << log.text();
    const auto listed = mScheduler->listBackupFiles();
    ASSERT_EQ(listed.size(), 1u) << "the list lost the archive that stays";
    EXPECT_TRUE(listed[0] == record) << listed[0].filename;
    EXPECT_EQ(readFile(storeFile), stored);
    EXPECT_EQ(readFile(record.filename), "an archive");

    std::filesystem::remove_all(blocker);
    EXPECT_EQ(deleteArchive("old").retcode(), 0u) << "the archive is still listed";
    // The list and the store are read as soon as the file is gone, with no further wait. A delete
    // therefore has to drop the record first and remove the archive last, which is also why a
    // failed store write above leaves the archive in place.
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(record.filename); }, 20s));
    EXPECT_TRUE(mScheduler->listBackupFiles().empty());
    StoreContent after;
    ASSERT_EQ(readStore(storeFile, after), StoreResult::Ok);
    EXPECT_TRUE(after.files.empty());
}

// The backup's record cannot reach the file (a folder stands where its temporary file
// goes), so the backup fails as a whole: neither the list nor the folder keeps it, before
// or after a restart, and its name stays free.
TEST_F(SchedulerRpc, backupWhoseStoreWriteFailsKeepsNeitherRecordNorArchive)
{
    ASSERT_TRUE(vt::testing::PgServer::fromEnvironment()) << "VT_PG_PORT is not set: run through scripts/test.sh";
    start();
    const auto storeFile = mConfig.binFolder / "checkpoint.json";
    // This test seeds no store, so the content after the start is what the failed backup must
    // leave untouched.
    const auto stored = readFile(storeFile);
    const auto archive = std::filesystem::path(mScheduler->backupFolder()) / "nightly.zip";
    const auto blocker = mConfig.binFolder / "checkpoint.json.tmp";
    std::filesystem::create_directories(blocker / "inner");
    LogCapture log;

    ASSERT_EQ(backup("nightly").retcode(), 0u);
    ASSERT_TRUE(waitFor([&] { return log.text().find("Checkout json store failed") != std::string::npos; }, 60s))
        << log.text();
    // The log message does not mean that the job is over, so the list and the folder are looked at
    // only once the status is back to LISTEN.
    ASSERT_TRUE(waitFor([&] { return status(*mStub) == "LISTEN"; }, 20s));
    EXPECT_TRUE(mScheduler->listBackupFiles().empty()) << "listed only until the next start";
    // symlink_status does not follow links, so even a link without a target under this name would
    // count as left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(archive))) << "left unlisted on disk";
    EXPECT_EQ(readFile(storeFile), stored);
    EXPECT_NE(log.text().find("Perform backup failed"), std::string::npos) << log.text();

    std::filesystem::remove_all(blocker);
    // The restart takes the server down and destroys it before start() replaces the core it refers
    // to.
    mServer->shutdown();
    mServer.reset();
    mScheduler->stop();
    start();
    EXPECT_TRUE(mScheduler->listBackupFiles().empty());
    // An archive or a record left over from the failed try would get this request refused with
    // "Already exists".
    EXPECT_EQ(backup("nightly").retcode(), 0u) << "the name is free again";
    ASSERT_TRUE(waitFor([&] { return mScheduler->listBackupFiles().size() == 1; }, 60s)) << log.text();
    EXPECT_TRUE(std::filesystem::exists(archive));
    StoreContent after;
    ASSERT_EQ(readStore(storeFile, after), StoreResult::Ok);
    EXPECT_EQ(after.files.count(archive.string()), 1u);
}

TEST_F(SchedulerRpc, plannedRunIsNamedByItsStamp)
{
    ASSERT_TRUE(vt::testing::PgServer::fromEnvironment()) << "VT_PG_PORT is not set: run through scripts/test.sh";
    StoreContent content;
    content.plan.enabled = true;
    content.plan.dailyTime = "02:00";
    std::filesystem::create_directories(mConfig.binFolder);
    ASSERT_EQ(writeStore(mConfig.binFolder / "checkpoint.json", content), StoreResult::Ok);
    // The core's time begins at 01:59:59.700, so the daily run is due about 300 ms after the clock
    // is made.
    start(clockBeforeTwo(300ms));
    ASSERT_TRUE(mScheduler->nextPlannedRun().has_value());
    ASSERT_TRUE(waitFor([&] { return mScheduler->listBackupFiles().size() == 1; }, 60s));
    const auto record = mScheduler->listBackupFiles()[0];
    // The first 18 characters reach up to the tens digit of the seconds. A run that starts
    // anywhere from 02:00:00 to 02:00:09 passes, which allows for a slow machine.
    EXPECT_EQ(record.backupTime.substr(0, 18), "2026-05-06-02-00-0");
    EXPECT_EQ(std::filesystem::path(record.filename).filename().string(), record.backupTime + ".zip");
    EXPECT_TRUE(std::filesystem::exists(record.filename));
    EXPECT_TRUE(record.parts.phoneSystemCore);
    // The next run is the next day's.
    ASSERT_TRUE(waitFor([&] { return status(*mStub) == "LISTEN"; }, 30s));
    // The run that was due at 02:00 on the 6th must not be planned again. The shifted clock is
    // still on that day, so the next run is 02:00 on the 7th.
    const auto next = std::chrono::system_clock::to_time_t(*mScheduler->nextPlannedRun());
    std::tm nextParts{};
    gmtime_r(&next, &nextParts);
    EXPECT_EQ(nextParts.tm_mday, 7);
    EXPECT_EQ(nextParts.tm_hour, 2);
    EXPECT_NE(readFile(mConfig.binFolder / "checkpoint.json").find(record.backupTime), std::string::npos);
}

/// A store whose records, one for each second a planned run for 02:00 may start in, all
/// name archives that were removed by hand: whichever stamp the run takes, its name is
/// listed.
StoreContent storeWithStaleRecords(const std::filesystem::path& backupFolder)
{
    StoreContent content;
    content.backupPath = backupFolder.string() + "/";
    content.plan.enabled = true;
    content.plan.dailyTime = "02:00";
    BackupFileRecord stale;
    // The size, version, time and parts differ from what a real run records, so a field carried
    // over from the stale record is noticed.
    stale.fileSize = 99.5F;
    stale.fileVersion = "stale";
    stale.backupTime = "stale";
    stale.parts.phoneSystemCore = false;
    stale.parts.recordings = true;
    // Covers the names ending in 02-00-00 to 02-00-09, the same ten seconds that the tests accept
    // as the start of a planned run.
    for (int second = 0; second < 10; ++second) {
        stale.filename = content.backupPath + "2026-05-06-02-00-0" + std::to_string(second) + ".zip";
        content.files.emplace(stale.filename, stale);
    }
    return content;
}

// The planned run's archive replaces the stale record of its name, in the list and in the
// file: the list describes the archive that is there, not the one that is gone.
TEST_F(SchedulerRpc, plannedRunReplacesAStaleRecordOfItsName)
{
    ASSERT_TRUE(vt::testing::PgServer::fromEnvironment()) << "VT_PG_PORT is not set: run through scripts/test.sh";
    const auto content = storeWithStaleRecords(mConfig.defaultBackupFolder);
    const auto storeFile = mConfig.binFolder / "checkpoint.json";
    ASSERT_EQ(writeStore(storeFile, content), StoreResult::Ok);
    LogCapture log;
    start(clockBeforeTwo(300ms));
    // The length of the list cannot tell when the run is done, because it is ten before and after;
    // the log message serves as the signal instead.
    ASSERT_TRUE(waitFor([&] { return log.text().find(".zip made.") != std::string::npos; }, 60s)) << log.text();

    const auto listed = mScheduler->listBackupFiles();
    EXPECT_EQ(listed.size(), content.files.size()) << "replaced, not added";
    // A replaced record is the one whose time no longer reads "stale". The run's exact second is
    // not known beforehand, so it cannot be looked up by name.
    const auto made = std::find_if(listed.begin(), listed.end(), [](const auto& r) { return r.backupTime != "stale"; });
    ASSERT_TRUE(made != listed.end()) << "the stale record was kept: " << log.text();
    EXPECT_EQ(made->filename, content.backupPath + made->backupTime + ".zip");
    EXPECT_TRUE(std::filesystem::exists(made->filename));
    EXPECT_NE(made->fileVersion, "stale");
    EXPECT_NE(made->fileSize, 99.5F);
    EXPECT_EQ(made->parts, content.plan.parts);
    StoreContent stored;
    ASSERT_EQ(readStore(storeFile, stored), StoreResult::Ok);
    ASSERT_EQ(stored.files.count(made->filename), 1u);
    // Compares whole records, so the file has to agree with the list in every field that == looks
    // at.
    EXPECT_EQ(stored.files.at(made->filename), *made);
}

// When the replacing record cannot reach the file, the backup fails as a whole: its archive
// goes and the list keeps the stale record the file still holds.
TEST_F(SchedulerRpc, plannedRunWhoseStoreWriteFailsKeepsTheStaleRecordAndNoArchive)
{
    ASSERT_TRUE(vt::testing::PgServer::fromEnvironment()) << "VT_PG_PORT is not set: run through scripts/test.sh";
    const auto content = storeWithStaleRecords(mConfig.defaultBackupFolder);
    const auto storeFile = mConfig.binFolder / "checkpoint.json";
    ASSERT_EQ(writeStore(storeFile, content), StoreResult::Ok);
    const auto stored = readFile(storeFile);
    // Unlike in the tests above, the obstacle is there before the start, because the planned run
    // comes only moments later.
    std::filesystem::create_directories(mConfig.binFolder / "checkpoint.json.tmp" / "inner");
    LogCapture log;
    start(clockBeforeTwo(300ms));
    ASSERT_TRUE(waitFor([&] { return log.text().find("Perform backup failed") != std::string::npos; }, 60s))
        << log.text();

    std::vector<BackupFileRecord> staleRecords;
    for (const auto& [key, record] : content.files) {
        staleRecords.push_back(record);
    }
    // The stale records are collected in the order content.files yields them, so this checks the
    // order of the list too.
    EXPECT_EQ(mScheduler->listBackupFiles(), staleRecords);
    EXPECT_EQ(readFile(storeFile), stored);
    // The stale records never had files, so whatever is found here was left by the failed run, be
    // it an archive or a hidden partial file.
    for (const auto& entry : std::filesystem::directory_iterator(mConfig.defaultBackupFolder)) {
        ADD_FAILURE() << "left in the backup folder: " << entry.path();
    }
}

// A run that ended while an archive was written leaves its hidden partial file; the next
// start removes it, and only it.
TEST_F(SchedulerRpc, unfinishedArchivesOfAnEarlierRunGoAtStart)
{
    const auto folder = mConfig.defaultBackupFolder;
    const std::string guid = "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011";
    // A file goes only if its name has the leading dot, a .zip part in either case, a GUID and the
    // ending .partial. The four that stay each break that pattern: a finished archive, a name with
    // neither archive nor GUID, one with other text in the GUID's place, and one without the dot.
    const struct {
        std::string name;
        bool kept;
    } files[] = {
        {".nightly.zip." + guid + ".partial", false},
        {".Nightly.ZIP." + guid + ".partial", false},
        {"nightly.zip", true},
        {".notes.partial", true},
        {".nightly.zip.not-a-guid-at-all-but-thirty-six.partial", true},
        {"nightly.zip." + guid + ".partial", true},
    };
    for (const auto& f : files) {
        writeFile(folder / f.name, "bytes");
    }
    start();
    for (const auto& f : files) {
        // Checked right after start() with no wait, so the clearing has to be finished by the time
        // the start returns.
        EXPECT_EQ(std::filesystem::exists(folder / f.name), f.kept) << f.name;
    }
}

/// The program's server part when another socket holds the RPC port: the failure is
/// logged and the core runs on, so the planned backup is made.
TEST_F(SchedulerRpc, plannedBackupRunsWhenTheRpcPortIsTaken)
{
    ASSERT_TRUE(vt::testing::PgServer::fromEnvironment()) << "VT_PG_PORT is not set: run through scripts/test.sh";
    StoreContent content;
    content.plan.enabled = true;
    content.plan.dailyTime = "02:00";
    const auto storeFile = mConfig.binFolder / "checkpoint.json";
    ASSERT_EQ(writeStore(storeFile, content), StoreResult::Ok);
    HeldPort holder;
    ASSERT_NE(holder.port(), 0);
    mConfig.rpcHost = "127.0.0.1";
    mConfig.rpcPort = holder.port();
    LogCapture log;
    // Uses the program's own server object, so the fixture's mScheduler and mServer stay null and
    // TearDown() has nothing to stop. The clock begins at 01:59:58, which gives start() time to
    // fail on the port before the run is due.
    SchedulerServer server(mConfig, nullptr, clockBeforeTwo(2s));
    const auto started = server.start();
    EXPECT_EQ(started, ServerResult::RpcFailed);
    // A port that is taken lets the program go on; a store that cannot be used, as the next line
    // shows, does not.
    EXPECT_TRUE(keepsRunning(started));
    EXPECT_FALSE(keepsRunning(ServerResult::StoreFailed));
    EXPECT_NE(log.text().find("SchedulerRPC cannot listen on 127.0.0.1:" + std::to_string(holder.port())),
              std::string::npos)
        << log.text();
    StoreContent stored;
    // No RPC server is listening, so the result is read from the store file. A read that does not
    // succeed counts as not yet and is tried again.
    ASSERT_TRUE(waitFor([&] { return readStore(storeFile, stored) == StoreResult::Ok && stored.files.size() == 1; },
                        60s))
        << log.text();
    server.stop();
    const auto& record = stored.files.begin()->second;
    EXPECT_EQ(record.backupTime.substr(0, 18), "2026-05-06-02-00-0");
    EXPECT_TRUE(std::filesystem::exists(record.filename));
    EXPECT_EQ(log.text().find("Perform backup failed"), std::string::npos) << log.text();
}

/// What a backup request can meet in the backup folder under its archive's name without
/// the list holding it.
enum class Unlisted { File, Folder, DanglingLink };
// Supplies the word that ends each test's name and that gtest prints for the parameter in a
// failure.
std::ostream& operator<<(std::ostream& out, Unlisted kind)
{
    return out << (kind == Unlisted::File ? "File" : kind == Unlisted::Folder ? "Folder" : "DanglingLink");
}

class SchedulerRpcUnlistedArchive : public SchedulerRpc, public testing::WithParamInterface<Unlisted> {};

TEST_P(SchedulerRpcUnlistedArchive, backupOfItsNameIsRefusedAndItStays)
{
    start();
    const auto taken = std::filesystem::path(mScheduler->backupFolder()) / "nightly.zip";
    switch (GetParam()) {
    case Unlisted::File: writeFile(taken, "an archive copied in by hand"); break;
    case Unlisted::Folder: std::filesystem::create_directories(taken / "inner"); break;
    // A check that follows links would report that nothing exists here, so refusing this case
    // takes a look at the link itself.
    case Unlisted::DanglingLink: std::filesystem::create_symlink(mFolder->path() / "gone.zip", taken); break;
    }
    const auto reply = backup("nightly");
    EXPECT_EQ(reply.retcode(), 1044001u);
    EXPECT_EQ(reply.description(), R"({"err_code":1044001,"msg":"Already exists"})");
    // The refusal comes with the reply and no job was queued, so the status can be asked at once
    // without polling.
    EXPECT_EQ(status(*mStub), "LISTEN");
    EXPECT_TRUE(mScheduler->listBackupFiles().empty());
    if (GetParam() == Unlisted::File) {
        EXPECT_EQ(readFile(taken), "an archive copied in by hand");
    }
}

// The generator below turns the parameter into the last part of the test's name, such as "File".
// gtest accepts only letters, digits and underscores there, which the three words keep to.
INSTANTIATE_TEST_SUITE_P(Kinds, SchedulerRpcUnlistedArchive,
                         testing::Values(Unlisted::File, Unlisted::Folder, Unlisted::DanglingLink),
                         [](const testing::TestParamInfo<Unlisted>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

} // namespace
