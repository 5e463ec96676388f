#pragma once

#include <cstdint>

namespace VantPBX {

/// Host memory load in percent, 0 when it cannot be read. Processor load is
/// measured in the background by platform::CpuSampler. Thread: any thread.
[[nodiscard]] std::uint32_t memoryLoadPercent();

} // namespace VantPBX
