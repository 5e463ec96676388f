#pragma once

#include "platform/ServiceManager.hpp"
#include "scheduler/Scheduler.hpp"
#include "scheduler/SchedulerConfig.hpp"
#include "scheduler/SchedulerRPCServer.hpp"

#include <memory>

namespace Vantrel::scheduler {

/// Result of starting the scheduler program's parts.
enum class [[nodiscard]] ServerResult : int {
    Ok = 0,
    StoreFailed = 1,   ///< "checkpoint.json" invalid or not writable
    RpcFailed = 2,     ///< the management service cannot listen (TLS files, port)
};

/// The running part of the program: owns the Scheduler, its management service and the
/// service manager a restore uses. Start order: scheduler init, job thread, RPC
/// server; stop order: RPC server (calls in progress finish), job thread (the running
/// job finishes), then both objects go.
/// Thread: start and stop on the service frame's worker.
/// Codes: ServerResult.
class SchedulerServer {
public:
    SchedulerServer(SchedulerConfig config, std::unique_ptr<platform::ServiceManager> services);
    ~SchedulerServer();

    ServerResult start();
    void stop();

private:
    SchedulerConfig mConfig;
    std::unique_ptr<platform::ServiceManager> mServices;
    std::unique_ptr<Scheduler> mScheduler;
    std::unique_ptr<SchedulerRPCServer> mRpc;
};

} // namespace Vantrel::scheduler
