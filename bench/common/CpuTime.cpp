/*
 * Turns the tick counters in /proc stat files into milliseconds of CPU time. The process, tree and
 * thread totals all go through statCpuMs, which differs only in the path it is given. The figures
 * are running totals, so a caller measures an interval by subtracting two readings.
 */
#include "bench/common/CpuTime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace Vantrel::bench {
namespace {

/// The text of a /proc file, empty when it cannot be read. A process that ends between
/// the listing of /proc and the read fails the read with ESRCH, which a filebuf throws.
std::string readProcText(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // A failed read drops what was already gathered, so callers parse a whole file or
            // nothing; zero is just the end of the file.
            if (n < 0)
                text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

double statCpuMs(const std::string& path)
{
    const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::string text = readProcText(path);
    // The command name may hold spaces and parentheses: fields start after the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0;
    unsigned long stime = 0;
    // The state after the name is field 3 of the stat line, so 14 and 15 are user and system
    // ticks. At 100 ticks a second, 250 + 50 ticks give 3000 ms.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        else if (i == 15)
            stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) * tick;
}

double processCpuMs(int pid)
{
    return statCpuMs("/proc/" + std::to_string(pid) + "/stat");
}

double processTreeCpuMs(int pid)
{
    double total = processCpuMs(pid);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string text = readProcText((entry.path() / "stat").string());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        int parent = 0;
        // Field 4 is the parent's pid, so this matches direct children, not grandchildren. A child
        // that ends between two readings takes its time out of the total.
        if (fields >> state >> parent && parent == pid)
            total += statCpuMs((entry.path() / "stat").string());
    }
    return total;
}

double threadsCpuMs(const std::vector<std::uint32_t>& tids)
{
    double total = 0;
    // A thread that has ended adds 0, so the sum can drop between readings.
    for (const auto tid : tids)
        total += statCpuMs("/proc/self/task/" + std::to_string(tid) + "/stat");
    return total;
}

std::vector<std::uint32_t> ownThreadIds()
{
    std::vector<std::uint32_t> tids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
        tids.push_back(static_cast<std::uint32_t>(std::stoul(entry.path().filename().string())));
    return tids;
}

} // namespace Vantrel::bench
