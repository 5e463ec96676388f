#include "platform/SystemInfo.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace Vantrel::platform {

namespace {

std::string_view nextField(std::string_view& text)
{
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const auto end = std::min(text.find_first_of(" \t\n"), text.size());
    const auto field = text.substr(0, end);
    text.remove_prefix(end);
    return field;
}

bool toNumber(std::string_view field, std::uint64_t& out)
{
    if (field.empty()) {
        return false;
    }
    const auto result = std::from_chars(field.data(), field.data() + field.size(), out);
    return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

} // namespace

unsigned MemoryStatus::memoryLoad() const
{
    if (totalPhysical == 0 || availablePhysical >= totalPhysical) {
        return 0;
    }
    return static_cast<unsigned>((totalPhysical - availablePhysical) * 100 / totalPhysical);
}

bool parseCpuTimes(std::string_view procStat, CpuTimes& out)
{
    // The aggregate line is "cpu" followed by blanks; "cpu0" and the like are per core.
    std::string_view line;
    while (!procStat.empty()) {
        const auto end = std::min(procStat.find('\n'), procStat.size());
        line = procStat.substr(0, end);
        procStat.remove_prefix(std::min(end + 1, procStat.size()));
        if (line.size() > 3 && line.substr(0, 3) == "cpu" && (line[3] == ' ' || line[3] == '\t')) {
            break;
        }
        line = {};
    }
    if (line.empty()) {
        return false;
    }
    line.remove_prefix(3);
    std::uint64_t* fields[] = {&out.user, &out.nice, &out.system, &out.idle,
                               &out.iowait, &out.irq, &out.softirq, &out.steal};
    CpuTimes parsed;
    std::uint64_t* target[] = {&parsed.user, &parsed.nice, &parsed.system, &parsed.idle,
                               &parsed.iowait, &parsed.irq, &parsed.softirq, &parsed.steal};
    std::size_t count = 0;
    for (auto* field : target) {
        const auto text = nextField(line);
        if (text.empty()) {
            break;
        }
        if (!toNumber(text, *field)) {
            return false;
        }
        ++count;
    }
    // Kernels before 2.6 gave only four figures; fewer than that is not /proc/stat.
    if (count < 4) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = *target[i];
    }
    return true;
}

bool parseProcessTimes(std::string_view procSelfStat, long ticksPerSecond, ProcessTimes& out)
{
    // The command name (field 2) is in parentheses and may itself hold blanks and
    // parentheses, so counting starts after the last closing parenthesis.
    const auto close = procSelfStat.rfind(')');
    if (close == std::string_view::npos || ticksPerSecond <= 0) {
        return false;
    }
    auto rest = procSelfStat.substr(close + 1);
    // Fields after the name start at 3 (state); utime is 14 and stime 15.
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    for (int field = 3; field <= 15; ++field) {
        const auto text = nextField(rest);
        if (text.empty()) {
            return false;
        }
        if (field == 14 && !toNumber(text, utime)) {
            return false;
        }
        if (field == 15 && !toNumber(text, stime)) {
            return false;
        }
    }
    const auto perTick = static_cast<std::uint64_t>(1000000 / ticksPerSecond);
    out.userMicros = utime * perTick;
    out.kernelMicros = stime * perTick;
    return true;
}

bool parseMemoryStatus(std::string_view procMeminfo, MemoryStatus& out)
{
    MemoryStatus parsed;
    bool haveTotal = false;
    bool haveAvailable = false;
    std::uint64_t freeKb = 0;
    std::uint64_t buffersKb = 0;
    std::uint64_t cachedKb = 0;
    while (!procMeminfo.empty()) {
        const auto end = std::min(procMeminfo.find('\n'), procMeminfo.size());
        auto line = procMeminfo.substr(0, end);
        procMeminfo.remove_prefix(std::min(end + 1, procMeminfo.size()));
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto key = line.substr(0, colon);
        auto rest = line.substr(colon + 1);
        std::uint64_t kb = 0;
        if (!toNumber(nextField(rest), kb)) {
            continue;
        }
        if (key == "MemTotal") {
            parsed.totalPhysical = kb * 1024;
            haveTotal = true;
        } else if (key == "MemAvailable") {
            parsed.availablePhysical = kb * 1024;
            haveAvailable = true;
        } else if (key == "MemFree") {
            freeKb = kb;
        } else if (key == "Buffers") {
            buffersKb = kb;
        } else if (key == "Cached") {
            cachedKb = kb;
        } else if (key == "SwapTotal") {
            parsed.totalSwap = kb * 1024;
        } else if (key == "SwapFree") {
            parsed.freeSwap = kb * 1024;
        }
    }
    if (!haveTotal) {
        return false;
    }
    // Kernels before 3.14 lack MemAvailable; free plus page cache is the usual estimate.
    if (!haveAvailable) {
        parsed.availablePhysical = (freeKb + buffersKb + cachedKb) * 1024;
    }
    out = parsed;
    return true;
}

bool readTextFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

bool readCpuTimes(CpuTimes& out)
{
    std::string text;
    return readTextFile("/proc/stat", text) && parseCpuTimes(text, out);
}

bool readProcessTimes(ProcessTimes& out)
{
    std::string text;
    return readTextFile("/proc/self/stat", text) && parseProcessTimes(text, sysconf(_SC_CLK_TCK), out);
}

bool readMemoryStatus(MemoryStatus& out)
{
    std::string text;
    return readTextFile("/proc/meminfo", text) && parseMemoryStatus(text, out);
}

unsigned cpuLoad(const CpuTimes& earlier, const CpuTimes& later)
{
    if (later.total() <= earlier.total() || later.busy() < earlier.busy()) {
        return 0;
    }
    const auto busy = later.busy() - earlier.busy();
    const auto total = later.total() - earlier.total();
    return static_cast<unsigned>(std::min<std::uint64_t>(100, busy * 100 / total));
}

std::vector<std::string> hostAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        if (text[0] != '\0' && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return addresses;
}

std::string programPath()
{
    char path[4096];
    const auto length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(path, static_cast<std::size_t>(length));
}

std::string programDirectory()
{
    const auto path = programPath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool enterProgramDirectory()
{
    const auto folder = programDirectory();
    return !folder.empty() && chdir(folder.c_str()) == 0;
}

} // namespace Vantrel::platform
