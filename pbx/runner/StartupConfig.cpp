#include "pbx/runner/StartupConfig.hpp"

#include "pbx/runner/IniReader.hpp"

#include <charconv>
#include <fstream>
#include <limits>

namespace VantPBX {
namespace {

/// A leading decimal integer after blanks, or nothing.
template <class T>
bool leadingNumber(const std::string& text, T& out)
{
    const auto start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos)
        return false;
    const char* first = text.data() + start;
    if (*first == '+')
        ++first;
    T value{};
    const auto parsed = std::from_chars(first, text.data() + text.size(), value);
    if (parsed.ec != std::errc())
        return false;
    out = value;
    return true;
}

void portKey(IniSection& root, const char* section, const char* key, int& member)
{
    int value = 0;
    if (leadingNumber(root.lookup(section, key), value) && value > 0 && value <= 65535)
        member = value;
}

/// "198.51.100.1", "stun.example.com:3479", "[2001:db8::1]:3478": host and port (3478 when
/// left out or 0), or nothing.
bool stunServer(const std::string& item, std::pair<std::string, int>& out)
{
    std::string address = item;
    int port = 3478;
    std::string portText;
    if (!item.empty() && item.front() == '[') {
        const auto close = item.find(']');
        if (close == std::string::npos)
            return false;
        address = item.substr(1, close - 1);
        if (close + 1 < item.size()) {
            if (item[close + 1] != ':')
                return false;
            portText = item.substr(close + 2);
        }
    } else if (const auto colon = item.find(':'); colon != std::string::npos && item.find(':', colon + 1) == std::string::npos) {
        address = item.substr(0, colon);
        portText = item.substr(colon + 1);
    }
    if (!portText.empty()) {
        const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (parsed.ec != std::errc() || parsed.ptr != portText.data() + portText.size() || port < 0 || port > 65535)
            return false;
        if (port == 0)
            port = 3478;
    }
    if (address.empty() ||
        address.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.:-") !=
            std::string::npos)
        return false;
    out = {address, port};
    return true;
}

} // namespace

Vantrel::DBSettings StartupConfig::dbSettings() const
{
    Vantrel::DBSettings s;
    s.database = dbName;
    s.hostAddress = dbHost;
    s.port = dbPort;
    s.user = "vornroot";
    s.password = dbPass;
    s.maxConnections = 10;
    s.initialConnections = 2;
    return s;
}

rediscpp::Endpoint StartupConfig::redisEndpoint() const
{
    rediscpp::Endpoint endpoint;
    if (!dbHost.empty())
        endpoint.host = dbHost;
    endpoint.port = redisPort;
    endpoint.database = redisDb;
    endpoint.password = redisPassword;
    return endpoint;
}

std::int32_t dbPortFromText(const std::string& text)
{
    std::int32_t port = 0;
    // A port no server can listen on would only make every connection attempt fail.
    return leadingNumber(text, port) && port > 0 && port <= 65535 ? port : StartupConfig::kDefaultDbPort;
}

StartupConfigResult loadStartupConfig(const std::string& path, StartupConfig& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "Failed to open system.ini.";
        return StartupConfigResult::CannotOpen;
    }
    IniSection root;
    try {
        IniReader(in, root).read();
    } catch (const std::exception& e) {
        error = std::string("Failed to parse system.ini. (") + e.what() + ")";
        return StartupConfigResult::CannotParse;
    }
    StartupConfig config;
    config.dbHost = root.lookup("PBX", "DbHost");
    config.dbPort = dbPortFromText(root.lookup("PBX", "DbPort"));
    config.dbPass = root.lookup("PBX", "DbPass");
    if (const auto& name = root.lookup("PBX", "DbName"); !name.empty())
        config.dbName = name;
    portKey(root, "PBX", "RedisPort", config.redisPort);
    int redisDb = 0;
    if (leadingNumber(root.lookup("PBX", "RedisDb"), redisDb) && redisDb >= 0)
        config.redisDb = redisDb;
    config.redisPassword = root.lookup("PBX", "RedisPassword");
    config.newExtensionPassword = root.lookup("PBX", "NonExistExtensionPassword");
    std::string item;
    for (const char c : root.lookup("PBX", "StunServers") + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            std::pair<std::string, int> server;
            if (!item.empty() && stunServer(item, server))
                config.stunServers.push_back(server);
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    config.stunFallbackHost = root.lookup("PBX", "StunFallbackHost");
    config.rpcCertificateHost = root.lookup("PBX", "RpcCertificateHost");
    config.autoAnswerAlertUri = root.lookup("PBX", "AutoAnswerAlertUri");
    config.autoAnswerCallInfoUri = root.lookup("PBX", "AutoAnswerCallInfoUri");
    portKey(root, "PBX", "RpcPort", config.rpcPort);
    portKey(root, "MEDIASERVER", "RpcPort", config.mediaServerRpcPort);
    int receiveBuffer = 0;
    if (leadingNumber(root.lookup("PBX", "UdpReceiveBuffer"), receiveBuffer) && receiveBuffer > 0)
        config.udpReceiveBuffer = receiveBuffer;
    int stopGraceMs = 0;
    if (leadingNumber(root.lookup("PBX", "StopGraceMs"), stopGraceMs) && stopGraceMs > 0 &&
        stopGraceMs <= StartupConfig::kMaxStopGraceMs)
        config.stopGraceMs = stopGraceMs;
    out = std::move(config);
    return StartupConfigResult::Ok;
}

} // namespace VantPBX
