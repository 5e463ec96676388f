#include "scheduler/Backup.hpp"
#include "scheduler/Scheduler.hpp"
#include "scheduler/Unzipper.hpp"
#include "scheduler/Zipper.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Vantrel::scheduler;
using namespace Vantrel::scheduler::test;
using namespace std::chrono_literals;

void truncateHalf(const fs::path& file)
{
    fs::resize_file(file, fs::file_size(file) / 2);
}

fs::path largestDataFile(const fs::path& folder)
{
    fs::path largest;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "toc.dat" &&
            (largest.empty() || fs::file_size(entry.path()) > fs::file_size(largest))) {
            largest = entry.path();
        }
    }
    return largest;
}

struct FailureCase {
    const char* label;
    bool restore;                                   // else a backup
    std::function<void(const fs::path&)> mutate;   // on the unpacked archive
    int code;                                       // in "Error code = N."
    const char* stubborn = "";
    bool tinyTimeLimit = false;
    bool wrongPassword = false;
    bool folderForCertificate = false;
    bool notAZip = false;
    bool badCrc = false;
    bool noServerKey = false;
};
std::ostream& operator<<(std::ostream& out, const FailureCase& c)
{
    return out << c.label;
}

/// Each row fails one backup or restore through the scheduler's core, with the stub
/// services under the supervisor and the test's database, and then checks that nothing
/// changed: every table, the services, no shadow or old database, no work folder.
class SchedulerFailureTable : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override
    {
        auto server = vt::testing::PgServer::fromEnvironment();
        ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
        mServer = *server;
        mDb = std::make_unique<vt::testing::PgTestDatabase>(*server, "schedfail");
        mTree = std::make_unique<InstalledTree>(*server, mDb->name());
        execute(mDb->connectionString(),
                "INSERT INTO tenant(name) VALUES ('acme');"
                "INSERT INTO voicemail(id_tenant, tenant_id, receiver_ext_id, unique_id, post_time) "
                "  SELECT id_tenant, name, '100', 'vm-' || i, '2026-05-01 10:00' FROM tenant, generate_series(1, 200) i "
                "  WHERE name = 'acme';"
                "INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, start_time) "
                "  SELECT 'acme', 'call-' || i, '100', '101', '2026-05-01 10:00' FROM generate_series(1, 2000) i;");
        mTree->startServices(GetParam().stubborn);
    }

    /// A good archive of every part made by the backup itself, then changed by the row.
    void makeArchive(const FailureCase& row, const fs::path& target)
    {
        Vantrel::maintain::Backup backup(mTree->backupParams(mTree->root / "made", "good.zip",
                                                             {true, true, true, false, true, false}));
        ASSERT_EQ(backup.run(), Vantrel::maintain::BackupResult::Ok);
        if (row.notAZip) {
            writeFile(target, "this is not a zip archive\n");
            return;
        }
        const auto unpacked = mTree->root / "unpacked";
        fs::create_directories(unpacked);
        zipper::Unzipper reader;
        ASSERT_EQ(reader.open(backup.archivePath()), zipper::ZipResult::Ok);
        ASSERT_EQ(reader.extract(unpacked), zipper::ZipResult::Ok);
        reader.close();
        if (row.mutate) {
            row.mutate(unpacked);
        }
        zipper::Zipper writer;
        ASSERT_EQ(writer.open(target), zipper::ZipResult::Ok);
        ASSERT_EQ(writer.addFolder(unpacked, ""), zipper::ZipResult::Ok);
        ASSERT_EQ(writer.close(), zipper::ZipResult::Ok);
        if (row.badCrc) {
            auto bytes = readFile(target);
            const auto central = bytes.find(std::string("PK\x01\x02", 4));
            const auto local = bytes.find(std::string("PK\x03\x04", 4));
            bytes[local + 14] = static_cast<char>(bytes[local + 14] ^ 0x21);
            bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 0x21);
            writeFile(target, bytes);
        }
    }

    vt::testing::PgServer mServer;
    std::unique_ptr<vt::testing::PgTestDatabase> mDb;
    std::unique_ptr<InstalledTree> mTree;
};

