#include "voicemail/Server.hpp"

#include "common/dump/Dump.hpp"

namespace Vantrel::voicemail {

Server::Server(ServerConfig config, std::unique_ptr<SipLibrary> sip,
               std::optional<std::vector<rpc::PeerAddress>> hostAddresses)
    : mConfig(std::move(config)), mSip(std::move(sip)), mHostAddresses(std::move(hostAddresses))
{
}

Server::~Server()
{
    stop();
}

ServerResult Server::run()
{
    std::lock_guard lock(mMutex);
    if (mStopped || mRunning) {
        return mRunning ? ServerResult::Ok : ServerResult::Failed;
    }
    if (mConfig.enableDump) {
        (void)initDump();
    }
    if (!start()) {
        return ServerResult::Failed;
    }
    mManager->serviceStatus = static_cast<std::uint16_t>(ServiceStatus::InService);
    return mRpc->run() ? ServerResult::Ok : ServerResult::Failed;
}

bool Server::start()
{
    mManager = std::make_unique<InstanceMgr>(&mConfig, std::move(mSip), mHostAddresses);
    mRpc = std::make_unique<RPCServer>(mConfig, *mManager, mHostAddresses);
    if (mManager->start() == MgrResult::Ok) {
        mRunning = true;
        return true;
    }
    mRpc.reset();
    mManager->stop();
    mManager.reset();
    return false;
}

bool Server::initDump()
{
    DumpParameters parameters;
    parameters.appName = L"Vantrel Voicemail Server";
    parameters.appVersion = L"8.0.0";
    parameters.handlerTypes = 7;
    parameters.dumpFolder = std::wstring(mConfig.dumpFolder.begin(), mConfig.dumpFolder.end());
    parameters.upload = mConfig.autoUpload;
    Singleton<Dump>::instance().init(parameters);
    return true;
}

void Server::stop()
{
    std::lock_guard lock(mMutex);
    mStopped = true;
    if (mManager) {
        mManager->coreRunning = false;
        mManager->stop();
        mManager->serviceStatus = static_cast<std::uint16_t>(ServiceStatus::Stopped);
    }
    if (mRpc) {
        mRpc->stop();
    }
    // The gRPC server has shut down, so no handler reaches the manager any more.
    mManager.reset();
    mRpc.reset();
    mRunning = false;
}

int Server::rpcPort() const
{
    std::lock_guard lock(mMutex);
    return mRpc ? mRpc->port() : 0;
}

} // namespace Vantrel::voicemail
