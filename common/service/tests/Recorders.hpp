#pragma once

#include "platform/EventLog.hpp"
#include "platform/ServiceStatus.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::test {

/// Keeps every status report, for tests.
class RecordingSink final : public platform::StatusSink {
public:
    bool report(const std::string& name, const platform::ServiceStatus& status) override
    {
        std::lock_guard guard(mMutex);
        mNames.push_back(name);
        mReports.push_back(status);
        return true;
    }
    std::vector<platform::ServiceStatus> reports()
    {
        std::lock_guard guard(mMutex);
        return mReports;
    }
    std::vector<std::string> names()
    {
        std::lock_guard guard(mMutex);
        return mNames;
    }

private:
    std::mutex mMutex;
    std::vector<platform::ServiceStatus> mReports;
    std::vector<std::string> mNames;
};

struct LoggedEvent {
    std::string source;
    std::string message;
    platform::EventType type;
};

/// Keeps every event-log entry, for tests.
class RecordingEventLog final : public platform::EventLog {
public:
    void write(const std::string& source, const std::string& message, platform::EventType type) override
    {
        std::lock_guard guard(mMutex);
        mEvents.push_back({source, message, type});
    }
    std::vector<LoggedEvent> events()
    {
        std::lock_guard guard(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<LoggedEvent> mEvents;
};

} // namespace Vantrel::test