TEST_P(SchedulerFailureTable, failsWithItsCodeAndChangesNothing)
{
    const auto& row = GetParam();
    LogCapture log;
    auto config = mTree->config();
    const fs::path backupFolder = mTree->data / "backup";
    if (row.restore) {
        fs::create_directories(backupFolder);
        makeArchive(row, backupFolder / "bad.zip");
        StoreContent content;
        content.backupPath = backupFolder.string() + "/";
        BackupFileRecord record;
        record.filename = content.backupPath + "bad.zip";
        record.fileVersion = "8.2.5875";
        record.backupTime = "2026-05-01 02:00:00";
        content.files.emplace(record.filename, record);
        ASSERT_EQ(writeStore(mTree->bin / "checkpoint.json", content), StoreResult::Ok);
    }
    if (row.tinyTimeLimit) {
        config.toolTimeLimit = 1ms;
    }
    if (row.wrongPassword) {
        config.db.password += "-wrong";
    }
    if (row.folderForCertificate) {
        fs::remove(mTree->bin / "server.crt");
        fs::create_directories(mTree->bin / "server.crt");
    }
    if (row.noServerKey) {
        fs::remove(mTree->bin / "server.key");
    }
    // Only the live folder has this file: a voicemail folder moved aside must come back.
    writeFile(mTree->data / "voicemail" / "admin" / "100" / "live-only.wav", "RIFF live only");
    const auto before = tableChecksums(mDb->connectionString());
    const auto eventsBefore = mTree->serviceEvents().size();
    Scheduler scheduler(config, nullptr, &mTree->services());
    ASSERT_EQ(scheduler.init(), SchedulerCode::Ok);
    scheduler.run();
    if (row.restore) {
        ASSERT_EQ(scheduler.restore("bad"), SchedulerCode::Ok);
    } else {
        ASSERT_EQ(scheduler.backup({"attempt", {true, true, true, false, true, false}}), SchedulerCode::Ok);
    }
    const std::string expected =
        std::string(row.restore ? "Perform restore failed" : "Perform backup failed") + ". Error code = " +
        std::to_string(row.code) + ".";
    ASSERT_TRUE(waitFor([&] { return log.text().find(expected) != std::string::npos; }, 90s)) << log.text();
    ASSERT_TRUE(waitFor([&] { return scheduler.status() == SchedulerStatus::Listen; }, 30s));
    scheduler.stop();

    EXPECT_EQ(tableChecksums(mDb->connectionString()), before);
    EXPECT_TRUE(mTree->allServicesRunning());
    EXPECT_FALSE(databaseExists(mServer, mDb->name() + "_shadow"));
    EXPECT_FALSE(databaseExists(mServer, mDb->name() + "_old"));
    EXPECT_TRUE(fs::is_empty(config.workRoot));
    if (row.restore) {
        // Whatever was stopped was started again, in start order after the stops.
        const auto events = mTree->serviceEvents();
        std::size_t stops = 0;
        std::size_t starts = 0;
        for (auto i = eventsBefore; i < events.size(); ++i) {
            (events[i].rfind("stop ", 0) == 0 ? stops : starts) += 1;
        }
        if (std::string(row.stubborn).empty()) {
            EXPECT_EQ(stops, starts);
        }
        EXPECT_EQ(readFile(mTree->data / "voicemail" / "admin" / "100" / "msg1.wav"), "RIFF message one");
        EXPECT_EQ(readFile(mTree->data / "voicemail" / "admin" / "100" / "live-only.wav"), "RIFF live only");
    } else {
        EXPECT_TRUE(scheduler.listBackupFiles().empty());
        EXPECT_TRUE(fs::is_empty(backupFolder)) << "no archive, no temporary file";
        EXPECT_EQ(readFile(mTree->bin / "checkpoint.json").find("attempt"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SchedulerFailureTable,
    testing::Values(
        FailureCase{"truncatedSchema", true, [](const fs::path& d) { truncateHalf(d / "schemas.sql"); }, -6},
        FailureCase{"truncatedCore", true,
                    [](const fs::path& d) { truncateHalf(largestDataFile(d / "phone_system_core" / "data")); }, -7},
        FailureCase{"truncatedVoicemails", true,
                    [](const fs::path& d) { truncateHalf(largestDataFile(d / "voicemails" / "data")); }, -12},
        FailureCase{"notAZip", true, {}, -2, "", false, false, false, true},
        FailureCase{"crcError", true, {}, -2, "", false, false, false, false, true},
        FailureCase{"noDescriptor", true, [](const fs::path& d) { fs::remove(d / "filedesc.json"); }, -11},
        FailureCase{"noCoreDump", true, [](const fs::path& d) { fs::remove_all(d / "phone_system_core"); }, -11},
        FailureCase{"serviceWillNotStop", true, {}, -4, "VantConfServer"},
        FailureCase{"pgRestorePastItsTimeLimit", true, {}, -6, "", true},
        FailureCase{"wrongDbPass", false, {}, 4, "", false, true},
        FailureCase{"folderWhereServerCrtShouldBe", false, {}, 6, "", false, false, true},
        // A restore refuses an archive without it: no such archive is reported made.
        FailureCase{"serverKeyMissing", false, {}, 6, "", false, false, false, false, false, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

} // namespace
