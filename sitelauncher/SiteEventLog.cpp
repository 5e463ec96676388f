#include "sitelauncher/SiteEventLog.hpp"

#include <unistd.h>

namespace Vantrel::sitelauncher {

void SiteEventLog::write(const std::string& source, const std::string& message, platform::EventType type)
{
    platform::systemEventLog().write(source, message, type);
    const char* kind = type == platform::EventType::Error     ? "error"
                       : type == platform::EventType::Warning ? "warning"
                                                              : "information";
    const std::string line = source + " [" + kind + "] " + message + "\n";
    // One write, so that lines of several threads never interleave.
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

void SiteEventLog::error(const std::string& message, int code)
{
    error(message + ". Error code = [" + std::to_string(code) + "].");
}

} // namespace Vantrel::sitelauncher
