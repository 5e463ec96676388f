#include "pbx/runner/PBXRunner.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "pbx/stats/StatsCache.hpp"

namespace VantPBX {
namespace {
constexpr const char* kBuiltInRelay = "BUILT_IN_SERVER";
}

void PBXRunner::startMediaServerManager()
{
    MediaServerManager::Options o;
    o.trustedCertificate = mOptions.programFolder + "server.crt";
    o.certificateHost = mConfig.rpcCertificateHost.empty() ? mOptions.rpcCertificateHost : mConfig.rpcCertificateHost;
    o.pbxLifeId = [this] { return static_cast<std::int32_t>(mLifeId.load()); };
    o.onEndSessions = [this](std::vector<std::int64_t> calls) { onRelaySessionsEnded(calls); };
    // Read at each KeepAlive: a reloaded setting reaches the relays within seconds.
    o.sessionLifeTime = [this] { return MServer::sessionLifeTimeOf(mSettings.current()->system.dead_session_timeout); };
    mMediaServers = std::make_unique<MediaServerManager>(std::move(o));
    addBuiltInRelay();
    (void)mMediaServers->start();
}

void PBXRunner::addBuiltInRelay()
{
    if (!mMediaServers)
        return;
    const auto settings = mSettings.current();
    // The built-in relay runs beside the PBX: reached on loopback, announced in SDP with the
    // PBX's addresses (empty: the address a call's request arrived on).
    const auto port = static_cast<std::uint16_t>(mConfig.mediaServerRpcPort);
    const ServerAddress v4Private{"127.0.0.1", port};
    const ServerAddress v4Public{settings->system.pbx_ipv4, 0};
    const ServerAddress v6Private{settings->system.pbx_ipv6.empty() ? std::string() : "::1", port};
    const ServerAddress v6Public{settings->system.pbx_ipv6, 0};
    // A client made anew would start offline and unstocked, and would not know the
    // allocations of calls under way: the one there keeps all that and changes its
    // announced addresses only.
    // The administrator's limit reaches the relay with the next KeepAlive; without it the
    // relay would be held to the default whatever its port range allows.
    const auto limit = builtInRelayLimit();
    if (mMediaServers->hasMediaServer(kBuiltInRelay)) {
        if (!mMediaServers->setPublicAddresses(kBuiltInRelay, v4Public, v6Public)) {
            VT_LOG_WARN << "PBXRunner: the built-in media server keeps its addresses; unusable: "
                        << settings->system.pbx_ipv4 << " " << settings->system.pbx_ipv6;
        }
        (void)mMediaServers->setMaxSessions(kBuiltInRelay, static_cast<std::uint32_t>(limit));
        if (mStats)
            mStats->updateMediaServer(kBuiltInRelay, limit);
        return;
    }
    if (!mMediaServers->addMediaServer(kBuiltInRelay, v4Private, v4Public, v6Private, v6Public)) {
        VT_LOG_WARN << "PBXRunner: the built-in media server could not be added; calls keep their own SDP";
        return;
    }
    (void)mMediaServers->setMaxSessions(kBuiltInRelay, static_cast<std::uint32_t>(limit));
    if (mStats)
        mStats->setMediaServerState(kBuiltInRelay, limit);
}

std::int32_t PBXRunner::builtInRelayLimit()
{
    constexpr std::int32_t kDefaultLimit = 2000;
    Vantrel::MediaServerRecord record;
    if (!mDao || mDao->getMediaServer(kBuiltInRelay, record) != Vantrel::DaoResult::Ok || record.name.empty())
        return kDefaultLimit;
    if (record.maxConcurrent == 0 || record.maxConcurrent > 0x7FFFFFFFu)
        return kDefaultLimit;
    return static_cast<std::int32_t>(record.maxConcurrent);
}

void PBXRunner::addRelay(const MediaServerRequest& relay)
{
    if (!mMediaServers || mMediaServers->hasMediaServer(relay.name))
        return;
    const auto port = static_cast<std::uint16_t>(relay.port);
    if (!mMediaServers->addMediaServer(relay.name, ServerAddress{relay.privateV4, port}, ServerAddress{relay.publicV4, 0},
                                       ServerAddress{relay.privateV6, port}, ServerAddress{relay.publicV6, 0})) {
        VT_LOG_WARN << "PBXRunner: the media server " << relay.name << " could not be added.";
        return;
    }
    if (relay.maxSessions > 0)
        (void)mMediaServers->setMaxSessions(relay.name, static_cast<std::uint32_t>(relay.maxSessions));
    if (mStats)
        mStats->setMediaServerState(relay.name, relay.maxSessions);
}

void PBXRunner::loadStoredMediaServers()
{
    std::vector<Vantrel::MediaServerRecord> records;
    if (!mRecords || mRecords->listMediaServers(records) != Vantrel::PersistenceResult::Ok) {
        VT_LOG_WARN << "Failed to inquiry the media servers.";
        return;
    }
    for (const auto& record : records) {
        // The built-in relay is added beside the PBX, with the PBX's own addresses.
        if (record.type == 1 || record.name == kBuiltInRelay)
            continue;
        if (!record.enabled) {
            VT_LOG_DEBUG << "B2BUA: The media server is disabled: " << record.name;
            continue;
        }
        if ((record.ipv4.empty() && record.ipv6.empty()) || record.port < 1 || record.port > 65535)
            continue;
        addRelay(MediaServerRequest{record.name, record.ipv4, record.ipv4, record.ipv6, record.ipv6, record.port,
                                    static_cast<std::int32_t>(record.maxConcurrent)});
    }
}

void PBXRunner::stopMediaServerManager()
{
    if (mMediaServers) {
        mMediaServers->stop();
        mMediaServers.reset();
    }
}

} // namespace VantPBX
