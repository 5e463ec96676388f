#include "scheduler/Backup.hpp"

#include "common/log/Logger.hpp"
#include "common/util/Guid.hpp"
#include "scheduler/BackupName.hpp"
#include "scheduler/ToolRunner.hpp"

#include <pqxx/pqxx>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantrel::maintain {

namespace fs = std::filesystem;

namespace {

/// Exports the snapshot every dump of one backup reads.
using SnapshotTransaction = pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>;

/// A pg_dump table pattern that matches exactly this name (quoted: no wildcard).
std::string exactTable(const std::string& name)
{
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

bool syncFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

/// Copies `from` to `to`, which must not exist yet, and flushes the copy to disk. 0, or
/// the errno of the failure; a copy that fails part-way is removed.
int copyToNewFile(const fs::path& from, const fs::path& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    std::vector<char> buffer(1 << 20);
    while (error == 0) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                error = wrote < 0 ? errno : EIO;
            } else {
                done += wrote;
            }
        }
    }
    if (error == 0 && ::fsync(out) != 0) {
        error = errno;
    }
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    ::close(in);
    if (error != 0) {
        ::unlink(to.c_str());
    }
    return error;
}

} // namespace

const char* toString(BackupResult result)
{
    switch (result) {
    case BackupResult::Ok: return "Ok";
    case BackupResult::AlreadyExists: return "AlreadyExists";
    case BackupResult::FolderFailed: return "FolderFailed";
    case BackupResult::ArchiveFailed: return "ArchiveFailed";
    case BackupResult::DatabaseFailed: return "DatabaseFailed";
    case BackupResult::DumpFailed: return "DumpFailed";
    case BackupResult::FileFailed: return "FileFailed";
    }
    return "Unknown";
}

const std::vector<std::string>& coreFiles()
{
    // "password.key" decrypts the stored passwords of the database dumped beside it.
    static const std::vector<std::string> files = {
        "system.ini", "server.crt", "server.key", "password.key", "VantCallQueuesServerConfig.json",
        "VantConferenceServerConfig.json", "VantVirtualReceptionistServerConfig.json",
    };
    return files;
}

const std::vector<std::string>& requiredCoreFiles()
{
    static const std::vector<std::string> files = {"system.ini", "server.crt", "server.key"};
    return files;
}

Backup::Backup(BackupParams params) : mParams(std::move(params)) {}

