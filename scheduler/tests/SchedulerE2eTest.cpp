/*
 * Drives the scheduler program end to end over its RPC interface: backup, listing, restore,
 * deletion and the refusals. The fixture fills a database of its own, starts the stub services,
 * then the scheduler, and keeps one client stub that its tests send requests through. Requests are
 * answered before the work is done, so the tests poll the listing, the status or the log before
 * they look at the result. Results are judged from outside, by table checksums, file contents, the
 * services' event list and the log. The last two tests use no fixture and start the program
 * through the supervisor or directly.
 */
#include "scheduler/SchedulerRPCServer.hpp"
#include "scheduler/ServiceControl.hpp"
#include "scheduler/Unzipper.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace Vantrel::scheduler;
using namespace Vantrel::scheduler::test;
using namespace std::chrono_literals;
namespace Common = Vantrel::CommonServer;

/// The scheduler program in a temporary installed tree, against a database of the
/// test's own (copied from the schema), the test's Redis and stub services.
class SchedulerProgram : public testing::Test {
protected:
    void SetUp() override
    {
        auto server = vt::testing::PgServer::fromEnvironment();
        ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
        ASSERT_NE(std::getenv("VT_REDIS_PORT"), nullptr) << "VT_REDIS_PORT is not set";
        mDb = std::make_unique<vt::testing::PgTestDatabase>(*server, "sched");
        mTree = std::make_unique<InstalledTree>(*server, mDb->name());
        // The series gives call-1 at 10:01 up to call-50 at 10:50, each with a target row. Rows in
        // several tables let the checksums show whether each part of the archive came back.
        execute(mDb->connectionString(),
                "INSERT INTO tenant(name, domain) VALUES ('acme', 'acme.example');"
                "INSERT INTO tenant_option(id_tenant, name) SELECT id_tenant, name FROM tenant WHERE name = 'acme';"
                "INSERT INTO dn_ext(id_tenant, tenant_id, ext_id, ext_type) "
                "  SELECT id_tenant, name, '100', 1 FROM tenant WHERE name = 'acme';"
                "INSERT INTO dn_ext(id_tenant, tenant_id, ext_id, ext_type) "
                "  SELECT id_tenant, name, '101', 1 FROM tenant WHERE name = 'acme';"
                "INSERT INTO voicemail(id_tenant, tenant_id, receiver_ext_id, unique_id, post_time) "
                "  SELECT id_tenant, name, '100', 'vm-1', '2026-05-01 10:00' FROM tenant WHERE name = 'acme';"
                "INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, start_time) "
                "  SELECT 'acme', 'call-' || i, '100', '101', '2026-05-01 10:00'::timestamp + i * interval '1 minute' "
                "  FROM generate_series(1, 50) i;"
                "INSERT INTO cdr_target(tenant_id, call_id, destination) SELECT 'acme', 'call-' || i, '101' "
                "  FROM generate_series(1, 50) i;"
                "INSERT INTO call_report(id_tenant, tenant_id, report_id, name) "
                "  SELECT id_tenant, name, 'r1', 'daily calls' FROM tenant WHERE name = 'acme';");
        mTree->startServices();
        mTree->startScheduler();
        // Made while the tree's own "server.crt" is in place: the first test overwrites that file
        // with plain text and goes on using this stub.
        mStub = mTree->client();
    }

    Common::ServerRep backup(const std::string& name, bool all) { return requestBackup(*mStub, name, all); }
    Common::ServerRep restore(const std::string& name) { return requestRestore(*mStub, name); }

    // A failed call is recorded as a test failure and gives an empty string, which equals neither
    // "LISTEN" nor "RESTORE", so a polling caller goes on waiting.
    std::string status()
    {
        grpc::ClientContext context;
        StatusReq request;
        StatusRep reply;
        EXPECT_TRUE(mStub->Status(&context, request, &reply).ok());
        return reply.status();
    }

    std::vector<BackupFile> listed()
    {
        grpc::ClientContext context;
        ListBackupFilesReq request;
        // One request for the first page of 100 entries; the tests here make two archives at most,
        // so no further page is asked for.
        request.set_pagination(1);
        request.set_pagesize(100);
        ListBackupFilesRep reply;
        EXPECT_TRUE(mStub->ListBackupFiles(&context, request, &reply).ok());
        return {reply.backupfiles().begin(), reply.backupfiles().end()};
    }

