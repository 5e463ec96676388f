#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace Vantrel {

/// The gateway's settings from "./system.ini". Required keys: "PBX.DbHost",
/// "PBX.DbPort", "PBX.DbPass", "GATEWAY.RestHttpPort", "GATEWAY.RestHttpsPort"
/// and the eight "<SECTION>.RpcPort" keys. Optional keys and their defaults:
/// "PBX.RedisPort" 6379, "PBX.RedisDb" 0, "PBX.RedisPassword" none (sent
/// with AUTH when given), "PBX.DbName" "vorn",
/// "GATEWAY.RestBindAddress" "0.0.0.0", "GATEWAY.RpcServerName" "localhost"
/// (the name on the services' certificate), "GATEWAY.AdminPasswordFile"
/// "./admin.password"; the local web server: "GATEWAY.WebServerHost"
/// "127.0.0.1", "GATEWAY.WebServerPort" (the web server's listen port when
/// absent), "GATEWAY.WebServerHttps" (true, false; when absent, whether that
/// listen port says "ssl"), "GATEWAY.WebServerCaFile"
/// "./web/nginx/conf/ssl/vantrel.crt" (trust for HTTPS), and
/// "GATEWAY.MaxGreetingBytes" 10485760 (largest greeting fetched),
/// "GATEWAY.ExportTokenInQuery" 0 (1: an export upload also carries the token
/// in its query, besides the "Authorization" header), and
/// "GATEWAY.DbWaitMs" 3000 (how long a request waits for a free database
/// connection before it is answered as a database error), and
/// "GATEWAY.RestWorkerThreads" 5 (the HTTP threads that run the handlers, per
/// listener, kMinWorkerThreads to kMaxWorkerThreads), and
/// "GATEWAY.RpcKeepAliveMs" 5000 (how often every service is pinged: how soon
/// one is seen online or offline, kMinKeepAliveMs to kMaxKeepAliveMs).
struct GatewayConfig {
    static constexpr int kDefaultWorkerThreads = 5;
    static constexpr int kMinWorkerThreads = 1;
    /// A handler holds its thread while it waits on the stores; past this many the
    /// threads only queue for the database pool.
    static constexpr int kMaxWorkerThreads = 64;
    static constexpr int kDefaultKeepAliveMs = 5000;
    /// Below this the Pings of a slow service (1.5 s time-out) only queue.
    static constexpr int kMinKeepAliveMs = 50;
    static constexpr int kMaxKeepAliveMs = 600000;

    std::string dbHost;
    std::int32_t dbPort = 0;
    std::string dbPass;
    std::string dbName = "vorn";
    int redisPort = 6379;
    int redisDb = 0;
    std::string redisPassword;
    std::int32_t httpPort = 0;
    std::int32_t httpsPort = 0;
    std::string bindAddress = "0.0.0.0";
    std::string rpcServerName = "localhost";
    std::string adminPasswordFile = "./admin.password";
    /// Service code ("VM", "CF", "VR", "CQ", "PBX", "MS", "MOH", "SCH") to port.
    std::map<std::string, int> rpcPorts;
    std::string webServerHost = "127.0.0.1";
    int webServerPort = -1;   ///< -1: the web server's listen port
    int webServerHttps = -1;  ///< -1: as its listen port says; else 0 or 1
    std::string webServerCaFile = "./web/nginx/conf/ssl/vantrel.crt";
    int maxGreetingBytes = 10 * 1024 * 1024;
    bool exportTokenInQuery = false;
    int dbWaitMs = 3000;
    int workerThreads = kDefaultWorkerThreads;
    int keepAliveMs = kDefaultKeepAliveMs;
};

/// Reads the file; false with `error` naming the file or the key at fault
/// (a missing key, or one that is not a number in range).
[[nodiscard]] bool loadGatewayConfig(const std::filesystem::path& file, GatewayConfig& out, std::string& error);

/// Sets "PBX.pbxipv4" and "PBX.pbxipv6" in the file, keeping its other keys
/// (comments are not kept) and its mode: a new file beside it, synced, then
/// renamed over it. False when the file cannot be read or written (it is then
/// unchanged).
[[nodiscard]] bool writePbxAddresses(const std::filesystem::path& file, const std::string& ipv4,
                                     const std::string& ipv6);

/// The web server's listen port from its configuration text: what follows the
/// first "listen" and one more character, up to ";" or the end; "8887" when
/// there is no "listen".
[[nodiscard]] std::string parseNginxListenPort(const std::string& config);

/// The port number and TLS flag of a listen text such as "8887", "443 ssl" or
/// "127.0.0.1:8443 ssl"; false when it holds no port.
[[nodiscard]] bool splitListenPort(const std::string& listen, int& port, bool& ssl);

} // namespace Vantrel
