/*
 * Builds a SchedulerConfig from system.ini and from folders derived from the program folder's
 * parent. Loading stops at the first failure, naming the key at fault, or the parser's message
 * when the file can't be read. Values gather in a local object that replaces the caller's only at
 * the end, so a failed load leaves the caller's settings as they were.
 */
#include "scheduler/SchedulerConfig.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <charconv>

namespace Vantrel::scheduler {

namespace {

// The whole text must be the number: "80x", " 80" and an empty text all fail. A number out of
// range is still stored in `out` ("70000" for a port), so callers may use it only after true.
bool toNumber(const std::string& text, long long low, long long high, long long& out)
{
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && next == end && out >= low && out <= high;
}

} // namespace

// The parent is taken from the path's text alone, so `binFolder` must not end in a slash, or
// "data" would land inside it.
std::filesystem::path schedulerWorkRoot(const std::filesystem::path& binFolder)
{
    return binFolder.parent_path() / "data" / "work" / "scheduler";
}

ConfigResult loadSchedulerConfig(const std::filesystem::path& binFolder, SchedulerConfig& out, std::string& error)
{
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini((binFolder / "system.ini").string(), tree);
    } catch (const std::exception& e) {
        error = e.what();
        return ConfigResult::Unreadable;
    }
    SchedulerConfig config;
    config.binFolder = binFolder;
    config.dataFolder = binFolder.parent_path() / "data";
    config.defaultBackupFolder = config.dataFolder / "backup";
    config.workRoot = schedulerWorkRoot(binFolder);
    // Checked before any value is read, because the reads of these keys below give no default and
    // would throw if one were absent. A key that is present but empty passes here; an empty port
    // then fails as BadValue.
    for (const char* key : {"PBX.DbHost", "PBX.DbPort", "PBX.DbPass", "SCHEDULER.RpcPort"}) {
        if (!tree.get_optional<std::string>(key)) {
            error = key;
            return ConfigResult::MissingKey;
        }
    }
    long long number = 0;
    config.db.host = tree.get<std::string>("PBX.DbHost");
    if (!toNumber(tree.get<std::string>("PBX.DbPort"), 1, 65535, number)) {
        error = "PBX.DbPort";
        return ConfigResult::BadValue;
    }
    config.db.port = static_cast<std::int32_t>(number);
    config.db.password = tree.get<std::string>("PBX.DbPass");
    config.db.name = tree.get<std::string>("PBX.DbName", "vorn");
    config.db.user = tree.get<std::string>("PBX.DbUser", "vornroot");
    if (!maintain::isPlainDatabaseName(config.db.name)) {
        error = "PBX.DbName";
        return ConfigResult::BadValue;
    }
    if (!toNumber(tree.get<std::string>("SCHEDULER.RpcPort"), 1, 65535, number)) {
        error = "SCHEDULER.RpcPort";
        return ConfigResult::BadValue;
    }
    config.rpcPort = static_cast<int>(number);
    config.rpcHost = tree.get<std::string>("SCHEDULER.RpcHost", "[::]");
    // Without the key the port stays 0; a key that is present must hold 1 to 65535.
    if (const auto redis = tree.get_optional<std::string>("PBX.RedisPort")) {
        if (!toNumber(*redis, 1, 65535, number)) {
            error = "PBX.RedisPort";
            return ConfigResult::BadValue;
        }
        config.redisPort = static_cast<int>(number);
    }
    if (!toNumber(tree.get<std::string>("PBX.RedisDb", "0"), 0, 1000, number)) {
        error = "PBX.RedisDb";
        return ConfigResult::BadValue;
    }
    config.redisDb = static_cast<int>(number);
    config.redisPassword = tree.get<std::string>("PBX.RedisPassword", "");
    config.pgBinDir = tree.get<std::string>("SCHEDULER.PgBinDir", config.pgBinDir.string());
    double seconds = 0;
    const auto limit = tree.get<std::string>("SCHEDULER.ToolTimeLimit", "3600");
    const auto [next, failed] = std::from_chars(limit.data(), limit.data() + limit.size(), seconds);
    // Written as a negated range so that "nan", which from_chars accepts, is refused too.
    if (failed != std::errc() || next != limit.data() + limit.size() || !(seconds >= 0.001 && seconds <= 604800)) {
        error = "SCHEDULER.ToolTimeLimit";
        return ConfigResult::BadValue;
    }
    // Fractions below a millisecond are cut off: "1.5" gives 1500 ms, "0.0015" gives 1 ms.
    config.toolTimeLimit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    out = std::move(config);
    return ConfigResult::Ok;
}

} // namespace Vantrel::scheduler
