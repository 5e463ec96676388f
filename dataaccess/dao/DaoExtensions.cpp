#include "dataaccess/dao/DaoList.hpp"
#include "dataaccess/dao/PageCodec.hpp"
#include "dataaccess/dao/UsageChange.hpp"

#include <iostream>
#include <iterator>
#include <limits>

namespace Vantrel {
namespace {

using P = Persistence;
using R = PersistenceResult;

constexpr const char* kDefaultGroup = "__DEFAULT_EXTENSION_GROUP__";

ExtensionSummary summaryOf(const ExtensionRecord& e)
{
    return {e.number, e.profile.firstName, e.profile.lastName, e.profile.gender, e.profile.email};
}

void greetingsOf(const std::string& current, const std::string& joined, std::vector<GreetingEntry>& out)
{
    out.push_back({current, true});
    std::vector<std::string> names;
    splitBySemicolon(joined, names);
    for (auto& name : names) {
        if (name != current)
            out.push_back({std::move(name), false});
    }
}

} // namespace

DaoResult DAO::createExtension(const std::string& tenant, const ExtensionRecord& rec)
{
    // The default group's cached member set would lack the new extension.
    if (!ready() || mCache->removeExtensionGroupMembers(tenant, kDefaultGroup) != Cache::kOk)
        return DaoResult::ReadFailed;
    const auto result = createCounted(tenant, 1, [&](P& db) { return db.createExtension(tenant, rec); });
    if (result == DaoResult::Ok) {
        (void)mCache->removeExtensionGroupMembers(tenant, kDefaultGroup);
        extensionsChanged(tenant);
    }
    return result;
}

DaoResult DAO::listExtensions(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                              std::uint32_t& pageCount, std::vector<ExtensionSummary>& out)
{
    pageCount = 0;
    // A page comes whole from the cache in one round trip until a write changes the
    // tenant's extensions (extensionsChanged). The stamp is taken before the rows are
    // read, so that a page read across such a write is never kept.
    const bool cacheable = ready() && page >= 1;
    const std::string field = std::to_string(page) + ":" + std::to_string(pageSizeOf(size));
    std::string stamp;
    std::vector<ExtensionSummary> rows;
    if (cacheable) {
        std::string body;
        std::uint32_t pages = 0;
        int cachedSort = 0;
        if (mCache->getListPage(tenant, Cache::ListPages::Extensions, field, body, stamp) == Cache::kOk &&
            decodeExtensionPage(body, pages, cachedSort, rows)) {
            pageCount = pages;
            sort = cachedSort;
            out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
            return DaoResult::Ok;
        }
        rows.clear();
    }
    const auto listed = readExtensionPage(tenant, page, size, sort, pageCount, rows);
    if (listed != DaoResult::Ok)
        return listed;
    // Only pages that exist are kept: a page far beyond the last shows the last, and
    // keeping each such number would let a caller fill the cache.
    if (cacheable && !stamp.empty() && page <= pageCount)
        (void)mCache->setListPage(tenant, Cache::ListPages::Extensions, field, stamp,
                                  encodeExtensionPage(pageCount, sort, rows));
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return DaoResult::Ok;
}

void DAO::extensionsChanged(const std::string& tenant)
{
    if (ready())
        (void)mCache->dropListPages(tenant, Cache::ListPages::Extensions);
}

DaoResult DAO::readExtensionPage(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                              std::uint32_t& pageCount, std::vector<ExtensionSummary>& out)
{
    pageCount = 0;
    if (listExtensionsWithin(tenant, page, size, sort, pageCount, out))
        return DaoResult::Ok;
    // The counter first: it chooses the page (the last for one beyond it).
    const auto total = privateTotal(tenant, &PrivateUsage::extensions);
    if (!total)
        return DaoResult::ReadFailed;
    std::vector<std::string> numbers;
    const auto listed = listPage(
        *total, Paging::PerTenant, page, size, pageCount,
        [&](P& db, int p, int n, auto& keys) { return db.listExtensionNumbers(tenant, p, n, sort, keys); },
        [&](const std::string& number) { numbers.push_back(number); });
    if (listed != DaoResult::Ok)
        return listed;
    std::vector<std::optional<ExtensionSummary>> cached;
    if (mCache->getExtensionSummaries(tenant, numbers, cached) != Cache::kOk)
        cached.assign(numbers.size(), std::nullopt);
    fillExtensionRows(tenant, numbers, cached, out);
    return DaoResult::Ok;
}

// Most pages asked lie within the list: reading the numbers before the counter lets the
// counter and the rows share one cache round trip, so such a page costs one statement and
// one round trip to Redis. The counter still decides: a page beyond its last is read again
// the long way, as is everything when the counter is not cached.
bool DAO::listExtensionsWithin(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                               std::uint32_t& pageCount, std::vector<ExtensionSummary>& out)
{
    if (!ready() || page == 0 || page > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return false;
    const std::uint32_t effective = pageSizeOf(size);
    std::vector<std::string> numbers;
    if (mPersistence->listExtensionNumbers(tenant, static_cast<int>(page), static_cast<int>(effective), sort,
                                           numbers) != R::Ok)
        return false;
    PrivateUsage usage;
    int usageResult = Cache::kError;
    std::vector<std::optional<ExtensionSummary>> cached;
    const int rows = mCache->getUsageAndExtensionSummaries(tenant, numbers, usage, usageResult, cached);
    if (usageResult != Cache::kOk || usage.extensions == 0 || page > pagesOf(usage.extensions, effective))
        return false;
    if (rows != Cache::kOk)
        cached.assign(numbers.size(), std::nullopt);
    pageCount = pagesOf(usage.extensions, effective);
    fillExtensionRows(tenant, numbers, cached, out);
    return true;
}

void DAO::fillExtensionRows(const std::string& tenant, const std::vector<std::string>& numbers,
                            std::vector<std::optional<ExtensionSummary>>& cached, std::vector<ExtensionSummary>& out)
{
    // Only the rows the cache lacks are read from the database, one by one, and cached
    // for the next page view.
    out.reserve(out.size() + numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (cached[i]) {
            out.push_back(std::move(*cached[i]));
            continue;
        }
        auto& entry = out.emplace_back();
        ExtensionRecord rec;
        if (fillFromDatabase(
                tenant, [&](P& db) { return db.retrieveExtension(tenant, numbers[i], rec); },
                [&](Cache& c) { return c.setExtension(tenant, rec); },
                [&](Cache& c) { return c.removeExtension(tenant, numbers[i]); })
            != DaoResult::Ok)
            continue;
        entry = summaryOf(rec);
    }
}

DaoResult DAO::getExtension(const std::string& tenant, const std::string& number, ExtensionRecord& out)
{
    // Callers that fail closed refuse a caller on a failed read but answer a number the
    // tenant lacks as such: the two are told apart.
    auto read = R::Ok;
    const auto result = readThrough(tenant, [&](Cache& c) { return c.getExtension(tenant, number, out); },
                                    [&](P& db) { return read = db.retrieveExtension(tenant, number, out); },
                                    [&](Cache& c) { return c.setExtension(tenant, out); },
                                    [&](Cache& c) { return c.removeExtension(tenant, number); });
    return result != DaoResult::Ok && read == R::NotFound ? DaoResult::NotFound : result;
}

DaoResult DAO::listExtensionGroupsOfExtension(const std::string& tenant, const std::string& number,
                                              std::vector<ExtensionGroupSummary>& out)
{
    // Kept current by every group and member-set change, which drop the tenant's whole index.
    return readThrough(tenant, [&](Cache& c) { return c.getExtensionGroupsOf(tenant, number, out); },
                       [&](P& db) { return db.listExtensionGroupsOfExtension(tenant, number, out); },
                       [&](Cache& c) { return c.setExtensionGroupsOf(tenant, number, out); },
                       [&](Cache& c) { return c.removeExtensionGroupsOf(tenant, number); });
}

DaoResult DAO::updateExtension(const std::string& tenant, const std::string& number, const ExtensionRecord& rec)
{
    const auto result = dropThenWrite(tenant, [&](Cache& c) { return c.removeExtension(tenant, number); },
                                      [&](P& db) { return db.updateExtension(tenant, number, rec); });
    // Whatever the result: a write that failed late may still have been stored.
    extensionsChanged(tenant);
    return result;
}

DaoResult DAO::deleteExtension(const std::string& tenant, const std::string& number)
{
    if (!ready())
        return DaoResult::ReadFailed;
    std::vector<ExtensionGroupSummary> groups;
    if (mPersistence->listExtensionGroupsOfExtension(tenant, number, groups) != R::Ok)
        return DaoResult::ReadFailed;
    std::vector<RingGroupSummary> ringGroups;
    if (mPersistence->listRingGroupsOfExtension(tenant, number, ringGroups) != R::Ok)
        return DaoResult::ReadFailed;
    // A call queue's agents are the members of its hidden ring group but are cached under
    // the queue's own number, so those sets are found through the queues.
    std::vector<std::string> memberSets;
    for (const auto& g : ringGroups)
        memberSets.push_back(g.number);
    if (!ringGroups.empty()) {
        std::vector<CallQueueRecord> queues;
        if (mPersistence->listCallQueues(tenant, queues) != R::Ok)
            return DaoResult::ReadFailed;
        for (const auto& q : queues) {
            for (const auto& g : ringGroups) {
                if (q.ringGroupNumber == g.number)
                    memberSets.push_back(q.number);
            }
        }
    }
    const auto dropAll = [&](Cache& c) {
        for (const auto& g : groups) {
            if (c.removeExtensionGroupMembers(tenant, g.id) != Cache::kOk)
                return Cache::kError;
        }
        for (const auto& set : memberSets) {
            if (c.removeRingGroupMembers(tenant, set) != Cache::kOk)
                return Cache::kError;
        }
        return c.removeExtension(tenant, number);
    };
    UsageChange change(*this, tenant);
    const auto result = dropThenWrite(tenant, dropAll, [&](P& db) { return db.deleteExtensionNumber(tenant, number); });
    if (result == DaoResult::Ok)
        (void)change.count(1, -1);
    // After the count: a reader that finds the new stamp reads the new count as well.
    extensionsChanged(tenant);
    return result;
}

DaoResult DAO::createGreeting(const std::string& tenant, const std::string& number, const std::string& name)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeExtension(tenant, number); },
                         [&](P& db) { return db.createGreeting(tenant, number, name); });
}

