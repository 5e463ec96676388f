#include "scheduler/Restore.hpp"

#include "common/log/Logger.hpp"
#include "common/redis/Command.hpp"
#include "common/redis/Connection.hpp"
#include "common/util/Guid.hpp"
#include "scheduler/Backup.hpp"
#include "scheduler/ProductVersion.hpp"
#include "scheduler/ServiceControl.hpp"
#include "scheduler/ToolRunner.hpp"
#include "scheduler/Unzipper.hpp"

#include <pqxx/pqxx>
#include <rapidjson/document.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace Vantrel::maintain {

namespace fs = std::filesystem;

namespace {

struct UpgradeStep {
    const char* version;
    std::vector<const char*> statements;
};

/// Each step can run twice: a restore that failed after it leaves the live database
/// alone, and the next restore of the same archive runs it again on a new shadow.
const std::vector<UpgradeStep>& allSteps()
{
    static const std::vector<UpgradeStep> steps = {
        {"8.1.5718",
         {"ALTER TABLE extgrp ALTER COLUMN enable_console_access SET DEFAULT true",
          "ALTER TABLE tenant_option ADD COLUMN IF NOT EXISTS extension_password_changeable boolean NOT NULL "
          "DEFAULT true"}},
        {"8.1.5783", {}},
        {"8.1.5810", {}},
        {"8.2.5875",
         {"DROP INDEX IF EXISTS cdr_detail_time",
          "CREATE INDEX cdr_detail_time ON cdr_detail(tenant_id, start_time, call_id)"}},
    };
    return steps;
}

/// What the schema file makes and an older archive's schema may lack, made on the shadow:
/// the place of each trunk in an inbound rule's list (an older archive's trunks keep the
/// order they were read in before, by name); the indexes of an extension's own calls, and
/// the calls per tenant and hour that deep call-log pages start from, counted anew from the
/// restored calls (an archive may hold the calls without the counts, or counts of calls it
/// does not hold, and rows load without their triggers).
const std::vector<const char*>& catchUpStatements()
{
    static const std::vector<const char*> statements = {
        "ALTER TABLE inbound_rule_2_provider ADD COLUMN IF NOT EXISTS position integer NOT NULL DEFAULT 0",
        "CREATE INDEX IF NOT EXISTS cdr_detail_caller ON cdr_detail(tenant_id, caller, start_time, call_id)",
        "CREATE INDEX IF NOT EXISTS cdr_detail_callee ON cdr_detail(tenant_id, callee, start_time, call_id)",
        "CREATE TABLE IF NOT EXISTS cdr_hour (tenant_id character varying NOT NULL, hour timestamp without time "
        "zone NOT NULL, calls bigint NOT NULL, PRIMARY KEY (tenant_id, hour))",
        "CREATE OR REPLACE FUNCTION cdr_hour_add() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO cdr_hour(tenant_id, hour, calls) SELECT tenant_id, date_trunc('hour', start_time), count(*) "
        "FROM cdr_added GROUP BY 1, 2 ORDER BY 1, 2 ON CONFLICT (tenant_id, hour) DO UPDATE SET calls = "
        "cdr_hour.calls + EXCLUDED.calls; RETURN NULL; END; $$",
        "CREATE OR REPLACE FUNCTION cdr_hour_remove() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "UPDATE cdr_hour h SET calls = h.calls - gone.calls FROM (SELECT tenant_id, date_trunc('hour', start_time) "
        "AS hour, count(*) AS calls FROM cdr_removed GROUP BY 1, 2) gone WHERE h.tenant_id = gone.tenant_id AND "
        "h.hour = gone.hour; DELETE FROM cdr_hour h USING (SELECT DISTINCT tenant_id, date_trunc('hour', "
        "start_time) AS hour FROM cdr_removed) gone WHERE h.tenant_id = gone.tenant_id AND h.hour = gone.hour AND "
        "h.calls <= 0; RETURN NULL; END; $$",
        "CREATE OR REPLACE FUNCTION cdr_hour_move() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF EXISTS (SELECT 1 FROM cdr_removed) THEN "
        "UPDATE cdr_hour h SET calls = h.calls - gone.calls FROM (SELECT tenant_id, date_trunc('hour', start_time) "
        "AS hour, count(*) AS calls FROM cdr_removed GROUP BY 1, 2) gone WHERE h.tenant_id = gone.tenant_id AND "
        "h.hour = gone.hour; "
        "INSERT INTO cdr_hour(tenant_id, hour, calls) SELECT tenant_id, date_trunc('hour', start_time), count(*) "
        "FROM cdr_added GROUP BY 1, 2 ORDER BY 1, 2 ON CONFLICT (tenant_id, hour) DO UPDATE SET calls = "
        "cdr_hour.calls + EXCLUDED.calls; "
        "DELETE FROM cdr_hour h USING (SELECT DISTINCT tenant_id, date_trunc('hour', start_time) AS hour FROM "
        "cdr_removed) gone WHERE h.tenant_id = gone.tenant_id AND h.hour = gone.hour AND h.calls <= 0; "
        "END IF; RETURN NULL; END; $$",
        "CREATE OR REPLACE FUNCTION cdr_hour_clear() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "DELETE FROM cdr_hour; RETURN NULL; END; $$",
        "DROP TRIGGER IF EXISTS cdr_hour_insert ON cdr_detail",
        "DROP TRIGGER IF EXISTS cdr_hour_delete ON cdr_detail",
        "DROP TRIGGER IF EXISTS cdr_hour_update ON cdr_detail",
        "DROP TRIGGER IF EXISTS cdr_hour_truncate ON cdr_detail",
        "CREATE TRIGGER cdr_hour_insert AFTER INSERT ON cdr_detail REFERENCING NEW TABLE AS cdr_added "
        "FOR EACH STATEMENT EXECUTE FUNCTION cdr_hour_add()",
        "CREATE TRIGGER cdr_hour_delete AFTER DELETE ON cdr_detail REFERENCING OLD TABLE AS cdr_removed "
        "FOR EACH STATEMENT EXECUTE FUNCTION cdr_hour_remove()",
        "CREATE TRIGGER cdr_hour_update AFTER UPDATE ON cdr_detail REFERENCING OLD TABLE AS cdr_removed NEW TABLE "
        "AS cdr_added FOR EACH STATEMENT EXECUTE FUNCTION cdr_hour_move()",
        "CREATE TRIGGER cdr_hour_truncate AFTER TRUNCATE ON cdr_detail FOR EACH STATEMENT EXECUTE FUNCTION "
        "cdr_hour_clear()",
        "DELETE FROM cdr_hour",
        "INSERT INTO cdr_hour(tenant_id, hour, calls) SELECT tenant_id, date_trunc('hour', start_time), count(*) "
        "FROM cdr_detail GROUP BY 1, 2",
    };
    return statements;
}

bool readText(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    return !in.bad();
}

bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

/// A line of an INI text as the system's readers see it, which trim the blanks around a
/// section name, a key and a value: "[ PBX ]" opens PBX and "DbPass = x" sets DbPass.
struct IniLine {
    bool section = false;
    std::string name;    // the section's, or the key's when hasKey
    bool hasKey = false;
    std::string value;
};

IniLine parseIniLine(const std::string& line)
{
    IniLine out;
    const auto text = trimmed(line);
    if (!text.empty() && text.front() == '[') {
        out.section = true;
        const auto close = text.find(']');
        out.name = trimmed(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return out;
    }
    const auto equals = text.find('=');
    if (equals != std::string::npos) {
        out.hasKey = true;
        out.name = trimmed(text.substr(0, equals));
        out.value = trimmed(text.substr(equals + 1));
    }
    return out;
}

/// The value of key in [section] of an INI text; false when absent.
bool iniValue(const std::string& text, const std::string& section, const std::string& key, std::string& value)
{
    std::istringstream in(text);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        const auto parsed = parseIniLine(line);
        if (parsed.section) {
            current = parsed.name;
        } else if (current == section && parsed.hasKey && parsed.name == key) {
            value = parsed.value;
            return true;
        }
    }
    return false;
}

/// Files of a work folder that tell the next start how far a restore came. The journal
/// has one line per replaced path, written before anything of it moves: the number of
/// its copy in "aside/", or "-" when nothing was there, a tab and the path.
constexpr const char* kJournal = "journal";
constexpr const char* kSwapping = "swapping";   // the database swap has begun
constexpr const char* kSwapped = "swapped";     // the swap is complete: the restore stands

/// Appends `text` to `path` and flushes the file and its folder to the disk.
bool appendDurably(const fs::path& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) {
        ::close(folder);
    }
    return ok;
}

/// Whether the swap of an interrupted restore was complete; renames the live database
/// back when it stopped between its two renames. Throws on a database error.
bool swapWasComplete(const DbSettings& db)
{
    pqxx::connection connection(db.connectionString("postgres"));
    pqxx::nontransaction tx(connection);
    auto exists = [&tx](const std::string& name) {
        return !tx.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name).empty();
    };
    const auto old = db.name + "_old";
    if (exists(db.name)) {
        // The shadow takes the live name in the second rename.
        return !exists(db.name + "_shadow");
    }
    if (exists(old)) {
        VT_LOG_WARN << "Restore: " << db.name << " is missing and " << old << " holds it; renamed back.";
        tx.exec("ALTER DATABASE " + tx.quote_name(old) + " RENAME TO " + tx.quote_name(db.name));
    }
    return false;
}

