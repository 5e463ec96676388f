#pragma once

#include "platform/EventLog.hpp"

#include <string>

namespace Vantrel::sitelauncher {

/// The event-log source of every report.
inline constexpr const char* kEventSource = "Vantrel Web Server";

/// Reports of the launcher: each goes to the system log and, as one line, to the
/// standard error stream, which the service manager keeps in the service's output file.
/// Thread: any thread; one write call per line.
class SiteEventLog final : public platform::EventLog {
public:
    void write(const std::string& source, const std::string& message, platform::EventType type) override;

    void information(const std::string& message) { write(kEventSource, message, platform::EventType::Information); }
    void warning(const std::string& message) { write(kEventSource, message, platform::EventType::Warning); }
    void error(const std::string& message) { write(kEventSource, message, platform::EventType::Error); }
    /// "<message>. Error code = [<code>]." (the message keeps its own full stop).
    void error(const std::string& message, int code);
};

} // namespace Vantrel::sitelauncher
