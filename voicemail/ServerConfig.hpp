#pragma once

#include "common/redis/Connection.hpp"
#include "dataaccess/records/DBSettings.hpp"

#include <cstdint>
#include <string>

namespace Vantrel::voicemail {

/// The voicemail server's settings, read once from "./system.ini" by the program entry.
/// The Server keeps a copy; the instance manager reads the database members, the RPC
/// server the port, the PBX addresses and the folders. The folders are relative to the
/// program's folder, which is the working directory; tests point them elsewhere.
struct ServerConfig {
    std::int32_t rpcPort = 0;                   // VOICEMAIL.RpcPort
    std::string rpcHost = "[::]";
    std::string dbName = "vorn";                // PBX.DbName, optional
    std::string dbHost;                         // PBX.DbHost
    std::int32_t dbPort = 0;                    // PBX.DbPort
    std::string dbUser = "vornroot";
    std::string dbPassword;                     // PBX.DbPass
    std::uint16_t dbPoolMax = 3;
    std::uint16_t dbPoolInitial = 1;
    int redisPort = 6379;                       // PBX.RedisPort
    int redisDb = 0;                            // PBX.RedisDb
    std::string redisPassword;                  // PBX.RedisPassword; never logged
    bool enableDump = true;                     // DEVELOPMENT.ENABLE_DUMP
    bool autoUpload = false;                    // DEVELOPMENT.AUTO_UPLOAD
    std::string pbxIpv4;                        // PBX.pbxipv4: a caller the RPC service accepts
    std::string pbxIpv6;                        // PBX.pbxipv6
    std::string iniPath = "./system.ini";       // read again for the PBX addresses
    std::string certificateFolder = ".";        // "server.crt" and "server.key"
    std::string voicemailRoot = "../data/voicemail/";
    std::string logBase = "../data/log/vantvm"; // the logger adds the start time and ".log"
    std::string dumpFolder = "../data/dump/";
    std::string passwordKeyPath = "./password.key"; // the deployment key of stored passwords
    std::string sipLocalAddress = "0.0.0.0";        // the accounts' address ("0.0.0.0": the host's first)
    std::int32_t sipFirstLocalPort = 8810;          // the accounts' local port, or one of the five above it
    std::string promptFolder;                       // the sentence libraries; "" for the program's folder

    [[nodiscard]] DBSettings dbSettings() const;
    [[nodiscard]] rediscpp::Endpoint redisEndpoint() const;
};

/// Result of reading "./system.ini".
enum class [[nodiscard]] ConfigResult : int { Ok = 0, Unreadable = 1, MissingKey = 2, BadValue = 3 };

/// Reads `iniPath` into `out` (whose other members are kept): PBX.DbHost, PBX.DbPort,
/// PBX.DbPass, VOICEMAIL.RpcPort, DEVELOPMENT.ENABLE_DUMP and DEVELOPMENT.AUTO_UPLOAD
/// are required; the two switches are on exactly when their value, lower-cased, is
/// "true". PBX.DbName, PBX.RedisPort, PBX.RedisDb, PBX.RedisPassword, PBX.pbxipv4 and PBX.pbxipv6 are optional.
/// `error` says what is wrong, naming the key at fault.
ConfigResult loadServerConfig(const std::string& iniPath, ServerConfig& out, std::string& error);

/// The PBX addresses of `iniPath` ("PBX.pbxipv4", "PBX.pbxipv6"); false when the file
/// cannot be read.
bool readPbxAddresses(const std::string& iniPath, std::string& ipv4, std::string& ipv6);

} // namespace Vantrel::voicemail
