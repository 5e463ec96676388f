#include "VtTestPaths.hpp"
#include "scheduler/Scheduler.hpp"
#include "scheduler/Unzipper.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace Vantrel::scheduler;
using namespace Vantrel::scheduler::test;
using namespace std::chrono_literals;
namespace platform = Vantrel::platform;

const fs::path kTestShim = fs::path(VT_BINARY_DIR) / "scheduler" / "tests" / "scheduler_rename_shim.so";

/// A stub service that takes away its own execute bit when it is stopped, so that the
/// supervisor cannot start it again.
constexpr const char* kOneWayStub = R"(#!/bin/sh
name=$(basename "$0")
log="$(dirname "$0")/../services.log"
trap 'chmod a-x "$0"; echo "stop $name" >> "$log"; exit 0' TERM
while :; do sleep 1 & wait $!; done
)";

/// An installation that lacks parts: a backup leaves out what is not installed, and a
/// restore skips a service the manager does not know and starts the others when one
/// cannot start again.
class SchedulerPartialInstall : public testing::Test {
protected:
    void SetUp() override
    {
        auto server = vt::testing::PgServer::fromEnvironment();
        ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
        mServer = *server;
        mDb = std::make_unique<vt::testing::PgTestDatabase>(*server, "schedpart");
        mTree = std::make_unique<InstalledTree>(*server, mDb->name());
        execute(mDb->connectionString(),
                "INSERT INTO tenant(name) VALUES ('acme');"
                "INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, start_time) "
                "  SELECT 'acme', 'call-' || i, '100', '101', '2026-05-01 10:00' FROM generate_series(1, 50) i;");
        mTree->startServices();
    }

    [[nodiscard]] platform::ServiceState stateOf(const std::string& key)
    {
        platform::ServiceInfo info;
        if (mTree->services().query(key, info) != platform::ServiceResult::Ok) {
            return platform::ServiceState::Stopped;
        }
        return info.state;
    }

    /// The tenant "admin"'s voicemail folder moved to another disk and linked in place;
    /// the other disk's folder.
    fs::path moveAdminVoicemailToOtherDisk()
    {
        const auto voicemail = mTree->data / "voicemail";
        const auto disk = mTree->root / "disk2";
        fs::create_directories(disk);
        fs::rename(voicemail / "admin", disk / "admin");
        fs::create_directory_symlink(disk / "admin", voicemail / "admin");
        return disk;
    }

    /// The names below data/voicemail/ in a backup archive.
    static void voicemailEntries(const fs::path& archive, std::vector<std::string>& files)
    {
        zipper::Unzipper reader;
        ASSERT_EQ(reader.open(archive), zipper::ZipResult::Ok);
        std::vector<zipper::ZipEntry> entries;
        ASSERT_EQ(reader.entries(entries), zipper::ZipResult::Ok);
        for (const auto& entry : entries) {
            if (entry.name.rfind("data/voicemail/", 0) == 0) {
                files.push_back(entry.name);
            }
        }
    }

    vt::testing::PgServer mServer;
    std::unique_ptr<vt::testing::PgTestDatabase> mDb;
    std::unique_ptr<InstalledTree> mTree;
};

TEST_F(SchedulerPartialInstall, backupLeavesOutWhatIsNotInstalledAndRestoreGoesOnPastServices)
{
    LogCapture log;
    fs::remove(mTree->bin / "englishvoice.so");
    const auto config = mTree->config();
    Scheduler scheduler(config, nullptr, &mTree->services());
    ASSERT_EQ(scheduler.init(), SchedulerCode::Ok);
    scheduler.run();

    ASSERT_EQ(scheduler.backup({"partial", {true, true, true, false, true, false}}), SchedulerCode::Ok);
    ASSERT_TRUE(waitFor([&] { return scheduler.listBackupFiles().size() == 1; }, 90s)) << log.text();
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 30s));
    EXPECT_NE(log.text().find((mTree->bin / "englishvoice.so").string() + " is not installed here; left out."),
              std::string::npos)
        << log.text();
    {
        zipper::Unzipper reader;
        ASSERT_EQ(reader.open(mTree->data / "backup" / "partial.zip"), zipper::ZipResult::Ok);
        std::vector<zipper::ZipEntry> entries;
        ASSERT_EQ(reader.entries(entries), zipper::ZipResult::Ok);
        const auto named = [&](const std::string& name) {
            return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.name == name; });
        };
        EXPECT_FALSE(named("englishvoice.so"));
        EXPECT_TRUE(named("mandarinvoice.so"));
    }
    const auto atBackup = tableChecksums(mDb->connectionString());

    // One service is not installed any more (neither registered nor its program present); another cannot be started again once stopped.
    ASSERT_EQ(mTree->services().stop("VantVRServer"), platform::ServiceResult::Ok);
    ASSERT_EQ(mTree->services().uninstall("VantVRServer"), platform::ServiceResult::Ok);
    fs::remove(mTree->bin / "VantVRServer");
    const fs::path stub = mTree->bin / "VantMOHServer";
    writeFile(mTree->bin / "VantMOHServer.new", kOneWayStub);
    fs::permissions(mTree->bin / "VantMOHServer.new", fs::perms::owner_all);
    fs::rename(mTree->bin / "VantMOHServer.new", stub);
    ASSERT_EQ(mTree->services().restart("VantMOHServer"), platform::ServiceResult::Ok);
    ASSERT_TRUE(waitFor([&] { return stateOf("VantMOHServer") == platform::ServiceState::Running; }, 20s));
    execute(mDb->connectionString(), "INSERT INTO tenant(name) VALUES ('after');");

    ASSERT_EQ(scheduler.restore("partial"), SchedulerCode::Ok);
    ASSERT_TRUE(waitFor([&] { return log.text().find("Perform restore failed. Error code = -10.") != std::string::npos; },
                        120s))
        << log.text();
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 30s));
    scheduler.stop();

    const std::string text = log.text();
    EXPECT_NE(text.find("Restore: service Virtual Receptionist Server (VantVRServer) is not known here; skipped."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Restore: service MOH Server did not start"), std::string::npos) << text;
    // The restore is in place and every other service runs again.
    EXPECT_EQ(tableChecksums(mDb->connectionString()), atBackup);
    for (const auto& key : startOrderKeys()) {
        if (key == "VantVRServer" || key == "VantMOHServer") {
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return stateOf(key) == platform::ServiceState::Running; }, 20s)) << key;
    }
    EXPECT_NE(stateOf("VantMOHServer"), platform::ServiceState::Running);
    EXPECT_FALSE(databaseExists(mServer, mDb->name() + "_shadow"));
    EXPECT_FALSE(databaseExists(mServer, mDb->name() + "_old"));
    EXPECT_TRUE(fs::is_empty(config.workRoot));
}

