#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vantrel::certmaker {

/// Files that appear together or not at all: commit writes each to a temporary name
/// beside its target (created with its final mode, flushed to disk), and renames them
/// into place only when every one is complete. Each existing target is first hard-linked
/// to a backup name beside it; when a rename fails, the targets already replaced are put
/// back from their backups and those newly created are removed, so the set is either all
/// new or all as before. Temporary and backup files are removed in either case. A target
/// that exists as anything but a regular file (a folder, a link) fails the set before any
/// rename.
/// Thread: one owner; holds the contents until commit.
class PemFileSet {
public:
    /// How a complete temporary file is put in place (::rename); tests give one that fails.
    using Rename = std::function<int(const char* from, const char* to)>;

    PemFileSet();
    explicit PemFileSet(Rename rename);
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
        std::string backup;     // a hard link to the old target while the set lands
    };
    /// Puts back the first `count` targets; notes in reason any that stay replaced.
    void undoRenames(std::size_t count, std::string& reason);
    void removeBackups();
    void removeTemporaries();

    Rename mRename;
    std::vector<Entry> mEntries;
};

} // namespace Vantrel::certmaker
