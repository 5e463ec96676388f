#include "scheduler/SchedulerServer.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel::scheduler {

SchedulerServer::SchedulerServer(SchedulerConfig config, std::unique_ptr<platform::ServiceManager> services)
    : mConfig(std::move(config)), mServices(std::move(services))
{
}

SchedulerServer::~SchedulerServer()
{
    stop();
}

ServerResult SchedulerServer::start()
{
    mScheduler = std::make_unique<Scheduler>(mConfig, nullptr, mServices.get());
    if (mScheduler->init() != SchedulerCode::Ok) {
        mScheduler.reset();
        return ServerResult::StoreFailed;
    }
    mScheduler->run();
    mRpc = std::make_unique<SchedulerRPCServer>(*mScheduler);
    if (mRpc->start(mConfig.rpcHost, mConfig.rpcPort, mConfig.binFolder) != rpc::RpcCode::Ok) {
        mRpc.reset();
        mScheduler->stop();
        mScheduler.reset();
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
