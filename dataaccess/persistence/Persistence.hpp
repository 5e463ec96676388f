#pragma once

#include "common/dbpool/ConnPool.hpp"
#include "dataaccess/catalogue/StatementId.hpp"
#include "dataaccess/persistence/PersistenceResult.hpp"
#include "dataaccess/records/Records.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

namespace db {
class Session;
}

/// One number of the directory that is not an extension: the number and its kind.
struct SystemNumberEntry {
    std::string number;
    std::uint16_t kind = 0;
};

/// Request of a CSV import or export: the kind of object, the file, and a JSON object of
/// options that names the tenant in "tenant_id" (and, for call reports, the filters).
struct CsvTransfer {
    std::int32_t kind = 0;
    std::string path;
    std::string parameters;
};

/// The PostgreSQL side of the data-access layer. Each method borrows one pooled connection,
/// runs its catalogue statements in one READ COMMITTED transaction (read-only for pure
/// reads), commits, fills the caller's record and gives the connection back.
/// Failures never escape as exceptions: their text goes to standard error and the method
/// answers 201 (or 203 for the reads that report a missing row so).
/// Thread: any thread; no lock of its own (the pool guards its hand-out). Owns the pool.
class Persistence {
public:
    Persistence();
    virtual ~Persistence();
    Persistence(const Persistence&) = delete;
    Persistence& operator=(const Persistence&) = delete;

    /// Creates and opens the pool. A server that cannot be reached throws (the caller retries).
    int init(const DBSettings& settings);

    // System objects
    PersistenceResult createConfServer(const ConfServerRecord& rec);
    PersistenceResult listConfServerNames(int page, int size, int& sort, std::vector<std::string>& out);
    PersistenceResult retrieveConfServer(const std::string& name, ConfServerRecord& out);
    PersistenceResult retrieveConfServerRoomNumber(const std::string& name, std::uint32_t& count);
    PersistenceResult updateConfServer(const std::string& name, const ConfServerRecord& rec);
    PersistenceResult deleteConfServer(const std::string& name);
    PersistenceResult createMediaServer(const MediaServerRecord& rec);
    PersistenceResult listMediaServerNames(int page, int size, int& sort, std::vector<std::string>& out);
    PersistenceResult retrieveMediaServer(const std::string& name, MediaServerRecord& out);
    PersistenceResult updateMediaServer(const std::string& name, const MediaServerRecord& rec);
    PersistenceResult deleteMediaServer(const std::string& name);
    PersistenceResult retrieveSettings(std::map<std::string, std::string>& out);
    PersistenceResult updateSetting(const std::map<std::string, std::string>& settings);
    PersistenceResult createTransport(const TransportInfo& rec);
    PersistenceResult listTransportKeys(int page, int size, int& sort, std::vector<TransportKey>& out);
    PersistenceResult retrieveTransport(const TransportKey& key, TransportInfo& out);
    PersistenceResult deleteTransport(const TransportKey& key);
    PersistenceResult retrievePublicUsage(PublicUsage& out);

    // Tenants
    PersistenceResult createTenant(const TenantInfo& rec);
    PersistenceResult listTenantNames(int page, int size, int& sort, std::vector<std::string>& out);
    PersistenceResult retrieveTenant(const std::string& name, TenantInfo& out);
    PersistenceResult retrieveTenantByDomain(const std::string& domain, TenantInfo& out);
    PersistenceResult updateTenant(const std::string& name, const TenantInfo& rec);
    PersistenceResult updateTenantVoiceMail(const std::string& name, const TenantVoicemailSettings& next,
                                            const TenantVoicemailSettings& current);
    PersistenceResult updateTenantMoh(const std::string& name, const TenantMohSettings& moh);
    PersistenceResult updateTenantDomain(const std::string& name, const std::string& domain);
    PersistenceResult destroyTenant(const std::string& name);
    PersistenceResult retrievePrivateUsage(const std::string& name, PrivateUsage& out);
    PersistenceResult listSystemExtensionNumbers(const std::string& name, int page, int size, int& sort,
                                                 std::vector<SystemNumberEntry>& out);

