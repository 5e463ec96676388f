#include "mediaserver/VantMediaServer.hpp"

#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/GrpcProcessor.hpp"
#include "mediaserver/IoThreadContext.hpp"
#include "mediaserver/Logger.hpp"
#include "mediaserver/PortsManager.hpp"

#include <boost/asio/ip/address.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>

namespace Vantrel {
namespace {

constexpr std::uint32_t kPacketBuffers = 5000;

std::int32_t drawLifeId() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::int32_t>(generator() % 10000);
}

/// IPv4-mapped IPv6 addresses compare as the IPv4 address they carry.
std::optional<boost::asio::ip::address> normalised(const std::string& text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    if (ec) {
        return std::nullopt;
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()));
    }
    return address;
}

} // namespace

VantMediaServer::VantMediaServer(std::string folder, bool logToStderr)
    : mFolder(folder.empty() ? programFolder() : std::move(folder)), mLogToStderr(logToStderr) {
    mLifeId = drawLifeId();
}

VantMediaServer::~VantMediaServer() { stop(true); }

std::string VantMediaServer::programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return "./";
    }
    return exe.parent_path().string() + "/";
}

std::vector<std::string> VantMediaServer::collectLocalAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        char text[128] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

namespace {
/// gRPC writes peers as URIs, with the brackets of an IPv6 host escaped ("%5B::1%5D").
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}
} // namespace

bool VantMediaServer::isAllowedPeer(const std::string& peer) const {
    return peerMatches(peer, mLocalAddresses, mPbxAddressV4, mPbxAddressV6);
}

bool VantMediaServer::peerMatches(const std::string& encodedPeer, const std::vector<std::string>& localAddresses,
                                  const std::string& pbxAddressV4, const std::string& pbxAddressV6) {
    const std::string peer = percentDecoded(encodedPeer);
    const auto colon = peer.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string host = peer.substr(colon + 1);
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = host.substr(1, close - 1);
    } else if (const auto portColon = host.rfind(':'); portColon != std::string::npos) {
        host.resize(portColon);
    }
    const auto caller = normalised(host);
    if (!caller) {
        return false;
    }
    auto matches = [&](const std::string& candidate) {
        if (candidate.empty()) {
            return false;
        }
        const auto address = normalised(candidate);
        return address && *address == *caller;
    };
    for (const auto& local : localAddresses) {
        if (matches(local)) {
            return true;
        }
    }
    return matches(pbxAddressV4) || matches(pbxAddressV6);
}

int VantMediaServer::rpcPort() const { return mRpc ? mRpc->boundPort() : 0; }

int VantMediaServer::run() {
    mLocalAddresses = collectLocalAddresses();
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
    Logger::instance().open(logFolder + mConfig.logFileName, Logger::parseLevel(mConfig.logLevel, LogLevel::Debug),
                            mConfig.logFileMaxLines, mLogToStderr);
}

int VantMediaServer::start(bool keepRpc) {
    std::lock_guard lock(mControlMutex);
    return startLocked(keepRpc);
}

int VantMediaServer::startLocked(bool keepRpc) {
    if (mStarted) {
        return 0;
    }
    mLifeId = drawLifeId();
    if (::chdir(mFolder.c_str()) != 0 || !readConfiguration(mFolder, mConfig, mPbxAddressV4, mPbxAddressV6)) {
        return -1;
    }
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
            Logger::instance().close();
            return -1;
        }
    }
    mStarted = true;
    VT_RLOG_INFO("VantMediaServer started, life id " << mLifeId.load());
    return 0;
}

void VantMediaServer::startMedia() {
    mIo = std::make_unique<IoThreadContext>();
    mIo->start();
    DataPool::instance().init(mIo->threadIds(), kPacketBuffers);
    mPorts = std::make_unique<PortsManager>(mIo->ioServices(), mConfig);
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
    mPorts.reset();
    mIo.reset();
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
        Logger::instance().close();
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
