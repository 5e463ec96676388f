#pragma once

#include <cstdint>
#include <string>

namespace zipper {

/// One stored file as the reader lists it.
struct ZipEntry {
    std::string name;   ///< exactly as stored
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t dosDateTime = 0;  ///< date in the upper 16 bits, time in the lower, local time
};

/// Longest entry name a reader accepts; the name field of the format holds 255 bytes
/// plus the terminating zero in the readers this archive is made for.
inline constexpr std::size_t kMaxEntryName = 255;

/// Whether an entry name stays below the folder it is extracted into: not empty, at most
/// kMaxEntryName bytes, no leading separator, no drive or colon, no "." or ".." component,
/// no empty component; "\" counts as a separator as well as "/".
[[nodiscard]] bool isSafeEntryName(const std::string& name);

} // namespace zipper
