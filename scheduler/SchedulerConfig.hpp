#pragma once

#include "scheduler/DbSettings.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace Vantrel::scheduler {

/// The scheduler's settings, from "./system.ini" and the installed tree's layout.
struct SchedulerConfig {
    maintain::DbSettings db;
    std::filesystem::path pgBinDir = "/usr/lib/postgresql/15/bin";
    std::chrono::milliseconds toolTimeLimit{std::chrono::hours(1)};
    std::filesystem::path binFolder;            ///< the program's folder: system.ini, server.*, checkpoint.json
    std::filesystem::path dataFolder;           ///< "../data/"
    std::filesystem::path defaultBackupFolder;  ///< "../data/backup/"
    std::filesystem::path workRoot;             ///< "../data/work/scheduler/"
    std::string rpcHost = "[::]";
    int rpcPort = 6460;
    std::string redisHost = "127.0.0.1";
    int redisPort = 0;
    int redisDb = 0;
    std::string redisPassword;                  ///< PBX.RedisPassword; empty: no AUTH
};

/// Result of reading the configuration.
enum class [[nodiscard]] ConfigResult : int {
    Ok = 0,
    Unreadable = 1,     ///< "./system.ini" cannot be read
    MissingKey = 2,     ///< PBX.DbHost, PBX.DbPort, PBX.DbPass or SCHEDULER.RpcPort
    BadValue = 3,       ///< a port or time limit that is not a number in range, a bad database name
};

/// Reads "system.ini" of `binFolder`: PBX.DbHost, PBX.DbPort, PBX.DbPass and
/// SCHEDULER.RpcPort are required; PBX.DbName ("vorn"), PBX.DbUser ("vornroot"),
/// PBX.RedisPort, PBX.RedisDb (0), SCHEDULER.PgBinDir, SCHEDULER.ToolTimeLimit (seconds, fractions allowed, 3600) and
/// SCHEDULER.RpcHost ("[::]") are optional. `error` names the key at fault.
ConfigResult loadSchedulerConfig(const std::filesystem::path& binFolder, SchedulerConfig& out, std::string& error);

/// "../data/work/scheduler/" of `binFolder`, where backups and restores make their work folders.
[[nodiscard]] std::filesystem::path schedulerWorkRoot(const std::filesystem::path& binFolder);

} // namespace Vantrel::scheduler