BackupResult Backup::run()
{
    mArchivePath = mParams.backupFolder / mParams.archiveName;
    std::error_code error;
    fs::create_directories(mParams.backupFolder, error);
    if (error) {
        VT_LOG_ERROR << "Backup folder " << mParams.backupFolder.string() << " cannot be made: " << error.message();
        return BackupResult::FolderFailed;
    }
    fs::permissions(mParams.backupFolder, fs::perms::owner_all, error);
    if (fs::exists(fs::symlink_status(mArchivePath, error))) {
        return BackupResult::AlreadyExists;
    }
    const std::string guid = newGuidString();
    mWorkFolder = mParams.workRoot / ("backup-" + guid);
    fs::create_directories(mWorkFolder, error);
    if (error) {
        VT_LOG_ERROR << "Work folder " << mWorkFolder.string() << " cannot be made: " << error.message();
        return BackupResult::FolderFailed;
    }
    // A name no listing shows and no client can give (it starts with a dot).
    const fs::path partial = mParams.backupFolder / scheduler::partialArchiveName(mParams.archiveName, guid);
    auto result = BackupResult::Ok;
    {
        zipper::Zipper zip;
        if (const auto opened = zip.open(partial); opened != zipper::ZipResult::Ok) {
            VT_LOG_ERROR << "Archive " << partial.string() << " cannot be created: " << zipper::toString(opened);
            result = BackupResult::ArchiveFailed;
        } else {
            result = runSteps(zip);
            if (const auto closed = zip.close(); result == BackupResult::Ok && closed != zipper::ZipResult::Ok) {
                VT_LOG_ERROR << "Archive " << partial.string() << " cannot be finished: " << zipper::toString(closed);
                result = BackupResult::ArchiveFailed;
            }
        }
    }
    if (result == BackupResult::Ok && !syncFile(partial)) {
        result = BackupResult::ArchiveFailed;
    }
    if (result == BackupResult::Ok) {
        // link() instead of rename(): it never replaces an archive that appeared meanwhile.
        // A file system without hard links (FAT, some network shares) takes a rename that
        // refuses to replace: the name shows the complete archive or nothing, also when the
        // run ends abruptly. Only where that rename is unknown too is a copy made, as a
        // new file only.
        int placed = ::link(partial.c_str(), mArchivePath.c_str()) == 0 ? 0 : errno;
        if (placed == EPERM || placed == EXDEV || placed == ENOTSUP || placed == EMLINK) {
            placed = ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, mArchivePath.c_str(), RENAME_NOREPLACE) == 0
                         ? 0
                         : errno;
            if (placed == EINVAL || placed == ENOSYS) {
                placed = copyToNewFile(partial, mArchivePath);
            }
        }
        if (placed != 0) {
            VT_LOG_ERROR << "Archive " << mArchivePath.string() << " cannot be put in place: " << std::strerror(placed);
            result = placed == EEXIST ? BackupResult::AlreadyExists : BackupResult::ArchiveFailed;
        }
    }
    fs::remove(partial, error);
    fs::remove_all(mWorkFolder, error);
    if (result != BackupResult::Ok) {
        return result;
    }
    const int dir = ::open(mParams.backupFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    const auto bytes = fs::file_size(mArchivePath, error);
    mArchiveSize = error ? 0.0f : static_cast<float>(static_cast<double>(bytes) / 1048576.0);
    return BackupResult::Ok;
}

BackupResult Backup::runSteps(zipper::Zipper& zip)
{
    // pg_dump runs once per part, and each run imports the snapshot this transaction
    // exports: the parts of one archive show one state of the database, so that a call
    // written meanwhile is not in the call records without its hourly count in the core.
    // A snapshot can be imported only while its transaction lasts: it stays open, idle,
    // until the last dump has run.
    std::unique_ptr<pqxx::connection> connection;
    std::unique_ptr<SnapshotTransaction> snapshot;
    try {
        connection = std::make_unique<pqxx::connection>(mParams.db.connectionString(mParams.db.name));
        snapshot = std::make_unique<SnapshotTransaction>(*connection);
        // A server that ends idle transactions would otherwise end it during a long dump.
        snapshot->exec("SET LOCAL idle_in_transaction_session_timeout = 0");
        queryDatabase(*snapshot);
        mSnapshot = snapshot->exec("SELECT pg_export_snapshot()")[0][0].c_str();
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Backup: database query failed: " << e.what();
        return BackupResult::DatabaseFailed;
    }
    const auto result = addParts(zip);
    try {
        snapshot->commit();
    } catch (const std::exception& e) {
        // Each dump imported the snapshot when it started, or failed then: the dumps
        // made are whole whatever happens to the transaction now.
        VT_LOG_WARN << "Backup: the snapshot's transaction did not end cleanly: " << e.what();
    }
    return result;
}