/// Puts back what the interrupted restore of `folder` moved aside; false when something
/// could not be put back.
bool recoverRestore(const fs::path& folder, const std::string& journal,
                    const std::function<bool(DbSettings&)>& database)
{
    if (isFile(folder / kSwapped)) {
        VT_LOG_WARN << "Restore: the restore of " << folder.string() << " ended after its database swap; it stands.";
        return true;
    }
    if (isFile(folder / kSwapping)) {
        DbSettings db;
        if (!database(db)) {
            VT_LOG_ERROR << "Restore: without the database settings, the interrupted restore of "
                         << folder.string() << " cannot be undone.";
            return false;
        }
        try {
            if (swapWasComplete(db)) {
                VT_LOG_WARN << "Restore: the restore of " << folder.string() << " ended after its database swap; "
                            << "it stands.";
                return true;
            }
        } catch (const std::exception& e) {
            VT_LOG_ERROR << "Restore: whether the interrupted restore of " << folder.string()
                         << " swapped the databases cannot be told: " << e.what();
            return false;
        }
    }
    VT_LOG_WARN << "Restore: undoing the interrupted restore of " << folder.string() << ".";
    std::vector<std::pair<std::string, fs::path>> entries;
    std::size_t begin = 0;
    // A line a crash cut short has no line feed; its move had not begun.
    for (auto end = journal.find('\n'); end != std::string::npos; begin = end + 1, end = journal.find('\n', begin)) {
        const auto line = journal.substr(begin, end - begin);
        const auto tab = line.find('\t');
        if (tab != std::string::npos) {
            entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        }
    }
    bool ok = true;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const auto& target = entry->second;
        std::error_code error;
        if (entry->first == "-") {
            fs::remove_all(target, error);
        } else {
            const auto aside = folder / "aside" / entry->first;
            if (!fs::exists(fs::symlink_status(aside, error))) {
                continue;   // not moved yet, or already back
            }
            fs::remove_all(target, error);
            if (!error) {
                fs::rename(aside, target, error);
            }
        }
        if (error) {
            VT_LOG_ERROR << "Restore: " << target.string() << " cannot be put back: " << error.message();
            ok = false;
        }
    }
    return ok;
}

} // namespace