    /// Waits for the archive to be listed and the scheduler to be idle again.
    BackupFile waitListed(const std::string& archiveName)
    {
        // Returned even if the wait runs out, because a function with a return value can use only
        // EXPECT; the caller then gets an empty entry or the last one seen.
        BackupFile found;
        EXPECT_TRUE(waitFor(
            [&] {
                for (const auto& file : listed()) {
                    // Only the file name is compared, and case counts: "twice.zip" does not match
                    // "twice.ZIP".
                    if (fs::path(file.filename()).filename() == archiveName) {
                        found = file;
                        // Listed but still busy gives false, so the whole listing is asked for
                        // again and found is refreshed on the next poll.
                        return status() == "LISTEN";
                    }
                }
                return false;
            },
            60s))
            << archiveName << " is not listed";
        return found;
    }

    std::string logText() const { return mTree->schedulerLog(); }

    std::vector<std::string> eventsAfter(std::size_t count) const
    {
        const auto events = mTree->serviceEvents();
        // The clamp keeps the range valid when count is larger than the list: with 12 asked for
        // and 10 events the result is empty.
        return {events.begin() + static_cast<long>(std::min(count, events.size())), events.end()};
    }

    // Members are destroyed in reverse order: the stub, then the tree, then the database, which
    // therefore outlives the programs that use it.
    std::unique_ptr<vt::testing::PgTestDatabase> mDb;
    std::unique_ptr<InstalledTree> mTree;
    std::unique_ptr<SchedulerRPC::Stub> mStub;
};