BackupResult Backup::addParts(zipper::Zipper& zip)
{
    const auto& parts = mParams.parts;
    if (const auto dumped = dump({"--format=custom", "--schema-only"}, mWorkFolder / "schemas.sql", "schema");
        dumped != BackupResult::Ok) {
        return dumped;
    }
    if (const auto added = addFile(zip, mWorkFolder / "schemas.sql", "schemas.sql", true); added != BackupResult::Ok) {
        return added;
    }
    if (parts.phoneSystemCore) {
        // Call history and voicemail have parts of their own; call_report (report
        // definitions) stays with the core.
        std::vector<std::string> options = {"--format=directory", "--data-only", "--exclude-table=" + exactTable("cdr_detail"),
                                            "--exclude-table=" + exactTable("cdr_target"),
                                            "--exclude-table=" + exactTable("voicemail")};
        for (const auto& child : mCoreChildren) {
            options.push_back("--exclude-table=" + exactTable(child));
        }
        const auto folder = mWorkFolder / "phone_system_core" / "data";
        if (const auto dumped = dump(options, folder, "phone system core"); dumped != BackupResult::Ok) {
            return dumped;
        }
        if (const auto added = addFolder(zip, folder, "phone_system_core/data/"); added != BackupResult::Ok) {
            return added;
        }
        const auto& required = requiredCoreFiles();
        for (const auto& name : coreFiles()) {
            const bool needed = std::find(required.begin(), required.end(), name) != required.end();
            if (const auto added = addFile(zip, mParams.binFolder / name, name, needed); added != BackupResult::Ok) {
                return added;
            }
        }
    }
    if (parts.systemPrompts) {
        for (const char* name : {"englishvoice.so", "mandarinvoice.so"}) {
            if (const auto added = addFile(zip, mParams.binFolder / name, name, false); added != BackupResult::Ok) {
                return added;
            }
        }
        for (const char* folder : {"callqueue", "mcu", "media"}) {
            if (const auto added = addFolder(zip, mParams.dataFolder / folder, std::string("data/") + folder + "/");
                added != BackupResult::Ok) {
                return added;
            }
        }
    }
    if (parts.voicemails) {
        const auto folder = mWorkFolder / "voicemails" / "data";
        if (const auto dumped = dump({"--format=directory", "--data-only", "--table=" + exactTable("voicemail")}, folder,
                                     "voicemails");
            dumped != BackupResult::Ok) {
            return dumped;
        }
        if (const auto added = addFolder(zip, folder, "voicemails/data/"); added != BackupResult::Ok) {
            return added;
        }
        if (const auto added = addFolder(zip, mParams.dataFolder / "voicemail", "data/voicemail/");
            added != BackupResult::Ok) {
            return added;
        }
    }
    if (parts.callHistoryRecords) {
        std::vector<std::string> options = {"--format=directory", "--data-only", "--table=" + exactTable("cdr_detail"),
                                            "--table=" + exactTable("cdr_target")};
        for (const auto& child : mCoreChildren) {
            options.push_back("--table=" + exactTable(child));
        }
        const auto folder = mWorkFolder / "call_history_records" / "data";
        if (const auto dumped = dump(options, folder, "call history records"); dumped != BackupResult::Ok) {
            return dumped;
        }
        if (const auto added = addFolder(zip, folder, "call_history_records/data/"); added != BackupResult::Ok) {
            return added;
        }
    }
    return writeDescriptor(zip);
}

void Backup::queryDatabase(pqxx::transaction_base& tx)
{
    const auto version = tx.exec_params("SELECT version FROM product WHERE name = $1", kProductName);
    mProductVersion = version.size() == 1 && !version[0][0].is_null() ? version[0][0].c_str() : "";
    const auto children = tx.exec(
        "SELECT c.relname FROM pg_inherits JOIN pg_class c ON c.oid = inhrelid "
        "WHERE inhparent IN (to_regclass('cdr_detail'), to_regclass('cdr_target')) ORDER BY inhparent, c.relname");
    mCoreChildren.clear();
    for (const auto& row : children) {
        mCoreChildren.emplace_back(row[0].c_str());
    }
}

