#pragma once

#include "mediaserver/AsyncSocketBase.hpp"
#include "common/util/MonotonicClock.hpp"
#include "mediaserver/MediaServerConfig.hpp"
#include "mediaserver/TransportTuple.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {

class AllocationManager;
class OwnEndpoints;
class PortPair;

/// One UDP port of a relay allocation. It receives datagrams, decides which remote
/// endpoint it sends to, and hands each datagram to its allocation, which sends it out
/// through the partner channel of the other side.
///
/// Standard relay: one peer, latched to the source of the traffic. A channel follows a
/// new source only while it has no peer, when its peer has never been heard (e.g. set
/// by a first packet), or when the peer has been silent for the latch guard time; until
/// then datagrams from other sources are dropped, so a stray or spoofed datagram cannot
/// take a live call's media (RTP hijack). The endpoint the PBX last named (first packet,
/// re-pointing) takes the channel whenever it sends: a stranger who got in first, while
/// that peer was not yet heard, cannot hold it against the party signalling named.
/// Re-pointing (the PBX moved this side's media to another party, e.g. music on hold):
/// the signalled endpoint becomes the peer at once and the source the channel was
/// latched to is refused until the next re-pointing (first packets do not end it), so a
/// party that goes on sending while it is replaced can neither keep the channel nor take
/// it back.
/// No source on one of the relay's own ports (OwnEndpoints) is ever latched or followed,
/// and signalling cannot name one: a channel pointed at another allocation would forward
/// into it, and two pointed at each other would loop.
/// Only a datagram accepted (latched, from the peer, from a page peer) is activity that
/// keeps the allocation alive; a refused one is counted and changes nothing.
/// Page relay, pager side (side 1): a bounded set of senders that forgets silent ones;
/// with two or more, only the talker chosen by RFC 4733 events 10/11 is relayed.
/// Page relay, dest side: one peer, under the same latch guard as a standard relay.
///
/// Thread: the receive callbacks on an I/O thread, one at a time; `sendToPeers` on the
/// I/O thread serving the partner channel; `sendFirstPacket` on the manager's thread.
/// mMutex guards the peers, the DTMF state and the last send error; the receive time is
/// atomic. Lock order: the manager's in-use lock, then mMutex.
class UdpChannel final : public AsyncUdpSocketBase {
public:
    /// `pair` is the port pair `localPort` belongs to, held until the socket has closed.
    UdpChannel(std::uint32_t allocationId, const boost::asio::ip::address& localAddress, std::uint16_t localPort,
               IoThreadContext& io, AllocationManager& manager, RelayType relayType, bool pagerSide,
               std::shared_ptr<const PortPair> pair);
    ~UdpChannel() override;

