#include "VtTestPaths.hpp"
#include "scheduler/Backup.hpp"
#include "scheduler/BackupStore.hpp"
#include "scheduler/ServiceControl.hpp"
#include "scheduler/tests/SchedulerHarness.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

using namespace Vantrel::scheduler;
using namespace Vantrel::scheduler::test;
using namespace std::chrono_literals;
namespace Common = Vantrel::CommonServer;

/// Built beside this test; preloaded into the scheduler program, it fails one rename.
const fs::path kRenameShim = fs::path(VT_BINARY_DIR) / "scheduler" / "tests" / "scheduler_rename_shim.so";

/// Every file and folder below `folder` but the ones a restore may rightly touch (the
/// logs, the archives, the work folders, the store): type, mode, inode and content, so
/// that a copy put back in place of a moved original shows as a change.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    static const std::vector<std::string> kSkipped = {"data/log", "data/backup", "data/work", "bin/checkpoint.json"};
    std::map<std::string, std::string> out;
    for (const char* top : {"bin", "data"}) {
        for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
            const auto relative = fs::relative(it->path(), root).string();
            if (std::find(kSkipped.begin(), kSkipped.end(), relative) != kSkipped.end()) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat info {};
            EXPECT_EQ(::lstat(it->path().c_str(), &info), 0) << relative;
            std::string value = std::to_string(info.st_mode) + " inode " + std::to_string(info.st_ino);
            if (S_ISREG(info.st_mode)) {
                value += " " + readFile(it->path());
            }
            out[relative] = value;
        }
    }
    return out;
}

/// Names a rollback must not leave behind anywhere in the tree.
std::vector<std::string> leftOvers(const fs::path& root)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name.find("_old") != std::string::npos || name.find("shadow") != std::string::npos ||
            name.find("aside") != std::string::npos || name.rfind("restore-", 0) == 0) {
            out.push_back(fs::relative(entry.path(), root).string());
        }
    }
    return out;
}

/// A restore through the scheduler program, with the stub services under the
/// supervisor, of an archive made before the live data changed; the restore fails
/// after the services were stopped and files were moved.
class RestoreRollback : public testing::Test {
protected:
    void SetUp() override
    {
        auto server = vt::testing::PgServer::fromEnvironment();
        ASSERT_TRUE(server) << "VT_PG_PORT is not set: run through scripts/test.sh";
        ASSERT_TRUE(fs::is_regular_file(kRenameShim)) << kRenameShim << " is not built";
        mServer = *server;
        mDb = std::make_unique<vt::testing::PgTestDatabase>(*server, "schedrb");
        mTree = std::make_unique<InstalledTree>(*server, mDb->name());
        execute(mDb->connectionString(),
                "INSERT INTO tenant(name) VALUES ('acme');"
                "INSERT INTO voicemail(id_tenant, tenant_id, receiver_ext_id, unique_id, post_time) "
                "  SELECT id_tenant, name, '100', 'vm-' || i, '2026-05-01 10:00' FROM tenant, generate_series(1, 20) i "
                "  WHERE name = 'acme';"
                "INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, start_time) "
                "  SELECT 'acme', 'call-' || i, '100', '101', '2026-05-01 10:00' FROM generate_series(1, 50) i;");
        makeArchive();
        mAtBackup = tableChecksums(mDb->connectionString());
        mArchivedConference = readFile(mTree->bin / "VantConferenceServerConfig.json");

        // The live state moves on, so that the archive's copy and the live one differ.
        execute(mDb->connectionString(), "INSERT INTO tenant(name) VALUES ('newco');");
        writeFile(mTree->bin / "VantConferenceServerConfig.json", R"({"rooms":["changed"]})");
        writeFile(mTree->data / "media" / "hold.wav", "RIFF new hold");
        writeFile(mTree->data / "voicemail" / "admin" / "100" / "msg1.wav", "RIFF replaced");
        writeFile(mTree->data / "voicemail" / "admin" / "100" / "live-only.wav", "RIFF live only");
        fs::create_directories(mTree->data / "callqueue" / "empty-since");
        mTree->startServices();
    }

    void TearDown() override
    {
        mTree.reset();
        mDb.reset();
        if (!mRole.empty()) {
            try {
                execute(mServer.connectionString("postgres"), "DROP ROLE IF EXISTS \"" + mRole + "\"");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "role " << mRole << " cannot be dropped: " << e.what();
            }
        }
    }

