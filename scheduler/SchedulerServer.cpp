#include "scheduler/SchedulerServer.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel::scheduler {

bool keepsRunning(ServerResult result)
{
    return result == ServerResult::Ok || result == ServerResult::RpcFailed;
}

SchedulerServer::SchedulerServer(SchedulerConfig config, std::unique_ptr<platform::ServiceManager> services,
                                 std::shared_ptr<const LogClock> clock)
    : mConfig(std::move(config)), mServices(std::move(services)), mClock(std::move(clock))
{
}

SchedulerServer::~SchedulerServer()
{
    stop();
}

ServerResult SchedulerServer::start()
{
    mScheduler = std::make_unique<Scheduler>(mConfig, mClock, mServices.get());
    if (mScheduler->init() != SchedulerCode::Ok) {
        mScheduler.reset();
        return ServerResult::StoreFailed;
    }
    mScheduler->run();
    mRpc = std::make_unique<SchedulerRPCServer>(*mScheduler);
    if (const auto code = mRpc->start(mConfig.rpcHost, mConfig.rpcPort, mConfig.binFolder); code != rpc::RpcCode::Ok) {
        // Planned backups need no client: the core goes on, and clients reach it again
        // once the program is restarted on a free port.
        mRpc.reset();
        VT_LOG_ERROR << "SchedulerRPC cannot listen on " << mConfig.rpcHost << ":" << mConfig.rpcPort << " ("
                     << rpc::toString(code) << "); planned backups go on without the management service.";
        return ServerResult::RpcFailed;
    }
    return ServerResult::Ok;
}

void SchedulerServer::stop()
{
    if (mRpc) {
        mRpc->shutdown();
    }
    if (mScheduler) {
        mScheduler->stop();
    }
    mRpc.reset();
    mScheduler.reset();
}

} // namespace Vantrel::scheduler
