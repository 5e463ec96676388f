#pragma once
#include <string>

namespace Vantrel {

/// The library's own log as the host asks for it at initialise: level -1, or no folder,
/// switches it off (so does level 5, the system log, which is still to come); levels 1 to 4 (1 errors, 2 warnings, 3 information, else debug) write
/// "<folder>/Vantrel_Log_.<local time>.log", files of at most 5 MiB. The log is the
/// library's, shared by its instances: the one initialised last sets it.
/// Thread: the instance's initialising thread; the destructor runs once the instance's
/// own threads are joined, and stops the writer it started.
class LibraryLog {
public:
    static constexpr const char* kFilePrefix = "/Vantrel_Log_";
    static constexpr unsigned long long kLargestFile = 5242880;

    LibraryLog() = default;
    ~LibraryLog();
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    void setUp(const std::string& folder, int level);
    /// The file's name up to its time stamp; empty when no file is written.
    [[nodiscard]] const std::string& fileBase() const noexcept { return mFileBase; }

private:
    std::string mFileBase;
    bool mWriterStarted = false;
};

} // namespace Vantrel