// Takes a full backup, checks the archive entry by entry, changes rows and files, and restores.
// The checksums taken before the backup are the measure for the database, the unpacked copy the
// one for the certificate.
TEST_F(SchedulerProgram, backupEveryPartThenRestoreBringsEverythingBack)
{
    // A marker in the cache: it must be gone after the restore, since cached values would describe
    // the replaced data.
    ASSERT_EQ(redisCommand(mTree->redisPort, {"SET", "sched:cached", "1"}), "OK");
    const auto before = tableChecksums(mDb->connectionString());
    const auto reply = backup("nightly", true);
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(reply.description(), "OK");
    const auto file = waitListed("nightly.zip");
    const fs::path archive = mTree->data / "backup" / "nightly.zip";
    EXPECT_EQ(file.filename(), archive.string());
    // The size is counted in units of 1048576 bytes, so 1572864 bytes are passed on as 1.5. The
    // program's own function makes the text, so this checks the number and not the format.
    EXPECT_EQ(file.filesize(), SchedulerRPCServer::fileSizeText(static_cast<float>(
                                   static_cast<double>(fs::file_size(archive)) / 1048576.0)));
    EXPECT_EQ(file.fileversion(), "8.2.5875");
    // Mode 0600 on the archive and 0700 on its folder: the archive holds keys, so no other user
    // may read it.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(archive.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // The entries, with the dump folders' data files (named by object ids) left out.
    zipper::Unzipper reader;
    ASSERT_EQ(reader.open(archive), zipper::ZipResult::Ok);
    std::vector<zipper::ZipEntry> entries;
    ASSERT_EQ(reader.entries(entries), zipper::ZipResult::Ok);
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        // Drops "voicemails/data/<id>" but keeps "voicemails/data/toc.dat". The rfind call at
        // position 0 is a prefix test, which keeps the live files under "data/" even if a folder
        // further down is called "data" as well.
        const bool dumpData = entry.name.find("/data/") != std::string::npos && entry.name.rfind("data/", 0) != 0 &&
                              entry.name.substr(entry.name.size() - 7) != "toc.dat";
        if (!dumpData) {
            names.push_back(entry.name);
        }
    }
    // Comparing the vectors checks the order as well as the names: a part's dump comes before its
    // files, and "filedesc.json" is last.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "schemas.sql", "phone_system_core/data/toc.dat", "system.ini", "server.crt", "server.key",
                         "password.key", "VantCallQueuesServerConfig.json", "VantConferenceServerConfig.json",
                         "englishvoice.so", "mandarinvoice.so", "data/callqueue/admin/intro.wav",
                         "data/mcu/welcome.wav", "data/media/hold.wav", "voicemails/data/toc.dat",
                         "data/voicemail/admin/100/msg1.wav", "data/voicemail/admin/101/msg2.wav",
                         "call_history_records/data/toc.dat", "filedesc.json"}));
    fs::create_directories(mTree->root / "unpacked");
    // The unpacked "server.crt" is read again after the restore, as the reference for the one put
    // back.
    ASSERT_EQ(reader.extract(mTree->root / "unpacked"), zipper::ZipResult::Ok);
    EXPECT_EQ(readFile(mTree->root / "unpacked" / "filedesc.json"),
              R"({"version":"8.2.5875","content":{"include_phone_system_core":true,"include_system_prompts":true,)"
              R"("include_voicemails":true,"include_recordings":true,"include_call_history_records":true,)"
              R"("include_phone_provision_and_firmware_files":true}})");

    // Changes after the backup.
    execute(mDb->connectionString(),
            "INSERT INTO tenant(name) VALUES ('newco');"
            "DELETE FROM dn_ext WHERE tenant_id = 'acme' AND ext_id = '101';"
            "UPDATE setting SET value = 'changed' WHERE name = (SELECT min(name) FROM setting);"
            "DELETE FROM cdr_detail WHERE call_id = 'call-7';");
    writeFile(mTree->data / "voicemail" / "admin" / "100" / "msg1.wav", "RIFF replaced");
    // A file the archive does not know. It must vanish, which shows that the restore replaces the
    // folder and does not merge into it.
    writeFile(mTree->data / "voicemail" / "admin" / "100" / "msg9.wav", "RIFF after the backup");
    writeFile(mTree->bin / "server.crt", "changed certificate");
    // Without a difference here, the equality after the restore would prove nothing.
    ASSERT_NE(tableChecksums(mDb->connectionString()), before);
    // The services' first starts are already in the event list; counting from here leaves only
    // what the restore causes.
    const auto seen = mTree->serviceEvents().size();

    const auto restored = restore("nightly");
    EXPECT_EQ(restored.retcode(), 0u);
    EXPECT_EQ(restored.description(), "OK");
    // The state must have changed by the time the answer is in. Otherwise the wait for "LISTEN"
    // below could end before the restore had begun.
    EXPECT_EQ(status(), "RESTORE");
    ASSERT_TRUE(waitFor([&] { return status() == "LISTEN"; }, 120s));

    EXPECT_EQ(tableChecksums(mDb->connectionString()), before);
    EXPECT_EQ(readFile(mTree->data / "voicemail" / "admin" / "100" / "msg1.wav"), "RIFF message one");
    EXPECT_FALSE(fs::exists(mTree->data / "voicemail" / "admin" / "100" / "msg9.wav"));
    EXPECT_EQ(readFile(mTree->bin / "server.crt"), readFile(mTree->root / "unpacked" / "server.crt"));
    // Each stop waits for its service to end, so the stops are logged in order. The
    // starts are not: a started service logs itself when its own shell gets going, and
    // two started moments apart may log in either order. They come after the stops.
    std::vector<std::string> expectedStops;
    for (const auto& key : stopOrderKeys()) {
        expectedStops.push_back("stop " + key);
    }
    std::vector<std::string> expectedStarts;
    for (const auto& key : startOrderKeys()) {
        expectedStarts.push_back("start " + key);
    }
    const std::size_t total = expectedStops.size() + expectedStarts.size();
    // Waits for at least the expected number, and the ASSERT below then demands exactly that
    // number, so a service stopped or started twice fails too.
    EXPECT_TRUE(waitFor([&] { return eventsAfter(seen).size() >= total; }, 20s));
    const auto events = eventsAfter(seen);
    ASSERT_EQ(events.size(), total);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + static_cast<long>(expectedStops.size())),
              expectedStops);
    std::vector<std::string> starts(events.begin() + static_cast<long>(expectedStops.size()), events.end());
    // Sorting both lists leaves the question whether each service was started once, whatever the
    // order of the events.
    std::sort(starts.begin(), starts.end());
    std::sort(expectedStarts.begin(), expectedStarts.end());
    EXPECT_EQ(starts, expectedStarts);
    // The order of the start requests is the scheduler's own: its log names each in turn.
    const std::string lastStart =
        std::string("Restore: service ") + Vantrel::maintain::restoreStartOrder().back().displayName + " started.";
    // The services' own events can be complete before the scheduler has logged its last start, so
    // the log is awaited separately and read once afterwards.
    EXPECT_TRUE(waitFor([&] { return logText().find(lastStart) != std::string::npos; }, 20s));
    const std::string log = logText();
    std::size_t previous = 0;
    for (const auto& service : Vantrel::maintain::restoreStartOrder()) {
        const auto at = log.find(std::string("Restore: service ") + service.displayName + " started.");
        ASSERT_NE(at, std::string::npos) << service.displayName << "\n" << log;
        // find gives the first hit in the whole log, so growing positions mean growing order. This
        // holds because the log covers a single restore.
        EXPECT_GT(at, previous) << service.displayName;
        previous = at;
    }
    EXPECT_TRUE(mTree->allServicesRunning());
    EXPECT_EQ(redisCommand(mTree->redisPort, {"EXISTS", "sched:cached"}), "0");
    // SetUp has already asserted that the server is configured, so the optional holds a value
    // here.
    auto server = *vt::testing::PgServer::fromEnvironment();
    // The restore builds a second database and swaps it in; neither that one nor the replaced one
    // may remain under its interim name.
    EXPECT_FALSE(databaseExists(server, mDb->name() + "_shadow"));
    EXPECT_FALSE(databaseExists(server, mDb->name() + "_old"));
    EXPECT_TRUE(fs::is_empty(mTree->data / "work" / "scheduler"));
    // The program's own connection settings stay.
    EXPECT_NE(readFile(mTree->bin / "system.ini").find("DbName=" + mDb->name()), std::string::npos);
}

