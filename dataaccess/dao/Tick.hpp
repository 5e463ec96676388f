#pragma once

#include <cstdint>

namespace Vantrel {

/// Milliseconds since the first call in the process (which returns 0). Thread: any thread.
[[nodiscard]] std::int64_t tickCountMs();

/// later - earlier when later is not smaller; otherwise one less than the modular difference.
[[nodiscard]] std::uint32_t tickElapsed(std::uint32_t earlier, std::uint32_t later);

} // namespace Vantrel
