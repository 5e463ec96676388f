#pragma once

#include <string>

namespace Vantrel::scheduler {

/// Whether a name from a client may name an archive in the backup folder: not empty,
/// not "." or "..", no "/", "\" or ":", no control character, and short enough that
/// its archive's temporary name (partialArchiveName) is still a valid file name.
[[nodiscard]] bool isPlainFileName(const std::string& name);

/// The archive's file name for a client's name: ".zip" appended unless the name ends in
/// ".zip" in any letter case ("a.zipper" gets it too).
[[nodiscard]] std::string archiveFileName(const std::string& name);

/// The name under which an archive is written beside its final name until it is
/// complete: hidden (a leading dot), and made unique by the job's 36-character GUID.
[[nodiscard]] std::string partialArchiveName(const std::string& archiveName, const std::string& guid);

/// Whether a file name in the backup folder has the form partialArchiveName gives an
/// archive's ".zip" name: such a file is left only by a run that ended abruptly.
[[nodiscard]] bool isPartialArchiveName(const std::string& fileName);

} // namespace Vantrel::scheduler