DaoResult DAO::getExtensionGreetings(const std::string& tenant, const std::string& number,
                                     std::vector<GreetingEntry>& out)
{
    if (!ready())
        return DaoResult::ReadFailed;
    std::vector<GreetingEntry> cached;
    if (mCache->getExtensionGreetings(tenant, number, cached) == Cache::kOk) {
        out.insert(out.end(), cached.begin(), cached.end());
        return DaoResult::Ok;
    }
    ExtensionRecord rec;
    if (fillFromDatabase(
            tenant, [&](P& db) { return db.retrieveExtension(tenant, number, rec); },
            [&](Cache& c) { return c.setExtension(tenant, rec); },
            [&](Cache& c) { return c.removeExtension(tenant, number); })
        != DaoResult::Ok)
        return DaoResult::ReadFailed;
    greetingsOf(rec.voicemail.currentGreeting, rec.voicemail.greetings, out);
    return DaoResult::Ok;
}

DaoResult DAO::updateGreeting(const std::string& tenant, const std::string& number, const std::string& name)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeExtension(tenant, number); },
                         [&](P& db) { return db.updateGreeting(tenant, number, name); });
}

DaoResult DAO::deleteGreeting(const std::string& tenant, const std::string& number, const std::string& name)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeExtension(tenant, number); },
                         [&](P& db) { return db.deleteGreeting(tenant, number, name); });
}