    /// Every part the tree has, made by the backup itself and listed in "checkpoint.json".
    void makeArchive()
    {
        const auto params = mTree->backupParams(mTree->data / "backup", "good.zip", {true, true, true, false, true, false});
        Vantrel::maintain::Backup backup(params);
        ASSERT_EQ(backup.run(), Vantrel::maintain::BackupResult::Ok);
        StoreContent content;
        content.backupPath = params.backupFolder.string() + "/";
        BackupFileRecord record;
        record.filename = content.backupPath + "good.zip";
        record.fileVersion = "8.2.5875";
        record.backupTime = "2026-05-01 02:00:00";
        content.files.emplace(record.filename, record);
        ASSERT_EQ(writeStore(mTree->bin / "checkpoint.json", content), StoreResult::Ok);
    }

    /// The scheduler with its client, made while "server.crt" is in place.
    void startScheduler(const std::vector<std::string>& environment = {})
    {
        mTree->startScheduler({"--service"}, environment);
        mStub = mTree->client();
    }

    void restore()
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        RestoreReq request;
        request.set_backupfilename("good.zip");
        Common::ServerRep reply;
        ASSERT_TRUE(mStub->Restore(&context, request, &reply).ok());
        ASSERT_EQ(reply.retcode(), 0u) << reply.description();
    }

    std::string status()
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 5s);
        StatusReq request;
        StatusRep reply;
        return mStub->Status(&context, request, &reply).ok() ? reply.status() : "";
    }

    std::string logText() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(mTree->data / "log")) {
            if (entry.path().filename().string().rfind("scheduler", 0) == 0) {
                text += readFile(entry.path());
            }
        }
        return text;
    }

    /// Runs a restore that fails with `code` and checks that everything is as it was.
    void restoreFailsAndChangesNothing(int code, const std::string& cause)
    {
        const auto files = snapshot(mTree->root);
        const auto tables = tableChecksums(mDb->connectionString());
        const auto seen = mTree->serviceEvents().size();

        restore();
        const std::string failed = "Perform restore failed. Error code = " + std::to_string(code) + ".";
        ASSERT_TRUE(waitFor([&] { return logText().find(failed) != std::string::npos; }, 120s)) << logText();
        ASSERT_TRUE(waitFor([&] { return status() == "LISTEN"; }, 30s));
        EXPECT_NE(logText().find(cause), std::string::npos) << cause << "\n" << logText();

        EXPECT_EQ(snapshot(mTree->root), files);
        EXPECT_EQ(leftOvers(mTree->root), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(mTree->data / "work" / "scheduler"));
        EXPECT_EQ(tableChecksums(mDb->connectionString()), tables);
        EXPECT_FALSE(databaseExists(mServer, mDb->name() + "_shadow"));
        EXPECT_FALSE(databaseExists(mServer, mDb->name() + "_old"));
        // The live database still takes writes.
        execute(mDb->connectionString(), "INSERT INTO tenant(name) VALUES ('after-failure');"
                                         "DELETE FROM tenant WHERE name = 'after-failure';");

        // Stopped in stop order, then every one started again.
        std::vector<std::string> expectedStops;
        for (const auto& key : stopOrderKeys()) {
            expectedStops.push_back("stop " + key);
        }
        std::vector<std::string> expectedStarts;
        for (const auto& key : startOrderKeys()) {
            expectedStarts.push_back("start " + key);
        }
        const auto total = seen + expectedStops.size() + expectedStarts.size();
        EXPECT_TRUE(waitFor([&] { return mTree->serviceEvents().size() >= total; }, 30s));
        const auto events = mTree->serviceEvents();
        ASSERT_EQ(events.size(), total);
        const auto firstStart = events.begin() + static_cast<long>(seen + expectedStops.size());
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(seen), firstStart), expectedStops);
        std::vector<std::string> starts(firstStart, events.end());
        std::sort(starts.begin(), starts.end());
        std::sort(expectedStarts.begin(), expectedStarts.end());
        EXPECT_EQ(starts, expectedStarts);
        EXPECT_TRUE(waitFor([&] { return mTree->allServicesRunning(); }, 30s));
    }

    /// A restore that goes through brings the archive's state.
    void restoreSucceeds()
    {
        restore();
        ASSERT_TRUE(waitFor([&] { return logText().find("good.zip ended: Ok.") != std::string::npos; }, 120s))
            << logText();
        ASSERT_TRUE(waitFor([&] { return status() == "LISTEN"; }, 30s));
        EXPECT_EQ(tableChecksums(mDb->connectionString()), mAtBackup);
        EXPECT_EQ(readFile(mTree->bin / "VantConferenceServerConfig.json"), mArchivedConference);
        EXPECT_EQ(readFile(mTree->data / "media" / "hold.wav"), "RIFF hold");
        EXPECT_EQ(readFile(mTree->data / "voicemail" / "admin" / "100" / "msg1.wav"), "RIFF message one");
        EXPECT_FALSE(fs::exists(mTree->data / "voicemail" / "admin" / "100" / "live-only.wav"));
        EXPECT_EQ(leftOvers(mTree->root), std::vector<std::string>{});
        EXPECT_FALSE(databaseExists(mServer, mDb->name() + "_old"));
        EXPECT_TRUE(waitFor([&] { return mTree->allServicesRunning(); }, 30s));
    }

    vt::testing::PgServer mServer;
    std::unique_ptr<vt::testing::PgTestDatabase> mDb;
    std::unique_ptr<InstalledTree> mTree;
    std::map<std::string, std::string> mAtBackup;
    std::string mArchivedConference;
    std::string mRole;
    std::unique_ptr<SchedulerRPC::Stub> mStub;
};