TEST_F(SchedulerPartialInstall, archiveOfADatabaseWithoutItsProductRowIsRestoredAndUpgraded)
{
    LogCapture log;
    execute(mDb->connectionString(), "DELETE FROM product;");
    const auto config = mTree->config();
    Scheduler scheduler(config, nullptr, &mTree->services());
    ASSERT_EQ(scheduler.init(), SchedulerCode::Ok);
    scheduler.run();
    ASSERT_EQ(scheduler.backup({"noversion", {true, false, false, false, false, false}}), SchedulerCode::Ok);
    ASSERT_TRUE(waitFor([&] { return scheduler.listBackupFiles().size() == 1; }, 90s)) << log.text();
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 30s));
    EXPECT_EQ(scheduler.listBackupFiles()[0].fileVersion, "");
    execute(mDb->connectionString(), "INSERT INTO tenant(name) VALUES ('after');");

    ASSERT_EQ(scheduler.restore("noversion"), SchedulerCode::Ok);
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 120s));
    scheduler.stop();
    const std::string done = "Restore of " + (mTree->data / "backup" / "noversion.zip").string() + " ended: Ok.";
    EXPECT_NE(log.text().find(done), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Perform restore failed"), std::string::npos) << log.text();
    EXPECT_EQ(queryOne(mDb->connectionString(), "SELECT count(*) FROM tenant WHERE name = 'after'"), "0");
    EXPECT_EQ(queryOne(mDb->connectionString(), "SELECT version FROM product WHERE name = 'Vantrel PBX'"), "8.2.5875");
    for (const auto& key : startOrderKeys()) {
        EXPECT_TRUE(waitFor([&] { return stateOf(key) == platform::ServiceState::Running; }, 20s)) << key;
    }
}

/// Links to nothing below the voicemail folder, one of them in a folder linked in
/// twice: each is left out of the archive and named in one warning, and the backup
/// finishes.
TEST_F(SchedulerPartialInstall, danglingLinksAreLeftOutWithOneWarningEach)
{
    LogCapture log;
    const auto voicemail = mTree->data / "voicemail";
    const auto disk = moveAdminVoicemailToOtherDisk();
    fs::create_directory_symlink(disk / "admin", voicemail / "again");
    fs::create_symlink(mTree->root / "unmounted" / "old.wav", disk / "admin" / "101" / "old.wav");
    fs::create_symlink(mTree->root / "unmounted" / "acme", voicemail / "acme");
    fs::create_symlink("loop-b", voicemail / "loop-a");
    fs::create_symlink("loop-a", voicemail / "loop-b");
    const auto config = mTree->config();
    Scheduler scheduler(config, nullptr, &mTree->services());
    ASSERT_EQ(scheduler.init(), SchedulerCode::Ok);
    scheduler.run();

    ASSERT_EQ(scheduler.backup({"dangling", {true, false, true, false, false, false}}), SchedulerCode::Ok);
    ASSERT_TRUE(waitFor([&] { return scheduler.listBackupFiles().size() == 1; }, 90s)) << log.text();
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 30s));
    scheduler.stop();
    {
        std::vector<std::string> files;
        voicemailEntries(mTree->data / "backup" / "dangling.zip", files);
        EXPECT_EQ(files, (std::vector<std::string>{
                             "data/voicemail/admin/100/msg1.wav", "data/voicemail/admin/101/msg2.wav",
                             "data/voicemail/again/100/msg1.wav", "data/voicemail/again/101/msg2.wav"}));
    }
    const auto text = log.text();
    const auto count = [&](const std::string& needle) {
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
            ++found;
        }
        return found;
    };
    const std::string warning = " is a link to nothing; left out of the archive.";
    EXPECT_EQ(count(warning), 4U) << text;
    for (const char* name : {"acme", "loop-a", "loop-b"}) {
        EXPECT_EQ(count("Backup: " + (voicemail / name).string() + warning), 1U) << name << "\n" << text;
    }
    EXPECT_EQ(count("Backup: " + (voicemail / "admin" / "101" / "old.wav").string() + warning) +
                  count("Backup: " + (voicemail / "again" / "101" / "old.wav").string() + warning),
              1U)
        << text;
}

