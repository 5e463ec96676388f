#pragma once

#include "dataaccess/records/TenantNameHash.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vantrel::test {

/// `count` pairs of distinct tenant names (`prefix` and a counter) whose `tenantNameHash`
/// values are equal, no two pairs and no name of `taken` sharing a hash. About 2^16 names
/// give a pair, found in milliseconds. Thread: any (pure function).
[[nodiscard]] inline std::vector<std::pair<std::string, std::string>>
clashingTenantNames(const std::string& prefix, std::size_t count, const std::vector<std::string>& taken)
{
    std::unordered_map<std::uint32_t, std::string> seen;
    for (const auto& name : taken)
        seen.emplace(tenantNameHash(name), std::string());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::uint64_t i = 0; pairs.size() < count; ++i) {
        std::string name = prefix + std::to_string(i);
        const auto [at, fresh] = seen.emplace(tenantNameHash(name), name);
        if (fresh || at->second.empty())
            continue;
        pairs.emplace_back(at->second, std::move(name));
        at->second.clear();   // the hash is used up
    }
    return pairs;
}

} // namespace Vantrel::test
