#include "common/service/ServiceBase.hpp"

#include "platform/StopSignals.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

using Vantrel::platform::EventType;
using Vantrel::platform::ServiceState;

std::atomic<CServiceBase*> CServiceBase::sInstance{nullptr};
std::atomic<CServiceBase::DWORD> CServiceBase::sCheckPoint{1};

namespace {

/// Holds an event-log writer that is not ours to free.
class BorrowedEventLog final : public Vantrel::platform::EventLog {
public:
    void write(const std::string& source, const std::string& message, EventType type) override
    {
        Vantrel::platform::systemEventLog().write(source, message, type);
    }
};

} // namespace

CServiceBase::CServiceBase(const char* serviceName, bool canStop, bool canShutdown, bool canPauseContinue)
    : mServiceName(serviceName != nullptr ? serviceName : ""),
      mSink(Vantrel::platform::makeDefaultStatusSink()),
      mEventLog(std::make_shared<BorrowedEventLog>())
{
    mStatus.serviceType = 16;
    mStatus.currentState = ServiceState::StartPending;
    if (canStop) {
        mStatus.controlsAccepted |= Vantrel::platform::kAcceptStop;
    }
    if (canShutdown) {
        mStatus.controlsAccepted |= Vantrel::platform::kAcceptShutdown;
    }
    if (canPauseContinue) {
        mStatus.controlsAccepted |= Vantrel::platform::kAcceptPauseContinue;
    }
}

CServiceBase::~CServiceBase()
{
    CServiceBase* self = this;
    sInstance.compare_exchange_strong(self, nullptr);
}

void CServiceBase::setStatusSink(std::shared_ptr<Vantrel::platform::StatusSink> sink)
{
    mSink = sink ? std::move(sink) : std::make_shared<Vantrel::platform::NullStatusSink>();
}

void CServiceBase::setEventLog(std::shared_ptr<Vantrel::platform::EventLog> eventLog)
{
    mEventLog = eventLog ? std::move(eventLog) : std::make_shared<BorrowedEventLog>();
}

bool CServiceBase::Run(CServiceBase& service, int argc, char** argv)
{
    sInstance = &service;
    // Blocking the stop signals before the start thread exists makes every thread of
    // the service inherit the mask, so only this thread ever sees them.
    Vantrel::platform::StopSignals signals;
    const int stopped = eventfd(0, EFD_CLOEXEC);
    if (!signals.valid() || stopped < 0) {
        if (stopped >= 0) {
            close(stopped);
        }
        return false;
    }
    {
        std::lock_guard guard(service.mStatusMutex);
        service.mStoppedFd = stopped;
    }
    // A stop that arrives while the service starts waits in the signal queue until
    // the start has been reported.
    std::thread starter([argc, argv] { ServiceMain(static_cast<DWORD>(argc), argv); });
    starter.join();
    while (!service.mStoppedReported) {
        const auto reason = signals.wait(stopped, false);
        if (reason == Vantrel::platform::StopSignals::Reason::Signal) {
            ServiceCtrlHandler(kControlStop);
        } else if (reason == Vantrel::platform::StopSignals::Reason::Error) {
            break;
        } else {
            std::uint64_t count = 0;
            const auto drained = read(stopped, &count, sizeof count);
            (void)drained;
        }
    }
    {
        // A report of another thread writes the descriptor under this lock: once it
        // reads -1 nothing writes to the number, which a later open may reuse.
        std::lock_guard guard(service.mStatusMutex);
        service.mStoppedFd = -1;
    }
    close(stopped);
    return true;
}

void CServiceBase::ServiceMain(DWORD argc, char** argv)
{
    if (CServiceBase* service = sInstance.load()) {
        service->Start(argc, argv);
    }
}

void CServiceBase::ServiceCtrlHandler(DWORD control)
{
    CServiceBase* service = sInstance.load();
    if (service == nullptr) {
        return;
    }
    switch (control) {
    case kControlStop: service->Stop(); break;
    case kControlPause: service->Pause(); break;
    case kControlContinue: service->Continue(); break;
    case kControlShutdown: service->Shutdown(); break;
    default: break;
    }
}

