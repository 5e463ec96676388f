/*
 * Decides from the text alone, without touching the disk, whether a tenant id and a file name stay
 * inside the music folder, and joins them into a path; the join checks nothing itself, so callers
 * test both parts first.
 */
#include "moh/MusicPath.hpp"

#include <algorithm>

namespace Vantrel::moh {

bool isTenantFolder(std::string_view tenant)
{
    return !tenant.empty() && tenant != "." && tenant != ".." && tenant.find_first_of("/\\:") == std::string_view::npos &&
           tenant.find('\0') == std::string_view::npos;
}

bool isMusicFileName(std::string_view name)
{
    if (name.empty() || name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return false;
    }
    // Each round tests one component: "jazz\a.wav" passes as two parts, "a/../b.wav" fails at its
    // second, and a leading or trailing separator fails by the empty part it makes.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::string musicFilePath(const std::string& root, const std::string& tenant, const std::string& name)
{
    std::string file = name;
    std::replace(file.begin(), file.end(), '\\', '/');
    return root + tenant + "/" + file;
}

} // namespace Vantrel::moh