// Makes an older and a newer archive by changing the version row before each backup. 8.10.0 counts
// as newer than 8.2.5875 because the parts compare as numbers; compared as text, "8.10" would sort
// first.
TEST_F(SchedulerProgram, olderArchiveIsUpgradedAndNewerOneRefused)
{
    execute(mDb->connectionString(), "UPDATE product SET version = '8.1.5783'");
    // The call-log index of that version, without the call id.
    execute(mDb->connectionString(), "DROP INDEX cdr_detail_time");
    execute(mDb->connectionString(), "CREATE INDEX cdr_detail_time ON cdr_detail(tenant_id, start_time)");
    // Nor the indexes of an extension's calls and the hour counts of the call-log pages.
    execute(mDb->connectionString(),
            "DROP INDEX cdr_detail_caller; DROP INDEX cdr_detail_callee;"
            "DROP TRIGGER cdr_hour_insert ON cdr_detail; DROP TRIGGER cdr_hour_delete ON cdr_detail;"
            "DROP TRIGGER cdr_hour_update ON cdr_detail; DROP TRIGGER cdr_hour_truncate ON cdr_detail;"
            "DROP FUNCTION cdr_hour_add(), cdr_hour_remove(), cdr_hour_move(), cdr_hour_clear(); DROP TABLE cdr_hour");
    // A name without an ending gets ".zip", as the wait for "old.zip" shows; "future.zip" below is
    // kept as given.
    backup("old", false);
    waitListed("old.zip");
    execute(mDb->connectionString(), "UPDATE product SET version = '8.10.0'");
    backup("future.zip", false);
    const auto future = waitListed("future.zip");
    EXPECT_EQ(future.fileversion(), "8.10.0");
    // Only the version goes back. The dropped indexes, triggers and cdr_hour stay missing in the
    // live database as well as in the archive, so when they reappear below they come from the
    // upgrade.
    execute(mDb->connectionString(), "UPDATE product SET version = '8.2.5875'");

    const auto seen = mTree->serviceEvents().size();
    const auto before = tableChecksums(mDb->connectionString());
    // The request itself is accepted with 0, as the archive is listed; the version is refused
    // during the run, and that shows in the log as -11.
    EXPECT_EQ(restore("future").retcode(), 0u);
    ASSERT_TRUE(waitFor([&] { return logText().find("Perform restore failed. Error code = -11.") != std::string::npos; },
                        60s))
        << logText();
    ASSERT_TRUE(waitFor([&] { return status() == "LISTEN"; }, 60s));
    // The refusal comes before the first service is stopped, so a wrong choice of archive does not
    // interrupt the telephone system.
    EXPECT_EQ(eventsAfter(seen), std::vector<std::string>{});
    EXPECT_EQ(tableChecksums(mDb->connectionString()), before);

    EXPECT_EQ(restore("old.zip").retcode(), 0u);
    // The answer comes before the restore begins: its end is in the log.
    ASSERT_TRUE(waitFor([&] { return logText().find("old.zip ended: Ok.") != std::string::npos; }, 120s)) << logText();
    ASSERT_TRUE(waitFor([&] { return status() == "LISTEN"; }, 120s));
    EXPECT_EQ(queryOne(mDb->connectionString(), "SELECT version FROM product WHERE name = 'Vantrel PBX'"), "8.2.5875");
    const auto log = logText();
    // One line for each upgrade step that is newer than the archive: starting from 8.1.5783 there
    // are steps to 8.1.5810 and 8.2.5875, but none to 8.1.5783 itself.
    EXPECT_NE(log.find("shadow database upgraded to 8.1.5810"), std::string::npos) << log;
    EXPECT_NE(log.find("shadow database upgraded to 8.2.5875"), std::string::npos) << log;
    EXPECT_EQ(log.find("shadow database upgraded to 8.1.5783"), std::string::npos) << log;
    EXPECT_NE(queryOne(mDb->connectionString(), "SELECT indexdef FROM pg_indexes WHERE indexname = 'cdr_detail_time'")
                  .find("(tenant_id, start_time, call_id)"),
              std::string::npos);
    EXPECT_EQ(queryOne(mDb->connectionString(), "SELECT count(*) FROM pg_indexes WHERE indexname IN "
                                                "('cdr_detail_caller', 'cdr_detail_callee')"),
              "2");
    // The hour counts are made (this archive holds no calls), and follow the next ones.
    const std::string countsMatch =
        "SELECT count(*) FROM (SELECT tenant_id, date_trunc('hour', start_time) AS hour, count(*) AS calls FROM "
        "cdr_detail GROUP BY 1, 2) held FULL JOIN cdr_hour h USING (tenant_id, hour, calls) WHERE held.calls IS NULL "
        "OR h.calls IS NULL";
    // The query counts disagreements. An hour with 2 calls but a stored count of 3 finds no
    // partner on either side and gives two rows, so 0 means that both sides agree. It would also
    // fail if cdr_hour were missing.
    EXPECT_EQ(queryOne(mDb->connectionString(), countsMatch), "0");
    execute(mDb->connectionString(), "INSERT INTO cdr_detail(tenant_id, call_id, start_time) VALUES "
                                     "('acme', 'after-restore', '2031-05-05 05:05:05'), "
                                     "('acme', 'after-restore-2', '2031-05-05 05:59:59')");
    // 05:05:05 and 05:59:59 fall into the same hour, so the triggers must keep one row with the
    // count 2 and not two rows.
    EXPECT_EQ(queryOne(mDb->connectionString(), "SELECT calls FROM cdr_hour WHERE tenant_id = 'acme'"), "2");
    EXPECT_EQ(queryOne(mDb->connectionString(), countsMatch), "0");
    // One stop and one start for each service, all from the restore of "old.zip"; the refused
    // archive adds none.
    EXPECT_EQ(eventsAfter(seen).size(), 2 * stopOrderKeys().size());
}

