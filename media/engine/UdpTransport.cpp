#include "media/engine/UdpTransport.hpp"

#include "mediaserver/AsyncSocketBase.hpp"
#include "mediaserver/DataPool.hpp"

#include <boost/asio/ip/address.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace Vantrel::media {

/// One bound socket of the transport; hands each datagram back to it.
class UdpTransport::Socket : public AsyncUdpSocketBase {
public:
    Socket(IoThreadContext& io, UdpTransport& owner, bool rtcp) : AsyncUdpSocketBase(io), mOwner(&owner), mRtcp(rtcp) {}

    /// Registers the socket for receiving once; true once it is registered. A refusal
    /// leaves it unregistered, so a later call tries again.
    bool startReceiving()
    {
        if (!mStarted)
            mStarted = receive();
        return mStarted;
    }

    void detach()
    {
        std::lock_guard lock(mMutex);
        mOwner = nullptr;
    }

    [[nodiscard]] std::uint16_t localPort() const
    {
        sockaddr_in6 address{};
        socklen_t length = sizeof address;
        if (::getsockname(descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin6_family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                                    : address.sin6_port);
    }

    void sendBytes(const boost::asio::ip::address& to, std::uint16_t port, const void* data, std::size_t length)
    {
        PacketBuffer* buffer = DataPool::instance().allocate();
        std::memcpy(buffer->data.get(), data, length);
        buffer->size = static_cast<std::uint32_t>(length);
        buffer->offset = 0;
        send(TransportTuple(TransportType::UDP, to, port), 0, buffer);
    }

protected:
    void onReceiveSuccess(const boost::asio::ip::address& address, std::uint16_t port, PacketBuffer* buffer) override
    {
        {
            std::lock_guard lock(mMutex);
            if (mOwner != nullptr)
                mOwner->onDatagram(mRtcp, address, port, buffer->data.get(), buffer->size);
        }
        DataPool::instance().release(buffer);
    }
    void onReceiveFailure(const boost::system::error_code&) override {}
    void onSendSuccess() override {}
    void onSendFailure(const boost::system::error_code&) override {}

private:
    std::mutex mMutex;  ///< held while a datagram is handed over, so detach waits for it
    UdpTransport* mOwner;
    bool mRtcp;
    bool mStarted = false;  ///< the transport's set-up thread only
};

UdpTransport::UdpTransport(IoThreadContext& io, int id) : mIo(io), mId(id) {}

UdpTransport::~UdpTransport()
{
    (void)StopReceiving();
}

int UdpTransport::InitializeReceiveSockets(UdpTransportData* callback, std::uint16_t rtpPort, const char* ip,
                                           std::uint16_t rtcpPort)
{
    if (mReceiving.load()) {
        mLastError = UdpTransportError::AlreadyReceiving;
        return -1;
    }
    boost::system::error_code error;
    boost::asio::ip::address address = mIpV6 ? boost::asio::ip::address(boost::asio::ip::address_v6::any())
                                             : boost::asio::ip::address(boost::asio::ip::address_v4::any());
    if (ip != nullptr && *ip != '\0') {
        address = boost::asio::ip::make_address(ip, error);
        if (error) {
            mLastError = UdpTransportError::BadAddress;
            return -1;
        }
    }
    auto rtp = std::make_shared<Socket>(mIo, *this, false);
    auto rtcp = std::make_shared<Socket>(mIo, *this, true);
    if (rtp->bind(address, rtpPort)) {
        mLastError = UdpTransportError::SocketFailed;
        return -1;
    }
    const std::uint16_t boundRtp = rtp->localPort();
    std::uint16_t wantedRtcp = rtcpPort != 0 ? rtcpPort : (rtpPort != 0 ? static_cast<std::uint16_t>(rtpPort + 1) : 0);
    if (rtcp->bind(address, wantedRtcp)) {
        mLastError = UdpTransportError::SocketFailed;
        return -1;
    }
    mCallback = callback;
    std::shared_ptr<Socket> previous[2];
    {
        std::lock_guard lock(mDestinationMutex);
        previous[0] = std::exchange(mRtp, std::move(rtp));
        previous[1] = std::exchange(mRtcp, std::move(rtcp));
        mLocalRtpPort = boundRtp;
        mLocalRtcpPort = mRtcp->localPort();
    }
    // Sockets of an earlier set-up whose start failed part way: one may be registered.
    closeSockets(previous);
    return 0;
}

int UdpTransport::StartReceiving(int)
{
    std::shared_ptr<Socket> rtp, rtcp;
    {
        std::lock_guard lock(mDestinationMutex);
        rtp = mRtp;
        rtcp = mRtcp;
    }
    if (!rtp || !rtcp) {
        mLastError = UdpTransportError::NotInitialized;
        return -1;
    }
    if (mReceiving.load())
        return 0;
    // Receiving only once both sockets are: after a refusal every call tries again and
    // reports the outcome, and a socket registered by an earlier call is not registered twice.
    if (!rtp->startReceiving() || !rtcp->startReceiving()) {
        mLastError = UdpTransportError::SocketFailed;
        return -1;
    }
    mReceiving = true;
    return 0;
}

int UdpTransport::StopReceiving()
{
    std::shared_ptr<Socket> sockets[2];
    {
        std::lock_guard lock(mDestinationMutex);
        sockets[0] = std::move(mRtp);
        sockets[1] = std::move(mRtcp);
    }
    closeSockets(sockets);
    mReceiving = false;
    return 0;
}

void UdpTransport::closeSockets(std::shared_ptr<Socket> (&sockets)[2])
{
    for (auto& socket : sockets) {
        if (socket) {
            socket->detach();
            socket->close();
        }
    }
}

int UdpTransport::InitializeSendSockets(const char* ip, std::uint16_t rtpPort, std::uint16_t rtcpPort)
{
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(ip != nullptr ? ip : "", error);
    if (error || rtpPort == 0) {
        mLastError = UdpTransportError::BadAddress;
        return -1;
    }
    std::lock_guard lock(mDestinationMutex);
    mRemote = address;
    mRemoteRtpPort = rtpPort;
    mRemoteRtcpPort = rtcpPort != 0 ? rtcpPort : static_cast<std::uint16_t>(rtpPort + 1);
    mHaveDestination = true;
    return 0;
}

int UdpTransport::SetIpV6Enabled(bool enable)
{
    if (mRtp) {
        mLastError = UdpTransportError::AlreadyReceiving;
        return -1;
    }
    mIpV6 = enable;
    return 0;
}

int UdpTransport::SetQoS(bool, int, int, int, bool)
{
    return 0;
}

void UdpTransport::onDatagram(bool rtcp, const boost::asio::ip::address& from, std::uint16_t port,
                              const std::uint8_t* data, std::size_t size)
{
    {
        std::lock_guard lock(mDestinationMutex);
        // Compare addresses across families (an IPv4 peer seen on a dual-stack socket).
        auto plain = [](const boost::asio::ip::address& a) {
            if (a.is_v6() && a.to_v6().is_v4_mapped())
                return boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()));
            return a;
        };
        if (mHaveDestination && plain(from) != plain(mRemote)) {
            ++mForeignDropped;
            return;
        }
    }
    if (mCallback == nullptr)
        return;
    const std::string text = from.to_string();
    if (rtcp)
        mCallback->IncomingRTCPPacket(data, size, text.c_str(), port);
    else
        mCallback->IncomingRTPPacket(data, size, text.c_str(), port);
}

int UdpTransport::send(bool rtcp, const void* data, std::size_t length)
{
    boost::asio::ip::address to;
    std::uint16_t port = 0;
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock(mDestinationMutex);
        if (!mHaveDestination)
            return -1;
        to = mRemote;
        port = rtcp ? mRemoteRtcpPort : mRemoteRtpPort;
        socket = rtcp ? mRtcp : mRtp;
    }
    if (!socket || length > PacketBuffer::kCapacity)
        return -1;
    socket->sendBytes(to, port, data, length);
    return static_cast<int>(length);
}

int UdpTransport::SendPacket(int, const void* data, std::size_t length)
{
    return send(false, data, length);
}

int UdpTransport::SendRTCPPacket(int, const void* data, std::size_t length)
{
    return send(true, data, length);
}

} // namespace Vantrel::media