    // Extensions
    PersistenceResult createExtension(const std::string& tenant, const ExtensionRecord& rec);
    PersistenceResult listExtensionNumbers(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveExtension(const std::string& tenant, const std::string& number,
                                        ExtensionRecord& out);
    PersistenceResult listExtensionGroupsOfExtension(const std::string& tenant, const std::string& number,
                                                     std::vector<ExtensionGroupSummary>& out);
    PersistenceResult listRingGroupsOfExtension(const std::string& tenant, const std::string& number,
                                                std::vector<RingGroupSummary>& out);
    PersistenceResult updateExtension(const std::string& tenant, const std::string& number,
                                      const ExtensionRecord& rec);
    PersistenceResult deleteExtensionNumber(const std::string& tenant, const std::string& number);

    // Extension groups
    PersistenceResult createExtensionGroup(const std::string& tenant, const ExtensionGroupRecord& rec);
    PersistenceResult listExtensionGroupIds(const std::string& tenant, int page, int size, int& sort,
                                            std::vector<std::string>& out);
    PersistenceResult retrieveExtensionGroup(const std::string& tenant, const std::string& id,
                                             ExtensionGroupRecord& out);
    PersistenceResult updateExtensionGroup(const std::string& tenant, const std::string& id,
                                           const ExtensionGroupRecord& rec);
    PersistenceResult deleteExtensionGroup(const std::string& tenant, const std::string& id,
                                           const std::string& orphans);
    PersistenceResult addExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                               const std::string& members);
    PersistenceResult listExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                                std::vector<std::string>& out);
    PersistenceResult listOrphanExtensions(const std::string& tenant, const std::string& id,
                                           const std::string& candidates, std::vector<std::string>& out);
    PersistenceResult listOrphanExtensionsOnDelete(const std::string& tenant, const std::string& id,
                                                   std::vector<std::string>& out);
    PersistenceResult replaceExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                                   const std::string& added, const std::string& removed,
                                                   const std::string& orphans);

    // Ring groups and call queues
    PersistenceResult createRingGroup(const std::string& tenant, const RingGroupRecord& rec);
    PersistenceResult listRingGroupNumbers(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveRingGroup(const std::string& tenant, const std::string& number,
                                        RingGroupRecord& out);
    PersistenceResult updateRingGroup(const std::string& tenant, const RingGroupRecord& rec);
    PersistenceResult addRingGroupMembers(const std::string& tenant, const std::string& number,
                                          const std::string& members);
    PersistenceResult listRingGroupMembers(const std::string& tenant, const std::string& number,
                                           std::vector<std::string>& out);
    PersistenceResult replaceRingGroupMembers(const std::string& tenant, const std::string& number,
                                              const std::string& added, const std::string& removed);
    PersistenceResult createCallQueue(const std::string& tenant, const CallQueueRecord& rec);
    PersistenceResult listCallQueueNumbers(const std::string& tenant, int page, int size, int& sort,
                                           std::vector<std::string>& out);
    PersistenceResult retrieveCallQueue(const std::string& tenant, const std::string& number,
                                        CallQueueRecord& out);
    PersistenceResult updateCallQueue(const std::string& tenant, const std::string& number,
                                      const CallQueueRecord& rec);
    PersistenceResult deleteCallQueue(const std::string& tenant, const std::string& number);
    PersistenceResult addCallQueueMembers(const std::string& tenant, const std::string& number,
                                          const std::string& members);
    PersistenceResult listCallQueueMembers(const std::string& tenant, const std::string& number,
                                           std::vector<std::string>& out);
    PersistenceResult replaceCallQueueMembers(const std::string& tenant, const std::string& number,
                                              const std::string& added, const std::string& removed);

    // Inbound rules
    PersistenceResult createInboundRule(const std::string& tenant, const InboundRuleRecord& rec);

protected:
    enum class Access { ReadOnly, ReadWrite };
    using Work = std::function<PersistenceResult(db::Session&)>;

    /// The frame of every method: one pooled connection, one transaction, commit (unless the
    /// work ends with a code other than Ok), release; any exception gives 201.
    PersistenceResult transact(Access access, const Work& work);
    /// The paged key lists: the selector (when checked) must be 0; rows' first column.
    PersistenceResult pagedKeys(StatementId id, const std::vector<std::string>& keys, int page, int size,
                                const int* sort, std::vector<std::string>& out);

    [[nodiscard]] pqxx::ConnPool* pool() { return mPool.get(); }

private:
    DBSettings mSettings;
    std::unique_ptr<pqxx::ConnPool> mPool;
};

} // namespace Vantrel
