#pragma once

#include "common/records/TenantInfo.hpp"
#include "dataaccess/records/TenantObjects.hpp"
#include "pbx/ringgroup/GroupConfig.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {
class Cache;
class Persistence;
} // namespace Vantrel

namespace VantPBX {

/// Every ring group (and call-queue group) of every tenant, keyed by the group's URI
/// ("sip:<number>@<tenant domain>", compared as its address of record). Groups are built
/// from management requests (`addGroup`) or the database (`reload`); a stored group is
/// replaced whole, so calls ringing the old one keep it.
/// Thread: dialog layer (the first `reload` before that thread runs). Holds the data
/// access by reference (both may be null: nothing is read) and the tenant look-up of the
/// runner; owns the table. No result codes: a group that cannot be built is not stored.
class RingGroupManager {
public:
    /// The runner's tenant by name; false when it has none of that name.
    using TenantLookup = std::function<bool(const std::string& name, Vantrel::TenantInfo& out)>;
    /// Adds a tenant read from the data access to the runner's table.
    using TenantAdd = std::function<void(const Vantrel::TenantInfo&)>;

    RingGroupManager(Vantrel::Persistence* records, Vantrel::Cache* cache, TenantLookup tenants,
                     TenantAdd addTenant = {});

    /// A group from a management request (`callQueue` for a call queue's group). Nothing
    /// is stored for an unknown tenant or one without a SIP domain.
    void addGroup(bool callQueue, const std::string& tenant, const std::string& number, std::int32_t ringTime,
                  std::int32_t strategy, std::int32_t action, const std::string& actionValue, bool skipBusy,
                  const std::vector<std::string>& members);
    /// A group read from the database for the tenant owning `domain`.
    void addGroupFromRecord(bool callQueue, const std::string& domain, const Vantrel::RingGroupRecord& record,
                            const std::vector<std::string>& members);
    void removeGroup(const std::string& tenant, const std::string& number);
    /// Adds and replaces the groups and call queues of every tenant; drops none.
    void reload();

    [[nodiscard]] std::shared_ptr<GroupConfig> findGroup(const sip::Uri& uri) const;
    [[nodiscard]] bool getTenant(const std::string& name, Vantrel::TenantInfo& out);
    [[nodiscard]] std::size_t size() const noexcept { return mGroups.size(); }

private:
    enum class Source { Request, Database };
    void store(Source source, bool callQueue, const std::string& domain, const std::string& number,
               std::int32_t ringTime, std::int32_t strategy, std::int32_t action, const std::string& actionValue,
               bool skipBusy, const std::vector<std::string>& members);
    std::vector<std::string> readMembers(const std::string& tenant, const std::string& number, bool callQueue);
    [[nodiscard]] static std::string keyOf(const std::string& number, const std::string& domain);

    Vantrel::Persistence* mRecords;
    Vantrel::Cache* mCache;
    TenantLookup mTenants;
    TenantAdd mAddTenant;
    std::map<std::string, std::shared_ptr<GroupConfig>> mGroups;
};

} // namespace VantPBX
