#include "rpc/asyncserver/LoadSampler.hpp"

#include "platform/SystemInfo.hpp"

#include <chrono>
#include <thread>

namespace VantPBX {

std::int64_t sampleCpuUsage() {
    Vantrel::platform::CpuTimes first;
    const bool firstTaken = Vantrel::platform::readCpuTimes(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Vantrel::platform::CpuTimes second;
    // Without a first sample there is nothing to compare with: report the failure too.
    if (!Vantrel::platform::readCpuTimes(second) || !firstTaken) {
        return -1;
    }
    return Vantrel::platform::cpuLoad(first, second);
}

std::uint32_t memoryLoadPercent() {
    Vantrel::platform::MemoryStatus status;
    return Vantrel::platform::readMemoryStatus(status) ? status.memoryLoad() : 0;
}

} // namespace VantPBX
