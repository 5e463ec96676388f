#include "voicemail/ServerConfig.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Vantrel::voicemail {

namespace {

bool toPort(const std::string& text, std::int32_t& out)
{
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && next == end && out > 0 && out <= 65535;
}

bool isTrue(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text == "true";
}

} // namespace

DBSettings ServerConfig::dbSettings() const
{
    DBSettings settings;
    settings.database = dbName;
    settings.hostAddress = dbHost;
    settings.port = dbPort;
    settings.user = dbUser;
    settings.password = dbPassword;
    settings.maxConnections = dbPoolMax;
    settings.initialConnections = dbPoolInitial;
    settings.flag = 1;
    settings.number = 10;
    return settings;
}

rediscpp::Endpoint ServerConfig::redisEndpoint() const
{
    rediscpp::Endpoint endpoint;
    if (!dbHost.empty()) {
        endpoint.host = dbHost;
    }
    endpoint.port = redisPort;
    endpoint.password = redisPassword;
    endpoint.database = redisDb;
    return endpoint;
}

ConfigResult loadServerConfig(const std::string& iniPath, ServerConfig& out, std::string& error)
{
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini(iniPath, tree);
    } catch (const std::exception& e) {
        error = e.what();
        return ConfigResult::Unreadable;
    }
    for (const char* key : {"PBX.DbHost", "PBX.DbPort", "PBX.DbPass", "VOICEMAIL.RpcPort", "DEVELOPMENT.ENABLE_DUMP",
                            "DEVELOPMENT.AUTO_UPLOAD"}) {
        if (!tree.get_optional<std::string>(key)) {
            error = std::string("missing key ") + key + " in " + iniPath;
            return ConfigResult::MissingKey;
        }
    }
    ServerConfig config = out;
    config.iniPath = iniPath;
    config.dbHost = tree.get<std::string>("PBX.DbHost");
    config.dbPassword = tree.get<std::string>("PBX.DbPass");
    config.dbName = tree.get<std::string>("PBX.DbName", config.dbName);
    const struct {
        const char* key;
        std::int32_t& value;
        bool required;
    } ports[] = {{"PBX.DbPort", config.dbPort, true},
                 {"VOICEMAIL.RpcPort", config.rpcPort, true},
                 {"PBX.RedisPort", config.redisPort, false}};
    for (const auto& port : ports) {
        const auto text = tree.get_optional<std::string>(port.key);
        if ((text || port.required) && !toPort(text.value_or(""), port.value)) {
            error = std::string("bad value of ") + port.key + " in " + iniPath + ": not a port number";
            return ConfigResult::BadValue;
        }
    }
    const auto redisDb = tree.get<std::string>("PBX.RedisDb", "0");
    const auto [next, failed] = std::from_chars(redisDb.data(), redisDb.data() + redisDb.size(), config.redisDb);
    if (failed != std::errc() || next != redisDb.data() + redisDb.size() || config.redisDb < 0) {
        error = "bad value of PBX.RedisDb in " + iniPath;
        return ConfigResult::BadValue;
    }
    config.redisPassword = tree.get<std::string>("PBX.RedisPassword", "");
    config.pbxIpv4 = tree.get<std::string>("PBX.pbxipv4", "");
    config.pbxIpv6 = tree.get<std::string>("PBX.pbxipv6", "");
    config.enableDump = isTrue(tree.get<std::string>("DEVELOPMENT.ENABLE_DUMP"));
    config.autoUpload = isTrue(tree.get<std::string>("DEVELOPMENT.AUTO_UPLOAD"));
    out = std::move(config);
    return ConfigResult::Ok;
}

bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6)
{
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini(iniPath, tree);
    } catch (const std::exception&) {
        return false;
    }
    ipv4 = tree.get<std::string>("PBX.pbxipv4", "");
    ipv6 = tree.get<std::string>("PBX.pbxipv6", "");
    return true;
}

} // namespace Vantrel::voicemail
