#include "common/service/ServiceProgram.hpp"

#include "common/service/ServiceInstaller.hpp"
#include "platform/StopSignals.hpp"
#include "platform/SystemInfo.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Vantrel {

namespace {

/// Prepares, builds and starts the main object; nullptr when any step fails.
std::unique_ptr<ServiceApplication> startApplication(const ServiceProgramInfo& info)
{
    try {
        if (info.prepare) {
            info.prepare();
        }
        auto application = info.build ? info.build() : nullptr;
        if (application && application->start()) {
            return application;
        }
        if (application) {
            application->stop();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed to start: %s\n", info.serviceName, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed to start\n", info.serviceName);
    }
    return nullptr;
}

void stopApplication(ServiceApplication& application, const ServiceProgramInfo& info)
{
    try {
        application.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed to stop: %s\n", info.serviceName, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed to stop\n", info.serviceName);
    }
}

} // namespace

WorkerService::WorkerService(const ServiceProgramInfo& info) : CServiceBase(info.serviceName), mInfo(info) {}

WorkerService::~WorkerService()
{
    {
        std::lock_guard guard(mMutex);
        mRunning = false;
    }
    mWake.notify_all();
    if (mWorker.joinable()) {
        mWorker.join();
    }
}

void WorkerService::OnStart(DWORD, char**)
{
    if (!mInfo.startNotice.empty()) {
        WriteEventLogEntry(mInfo.startNotice, EventType::Information);
    }
    {
        std::lock_guard guard(mMutex);
        mRunning = true;
        mStopped = false;
    }
    mWorker = std::thread([this] { work(); });
}

void WorkerService::work()
{
    auto application = startApplication(mInfo);
    if (!application) {
        WriteEventLogEntry("Service failed to start.", EventType::Error);
        std::unique_lock lock(mMutex);
        const bool stopRequested = !mRunning;
        mRunning = false;
        mStopped = true;
        lock.unlock();
        mWake.notify_all();
        // When a stop is under way it reports; otherwise the service stops itself.
        if (!stopRequested) {
            SetServiceStatus(State::Stopped, kExceptionInService);
        }
        return;
    }
    {
        std::unique_lock lock(mMutex);
        while (mRunning) {
            mWake.wait_for(lock, mInfo.sleepStep);
        }
    }
    stopApplication(*application, mInfo);
    application.reset();
    {
        std::lock_guard guard(mMutex);
        mStopped = true;
    }
    mWake.notify_all();
}

void WorkerService::OnStop()
{
    if (!mInfo.stopNotice.empty()) {
        WriteEventLogEntry(mInfo.stopNotice, EventType::Information);
    }
    {
        std::unique_lock lock(mMutex);
        mRunning = false;
        mWake.notify_all();
        mWake.wait(lock, [this] { return mStopped; });
    }
    if (mWorker.joinable()) {
        mWorker.join();
    }
}

void WorkerService::OnShutdown()
{
    OnStop();
}

int runConsole(const ServiceProgramInfo& info)
{
    // Blocked before any thread starts, so the signals reach only the wait below.
    platform::StopSignals signals;
    auto application = startApplication(info);
    if (!application) {
        return 1;
    }
    std::printf("%s is running; press a key or Ctrl+C to stop.\n", info.serviceName);
    std::fflush(stdout);
    (void)signals.wait(-1, true);
    stopApplication(*application, info);
    return 0;
}

int runServiceProgram(int argc, char** argv, const ServiceProgramInfo& info)
{
    // Threads the program starts from here on never take a stop signal themselves.
    platform::StopSignals::blockInThisThread();
    if (!platform::enterProgramDirectory()) {
        std::fprintf(stderr, "cannot enter the program's folder: %s\n", std::strerror(errno));
    }
    if (argc < 2) {
        return 0;
    }
    const std::string command = argv[1];
    if (command == "--install") {
        (void)installService(info.serviceName, info.displayName, info.description, info.installedText);
    } else if (command == "--uninstall") {
        (void)uninstallService(info.serviceName);
    } else if (command == "--service") {
        WorkerService service(info);
        if (!CServiceBase::Run(service, argc, argv)) {
            std::printf("Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(errno));
            return 0;
        }
        return service.status().win32ExitCode != 0 ? 1 : 0;
    } else if (command == "--console") {
        return runConsole(info);
    } else {
        std::printf("Invalid arg number.\n");
    }
    return 0;
}

} // namespace Vantrel
