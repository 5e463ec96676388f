#include "mediaserver/UdpChannel.hpp"

#include "mediaserver/Allocation.hpp"
#include "mediaserver/AllocationManager.hpp"
#include "mediaserver/Logger.hpp"
#include "mediaserver/OwnEndpoints.hpp"
#include "mediaserver/PortsManager.hpp"

#include <boost/asio/error.hpp>

#include <cstring>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace Vantrel {
namespace {

constexpr std::uint32_t kFirstPacketBytes = 172;
constexpr std::uint32_t kRtpHeaderBytes = 12;
constexpr std::uint32_t kFirstPacketSsrc = 19983;
constexpr std::uint8_t kPcmuSilence = 0xFF;

std::uint32_t randomValue() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator();
}

/// No phone sends from these. The unspecified address (a hold offer's "c=IN IP4
/// 0.0.0.0", RFC 3264 section 8.4) is this host itself to the system, so media sent
/// there would land on whatever local service has that port; a multicast group is a
/// whole network.
bool unusableDestination(const boost::asio::ip::address_v6& address) {
    if (address.is_v4_mapped()) {
        const auto v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address);
        return v4.is_unspecified() || v4.is_multicast() || v4 == boost::asio::ip::address_v4::broadcast();
    }
    return address.is_unspecified() || address.is_multicast();
}

} // namespace

bool UdpChannel::destination(const std::string& text, std::int32_t port, OwnEndpoints& own, TransportTuple& out) {
    boost::system::error_code ec;
    boost::asio::ip::address_v6 address = boost::asio::ip::make_address_v6(text, ec);
    if (ec) {
        const auto v4 = boost::asio::ip::make_address_v4(text, ec);
        if (ec) {
            return false;
        }
        address = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, v4);
    }
    if (port <= 0 || port > 65535 || unusableDestination(address) ||
        own.containsFresh(address, static_cast<std::uint16_t>(port))) {
        return false;
    }
    out = TransportTuple(TransportType::UDP, address, static_cast<std::uint32_t>(port));
    return true;
}

UdpChannel::UdpChannel(std::uint32_t allocationId, const boost::asio::ip::address& localAddress,
                       std::uint16_t localPort, IoThreadContext& io, AllocationManager& manager,
                       RelayType relayType, bool pagerSide, std::shared_ptr<const PortPair> pair)
    : AsyncUdpSocketBase(io),
      mChannelId(manager.nextChannelId()),
      mAllocationId(allocationId),
      mManager(manager),
      mOwn(manager.ownEndpoints()),
      mClock(manager.clock()),
      mRelayType(relayType),
      mPagerSide(pagerSide),
      mLatchGuardMs(manager.config().latchGuardMs),
      mMaxPagePeers(manager.config().maxPagePeers),
      mPagePeerIdleMs(manager.config().pagePeerIdleMs),
      mStartTalkingDtmf(manager.config().startTalkingDtmf),
      mStopTalkingDtmf(manager.config().stopTalkingDtmf),
      mLocalAddress(localAddress),
      mLocalPort(localPort),
      mPair(std::move(pair)),
      mFirstPacketSeq(static_cast<std::uint16_t>(10000 + randomValue() % 20000)),
      mFirstPacketTs(50000 + randomValue() % 200000) {
    // The four channels of an allocation relay to one another: one thread serves them all.
    setIoAffinity(allocationId);
    const auto error = bind(localAddress, localPort);
    if (!error) {
        mBound = true;
    } else {
        VT_RLOG_ERR(prefix() << "UdpChannel failed to start properly, error=" << error.value() << "-"
                             << error.message());
    }
}

// mPair may give the port back once this body has run: the socket must be closed by then.
UdpChannel::~UdpChannel() { closeDescriptor(); }

std::string UdpChannel::prefix() const {
    std::ostringstream out;
    out << "UdpChannel[AllocId=" << mAllocationId << ", ChanId=" << mChannelId << ", Addr=" << mLocalAddress << ":"
        << mLocalPort << ", Type=" << static_cast<int>(mRelayType) << "]: ";
    return out.str();
}

