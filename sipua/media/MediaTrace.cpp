#include "sipua/media/MediaTrace.hpp"

#include <chrono>
#include <cstdarg>
#include <ctime>

namespace Vantrel {

MediaTrace& MediaTrace::instance()
{
    static MediaTrace trace;
    return trace;
}

bool MediaTrace::open(const std::string& folder)
{
    std::lock_guard lock(mMutex);
    if (mFile != nullptr)
        std::fclose(mFile);
    mFile = std::fopen((folder + "/VantMedia.log").c_str(), "a");
    return mFile != nullptr;
}

void MediaTrace::close()
{
    std::lock_guard lock(mMutex);
    if (mFile != nullptr)
        std::fclose(mFile);
    mFile = nullptr;
}

bool MediaTrace::isOpen() const
{
    std::lock_guard lock(mMutex);
    return mFile != nullptr;
}

void MediaTrace::write(unsigned level, const char* format, ...)
{
    if ((mFilter.load() & level) == 0)
        return;
    std::lock_guard lock(mMutex);
    if (mFile == nullptr)
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d %H:%M:%S", &utc);
    std::fprintf(mFile, "%s.%06lldZ %s ", stamp, static_cast<long long>(micros),
                 level == kError ? "ERROR" : level == kWarning ? "WARN" : "INFO");
    va_list args;
    va_start(args, format);
    std::vfprintf(mFile, format, args);
    va_end(args);
    std::fputc('\n', mFile);
    std::fflush(mFile);
}

} // namespace Vantrel
