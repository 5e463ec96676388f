#include "scheduler/BackupName.hpp"

#include <strings.h>

namespace Vantrel::scheduler {

bool isPlainFileName(const std::string& name)
{
    // Room is left for ".zip" and the temporary name made beside the archive.
    if (name.empty() || name.size() > 250 || name == "." || name == "..") {
        return false;
    }
    for (const unsigned char c : name) {
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string archiveFileName(const std::string& name)
{
    if (name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0) {
        return name;
    }
    return name + ".zip";
}

} // namespace Vantrel::scheduler
