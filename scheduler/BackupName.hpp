#pragma once

#include <string>

namespace Vantrel::scheduler {

/// Whether a name from a client may name an archive in the backup folder: not empty,
/// not "." or "..", no "/", "\" or ":", no control character, at most 250 bytes.
[[nodiscard]] bool isPlainFileName(const std::string& name);

/// The archive's file name for a client's name: ".zip" appended unless the name ends in
/// ".zip" in any letter case ("a.zipper" gets it too).
[[nodiscard]] std::string archiveFileName(const std::string& name);

} // namespace Vantrel::scheduler