bool recoverInterruptedRestores(const fs::path& workRoot, const std::function<bool(DbSettings&)>& database)
{
    bool recovered = true;
    std::error_code error;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(workRoot, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("restore-", 0) == 0) {
            folders.push_back(it->path());
        }
    }
    for (const auto& folder : folders) {
        std::string journal;
        if (!readText(folder / kJournal, journal)) {
            continue;
        }
        if (!recoverRestore(folder, journal, database)) {
            recovered = false;
            continue;
        }
        // The journal first, as at the end of a restore.
        fs::remove(folder / kJournal, error);
        fs::remove_all(folder, error);
    }
    return recovered;
}

const char* toString(RestoreResult result)
{
    switch (result) {
    case RestoreResult::Ok: return "Ok";
    case RestoreResult::WorkFolderFailed: return "WorkFolderFailed";
    case RestoreResult::UnpackFailed: return "UnpackFailed";
    case RestoreResult::CredentialsFailed: return "CredentialsFailed";
    case RestoreResult::StopFailed: return "StopFailed";
    case RestoreResult::ShadowFailed: return "ShadowFailed";
    case RestoreResult::SchemaFailed: return "SchemaFailed";
    case RestoreResult::CoreFailed: return "CoreFailed";
    case RestoreResult::SwapFailed: return "SwapFailed";
    case RestoreResult::UpgradeFailed: return "UpgradeFailed";
    case RestoreResult::StartFailed: return "StartFailed";
    case RestoreResult::ArchiveRefused: return "ArchiveRefused";
    case RestoreResult::PartFailed: return "PartFailed";
    case RestoreResult::FilesFailed: return "FilesFailed";
    case RestoreResult::CacheFailed: return "CacheFailed";
    }
    return "Unknown";
}

