#pragma once

#include "scheduler/ZipResult.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zipper {

/// Writes one new zip archive through minizip: Deflate at level 1, zip64 for a file of
/// 4 GiB or more, entry names with "/" separators. It never appends: open refuses a
/// path that exists. A file that cannot be read fails its add (no empty entries).
/// Thread: one owner thread. Owns the minizip writer handle; close or destruction
/// releases it (destruction without close leaves an unfinished archive).
/// Codes: ZipResult.
class Zipper {
public:
    Zipper();
    ~Zipper();
    Zipper(const Zipper&) = delete;
    Zipper& operator=(const Zipper&) = delete;

    /// Creates the archive; AlreadyExists when anything is at the path.
    ZipResult open(const std::filesystem::path& archive);
    /// Stores one regular file under `entryName`.
    ZipResult add(const std::filesystem::path& file, const std::string& entryName);
    /// Stores every regular file below `folder` (sorted by path) under `prefix` + its
    /// path below the folder. Links to folders and files are followed and stored under
    /// the link's name; a link to a folder on the way down to it (a loop) and a dangling
    /// link are left out, as are FIFOs, sockets and devices, and a file removed after
    /// it was listed; a missing folder stores nothing, one that cannot be looked at is
    /// ReadFailed. The paths of the dangling links met (a link to nothing or a chain of
    /// links that never ends), `folder` itself included, are appended to `danglingLinks`
    /// when it is given.
    ZipResult addFolder(const std::filesystem::path& folder, const std::string& prefix,
                        std::vector<std::filesystem::path>* danglingLinks = nullptr);
    /// Writes the central directory and closes the file.
    ZipResult close();
    [[nodiscard]] bool isOpen() const;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace zipper
