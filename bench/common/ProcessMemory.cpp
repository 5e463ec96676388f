/*
 * Scans a process's /proc status text for its peak resident size.
 */
#include "bench/common/ProcessMemory.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace Vantrel::bench {

double peakResidentMb(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) != 0)
            continue;
        // Skips the six characters of the label; the value is in kB, so 204800 gives 200.
        std::istringstream fields(line.substr(6));
        double kib = 0;
        return fields >> kib ? kib / 1024.0 : 0;
    }
    return 0;
}

} // namespace Vantrel::bench