// Goes through the errors a client can cause and checks that each has its own code and text, and
// that a refused name leaves the existing archives alone.
TEST_F(SchedulerProgram, refusalsAreAnsweredAndChangeNothing)
{
    const std::string incorrect = R"({"err_code":1040001,"msg":"Parameter incorrect"})";
    // Names that are empty, lead to another folder or contain a separator or a colon. Backup and
    // restore both have to refuse them, since the name becomes part of a path.
    for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "C:x"}) {
        const auto reply = backup(name, false);
        EXPECT_EQ(reply.retcode(), 1040001u) << name;
        EXPECT_EQ(reply.description(), incorrect) << name;
        EXPECT_EQ(restore(name).retcode(), 1040001u) << name;
    }
    // A well-formed name that is not in the store gets the same answer as a malformed one.
    EXPECT_EQ(restore("not-listed").description(), incorrect);
    EXPECT_EQ(requestDelete(*mStub, "not-listed.zip").description(), incorrect);

    EXPECT_EQ(backup("twice", false).retcode(), 0u);
    // The first archive must be listed before the duplicate is tried, and the scheduler idle
    // before the next backup is asked for.
    waitListed("twice.zip");
    const auto again = backup("twice.ZIP", false);
    EXPECT_EQ(again.retcode(), 0u) << "a name that differs in case is another file";
    // "twice" becomes "twice.zip", which is listed by now, so this is the real duplicate;
    // "twice.ZIP" above was not.
    const auto same = backup("twice", false);
    EXPECT_EQ(same.retcode(), 1044001u);
    EXPECT_EQ(same.description(), R"({"err_code":1044001,"msg":"Already exists"})");
    waitListed("twice.ZIP");
    EXPECT_EQ(listed().size(), 2u);

    EXPECT_EQ(requestDelete(*mStub, "twice").description(), "OK");
    // The answer does not wait for the file to go, so its removal is polled for.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(mTree->data / "backup" / "twice.zip"); }, 20s));
    EXPECT_EQ(listed().size(), 1u);
    // The search is case-sensitive, so the remaining "twice.ZIP" does not disturb it. The entry
    // must be gone from the stored file too, or it would be listed again after a restart.
    EXPECT_EQ(readFile(mTree->bin / "checkpoint.json").find("twice.zip"), std::string::npos);
}

} // namespace

