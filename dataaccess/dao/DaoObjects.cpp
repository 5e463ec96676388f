#include "dataaccess/dao/DaoList.hpp"
#include "dataaccess/dao/PageCodec.hpp"
#include "dataaccess/dao/UsageChange.hpp"

#include <iterator>
#include <optional>

namespace Vantrel {
namespace {

using P = Persistence;
using R = PersistenceResult;
using Keys = std::vector<std::string>;

/// The group every new extension joins, the imported ones too.
constexpr const char* kDefaultGroup = "__DEFAULT_EXTENSION_GROUP__";

using ImportMethod = R (P::*)(const CsvTransfer&, std::string&, std::uint32_t&);
using ExportMethod = R (P::*)(const CsvTransfer&);

struct ImportKind {
    ImportMethod method;
    std::uint32_t counter;
};

// Indexed by kind: kind 5 imports tariffs but exports a call report.
const ImportKind kImports[] = {
    {&P::importExtensions, 1}, {&P::importInboundRules, 7}, {&P::importOutboundRules, 8},
    {&P::importProviders, 9},  {&P::importBlacklist, 11},   {&P::importTariffs, 10},
};
const ExportMethod kExports[] = {
    &P::exportExtensions, &P::exportInboundRules, &P::exportOutboundRules, &P::exportProviders,
    &P::exportBlacklist,  &P::exportCallReport,   &P::exportTariffs,
};

ConferenceRoomSummary summaryOf(const ConferenceRoomInfo& r)
{
    return {r.number, r.serverName, r.serverIpv4, r.serverIpv6,   r.roomPin,
            r.adminPin, r.mode,     r.serverPort, r.maxAttendance, r.subject};
}

} // namespace

DaoResult DAO::createConfRoom(const std::string& tenant, const ConferenceRoomInfo& rec)
{
    return createCounted(tenant, 6, [&](P& db) { return db.createConfRoom(tenant, rec); });
}

DaoResult DAO::listConfRooms(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                             std::uint32_t& pageCount, std::vector<ConferenceRoomSummary>& out)
{
    return listObjects<ConferenceRoomSummary, ConferenceRoomInfo>(
        tenant, &PrivateUsage::confRooms, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listConfRoomNumbers(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, ConferenceRoomSummary& v) {
             return c.getConfRoomSummary(tenant, key, v);
         },
         [&](P& db, const std::string& key, ConferenceRoomInfo& r) { return db.retrieveConfRoom(tenant, key, r); },
         [&](Cache& c, const ConferenceRoomInfo& r) { return c.setConfRoom(tenant, r); },
         [](const ConferenceRoomInfo& r) { return summaryOf(r); },
         [&](Cache& c, const std::string& key) { return c.removeConfRoom(tenant, key); }});
}

DaoResult DAO::updateConfRoom(const std::string& tenant, const std::string& number, const ConferenceRoomInfo& rec)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeConfRoom(tenant, number); },
                         [&](P& db) { return db.updateConfRoom(tenant, number, rec); });
}

DaoResult DAO::createIvr(const std::string& tenant, const IvrRecord& rec)
{
    return createCounted(tenant, 5, [&](P& db) { return db.createIvr(tenant, rec); });
}

DaoResult DAO::listIvrs(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                        std::uint32_t& pageCount, std::vector<IvrSummary>& out)
{
    return listObjects<IvrSummary, IvrRecord>(
        tenant, &PrivateUsage::ivrs, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listIvrNumbers(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, IvrSummary& v) { return c.getIvrSummary(tenant, key, v); },
         [&](P& db, const std::string& key, IvrRecord& r) { return db.retrieveIvr(tenant, key, r); },
         [&](Cache& c, const IvrRecord& r) { return c.setIvr(tenant, r); },
         [](const IvrRecord& r) { return IvrSummary{r.number, r.name}; },
         [&](Cache& c, const std::string& key) { return c.removeIvr(tenant, key); }});
}

