#include "pbx/rpc/GrpcClient.hpp"

namespace VantPBX {

Vantrel::rpc::ClientFrame::Options GrpcClient::withLoop(Vantrel::rpc::ClientFrame::Options options,
                                                        std::chrono::milliseconds period, GrpcClient& client)
{
    if (period.count() > 0) {
        options.tickPeriod = period;
        options.onTick = [&client] { client.pass(); };
    }
    return options;
}

GrpcClient::GrpcClient(Vantrel::rpc::ClientFrame::Options options, std::chrono::milliseconds loopPeriod)
    : mFrame(withLoop(std::move(options), loopPeriod, *this))
{
}

GrpcClient::~GrpcClient() { stop(); }

GrpcClientResult GrpcClient::start()
{
    if (mStopped)
        return GrpcClientResult::Stopped;
    if (mRunning.exchange(true))
        return GrpcClientResult::AlreadyRunning;
    mLoopOn = true;
    return GrpcClientResult::Ok;
}

void GrpcClient::stop()
{
    if (mStopped.exchange(true))
        return;
    mLoopOn = false;
    // Joins the worker: a pass under way ends before this returns, and none starts after.
    mFrame.shutdown();
    mRunning = false;
}

void GrpcClient::pass()
{
    if (mLoopOn)
        runLoop();
}

} // namespace VantPBX