namespace {

/// As scripts/run.sh starts it: through the supervisor with "--service", from bin/.
TEST(SchedulerUnderSupervisor, startsAndAnswersPing)
{
    auto server = vt::testing::PgServer::fromEnvironment();
    ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
    InstalledTree tree(*server, server->templateDb);
    ASSERT_EQ(tree.services().start("scheduler", {}), Vantrel::platform::ServiceResult::Ok);
    // An open port comes first, but it does not yet mean that the scheduler reports itself as
    // started; the ping loop waits for that.
    ASSERT_TRUE(waitListening(tree.rpcPort(), 20s));
    auto stub = tree.client();
    EXPECT_TRUE(waitFor(
        [&] {
            // A ClientContext serves one call only, so each try makes a new one. The deadline of
            // one second keeps a hanging call from using up the whole 30 seconds.
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + 1s);
            Common::PingReq request;
            Common::PingRep reply;
            return stub->Ping(&context, request, &reply).ok() && reply.retcode() == 0 && reply.isstarted();
        },
        30s));
    EXPECT_EQ(tree.services().stop("scheduler"), Vantrel::platform::ServiceResult::Ok);
    Vantrel::platform::ServiceInfo info;
    ASSERT_EQ(tree.services().query("scheduler", info), Vantrel::platform::ServiceResult::Ok);
    // "exit 0" shows that the program ended by itself when told to stop and was not killed by a
    // signal.
    EXPECT_EQ(info.lastExit, "exit 0");
}

} // namespace

namespace {

/// A "checkpoint.json" that is not valid stops the start with a non-zero exit code and
/// stays as it was; a missing one is written with the default plan.
TEST(SchedulerUnderSupervisor, invalidStoreRefusesTheStartAndStaysUntouched)
{
    auto server = vt::testing::PgServer::fromEnvironment();
    ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
    InstalledTree tree(*server, server->templateDb);
    // This parses as JSON, but the schedule holds nothing except "enabled", so the refusal must
    // come from checking the content and not just the syntax.
    const std::string broken = R"({"backup_path":"","backup_schedule":{"enabled":true}})";
    writeFile(tree.bin / "checkpoint.json", broken);
    const std::string program = (tree.bin / "scheduler").string();
    std::string service = "--service";
    // posix_spawn wants pointers to non-const characters, hence the cast and the separate string
    // for the option; the null ends the list.
    char* argv[] = {const_cast<char*>(program.c_str()), service.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the program ended by itself; a crash by signal must
    // not pass as a refusal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    // Compared byte for byte: the program may neither repair the file nor replace it with
    // defaults, or the user's plan would be lost.
    EXPECT_EQ(readFile(tree.bin / "checkpoint.json"), broken);
}

} // namespace