std::vector<std::string> upgradeSteps(const std::string& version)
{
    std::vector<std::string> out;
    for (const auto& step : allSteps()) {
        bool valid = false;
        if (version.empty() || (compareVersions(version, step.version, valid) < 0 && valid)) {
            out.emplace_back(step.version);
        }
    }
    return out;
}

std::string mergeSystemIni(const std::string& archiveText, const std::string& currentText)
{
    static const char* kKept[] = {"DbHost", "DbPort", "DbPass", "DbName", "DbUser", "RedisPort", "RedisDb",
                                  "RedisPassword"};
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* key : kKept) {
        std::string value;
        if (iniValue(currentText, "PBX", key, value)) {
            kept.emplace_back(key, value);
        }
    }
    std::istringstream in(archiveText);
    std::string out;
    std::string line;
    std::string section;
    std::vector<bool> written(kept.size(), false);
    bool sawPbx = false;
    auto flushPbx = [&] {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!written[i]) {
                out += kept[i].first + "=" + kept[i].second + "\n";
                written[i] = true;
            }
        }
    };
    while (std::getline(in, line)) {
        const auto parsed = parseIniLine(line);
        if (parsed.section) {
            if (section == "PBX") {
                flushPbx();
            }
            section = parsed.name;
            sawPbx = sawPbx || section == "PBX";
            out += line + "\n";
            continue;
        }
        if (section == "PBX" && parsed.hasKey) {
            const auto& key = parsed.name;
            bool replaced = false;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].first == key) {
                    if (!written[i]) {
                        out += key + "=" + kept[i].second + "\n";
                        written[i] = true;
                    }
                    replaced = true;
                }
            }
            // A connection key this machine leaves to its default keeps the default: the
            // archive's value would name another machine's database, user or cache.
            replaced = replaced || std::find(std::begin(kKept), std::end(kKept), key) != std::end(kKept);
            if (replaced) {
                continue;
            }
        }
        out += line + "\n";
    }
    if (section == "PBX") {
        flushPbx();
    }
    if (!sawPbx) {
        out += "[PBX]\n";
        flushPbx();
    }
    return out;
}

Restore::Restore(RestoreParams params) : mParams(std::move(params))
{
    mShadow = mParams.db.name + "_shadow";
    mOld = mParams.db.name + "_old";
}

