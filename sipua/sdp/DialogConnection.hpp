#pragma once
#include <cstdint>
#include <string>

namespace Vantrel {

/// The network side of one call's media: the local ports taken from the port pools, the
/// STUN-mapped ones and the remote addresses and ports the remote SDP gave.
/// Thread: as its call session (the call manager's lock; channel work on the media
/// command thread, one thread at a time).
class DialogConnection {
public:
    virtual ~DialogConnection() = default;

    // Sockets the call manager's STUN binding holds the local ports with (-1: none);
    // closed before the media engine binds the same ports.
    int audioRtpSocket = -1;
    int audioRtcpSocket = -1;
    int videoRtpSocket = -1;
    int videoRtcpSocket = -1;

    std::int32_t localAudioRtpPort = 0;
    std::int32_t localAudioRtcpPort = 0;
    std::int32_t localVideoRtpPort = 0;
    std::int32_t localVideoRtcpPort = 0;
    std::int32_t publicAudioPort = 0;   // STUN-mapped, 0 = none
    std::int32_t publicVideoPort = 0;

    std::string localIp;
    std::string publicAddress;          // STUN-mapped, empty = none
    std::string remoteAudioAddress;
    std::string remoteVideoAddress;
    std::int32_t remoteAudioRtpPort = 0;
    std::int32_t remoteAudioRtcpPort = 0;
    std::int32_t remoteVideoRtpPort = 0;
    std::int32_t remoteVideoRtcpPort = 0;
};

}  // namespace Vantrel
