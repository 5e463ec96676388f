#pragma once

#include "platform/EventLog.hpp"
#include "platform/ServiceStatus.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

/// Base of every service program's service object. It reports each state change with
/// its check point to the status sink (the systemd notify socket when there is one),
/// turns control requests into calls of the virtual operations, and writes failures
/// to the event log (syslog) under the service name. An override reports a failure by
/// throwing a std::uint32_t error code; anything else it throws is a failure without
/// a code. Run turns SIGTERM and SIGINT into the stop request.
/// Thread: Start runs on the start thread that Run creates; the other transitions run
/// on the thread that called Run; a service's own thread may report that it stopped
/// while it starts. Reports are serialised by a lock; Run lets the start finish before
/// it handles a control request.
class CServiceBase {
public:
    using DWORD = std::uint32_t;
    using State = Vantrel::platform::ServiceState;
    using EventType = Vantrel::platform::EventType;

    enum : DWORD { kControlStop = 1, kControlPause = 2, kControlContinue = 3, kControlInterrogate = 4,
                   kControlShutdown = 5 };

    /// serviceName is borrowed, not copied: it must live as long as the object.
    explicit CServiceBase(const char* serviceName, bool canStop = true, bool canShutdown = true,
                          bool canPauseContinue = false);
    virtual ~CServiceBase();
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;

    /// Runs the service until it reports STOPPED: stores it as the process's service,
    /// runs ServiceMain on a start thread, then answers SIGTERM and SIGINT with a stop.
    /// False when the stop signals cannot be watched (errno tells why).
    static bool Run(CServiceBase& service, int argc = 0, char** argv = nullptr);

    /// Entry of the start thread: Start with the arguments of the process's service.
    static void ServiceMain(DWORD argc, char** argv);
    /// Delivers a control request to the process's service: 1 stop, 2 pause,
    /// 3 continue, 5 shutdown; every other code is ignored without a report.
    static void ServiceCtrlHandler(DWORD control);

    void Start(DWORD argc, char** argv);
    void Stop();
    void Pause();
    void Continue();
    void Shutdown();

    /// Where reports and event-log entries go (defaults: notify socket or none; syslog).
    void setStatusSink(std::shared_ptr<Vantrel::platform::StatusSink> sink);
    void setEventLog(std::shared_ptr<Vantrel::platform::EventLog> eventLog);

    [[nodiscard]] const Vantrel::platform::ServiceStatus& status() const { return mStatus; }
    [[nodiscard]] const char* serviceName() const { return mServiceName; }

    /// Reports a state: check point 0 for RUNNING and STOPPED, else the next counter value.
    void SetServiceStatus(State state, DWORD win32ExitCode = 0);
    void WriteEventLogEntry(const std::string& message, EventType type);
    /// "%s failed w/err 0x%08lx" as an error entry, cut to 259 characters.
    void WriteErrorLogEntry(const char* operation, DWORD error);

protected:
    virtual void OnStart(DWORD argc, char** argv);
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();

private:
    /// Reports `state` unless STOPPED was reported since START_PENDING; false when not.
    bool SetServiceStatusUnlessStopped(State state);
    void ReportLocked(State state, DWORD win32ExitCode);

    const char* mServiceName;
    std::mutex mStatusMutex;   // one report at a time: the start and the service's own thread
    Vantrel::platform::ServiceStatus mStatus;
    std::shared_ptr<Vantrel::platform::StatusSink> mSink;
    std::shared_ptr<Vantrel::platform::EventLog> mEventLog;
    int mStoppedFd = -1;   // guarded by mStatusMutex; eventfd written when STOPPED is reported, while Run runs
    std::atomic<bool> mStoppedReported{false};

    static std::atomic<CServiceBase*> sInstance;
    static std::atomic<DWORD> sCheckPoint;
};