DaoResult DAO::listExtensionGroups(const std::string& tenant, std::uint32_t page, std::uint32_t size, int& sort,
                                   std::uint32_t& pageCount, std::vector<ExtensionGroupSummary>& out)
{
    // Only id and name are listed; the flags keep their initial values and callers that need
    // them read the group itself.
    return listObjects<ExtensionGroupSummary, ExtensionGroupRecord>(
        tenant, &PrivateUsage::extGroups, page, size, sort, pageCount, out,
        {[&](P& db, int p, int n, int& s, auto& keys) { return db.listExtensionGroupIds(tenant, p, n, s, keys); },
         [&](Cache& c, const std::string& id, ExtensionGroupSummary& v) {
             ExtensionGroupSummary cached;
             const int r = c.getExtensionGroupSummary(tenant, id, cached);
             v.id = cached.id;
             v.name = cached.name;
             return r;
         },
         [&](P& db, const std::string& id, ExtensionGroupRecord& r) { return db.retrieveExtensionGroup(tenant, id, r); },
         [&](Cache& c, const ExtensionGroupRecord& r) { return c.setExtensionGroup(tenant, r); },
         [](const ExtensionGroupRecord& r) {
             ExtensionGroupSummary v;
             v.id = r.id;
             v.name = r.name;
             return v;
         },
         [&](Cache& c, const std::string& key) { return c.removeExtensionGroup(tenant, key); }});
}

