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
    if (mMediaServers->hasMediaServer(kBuiltInRelay)) {
        if (!mMediaServers->setPublicAddresses(kBuiltInRelay, v4Public, v6Public)) {
            VT_LOG_WARN << "PBXRunner: the built-in media server keeps its addresses; unusable: "
                        << settings->system.pbx_ipv4 << " " << settings->system.pbx_ipv6;
        }
        return;
    }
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
