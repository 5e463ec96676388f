#include "pbx/runner/PBXRunner.hpp"

#include "common/log/Logger.hpp"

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
    mMediaServers = std::make_unique<MediaServerManager>(std::move(o));
    addBuiltInRelay();
    (void)mMediaServers->start();
}

void PBXRunner::addBuiltInRelay()
{
    if (!mMediaServers)
        return;
    const auto settings = mSettings.current();
    // Calls under way keep the relay they have; new ones get the one announced at the
    // addresses of the settings now.
    mMediaServers->removeMediaServer(kBuiltInRelay);
    // The built-in relay runs beside the PBX: reached on loopback, announced in SDP with the
    // PBX's addresses (empty: the address a call's request arrived on).
    const auto port = static_cast<std::uint16_t>(mConfig.mediaServerRpcPort);
    const ServerAddress v4Private{"127.0.0.1", port};
    const ServerAddress v4Public{settings->system.pbx_ipv4, 0};
    const ServerAddress v6Private{settings->system.pbx_ipv6.empty() ? std::string() : "::1", port};
    const ServerAddress v6Public{settings->system.pbx_ipv6, 0};
    if (!mMediaServers->addMediaServer(kBuiltInRelay, v4Private, v4Public, v6Private, v6Public)) {
        VT_LOG_WARN << "PBXRunner: the built-in media server could not be added; calls keep their own SDP";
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
