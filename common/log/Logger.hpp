#pragma once

#include "common/log/AsyncLogging.hpp"
#include "common/log/LogStream.hpp"
#include "common/log/Timestamp.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Vantrel {

enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

/// Process-wide logging parameters, created by the first LoggerInstance::init and
/// kept until the process ends. Read without a lock by every logging thread; changed
/// only while the program starts.
struct LogParam {
    using Output = std::function<void(const char* text, std::size_t length, bool echo)>;

    LogParam();

    /// Default output: the back end when there is one, standard output when echo is on.
    void output(const char* text, std::size_t length, bool echoLine) const;
    void flush() const;

    std::atomic<int> level{static_cast<int>(LogLevel::Info)};
    Output outputFunction;
    std::function<void()> flushFunction;
    std::atomic<bool> echo{false};
    /// Lines at this level or above go to standard output even with echo off (a service
    /// keeps its errors visible on its console); above Fatal: none.
    std::atomic<int> echoFrom{static_cast<int>(LogLevel::Fatal) + 1};
    std::atomic<AsyncLogging*> backEnd{nullptr};
};

/// The parameters, or nullptr before the first init.
[[nodiscard]] LogParam* logParam();

/// True when a statement at this level is to be built: always before init.
[[nodiscard]] inline bool logEnabled(LogLevel level)
{
    const LogParam* param = logParam();
    return param == nullptr || param->level.load(std::memory_order_relaxed) <= static_cast<int>(level);
}

/// Owner of the current back end: its destruction at process exit stops the writer,
/// which writes out what is buffered. Thread: init from the starting thread only.
class LoggerInstance {
public:
    [[nodiscard]] static LoggerInstance& instance();

    /// Sets up logging into "<basePath>.<local time>.log": creates the parameters once,
    /// the log folder when missing, and a new started writer that replaces the old one.
    /// Level INFO and echo on afterwards. False when the folder cannot be made.
    bool init(const std::string& basePath);
    /// The same with writer options (tests and tools).
    bool init(const std::string& basePath, AsyncLogging::Options options);

    /// The parameters, created (echo off, no back end) when none exist yet.
    [[nodiscard]] LogParam& param();
    void setLevel(LogLevel level);
    void setEcho(bool echo);
    /// Echoes lines from `level` up whatever setEcho says.
    void setEchoFrom(LogLevel level);
    /// Stops and frees the current writer (process exit does this too).
    void shutdown();

    ~LoggerInstance();

private:
    LoggerInstance() = default;
    std::unique_ptr<AsyncLogging> mLogging;
};

/// One log line on the caller's stack: "<UTC time>.<micro>Z <thread id> <LEVEL> <text> - <file>:<line>\n".
/// The destructor emits the line; a FATAL line then writes out the back end and
/// aborts the process.
/// Thread: the calling thread.
class Logger {
public:
    /// file: the source path; its base name is the text after the last backslash.
    Logger(LogLevel level, const char* file, int line);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    [[nodiscard]] LogStream& stream() { return mStream; }

    /// Base name of a source path: after the last backslash, or all of it.
    [[nodiscard]] static const char* baseName(const char* file);

private:
    void formatTime();
    void finish();

    Timestamp mTime;
    LogStream mStream;
    LogLevel mLevel;
    int mLine;
    const char* mBaseName;
};

} // namespace Vantrel

// The statement is evaluated only when its level is on.
#define VT_LOG_AT(level)                                                                                               \
    if (!::Vantrel::logEnabled(level)) {                                                                               \
    } else                                                                                                             \
        ::Vantrel::Logger((level), __FILE_NAME__, __LINE__).stream()

#define VT_LOG_TRACE VT_LOG_AT(::Vantrel::LogLevel::Trace)
#define VT_LOG_DEBUG VT_LOG_AT(::Vantrel::LogLevel::Debug)
#define VT_LOG_INFO VT_LOG_AT(::Vantrel::LogLevel::Info)
#define VT_LOG_WARN VT_LOG_AT(::Vantrel::LogLevel::Warn)
#define VT_LOG_ERROR VT_LOG_AT(::Vantrel::LogLevel::Error)
#define VT_LOG_FATAL VT_LOG_AT(::Vantrel::LogLevel::Fatal)
