#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace Vantrel::relay {

enum class LogLevel : int { Error = 0, Warning = 1, Info = 2, Debug = 3 };

/// Process-wide logger of the relay: one file that is moved to "<name>.old" once it
/// holds the configured number of lines, optionally mirrored to standard error.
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

    [[nodiscard]] bool enabled(LogLevel level) const { return static_cast<int>(level) <= mLevel; }
    void write(LogLevel level, const std::string& line);

    static const char* toString(LogLevel level);
    static LogLevel parseLevel(std::string_view text, LogLevel fallback);

private:
    Logger() = default;
    void rotateLocked();

    std::mutex mMutex;
    int mLevel = static_cast<int>(LogLevel::Info);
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
        auto& vtLogger_ = ::Vantrel::relay::Logger::instance();                        \
        if (vtLogger_.enabled(level)) {                                         \
            std::ostringstream vtLogStream_;                                    \
            vtLogStream_ << expr;                                               \
            vtLogger_.write(level, vtLogStream_.str());                         \
        }                                                                       \
    } while (false)

#define VT_RLOG_ERR(expr) VT_RLOG(::Vantrel::relay::LogLevel::Error, expr)
#define VT_RLOG_WARN(expr) VT_RLOG(::Vantrel::relay::LogLevel::Warning, expr)
#define VT_RLOG_INFO(expr) VT_RLOG(::Vantrel::relay::LogLevel::Info, expr)
#define VT_RLOG_DEBUG(expr) VT_RLOG(::Vantrel::relay::LogLevel::Debug, expr)
