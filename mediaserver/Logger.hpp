#pragma once

#include "common/log/Logger.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace Vantrel::relay {

using LogLevel = ::Vantrel::LogLevel;

/// The relay's file over common/log: common/log holds the level (one LogLevel and one
/// setting for the process) and its statements land here too; this class keeps the
/// relay's own file, "<name>" moved to "<name>.old" once it holds the configured number
/// of lines, in the relay's line format, optionally mirrored to standard error.
/// Thread: any thread; guarded by mMutex. Tests may install a line sink.
class Logger {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    static Logger& instance();

    /// Opens (appends to) the log file; an empty path logs to no file.
    void open(const std::string& path, LogLevel level, std::uint32_t maxLines, bool toStderr);
    void close();
    void setLevel(LogLevel level);
    void setSink(Sink sink);

    [[nodiscard]] static bool enabled(LogLevel level) { return ::Vantrel::logEnabled(level); }
    void write(LogLevel level, const std::string& line);

    /// The relay's names: ERROR, WARNING, INFO, DEBUG (and TRACE, FATAL).
    static const char* toString(LogLevel level);
    static LogLevel parseLevel(std::string_view text, LogLevel fallback);

private:
    Logger();
    /// A finished line of a common/log statement, as common/log formats it.
    void writeCommonLine(const char* text, std::size_t length);
    void appendLocked(std::string_view fileLine, std::string_view stderrLine);
    void rotateLocked();

    std::mutex mMutex;
    std::string mPath;
    std::FILE* mFile = nullptr;
    std::uint32_t mMaxLines = 50000;
    std::uint32_t mLines = 0;
    bool mToStderr = false;
    Sink mSink;
};

} // namespace Vantrel::relay

/// Builds the line only when the level is on.
#define VT_RLOG(level, expr)                                                    \
    do {                                                                        \
        if (::Vantrel::relay::Logger::enabled(level)) {                         \
            std::ostringstream vtLogStream_;                                    \
            vtLogStream_ << expr;                                               \
            ::Vantrel::relay::Logger::instance().write(level, vtLogStream_.str()); \
        }                                                                       \
    } while (false)

#define VT_RLOG_ERR(expr) VT_RLOG(::Vantrel::LogLevel::Error, expr)
#define VT_RLOG_WARN(expr) VT_RLOG(::Vantrel::LogLevel::Warn, expr)
#define VT_RLOG_INFO(expr) VT_RLOG(::Vantrel::LogLevel::Info, expr)
#define VT_RLOG_DEBUG(expr) VT_RLOG(::Vantrel::LogLevel::Debug, expr)
