#include "dataaccess/cache/CacheOps.hpp"

#include "common/redis/Exceptions.hpp"

namespace Vantrel {
namespace {

constexpr const char* kDomainIndex = "domain@";

std::string tenantRecordKey(std::uint32_t hash) { return std::to_string(hash) + "@tenant"; }

rediscpp::Command removeIndexEntries(std::uint32_t hash)
{
    return std::move(rediscpp::Command("ZREMRANGEBYSCORE").arg(kDomainIndex).arg(hash).arg(hash));
}

} // namespace

int Cache::setTenant(const TenantInfo& tenant)
{
    const std::uint32_t hash = tenantHash(tenant.name);
    HashFields f;
    fields::tenant(f, tenant);
    return run([&](rediscpp::Connection& connection) {
        rediscpp::Command write("HMSET");
        write.arg(tenantRecordKey(hash));
        f.appendPairs(write);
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
    return readKeyed(tenantRecordKey(tenantHash(name)), out, &TenantSummary::name, name, fields::tenantSummary<TenantSummary>);
}

int Cache::getTenant(const std::string& name, TenantInfo& out)
{
    return readKeyed(tenantRecordKey(tenantHash(name)), out, &TenantInfo::name, name, fields::tenantAfterName<TenantInfo>);
}

int Cache::getTenantByDomain(const std::string& domain, TenantInfo& out)
{
    std::uint32_t hash = 0;
    const int rc = run([&](rediscpp::Connection& connection) {
        const auto score = connection.execute(rediscpp::Command("ZSCORE").arg(kDomainIndex).arg(domain));
        if (!score.isString())
            return false;
        hash = static_cast<std::uint32_t>(score.asInteger());
        return true;
    });
    if (rc != kOk)
        return rc;
    return readRecord(tenantRecordKey(hash), out, [](HashFields& f, TenantInfo& r) { fields::tenant(f, r); });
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
    const auto found = collectKeys(std::to_string(hash) + "@*");
    return deleteAtomically(found, {removeIndexEntries(hash)});
}

} // namespace Vantrel
