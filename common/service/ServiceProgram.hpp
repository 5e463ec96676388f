#pragma once

#include "common/service/ServiceBase.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Vantrel {

/// The main object of a service program as the frame sees it.
/// Thread: built, started and stopped on the worker thread.
class ServiceApplication {
public:
    virtual ~ServiceApplication() = default;
    /// Starts the program's work; false when it cannot run.
    [[nodiscard]] virtual bool start() = 0;
    /// Stops the work; returns when it has ended.
    virtual void stop() = 0;
};

/// What a service program passes to the frame.
struct ServiceProgramInfo {
    const char* serviceName = "";      // also the event-log source
    const char* displayName = "";
    const char* description = "";
    const char* installedText = "";    // printed by "--install" on success
    std::string startNotice;           // event-log notice of OnStart
    std::string stopNotice;            // event-log notice of OnStop
    /// Runs first on the worker (crash handler, logger), before build.
    std::function<void()> prepare;
    /// Builds the program's main object from its configuration; nullptr when it cannot.
    std::function<std::unique_ptr<ServiceApplication>()> build;
    std::chrono::milliseconds sleepStep{1500};
};

/// The service object of a frame program: OnStart writes the start notice and starts
/// one worker thread, which prepares, builds and starts the main object and then waits
/// in steps while the running flag is set; OnStop clears the flag and waits, without
/// a time limit, until the worker has stopped the main object. A main object that
/// cannot be built or started stops the service with exit code 1064.
/// Thread: OnStart on the start thread, OnStop on the control thread; the worker owns
/// the main object; mMutex guards mRunning and mStopped.
class WorkerService : public CServiceBase {
public:
    static constexpr DWORD kExceptionInService = 1064;

    explicit WorkerService(const ServiceProgramInfo& info);
    ~WorkerService() override;

protected:
    void OnStart(DWORD argc, char** argv) override;
    void OnStop() override;
    void OnShutdown() override;

private:
    void work();

    const ServiceProgramInfo& mInfo;
    std::thread mWorker;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mRunning = false;
    bool mStopped = false;
};

/// The main function of a frame program after its own set-up: makes the program's
/// folder the current directory, then by the first argument (compared whole and
/// case-sensitively) "--install", "--uninstall", "--service" or "--console"; any other
/// first argument prints "Invalid arg number.\n"; none does nothing. Returns the
/// process exit code: 0, except 1 when the service stopped with an error code so that
/// the service manager restarts it.
int runServiceProgram(int argc, char** argv, const ServiceProgramInfo& info);

/// The console mode alone: runs the main object until a key is pressed on the
/// terminal or SIGINT/SIGTERM arrives. Returns 0, or 1 when it could not start.
int runConsole(const ServiceProgramInfo& info);

} // namespace Vantrel
