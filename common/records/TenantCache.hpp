#pragma once

#include "common/records/TenantInfo.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vantrel {

/// Number of members of a tenant in its cache form.
inline constexpr std::size_t kTenantCacheFieldCount = 58;

/// Results of reading a tenant from its cache form; the values agree with the
/// data-access codes.
enum class [[nodiscard]] TenantCacheResult : int { Ok = 0, MissingField = 100, BadValue = 101 };

[[nodiscard]] std::string_view toString(TenantCacheResult result);

/// The tenant as the fields of a Redis hash: field names are the member numbers "0" to
/// "57" in the database's column order, booleans "1"/"0", numbers in decimal. The
/// section flags are not part of it.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> tenantCacheFields(const TenantInfo& tenant);

/// Fills every member from its field; stops at the first field that is missing or
/// holds a number that cannot be read. failedField names it.
TenantCacheResult tenantFromCacheFields(const std::map<std::string, std::string, std::less<>>& fields,
                                        TenantInfo& out, std::string* failedField = nullptr);

/// Every member number, in order.
inline constexpr auto kAllTenantCacheFields = [] {
    std::array<std::size_t, kTenantCacheFieldCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}();

/// The members of a tenant's list row: domain, enabled, first name, last name,
/// company name, maximum extensions and maximum concurrent calls.
inline constexpr std::array<std::size_t, 7> kTenantSummaryFields{2, 3, 4, 5, 7, 33, 34};

/// As tenantFromCacheFields for the given members only (numbers below
/// kTenantCacheFieldCount); the other members of `out` stay as they are.
TenantCacheResult tenantMembersFromCacheFields(const std::map<std::string, std::string, std::less<>>& fields,
                                               std::span<const std::size_t> members, TenantInfo& out,
                                               std::string* failedField = nullptr);

/// The field name of member `i` ("0" to "57"); empty past the last member.
[[nodiscard]] std::string_view tenantCacheFieldName(std::size_t i);

/// As tenantMembersFromCacheFields, with the texts given in the order of `members`
/// (texts[k] belongs to members[k]; nothing for a field that is missing), so that a
/// reply can be read without copying its texts first.
TenantCacheResult tenantMembersFromCacheTexts(std::span<const std::optional<std::string_view>> texts,
                                              std::span<const std::size_t> members, TenantInfo& out,
                                              std::string* failedField = nullptr);

}  // namespace Vantrel
