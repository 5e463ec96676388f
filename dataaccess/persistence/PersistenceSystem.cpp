#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

R Persistence::createConfServer(const ConfServerRecord& r)
{
    return write(S::create_confserver, r.name, r.type, r.ipv4, r.ipv6, r.port, r.maxRooms, r.maxParticipants);
}

R Persistence::listConfServerNames(int page, int size, int& sort, std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_conf_server_name_by_name_asc, {}, page, size, &sort, out);
}

R Persistence::retrieveConfServer(const std::string& name, ConfServerRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_conf_server, name);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        const auto row = rows[0];
        ConfServerRecord rec;
        rec.name = name;
        rec.type = db::number<std::uint16_t>(row[0]);
        rec.ipv4 = db::text(row[1]);
        rec.ipv6 = db::text(row[2]);
        rec.port = db::number<std::uint32_t>(row[3]);
        rec.maxRooms = db::number<std::uint32_t>(row[4]);
        rec.maxParticipants = db::number<std::uint32_t>(row[5]);
        out = std::move(rec);
        return R::Ok;
    });
}

R Persistence::retrieveConfServerRoomNumber(const std::string& name, std::uint32_t& count)
{
    count = 0;
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_conf_server_room_number, name);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        count = db::number<std::uint32_t>(rows[0][0]);
        return R::Ok;
    });
}

R Persistence::updateConfServer(const std::string& name, const ConfServerRecord& r)
{
    return write(S::update_confserver, name, r.ipv4, r.ipv6, r.port, r.maxRooms, r.maxParticipants);
}

R Persistence::deleteConfServer(const std::string& name)
{
    return write(S::delete_confserver, name);
}

R Persistence::createMediaServer(const MediaServerRecord& r)
{
    return write(S::create_mediaserver, r.name, r.type, r.enabled, r.ipv4, r.ipv6, r.port, r.maxConcurrent);
}

R Persistence::listMediaServerNames(int page, int size, int& sort, std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_media_server_name_by_name_asc, {}, page, size, &sort, out);
}

R Persistence::retrieveMediaServer(const std::string& name, MediaServerRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_media_server, name);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        const auto row = rows[0];
        MediaServerRecord rec;
        rec.name = name;
        rec.type = db::number<std::uint16_t>(row[0]);
        rec.enabled = db::flag(row[1]);
        rec.ipv4 = db::text(row[2]);
        rec.ipv6 = db::text(row[3]);
        rec.port = db::number<std::uint32_t>(row[4]);
        rec.maxConcurrent = db::number<std::uint32_t>(row[5]);
        out = std::move(rec);
        return R::Ok;
    });
}

R Persistence::updateMediaServer(const std::string& name, const MediaServerRecord& r)
{
    return write(S::update_mediaserver, name, r.enabled, r.ipv4, r.ipv6, r.port, r.maxConcurrent);
}

R Persistence::deleteMediaServer(const std::string& name)
{
    return write(S::delete_mediaserver, name);
}

R Persistence::retrieveSettings(std::map<std::string, std::string>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_setting);
        s.commit();
        for (const auto& row : rows)
            out.emplace(db::text(row[0]), db::text(row[1]));
        return R::Ok;
    });
}

R Persistence::updateSetting(const std::map<std::string, std::string>& settings)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        for (const auto& [name, value] : settings)
            s.exec(S::update_setting, name, value);
        return R::Ok;
    });
}

R Persistence::createTransport(const TransportInfo& r)
{
    return write(S::create_transport, r.protocol, r.port, r.tls_domain, r.private_key, r.private_key_pass,
                 r.certificate, r.root_certificate, r.verification, r.status);
}

R Persistence::listTransportKeys(int page, int size, int& sort, std::vector<TransportKey>& out)
{
    if (sort != 0)
        return R::DbError;
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_transport_compound_key_by_protocol_asc, size,
                                 db::pageOffset(page, size));
        s.commit();
        out.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out[i].protocol = db::text(rows[i][0]);
            out[i].port = db::number<std::uint32_t>(rows[i][1]);
            out[i].status = 0;
        }
        return R::Ok;
    });
}

R Persistence::retrieveTransport(const TransportKey& key, TransportInfo& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_transport, key.protocol, key.port);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        const auto row = rows[0];
        TransportInfo rec;
        rec.protocol = key.protocol;
        rec.port = static_cast<std::int32_t>(key.port);
        rec.tls_domain = db::text(row[0]);
        rec.private_key = db::text(row[1]);
        rec.private_key_pass = db::text(row[2]);
        rec.certificate = db::text(row[3]);
        rec.root_certificate = db::text(row[4]);
        rec.verification = db::text(row[5]);
        rec.status = db::flag(row[6]);
        out = std::move(rec);
        return R::Ok;
    });
}

R Persistence::deleteTransport(const TransportKey& key)
{
    return write(S::delete_transport, key.protocol, key.port);
}

R Persistence::retrievePublicUsage(PublicUsage& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_public_usage);
        s.commit();
        if (rows.size() != 1)
            return R::NotFound;
        PublicUsage u;
        for (int i = 0; i < 5; ++i)
            *u.counter(i + 1) = db::number<std::uint32_t>(rows[0][i]);
        out = u;
        return R::Ok;
    });
}

} // namespace Vantrel
