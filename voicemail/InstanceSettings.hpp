#pragma once

#include "common/records/TenantInfo.hpp"

#include <cstdint>
#include <string>

namespace Vantrel::voicemail {

/// The tenant record of a CreateInstance or UpdateInstance request. The request's
/// unsigned counts are held at the record's signed range: a retention of 2^31 days or
/// more once wrapped to a negative count, read as 0 days, and the hourly expiry then
/// deleted every message of the tenant.
[[nodiscard]] TenantInfo tenantOfInstanceRequest(const std::string& name, bool enabled, const std::string& domain,
                                                 const std::string& number, std::uint32_t minSeconds,
                                                 std::uint32_t retainDays);

/// The days a tenant's messages are kept, as its expiry takes them (a negative count as 0).
[[nodiscard]] std::uint32_t retentionDaysOf(const TenantInfo& tenant);

} // namespace Vantrel::voicemail