DaoResult DAO::listTariffs(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                           std::uint32_t& pageCount, std::vector<TariffRecord>& out)
{
    return listObjects<TariffRecord, TariffRecord>(
        tenant, &PrivateUsage::tariffs, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listTariffPrefixes(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, TariffRecord& v) { return c.getTariffSummary(tenant, key, v); },
         [&](P& db, const std::string& key, TariffRecord& r) { return db.retrieveTariff(tenant, key, r); },
         [&](Cache& c, const TariffRecord& r) { return c.setTariff(tenant, r); },
         [](const TariffRecord& r) { return r; },
         [&](Cache& c, const std::string& key) { return c.removeTariff(tenant, key); }});
}

DaoResult DAO::listBlacklist(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                             std::uint32_t& pageCount, std::vector<BlacklistRecord>& out)
{
    return listObjects<BlacklistRecord, BlacklistRecord>(
        tenant, &PrivateUsage::blacklist, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listBlacklistNumbers(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, BlacklistRecord& v) { return c.getBlacklist(tenant, key, v); },
         [&](P& db, const std::string& key, BlacklistRecord& r) { return db.retrieveBlacklist(tenant, key, r); },
         [&](Cache& c, const BlacklistRecord& r) { return c.setBlacklist(tenant, r); },
         [](const BlacklistRecord& r) { return r; },
         [&](Cache& c, const std::string& key) { return c.removeBlacklist(tenant, key); }});
}

// A page of call records is one statement: the page's keys come from an index-only walk
// and only its rows are read; going through the cache a call at a time cost a round
// trip per row.
DaoResult DAO::listCdrs(const std::string& tenant, std::uint32_t page, std::uint32_t size, int&,
                        std::uint32_t& pageCount, std::vector<CdrDetailRecord>& out)
{
    pageCount = 0;
    // The first pages, those read most, come whole from the cache in one round trip until
    // the next call record is stored (noteCallLogStored). The stamp is taken before the
    // counter and the rows are read, so that a page read across a store is never kept.
    const bool cacheable = ready() && page >= 1 && page <= kCachedCallLogPages;
    const std::string field = std::to_string(page) + ":" + std::to_string(pageSizeOf(size));
    std::string stamp;
    if (cacheable) {
        std::string body;
        std::vector<CdrDetailRecord> rows;
        std::uint32_t pages = 0;
        if (mCache->getListPage(tenant, Cache::ListPages::CallLogs, field, body, stamp) == Cache::kOk &&
            decodeCallLogPage(body, pages, rows)) {
            pageCount = pages;
            out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
            return DaoResult::Ok;
        }
    }
    const auto total = privateTotal(tenant, &PrivateUsage::callLogs);
    if (!total)
        return DaoResult::ReadFailed;
    std::vector<CdrDetailRecord> rows;
    const auto listed = listPage(
        *total, Paging::PerTenant, page, size, pageCount,
        [&](P& db, int p, int n, Keys&) { return db.listCdrPage(tenant, p, n, rows); }, [](const std::string&) {});
    if (listed != DaoResult::Ok)
        return listed;
    if (cacheable && !stamp.empty())
        (void)mCache->setListPage(tenant, Cache::ListPages::CallLogs, field, stamp, encodeCallLogPage(pageCount, rows));
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return DaoResult::Ok;
}

DaoResult DAO::readRenderedPage(const std::string& tenant, Cache::ListPages kind, const std::string& form,
                                RenderedPage& out, std::string& stamp)
{
    if (!ready())
        return DaoResult::ReadFailed;
    std::string text;
    if (mCache->getListPage(tenant, kind, "r:" + form, text, stamp) != Cache::kOk || !decodeRenderedPage(text, out))
        return DaoResult::ReadFailed;
    return DaoResult::Ok;
}

DaoResult DAO::keepRenderedPage(const std::string& tenant, Cache::ListPages kind, const std::string& form,
                                const std::string& stamp, const RenderedPage& page)
{
    if (!ready() || stamp.empty())
        return DaoResult::CacheError;
    return mCache->setListPage(tenant, kind, "r:" + form, stamp, encodeRenderedPage(page)) == Cache::kOk
               ? DaoResult::Ok
               : DaoResult::CacheError;
}

