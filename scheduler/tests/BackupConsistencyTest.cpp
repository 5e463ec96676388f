#include "VtTestPaths.hpp"
#include "scheduler/Backup.hpp"
#include "scheduler/ToolRunner.hpp"
#include "scheduler/Unzipper.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace {

using namespace Vantrel::scheduler;
using namespace Vantrel::scheduler::test;
using namespace std::chrono_literals;

const fs::path kLinkShim = fs::path(VT_BINARY_DIR) / "scheduler" / "tests" / "scheduler_rename_shim.so";

/// One more call of tenant "late", each in an hour of its own, so that the core's hourly
/// counts (cdr_hour, kept by a trigger) name each call the call records hold.
constexpr const char* kLateCall =
    "INSERT INTO cdr_detail(tenant_id, call_id, start_time) "
    "SELECT 'late', 'late-' || n, timestamp '2026-06-01 00:00' + n * interval '1 hour' "
    "FROM (SELECT count(*) AS n FROM cdr_detail WHERE tenant_id = 'late') c;\n";

/// Lines of `text` that start with `prefix`.
std::size_t linesStartingWith(const std::string& text, const std::string& prefix)
{
    std::istringstream in(text);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

/// A backup's archive against the test's database while the database or the backup
/// folder misbehaves.
class SchedulerBackupConsistency : public testing::Test {
protected:
    void SetUp() override
    {
        auto server = vt::testing::PgServer::fromEnvironment();
        ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
        mDb = std::make_unique<vt::testing::PgTestDatabase>(*server, "schedsnap");
        mTree = std::make_unique<InstalledTree>(*server, mDb->name());
        execute(mDb->connectionString(),
                "INSERT INTO tenant(name) VALUES ('acme');"
                "INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, start_time) "
                "  SELECT 'acme', 'call-' || i, '100', '101', '2026-05-01 10:00' FROM generate_series(1, 50) i;");
    }

    /// The data rows of `table` in the directory-format dump `folder`, as pg_restore writes them.
    std::string dumpedRows(const fs::path& folder, const std::string& table)
    {
        const auto out = mTree->root / ("rows-" + table + ".sql");
        Vantrel::maintain::ToolOutcome outcome;
        const Vantrel::maintain::ToolCommand command{(mTree->config().pgBinDir / "pg_restore").string(),
                                                     {"--data-only", "--table=" + table, "--file=" + out.string(),
                                                      folder.string()},
                                                     {},
                                                     60s};
        EXPECT_EQ(runTool(command, outcome), Vantrel::maintain::ToolResult::Ok) << outcome.errorText;
        return readFile(out);
    }

    std::unique_ptr<vt::testing::PgTestDatabase> mDb;
    std::unique_ptr<InstalledTree> mTree;
};

/// A writer adds a call after every pg_dump run (the tool is wrapped), as calls go on
/// while a backup runs: the core's hourly counts and the call records of the archive
/// still tell of the same calls.
TEST_F(SchedulerBackupConsistency, dumpsShowOneStateWhileCallsAreWritten)
{
    const auto config = mTree->config();
    const auto tools = mTree->root / "tools";
    fs::create_directories(tools);
    writeFile(tools / "late.sql", kLateCall);
    writeFile(tools / "connection", mDb->connectionString());
    writeFile(tools / "pg_dump", "#!/bin/sh\n\"" + (config.pgBinDir / "pg_dump").string() + "\" \"$@\" || exit $?\n" +
                                     "exec \"" + (config.pgBinDir / "psql").string() +
                                     "\" -X -q -v ON_ERROR_STOP=1 -f \"" + (tools / "late.sql").string() +
                                     "\" \"$(cat \"" + (tools / "connection").string() + "\")\"\n");
    fs::permissions(tools / "pg_dump", fs::perms::owner_all);

    auto params = mTree->backupParams(mTree->root / "made", "moving.zip", {true, false, true, false, true, false});
    params.pgBinDir = tools;
    Vantrel::maintain::Backup backup(params);
    ASSERT_EQ(backup.run(), Vantrel::maintain::BackupResult::Ok);
    ASSERT_EQ(queryOne(mDb->connectionString(), "SELECT count(*) FROM cdr_detail WHERE tenant_id = 'late'"), "4")
        << "the writer ran after each of the four dumps";

    const auto unpacked = mTree->root / "unpacked";
    fs::create_directories(unpacked);
    zipper::Unzipper reader;
    ASSERT_EQ(reader.open(backup.archivePath()), zipper::ZipResult::Ok);
    ASSERT_EQ(reader.extract(unpacked), zipper::ZipResult::Ok);
    reader.close();
    const auto hours = dumpedRows(unpacked / "phone_system_core" / "data", "cdr_hour");
    const auto calls = dumpedRows(unpacked / "call_history_records" / "data", "cdr_detail");
    ASSERT_EQ(linesStartingWith(calls, "acme\t"), 50U) << calls;
    EXPECT_EQ(linesStartingWith(hours, "late\t"), linesStartingWith(calls, "late\t"))
        << "the core's counts and the call records disagree\n" << hours << calls;
}

struct LinkFailure {
    const char* label;
    int error;        // of every link() into the backup folder
    int renameError;  // 0, or of the first rename to the archive's name
    bool killed;      // the program is killed once the archive's name appears
    int code;         // 0: the backup is made, else its "Error code = N."
};
std::ostream& operator<<(std::ostream& out, const LinkFailure& c)
{
    return out << c.label;
}

class SchedulerBackupWithoutLinks : public SchedulerBackupConsistency,
                                    public testing::WithParamInterface<LinkFailure> {
protected:
    /// The names in the backup folder.
    std::vector<fs::path> backupFolderNames() const
    {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(mTree->data / "backup")) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    /// Whether `archive` is a finished archive: "filedesc.json" last, every entry readable.
    void expectComplete(const fs::path& archive)
    {
        zipper::Unzipper reader;
        ASSERT_EQ(reader.open(archive), zipper::ZipResult::Ok) << fs::file_size(archive) << " bytes";
        std::vector<zipper::ZipEntry> entries;
        ASSERT_EQ(reader.entries(entries), zipper::ZipResult::Ok);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().name, "filedesc.json");
        EXPECT_EQ(reader.extract(mTree->root / "unpacked"), zipper::ZipResult::Ok) << "every entry reads back";
    }
};