void CServiceBase::Start(DWORD argc, char** argv)
{
    try {
        SetServiceStatus(ServiceState::StartPending);
        OnStart(argc, argv);
        // A service that found during its start that it cannot run has reported STOPPED
        // from its own thread: RUNNING after it would leave Run waiting for ever.
        SetServiceStatusUnlessStopped(ServiceState::Running);
    } catch (DWORD error) {
        WriteErrorLogEntry("Service Start", error);
        SetServiceStatus(ServiceState::Stopped, error);
    } catch (...) {
        WriteEventLogEntry("Service failed to start.", EventType::Error);
        SetServiceStatus(ServiceState::Stopped);
    }
}

void CServiceBase::Stop()
{
    const auto original = mStatus.currentState;
    try {
        SetServiceStatus(ServiceState::StopPending);
        OnStop();
        SetServiceStatus(ServiceState::Stopped);
    } catch (DWORD error) {
        WriteErrorLogEntry("Service Stop", error);
        SetServiceStatus(original);
    } catch (...) {
        WriteEventLogEntry("Service failed to stop.", EventType::Error);
        SetServiceStatus(original);
    }
}

void CServiceBase::Pause()
{
    try {
        SetServiceStatus(ServiceState::PausePending);
        OnPause();
        SetServiceStatus(ServiceState::Paused);
    } catch (DWORD error) {
        WriteErrorLogEntry("Service Pause", error);
        SetServiceStatus(ServiceState::Running);
    } catch (...) {
        WriteEventLogEntry("Service failed to pause.", EventType::Error);
        SetServiceStatus(ServiceState::Running);
    }
}

void CServiceBase::Continue()
{
    try {
        SetServiceStatus(ServiceState::ContinuePending);
        OnContinue();
        SetServiceStatus(ServiceState::Running);
    } catch (DWORD error) {
        WriteErrorLogEntry("Service Continue", error);
        SetServiceStatus(ServiceState::Paused);
    } catch (...) {
        WriteEventLogEntry("Service failed to resume.", EventType::Error);
        SetServiceStatus(ServiceState::Paused);
    }
}

void CServiceBase::Shutdown()
{
    try {
        OnShutdown();
        SetServiceStatus(ServiceState::Stopped);
    } catch (DWORD error) {
        WriteErrorLogEntry("Service Shutdown", error);
    } catch (...) {
        WriteEventLogEntry("Service failed to shut down.", EventType::Error);
    }
}

void CServiceBase::SetServiceStatus(State state, DWORD win32ExitCode)
{
    std::lock_guard guard(mStatusMutex);
    ReportLocked(state, win32ExitCode);
}

bool CServiceBase::SetServiceStatusUnlessStopped(State state)
{
    std::lock_guard guard(mStatusMutex);
    if (mStatus.currentState == ServiceState::Stopped) {
        return false;
    }
    ReportLocked(state, 0);
    return true;
}

void CServiceBase::ReportLocked(State state, DWORD win32ExitCode)
{
    mStatus.currentState = state;
    mStatus.win32ExitCode = win32ExitCode;
    mStatus.waitHint = 0;
    mStatus.checkPoint = (state == ServiceState::Running || state == ServiceState::Stopped) ? 0 : sCheckPoint++;
    (void)mSink->report(mServiceName, mStatus);
    mStoppedReported = state == ServiceState::Stopped;
    if (state == ServiceState::Stopped && mStoppedFd >= 0) {
        const std::uint64_t one = 1;
        const auto written = write(mStoppedFd, &one, sizeof one);
        (void)written;
    }
}

void CServiceBase::WriteEventLogEntry(const std::string& message, EventType type)
{
    mEventLog->write(mServiceName, message, type);
}

void CServiceBase::WriteErrorLogEntry(const char* operation, DWORD error)
{
    char text[260];
    std::snprintf(text, sizeof text, "%s failed w/err 0x%08lx", operation != nullptr ? operation : "",
                  static_cast<unsigned long>(error));
    WriteEventLogEntry(text, EventType::Error);
}

void CServiceBase::OnStart(DWORD, char**) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}
