#pragma once

#include <filesystem>
#include <string>

namespace Vantrel {

/// A file of one request in a transfer folder: created new (mode 0600, a
/// unique name from `prefix` and `suffix`, missing folders made) and removed
/// when the object ends, so no two requests share a file and none is left
/// behind with the rows it held.
/// Thread: the one that owns it.
class TransferFile {
public:
    TransferFile(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix);
    ~TransferFile();
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;

    /// False when the file could not be created.
    [[nodiscard]] bool created() const { return !mPath.empty(); }
    [[nodiscard]] const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace Vantrel
