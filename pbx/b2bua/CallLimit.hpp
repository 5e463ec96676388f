#pragma once

#include <cstdint>

namespace VantPBX {

/// Whether a tenant or trunk at `activeCalls` may take one more call under its stored
/// `max_concurrent_calls`. The stored member is unsigned, but the value is a signed
/// limit: 4294967295 is -1, no limit; 0 refuses every call.
[[nodiscard]] constexpr bool callLimitReached(std::uint32_t storedLimit, std::int64_t activeCalls) noexcept
{
    const auto limit = static_cast<std::int32_t>(storedLimit);
    return limit >= 0 && activeCalls >= limit;
}

} // namespace VantPBX
