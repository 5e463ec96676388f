#include "platform/EventLog.hpp"

#include <syslog.h>

#include <mutex>

namespace Vantrel::platform {

void SyslogEventLog::write(const std::string& source, const std::string& message, EventType type)
{
    int priority = LOG_INFO;
    if (type == EventType::Error) {
        priority = LOG_ERR;
    } else if (type == EventType::Warning) {
        priority = LOG_WARNING;
    }
    // openlog keeps the identity pointer, so the source must outlive the call; the
    // mutex keeps two threads from swapping identities under each other.
    static std::mutex lock;
    static std::string identity;
    std::lock_guard guard(lock);
    identity = source;
    openlog(identity.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    syslog(priority, "%s", message.c_str());
    closelog();
}

EventLog& systemEventLog()
{
    static SyslogEventLog log;
    return log;
}

} // namespace Vantrel::platform
