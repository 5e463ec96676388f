// Changes the gateway hands to the running PBX through its management RPC.
#include "pbx/runner/PBXRunner.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "pbx/runner/CertificateFiles.hpp"
#include "pbx/stats/StatsCache.hpp"

namespace VantPBX {
namespace {
constexpr const char* kBuiltInRelay = "BUILT_IN_SERVER";
}

TransportChangeResult PBXRunner::createTransport(const TransportRequest& request)
{
    // Everything is checked before a file is touched, so a bad request loses nothing.
    const TransportType type = transportTypeName(request.protocol);
    const bool tls = type == TransportType::Tls || type == TransportType::Wss;
    if (type == TransportType::Unknown || type == TransportType::Dtls || request.port < 1 || request.port > 65535 ||
        (tls && !isHostName(request.tlsDomain))) {
        return TransportChangeResult::BadRequest;
    }
    if (tls) {
        // Written now, before the answer, so that a failure can be told; the old files are
        // replaced only once all three new ones are whole.
        CertificateNames names;
        if (writeCertificate(mOptions.programFolder, request.protocol, request.tlsDomain, request.certificate,
                             request.privateKey, request.rootCertificate, names) != CertificateResult::Written) {
            return TransportChangeResult::FilesFailed;
        }
    }
    Vantrel::TransportInfo transport;
    transport.protocol = request.protocol;
    transport.port = static_cast<std::int32_t>(request.port);
    transport.tls_domain = tls ? request.tlsDomain : std::string();
    transport.certificate = request.certificate;
    transport.private_key = request.privateKey;
    transport.root_certificate = request.rootCertificate;
    transport.private_key_pass = request.privateKeyPass;
    transport.verification = request.verification;
    return addTransport(transport) ? TransportChangeResult::Ok : TransportChangeResult::Refused;
}

bool PBXRunner::isBuiltInRelayEnabled()
{
    Vantrel::MediaServerRecord record;
    return mRunning && mDao && mDao->getMediaServer(kBuiltInRelay, record) == Vantrel::DaoResult::Ok &&
           record.enabled;
}

bool PBXRunner::tenantDomain(const std::string& tenant, std::string& domain)
{
    Vantrel::TenantInfo record;
    if (!mRunning || !mDao || mDao->getTenant(tenant, record) != Vantrel::DaoResult::Ok || record.name.empty())
        return false;
    domain = record.domain;
    return true;
}

bool PBXRunner::addMediaServer(const MediaServerRequest& relay)
{
    return post([this, relay] { addRelay(relay); });
}

bool PBXRunner::removeMediaServer(const std::string& name)
{
    return post([this, name] {
        if (mMediaServers)
            mMediaServers->removeMediaServer(name);
        if (mStats)
            mStats->removeMediaServer(name);
    });
}

bool PBXRunner::updateMediaServerLimit(const std::string& name, std::int32_t maxSessions)
{
    auto* relays = mMediaServers.get();
    if (!mRunning || relays == nullptr || !relays->hasMediaServer(name))
        return false;
    if (mStats)
        mStats->updateMediaServer(name, maxSessions);
    // The relay learns it at its next KeepAlive.
    if (maxSessions > 0)
        (void)relays->setMaxSessions(name, static_cast<std::uint32_t>(maxSessions));
    return true;
}

bool PBXRunner::storedMediaServer(const std::string& name, StoredMediaServer& out)
{
    Vantrel::MediaServerRecord record;
    if (!mRunning || !mDao || mDao->getMediaServer(name, record) != Vantrel::DaoResult::Ok)
        return false;
    out = StoredMediaServer{record.name, record.type, record.enabled, record.ipv4, record.ipv6,
                            static_cast<std::int32_t>(record.port)};
    return true;
}

bool PBXRunner::listMediaServers(std::uint32_t page, std::uint32_t size, std::uint32_t& pageCount,
                                 std::vector<StoredMediaServer>& out)
{
    std::vector<Vantrel::MediaServerSummary> rows;
    int sort = 0;
    if (!mRunning || !mDao || mDao->listMediaServers(page, size, sort, pageCount, rows) != Vantrel::DaoResult::Ok)
        return false;
    out.clear();
    for (const auto& r : rows)
        out.push_back(StoredMediaServer{r.name, r.type, r.enabled, r.ipv4, r.ipv6, static_cast<std::int32_t>(r.port)});
    return true;
}

bool PBXRunner::isMediaServerOnline(const std::string& name)
{
    auto* relays = mMediaServers.get();
    const auto relay = relays != nullptr ? relays->server(name) : nullptr;
    return relay && relay->online();
}

std::pair<std::string, std::string> PBXRunner::pbxAddresses()
{
    const auto settings = mSettings.current();
    return {settings->system.pbx_ipv4, settings->system.pbx_ipv6};
}

} // namespace VantPBX
