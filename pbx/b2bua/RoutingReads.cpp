/*
 * Answers routing's record lookups from the nearest source that has them: records held for the
 * current request, then the cache, then the database. What the database supplies is written back
 * to the cache only under a check for changes made during the read. Most lookups share one
 * read-through template; a number's groups and the usage counters follow paths of their own,
 * because an empty list and a running count need other handling. The blacklist check builds on the
 * counters and may finish without looking up a single number.
 */
#include "pbx/b2bua/RoutingReads.hpp"

#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/cache/GuardedFill.hpp"
#include "dataaccess/persistence/Persistence.hpp"

namespace VantPBX {
namespace {

using Vantrel::PersistenceResult;

RecordRead readOf(PersistenceResult result)
{
    // Results other than Ok and NotFound all become Failed, so an error is not mistaken for a
    // record that does not exist.
    switch (result) {
    case PersistenceResult::Ok: return RecordRead::Found;
    case PersistenceResult::NotFound: return RecordRead::NotFound;
    default: return RecordRead::Failed;
    }
}

/// Cache, then database, then back into the cache, for a record the gateway changes: the
/// store is taken back (`drop`) when the tenant counted a change meanwhile, which may have
/// committed after the database read.
template <class FromCache, class FromDb, class Store, class Drop>
RecordRead readThrough(Vantrel::Cache& cache, const std::string& tenant, FromCache&& fromCache, FromDb&& fromDb,
                       Store&& store, Drop&& drop)
{
    // Anything but kOk counts as a miss, a cache error included: the database then decides.
    if (fromCache() == Vantrel::Cache::kOk)
        return RecordRead::Found;
    // The guard is set up before the database read, so that a change counted while the read runs
    // is noticed. Set up after it, the guard could let an outdated record into the cache.
    Vantrel::GuardedFill fill(cache, tenant);
    const auto read = readOf(fromDb());
    // NotFound is not cached: a number that does not exist goes to the database again each time it
    // is asked for.
    if (read == RecordRead::Found && fill.mayStore()) {
        (void)store();
        // A change can still land between mayStore() and the store, so the check is repeated once
        // the record is in, with `drop` to take it out again.
        fill.settle(drop);
    }
    return read;
}

} // namespace

void RoutingReads::readAhead(Vantrel::Cache& cache, const std::string& tenant, const std::string& caller,
                             const std::string& callee, Held& out)
{
    out = Held{};
    out.tenant = tenant;
    out.callee = callee;
    Vantrel::ExtensionAuthRecord credentials;
    const auto codes = cache.getCallRecords(tenant, callee, caller, out.extension, credentials, out.usage);
    // A miss leaves calleeRead at Failed, not NotFound: the cache cannot tell an absent record
    // from one not cached yet. As NotFound, it would make extension() deny a callee that the
    // database knows.
    if (codes.extension == Vantrel::Cache::kOk)
        out.calleeRead = RecordRead::Found;
    if (codes.callerCredentials == Vantrel::Cache::kOk)
        out.credentials.emplace_back(caller, std::move(credentials));
    out.usageHeld = codes.usage == Vantrel::Cache::kOk;
}

RecordRead RoutingReads::extension(const std::string& tenant, const std::string& number, Vantrel::ExtensionRecord& out)
{
    // A held NotFound answers too, without any read. Held records for callee 200 do not answer for
    // 201, for instance when a forward leads there: that lookup goes on to the cache.
    if (mHeld != nullptr && mHeld->calleeRead != RecordRead::Failed && mHeld->tenant == tenant &&
        mHeld->callee == number) {
        if (mHeld->calleeRead == RecordRead::Found)
            out = mHeld->extension;
        return mHeld->calleeRead;
    }
    return readThrough(
        mCache, tenant, [&] { return mCache.getExtension(tenant, number, out); },
        [&] { return mDb.retrieveExtension(tenant, number, out); }, [&] { return mCache.setExtension(tenant, out); },
        [&] { return mCache.removeExtension(tenant, number); });
}

RecordRead RoutingReads::extensionAuth(const std::string& tenant, const std::string& number,
                                       Vantrel::ExtensionAuthRecord& out)
{
    // Only credentials that were found are held, so a number missing from the list is not taken as
    // unknown but read through.
    if (mHeld != nullptr && mHeld->tenant == tenant)
        for (const auto& [held, record] : mHeld->credentials)
            if (held == number) {
                out = record;
                return RecordRead::Found;
            }
    // Any change of the number drops its credentials with its record: so does a late store.
    return readThrough(
        mCache, tenant, [&] { return mCache.getExtensionAuth(tenant, number, out); },
        [&] { return mDb.retrieveExtensionAuth(tenant, number, out); },
        [&] { return mCache.setExtensionAuth(tenant, number, out); },
        [&] { return mCache.removeExtension(tenant, number); });
}

RecordRead RoutingReads::extensionGroup(const std::string& tenant, const std::string& id,
                                        Vantrel::ExtensionGroupRecord& out)
{
    return readThrough(
        mCache, tenant, [&] { return mCache.getExtensionGroup(tenant, id, out); },
        [&] { return mDb.retrieveExtensionGroup(tenant, id, out); },
        [&] { return mCache.setExtensionGroup(tenant, out); },
        [&] { return mCache.removeExtensionGroup(tenant, id); });
}

RecordRead RoutingReads::groupsOf(const std::string& tenant, const std::string& number,
                                  std::vector<Vantrel::ExtensionGroupSummary>& out)
{
    if (mCache.getExtensionGroupsOf(tenant, number, out) == Vantrel::Cache::kOk)
        return RecordRead::Found;
    // The database lists no rows for a number in no group at all (every extension is in
    // one at least): that stays a failure, as it always was, and is not cached.
    Vantrel::GuardedFill fill(mCache, tenant);
    if (mDb.listExtensionGroupsOfExtension(tenant, number, out) != PersistenceResult::Ok)
        return RecordRead::Failed;
    if (fill.mayStore()) {
        (void)mCache.setExtensionGroupsOf(tenant, number, out);
        fill.settle([&] { return mCache.removeExtensionGroupsOf(tenant, number); });
    }
    return RecordRead::Found;
}

RecordRead RoutingReads::privateUsage(const std::string& tenant, Vantrel::PrivateUsage& out)
{
    if (mHeld != nullptr && mHeld->usageHeld && mHeld->tenant == tenant) {
        out = mHeld->usage;
        return RecordRead::Found;
    }
    if (mCache.getPrivateUsage(tenant, out) == Vantrel::Cache::kOk)
        return RecordRead::Found;
    // The counts are kept only when no counted change crossed the read (see the cache's
    // counted changes): one might be added to them again, or be missing from them.
    std::string stamp;
    // The stamp has to be taken before the counts are read: taken afterwards, it could already
    // cover a change that the counts lack, and the fill would accept them.
    const bool stamped = mCache.getUsageStamp(tenant, stamp) == Vantrel::Cache::kOk;
    const auto read = readOf(mDb.retrievePrivateUsage(tenant, out));
    bool stored = false;
    // Without a stamp the counts still answer this call but are not cached. Whether the fill kept
    // them makes no difference to the caller, so `stored` is not looked at.
    if (read == RecordRead::Found && stamped)
        (void)mCache.fillPrivateUsage(tenant, out, stamp, stored);
    return read;
}

RecordRead RoutingReads::blacklisted(const std::string& tenant, const std::vector<std::string>& numbers)
{
    Vantrel::PrivateUsage usage;
    // The counters are read even when `numbers` is empty, which lets the routing warmer get them
    // cached by passing no numbers.
    switch (privateUsage(tenant, usage)) {
    case RecordRead::Found:
        if (usage.blacklist == 0)
            return RecordRead::NotFound;
        break;
    case RecordRead::NotFound: break;   // no counters yet: ask for each number
    case RecordRead::Failed: return RecordRead::Failed;
    }
    for (const auto& number : numbers) {
        Vantrel::BlacklistRecord entry;
        switch (readThrough(
            mCache, tenant, [&] { return mCache.getBlacklist(tenant, number, entry); },
            [&] { return mDb.retrieveBlacklist(tenant, number, entry); },
            [&] { return mCache.setBlacklist(tenant, entry); },
            [&] { return mCache.removeBlacklist(tenant, number); })) {
        case RecordRead::Found: return RecordRead::Found;
        case RecordRead::NotFound: break;
        // One failed read ends the search, even if a later number is listed: with the first of two
        // failing and the second blacklisted, the answer is Failed, not Found.
        case RecordRead::Failed: return RecordRead::Failed;
        }
    }
    return RecordRead::NotFound;
}

ExtensionGroupReads RoutingReads::groupReads()
{
    // Both functions capture `this`: they must not be called after this object is gone, and they
    // run its reads on whichever thread calls them.
    return ExtensionGroupReads{
        [this](const std::string& tenant, const std::string& number, std::vector<Vantrel::ExtensionGroupSummary>& out) {
            return groupsOf(tenant, number, out);
        },
        [this](const std::string& tenant, const std::string& id, Vantrel::ExtensionGroupRecord& out) {
            return extensionGroup(tenant, id, out);
        }};
}

} // namespace VantPBX