bool UdpChannel::start() {
    if (mBound && receive()) {
        return true;
    }
    mClosed = true;
    close();
    return false;
}

void UdpChannel::stop() {
    mClosed = true;
    close();
}

TransportTuple UdpChannel::peer() const {
    std::lock_guard lock(mMutex);
    return mPeer;
}

std::size_t UdpChannel::pagePeerCount() const {
    std::lock_guard lock(mMutex);
    return mPagePeers.size();
}

bool UdpChannel::mayFollow(std::uint64_t peerHeardMs, std::uint64_t now) const {
    return peerHeardMs == 0 || now < peerHeardMs || now - peerHeardMs >= mLatchGuardMs;
}

void UdpChannel::forgetSilentPagePeers(std::uint64_t now) {
    for (auto it = mPagePeers.begin(); it != mPagePeers.end();) {
        if (now > it->second.lastHeardMs && now - it->second.lastHeardMs > mPagePeerIdleMs) {
            if (mPeer.sameEndpoint(it->first.address(), it->first.port())) {
                mPeer = TransportTuple();
            }
            it = mPagePeers.erase(it);
        } else {
            ++it;
        }
    }
}

void UdpChannel::onReceiveSuccess(const boost::asio::ip::address& address, std::uint16_t port,
                                  PacketBuffer* buffer) {
    const std::uint64_t now = mClock.nowMs();
    mLastReceiveMs.store(now, std::memory_order_release);
    if (mClosed) {
        DataPool::instance().release(buffer);
        return;
    }

    // Checked only for a source about to be latched or added, never for the peer's own
    // datagrams: the peer itself was checked when it was set.
    const auto foreign = [&] { return !mOwn.contains(address, port); };
    bool forward = true;
    bool accepted = true;
    if (mRelayType == RelayType::StandardRelay) {
        std::lock_guard lock(mMutex);
        // The source a re-pointing replaced comes back only by another re-pointing: it may
        // go on sending for as long as it is replaced (a phone that holds).
        const bool displaced = mDisplaced.port() != 0 && mDisplaced.sameEndpoint(address, port);
        const bool signalled = mSignalled.port() != 0 && mSignalled.sameEndpoint(address, port);
        if (mPeer.port() != 0 && mPeer.sameEndpoint(address, port)) {
            mPeerHeardMs = now;
        } else if (!displaced && (signalled || mPeer.port() == 0 || mayFollow(mPeerHeardMs, now)) && foreign()) {
            mPeer.setAddress(address);
            mPeer.setPort(port);
            mPeerHeardMs = now;
            VT_RLOG_INFO(prefix() << "UdpChannel::onReceiveSuccess: (StandardRelay) New Peer set to " << mPeer);
        } else {
            // Counted, not logged: a flood of foreign datagrams must not flood the log.
            forward = false;
            accepted = false;
        }
    } else {
        const TransportTuple sender(TransportType::None, address, port);
        bool added = false;
        std::lock_guard lock(mMutex);
        if (mPagerSide) {
            auto it = mPagePeers.find(sender);
            if (it == mPagePeers.end()) {
                forgetSilentPagePeers(now);
                if (mPagePeers.size() < mMaxPagePeers && foreign()) {
                    it = mPagePeers.emplace(sender, PagePeer{now}).first;
                    added = true;
                }
            }
            if (it != mPagePeers.end()) {
                it->second.lastHeardMs = now;
                checkForIntercomDTMF(sender, *buffer);
                // A pager waiting for its turn is still one of the page.
                forward = mPagePeers.size() < 2 || mPeer.sameEndpoint(address, port);
            } else {
                forward = false;
                accepted = false;
            }
        } else {
            auto current = mPagePeers.begin();
            if (current != mPagePeers.end() && current->first.sameEndpoint(address, port)) {
                current->second.lastHeardMs = now;
            } else if ((current == mPagePeers.end() || mayFollow(current->second.lastHeardMs, now)) && foreign()) {
                mPagePeers.clear();
                mPagePeers.emplace(sender, PagePeer{now});
                added = true;
            } else {
                forward = false;
                accepted = false;
            }
        }
        if (added) {
            VT_RLOG_INFO(prefix() << "UdpChannel::onReceiveSuccess: (PageRelay-" << (mPagerSide ? "Pager" : "Dest")
                                  << ") Added new Peer " << sender << ", numPeers=" << mPagePeers.size()
                                  << ", forwardData=" << (forward ? 1 : 0));
        }
    }

    if (accepted) {
        mLastAcceptedMs.store(now, std::memory_order_release);
    }
    if (forward) {
        relay(buffer);
    } else {
        mDropped.fetch_add(1, std::memory_order_relaxed);
        DataPool::instance().release(buffer);
    }
}

