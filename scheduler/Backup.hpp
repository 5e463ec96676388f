#pragma once

#include "scheduler/BackupStore.hpp"
#include "scheduler/DbSettings.hpp"
#include "scheduler/Zipper.hpp"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace Vantrel::maintain {

/// Result of a backup; the values are part of the contract.
enum class [[nodiscard]] BackupResult : int {
    Ok = 0,
    AlreadyExists = 1,       ///< an archive of that name is in the backup folder
    FolderFailed = 2,        ///< the backup or work folder cannot be made
    ArchiveFailed = 3,       ///< the archive cannot be created, written or moved into place
    DatabaseFailed = 4,      ///< the version or table query failed
    DumpFailed = 5,          ///< pg_dump could not start, failed or ran past its time limit
    FileFailed = 6,          ///< a file to back up exists but cannot be read
};

[[nodiscard]] const char* toString(BackupResult result);

/// One backup's inputs.
struct BackupParams {
    DbSettings db;
    std::filesystem::path pgBinDir = "/usr/lib/postgresql/15/bin";
    std::chrono::milliseconds toolTimeLimit{std::chrono::hours(1)};
    std::filesystem::path binFolder;      ///< configuration files and prompt libraries
    std::filesystem::path dataFolder;     ///< callqueue/, mcu/, media/, voicemail/
    std::filesystem::path workRoot;       ///< work folders are made below it
    std::filesystem::path backupFolder;   ///< receives the archive (mode 0700)
    std::string archiveName;              ///< plain file name ending in ".zip"
    Vantrel::scheduler::BackupParts parts;
};

/// Files of the phone system core, read from the bin folder; a file this installation
/// lacks is left out with a log line, unless it is one of requiredCoreFiles().
[[nodiscard]] const std::vector<std::string>& coreFiles();

/// The core files a restore refuses an archive without: a backup that cannot read one
/// fails rather than make an archive that can never be restored.
[[nodiscard]] const std::vector<std::string>& requiredCoreFiles();

/// Makes one backup archive: a schema dump (pg_dump custom format), data dumps of the
/// included parts (pg_dump directory format), the configuration files, prompt libraries
/// and data folders of the parts, and "filedesc.json" last. The archive is written
/// under a temporary name in the backup folder and renamed into place only when it is
/// complete and on disk; a failed backup leaves no archive and no work folder.
/// Every pg_dump run of one backup reads one snapshot of the database.
/// The password reaches pg_dump only through the child's environment.
/// Thread: the caller's (the scheduler's job thread); one object per backup.
/// Codes: BackupResult.
class Backup {
public:
    explicit Backup(BackupParams params);

    BackupResult run();

    [[nodiscard]] const std::filesystem::path& archivePath() const { return mArchivePath; }
    /// Size in MiB, valid after Ok.
    [[nodiscard]] float archiveSize() const { return mArchiveSize; }
    /// "version" of the product row; empty when there is not exactly one.
    [[nodiscard]] const std::string& productVersion() const { return mProductVersion; }

private:
    BackupResult runSteps(zipper::Zipper& zip);
    BackupResult addParts(zipper::Zipper& zip);
    void queryDatabase(pqxx::transaction_base& tx);   // throws pqxx's errors
    BackupResult dump(const std::vector<std::string>& options, const std::filesystem::path& target,
                      const char* what);
    BackupResult addFile(zipper::Zipper& zip, const std::filesystem::path& file, const std::string& entry,
                         bool required);
    BackupResult addFolder(zipper::Zipper& zip, const std::filesystem::path& folder, const std::string& prefix);
    BackupResult writeDescriptor(zipper::Zipper& zip);

    BackupParams mParams;
    std::filesystem::path mWorkFolder;
    std::filesystem::path mArchivePath;
    float mArchiveSize = 0;
    std::string mProductVersion;
    std::string mSnapshot;                       // id of the snapshot every dump imports
    std::vector<std::string> mCoreChildren;      // child tables of cdr_detail and cdr_target
    std::set<std::filesystem::path> mWarnedLinks; // real locations of the dangling links logged
};

} // namespace Vantrel::maintain