DaoResult DAO::updateExtensionGroup(const std::string& tenant, const std::string& id,
                                    const ExtensionGroupRecord& rec)
{
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeExtensionGroup(tenant, id); },
                         [&](P& db) { return db.updateExtensionGroup(tenant, id, rec); });
}

DaoResult DAO::deleteExtensionGroup(const std::string& tenant, const std::string& id)
{
    UsageChange change(*this, tenant);
    // The orphans are found inside the removal's transaction: read apart from it, they could
    // miss a member that a concurrent change left in this group only.
    // The outbound rules that named the group lose it in the database: their cached copies
    // go too, and readers that keep the rules in memory are told.
    const auto result = dropThenWrite(
        tenant,
        [&](Cache& c) {
            const int dropped = c.removeExtensionGroup(tenant, id);
            return dropped != Cache::kOk ? dropped : c.removeAllRules(tenant);
        },
        [&](P& db) { return db.deleteExtensionGroup(tenant, id); });
    if (result == DaoResult::Ok) {
        // The orphans joined the default group.
        (void)mCache->removeExtensionGroupMembers(tenant, kDefaultGroup);
        markTrunkRulesChanged(tenant);
        (void)change.count(2, -1);
    }
    return result;
}

DaoResult DAO::addExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                        const std::vector<std::string>& numbers)
{
    // The group's member set and the extensions' cached groups would lack the new members.
    return dropThenWrite(tenant, [&](Cache& c) { return c.removeExtensionGroupMembers(tenant, id); },
                         [&](P& db) { return db.addExtensionGroupMembers(tenant, id, joinBySemicolon(numbers)); });
}

DaoResult DAO::setExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                        const std::vector<std::string>& numbers)
{
    const auto result = replaceMembers(tenant, 
        [&](Cache& c) { return c.removeExtensionGroupMembers(tenant, id); },
        [&](P& db, std::vector<std::string>& current) { return db.listExtensionGroupMembers(tenant, id, current); },
        numbers,
        // The orphans are found inside the replacement's transaction, as on removal.
        [&](P& db, const std::string& add, const std::string& remove) {
            return db.replaceExtensionGroupMembers(tenant, id, add, remove);
        });
    if (result == DaoResult::Ok)
        (void)mCache->removeExtensionGroupMembers(tenant, kDefaultGroup);
    return result;
}

} // namespace Vantrel
