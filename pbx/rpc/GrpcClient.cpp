#include "pbx/rpc/GrpcClient.hpp"

namespace VantPBX {

GrpcClient::GrpcClient(Vantrel::rpc::ClientFrame::Options options, std::chrono::milliseconds loopPeriod)
    : mFrame(std::move(options)), mPeriod(loopPeriod)
{
}

GrpcClient::~GrpcClient() { stop(); }

GrpcClientResult GrpcClient::start()
{
    if (mStopped)
        return GrpcClientResult::Stopped;
    if (mRunning.exchange(true))
        return GrpcClientResult::AlreadyRunning;
    if (mPeriod.count() > 0)
        mTicker = std::thread([this] { tick(); });
    return GrpcClientResult::Ok;
}

void GrpcClient::stop()
{
    if (mStopped.exchange(true))
        return;
    {
        std::lock_guard lock(mMutex);
        mEnding = true;
    }
    mWake.notify_all();
    if (mTicker.joinable())
        mTicker.join();
    mFrame.shutdown();
    mRunning = false;
}

void GrpcClient::tick()
{
    std::unique_lock lock(mMutex);
    while (!mEnding) {
        lock.unlock();
        // A pass is posted only when the one before has run: a slow pass never piles up.
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        const bool posted = mFrame.post([this, ran] {
            runLoop();
            ran->set_value();
        }) == Vantrel::rpc::RpcCode::Ok;
        if (posted)
            done.wait();
        lock.lock();
        mWake.wait_for(lock, mPeriod, [this] { return mEnding; });
    }
}

} // namespace VantPBX