void UdpChannel::relay(PacketBuffer* buffer) {
    if (buffer->size == 0) {
        DataPool::instance().release(buffer);
        return;
    }
    bool sent = false;
    if (auto allocation = mManager.findAllocation(mAllocationId)) {
        sent = allocation->relay(mChannelId, buffer);
    }
    if (!sent) {
        mUndelivered.fetch_add(1, std::memory_order_release);
        DataPool::instance().release(buffer);
    }
}

void UdpChannel::checkForIntercomDTMF(const TransportTuple& sender, const PacketBuffer& buffer) {
    // RFC 4733 section 2.3: a telephone-event payload is 4 bytes after a plain RTP header.
    if (buffer.size != 16) {
        return;
    }
    const std::uint8_t* data = buffer.data.get();
    const bool version2 = (data[0] & 0xC0) == 0x80;
    const bool extension = (data[0] & 0x10) != 0;
    const unsigned csrcCount = data[0] & 0x0F;
    const unsigned payloadType = data[1] & 0x7F;
    if (!version2 || extension || csrcCount != 0 || payloadType < 96) {
        return;
    }
    const std::int32_t event = data[12];
    const bool end = (data[13] & 0x80) != 0;
    if (event == mCurrentDtmf) {
        if (end) {
            mCurrentDtmf = -1;
        }
        return;
    }
    if (end) {
        return;
    }
    mCurrentDtmf = event;
    const bool isTalker = mPeer.port() != 0 && mPeer.sameEndpoint(sender.address(), sender.port());
    if (event == mStartTalkingDtmf) {
        if (mPeer.port() == 0) {
            mPeer = sender;
            VT_RLOG_INFO(prefix() << "UdpChannel::checkForIntercomDTMF: Start talking DTMF detected, making sender "
                                  << sender << " the current talker");
        } else if (!isTalker) {
            VT_RLOG_INFO(prefix() << "UdpChannel::checkForIntercomDTMF: Start talking DTMF detected, cannot make sender "
                                  << sender << " the current talker, since " << mPeer << " is already talking");
        }
    } else if (event == mStopTalkingDtmf && isTalker) {
        VT_RLOG_INFO(prefix() << "UdpChannel::checkForIntercomDTMF: Stop talking DTMF detected, clearing " << sender
                              << " as the current talker");
        mPeer = TransportTuple();
    }
}

bool UdpChannel::sendToPeers(PacketBuffer* buffer) {
    if (mClosed) {
        return false;
    }
    if (mRelayType == RelayType::StandardRelay) {
        TransportTuple destination;
        {
            std::lock_guard lock(mMutex);
            if (mPeer.port() == 0) {
                return false;
            }
            destination = mPeer;
        }
        send(destination, 0, buffer);
        return true;
    }

    std::vector<TransportTuple> peers;
    {
        std::lock_guard lock(mMutex);
        if (mPagerSide) {
            forgetSilentPagePeers(mClock.nowMs());
        }
        for (const auto& [tuple, state] : mPagePeers) {
            if (tuple.port() != 0) {
                peers.push_back(tuple);
            }
        }
    }
    if (peers.empty()) {
        return false;
    }
    auto& pool = DataPool::instance();
    for (std::size_t i = 1; i < peers.size(); ++i) {
        PacketBuffer* copy = pool.allocate();
        copy->size = buffer->size;
        copy->offset = buffer->offset;
        std::memcpy(copy->data.get(), buffer->data.get(), buffer->size);
        send(peers[i], 0, copy);
    }
    send(peers.front(), 0, buffer);
    return true;
}

