#include "dataaccess/dao/DaoList.hpp"
#include "dataaccess/dao/UsageChange.hpp"

#include <limits>

namespace Vantrel {
namespace {

using P = Persistence;
using R = PersistenceResult;

constexpr std::uint32_t kTariffCounter = 10;
constexpr std::uint32_t kBlacklistCounter = 11;
constexpr std::uint32_t kCallReportCounter = 12;

} // namespace

DaoResult DAO::createTariff(const std::string& tenant, const TariffRecord& rec)
{
    return createCounted(tenant, kTariffCounter, [&](P& db) { return db.createTariff(tenant, rec); });
}

DaoResult DAO::updateTariff(const std::string& tenant, const std::string& prefix, const TariffRecord& rec)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeTariff(tenant, prefix); },
                         [&](P& db) { return db.updateTariff(tenant, prefix, rec); });
}

DaoResult DAO::deleteTariff(const std::string& tenant, const std::string& prefix)
{
    bool removed = false;
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.removeTariff(tenant, prefix); },
                                      [&](P& db) { return db.deleteTariff(tenant, prefix, removed); });
    if (result != DaoResult::Ok)
        return result;
    // The list's page count rests on the counter: it follows the rows that went.
    if (!removed)
        return DaoResult::ReadFailed;
    (void)change.count(kTariffCounter, -1);
    return DaoResult::Ok;
}

DaoResult DAO::deleteAllTariffs(const std::string& tenant)
{
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.removeAllTariffs(tenant); },
                                      [&](P& db) { return db.deleteAllTariffs(tenant); });
    if (result != DaoResult::Ok)
        return result;
    // Every rate went: the largest decrement floors the counter at 0.
    (void)change.count(kTariffCounter, std::numeric_limits<std::int32_t>::min());
    return DaoResult::Ok;
}

DaoResult DAO::createBlacklist(const std::string& tenant, const BlacklistRecord& rec)
{
    return createCounted(tenant, kBlacklistCounter, [&](P& db) { return db.createBlacklist(tenant, rec); });
}

DaoResult DAO::deleteBlacklist(const std::string& tenant, const std::string& number)
{
    bool removed = false;
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.removeBlacklist(tenant, number); },
                                      [&](P& db) { return db.deleteBlacklist(tenant, number, removed); });
    if (result != DaoResult::Ok)
        return result;
    if (!removed)
        return DaoResult::ReadFailed;
    (void)change.count(kBlacklistCounter, -1);
    return DaoResult::Ok;
}

DaoResult DAO::getCdr(const std::string& tenant, const std::string& callId, CdrDetailRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getCdr(tenant, callId, out); },
                       [&](P& db) { return db.retrieveCdr(tenant, callId, out); },
                       [&](Cache& c) { return c.setCdr(tenant, out); },
                       {});
}

DaoResult DAO::getCallReport(const std::string& tenant, const std::string& id, CallReportRecord& out)
{
    return readThrough(tenant, [&](Cache& c) { return c.getCallReport(tenant, id, out); },
                       [&](P& db) { return db.retrieveCallReport(tenant, id, out); },
                       [&](Cache& c) { return c.setCallReport(tenant, out); },
                       [&](Cache& c) { return c.removeCallReport(tenant, id); });
}

DaoResult DAO::deleteCallReport(const std::string& tenant, const std::string& id)
{
    bool removed = false;
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.removeCallReport(tenant, id); },
                                      [&](P& db) { return db.deleteCallReport(tenant, id, removed); });
    if (result != DaoResult::Ok)
        return result;
    if (!removed)
        return DaoResult::ReadFailed;
    (void)change.count(kCallReportCounter, -1);
    return DaoResult::Ok;
}

} // namespace Vantrel