BackupResult Backup::dump(const std::vector<std::string>& options, const fs::path& target, const char* what)
{
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    ToolCommand command;
    command.program = (mParams.pgBinDir / "pg_dump").string();
    command.args = {"--host=" + mParams.db.host, "--port=" + std::to_string(mParams.db.port),
                    "--username=" + mParams.db.user, "--no-password", "--encoding=UTF8"};
    command.args.push_back("--snapshot=" + mSnapshot);
    command.args.insert(command.args.end(), options.begin(), options.end());
    command.args.push_back("--file=" + target.string());
    command.args.push_back("--dbname=" + mParams.db.name);
    command.environment = {{"PGPASSWORD", mParams.db.password}, {"PGCONNECT_TIMEOUT", "10"}};
    command.timeLimit = mParams.toolTimeLimit;
    ToolOutcome outcome;
    const auto result = runTool(command, outcome);
    if (result != ToolResult::Ok) {
        VT_LOG_ERROR << "pg_dump of the " << what << " failed (" << toString(result) << ", exit code "
                     << outcome.exitCode << "): " << outcome.errorText;
        return BackupResult::DumpFailed;
    }
    return BackupResult::Ok;
}

BackupResult Backup::addFile(zipper::Zipper& zip, const fs::path& file, const std::string& entry, bool required)
{
    std::error_code error;
    if (!required && !fs::exists(fs::symlink_status(file, error))) {
        VT_LOG_INFO << "Backup: " << file.string() << " is not installed here; left out.";
        return BackupResult::Ok;
    }
    const auto added = zip.add(file, entry);
    if (added == zipper::ZipResult::ReadFailed) {
        VT_LOG_ERROR << "Backup: " << file.string() << " cannot be read.";
        return BackupResult::FileFailed;
    }
    if (added != zipper::ZipResult::Ok) {
        VT_LOG_ERROR << "Backup: " << file.string() << " cannot be stored: " << zipper::toString(added);
        return BackupResult::ArchiveFailed;
    }
    return BackupResult::Ok;
}

BackupResult Backup::addFolder(zipper::Zipper& zip, const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> dangling;
    const auto added = zip.addFolder(folder, prefix, &dangling);
    // Leaving a link to nothing out is right, but the operator must learn that what it
    // named is not in the archive. A folder linked in twice is walked twice; its links
    // are logged once, keyed by where they really are.
    for (const auto& link : dangling) {
        std::error_code error;
        auto where = fs::weakly_canonical(link.parent_path(), error);
        where = error ? link : where / link.filename();
        if (mWarnedLinks.insert(where).second) {
            VT_LOG_WARN << "Backup: " << link.string() << " is a link to nothing; left out of the archive.";
        }
    }
    if (added == zipper::ZipResult::ReadFailed) {
        VT_LOG_ERROR << "Backup: a file below " << folder.string() << " cannot be read.";
        return BackupResult::FileFailed;
    }
    if (added != zipper::ZipResult::Ok) {
        VT_LOG_ERROR << "Backup: " << folder.string() << " cannot be stored: " << zipper::toString(added);
        return BackupResult::ArchiveFailed;
    }
    return BackupResult::Ok;
}

BackupResult Backup::writeDescriptor(zipper::Zipper& zip)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("version");
    writer.String(mProductVersion.c_str());
    writer.Key("content");
    writer.StartObject();
    const auto& p = mParams.parts;
    const std::pair<const char*, bool> members[] = {
        {"include_phone_system_core", p.phoneSystemCore},
        {"include_system_prompts", p.systemPrompts},
        {"include_voicemails", p.voicemails},
        {"include_recordings", p.recordings},
        {"include_call_history_records", p.callHistoryRecords},
        {"include_phone_provision_and_firmware_files", p.phoneProvisionAndFirmwareFiles},
    };
    for (const auto& [name, value] : members) {
        writer.Key(name);
        writer.Bool(value);
    }
    writer.EndObject();
    writer.EndObject();
    const auto file = mWorkFolder / "filedesc.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
        if (!out.flush()) {
            return BackupResult::FolderFailed;
        }
    }
    return addFile(zip, file, "filedesc.json", true);
}

} // namespace Vantrel::maintain
