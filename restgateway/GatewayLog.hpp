#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace Vantrel {

/// Levels of the gateway's log lines, most severe first.
enum class LogLevel : int { Error = 0, Warning = 1, Info = 2, Debug = 3 };

/// Where the gateway's REST core sends its log lines until the service frame's
/// logger is wired in at start-up. Thread: any thread; the sink must be set
/// before the server starts and not changed while it runs.
class GatewayLog {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    static void setSink(Sink sink);
    static void setLevel(LogLevel level);
    [[nodiscard]] static bool enabled(LogLevel level);
    static void write(LogLevel level, const std::string& line);
};

} // namespace Vantrel

// The arguments are evaluated only when the level is on.
#define VT_GW_LOG(level, expr)                                         \
    do {                                                               \
        if (::Vantrel::GatewayLog::enabled(level)) {                   \
            std::ostringstream vtGwLogStream;                          \
            vtGwLogStream << expr;                                     \
            ::Vantrel::GatewayLog::write(level, vtGwLogStream.str());  \
        }                                                              \
    } while (false)

#define VT_GW_ERROR(expr) VT_GW_LOG(::Vantrel::LogLevel::Error, expr)
#define VT_GW_WARN(expr) VT_GW_LOG(::Vantrel::LogLevel::Warning, expr)
#define VT_GW_INFO(expr) VT_GW_LOG(::Vantrel::LogLevel::Info, expr)
