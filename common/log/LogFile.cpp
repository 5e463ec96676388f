#include "common/log/LogFile.hpp"

#include "common/log/LogPath.hpp"

#include <cerrno>
#include <cstring>

namespace Vantrel {

/// One open log file with its 64 KiB stream buffer and the bytes given to it.
class LogFile::File {
public:
    explicit File(std::string name)
    {
        std::string folder;
        if (dirName(name, folder) == 0 && !pathExists(folder) && makeDirectories(folder) != 0) {
            std::printf("create log_dir failed ! using default log_path : ./Pellinor-xxxxx.log\n");
            name = "Pellinor-xxxxx.log";
        }
        mName = name;
        mStream = std::fopen(name.c_str(), "ae");
        if (mStream != nullptr) {
            std::setvbuf(mStream, mBuffer, _IOFBF, sizeof mBuffer);
        }
    }
    ~File()
    {
        if (mStream != nullptr) {
            std::fclose(mStream);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void append(const char* data, std::size_t length)
    {
        mWritten += length;
        if (mStream == nullptr) {
            return;
        }
        std::size_t done = 0;
        while (done < length) {
            const auto count = fwrite_unlocked(data + done, 1, length - done, mStream);
            if (count == 0) {
                if (std::ferror(mStream) != 0) {
                    std::fprintf(stderr, "LogFile::File::append() failed %s\n", std::strerror(errno));
                }
                return;
            }
            done += count;
        }
    }
    void flush()
    {
        if (mStream != nullptr) {
            std::fflush(mStream);
        }
    }
    [[nodiscard]] std::uint64_t written() const { return mWritten; }
    [[nodiscard]] const std::string& name() const { return mName; }

private:
    std::FILE* mStream = nullptr;
    char mBuffer[64 * 1024];
    std::uint64_t mWritten = 0;
    std::string mName;
};

LogFile::LogFile(std::string baseName, std::uint64_t rollSize, std::shared_ptr<const LogClock> clock, DiskFree diskFree,
                 Naming naming)
    : mBaseName(std::move(baseName)),
      mRollSize(rollSize),
      mNaming(naming),
      mClock(clock ? std::move(clock) : logClock()),
      mDiskFree(diskFree ? std::move(diskFree) : DiskFree(&diskFreeMegabytes))
{
}

LogFile::~LogFile() = default;

std::time_t LogFile::nowSeconds() const
{
    const auto micros = mClock->nowMicros();
    return static_cast<std::time_t>(micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000);
}

std::string LogFile::getLogFileName(const std::string& baseName, std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S", &local);
    return baseName + stamp + ".log";
}

void LogFile::append(const char* data, std::size_t length)
{
    if (!mFile) {
        return;
    }
    mFile->append(data, length);
    if (mNaming == Naming::Rolling && mFile->written() > mRollSize) {
        rollFile();
        return;
    }
    if (mCheckCounter <= kCheckEveryBlocks) {
        ++mCheckCounter;
        return;
    }
    mCheckCounter = 0;
    const auto now = nowSeconds();
    if (mNaming == Naming::Rolling && now / kRollPeriod * kRollPeriod != mStartOfPeriod) {
        rollFile();
    } else if (now - mLastFlush > kFlushInterval) {
        mLastFlush = now;
        mFile->flush();
    }
}

void LogFile::flush()
{
    if (mFile) {
        mFile->flush();
    }
}

bool LogFile::rollFile()
{
    const auto now = nowSeconds();
    if (now <= mLastRoll || (mNaming == Naming::Fixed && mFile)) {
        return false;
    }
    const auto name = mNaming == Naming::Fixed ? mBaseName : getLogFileName(mBaseName, now);
    mLastRoll = now;
    mLastFlush = now;
    mStartOfPeriod = now / kRollPeriod * kRollPeriod;
    std::string folder;
    if (dirName(name, folder) != 0) {
        folder = ".";
    }
    // A volume that cannot be queried (its folder may not exist yet) does not stop
    // logging: only a known shortage keeps the old file.
    const auto free = mDiskFree(folder);
    if (free >= 0.0 && free <= kMinimumFreeMegabytes) {
        return false;
    }
    mFile = std::make_unique<File>(name);
    mFileName = mFile->name();
    return true;
}

} // namespace Vantrel