struct MoveFailure {
    const char* label;
    const char* marker;   // the first rename of a path ending with it fails
    int error;
    const char* logged;   // the restore's line names the path and the step
};
std::ostream& operator<<(std::ostream& out, const MoveFailure& row)
{
    return out << row.label;
}

class MoveFailureTable : public RestoreRollback, public testing::WithParamInterface<MoveFailure> {};

/// A rename that fails at the first, a middle or the last move of the restore: every
/// file and folder moved so far goes back (the same inodes, byte for byte), the result
/// is -13, and the next restore of the same archive goes through.
TEST_P(MoveFailureTable, movesAreUndoneAndTheNextRestoreGoesThrough)
{
    const auto& row = GetParam();
    startScheduler({"LD_PRELOAD=" + kRenameShim.string(),
                                          std::string("VT_TEST_RENAME_FAIL=") + row.marker,
                                          "VT_TEST_RENAME_ERRNO=" + std::to_string(row.error)});
    ASSERT_FALSE(HasFatalFailure());
    restoreFailsAndChangesNothing(-13, std::string(row.logged) + ": " + std::strerror(row.error));
    ASSERT_FALSE(HasFailure()) << "the next restore needs a tree the rollback put back";
    restoreSucceeds();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MoveFailureTable,
    testing::Values(
        MoveFailure{"systemIniMovedAside", "bin/system.ini", EACCES, "/bin/system.ini cannot be moved aside"},
        MoveFailure{"serverKeyPutInPlace", "files/server.key", EXDEV, "/bin/server.key cannot be put in place"},
        MoveFailure{"mediaMovedAside", "data/media", EACCES, "/data/media cannot be moved aside"},
        MoveFailure{"voicemailPutInPlace", "files/data/voicemail", EXDEV,
                    "/data/voicemail cannot be put in place"}),
    [](const testing::TestParamInfo<MoveFailure>& info) { return std::string(info.param.label); });

/// The scheduler connects as a role that may make databases but does not own the live
/// one: everything up to the swap succeeds, the rename of the live database is refused,
/// and every file moved already goes back (-8). Once the role owns it, the restore goes through.
TEST_F(RestoreRollback, swapRefusedUndoesTheMoves)
{
    mRole = mDb->name() + "_restorer";
    {
        pqxx::connection db(mServer.connectionString("postgres"));
        pqxx::nontransaction tx(db);
        tx.exec("CREATE ROLE " + tx.quote_name(mRole) + " LOGIN CREATEDB PASSWORD " + tx.quote(mServer.password));
    }
    auto ini = readFile(mTree->bin / "system.ini");
    const auto user = ini.find("DbUser=" + mServer.user + "\n");
    ASSERT_NE(user, std::string::npos);
    ini.replace(user, 7 + mServer.user.size(), "DbUser=" + mRole);
    writeFile(mTree->bin / "system.ini", ini);
    startScheduler();
    ASSERT_FALSE(HasFatalFailure());

    restoreFailsAndChangesNothing(-8, "must be owner of database");
    ASSERT_FALSE(HasFailure()) << "the next restore needs a tree the rollback put back";

    {
        pqxx::connection db(mServer.connectionString("postgres"));
        pqxx::nontransaction tx(db);
        tx.exec("ALTER DATABASE " + tx.quote_name(mDb->name()) + " OWNER TO " + tx.quote_name(mRole));
    }
    restoreSucceeds();
}