RestoreResult Restore::run()
{
    VT_LOG_INFO << "Restore of " << mParams.archivePath.string() << " begins.";
    auto result = prepare();
    if (result == RestoreResult::Ok) {
        result = buildShadow();
    }
    if (result != RestoreResult::Ok) {
        dropDatabase(mShadow);
        std::error_code error;
        fs::remove_all(mWork, error);
        return result;
    }
    std::unique_ptr<ServiceControl> control;
    if (mParams.services != nullptr) {
        control = std::make_unique<ServiceControl>(*mParams.services);
        if (control->stopAll() != ServiceStep::Ok) {
            result = RestoreResult::StopFailed;
        }
    }
    if (result == RestoreResult::Ok) {
        result = moveFiles();
    }
    if (result == RestoreResult::Ok) {
        result = mark(kSwapping) ? swapDatabases() : RestoreResult::SwapFailed;
    }
    if (result == RestoreResult::Ok && !mark(kSwapped)) {
        // The next start then asks the database how far the swap came.
        VT_LOG_WARN << "Restore: the end of the database swap cannot be recorded.";
    }
    if (result != RestoreResult::Ok) {
        rollBackFiles();
        dropDatabase(mShadow);
        if (control) {
            (void)control->startAgain();
        }
        removeWork();
        return result;
    }
    // A cache left with the previous records fails the restore, but the services start
    // even so: the restore is in place and cannot be undone now.
    if (!flushCache()) {
        result = RestoreResult::CacheFailed;
    }
    if (control && control->startAgain() != ServiceStep::Ok) {
        result = RestoreResult::StartFailed;
    }
    // The old database goes only now that the services run on the restored one.
    dropDatabase(mOld);
    removeWork();
    VT_LOG_INFO << "Restore of " << mParams.archivePath.string() << " ended: " << toString(result) << ".";
    return result;
}

RestoreResult Restore::prepare()
{
    std::error_code error;
    mWork = mParams.workRoot / ("restore-" + newGuidString());
    mFiles = mWork / "files";
    fs::create_directories(mFiles, error);
    if (error) {
        VT_LOG_ERROR << "Restore: work folder " << mWork.string() << " cannot be made: " << error.message();
        return RestoreResult::WorkFolderFailed;
    }
    fs::permissions(mWork, fs::perms::owner_all, error);
    {
        zipper::Unzipper reader;
        auto unpacked = reader.open(mParams.archivePath);
        if (unpacked == zipper::ZipResult::Ok) {
            unpacked = reader.extract(mFiles);
        }
        if (unpacked != zipper::ZipResult::Ok) {
            VT_LOG_ERROR << "Restore: " << mParams.archivePath.string() << " cannot be unpacked: "
                         << zipper::toString(unpacked);
            return RestoreResult::UnpackFailed;
        }
    }
    std::string text;
    rapidjson::Document descriptor;
    if (readText(mFiles / "filedesc.json", text)) {
        descriptor.Parse(text.data(), text.size());
    }
    static const char* kParts[] = {"include_phone_system_core", "include_system_prompts", "include_voicemails",
                                   "include_recordings", "include_call_history_records",
                                   "include_phone_provision_and_firmware_files"};
    bool valid = !text.empty() && !descriptor.HasParseError() && descriptor.IsObject() &&
                 descriptor.HasMember("version") && descriptor["version"].IsString() &&
                 descriptor.HasMember("content") && descriptor["content"].IsObject();
    bool flags[6] = {};
    for (int i = 0; valid && i < 6; ++i) {
        const auto& content = descriptor["content"];
        valid = content.HasMember(kParts[i]) && content[kParts[i]].IsBool();
        flags[i] = valid && content[kParts[i]].GetBool();
    }
    if (!valid) {
        VT_LOG_ERROR << "Restore: the archive has no valid filedesc.json; refused.";
        return RestoreResult::ArchiveRefused;
    }
    mVersion = descriptor["version"].GetString();
    mParts = {flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]};
    // An empty version is what a backup records when it found no single product row;
    // such an archive is as restorable as any other, through every upgrade step.
    bool comparable = false;
    const bool newer = compareVersions(mVersion, mParams.runningVersion, comparable) > 0;
    if (!mVersion.empty() && (newer || !comparable)) {
        VT_LOG_ERROR << "Restore: the archive's version [" << mVersion << "] is not one this version ["
                     << mParams.runningVersion << "] can restore; refused.";
        return RestoreResult::ArchiveRefused;
    }
    std::vector<fs::path> required = {"schemas.sql", "phone_system_core/data/toc.dat"};
    required.insert(required.end(), requiredCoreFiles().begin(), requiredCoreFiles().end());
    if (mParts.voicemails) {
        required.emplace_back("voicemails/data/toc.dat");
    }
    if (mParts.callHistoryRecords) {
        required.emplace_back("call_history_records/data/toc.dat");
    }
    for (const auto& file : required) {
        if (!isFile(mFiles / file)) {
            VT_LOG_ERROR << "Restore: the archive lacks " << file.string() << "; refused.";
            return RestoreResult::ArchiveRefused;
        }
    }
    std::string archiveIni;
    std::string currentIni;
    if (!readText(mFiles / "system.ini", archiveIni) || !readText(mParams.binFolder / "system.ini", currentIni)) {
        VT_LOG_ERROR << "Restore: system.ini cannot be read.";
        return RestoreResult::CredentialsFailed;
    }
    const auto merged = mergeSystemIni(archiveIni, currentIni);
    const auto mergedPath = mWork / "system.ini";
    const int fd = ::open(mergedPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, merged.data(), merged.size()) == static_cast<ssize_t>(merged.size());
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        VT_LOG_ERROR << "Restore: the merged system.ini cannot be written.";
        return RestoreResult::CredentialsFailed;
    }
    VT_LOG_INFO << "Restore: archive of version " << mVersion << " unpacked and checked.";
    return RestoreResult::Ok;
}

