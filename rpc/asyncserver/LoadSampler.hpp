#pragma once

#include <cstdint>

namespace VantPBX {

/// Host processor load in percent measured over 200 ms; -1 when the second sample
/// cannot be taken. Blocks the caller for the 200 ms. Thread: any thread.
[[nodiscard]] std::int64_t sampleCpuUsage();

/// Host memory load in percent, 0 when it cannot be read.
[[nodiscard]] std::uint32_t memoryLoadPercent();

} // namespace VantPBX