void UdpChannel::sendFirstPacket(const std::string& destinationAddress, std::int32_t destinationPort) {
    TransportTuple destination;
    if (!UdpChannel::destination(destinationAddress, destinationPort, mOwn, destination)) {
        VT_RLOG_WARN(prefix() << "UdpChannel::sendFirstPacket: unusable address " << destinationAddress << " port "
                              << destinationPort);
        return;
    }
    {
        std::lock_guard lock(mMutex);
        if (mPeer == destination && lastAcceptedMs() != 0) {
            return;
        }
    }

    PacketBuffer* buffer = DataPool::instance().allocate();
    std::uint8_t* data = buffer->data.get();
    const std::uint16_t seq = ++mFirstPacketSeq;
    mFirstPacketTs += 160;
    const std::uint32_t ts = mFirstPacketTs;
    data[0] = 0x80;
    data[1] = 0x80;
    data[2] = static_cast<std::uint8_t>(seq >> 8);
    data[3] = static_cast<std::uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        data[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        data[8 + i] = static_cast<std::uint8_t>(kFirstPacketSsrc >> (24 - 8 * i));
    }
    std::memset(data + kRtpHeaderBytes, kPcmuSilence, kFirstPacketBytes - kRtpHeaderBytes);
    buffer->size = kFirstPacketBytes;
    buffer->offset = 0;
    send(destination, 0, buffer);
    mFirstPacketsSent.fetch_add(1, std::memory_order_relaxed);

    std::lock_guard lock(mMutex);
    mPeer = destination;
    mSignalled = destination;
    mPeerHeardMs = 0;
    mLastReceiveMs.store(0, std::memory_order_relaxed);
    mLastAcceptedMs.store(0, std::memory_order_relaxed);
}

bool UdpChannel::repoint(const std::string& destinationAddress, std::int32_t destinationPort) {
    TransportTuple destination;
    if (mRelayType != RelayType::StandardRelay ||
        !UdpChannel::destination(destinationAddress, destinationPort, mOwn, destination)) {
        return false;
    }
    std::lock_guard lock(mMutex);
    if (mDisplaced.port() != 0 && mDisplaced.sameEndpoint(destination.address(), destination.port())) {
        mDisplaced = TransportTuple();   // pointed back at the replaced party
    }
    mSignalled = destination;
    if (mPeer.port() != 0 && mPeer.sameEndpoint(destination.address(), destination.port())) {
        return true;   // pointed there already: its latch stands
    }
    // Only a source actually heard is refused: a peer set by signalling alone never sent,
    // and the party replaced before it stays replaced.
    if (mPeer.port() != 0 && mPeerHeardMs != 0) {
        mDisplaced = mPeer;
    }
    mPeer = destination;
    mPeerHeardMs = 0;
    VT_RLOG_INFO(prefix() << "UdpChannel::repoint: Peer set to " << mPeer << ", refusing " << mDisplaced);
    return true;
}

TransportTuple UdpChannel::displaced() const {
    std::lock_guard lock(mMutex);
    return mDisplaced;
}

void UdpChannel::onReceiveFailure(const boost::system::error_code& /*error*/) {
    // Reported by the layer (ICMP reports, oversized datagrams); receiving goes on.
}

void UdpChannel::onSendFailure(const boost::system::error_code& error) {
    if (mClosed) {
        return;
    }
    std::lock_guard lock(mMutex);
    if (error == mLastSendError) {
        VT_RLOG_DEBUG(prefix() << "UdpChannel::onSendFailure: " << error.value() << "-" << error.message());
    } else {
        mLastSendError = error;
        VT_RLOG_WARN(prefix() << "UdpChannel::onSendFailure: " << error.value() << "-" << error.message());
    }
}

} // namespace Vantrel