RestoreResult Restore::buildShadow()
{
    try {
        pqxx::connection connection(mParams.db.connectionString("postgres"));
        pqxx::nontransaction tx(connection);
        if (databaseExists(mOld) && !databaseExists(mParams.db.name)) {
            // A restore stopped between its two renames: the old database is the only copy.
            VT_LOG_ERROR << "Restore: " << mOld << " exists and " << mParams.db.name
                         << " does not; rename it back before restoring.";
            return RestoreResult::ShadowFailed;
        }
        if (databaseExists(mOld)) {
            // Left by a restore that stopped after its swap; the live database is whole.
            VT_LOG_WARN << "Restore: dropping the left-over database " << mOld << ".";
            tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(mOld) + " WITH (FORCE)");
        }
        tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(mShadow) + " WITH (FORCE)");
        tx.exec("CREATE DATABASE " + tx.quote_name(mShadow) + " WITH OWNER = " + tx.quote_name(mParams.db.user) +
                " TEMPLATE = template0 ENCODING = 'UTF8' LC_COLLATE = 'C' LC_CTYPE = 'C'");
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Restore: the shadow database cannot be made: " << e.what();
        return RestoreResult::ShadowFailed;
    }
    // Tables first, their data, then indexes, constraints and triggers: rows load without
    // index upkeep, and foreign keys are checked once over the whole data.
    if (restoreDump(mFiles / "schemas.sql", "--section=pre-data") != RestoreResult::Ok) {
        VT_LOG_ERROR << "Failed to restore phone system schemas.";
        return RestoreResult::SchemaFailed;
    }
    if (restoreDump(mFiles / "phone_system_core" / "data", "--data-only") != RestoreResult::Ok) {
        VT_LOG_ERROR << "Failed to restore phone system core.";
        return RestoreResult::CoreFailed;
    }
    if (mParts.voicemails && restoreDump(mFiles / "voicemails" / "data", "--data-only") != RestoreResult::Ok) {
        VT_LOG_ERROR << "Failed to restore voicemails.";
        return RestoreResult::PartFailed;
    }
    if (mParts.callHistoryRecords &&
        restoreDump(mFiles / "call_history_records" / "data", "--data-only") != RestoreResult::Ok) {
        VT_LOG_ERROR << "Failed to restore call history records.";
        return RestoreResult::PartFailed;
    }
    if (restoreDump(mFiles / "schemas.sql", "--section=post-data") != RestoreResult::Ok) {
        VT_LOG_ERROR << "Failed to restore phone system schemas.";
        return RestoreResult::SchemaFailed;
    }
    return upgradeShadow();
}

