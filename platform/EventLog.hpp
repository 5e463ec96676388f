#pragma once

#include <string>

namespace Vantrel::platform {

/// Kinds of event-log entries; the values are those the service frame passes.
enum class EventType : unsigned { Error = 1, Warning = 2, Information = 4 };

/// Where service notices and errors go: one entry per call, under a source name.
/// Thread: any thread; implementations keep no state between calls.
class EventLog {
public:
    virtual ~EventLog() = default;
    /// Writes one entry; an entry that cannot be written is lost without notice.
    virtual void write(const std::string& source, const std::string& message, EventType type) = 0;
};

/// The host's system log (syslog(3)), with the source as the identity.
class SyslogEventLog final : public EventLog {
public:
    void write(const std::string& source, const std::string& message, EventType type) override;
};

/// The process-wide default event log (syslog).
EventLog& systemEventLog();

} // namespace Vantrel::platform
