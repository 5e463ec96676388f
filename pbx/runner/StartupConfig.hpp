#pragma once

#include "common/redis/Connection.hpp"
#include "dataaccess/records/DBSettings.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace VantPBX {

/// What the PBX takes from "./system.ini" (section "PBX" unless named): the database host,
/// port and password, the optional database name, Redis port and index, and the two RPC
/// ports ("PBX.RpcPort" of its own server, "MEDIASERVER.RpcPort" of the built-in relay).
struct StartupConfig {
    static constexpr std::int32_t kDefaultDbPort = 6459;

    std::string dbHost;
    std::int32_t dbPort = kDefaultDbPort;
    std::string dbPass;
    std::string dbName = "vorn";
    int redisPort = 6379;
    int redisDb = 0;
    std::string redisPassword;  // "PBX.RedisPassword"; never logged
    /// "PBX.NonExistExtensionPassword": the initial password of extensions created on first
    /// registration, stored enciphered with the password key; empty: none are created.
    std::string newExtensionPassword;
    /// "PBX.StunServers": "host[:port]" items (a name or an address, IPv6 in brackets; port
    /// 3478 when left out or 0), separated by commas or blanks; other items are left out.
    std::vector<std::pair<std::string, int>> stunServers;
    /// "PBX.StunFallbackHost": the server asked only once every other one stayed silent
    /// (an item equal to it or containing it, without regard to case); empty: none.
    std::string stunFallbackHost;
    /// "PBX.RpcCertificateHost": the name the relays' RPC certificates are issued for;
    /// empty: the runner's option ("localhost").
    std::string rpcCertificateHost;
    /// "PBX.AutoAnswerAlertUri": the web address of the Alert-Info form
    /// "<uri>;info=alert-autoanswer;delay=0" of auto-answer calls.
    std::string autoAnswerAlertUri;
    /// "PBX.AutoAnswerCallInfoUri": the SIP URI of the Call-Info form "<uri>;answer-after=0".
    std::string autoAnswerCallInfoUri;
    int rpcPort = 8898;
    int mediaServerRpcPort = 8896;
    static constexpr int kDefaultUdpReceiveBuffer = 4 << 20;
    /// "PBX.UdpReceiveBuffer": SO_RCVBUF of every SIP UDP transport in bytes (the kernel
    /// caps it at net.core.rmem_max). The system's usual default (about 200 KiB) holds
    /// only some 100 datagrams, so a burst of REGISTERs was dropped and retransmitted.
    int udpReceiveBuffer = kDefaultUdpReceiveBuffer;
    static constexpr int kMaxStopGraceMs = 10000;
    /// "PBX.StopGraceMs": how long a stop leaves the dialog layer for what is still open
    /// (RunnerOptions::stopGrace), 1 to kMaxStopGraceMs; 0: the runner's own. Test worlds
    /// whose peers are done when they stop the PBX need not wait out Timer M.
    int stopGraceMs = 0;

    /// The data-access settings: user "vornroot", at most 10 connections, 2 opened at once.
    [[nodiscard]] Vantrel::DBSettings dbSettings() const;
    /// Redis on the database host with the port, index and password above.
    [[nodiscard]] rediscpp::Endpoint redisEndpoint() const;
};

/// Results of reading the file.
enum class [[nodiscard]] StartupConfigResult : int { Ok = 0, CannotOpen = 1, CannotParse = 2 };

/// Reads the file; on failure `error` holds the message to log: "Failed to open system.ini."
/// or "Failed to parse system.ini. (<reason> on line #<n>)". A missing key keeps its default;
/// a numeric key that is empty, no number or out of range keeps its default too.
StartupConfigResult loadStartupConfig(const std::string& path, StartupConfig& out, std::string& error);

/// "DbPort" as the PBX reads it: leading blanks skipped, a decimal integer, anything after
/// it ignored; an empty text, one without a number, or a number outside 1..65535 gives 6459.
[[nodiscard]] std::int32_t dbPortFromText(const std::string& text);

} // namespace VantPBX
