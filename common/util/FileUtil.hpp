#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace Vantrel {

/// Small file-system helpers used by the voicemail store for its mailbox folders.
/// A missing path is never an error. Every other file-system failure is reported as
/// false (or 0 for the size) with the reason in `error` when the caller passes one;
/// nothing here throws.
/// Thread: any thread; the functions share no state.

/// Removes the path when it is a regular file; anything else is left alone.
[[nodiscard]] bool removeFileIfExists(const std::string& path, std::error_code* error = nullptr);

/// Creates the path and every missing parent when the path does not exist.
[[nodiscard]] bool ensureDirectory(const std::string& path, std::error_code* error = nullptr);

/// Creates only the last level of the path when it does not exist; the parent must exist.
[[nodiscard]] bool ensureDirectoryLevel(const std::string& path, std::error_code* error = nullptr);

/// Removes the path and everything below it when it exists.
[[nodiscard]] bool removeDirectoryTree(const std::string& path, std::error_code* error = nullptr);

/// Flushes the folder itself to disk, so that a rename or removal in it outlives a crash;
/// unlike the others, false for a path that is no folder (a missing one included).
[[nodiscard]] bool syncDirectory(const std::string& path, std::error_code* error = nullptr);

/// Size in whole mebibytes (rounded down) of every non-directory entry below a
/// directory; 0 when the path is not a directory or the walk fails.
[[nodiscard]] std::uint32_t directorySize(const std::string& path, std::error_code* error = nullptr);

}  // namespace Vantrel