DaoResult DAO::noteCallLogStored(const std::string& tenant, std::uint32_t count, const std::string& token)
{
    if (!ready())
        return DaoResult::CacheError;
    constexpr std::uint32_t kCallLogCounter = 13;
    const auto counted =
        endUsageChange(tenant, token, count == 0 ? 0 : kCallLogCounter, static_cast<std::int32_t>(count));
    if (count == 0)
        return counted;
    // After the count: a reader that finds the new stamp reads the new count as well.
    if (mCache->dropListPages(tenant, Cache::ListPages::CallLogs) != Cache::kOk)
        return DaoResult::CacheError;
    return counted;
}

DaoResult DAO::listExtensionCdrs(const std::string& tenant, const std::string& number, std::uint32_t page,
                                 std::uint32_t size, int&, std::uint32_t& pageCount,
                                 std::vector<CdrDetailRecord>& out)
{
    pageCount = 0;
    std::uint32_t total = 0;
    if (!ready() || mPersistence->countExtensionCdrs(tenant, number, total) != R::Ok)
        return DaoResult::ReadFailed;
    return listPage(
        total, Paging::PerTenant, page, size, pageCount,
        [&](P& db, int p, int n, Keys&) { return db.listExtensionCdrPage(tenant, number, p, n, out); },
        [](const std::string&) {});
}

DaoResult DAO::createCallReport(const std::string& tenant, const CallReportRecord& rec)
{
    return createCounted(tenant, 12, [&](P& db) { return db.createCallReport(tenant, rec); });
}

DaoResult DAO::listCallReports(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                               std::uint32_t& pageCount, std::vector<CallReportSummary>& out)
{
    return listObjects<CallReportSummary, CallReportRecord>(
        tenant, &PrivateUsage::callReports, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, Keys& k) { return db.listCallReportIds(tenant, p, n, s, k); },
         [&](Cache& c, const std::string& key, CallReportSummary& v) {
             return c.getCallReportSummary(tenant, key, v);
         },
         [&](P& db, const std::string& key, CallReportRecord& r) { return db.retrieveCallReport(tenant, key, r); },
         [&](Cache& c, const CallReportRecord& r) { return c.setCallReport(tenant, r); },
         [](const CallReportRecord& r) { return CallReportSummary{r.id, r.name, r.type}; },
         [&](Cache& c, const std::string& key) { return c.removeCallReport(tenant, key); }});
}

DaoResult DAO::updateCallReport(const std::string& tenant, const std::string& id, const CallReportRecord& rec)
{
    CallReportRecord keyed = rec;
    keyed.id = id;
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeCallReport(tenant, id); },
                         [&](P& db) { return db.updateCallReport(tenant, keyed); }, DaoResult::CacheError);
}

int DAO::importCsv(const CsvTransfer& transfer)
{
    if (!ready() || transfer.kind < 0 || static_cast<std::size_t>(transfer.kind) >= std::size(kImports))
        return static_cast<int>(DaoResult::ReadFailed);
    const auto& kind = kImports[transfer.kind];
    std::string tenant;
    std::uint32_t count = 0;
    std::optional<UsageChange> change;
    std::string named;
    if (Persistence::csvTransferTenant(transfer, named))
        change.emplace(*this, named);
    const auto result = (mPersistence.get()->*kind.method)(transfer, tenant, count);
    if (result == R::Ok && count != 0) {
        if (change && tenant == named)
            (void)change->count(kind.counter, static_cast<std::int32_t>(count));
        else
            (void)adjustPrivateUsage(tenant, kind.counter, static_cast<std::int32_t>(count));
    }
    if (result == R::Ok && (kind.method == &P::importInboundRules || kind.method == &P::importOutboundRules))
        markTrunkRulesChanged(tenant);
    // Even a failed import may have stored some rows before it stopped.
    if (kind.method == &P::importExtensions && !tenant.empty()) {
        // The stored extensions joined the default group: its cached member set lacks them.
        changeCommitted(tenant, [&](Cache& c) { return c.removeExtensionGroupMembers(tenant, kDefaultGroup); });
        extensionsChanged(tenant);
    }
    return static_cast<int>(result);
}

int DAO::exportCsv(const CsvTransfer& transfer)
{
    if (!ready() || transfer.kind < 0 || static_cast<std::size_t>(transfer.kind) >= std::size(kExports))
        return static_cast<int>(DaoResult::ReadFailed);
    return static_cast<int>((mPersistence.get()->*kExports[transfer.kind])(transfer));
}

} // namespace Vantrel
