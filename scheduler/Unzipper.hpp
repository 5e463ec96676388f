#pragma once

#include "scheduler/ZipEntry.hpp"
#include "scheduler/ZipResult.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace zipper {

/// Reads a zip archive through minizip. extract checks every entry name before it
/// writes anything (isSafeEntryName), writes below the destination only, never follows
/// a link there, and fails on a damaged entry or a CRC mismatch.
/// Thread: one owner thread. Owns the minizip reader handle.
/// Codes: ZipResult.
class Unzipper {
public:
    Unzipper();
    ~Unzipper();
    Unzipper(const Unzipper&) = delete;
    Unzipper& operator=(const Unzipper&) = delete;

    ZipResult open(const std::filesystem::path& archive);
    /// Every entry in archive order.
    ZipResult entries(std::vector<ZipEntry>& out);
    /// Writes every entry below `destination` (which must exist).
    ZipResult extract(const std::filesystem::path& destination);
    void close();

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace zipper
