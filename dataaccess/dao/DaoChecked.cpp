#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/dao/UsageChange.hpp"

namespace Vantrel {
namespace {

using P = Persistence;

/// Reads page 1, then every further page up to the page count the last read reported.
template <class Item, class ReadPage>
DaoResult readEveryPage(std::vector<Item>& out, const ReadPage& readPage)
{
    out.clear();
    std::uint32_t pageCount = 1;
    for (std::uint32_t page = 1; page == 1 || page <= pageCount; ++page) {
        std::vector<Item> items;
        int sort = 0;
        if (const auto result = readPage(page, sort, pageCount, items); result != DaoResult::Ok)
            return result;
        out.insert(out.end(), items.begin(), items.end());
    }
    return DaoResult::Ok;
}

} // namespace

DaoResult DAO::updateTenantDomain(const std::string& tenant, const std::string& domain, bool& duplicate)
{
    duplicate = false;
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeTenant(tenant); },
                         [&](P& db) { return db.updateTenantDomainChecked(tenant, domain, duplicate); });
}

DaoResult DAO::deleteTransportChecked(const std::string& protocol, std::uint32_t port, bool& removed)
{
    removed = false;
    const TransportKey key{protocol, port, 0};
    UsageChange change(*this);
    const auto result = dropThenWrite(kSystemScope, [&](Cache& c) { return c.removeTransport(protocol, port); },
                                      [&](P& db) { return db.deleteTransportChecked(key, removed); });
    if (result == DaoResult::Ok && removed)
        (void)change.count(4, -1);
    return result;
}

DaoResult DAO::listAllTransports(std::vector<TransportKey>& out)
{
    return readEveryPage(out, [this](std::uint32_t page, int& sort, std::uint32_t& pages, auto& items) {
        return listTransports(page, kMaxPageSize, sort, pages, items);
    });
}

DaoResult DAO::listAllMediaServers(std::vector<MediaServerSummary>& out)
{
    return readEveryPage(out, [this](std::uint32_t page, int& sort, std::uint32_t& pages, auto& items) {
        return listMediaServers(page, kMaxPageSize, sort, pages, items);
    });
}

DaoResult DAO::listAllConfServers(std::vector<ConfServerRecord>& out)
{
    return readEveryPage(out, [this](std::uint32_t page, int& sort, std::uint32_t& pages, auto& items) {
        return listConfServers(page, kMaxPageSize, sort, pages, items);
    });
}

DaoResult DAO::listAllTenants(std::vector<TenantSummary>& out)
{
    return readEveryPage(out, [this](std::uint32_t page, int& sort, std::uint32_t& pages, auto& items) {
        return listTenants(page, kMaxPageSize, sort, pages, items);
    });
}

DaoResult DAO::listAllTenantNames(std::vector<std::string>& out)
{
    out.clear();
    // Until a page comes back short: the names come from the table alone, not from a count.
    for (int page = 1;; ++page) {
        std::vector<std::string> names;
        int sort = 0;
        if (dbStep([&](P& db) { return db.listTenantNames(page, static_cast<int>(kMaxPageSize), sort, names); }) !=
            DaoResult::Ok)
            return DaoResult::ReadFailed;
        out.insert(out.end(), names.begin(), names.end());
        if (names.size() < kMaxPageSize)
            return DaoResult::Ok;
    }
}

DaoResult DAO::updateMediaServer(const std::string& name, const MediaServerRecord& rec)
{
    return dropThenWrite(mediaServerScope(name), [&](Cache& c) { return c.removeMediaServer(name); },
                         [&](P& db) { return db.updateMediaServer(name, rec); });
}

DaoResult DAO::deleteMediaServerChecked(const std::string& name, bool& removed)
{
    removed = false;
    UsageChange change(*this);
    const auto result = dropThenWrite(mediaServerScope(name), [&](Cache& c) { return c.removeMediaServer(name); },
                                      [&](P& db) { return db.deleteMediaServerChecked(name, removed); });
    if (result == DaoResult::Ok && removed)
        (void)change.count(3, -1);
    return result;
}

DaoResult DAO::deleteConfServerChecked(const std::string& name, bool& removed)
{
    removed = false;
    UsageChange change(*this);
    const auto result = dropThenWrite(confServerScope(name), [&](Cache& c) { return c.removeConfServer(name); },
                                      [&](P& db) { return db.deleteConfServerChecked(name, removed); });
    if (result == DaoResult::Ok && removed)
        (void)change.count(2, -1);
    return result;
}

bool DAO::probeDatabase(std::chrono::milliseconds limit)
{
    return ready() && mPersistence->probe(limit) == PersistenceResult::Ok;
}

} // namespace Vantrel
