#pragma once

#include "scheduler/BackupStore.hpp"
#include "scheduler/DbSettings.hpp"
#include "platform/ServiceManager.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Vantrel::maintain {

/// Result codes of a restore; the values are part of the contract (the log shows them).
enum class [[nodiscard]] RestoreResult : int {
    Ok = 0,
    WorkFolderFailed = -1,
    UnpackFailed = -2,        ///< not a zip archive, a damaged or escaping entry, a CRC error
    CredentialsFailed = -3,   ///< the configuration files cannot be read or merged
    StopFailed = -4,
    ShadowFailed = -5,
    SchemaFailed = -6,
    CoreFailed = -7,
    SwapFailed = -8,
    UpgradeFailed = -9,
    StartFailed = -10,        ///< the restore is in place; a service did not start again
    ArchiveRefused = -11,     ///< no valid "filedesc.json", a newer version, missing core files
    PartFailed = -12,         ///< voicemails or call history could not be restored
    FilesFailed = -13,        ///< configuration files or data folders could not be moved
    CacheFailed = -14,        ///< the restore is in place; the cache could not be flushed
};

[[nodiscard]] const char* toString(RestoreResult result);

struct RestoreParams {
    std::filesystem::path archivePath;
    DbSettings db;
    std::filesystem::path pgBinDir = "/usr/lib/postgresql/15/bin";
    std::chrono::milliseconds toolTimeLimit{std::chrono::hours(1)};
    std::filesystem::path binFolder;
    std::filesystem::path dataFolder;
    std::filesystem::path workRoot;   ///< on the file system of binFolder and dataFolder
    std::string redisHost = "127.0.0.1";
    int redisPort = 0;                ///< 0: no cache to flush
    int redisDb = 0;
    std::string redisPassword;        ///< empty: no AUTH
    std::string runningVersion = kProductVersion;
    platform::ServiceManager* services = nullptr;   ///< not owned; nullptr: no services
};

/// The upgrade steps an archive of `version` needs, by name, in order. An empty version
/// (the backup found no single product row) needs every step: each can run again.
[[nodiscard]] std::vector<std::string> upgradeSteps(const std::string& version);

/// "system.ini" of an archive with this machine's connection keys (PBX.DbHost, DbPort,
/// DbPass, DbName, DbUser, RedisPort, RedisDb, RedisPassword) kept, so that a restore never
/// changes the database role's password nor points the services at another server. Keys
/// and sections are matched as the INI readers read them, blanks around them trimmed.
[[nodiscard]] std::string mergeSystemIni(const std::string& archiveText, const std::string& currentText);

/// Undoes the restores below workRoot that ended abruptly (the process killed, the machine
/// down) while the live files were moved aside: each work folder's journal names what was
/// moved, and the moved files and folders go back. A restore whose database swap was
/// complete stands, and a swap stopped between its two renames is undone. False when a
/// work folder could not be recovered (it then holds the only copies and must stay); a
/// recovered one is removed. `database` gives the connection settings, asked only when a
/// swap may have begun (the archive's "system.ini" is then in place).
/// Thread: the caller's, before any restore runs.
[[nodiscard]] bool recoverInterruptedRestores(const std::filesystem::path& workRoot,
                                              const std::function<bool(DbSettings&)>& database);

/// Puts a backup archive back in place. Order: unpack and check the archive, build the
/// shadow database "<name>_shadow" from its dumps (pg_restore --exit-on-error
/// --single-transaction) and upgrade it, all while the services still run; then stop the
/// services, replace the configuration files and data folders whole (the current ones
/// are moved aside), swap the databases by renames (live to "<name>_old", shadow to
/// live), flush the cache, start the services and only then drop "<name>_old". Any
/// failure before the swap is complete moves everything back, drops the shadow and
/// starts the services; no step drops the live database. Each move is journalled in the
/// work folder before it is made, so that a restore that ends abruptly is undone at the
/// next start (recoverInterruptedRestores).
/// Thread: the caller's (the scheduler's job thread); one object per restore.
/// Codes: RestoreResult.
class Restore {
public:
    explicit Restore(RestoreParams params);

    RestoreResult run();

private:
    struct Move {
        std::filesystem::path target;
        std::filesystem::path aside;   // empty: nothing was there
        bool placed = false;           // the archive's copy is at target
    };

    RestoreResult prepare();
    RestoreResult buildShadow();
    RestoreResult restoreDump(const std::filesystem::path& dump, const char* section);
    RestoreResult upgradeShadow();
    RestoreResult moveFiles();
    bool replace(const std::filesystem::path& replacement, const std::filesystem::path& target);
    RestoreResult swapDatabases();
    bool flushCache();
    bool mark(const char* stage);
    void removeWork();
    void rollBackFiles();
    void dropDatabase(const std::string& name);
    [[nodiscard]] bool databaseExists(const std::string& name);

    RestoreParams mParams;
    std::filesystem::path mWork;
    std::filesystem::path mFiles;
    std::string mVersion;
    Vantrel::scheduler::BackupParts mParts;
    std::vector<Move> mMoves;
    std::string mShadow;
    std::string mOld;
};

} // namespace Vantrel::maintain
