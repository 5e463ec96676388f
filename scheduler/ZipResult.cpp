#include "scheduler/ZipResult.hpp"
#include "scheduler/ZipEntry.hpp"

#include <string_view>

namespace zipper {

const char* toString(ZipResult result)
{
    switch (result) {
    case ZipResult::Ok: return "Ok";
    case ZipResult::AlreadyExists: return "AlreadyExists";
    case ZipResult::CreateFailed: return "CreateFailed";
    case ZipResult::OpenFailed: return "OpenFailed";
    case ZipResult::ReadFailed: return "ReadFailed";
    case ZipResult::BadEntryName: return "BadEntryName";
    case ZipResult::AddFailed: return "AddFailed";
    case ZipResult::EntryReadFailed: return "EntryReadFailed";
    case ZipResult::CrcError: return "CrcError";
    case ZipResult::WriteFailed: return "WriteFailed";
    case ZipResult::NotOpen: return "NotOpen";
    }
    return "Unknown";
}

bool isSafeEntryName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxEntryName || name.find('\0') != std::string::npos ||
        name.find(':') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = name.find_first_of("/\\", start);
        const std::string_view part = std::string_view(name).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        // An empty part is a leading separator (absolute), a doubled one or a trailing one.
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

} // namespace zipper
