#pragma once

#include "dataaccess/cache/Cache.hpp"

#include <string>

namespace Vantrel {

/// One fill of the cache from a database read, guarded by the change count of the record's
/// scope (see Cache::countChange): made before the database read, it reads the count; after
/// the store, settle() reads it again and drops what was stored when it moved, since a change
/// may then have committed after the read and dropped its records before the store.
/// Thread: the filling thread's, for one fill.
class GuardedFill {
public:
    GuardedFill(Cache& cache, const std::string& scope) : mCache(cache), mScope(scope)
    {
        mCounted = mCache.getChangeCount(mScope, mBefore) == Cache::kOk;
    }

    /// False when the count could not be read: a store could not be told fresh, so the
    /// record is not stored.
    [[nodiscard]] bool mayStore() const noexcept { return mCounted; }

    /// After the store: runs `drop` unless the count is known to be as it was.
    template <class Drop>
    void settle(Drop&& drop)
    {
        std::string after;
        if (mCache.getChangeCount(mScope, after) != Cache::kOk || after != mBefore)
            (void)drop();
    }

private:
    Cache& mCache;
    const std::string mScope;
    std::string mBefore;
    bool mCounted = false;
};

} // namespace Vantrel
