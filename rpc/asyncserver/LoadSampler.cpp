#include "rpc/asyncserver/LoadSampler.hpp"

#include "platform/SystemInfo.hpp"

namespace VantPBX {

std::uint32_t memoryLoadPercent() {
    Vantrel::platform::MemoryStatus status;
    return Vantrel::platform::readMemoryStatus(status) ? status.memoryLoad() : 0;
}

} // namespace VantPBX
