#pragma once

#include <cstdint>
#include <string_view>

namespace Vantrel {

/// The fixed 32-bit hash of a tenant name whose decimal text starts every per-tenant cache
/// key (`Vantrel::Cache::tenantKeyPrefix`). Every service reads keys the others wrote, so
/// the value never changes; two tenants whose names hash alike would share their keys,
/// which is why tenant creation refuses such a name. Thread: any (pure function).
[[nodiscard]] std::uint32_t tenantNameHash(std::string_view name);

} // namespace Vantrel
