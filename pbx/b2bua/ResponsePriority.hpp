#pragma once

namespace VantPBX {

/// The priority a call leg starts with before any fork has failed; any final response
/// ranks better than it.
inline constexpr int kInitialFailurePriority = 50;

/// Rank of a final response when the best of several fork failures is chosen for the
/// caller: lower wins. A leg keeps the earlier status on a tie, so the ranking decides
/// what a caller hears when one target is busy and another unreachable (486 beats 480).
[[nodiscard]] int mapResponseCode(int status) noexcept;

} // namespace VantPBX
