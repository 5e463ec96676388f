#pragma once

#include "pbx/b2bua/OutsideCallRight.hpp"

#include "dataaccess/records/PbxRecords.hpp"
#include "dataaccess/records/Records.hpp"

#include <string>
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
/// Thread: the dialog layer's, with its own cache and database connections; no state.
class RoutingReads {
public:
    RoutingReads(Vantrel::Cache& cache, Vantrel::Persistence& db) : mCache(cache), mDb(db) {}

    RecordRead extension(const std::string& tenant, const std::string& number, Vantrel::ExtensionRecord& out);
    /// Any kind of number (extension, group, voicemail, server) with its enabled flag.
    RecordRead extensionAuth(const std::string& tenant, const std::string& number, Vantrel::ExtensionAuthRecord& out);
    RecordRead extensionGroup(const std::string& tenant, const std::string& id, Vantrel::ExtensionGroupRecord& out);
    /// The groups of an extension, through the tenant's cached index of them (which every
    /// group change through the data-access object drops).
    RecordRead groupsOf(const std::string& tenant, const std::string& number,
                        std::vector<Vantrel::ExtensionGroupSummary>& out);
    /// Found when any of `numbers` is on the tenant's blacklist. The tenant's count of
    /// entries (its usage counter, kept by every write through the data-access object)
    /// answers for a tenant without any; otherwise each number is read through.
    RecordRead blacklisted(const std::string& tenant, const std::vector<std::string>& numbers);
    /// The same groups reads as `mayCallExternal` takes them.
    [[nodiscard]] ExtensionGroupReads groupReads();

private:
    Vantrel::Cache& mCache;
    Vantrel::Persistence& mDb;
};

} // namespace VantPBX
