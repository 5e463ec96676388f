#include "mediaserver/Allocation.hpp"

#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/Logger.hpp"
#include "mediaserver/PortsManager.hpp"
#include "mediaserver/UdpChannel.hpp"


namespace Vantrel {
namespace {
constexpr unsigned kUdp = 1;

bool idle(const UdpChannel* channel, std::uint64_t now, std::int64_t limitMs) {
    if (channel == nullptr || limitMs < 0) {
        return false;
    }
    const std::uint64_t last = channel->lastAcceptedMs();
    if (last == 0 || last >= now) {
        return false;
    }
    return now - last > static_cast<std::uint64_t>(limitMs);
}
} // namespace

Allocation::Allocation(std::uint32_t id, const MediaServerConfig& config, PortsManager& portsManager,
                       AllocationManager& manager, RelayType relayType)
    : mId(id), mRelayType(relayType), mPortsManager(portsManager), mManager(manager), mConfig(config) {}

Allocation::~Allocation() {
    for (const auto* channel : {&mRtpChannel1, &mRtpChannel2, &mRtcpChannel1, &mRtcpChannel2}) {
        if (*channel) {
            (*channel)->stop();
        }
    }
    mRtcpChannel2.reset();
    mRtcpChannel1.reset();
    mRtpChannel2.reset();
    mRtpChannel1.reset();
    // Each pair goes back here, or later with the last of its channels that the I/O layer
    // still holds, once that one's socket has closed.
    mPair1.reset();
    mPair2.reset();
}

int Allocation::init() {
    const std::uint16_t first = mPortsManager.allocatePair(kUdp);
    if (first == 0) {
        VT_RLOG_WARN("Unable to allocate requested port.");
        return kNoPort;
    }
    IoThreadContext* const context = mPortsManager.ioContext();
    if (context == nullptr) {
        mPortsManager.freePort(kUdp, first);
        return kNoPort;
    }
    auto& io = *context;
    mPort1 = first;
    mPair1 = std::make_shared<const PortPair>(mPortsManager, kUdp, first);
    mRtpChannel1 =
        std::make_shared<UdpChannel>(mId, mConfig.relayAddress, mPort1, io, mManager, mRelayType, true, mPair1);
    mRtcpChannel1 = std::make_shared<UdpChannel>(mId, mConfig.relayAddress, static_cast<std::uint16_t>(mPort1 + 1),
                                                 io, mManager, mRelayType, true, mPair1);
    const std::uint16_t second = mPortsManager.allocatePair(kUdp);
    if (second == 0) {
        VT_RLOG_WARN("Unable to allocate requested port.");
        return kNoPort;
    }
    mPort2 = second;
    mPair2 = std::make_shared<const PortPair>(mPortsManager, kUdp, second);
    mRtpChannel2 =
        std::make_shared<UdpChannel>(mId, mConfig.relayAddress, mPort2, io, mManager, mRelayType, false, mPair2);
    mRtcpChannel2 = std::make_shared<UdpChannel>(mId, mConfig.relayAddress, static_cast<std::uint16_t>(mPort2 + 1),
                                                 io, mManager, mRelayType, false, mPair2);
    return mRtpChannel1->isBound() && mRtpChannel2->isBound() ? kInitOk : kBindFailed;
}

bool Allocation::start() {
    if (!mRtpChannel1 || !mRtpChannel2) {
        return false;
    }
    if (!mRtpChannel1->start() || !mRtpChannel2->start()) {
        return false;
    }
    if (mRtcpChannel1) {
        (void)mRtcpChannel1->start();
    }
    if (mRtcpChannel2) {
        (void)mRtcpChannel2->start();
    }
    return true;
}

bool Allocation::relay(std::int32_t channelId, PacketBuffer* buffer) {
    if (mRtpChannel1 && channelId == mRtpChannel1->channelId() && mRtpChannel2) {
        return mRtpChannel2->sendToPeers(buffer);
    }
    if (mRtpChannel2 && channelId == mRtpChannel2->channelId() && mRtpChannel1) {
        return mRtpChannel1->sendToPeers(buffer);
    }
    if (mRtcpChannel1 && channelId == mRtcpChannel1->channelId() && mRtcpChannel2) {
        return mRtcpChannel2->sendToPeers(buffer);
    }
    if (mRtcpChannel2 && channelId == mRtcpChannel2->channelId() && mRtcpChannel1) {
        return mRtcpChannel1->sendToPeers(buffer);
    }
    VT_RLOG_ERR("Unable to find the channel, allocation id = "
                << mId << " from channel: " << channelId
                << "channel1 = " << (mRtpChannel1 ? mRtpChannel1->channelId() : 0)
                << ", from channel2 = " << (mRtpChannel2 ? mRtpChannel2->channelId() : 0));
    return false;
}

void Allocation::sendFirstPacket(bool firstPort, const std::string& destinationAddress,
                                 std::int32_t destinationPort) {
    if (destinationAddress.empty()) {
        return;
    }
    const auto& channel = firstPort ? mRtpChannel1 : mRtpChannel2;
    if (channel) {
        channel->sendFirstPacket(destinationAddress, destinationPort);
    }
}

bool Allocation::repoint(bool firstPort, const std::string& destinationAddress, std::int32_t destinationPort) {
    const auto& rtp = firstPort ? mRtpChannel1 : mRtpChannel2;
    const auto& rtcp = firstPort ? mRtcpChannel1 : mRtcpChannel2;
    if (!rtp || !rtp->repoint(destinationAddress, destinationPort)) {
        return false;
    }
    if (rtcp) {
        (void)rtcp->repoint(destinationAddress, destinationPort + 1);
    }
    return true;
}

bool Allocation::isActive() const {
    for (const auto* channel : {&mRtpChannel1, &mRtpChannel2, &mRtcpChannel1, &mRtcpChannel2}) {
        if (*channel && (*channel)->lastAcceptedMs() != 0) {
            return true;
        }
    }
    return false;
}

bool Allocation::isExpired(std::uint64_t nowMs, std::int32_t lifeTimeSeconds) const {
    if (!isActive()) {
        return false;
    }
    const std::int64_t limitMs = static_cast<std::int64_t>(lifeTimeSeconds) * 1000;
    return (idle(mRtpChannel1.get(), nowMs, limitMs) && idle(mRtcpChannel1.get(), nowMs, limitMs)) ||
           (idle(mRtpChannel2.get(), nowMs, limitMs) && idle(mRtcpChannel2.get(), nowMs, limitMs));
}

bool Allocation::isSilent(std::uint64_t nowMs, std::int32_t lifeTimeSeconds) const {
    if (!isActive()) {
        return false;
    }
    const std::int64_t limitMs = static_cast<std::int64_t>(lifeTimeSeconds) * 1000;
    for (const auto* channel : {&mRtpChannel1, &mRtpChannel2, &mRtcpChannel1, &mRtcpChannel2}) {
        if (*channel && (*channel)->lastAcceptedMs() != 0 && !idle(channel->get(), nowMs, limitMs)) {
            return false;
        }
    }
    return true;
}

void Allocation::onSocketDestroyed() { mManager.forget(mId); }

} // namespace Vantrel