/// Where a restore is ended by SIGKILL, and what the next start must find.
struct KillPoint {
    const char* label;
    const char* marker;   // killed after the rename naming it, or before the open of it
    bool restoreStands;   // the database swap was complete: the archive's state stays
};
std::ostream& operator<<(std::ostream& out, const KillPoint& row)
{
    return out << row.label;
}

class KillTable : public RestoreRollback, public testing::WithParamInterface<KillPoint> {};

/// A restore killed while the live files are moved aside: the next start puts every one
/// back (the same inodes), or keeps the archive's when the databases were swapped
/// already, empties the work folder, and the next restore goes through.
TEST_P(KillTable, theNextStartRecoversTheMovedFiles)
{
    const auto& row = GetParam();
    startScheduler({"LD_PRELOAD=" + kRenameShim.string(), std::string("VT_TEST_KILL=") + row.marker});
    ASSERT_FALSE(HasFatalFailure());
    const auto files = snapshot(mTree->root);
    const auto tables = tableChecksums(mDb->connectionString());

    restore();
    ASSERT_TRUE(waitFor([&] { return !mTree->schedulerRunning(); }, 120s)) << logText();
    EXPECT_EQ(logText().find("ended:"), std::string::npos) << logText();
    startScheduler();
    ASSERT_FALSE(HasFatalFailure());

    if (row.restoreStands) {
        EXPECT_EQ(tableChecksums(mDb->connectionString()), mAtBackup);
        EXPECT_EQ(readFile(mTree->bin / "VantConferenceServerConfig.json"), mArchivedConference);
        EXPECT_EQ(readFile(mTree->data / "media" / "hold.wav"), "RIFF hold");
        EXPECT_FALSE(fs::exists(mTree->data / "voicemail" / "admin" / "100" / "live-only.wav"));
    } else {
        EXPECT_EQ(snapshot(mTree->root), files);
        EXPECT_EQ(tableChecksums(mDb->connectionString()), tables);
    }
    EXPECT_EQ(leftOvers(mTree->root), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(mTree->data / "work" / "scheduler"));
    ASSERT_FALSE(HasFailure()) << "the next restore needs a recovered tree";

    // The services the killed run had stopped are started by hand.
    for (const auto& key : startOrderKeys()) {
        ASSERT_EQ(mTree->services().start(key, {}), Vantrel::platform::ServiceResult::Ok) << key;
    }
    ASSERT_TRUE(waitFor([&] { return mTree->allServicesRunning(); }, 30s));
    restoreSucceeds();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KillTable,
    testing::Values(KillPoint{"systemIniMovedAside", "aside/0", false},
                    KillPoint{"mediaPutInPlace", "files/data/media", false},
                    KillPoint{"voicemailPutInPlace", "files/data/voicemail", false},
                    KillPoint{"swapDoneButNotRecorded", "/swapped", true}),
    [](const testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.label); });

/// The cache cannot be flushed after the swap (Redis refuses the database index): the
/// restore stays in place and the services run again, but the run reports -14.
TEST_F(RestoreRollback, cacheThatCannotBeFlushedFailsTheRestore)
{
    auto ini = readFile(mTree->bin / "system.ini");
    const auto db = ini.find("RedisDb=" + std::to_string(kRedisDb) + "\n");
    ASSERT_NE(db, std::string::npos);
    ini.replace(db, 8 + std::to_string(kRedisDb).size(), "RedisDb=999");
    writeFile(mTree->bin / "system.ini", ini);
    startScheduler();
    ASSERT_FALSE(HasFatalFailure());

    restore();
    ASSERT_TRUE(waitFor([&] { return logText().find("good.zip ended:") != std::string::npos; }, 120s)) << logText();
    EXPECT_NE(logText().find("Perform restore failed. Error code = -14."), std::string::npos) << logText();
    EXPECT_NE(logText().find("the cache cannot be flushed"), std::string::npos) << logText();
    EXPECT_EQ(tableChecksums(mDb->connectionString()), mAtBackup);
    EXPECT_EQ(readFile(mTree->bin / "VantConferenceServerConfig.json"), mArchivedConference);
    EXPECT_TRUE(waitFor([&] { return mTree->allServicesRunning(); }, 30s));
}

} // namespace
