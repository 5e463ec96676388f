#include "mediaserver/VantMediaServer.hpp"

#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/GrpcProcessor.hpp"
#include "mediaserver/IoThreadContext.hpp"
#include "mediaserver/Logger.hpp"
#include "mediaserver/PortsManager.hpp"
#include "platform/SystemInfo.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>

namespace Vantrel {
namespace {

constexpr std::uint32_t kPacketBuffers = 5000;

std::int32_t drawLifeId() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::int32_t>(generator() % 10000);
}

} // namespace

VantMediaServer::VantMediaServer(std::string folder, bool logToStderr)
    : mFolder(folder.empty() ? programFolder() : std::move(folder)), mLogToStderr(logToStderr) {
    mLifeId = drawLifeId();
}

VantMediaServer::~VantMediaServer() { stop(true); }

std::string VantMediaServer::programFolder() {
    const std::string path = platform::programPath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

int VantMediaServer::rpcPort() const { return mRpc ? mRpc->boundPort() : 0; }

int VantMediaServer::run() {
    mCallers.refreshHostAddresses();
    if (start(false) != 0) {
        std::cout << "Failed to run server." << std::endl;
        return -1;
    }
    return 0;
}

void VantMediaServer::setupLogging() {
    // The installed tree keeps data/ beside bin/ (the folder names are case-sensitive here).
    const std::string logFolder = mFolder + "../data/log/";
    std::error_code ec;
    std::filesystem::create_directories(logFolder, ec);
    const auto level = relay::Logger::parseLevel(mConfig.logLevel, relay::LogLevel::Debug);
    relay::Logger::instance().open(logFolder + mConfig.logFileName, level, mConfig.logFileMaxLines, mLogToStderr);
}

int VantMediaServer::start(bool keepRpc) {
    std::lock_guard lock(mControlMutex);
    return startLocked(keepRpc);
}

int VantMediaServer::startLocked(bool keepRpc) {
    if (mStarted) {
        return 0;
    }
    // Published only once this start has succeeded: a failed start leaves the relay
    // stopped, and the id a stopped relay reports is the one the stop left (0 after a
    // restart), never that of an instance that does not run.
    const std::int32_t lifeId = drawLifeId();
    if (::chdir(mFolder.c_str()) != 0 || !readConfiguration(mFolder, mConfig, mPbxAddressV4, mPbxAddressV6)) {
        return -1;
    }
    mCallers.setPbxAddresses(mPbxAddressV4, mPbxAddressV6);
    if (!keepRpc) {
        setupLogging();
    }
    startMedia();
    if (!keepRpc) {
        mRpc = std::make_unique<GrpcProcessor>(*this);
        const std::string address = "[::]:" + std::to_string(mConfig.rpcPort);
        if (!mRpc->start("server.key", "server.crt", address, 1)) {
            VT_RLOG_ERR("Failed to run the RPC processor.");
            mRpc.reset();
            stopMedia();
            relay::Logger::instance().close();
            return -1;
        }
    }
    mLifeId = lifeId;
    mStarted = true;
    VT_RLOG_INFO("VantMediaServer started, life id " << mLifeId.load());
    return 0;
}

void VantMediaServer::startMedia() {
    mIo = std::make_unique<IoThreadContext>(0, mConfig.ioBackend);
    mIo->start();
    DataPool::instance().init(mIo->threadIds(), kPacketBuffers);
    mPorts = std::make_unique<PortsManager>(mIo.get(), mConfig);
    mManager = std::make_unique<AllocationManager>(mConfig, *mPorts);
    mManager->createStock(mConfig.standardRelayBatch, mConfig.pageRelayBatch);
    mManager->start();
}

void VantMediaServer::stopMedia() {
    if (mIo) {
        mIo->stop();
        mIo->join();
    }
    if (mManager) {
        mManager->shutdown();
        mManager->join();
        mManager->clearAllocations();
        mManager.reset();
    }
    // The I/O context lets its last sockets go as it ends, and each gives its port pair
    // back to the pool: the pool goes after it.
    mIo.reset();
    mPorts.reset();
    DataPool::instance().clear();
}

void VantMediaServer::stop(bool full) {
    if (full && mRpc) {
        // First the RPC server, so that no RPC-driven stop or restart begins after this.
        mRpc->shutdown();
        mRpc.reset();
    }
    std::lock_guard lock(mControlMutex);
    if (mStarted && !mStopping) {
        mStopping = true;
        mLifeId = 0;
        stopMedia();
        mStarted = false;
        mStopping = false;
        VT_RLOG_INFO("VantMediaServer stopped");
    }
    if (full) {
        relay::Logger::instance().close();
    }
}

void VantMediaServer::restart() {
    std::lock_guard lock(mControlMutex);
    mBusy = true;
    if (mStarted) {
        mLifeId = 0;
        stopMedia();
        mStarted = false;
    }
    if (startLocked(true) != 0) {
        VT_RLOG_ERR("VantMediaServer failed to restart");
    }
    mBusy = false;
}

} // namespace Vantrel
