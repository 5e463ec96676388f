#pragma once

#include "pbx/b2bua/OutsideCallRight.hpp"

#include "dataaccess/records/PbxRecords.hpp"
#include "dataaccess/records/Records.hpp"

#include <string>
#include <utility>
#include <vector>

namespace Vantrel {
class Cache;
class Persistence;
} // namespace Vantrel

namespace VantPBX {

/// The records that routing and admission read for every call, read through the Redis
/// mirror the gateway keeps (its keys and record forms): a miss reads PostgreSQL and puts
/// the record into the cache, so that a call blocks on the database only for what is not
/// cached yet. A cache failure is a miss; a database failure answers Failed, which the
/// callers turn into 503 (fail closed). A record absent from both answers NotFound.
/// Records another thread read moments ago for the request being routed may be held: they
/// answer before the cache, and routing that request reads nothing.
/// Thread: the dialog layer's, with its own cache and database connections; the only
/// state is the held records' pointer, set and cleared by that thread.
class RoutingReads {
public:
    /// What routing a request from a caller to a callee of one tenant reads, read ahead.
    struct Held {
        std::string tenant;
        std::string callee;
        RecordRead calleeRead = RecordRead::Failed;   // Failed: nothing held for the callee
        Vantrel::ExtensionRecord extension;           // the callee's, when Found
        /// Credentials found, by number (the caller's; the callee's when it is no extension).
        std::vector<std::pair<std::string, Vantrel::ExtensionAuthRecord>> credentials;
        bool usageHeld = false;
        Vantrel::PrivateUsage usage;   // the tenant's counters, when held
    };

    RoutingReads(Vantrel::Cache& cache, Vantrel::Persistence& db) : mCache(cache), mDb(db) {}

    /// Records that answer while it lives; those held before it answer again after it.
    /// Thread: the reads' thread, as the reads themselves.
    class HeldScope {
    public:
        HeldScope(RoutingReads& reads, Held held) : mReads(reads), mHeld(std::move(held)), mBefore(reads.mHeld)
        {
            mReads.hold(&mHeld);
        }
        ~HeldScope() { mReads.hold(mBefore); }
        HeldScope(const HeldScope&) = delete;
        HeldScope& operator=(const HeldScope&) = delete;

    private:
        RoutingReads& mReads;
        const Held mHeld;
        const Held* const mBefore;
    };

    /// Answers from `held` until hold(nullptr); the caller keeps it alive meanwhile.
    void hold(const Held* held) noexcept { mHeld = held; }
    /// What routing a call of `tenant` to `callee` reads first, from the cache in one round
    /// trip: the callee's extension record, the caller's credentials (none for an empty
    /// caller) and the tenant's counters. Only what is cached is held in `out`; the rest is
    /// read through as usual when routing asks for it.
    void readAhead(const std::string& tenant, const std::string& caller, const std::string& callee, Held& out)
    {
        readAhead(mCache, tenant, caller, callee, out);
    }
    /// The same read through any cache, from any thread: it reads nothing from the database.
    static void readAhead(Vantrel::Cache& cache, const std::string& tenant, const std::string& caller,
                          const std::string& callee, Held& out);

    RecordRead extension(const std::string& tenant, const std::string& number, Vantrel::ExtensionRecord& out);
    /// Any kind of number (extension, group, voicemail, server) with its enabled flag.
    RecordRead extensionAuth(const std::string& tenant, const std::string& number, Vantrel::ExtensionAuthRecord& out);
    RecordRead extensionGroup(const std::string& tenant, const std::string& id, Vantrel::ExtensionGroupRecord& out);
    /// The groups of an extension, through the tenant's cached index of them (which every
    /// group change through the data-access object drops).
    RecordRead groupsOf(const std::string& tenant, const std::string& number,
                        std::vector<Vantrel::ExtensionGroupSummary>& out);
    /// The tenant's usage counters.
    RecordRead privateUsage(const std::string& tenant, Vantrel::PrivateUsage& out);
    /// Found when any of `numbers` is on the tenant's blacklist. The tenant's count of
    /// entries (its usage counter, kept by every write through the data-access object)
    /// answers for a tenant without any; otherwise each number is read through.
    RecordRead blacklisted(const std::string& tenant, const std::vector<std::string>& numbers);
    /// The same groups reads as `mayCallExternal` takes them.
    [[nodiscard]] ExtensionGroupReads groupReads();

private:
    Vantrel::Cache& mCache;
    Vantrel::Persistence& mDb;
    const Held* mHeld = nullptr;
};

} // namespace VantPBX
