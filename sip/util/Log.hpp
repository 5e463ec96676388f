#pragma once
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace sip {

enum class LogLevel : int { Crit = 0, Err = 1, Warning = 2, Info = 3, Debug = 4, Stack = 5 };

/// One log line as the stack hands it to the application.
struct LogRecord {
    LogLevel level;
    std::string_view subsystem;
    const char* file;
    int line;
    std::string_view text;
    std::string_view context;   // thread-local context, e.g. the Call-ID being handled
};

/// The external logger hook: gets every line at or above the set level; returning true
/// also lets the stack write the line to standard error, false suppresses that.
using ExternalLogger = std::function<bool(const LogRecord&)>;

/// Process-wide logging switchboard of the SIP stack.
/// Thread: any thread; the hook is swapped under a lock and must be set before heavy use.
class Log {
public:
    static void setLevel(LogLevel level) noexcept;
    [[nodiscard]] static bool enabled(LogLevel level) noexcept;
    static void setExternalLogger(ExternalLogger logger);
    static void write(LogLevel level, std::string_view subsystem, const char* file, int line,
                      std::string_view text);
    /// Sets the context printed with every line of this thread; returns the old one.
    static std::string setContext(std::string context);
};

/// Sets the thread's log context for one scope.
class LogContextScope {
public:
    explicit LogContextScope(std::string context) : mPrevious(Log::setContext(std::move(context))) {}
    ~LogContextScope() { Log::setContext(std::move(mPrevious)); }
    LogContextScope(const LogContextScope&) = delete;
    LogContextScope& operator=(const LogContextScope&) = delete;

private:
    std::string mPrevious;
};

} // namespace sip

/// Evaluates its stream arguments only when the level is on.
#define SIP_LOG(level, expr)                                                                  \
    do {                                                                                      \
        if (::sip::Log::enabled(level)) {                                                     \
            std::ostringstream sipLogStream_;                                                 \
            sipLogStream_ << expr;                                                            \
            ::sip::Log::write(level, "SIP", __FILE__, __LINE__, sipLogStream_.str());         \
        }                                                                                     \
    } while (0)
#define SIP_DEBUG(expr) SIP_LOG(::sip::LogLevel::Debug, expr)
#define SIP_INFO(expr) SIP_LOG(::sip::LogLevel::Info, expr)
#define SIP_WARNING(expr) SIP_LOG(::sip::LogLevel::Warning, expr)
#define SIP_ERR(expr) SIP_LOG(::sip::LogLevel::Err, expr)