RestoreResult Restore::restoreDump(const fs::path& dump, const char* section)
{
    ToolCommand command;
    command.program = (mParams.pgBinDir / "pg_restore").string();
    command.args = {"--host=" + mParams.db.host, "--port=" + std::to_string(mParams.db.port),
                    "--username=" + mParams.db.user, "--no-password", "--dbname=" + mShadow,
                    "--exit-on-error", "--single-transaction", "--no-owner"};
    command.args.emplace_back(section);
    command.args.push_back(dump.string());
    command.environment = {{"PGPASSWORD", mParams.db.password}, {"PGCONNECT_TIMEOUT", "10"}};
    command.timeLimit = mParams.toolTimeLimit;
    ToolOutcome outcome;
    const auto result = runTool(command, outcome);
    if (result != ToolResult::Ok) {
        VT_LOG_ERROR << "pg_restore of " << dump.filename().string() << " failed (" << toString(result)
                     << ", exit code " << outcome.exitCode << "): " << outcome.errorText;
        return RestoreResult::CoreFailed;
    }
    return RestoreResult::Ok;
}

RestoreResult Restore::upgradeShadow()
{
    const auto steps = upgradeSteps(mVersion);
    try {
        pqxx::connection connection(mParams.db.connectionString(mShadow));
        for (const auto& name : steps) {
            pqxx::work tx(connection);
            for (const auto& step : allSteps()) {
                if (name != step.version) {
                    continue;
                }
                for (const char* statement : step.statements) {
                    tx.exec(statement);
                }
            }
            tx.exec_params("INSERT INTO product(name, version) VALUES ($1, $2) "
                           "ON CONFLICT (name) DO UPDATE SET version = EXCLUDED.version",
                           kProductName, name);
            tx.commit();
            VT_LOG_INFO << "Restore: shadow database upgraded to " << name << ".";
        }
        pqxx::work tx(connection);
        for (const char* statement : catchUpStatements()) {
            tx.exec(statement);
        }
        tx.commit();
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Restore: upgrade of the shadow database failed: " << e.what();
        return RestoreResult::UpgradeFailed;
    }
    return RestoreResult::Ok;
}

bool Restore::replace(const fs::path& replacement, const fs::path& target)
{
    std::error_code error;
    Move move;
    move.target = target;
    const bool present = fs::exists(fs::symlink_status(target, error));
    if (!appendDurably(mWork / kJournal,
                       (present ? std::to_string(mMoves.size()) : std::string("-")) + "\t" + target.string() + "\n")) {
        VT_LOG_ERROR << "Restore: the move of " << target.string() << " cannot be journalled.";
        return false;
    }
    if (present) {
        move.aside = mWork / "aside" / std::to_string(mMoves.size());
        fs::create_directories(move.aside.parent_path(), error);
        fs::rename(target, move.aside, error);
        if (error) {
            VT_LOG_ERROR << "Restore: " << target.string() << " cannot be moved aside: " << error.message();
            return false;
        }
    }
    mMoves.push_back(move);
    if (replacement.empty()) {
        return true;   // only removed (files an upgrade retires)
    }
    fs::create_directories(target.parent_path(), error);
    fs::rename(replacement, target, error);
    if (error) {
        VT_LOG_ERROR << "Restore: " << target.string() << " cannot be put in place: " << error.message();
        return false;
    }
    mMoves.back().placed = true;
    return true;
}

RestoreResult Restore::moveFiles()
{
    const auto& bin = mParams.binFolder;
    bool ok = replace(mWork / "system.ini", bin / "system.ini");
    for (const auto& name : coreFiles()) {
        if (ok && name != "system.ini" && isFile(mFiles / name)) {
            ok = replace(mFiles / name, bin / name);
        }
    }
    bool valid = false;
    if (ok && compareVersions(mVersion, "8.1.5718", valid) < 0) {
        for (const char* name : {"web_server.crt", "web_server.key", "web_server_root.crt", "web_server_root.key"}) {
            if (ok && isFile(bin / name)) {
                ok = replace({}, bin / name);
            }
        }
    }
    std::vector<std::string> folders;
    if (mParts.systemPrompts) {
        for (const char* name : {"englishvoice.so", "mandarinvoice.so"}) {
            if (ok && isFile(mFiles / name)) {
                ok = replace(mFiles / name, bin / name);
            }
        }
        folders = {"callqueue", "mcu", "media"};
    }
    if (mParts.voicemails) {
        folders.emplace_back("voicemail");
    }
    for (const auto& folder : folders) {
        // A folder the archive has no files of was empty when the backup was made.
        std::error_code error;
        const auto from = mFiles / "data" / folder;
        fs::create_directories(from, error);
        if (ok) {
            ok = !error && replace(from, mParams.dataFolder / folder);
        }
    }
    if (!ok) {
        return RestoreResult::FilesFailed;
    }
    VT_LOG_INFO << "Restore: configuration files and data folders in place.";
    return RestoreResult::Ok;
}

