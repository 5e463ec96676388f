#pragma once

#include "common/log/LogClock.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace Vantrel {

/// The rolling log file: "<base>.%Y%m%d-%H%M%S.log" in local time, a new file when the
/// current one passes the roll size or a new UTC day begins, at most one new file per
/// second, and none while 50 MB or less are free on the volume (the old file goes on).
/// With Naming::Fixed the file is "<base>" itself, appended to and never rolled (a trace
/// file whose name the user knows).
/// Thread: owned by the writer thread of AsyncLogging; no lock.
class LogFile {
public:
    using DiskFree = std::function<double(const std::string& directory)>;
    enum class Naming { Rolling, Fixed };

    static constexpr std::uint64_t kDefaultRollSize = 52428800;
    static constexpr double kMinimumFreeMegabytes = 50.0;

    LogFile(std::string baseName, std::uint64_t rollSize = kDefaultRollSize,
            std::shared_ptr<const LogClock> clock = nullptr, DiskFree diskFree = nullptr,
            Naming naming = Naming::Rolling);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void append(const char* data, std::size_t length);
    void flush();
    /// Opens a new file when allowed; true when it did.
    bool rollFile();

    /// The file name for a roll at the given epoch second (local time).
    [[nodiscard]] static std::string getLogFileName(const std::string& baseName, std::time_t now);
    /// Name of the open file; empty when none is open.
    [[nodiscard]] const std::string& currentFileName() const { return mFileName; }

private:
    class File;

    [[nodiscard]] std::time_t nowSeconds() const;

    static constexpr int kCheckEveryBlocks = 1024;
    static constexpr std::time_t kRollPeriod = 86400;
    static constexpr std::time_t kFlushInterval = 3;

    std::string mBaseName;
    std::uint64_t mRollSize;
    Naming mNaming;
    std::shared_ptr<const LogClock> mClock;
    DiskFree mDiskFree;
    int mCheckCounter = 0;
    std::time_t mStartOfPeriod = 0;
    std::time_t mLastRoll = 0;
    std::time_t mLastFlush = 0;
    std::unique_ptr<File> mFile;
    std::string mFileName;
};

} // namespace Vantrel