    /// Arms the first receive; an unbound channel is closed and answers false.
    bool start();
    void stop();
    [[nodiscard]] bool isBound() const { return mBound; }
    [[nodiscard]] std::int32_t channelId() const { return mChannelId; }
    [[nodiscard]] std::uint16_t localPort() const { return mLocalPort; }
    /// Time of the last datagram received, refused or not; 0 before the first and after
    /// each first packet.
    [[nodiscard]] std::uint64_t lastReceiveMs() const { return mLastReceiveMs.load(std::memory_order_acquire); }
    /// As `lastReceiveMs`, for the datagrams accepted alone: the channel's activity, by
    /// which its allocation expires. A stranger the channel refuses cannot keep it alive.
    [[nodiscard]] std::uint64_t lastAcceptedMs() const { return mLastAcceptedMs.load(std::memory_order_acquire); }
    [[nodiscard]] TransportTuple peer() const;
    [[nodiscard]] std::size_t pagePeerCount() const;
    /// Datagrams refused by the latch guard, the page relay's rules or for coming from
    /// one of the relay's own ports.
    [[nodiscard]] std::uint64_t droppedCount() const { return mDropped.load(std::memory_order_relaxed); }
    /// Datagrams accepted here that the partner channel had no peer to send to (or that
    /// found no allocation); counted once each has been given back.
    [[nodiscard]] std::uint64_t undeliveredCount() const { return mUndelivered.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint32_t firstPacketsSent() const { return mFirstPacketsSent.load(std::memory_order_relaxed); }

    /// Sends the buffer to the peer(s). True when handed to the socket (the channel then
    /// owns it); false when the caller keeps it.
    bool sendToPeers(PacketBuffer* buffer);
    /// Sends one 172-byte PCMU packet to the destination and makes it the peer, unless it
    /// already is the peer and has sent since. An unreadable or unusable destination (as
    /// for `repoint`) sends nothing and changes nothing.
    void sendFirstPacket(const std::string& destinationAddress, std::int32_t destinationPort);
    /// Standard relay: makes the destination the peer without sending anything; the
    /// source heard until now is refused until the next re-pointing (none is when the
    /// destination is that source). The new peer is a peer never heard: its real source
    /// (NAT) takes over with its first datagram. False for an unreadable address or port,
    /// one no phone can have (unspecified, multicast, the relay's own), or on a page relay.
    bool repoint(const std::string& destinationAddress, std::int32_t destinationPort);
    /// The UDP endpoint of an address text (IPv4 as IPv4-mapped IPv6, as the sockets see
    /// it) and a port; false when either is unreadable or no phone could be there:
    /// unspecified, multicast, or one of the relay's own ports.
    [[nodiscard]] static bool destination(const std::string& text, std::int32_t port, OwnEndpoints& own,
                                          TransportTuple& out);
    /// The source refused since the last re-pointing; all zero when none.
    [[nodiscard]] TransportTuple displaced() const;

protected:
    void onReceiveSuccess(const boost::asio::ip::address& address, std::uint16_t port, PacketBuffer* buffer) override;
    void onReceiveFailure(const boost::system::error_code& error) override;
    void onSendSuccess() override {}
    void onSendFailure(const boost::system::error_code& error) override;

private:
    struct PagePeer {
        std::uint64_t lastHeardMs = 0;
    };

    void checkForIntercomDTMF(const TransportTuple& sender, const PacketBuffer& buffer);
    bool mayFollow(std::uint64_t peerHeardMs, std::uint64_t now) const;
    void forgetSilentPagePeers(std::uint64_t now);
    void relay(PacketBuffer* buffer);
    std::string prefix() const;

    const std::int32_t mChannelId;
    const std::uint32_t mAllocationId;
    AllocationManager& mManager;
    OwnEndpoints& mOwn;
    const MonotonicClock& mClock;
    const RelayType mRelayType;
    const bool mPagerSide;
    const std::uint32_t mLatchGuardMs;
    const std::uint32_t mMaxPagePeers;
    const std::uint32_t mPagePeerIdleMs;
    const std::int32_t mStartTalkingDtmf;
    const std::int32_t mStopTalkingDtmf;
    std::atomic<bool> mClosed{false};
    bool mBound = false;
    mutable std::recursive_mutex mMutex;
    TransportTuple mPeer;                     ///< guarded by mMutex
    TransportTuple mDisplaced;                ///< guarded by mMutex; the source a re-pointing replaced
    TransportTuple mSignalled;                ///< guarded by mMutex; the last first packet's or re-pointing's destination
    std::uint64_t mPeerHeardMs = 0;           ///< guarded by mMutex; 0: peer never heard
    std::map<TransportTuple, PagePeer> mPagePeers;  ///< guarded by mMutex
    std::int32_t mCurrentDtmf = -1;           ///< guarded by mMutex
    boost::system::error_code mLastSendError; ///< guarded by mMutex
    const boost::asio::ip::address mLocalAddress;
    const std::uint16_t mLocalPort;
    const std::shared_ptr<const PortPair> mPair;  ///< let go only once the socket has closed
    std::atomic<std::uint64_t> mLastReceiveMs{0};
    std::atomic<std::uint64_t> mLastAcceptedMs{0};
    std::atomic<std::uint64_t> mDropped{0};
    std::atomic<std::uint64_t> mUndelivered{0};
    std::atomic<std::uint32_t> mFirstPacketsSent{0};
    std::uint16_t mFirstPacketSeq;            ///< manager's thread only
    std::uint32_t mFirstPacketTs;             ///< manager's thread only
};

} // namespace Vantrel
