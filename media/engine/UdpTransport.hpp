#pragma once

#include "media/engine/Transport.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {
class IoThreadContext;
}

namespace Vantrel::media {

/// Result codes of the UDP transport, as `LastError` reports them.
enum class UdpTransportError : int {
    Ok = 0,
    BadAddress = 1,
    SocketFailed = 2,   ///< bind or registration refused
    NotInitialized = 3,
    AlreadyReceiving = 4,
};

/// A channel's RTP and RTCP sockets on the shared I/O threads of the relay's socket layer
/// (no thread per channel). Received datagrams are handed to the packet callback; once a
/// send destination is set, datagrams from any other address are dropped and counted
/// (nobody else may inject audio into a call). Sends go out from the calling thread.
/// Thread: set-up from the owner's thread; sends from any thread; callbacks on an I/O
/// thread. `StopReceiving` returns once no callback runs.
class UdpTransport : public Transport {
public:
    UdpTransport(IoThreadContext& io, int id);
    ~UdpTransport() override;
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    /// Binds RTP and RTCP sockets (port 0 picks a free one; rtcpPort 0 means rtpPort + 1,
    /// or a free one when rtpPort was 0). ip empty: the wildcard of the family.
    int InitializeReceiveSockets(UdpTransportData* callback, std::uint16_t rtpPort, const char* ip = nullptr,
                                 std::uint16_t rtcpPort = 0);
    int StartReceiving(int bufferCount = 500);
    int StopReceiving();
    int InitializeSendSockets(const char* ip, std::uint16_t rtpPort, std::uint16_t rtcpPort = 0);
    int SetIpV6Enabled(bool enable);
    /// QoS marking is stored; on a server there is nothing further to set.
    int SetQoS(bool enable, int serviceType, int maxBitrate, int dscp, bool audio);
    [[nodiscard]] int LastError() const { return static_cast<int>(mLastError.load()); }

    int SendPacket(int channel, const void* data, std::size_t length) override;
    int SendRTCPPacket(int channel, const void* data, std::size_t length) override;

    [[nodiscard]] std::uint16_t localRtpPort() const { return mLocalRtpPort; }
    [[nodiscard]] std::uint16_t localRtcpPort() const { return mLocalRtcpPort; }
    /// Datagrams dropped because they came from another address than the destination.
    [[nodiscard]] std::uint64_t foreignDropped() const { return mForeignDropped.load(); }

private:
    class Socket;
    friend class Socket;
    void onDatagram(bool rtcp, const boost::asio::ip::address& from, std::uint16_t port, const std::uint8_t* data,
                    std::size_t size);
    int send(bool rtcp, const void* data, std::size_t length);
    /// Ends delivery to this transport and closes the sockets given (null ones skipped).
    static void closeSockets(std::shared_ptr<Socket> (&sockets)[2]);

    IoThreadContext& mIo;
    int mId;
    bool mIpV6 = false;
    UdpTransportData* mCallback = nullptr;
    std::shared_ptr<Socket> mRtp;
    std::shared_ptr<Socket> mRtcp;
    std::uint16_t mLocalRtpPort = 0;
    std::uint16_t mLocalRtcpPort = 0;
    std::atomic<UdpTransportError> mLastError{UdpTransportError::Ok};
    std::atomic<bool> mReceiving{false};
    std::atomic<std::uint64_t> mForeignDropped{0};

    mutable std::mutex mDestinationMutex;  ///< guards the destination and the two socket pointers
    bool mHaveDestination = false;
    boost::asio::ip::address mRemote;
    std::uint16_t mRemoteRtpPort = 0;
    std::uint16_t mRemoteRtcpPort = 0;

    std::mutex mCallbackMutex;  ///< held while a callback runs, so StopReceiving can wait
};

} // namespace Vantrel::media
