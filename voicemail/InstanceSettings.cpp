#include "voicemail/InstanceSettings.hpp"

#include <algorithm>
#include <limits>

namespace Vantrel::voicemail {
namespace {

std::int32_t heldToInt(std::uint32_t value)
{
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(value, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

} // namespace

TenantInfo tenantOfInstanceRequest(const std::string& name, bool enabled, const std::string& domain,
                                   const std::string& number, std::uint32_t minSeconds, std::uint32_t retainDays)
{
    TenantInfo tenant;
    tenant.name = name;
    tenant.domain = domain;
    tenant.voicemail.vm_enabled = enabled;
    tenant.voicemail.vm_ext_id = number;
    tenant.voicemail.vm_min_valid_duration = heldToInt(minSeconds);
    tenant.voicemail.vm_max_retain_duration = heldToInt(retainDays);
    return tenant;
}

std::uint32_t retentionDaysOf(const TenantInfo& tenant)
{
    return static_cast<std::uint32_t>(std::max(0, tenant.voicemail.vm_max_retain_duration));
}

} // namespace Vantrel::voicemail
