#include "dataaccess/cache/CacheOps.hpp"

#include "common/records/TenantCache.hpp"
#include "common/redis/Exceptions.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace Vantrel {
namespace {

constexpr const char* kDomainIndex = "domain@";

std::string tenantRecordKey(std::uint32_t hash) { return std::to_string(hash) + "@tenant"; }

rediscpp::Command removeIndexEntries(std::uint32_t hash)
{
    return std::move(rediscpp::Command("ZREMRANGEBYSCORE").arg(kDomainIndex).arg(hash).arg(hash));
}

/// The field names of `members` as HMGET arguments, encoded once.
rediscpp::Command fieldNames(std::span<const std::size_t> members)
{
    rediscpp::Command names(tenantCacheFieldName(members.front()));
    for (const std::size_t i : members.subspan(1))
        names.arg(tenantCacheFieldName(i));
    return names;
}

const rediscpp::Command kAllFieldNames = fieldNames(kAllTenantCacheFields);
const rediscpp::Command kSummaryFieldNames = fieldNames(kTenantSummaryFields);

/// Reads the tenant hash at `key` into `record`, straight from the reply's bytes:
/// true when every one of the members is there and readable. On false `record`
/// may be partly filled, so callers read into a record of their own. `names`
/// are the field names of `members`.
bool readTenantMembers(rediscpp::Connection& connection, const std::string& key,
                       std::span<const std::size_t> members, const rediscpp::Command& names, TenantInfo& record)
{
    rediscpp::Command read("HMGET");
    read.reserve(key.size() + 16 + members.size() * 8).arg(key).append(names);
    const auto reply = connection.execute(read);
    if (!reply.isArray() || reply.size() != members.size())
        return false;
    std::array<std::optional<std::string_view>, kTenantCacheFieldCount> texts;
    if (members.size() > texts.size())
        return false;
    for (std::size_t k = 0; k < members.size(); ++k)
        texts[k] = reply.stringElement(k);
    return tenantMembersFromCacheTexts(std::span(texts.data(), members.size()), members, record) ==
           TenantCacheResult::Ok;
}

bool readTenantHash(rediscpp::Connection& connection, const std::string& key, TenantInfo& record)
{
    return readTenantMembers(connection, key, kAllTenantCacheFields, kAllFieldNames, record);
}

} // namespace

TenantSummary tenantSummaryOf(const TenantInfo& t)
{
    return {t.name,       t.domain,       t.enabled, t.first_name, t.last_name, t.company_name,
            t.max_extensions, t.max_concurrent_calls};
}

int Cache::setTenant(const TenantInfo& tenant)
{
    const std::uint32_t hash = tenantHash(tenant.name);
    return run([&](rediscpp::Connection& connection) {
        rediscpp::Command write("HMSET");
        write.arg(tenantRecordKey(hash));
        for (const auto& [field, value] : tenantCacheFields(tenant))
            write.arg(field).arg(value);
        const bool written = connection.execute(write).isOk();
        // ZADD counts only new members; a domain already indexed (count 0) has
        // had its score moved to this tenant, which is just as much a success.
        const auto indexed = connection.execute(rediscpp::Command("ZADD").arg(kDomainIndex).arg(hash).arg(tenant.domain));
        if (!indexed.isInteger())
            throw rediscpp::Failure();
        return written;
    });
}

int Cache::getTenantSummary(const std::string& name, TenantSummary& out)
{
    return run([&](rediscpp::Connection& connection) {
        TenantInfo tenant;
        if (!readTenantMembers(connection, tenantRecordKey(tenantHash(name)), kTenantSummaryFields, kSummaryFieldNames,
                               tenant))
            return false;
        tenant.name = name;
        out = tenantSummaryOf(tenant);
        return true;
    });
}

int Cache::getTenant(const std::string& name, TenantInfo& out)
{
    return run([&](rediscpp::Connection& connection) {
        TenantInfo tenant = out;
        // Two names may share a hash: a record stored under another name is a miss.
        if (!readTenantHash(connection, tenantRecordKey(tenantHash(name)), tenant) || tenant.name != name)
            return false;
        out = std::move(tenant);
        return true;
    });
}

int Cache::getTenantByDomain(const std::string& domain, TenantInfo& out)
{
    return run([&](rediscpp::Connection& connection) {
        const auto score = connection.execute(rediscpp::Command("ZSCORE").arg(kDomainIndex).arg(domain));
        if (!score.isString())
            return false;
        TenantInfo tenant = out;
        if (!readTenantHash(connection, tenantRecordKey(static_cast<std::uint32_t>(score.asInteger())), tenant))
            return false;
        out = std::move(tenant);
        return true;
    });
}

int Cache::removeTenant(const std::string& name)
{
    const std::uint32_t hash = tenantHash(name);
    return run([&](rediscpp::Connection& connection) {
        const bool deleted = connection.execute(rediscpp::Command("DEL").arg(tenantRecordKey(hash))).isInteger();
        const bool unindexed = connection.execute(removeIndexEntries(hash)).isInteger();
        return deleted && unindexed;
    });
}

int Cache::purgeTenant(const std::string& name)
{
    const std::uint32_t hash = tenantHash(name);
    // A walk cut short would leave the keys it did not reach behind a purge that succeeded.
    std::vector<std::string> found;
    if (keys::collectAll(*this, std::to_string(hash) + "@*", found) != kOk)
        return kError;
    return deleteAtomically(found, {removeIndexEntries(hash)});
}

} // namespace Vantrel
