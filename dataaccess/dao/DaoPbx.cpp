#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/dao/UsageChange.hpp"

namespace Vantrel {
namespace {

using P = Persistence;

bool failed(int code) { return code != 0; }
bool failed(PersistenceResult result) { return result != PersistenceResult::Ok; }

/// The PBX opens at most this many transports.
constexpr int kMaxTransports = 1000;

} // namespace

DaoResult DAO::listTransportInfos(std::vector<TransportInfo>& out)
{
    if (!ready())
        return DaoResult::ReadFailed;
    PublicUsage usage;
    if (getPublicUsage(usage) != DaoResult::Ok)
        return DaoResult::ReadFailed;
    if (usage.transports == 0)
        return DaoResult::Ok;
    std::vector<TransportKey> keys;
    int sort = 0;
    if (failed(mPersistence->listTransportKeys(1, kMaxTransports, sort, keys)))
        return DaoResult::ReadFailed;
    for (const auto& key : keys) {
        TransportInfo info;
        // The database read does not fill the cache: the PBX reads these once per start.
        if (!failed(mCache->getTransportInfo(key.protocol, key.port, info))
            || !failed(mPersistence->retrieveTransport(key, info))) {
            info.protocol = key.protocol;
            info.port = static_cast<std::int32_t>(key.port);
            out.push_back(std::move(info));
        }
    }
    return DaoResult::Ok;
}

DaoResult DAO::getTransportInfo(const std::string& protocol, std::uint32_t port, TransportInfo& out)
{
    if (!ready())
        return DaoResult::ReadFailed;
    if (!failed(mCache->getTransportInfo(protocol, port, out)))
        return DaoResult::Ok;
    return failed(mPersistence->retrieveTransport({protocol, port, 0}, out)) ? DaoResult::ReadFailed : DaoResult::Ok;
}

DaoResult DAO::updateTransportInfo(const std::string& protocol, std::uint32_t port, const TransportInfo& rec)
{
    return dropThenWrite(kSystemScope, [&](Cache& c) { return c.removeTransport(protocol, port); },
                         [&](P& db) { return db.updateTransport({protocol, port, 0}, rec); });
}

DaoResult DAO::deleteAcl(const std::string& addrOrPeerName)
{
    if (!ready() || failed(mCache->removeAcl(addrOrPeerName)))
        return DaoResult::ReadFailed;
    UsageChange change(*this);
    if (failed(mPersistence->deleteAcl(addrOrPeerName)))
        return DaoResult::ReadFailed;
    (void)change.count(5, -1);
    return DaoResult::Ok;
}

DaoResult DAO::statisticDurationCall(const std::string& request, std::string& answer)
{
    return dbStep([&](Persistence& db) { return db.statisticDurationCall(request, answer); });
}

DaoResult DAO::countTenants(std::uint32_t& count)
{
    std::vector<TenantInfo> tenants;
    const DaoResult result = dbStep([&](Persistence& db) { return db.listTenants(tenants); });
    count = static_cast<std::uint32_t>(tenants.size());
    return result;
}

DaoResult DAO::getTariff(const std::string& tenant, const std::string& prefix, TariffRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getTariff(tenant, prefix, out); },
                       [&](P& db) { return db.retrieveTariff(tenant, prefix, out); },
                       [&](Cache& c) { return c.setTariff(tenant, out); },
                       [&](Cache& c) { return c.removeTariff(tenant, prefix); });
}

} // namespace Vantrel
