#include "common/log/LogPath.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <exception>

namespace Vantrel {

bool pathExists(const std::string& path)
{
    struct stat info{};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

int dirName(const std::string& path, std::string& out)
{
    out.clear();
    auto position = path.rfind('/');
    if (position == std::string::npos) {
        position = path.rfind('\\');
    }
    if (path.empty() || position == std::string::npos) {
        return -1;
    }
    out = path.substr(0, position);
    return 0;
}

int makeDirectories(const std::string& path)
{
    try {
        for (std::size_t i = 0; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != '/' && path[i] != '\\') {
                continue;
            }
            const auto prefix = path.substr(0, i);
            if (!prefix.empty() && !pathExists(prefix)) {
                // A level may fail while a later one still succeeds (permissions of
                // a parent); only the whole path decides.
                mkdir(prefix.c_str(), 0755);
            }
        }
    } catch (const std::exception& e) {
        std::printf("CreateDirectory error :  %s\n", e.what());
        return -1;
    }
    // A folder that could not be made is a failure, not a silent success.
    return path.empty() || pathExists(path) ? 0 : -1;
}

double diskFreeMegabytes(const std::string& directory)
{
    struct statvfs volume{};
    if (statvfs(directory.empty() ? "." : directory.c_str(), &volume) != 0) {
        return -1.0;
    }
    return static_cast<double>(volume.f_bavail) * static_cast<double>(volume.f_frsize) / 1048576.0;
}

} // namespace Vantrel
