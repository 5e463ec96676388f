#include "sip/transport/UdpTransport.hpp"

#include "sip/transport/CloseOnExec.hpp"
#include "sip/transport/Stun.hpp"
#include "sip/util/Log.hpp"
#include "sip/util/Random.hpp"

#include <boost/asio/post.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace sip {

namespace asio = boost::asio;
using asio::ip::udp;

UdpTransport::UdpTransport(asio::io_context& io, TransportSettings settings, TransportSink& sink,
                           const TransportHooks& hooks, std::uint32_t id)
    : Transport(std::move(settings), sink, hooks), mSocket(io),
      mBuffer(std::make_unique_for_overwrite<char[]>(kSlots * kSlotSize))
{
    mLocal.transport = TransportType::Udp;
    mLocal.transportId = id;
}

TransportResult UdpTransport::open()
{
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(mSettings.address, ec);
    if (ec)
        return TransportResult::InvalidSettings;
    const udp::endpoint endpoint(address, mSettings.port);
    mSocket.open(endpoint.protocol(), ec);
    if (!ec && !setCloseOnExec(mSocket.native_handle()))
        ec = boost::system::error_code(errno, boost::system::system_category());
    if (!ec && address.is_v6())
        mSocket.set_option(asio::ip::v6_only(true), ec);
    if (!ec && mSettings.reusePort)
        mSocket.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
    mWildcard = address.is_unspecified();
    if (!ec && mWildcard) {
        const int on = 1;
        if (address.is_v4() ? ::setsockopt(mSocket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on)
                            : ::setsockopt(mSocket.native_handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on))
            ec = boost::system::error_code(errno, boost::system::system_category());
    }
    if (!ec && mSettings.receiveBufferSize > 0)
        mSocket.set_option(asio::socket_base::receive_buffer_size(mSettings.receiveBufferSize), ec);
    if (!ec)
        mSocket.bind(endpoint, ec);
    // Sends are tried at once and queued only when the socket buffer is full.
    if (!ec)
        mSocket.non_blocking(true, ec);
    if (ec) {
        SIP_WARNING("UDP bind to " << mSettings.address << ":" << mSettings.port << " failed: " << ec.message());
        mSocket.close(ec);
        return TransportResult::BindFailed;
    }
    mLocal.address = address;
    mLocal.port = mSocket.local_endpoint(ec).port();
    receive();
    return TransportResult::Ok;
}

void UdpTransport::close()
{
    // What was held back leaves first, as it would have unheld.
    if (!mOutgoing.empty())
        flush();
    boost::system::error_code ec;
    mSocket.close(ec);
}

void UdpTransport::receive()
{
    // Readiness only: every datagram, the first included, is taken by recvmmsg, which
    // also brings the arrival address on wildcard binds.
    mSocket.async_wait(udp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted || !self->mSocket.is_open())
            return;
        self->mInBatch = true;
        self->drain();
        self->mInBatch = false;
        if (!self->mHeld)
            self->flush();
        if (self->mSocket.is_open())
            self->receive();
    });
}

namespace {
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in6_pktinfo));

/// The destination address of a received datagram, from its IP_PKTINFO or IPV6_PKTINFO.
asio::ip::address arrivalAddress(const msghdr& header)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return asio::ip::address_v4(ntohl(info.ipi_addr.s_addr));
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &info.ipi6_addr, bytes.size());
            return asio::ip::address_v6(bytes);
        }
    }
    return {};
}

/// Fills control with the IP_PKTINFO that makes a datagram leave from `from`.
void setSource(msghdr& header, char* control, const asio::ip::address& from)
{
    header.msg_control = control;
    if (from.is_v4()) {
        header.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(from.to_v4().to_uint());
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
        header.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        const auto bytes = from.to_v6().to_bytes();
        std::memcpy(&info.ipi6_addr, bytes.data(), bytes.size());
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
}
} // namespace

