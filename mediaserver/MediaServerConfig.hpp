#pragma once

#include "mediaserver/IoBackend.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace Vantrel {

enum class RelayType : std::int32_t { StandardRelay = 1, PageRelay = 2 };

/// The relay's settings record. `sessionLifeTime`, `maxSessions`, `latchGuardMs`, `rpcPort`
/// and `ioBackend` (and, for test set-ups, the port range) come from "vantrel_media_server.ini";
/// everything else keeps the constructor's value.
/// Thread: written by the relay's start; `maxSessions` and `sessionLifeTime` are also
/// written by the KeepAlive handler and read elsewhere as single atomic-sized values.
class MediaServerConfig {
public:
    virtual ~MediaServerConfig() = default;

    std::int32_t sessionLifeTime = 300;
    std::int32_t maxSessions = 2000;
    std::string configFilePath;
    boost::asio::ip::address relayAddress = boost::asio::ip::make_address("::");
    std::uint16_t portRangeMin = 45000;
    std::uint16_t portRangeMax = 64999;
    std::int32_t standardRelayBatch = 450;
    std::int32_t pageRelayBatch = 50;
    std::int32_t startTalkingDtmf = 10;
    std::int32_t stopTalkingDtmf = 11;
    /// A latched peer keeps its channel until it has been silent this long (RTP hijack guard).
    std::uint32_t latchGuardMs = 1000;
    /// Most endpoints a page relay's pager side follows at once.
    std::uint32_t maxPagePeers = 64;
    /// A pager-side endpoint silent this long is forgotten.
    std::uint32_t pagePeerIdleMs = 10000;
    std::uint16_t rpcPort = 8896;
    /// How the I/O threads move datagrams: "media_server.io_backend", "auto" (io_uring
    /// where the system allows it, else epoll), "epoll" or "io_uring".
    IoBackend ioBackend = IoBackend::Automatic;
    std::string logType = "file";
    std::string syslogFacility = "LOG_DAEMON";
    std::string logLevel = "DEBUG";
    std::string logFileName = "vantrel-media-server.log";
    std::uint32_t logFileMaxLines = 50000;
};

/// Reads "vantrel_media_server.ini" from `folder` into `config` and writes it back with
/// "settings.config_filepath"; then reads "PBX.pbxipv4" and "PBX.pbxipv6" from
/// "system.ini" in the same folder when that file can be read. False when the relay's own
/// file cannot be read or written back.
[[nodiscard]] bool readConfiguration(const std::string& folder, MediaServerConfig& config,
                                     std::string& pbxAddressV4, std::string& pbxAddressV6);

} // namespace Vantrel
