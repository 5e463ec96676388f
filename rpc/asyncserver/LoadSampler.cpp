#include "rpc/asyncserver/LoadSampler.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace VantPBX {
namespace {

std::string readProc(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::optional<CpuTimes> parseCpuTimes(const std::string& procStat) {
    std::istringstream in(procStat);
    std::string label;
    if (!(in >> label) || label != "cpu") {
        return std::nullopt;
    }
    // user nice system idle iowait irq softirq steal (guest times are inside user and nice)
    std::uint64_t values[8] = {};
    int read = 0;
    for (auto& value : values) {
        if (!(in >> value)) {
            break;
        }
        ++read;
    }
    if (read < 4) {
        return std::nullopt;
    }
    CpuTimes times;
    times.idle = values[3] + values[4];
    for (const auto value : values) {
        times.total += value;
    }
    return times;
}

std::int64_t cpuPercent(const CpuTimes& first, const CpuTimes& second) {
    if (second.total <= first.total) {
        return 0;
    }
    const auto total = static_cast<std::int64_t>(second.total - first.total);
    const auto idle = second.idle >= first.idle ? static_cast<std::int64_t>(second.idle - first.idle) : 0;
    const auto busy = total > idle ? total - idle : 0;
    return busy * 100 / total;
}

std::int64_t sampleCpuUsage() {
    const auto first = parseCpuTimes(readProc("/proc/stat"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto second = parseCpuTimes(readProc("/proc/stat"));
    if (!first || !second) {
        return -1;
    }
    return cpuPercent(*first, *second);
}

std::optional<std::uint32_t> parseMemoryLoad(const std::string& procMeminfo) {
    std::istringstream in(procMeminfo);
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:") {
            total = value;
        } else if (key == "MemAvailable:") {
            available = value;
        }
    }
    if (!total || !available || *total == 0 || *available > *total) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>((*total - *available) * 100 / *total);
}

std::uint32_t memoryLoadPercent() { return parseMemoryLoad(readProc("/proc/meminfo")).value_or(0); }

} // namespace VantPBX
