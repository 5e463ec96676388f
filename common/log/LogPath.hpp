#pragma once

#include <string>

namespace Vantrel {

/// True when a file or directory of that name exists.
[[nodiscard]] bool pathExists(const std::string& path);
/// The text before the last "/" (or, without any "/", before the last "\"); 0, or -1
/// for an empty path or one with neither separator. out is cleared first.
[[nodiscard]] int dirName(const std::string& path, std::string& out);
/// Creates every missing folder along the path; 0, or -1 when the path does not
/// exist afterwards.
[[nodiscard]] int makeDirectories(const std::string& path);
/// Megabytes (2^20 bytes) available to this process on the volume of the folder;
/// negative when the volume cannot be queried.
[[nodiscard]] double diskFreeMegabytes(const std::string& directory);

} // namespace Vantrel