void UdpTransport::drain()
{
    std::array<mmsghdr, kSlots> headers{};
    std::array<iovec, kSlots> vectors{};
    std::array<sockaddr_storage, kSlots> senders{};
    alignas(cmsghdr) std::array<std::array<char, kControlSize>, kSlots> controls;
    for (int round = 0; round < kDrainRounds && mSocket.is_open(); ++round) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            vectors[i] = iovec{mBuffer.get() + i * kSlotSize, kSlotSize};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            if (mWildcard) {
                headers[i].msg_hdr.msg_control = controls[i].data();
                headers[i].msg_hdr.msg_controllen = kControlSize;
            }
        }
        const int received = ::recvmmsg(mSocket.native_handle(), headers.data(), kSlots, MSG_DONTWAIT, nullptr);
        if (received <= 0)
            return;   // nothing queued (EAGAIN), or an error the next asynchronous receive reports
        for (int i = 0; i < received && mSocket.is_open(); ++i) {
            const mmsghdr& header = headers[static_cast<std::size_t>(i)];
            if ((header.msg_hdr.msg_flags & MSG_TRUNC) != 0 || header.msg_len == 0)
                continue;
            udp::endpoint sender;
            const std::size_t length = std::min<std::size_t>(header.msg_hdr.msg_namelen, sender.capacity());
            std::memcpy(sender.data(), &senders[static_cast<std::size_t>(i)], length);
            sender.resize(length);
            Tuple source{sender.address(), sender.port(), TransportType::Udp, id(), 0, {}, {}};
            if (!mWildcard) {
                handleDatagram(std::string_view(mBuffer.get() + static_cast<std::size_t>(i) * kSlotSize, header.msg_len),
                               source, mLocal);
                continue;
            }
            Tuple local = mLocal;
            local.address = arrivalAddress(header.msg_hdr);
            if (local.address.is_unspecified())
                local.address = mLocal.address;
            else
                source.localAddress = local.address;
            handleDatagram(std::string_view(mBuffer.get() + static_cast<std::size_t>(i) * kSlotSize, header.msg_len),
                           source, local);
        }
        if (static_cast<std::size_t>(received) < kSlots)
            return;
    }
}

void UdpTransport::handleDatagram(std::string_view datagram, const Tuple& source, const Tuple& local)
{
    std::string plain;
    if (mSettings.encrypted) {
        if (!mHooks.cipher.decrypt || !mHooks.cipher.decrypt(datagram, plain)) {
            SIP_DEBUG("dropped a datagram that does not decipher from " << source.toString());
            return;
        }
        datagram = plain;
    }
    if (datagram.size() > mSettings.maxMessageSize) {
        SIP_DEBUG("dropped an oversized datagram from " << source.toString());
        return;
    }
    if (datagram == "\r\n\r\n" || datagram == "\r\n")
        return;   // keep-alive
    if (mHooks.interceptor && mHooks.interceptor(datagram, source, local))
        return;
    if (stun::isStun(datagram)) {
        if (stun::isBindingRequest(datagram)) {
            (void)send(std::make_shared<const std::string>(stun::bindingResponse(datagram, source.address, source.port)),
                       source, nullptr);
        } else {
            Tuple mapped{{}, 0, TransportType::Udp, id(), 0, {}, {}};
            if (stun::mappedAddress(datagram, mapped.address, mapped.port)) {
                setMappedAddress(mapped);
                mSink.onFlowAlive(source, mapped);
            }
        }
        return;
    }
    mSink.onMessageBytes(std::make_shared<const std::string>(datagram), true, source, local);
}

TransportResult UdpTransport::send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                                   FailureHandler onFailure)
{
    if (mSettings.encrypted) {
        std::string cipherText;
        if (!mHooks.cipher.encrypt || !mHooks.cipher.encrypt(*bytes, cipherText)) {
            SIP_WARNING("UDP send buffer full: a datagram could not be enciphered");
            return TransportResult::TooLarge;
        }
        bytes = std::make_shared<const std::string>(std::move(cipherText));
    }
    if (bytes->size() > 65507)
        return TransportResult::TooLarge;
    const udp::endpoint endpoint(destination.address, destination.port);
    const asio::ip::address from = mWildcard ? destination.localAddress : asio::ip::address();
    if ((mInBatch || mHeld) && mSocket.is_open()) {
        mOutgoing.push_back(Outgoing{std::move(bytes), endpoint, std::move(onFailure), from});
        return TransportResult::Ok;
    }
    boost::system::error_code ec;
    if (!from.is_unspecified() && from.is_v6() == endpoint.address().is_v6()) {
        if (!sendFrom(*bytes, endpoint, from, ec) && ec != asio::error::would_block && ec != asio::error::try_again) {
            SIP_WARNING("Failed (" << ec.message() << ") sending to " << endpoint);
            if (onFailure)
                asio::post(mSocket.get_executor(), std::move(onFailure));
        }
        return TransportResult::Ok;
    }
    mSocket.send_to(asio::buffer(*bytes), endpoint, 0, ec);
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
        // A failure is reported later, as the queued path does: the caller may still be
        // setting up what the handler touches.
        if (ec) {
            SIP_WARNING("Failed (" << ec.message() << ") sending to " << endpoint);
            if (onFailure)
                asio::post(mSocket.get_executor(), std::move(onFailure));
        }
        return TransportResult::Ok;
    }
    sendQueued(std::move(bytes), endpoint, std::move(onFailure));
    return TransportResult::Ok;
}