void Restore::rollBackFiles()
{
    for (auto move = mMoves.rbegin(); move != mMoves.rend(); ++move) {
        std::error_code error;
        if (move->placed) {
            fs::remove_all(move->target, error);
        }
        if (!move->aside.empty()) {
            fs::rename(move->aside, move->target, error);
            if (error) {
                VT_LOG_ERROR << "Restore: " << move->target.string() << " cannot be moved back from "
                             << move->aside.string() << ": " << error.message();
            }
        }
    }
    mMoves.clear();
}

RestoreResult Restore::swapDatabases()
{
    try {
        pqxx::connection connection(mParams.db.connectionString("postgres"));
        pqxx::nontransaction tx(connection);
        const auto live = tx.quote_name(mParams.db.name);
        // The services are stopped; sessions still open on the live database would block the rename.
        tx.exec_params("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> "
                       "pg_backend_pid()",
                       mParams.db.name);
        tx.exec("ALTER DATABASE " + live + " RENAME TO " + tx.quote_name(mOld));
        try {
            tx.exec("ALTER DATABASE " + tx.quote_name(mShadow) + " RENAME TO " + live);
        } catch (const std::exception& e) {
            VT_LOG_ERROR << "Restore: the shadow database cannot take the live name: " << e.what();
            tx.exec("ALTER DATABASE " + tx.quote_name(mOld) + " RENAME TO " + live);
            return RestoreResult::SwapFailed;
        }
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Restore: the database swap failed: " << e.what();
        return RestoreResult::SwapFailed;
    }
    VT_LOG_INFO << "Restore: database swapped; the previous one is " << mOld << " until the services run.";
    return RestoreResult::Ok;
}

void Restore::removeWork()
{
    // The journal goes first: a part of it without its markers, left by a removal that
    // stopped half-way, would undo a restore that is whole.
    std::error_code error;
    fs::remove(mWork / kJournal, error);
    fs::remove_all(mWork, error);
    if (error) {
        VT_LOG_WARN << "Restore: work folder " << mWork.string() << " cannot be removed: " << error.message();
    }
}

bool Restore::mark(const char* stage)
{
    if (!appendDurably(mWork / stage, "")) {
        VT_LOG_ERROR << "Restore: " << (mWork / stage).string() << " cannot be written.";
        return false;
    }
    return true;
}

bool Restore::flushCache()
{
    if (mParams.redisPort <= 0) {
        return true;
    }
    try {
        rediscpp::Endpoint endpoint;
        endpoint.host = mParams.redisHost;
        endpoint.port = mParams.redisPort;
        endpoint.database = mParams.redisDb;
        endpoint.password = mParams.redisPassword;
        rediscpp::Connection connection(endpoint);
        const auto reply = connection.execute(rediscpp::Command("FLUSHDB"));
        if (!reply.isOk()) {
            VT_LOG_ERROR << "Restore: the cache was not flushed.";
            return false;
        }
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Restore: the cache cannot be flushed: " << e.what();
        return false;
    }
    return true;
}

bool Restore::databaseExists(const std::string& name)
{
    pqxx::connection connection(mParams.db.connectionString("postgres"));
    pqxx::nontransaction tx(connection);
    return !tx.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name).empty();
}

void Restore::dropDatabase(const std::string& name)
{
    try {
        pqxx::connection connection(mParams.db.connectionString("postgres"));
        pqxx::nontransaction tx(connection);
        tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(name) + " WITH (FORCE)");
    } catch (const std::exception& e) {
        VT_LOG_ERROR << "Restore: database " << name << " cannot be dropped: " << e.what();
    }
}

} // namespace Vantrel::maintain
