#include "dataaccess/dao/DAO.hpp"

namespace Vantrel {
namespace {

using P = Persistence;
using R = PersistenceResult;

constexpr std::uint32_t kGroupCounter = 2;

} // namespace

DaoResult DAO::createExtensionGroup(const std::string& tenant, const ExtensionGroupRecord& rec)
{
    // The cache is not written: the first read fills it.
    return createCounted(tenant, kGroupCounter, [&](P& db) { return db.createExtensionGroup(tenant, rec); });
}

DaoResult DAO::getExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                        std::vector<std::string>& out)
{
    if (!ready())
        return DaoResult::ReadFailed;
    std::vector<std::string> cached;
    // An empty set is indistinguishable from a dropped one: read the database then.
    if (mCache->getExtensionGroupMembers(tenant, id, cached) == Cache::kOk && !cached.empty()) {
        out = std::move(cached);
        return DaoResult::Ok;
    }
    std::vector<std::string> stored;
    if (fillFromDatabase(
            tenant, [&](P& db) { return db.listExtensionGroupMembers(tenant, id, stored); },
            [&](Cache& c) { return stored.empty() ? Cache::kOk : c.addExtensionGroupMembers(tenant, id, stored); },
            [&](Cache& c) { return c.removeExtensionGroupMembers(tenant, id); })
        != DaoResult::Ok)
        return DaoResult::ReadFailed;
    out = std::move(stored);
    return DaoResult::Ok;
}

DaoResult DAO::listSystemExtensionNumbers(const std::string& tenant, std::uint32_t page, std::uint32_t size,
                                          int& sort, std::vector<SystemNumberEntry>& out)
{
    return dbStep([&](P& db) {
        return db.listSystemExtensionNumbers(tenant, static_cast<int>(page), static_cast<int>(size), sort, out);
    });
}

} // namespace Vantrel
