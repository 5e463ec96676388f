#include "sipua/media/MediaTrace.hpp"

#include "common/log/LogPath.hpp"
#include "common/log/Timestamp.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace Vantrel {

namespace {

constexpr std::size_t kLineLimit = 2048;

const char* levelName(unsigned level)
{
    return level == MediaTrace::kError ? "ERROR" : level == MediaTrace::kWarning ? "WARN" : "INFO";
}

} // namespace

MediaTrace& MediaTrace::instance()
{
    static MediaTrace trace;
    return trace;
}

bool MediaTrace::open(const std::string& folder)
{
    std::unique_ptr<AsyncLogging> old;
    std::lock_guard lock(mMutex);
    old = std::move(mWriter);
    // The writer would fall back to a file of another name; the trace is only ever here.
    if (makeDirectories(folder) != 0 || ::access(folder.c_str(), W_OK) != 0)
        return false;
    AsyncLogging::Options options;
    options.naming = LogFile::Naming::Fixed;
    options.bufferSize = 64 * 1024;
    options.flushInterval = std::chrono::milliseconds(1000);
    mWriter = std::make_unique<AsyncLogging>(folder + "/VantMedia.log", std::move(options));
    mWriter->start();
    return true;
}

void MediaTrace::close()
{
    std::lock_guard lock(mMutex);
    mWriter.reset();
}

bool MediaTrace::isOpen() const
{
    std::lock_guard lock(mMutex);
    return mWriter != nullptr;
}

void MediaTrace::write(unsigned level, const char* format, ...)
{
    if ((mFilter.load() & level) == 0)
        return;
    char line[kLineLimit];
    const std::string stamp = Timestamp::now().toFormattedString();
    int used = std::snprintf(line, sizeof line, "%sZ %s ", stamp.c_str(), levelName(level));
    va_list args;
    va_start(args, format);
    const int text = std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used) - 1, format, args);
    va_end(args);
    // A longer text is cut, the line still ends.
    used = text < 0 ? used : std::min<int>(used + text, static_cast<int>(sizeof line) - 2);
    line[used++] = '\n';
    std::lock_guard lock(mMutex);
    if (mWriter)
        mWriter->append(line, static_cast<std::size_t>(used));
}

} // namespace Vantrel
