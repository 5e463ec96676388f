/*
 * Puts a cache in front of a database and keeps the two in step. Reads try the cache first and
 * fall back to the database, which then refills the cache; record changes drop the cached entry,
 * write the database, then count the change and drop again. Usage counters take their own path,
 * with stamps and tokens in place of drops, and also supply the totals that paging needs. The
 * Persistence and Cache objects are created together by init() and released together by close(),
 * and the data operations check ready() before they touch either.
 */
#include "dataaccess/dao/DAO.hpp"

#include "dataaccess/cache/GuardedFill.hpp"
#include "dataaccess/dao/UsageChange.hpp"

#include <exception>
#include <iostream>

namespace Vantrel {
namespace {

// Two overloads let the frames below test database results and cache codes alike. Every cache code
// other than kOk counts as failed, so a read goes on to the database whatever the cache's reason
// was.
constexpr bool failed(PersistenceResult r) { return r != PersistenceResult::Ok; }
constexpr bool failed(int cacheCode) { return cacheCode != Cache::kOk; }

} // namespace

DAO& DAO::instance()
{
    // A function-local static is constructed once even if several threads make the first call
    // together; its destructor closes the stores at program exit.
    static DAO object;
    return object;
}

DAO::DAO() = default;

DAO::~DAO()
{
    (void)close();
}

DaoResult DAO::init(const DBSettings& settings)
{
    // Only the host is taken from the database settings; the other endpoint fields keep their
    // defaults.
    rediscpp::Endpoint redis;
    redis.host = settings.hostAddress;
    return init(settings, redis);
}

DaoResult DAO::init(const DBSettings& settings, const rediscpp::Endpoint& redis)
{
    mSettings = settings;
    // A repeated call succeeds without reconnecting. The stores in use stay as they are until
    // close() is called and init() runs again.
    if (mInitialised)
        return DaoResult::Ok;
    // The objects of a failed attempt are freed here; the next attempt makes new ones.
    mPersistence.reset();
    mCache.reset();
    try {
        // Both stores are built in locals and moved to the members only once both have started, so
        // a failure or exception halfway leaves the members empty and frees whatever was built.
        auto persistence = std::make_unique<Persistence>();
        if (persistence->init(settings) != 0)
            return DaoResult::NotReady;
        auto cache = std::make_unique<Cache>();
        if (cache->init(settings, redis) != Cache::kOk)
            return DaoResult::NotReady;
        mPersistence = std::move(persistence);
        mCache = std::move(cache);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return DaoResult::NotReady;
    }
    mInitialised = true;
    return DaoResult::Ok;
}

DaoResult DAO::close()
{
    // This makes a second close harmless, such as an explicit call followed by the destructor's.
    if (!mInitialised)
        return DaoResult::Ok;
    // Destroying the Persistence closes every pooled connection; the Cache drops its pool.
    (void)mCache->close();
    mCache.reset();
    mPersistence.reset();
    mInitialised = false;
    return DaoResult::Ok;
}

DaoResult DAO::initInstance(DAO* holder, const DBSettings& settings)
{
    // A null holder cannot be initialised, hence NotReady, whereas closing a null holder counts as
    // done.
    return holder != nullptr ? holder->init(settings) : DaoResult::NotReady;
}

DaoResult DAO::closeInstance(DAO* holder)
{
    return holder != nullptr ? holder->close() : DaoResult::Ok;
}

void DAO::destroy(std::unique_ptr<DAO>& holder)
{
    if (holder)
        (void)holder->close();
    holder.reset();
}

// ---- frame

DaoResult DAO::readThrough(const std::string& scope, const CacheStep& fromCache, const DbStep& fromDb,
                           const CacheStep& store, const CacheStep& drop)
{
    if (!ready())
        return DaoResult::ReadFailed;
    if (!failed(fromCache(*mCache)))
        return DaoResult::Ok;
    return fillFromDatabase(scope, fromDb, store, drop);
}

DaoResult DAO::fillFromDatabase(const std::string& scope, const DbStep& fromDb, const CacheStep& store,
                                const CacheStep& drop)
{
    if (!drop) {
        // Without a drop step there is no way to take a stored entry back, so the fill runs
        // unguarded. The result of the store is ignored because the caller already has its data
        // from the database.
        if (failed(fromDb(*mPersistence)))
            return DaoResult::ReadFailed;
        (void)store(*mCache);
        return DaoResult::Ok;
    }
    // The guard must exist before the database read so that it spans it. When it refuses the
    // store, the caller still gets the data and only the caching is skipped.
    GuardedFill fill(*mCache, scope);
    if (failed(fromDb(*mPersistence)))
        return DaoResult::ReadFailed;
    if (fill.mayStore()) {
        (void)store(*mCache);
        fill.settle([&] { return drop(*mCache); });
    }
    return DaoResult::Ok;
}

void DAO::changeCommitted(const std::string& scope, const CacheStep& drop)
{
    // The database already holds the change here, so failures are logged rather than returned, and
    // a failed count does not keep the drop from being tried.
    if (failed(mCache->countChange(scope)))
        std::cerr << "[DAO]: Counting a change in the cache failed." << std::endl;
    if (failed(drop(*mCache)))
        std::cerr << "[DAO]: Dropping a cache entry after a change failed." << std::endl;
}

DaoResult DAO::dropThenWrite(const std::string& scope, const CacheStep& drop, const DbStep& write,
                             DaoResult dropFailure)
{
    if (!ready())
        return DaoResult::ReadFailed;
    // A failed drop stops the operation while the database is still untouched, and the caller
    // chooses which code reports that.
    if (failed(drop(*mCache)))
        return dropFailure;
    if (failed(write(*mPersistence)))
        return DaoResult::ReadFailed;
    // A read that missed the cache while the write was under way may have stored the old
    // record after the first drop; the committed change must not stay hidden behind it.
    changeCommitted(scope, drop);
    return DaoResult::Ok;
}

DaoResult DAO::dbStep(const DbStep& step)
{
    if (!ready() || failed(step(*mPersistence)))
        return DaoResult::ReadFailed;
    return DaoResult::Ok;
}

DaoResult DAO::createCounted(const std::string& tenant, std::uint32_t counter, const DbStep& write)
{
    // The change is opened before the write so that it covers it. The counter goes up only after a
    // successful write, and a failure to count does not turn a completed write into an error.
    UsageChange change(*this, tenant);
    const auto result = dbStep(write);
    if (result == DaoResult::Ok)
        (void)change.count(counter, +1);
    return result;
}

DaoResult DAO::createCountedPublic(std::uint32_t counter, const DbStep& write)
{
    UsageChange change(*this);
    const auto result = dbStep(write);
    if (result == DaoResult::Ok)
        (void)change.count(counter, +1);
    return result;
}

std::uint32_t DAO::pageSizeOf(std::uint32_t size)
{
    // A page size of 0 would divide by zero; every caller means "as many as allowed".
    return (size == 0 || size > kMaxPageSize) ? kMaxPageSize : size;
}

std::uint32_t DAO::pagesOf(std::uint32_t total, std::uint32_t effective)
{
    // Rounds up without adding to the total first, which could overflow: 21 entries at 10 a page
    // give 2 + 1 = 3 pages, 20 give 2. The divisor must not be 0, which pageSizeOf() ensures.
    return total / effective + (total % effective != 0 ? 1 : 0);
}

DaoResult DAO::listPage(std::uint32_t total, Paging paging, std::uint32_t page, std::uint32_t size,
                        std::uint32_t& pageCount, const KeyRead& keys, const PerKey& each)
{
    // With nothing to list, pageCount keeps the caller's value and no key is read.
    if (total == 0)
        return DaoResult::Ok;
    const std::uint32_t effective = pageSizeOf(size);
    pageCount = pagesOf(total, effective);
    std::vector<std::string> found;
    // SystemWide passes page and size on unchanged; other paging uses the capped size and pulls a
    // page past the end back to the last. With 45 entries at an allowed size of 20, page 9 becomes
    // page 3.
    const auto result = paging == Paging::SystemWide
                            ? keys(*mPersistence, static_cast<int>(page), static_cast<int>(size), found)
                            : keys(*mPersistence, static_cast<int>(std::min(page, pageCount)),
                                   static_cast<int>(effective), found);
    if (failed(result))
        return DaoResult::ReadFailed;
    for (const auto& key : found)
        each(key);
    return DaoResult::Ok;
}

std::optional<std::uint32_t> DAO::privateTotal(const std::string& tenant, std::uint32_t PrivateUsage::*member)
{
    PrivateUsage usage;
    // An empty optional means the counters could not be read, which keeps a failure apart from a
    // true total of 0.
    if (getPrivateUsage(tenant, usage) != DaoResult::Ok)
        return std::nullopt;
    return usage.*member;
}

std::optional<std::uint32_t> DAO::publicTotal(std::uint32_t PublicUsage::*member)
{
    PublicUsage usage;
    if (getPublicUsage(usage) != DaoResult::Ok)
        return std::nullopt;
    return usage.*member;
}

DaoResult DAO::replaceMembers(
    const std::string& scope, const CacheStep& drop,
    const std::function<PersistenceResult(Persistence&, std::vector<std::string>&)>& current,
    const std::vector<std::string>& wanted,
    const std::function<PersistenceResult(Persistence&, const std::string&, const std::string&)>& write)
{
    if (!ready())
        return DaoResult::ReadFailed;
    if (failed(drop(*mCache)))
        return DaoResult::ReadFailed;
    std::vector<std::string> members;
    if (failed(current(*mPersistence, members)))
        return DaoResult::ReadFailed;
    // The current members come from the database, not the cache, so the difference is taken
    // against stored data. The write runs even when both lists are empty.
    const auto change = diffMembers(std::move(members), wanted);
    if (failed(write(*mPersistence, joinBySemicolon(change.toAdd), joinBySemicolon(change.toRemove))))
        return DaoResult::ReadFailed;
    changeCommitted(scope, drop);
    return DaoResult::Ok;
}

// ---- usage counters

namespace {

/// The token of a change the cache could not mark: never a mark, so its end drops the
/// counters rather than add to a hash that a fill may have made meanwhile.
constexpr const char* kUnmarkedChange = "unmarked";

} // namespace

DaoResult DAO::fillPublicUsage(PublicUsage& out)
{
    // The stamp is fetched before the counts and handed back with them, so it is never newer than
    // the data it goes with. DbError means the counts could not be read; CacheError means they
    // were read into out but not cached.
    std::string stamp;
    const bool stamped = mCache->getUsageStamp(std::string(), stamp) == Cache::kOk;
    if (failed(mPersistence->retrievePublicUsage(out)))
        return DaoResult::DbError;
    bool stored = false;
    if (!stamped || failed(mCache->fillPublicUsage(out, stamp, stored)))
        return DaoResult::CacheError;
    return DaoResult::Ok;
}

DaoResult DAO::fillPrivateUsage(const std::string& tenant, PrivateUsage& out)
{
    std::string stamp;
    const bool stamped = mCache->getUsageStamp(tenant, stamp) == Cache::kOk;
    if (failed(mPersistence->retrievePrivateUsage(tenant, out)))
        return DaoResult::DbError;
    bool stored = false;
    if (!stamped || failed(mCache->fillPrivateUsage(tenant, out, stamp, stored)))
        return DaoResult::CacheError;
    return DaoResult::Ok;
}

DaoResult DAO::getPublicUsage(PublicUsage& out)
{
    if (!ready())
        return DaoResult::DbError;
    if (!failed(mCache->getPublicUsage(out)))
        return DaoResult::Ok;
    // A CacheError from the fill still leaves valid counts in out, so only DbError reaches the
    // caller.
    return fillPublicUsage(out) == DaoResult::DbError ? DaoResult::DbError : DaoResult::Ok;
}

DaoResult DAO::adjustPublicUsage(std::uint32_t counter, std::int32_t delta)
{
    return endUsageChange(std::string(), std::string(), counter, delta);
}

DaoResult DAO::getPrivateUsage(const std::string& tenant, PrivateUsage& out)
{
    if (!ready())
        return DaoResult::DbError;
    if (!failed(mCache->getPrivateUsage(tenant, out)))
        return DaoResult::Ok;
    return fillPrivateUsage(tenant, out) == DaoResult::DbError ? DaoResult::DbError : DaoResult::Ok;
}

DaoResult DAO::adjustPrivateUsage(const std::string& tenant, std::uint32_t counter, std::int32_t delta)
{
    return endUsageChange(tenant, std::string(), counter, delta);
}

DaoResult DAO::beginUsageChange(const std::string& scope, std::string& token)
{
    if (ready() && mCache->beginUsageChange(scope, token) == Cache::kOk)
        return DaoResult::Ok;
    // The token is set on failure too, so the caller can go ahead with its write and still pass it
    // to endUsageChange().
    token = kUnmarkedChange;
    return DaoResult::CacheError;
}

DaoResult DAO::endUsageChange(const std::string& scope, const std::string& token, std::uint32_t counter,
                              std::int32_t delta)
{
    if (!ready())
        return DaoResult::DbError;
    bool held = false;
    if (failed(mCache->endUsageChange(scope, token, counter, delta, held)))
        return DaoResult::DbError;
    // A delta of 0 ends the change without counting, so there is no need to refill.
    if (held || delta == 0)
        return DaoResult::Ok;
    // No counters to add to: they are filled from the database, whose counts already hold
    // the change, since every change writes the database before it adjusts its counter.
    if (scope.empty()) {
        // The delta is not added again here: if a create brought the database count to 5, the fill
        // offers 5 to the cache, not 6.
        PublicUsage usage;
        return fillPublicUsage(usage);
    }
    PrivateUsage usage;
    return fillPrivateUsage(scope, usage);
}

} // namespace Vantrel
