#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace Vantrel::scheduler {

/// The six parts a backup archive can hold, in the order of the protocol's fields.
struct BackupParts {
    bool phoneSystemCore = true;
    bool systemPrompts = false;
    bool voicemails = false;
    bool recordings = false;
    bool callHistoryRecords = false;
    bool phoneProvisionAndFirmwareFiles = false;
    bool operator==(const BackupParts&) const = default;
};

/// The backup plan: daily when dailyTime is set, else weekly. weeklyDay is kept in upper case.
struct BackupPlan {
    bool enabled = false;
    BackupParts parts;
    std::string dailyTime = "02:00";
    std::string weeklyTime;
    std::string weeklyDay;
    bool operator==(const BackupPlan&) const = default;
};

/// One archive of the backup list.
struct BackupFileRecord {
    std::string filename;      ///< full path: backup folder + file name
    float fileSize = 0;        ///< MiB
    std::string fileVersion;
    std::string backupTime;
    BackupParts parts;
    bool operator==(const BackupFileRecord&) const = default;
};

/// What "checkpoint.json" holds.
struct StoreContent {
    std::string backupPath;                          ///< ends in "/"; empty: the default folder
    BackupPlan plan;
    std::map<std::string, BackupFileRecord> files;   ///< keyed and ordered by full path
};

enum class [[nodiscard]] StoreResult : int {
    Ok = 0,
    Missing = 1,      ///< no file
    Unreadable = 2,
    Invalid = 3,      ///< not JSON, or a required member missing or of the wrong type
    WriteFailed = 4,  ///< the old file is unchanged
};

[[nodiscard]] const char* toString(StoreResult result);

/// Reads "checkpoint.json": compact JSON with the members "backup_path",
/// "backup_schedule" (the plan: "enabled", the six "include_..." flags and
/// "schedule_info" with "type" DAILY or WEEKLY in any case, "time" and, for WEEKLY,
/// "day") and "backup_files" (records; an element lacking a member or with a member of
/// the wrong type, such as an integer "file_size", is skipped). The weekly day is read
/// into upper case.
StoreResult readStore(const std::filesystem::path& file, StoreContent& out);

/// Writes the content in the member order above, compactly, through a temporary file
/// that is flushed to disk and renamed over the old one, so that a failed write leaves
/// the old file as it was. Mode 0600.
StoreResult writeStore(const std::filesystem::path& file, const StoreContent& content);

/// The compact JSON text writeStore writes.
[[nodiscard]] std::string storeText(const StoreContent& content);

} // namespace Vantrel::scheduler