void UdpTransport::sendQueued(std::shared_ptr<const std::string> bytes, const udp::endpoint& endpoint,
                              FailureHandler onFailure)
{
    const auto* data = bytes.get();
    mSocket.async_send_to(asio::buffer(*data), endpoint,
                          [bytes = std::move(bytes), onFailure = std::move(onFailure),
                           endpoint](const boost::system::error_code& ec, std::size_t) {
                              if (!ec)
                                  return;
                              SIP_WARNING("Failed (" << ec.message() << ") sending to " << endpoint);
                              if (onFailure)
                                  onFailure();
                          });
}

void UdpTransport::releaseSends()
{
    mHeld = false;
    if (!mInBatch)
        flush();
}

void UdpTransport::flush()
{
    constexpr std::size_t kMax = 64;
    // Left uninitialised: each batch fills the slots it sends (zeroing all 64 every flush
    // cost more than building the datagrams' headers).
    std::array<mmsghdr, kMax> headers;
    std::array<iovec, kMax> vectors;
    alignas(cmsghdr) std::array<std::array<char, kControlSize>, kMax> controls;
    std::size_t next = 0;
    while (next < mOutgoing.size() && mSocket.is_open()) {
        const std::size_t count = std::min(kMax, mOutgoing.size() - next);
        for (std::size_t i = 0; i < count; ++i) {
            Outgoing& out = mOutgoing[next + i];
            vectors[i] = iovec{const_cast<char*>(out.bytes->data()), out.bytes->size()};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = out.endpoint.data();
            headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(out.endpoint.size());
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            if (!out.from.is_unspecified() && out.from.is_v6() == out.endpoint.address().is_v6()) {
                controls[i].fill(0);   // the padding after the packet info goes to the kernel too
                setSource(headers[i].msg_hdr, controls[i].data(), out.from);
            }
        }
        const int sent = ::sendmmsg(mSocket.native_handle(), headers.data(), static_cast<unsigned>(count), 0);
        if (sent > 0) {
            next += static_cast<std::size_t>(sent);
            continue;
        }
        // The first datagram of the batch did not go: queue the rest when the buffer is
        // full, else report this one's failure and go on with the next.
        const int error = errno;
        Outgoing& failed = mOutgoing[next];
        if (error == EAGAIN || error == EWOULDBLOCK) {
            for (; next < mOutgoing.size(); ++next)
                sendQueued(std::move(mOutgoing[next].bytes), mOutgoing[next].endpoint,
                           std::move(mOutgoing[next].onFailure));
            break;
        }
        if (error != EINTR) {
            SIP_WARNING("Failed (" << std::strerror(error) << ") sending to " << failed.endpoint);
            if (failed.onFailure)
                asio::post(mSocket.get_executor(), std::move(failed.onFailure));
            ++next;
        }
    }
    // The transport was closed while the batch ran: what is left cannot go.
    for (; next < mOutgoing.size(); ++next)
        if (mOutgoing[next].onFailure)
            asio::post(mSocket.get_executor(), std::move(mOutgoing[next].onFailure));
    mOutgoing.clear();
}

bool UdpTransport::sendFrom(const std::string& bytes, const udp::endpoint& endpoint, const asio::ip::address& from,
                            boost::system::error_code& ec)
{
    alignas(cmsghdr) std::array<char, kControlSize> control{};
    iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr header{};
    header.msg_name = const_cast<void*>(static_cast<const void*>(endpoint.data()));
    header.msg_namelen = static_cast<socklen_t>(endpoint.size());
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    setSource(header, control.data(), from);
    if (::sendmsg(mSocket.native_handle(), &header, 0) >= 0)
        return true;
    // A full buffer drops this datagram as UDP may; retransmissions cover it.
    ec = boost::system::error_code(errno, boost::system::system_category());
    return false;
}

TransportResult UdpTransport::sendStunRequest(const Tuple& server)
{
    std::string raw(12, '\0');
    randomBytes(raw.data(), raw.size());
    return send(std::make_shared<const std::string>(stun::bindingRequest(raw)), server, nullptr);
}

std::optional<Tuple> UdpTransport::mappedAddress() const
{
    std::lock_guard lock(mStunMutex);
    return mMapped;
}

void UdpTransport::setMappedAddress(const Tuple& mapped)
{
    std::lock_guard lock(mStunMutex);
    mMapped = mapped;
}

} // namespace sip
