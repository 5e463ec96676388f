#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace Vantrel::certmaker {

/// Files that appear together or not at all: commit writes each to a temporary name
/// beside its target (created with its final mode, flushed to disk), and renames them
/// into place only when every one is complete. On failure every temporary file is
/// removed and no target is touched; a target that exists as anything but a regular file
/// (a folder, a link) fails the set before any rename.
/// Thread: one owner; holds the contents until commit.
class PemFileSet {
public:
    PemFileSet() = default;
    ~PemFileSet();
    PemFileSet(const PemFileSet&) = delete;
    PemFileSet& operator=(const PemFileSet&) = delete;

    void add(std::string path, std::string contents, mode_t mode);
    /// False with the cause in reason when a file cannot be written or renamed.
    [[nodiscard]] bool commit(std::string& reason);

private:
    struct Entry {
        std::string path;
        std::string contents;
        mode_t mode;
        std::string temporary;
    };
    void removeTemporaries();

    std::vector<Entry> mEntries;
};

} // namespace Vantrel::certmaker
