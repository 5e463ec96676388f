#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

R Persistence::listMediaServers(std::vector<MediaServerRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_media_server);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto row = rows[i];
            auto& m = out[i];
            m.name = db::text(row[0]);
            m.type = db::number<std::uint16_t>(row[1]);
            m.enabled = db::flag(row[2]);
            m.ipv4 = db::text(row[3]);
            m.ipv6 = db::text(row[4]);
            m.port = db::number<std::uint32_t>(row[5]);
            m.maxConcurrent = db::number<std::uint32_t>(row[6]);
        }
        return R::Ok;
    });
}

R Persistence::updateTransport(const TransportKey& key, const TransportInfo& r)
{
    return write(S::update_transport, key.protocol, key.port, r.tls_domain, r.private_key, r.private_key_pass,
                 r.certificate, r.root_certificate, r.verification, r.status);
}

R Persistence::createAcl(const AclRecord& r)
{
    return write(S::create_acl, r.addr_or_peer_name, r.transport, r.port);
}

R Persistence::listAcls(std::vector<AclRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_acl);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].addr_or_peer_name = db::text(rows[i][0]);
            out[i].transport = db::text(rows[i][1]);
            out[i].port = db::number<std::uint32_t>(rows[i][2]);
        }
        return R::Ok;
    });
}

R Persistence::deleteAcl(const std::string& addrOrPeerName)
{
    return write(S::delete_acl, addrOrPeerName);
}

R Persistence::retrieveExtensionAuth(const std::string& tenant, const std::string& number, ExtensionAuthRecord& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_ext_auth, tenant, number);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        ExtensionAuthRecord rec;
        rec.ext_id = number;
        rec.ext_type = db::number<std::uint32_t>(rows[0][1]);
        rec.password = db::text(rows[0][2]);
        rec.enabled = db::flag(rows[0][3]);
        out = std::move(rec);
        return R::Ok;
    });
}

R Persistence::listTariffs(const std::string& tenant, std::vector<TariffRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_all_tariff, tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].prefix = db::text(rows[i][0]);
            out[i].description = db::text(rows[i][1]);
            out[i].inboundRate = db::real(rows[i][2]);
            out[i].outboundRate = db::real(rows[i][3]);
        }
        return R::Ok;
    });
}

R Persistence::listBlacklist(const std::string& tenant, std::vector<BlacklistRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_blacklist, tenant);
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].number = db::text(rows[i][0]);
            out[i].description = db::text(rows[i][1]);
        }
        return R::Ok;
    });
}

} // namespace Vantrel
