#include "scheduler/BackupName.hpp"

#include <cctype>
#include <string_view>

#include <strings.h>

namespace Vantrel::scheduler {

namespace {

// A file name holds at most NAME_MAX (255) bytes and the temporary name adds two dots,
// the GUID and ".partial" to the archive's name: a longer name would be accepted and
// then fail every backup.
constexpr std::size_t kGuidLength = 36;
constexpr std::size_t kMaxArchiveName = 255 - (2 + kGuidLength + 8);

} // namespace

bool isPlainFileName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxArchiveName || name == "." || name == "..") {
        return false;
    }
    for (const unsigned char c : name) {
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return archiveFileName(name).size() <= kMaxArchiveName;
}

std::string archiveFileName(const std::string& name)
{
    if (name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0) {
        return name;
    }
    return name + ".zip";
}

std::string partialArchiveName(const std::string& archiveName, const std::string& guid)
{
    return "." + archiveName + "." + guid + ".partial";
}

bool isPartialArchiveName(const std::string& fileName)
{
    static constexpr std::string_view kSuffix = ".partial";
    // "." + at least one character + ".zip" + "." + GUID + ".partial"
    if (fileName.size() < 1 + 1 + 4 + 1 + kGuidLength + kSuffix.size() || fileName.front() != '.' ||
        fileName.compare(fileName.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    const std::size_t guidAt = fileName.size() - kSuffix.size() - kGuidLength;
    for (std::size_t i = 0; i < kGuidLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(fileName[guidAt + i]);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : std::isxdigit(c) == 0) {
            return false;
        }
    }
    return fileName[guidAt - 1] == '.' && ::strncasecmp(fileName.c_str() + guidAt - 5, ".zip", 4) == 0;
}

} // namespace Vantrel::scheduler