/// A backup folder on a file system without hard links (FAT, some network shares): the
/// scheduler program runs with the test shim, which fails every link to the archive.
/// The finished archive is renamed into place instead, without replacing a file of its
/// name, or copied where such a rename is unknown; any other error still fails the
/// backup and leaves nothing behind. A run killed as the archive's name appears leaves
/// the whole archive under it, never a part.
TEST_P(SchedulerBackupWithoutLinks, archiveIsPutInPlaceWhole)
{
    const auto& row = GetParam();
    mTree->startServices();
    std::vector<std::string> environment{"LD_PRELOAD=" + kLinkShim.string(), "VT_TEST_LINK_FAIL=/nolinks.zip",
                                         "VT_TEST_LINK_ERRNO=" + std::to_string(row.error)};
    if (row.renameError != 0) {
        environment.push_back("VT_TEST_RENAME_FAIL=/nolinks.zip");
        environment.push_back("VT_TEST_RENAME_ERRNO=" + std::to_string(row.renameError));
    }
    if (row.killed) {
        environment.push_back("VT_TEST_KILL_CREATED=/nolinks.zip");
    }
    mTree->startScheduler({"--service"}, environment);
    ASSERT_FALSE(HasFatalFailure());
    const auto stub = mTree->client();
    const auto reply = requestBackup(*stub, "nolinks", true);
    ASSERT_EQ(reply.retcode(), 0u) << reply.description();
    const auto archive = mTree->data / "backup" / "nolinks.zip";
    ASSERT_TRUE(waitFor(
        [&] {
            const auto log = mTree->schedulerLog();
            return log.find("Backup " + archive.string() + " made.") != std::string::npos ||
                   log.find("Perform backup failed") != std::string::npos || !mTree->schedulerRunning();
        },
        90s))
        << mTree->schedulerLog();
    if (row.killed) {
        ASSERT_TRUE(waitFor([&] { return !mTree->schedulerRunning(); }, 10s)) << mTree->schedulerLog();
        EXPECT_EQ(mTree->schedulerLog().find("Perform backup failed"), std::string::npos) << mTree->schedulerLog();
        // The next start removes what the killed run left unfinished.
        mTree->startScheduler();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(backupFolderNames(), std::vector<fs::path>{"nolinks.zip"});
        expectComplete(archive);
        return;
    }
    if (row.code != 0) {
        EXPECT_NE(mTree->schedulerLog().find("Perform backup failed. Error code = " + std::to_string(row.code) + "."),
                  std::string::npos)
            << mTree->schedulerLog();
        EXPECT_TRUE(backupFolderNames().empty()) << "no archive, no temporary file";
        return;
    }
    EXPECT_EQ(mTree->schedulerLog().find("Perform backup failed"), std::string::npos) << mTree->schedulerLog();
    EXPECT_EQ(backupFolderNames(), std::vector<fs::path>{"nolinks.zip"}) << "the temporary archive is removed";
    expectComplete(archive);
    EXPECT_NE(readFile(mTree->bin / "checkpoint.json").find(archive.string()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SchedulerBackupWithoutLinks,
    testing::Values(LinkFailure{"notPermitted", EPERM, 0, false, 0}, LinkFailure{"crossDevice", EXDEV, 0, false, 0},
                    LinkFailure{"notSupported", ENOTSUP, 0, false, 0}, LinkFailure{"tooManyLinks", EMLINK, 0, false, 0},
                    LinkFailure{"ioError", EIO, 0, false, 3},
                    // A file system that knows no rename without replacing gets a copy.
                    LinkFailure{"noReplaceUnknown", EPERM, EINVAL, false, 0},
                    LinkFailure{"renameFails", EPERM, EIO, false, 3},
                    LinkFailure{"killedAsPutInPlace", EPERM, 0, true, 0}),
    [](const testing::TestParamInfo<LinkFailure>& info) { return std::string(info.param.label); });

} // namespace
