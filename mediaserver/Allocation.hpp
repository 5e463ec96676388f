#pragma once

#include "mediaserver/AsyncSocketBase.hpp"
#include "mediaserver/MediaServerConfig.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace Vantrel {

class AllocationManager;
class PortPair;
class PortsManager;
class UdpChannel;

/// The media path of one call: two even/odd port pairs, one per side, with a channel on
/// each of the four ports. RTP received on one side leaves through the other side's RTP
/// port, RTCP likewise. The last reference closes the channels; each pair goes back to
/// the pool once the channels' sockets on it have closed (PortPair).
/// Thread: built and started on the thread that builds the stock; `relay` on the
/// I/O thread serving the receiving channel; the tests on the manager's threads. No lock of its own: its
/// fields do not change after `init`, but for the retired flag, which the manager's in-use lock guards.
class Allocation final : public AsyncSocketBaseHandler {
public:
    static constexpr int kInitOk = 0;
    static constexpr int kNoPort = -1;
    static constexpr int kBindFailed = -2;

    Allocation(std::uint32_t id, const MediaServerConfig& config, PortsManager& portsManager,
               AllocationManager& manager, RelayType relayType);
    ~Allocation() override;

    /// kInitOk, kNoPort (pool empty) or kBindFailed (an RTP channel did not bind).
    [[nodiscard]] int init();
    /// True when both RTP channels are receiving.
    [[nodiscard]] bool start();
    /// Sends a datagram received on channel `channelId` through its partner.
    [[nodiscard]] bool relay(std::int32_t channelId, PacketBuffer* buffer);
    /// `firstPort` true sends from the side-1 channel (port1), the port that leg was given,
    /// so its peer becomes the destination and the other side's media follows there.
    void sendFirstPacket(bool firstPort, const std::string& destinationAddress, std::int32_t destinationPort);
    /// Points the side-1 (`firstPort`) or side-2 channels at another remote: RTP at
    /// `destinationPort`, RTCP at the port above (see UdpChannel::repoint). False when
    /// the RTP channel refused.
    bool repoint(bool firstPort, const std::string& destinationAddress, std::int32_t destinationPort);
    /// Activity is what the channels accepted (UdpChannel::lastAcceptedMs): datagrams they
    /// refuse neither make an allocation active nor keep it alive.
    [[nodiscard]] bool isActive() const;
    /// True when both channels of one side have accepted traffic and then stayed silent
    /// for more than `lifeTimeSeconds`.
    [[nodiscard]] bool isExpired(std::uint64_t nowMs, std::int32_t lifeTimeSeconds) const;
    /// True when it has accepted traffic and every channel that did has been silent for
    /// more than `lifeTimeSeconds` since.
    [[nodiscard]] bool isSilent(std::uint64_t nowMs, std::int32_t lifeTimeSeconds) const;
    /// Taken out of stock because it heard traffic there, never handed out: nobody will
    /// release it. Set by the manager before it enters the in-use set.
    void markRetired() { mRetired = true; }
    [[nodiscard]] bool retired() const { return mRetired; }

    [[nodiscard]] std::uint32_t id() const { return mId; }
    [[nodiscard]] RelayType relayType() const { return mRelayType; }
    [[nodiscard]] std::uint16_t port1() const { return mPort1; }
    [[nodiscard]] std::uint16_t port2() const { return mPort2; }
    [[nodiscard]] const std::shared_ptr<UdpChannel>& rtpChannel1() const { return mRtpChannel1; }
    [[nodiscard]] const std::shared_ptr<UdpChannel>& rtpChannel2() const { return mRtpChannel2; }
    [[nodiscard]] const std::shared_ptr<UdpChannel>& rtcpChannel1() const { return mRtcpChannel1; }
    [[nodiscard]] const std::shared_ptr<UdpChannel>& rtcpChannel2() const { return mRtcpChannel2; }

    void onSocketDestroyed() override;

private:
    const std::uint32_t mId;
    const RelayType mRelayType;
    std::uint16_t mPort1 = 0;
    std::uint16_t mPort2 = 0;
    bool mRetired = false;  ///< written and read under the manager's in-use lock
    std::shared_ptr<const PortPair> mPair1;
    std::shared_ptr<const PortPair> mPair2;
    std::shared_ptr<UdpChannel> mRtpChannel1;
    std::shared_ptr<UdpChannel> mRtpChannel2;
    std::shared_ptr<UdpChannel> mRtcpChannel1;
    std::shared_ptr<UdpChannel> mRtcpChannel2;
    PortsManager& mPortsManager;
    AllocationManager& mManager;
    const MediaServerConfig& mConfig;
};

} // namespace Vantrel