/// A tenant's voicemail folder moved to another disk and linked in place, with a link
/// from there back up to the voicemail folder and a dangling link beside it: the backup
/// keeps the tenant's messages under the link's name and finishes, and the restore puts
/// them back as a plain folder, leaving the files on the other disk alone.
TEST_F(SchedulerPartialInstall, linkedVoicemailFolderIsBackedUpAndRestoredAsAFolder)
{
    LogCapture log;
    const auto voicemail = mTree->data / "voicemail";
    const auto disk = moveAdminVoicemailToOtherDisk();
    fs::create_directory_symlink(voicemail, disk / "admin" / "100" / "up");
    fs::create_symlink(mTree->root / "unmounted" / "acme", voicemail / "acme");
    const auto config = mTree->config();
    Scheduler scheduler(config, nullptr, &mTree->services());
    ASSERT_EQ(scheduler.init(), SchedulerCode::Ok);
    scheduler.run();

    ASSERT_EQ(scheduler.backup({"linked", {true, false, true, false, false, false}}), SchedulerCode::Ok);
    ASSERT_TRUE(waitFor([&] { return scheduler.listBackupFiles().size() == 1; }, 90s)) << log.text();
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 30s));
    {
        std::vector<std::string> files;
        voicemailEntries(mTree->data / "backup" / "linked.zip", files);
        EXPECT_EQ(files, (std::vector<std::string>{"data/voicemail/admin/100/msg1.wav",
                                                   "data/voicemail/admin/101/msg2.wav"}));
    }

    writeFile(disk / "admin" / "100" / "msg1.wav", "RIFF after the backup");
    ASSERT_EQ(scheduler.restore("linked"), SchedulerCode::Ok);
    const std::string done = "Restore of " + (mTree->data / "backup" / "linked.zip").string() + " ended: Ok.";
    ASSERT_TRUE(waitFor([&] { return log.text().find(done) != std::string::npos; }, 120s)) << log.text();
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 30s));
    scheduler.stop();
    EXPECT_EQ(fs::symlink_status(voicemail / "admin").type(), fs::file_type::directory);
    EXPECT_EQ(readFile(voicemail / "admin" / "100" / "msg1.wav"), "RIFF message one");
    EXPECT_EQ(readFile(voicemail / "admin" / "101" / "msg2.wav"), "RIFF message two");
    EXPECT_FALSE(fs::exists(fs::symlink_status(voicemail / "acme")));
    EXPECT_EQ(readFile(disk / "admin" / "100" / "msg1.wav"), "RIFF after the backup");
    EXPECT_EQ(readFile(disk / "admin" / "101" / "msg2.wav"), "RIFF message two");
    EXPECT_TRUE(fs::is_empty(config.workRoot));
}

/// A voicemail deleted while the backup runs, after its folder was listed and before
/// its file is read: the backup leaves it out and keeps the rest. The scheduler program
/// runs with the test shim, which removes the second message when the first is opened.
TEST_F(SchedulerPartialInstall, voicemailDeletedDuringTheBackupIsLeftOut)
{
    const auto voicemail = mTree->data / "voicemail";
    const auto gone = voicemail / "admin" / "101" / "msg2.wav";
    mTree->startScheduler({"--service"}, {"LD_PRELOAD=" + kTestShim.string(),
                                          "VT_TEST_OPEN_UNLINK=/voicemail/admin/100/msg1.wav=" + gone.string()});
    ASSERT_FALSE(HasFatalFailure());
    const auto stub = mTree->client();
    const auto reply = requestBackup(*stub, "vanished", true);
    ASSERT_EQ(reply.retcode(), 0u) << reply.description();
    const auto archive = mTree->data / "backup" / "vanished.zip";
    ASSERT_TRUE(waitFor(
        [&] {
            return fs::exists(archive) || mTree->schedulerLog().find("Perform backup failed") != std::string::npos;
        },
        90s))
        << mTree->schedulerLog();
    EXPECT_EQ(mTree->schedulerLog().find("Perform backup failed"), std::string::npos) << mTree->schedulerLog();
    EXPECT_FALSE(fs::exists(gone)) << "the shim did not remove the message";
    ASSERT_TRUE(fs::exists(archive));
    std::vector<std::string> files;
    voicemailEntries(archive, files);
    EXPECT_EQ(files, std::vector<std::string>{"data/voicemail/admin/100/msg1.wav"});
}

} // namespace
