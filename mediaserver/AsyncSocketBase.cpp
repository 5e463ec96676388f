#include "mediaserver/AsyncSocketBase.hpp"

#include "mediaserver/Logger.hpp"
#include "mediaserver/UringLoop.hpp"

#include <boost/asio/error.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace Vantrel {
namespace {

boost::system::error_code lastError() { return {errno, boost::system::system_category()}; }

boost::asio::ip::address addressOf(const sockaddr_in6& source, std::uint16_t& port) {
    if (source.sin6_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(source);
        port = ntohs(v4.sin_port);
        return boost::asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
    }
    port = ntohs(source.sin6_port);
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), source.sin6_addr.s6_addr, bytes.size());
    return boost::asio::ip::address_v6(bytes, source.sin6_scope_id);
}

/// The socket address of `address`, IPv4 addresses mapped into IPv6 for an IPv6 socket.
socklen_t socketAddress(const boost::asio::ip::address& address, std::uint16_t port, bool v6, sockaddr_in6& out) {
    std::memset(&out, 0, sizeof out);
    if (!v6) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(out);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = address.is_v4() ? htonl(address.to_v4().to_uint()) : htonl(INADDR_ANY);
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            v4.sin_addr.s_addr =
                htonl(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_uint());
        }
        return sizeof(sockaddr_in);
    }
    const auto v6address = address.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped,
                                                                             address.to_v4())
                                           : address.to_v6();
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(port);
    const auto bytes = v6address.to_bytes();
    std::memcpy(out.sin6_addr.s6_addr, bytes.data(), bytes.size());
    out.sin6_scope_id = static_cast<std::uint32_t>(v6address.scope_id());
    return sizeof(sockaddr_in6);
}

} // namespace

ReceiveBatch::~ReceiveBatch() {
    auto& pool = DataPool::instance();
    for (PacketBuffer*& buffer : buffers) {
        pool.release(buffer);
        buffer = nullptr;
    }
}

void ReceiveBatch::refill() {
    auto& pool = DataPool::instance();
    for (unsigned i = 0; i < kSize; ++i) {
        if (buffers[i] == nullptr) {
            buffers[i] = pool.allocate();
        }
        vectors[i].iov_base = buffers[i]->data.get();
        vectors[i].iov_len = PacketBuffer::kCapacity;
        auto& header = headers[i].msg_hdr;
        header = msghdr{};
        header.msg_name = &sources[i];
        header.msg_namelen = sizeof(sockaddr_in6);
        header.msg_iov = &vectors[i];
        header.msg_iovlen = 1;
        headers[i].msg_len = 0;
    }
}

PacketBuffer* ReceiveBatch::take(unsigned i) {
    PacketBuffer* buffer = buffers[i];
    buffers[i] = nullptr;
    buffer->offset = 0;
    buffer->peer = TransportTuple();
    return buffer;
}

AsyncSocketBase::AsyncSocketBase(IoThreadContext& io) : mIo(io) {}

AsyncSocketBase::~AsyncSocketBase() {
    if (mHandler != nullptr) {
        mHandler->onSocketDestroyed();
    }
}

void AsyncSocketBase::send(const TransportTuple& destination, std::uint16_t /*channel*/, PacketBuffer* buffer) {
    buffer->peer = destination;
    buffer->offset = 0;
    if (!isClosed()) {
        if (UringLoop* loop = UringLoop::current(mIo)) {
            sockaddr_in6 to{};
            const socklen_t length = transportAddress(destination, to);
            if (length != 0) {
                loop->queueSend(shared_from_this(), buffer, to, length);
                return;
            }
        }
        reportSend(transportSend(destination, buffer->data.get(), buffer->size));
    }
    DataPool::instance().release(buffer);
}

void AsyncSocketBase::reportSend(const boost::system::error_code& error) {
    if (!error) {
        onSendSuccess();
    } else {
        VT_RLOG_DEBUG("handleSend with error: " << error.category().name() << ":" << error.value());
        onSendFailure(error);
    }
}

void AsyncSocketBase::deliver(const sockaddr_in6& source, PacketBuffer* buffer) {
    std::uint16_t port = 0;
    const auto address = addressOf(source, port);
    // A callback that throws loses its datagram, not the socket.
    try {
        onReceiveSuccess(address, port, buffer);
    } catch (const std::exception& e) {
        VT_RLOG_ERR("receive callback failed: " << e.what());
    }
}

void AsyncSocketBase::deliverFailure(const boost::system::error_code& error) {
    VT_RLOG_DEBUG("handleReceive with error: " << error.category().name() << ":" << error.value());
    try {
        onReceiveFailure(error);
    } catch (const std::exception& e) {
        VT_RLOG_ERR("receive callback failed: " << e.what());
    }
}

bool AsyncSocketBase::receive() {
    if (isClosed() || mSlot.load() != nullptr || mLoop.load() != nullptr) {
        return false;
    }
    if (!mIo.add(shared_from_this())) {
        return false;
    }
    // A close that ran while the socket was being added did not see it registered.
    if (isClosed()) {
        mIo.remove(*this);
    }
    return true;
}

void AsyncSocketBase::close() {
    const auto self = shared_from_this();
    mClosed.store(true);
    mIo.remove(*this);
}

AsyncUdpSocketBase::AsyncUdpSocketBase(IoThreadContext& io) : AsyncSocketBase(io) {}

AsyncUdpSocketBase::~AsyncUdpSocketBase() { closeDescriptor(); }

void AsyncUdpSocketBase::closeDescriptor() {
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

boost::system::error_code AsyncUdpSocketBase::bind(const boost::asio::ip::address& address, std::uint16_t port) {
    if (mFd >= 0) {
        return boost::asio::error::already_open;
    }
    mV6 = address.is_v6();
    const int fd = ::socket(mV6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return lastError();
    }
    const int off = 0;
    if (mV6) {
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // The kernel caps these at its own limits; a refusal is not worth failing a call for.
    const int size = kSocketBufferBytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in6 local{};
    const socklen_t length = socketAddress(address, port, mV6, local);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        const auto error = lastError();
        ::close(fd);
        return error;
    }
    mFd = fd;
    return {};
}

socklen_t AsyncUdpSocketBase::transportAddress(const TransportTuple& destination, sockaddr_in6& out) const {
    return socketAddress(destination.address(), static_cast<std::uint16_t>(destination.port() & 0xffff), mV6, out);
}

boost::system::error_code AsyncUdpSocketBase::transportSend(const TransportTuple& destination,
                                                            const std::uint8_t* data, std::size_t size) {
    sockaddr_in6 to{};
    const socklen_t length = transportAddress(destination, to);
    for (;;) {
        if (::sendto(mFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length) >=
            0) {
            return {};
        }
        if (errno != EINTR) {
            return lastError();
        }
    }
}

void AsyncUdpSocketBase::readReady(ReceiveBatch& batch) {
    // Errors reported one after the other (ICMP reports of earlier sends) are each
    // delivered; past this many in a row the socket is taken as broken for this round.
    constexpr int kErrorsInARow = 8;
    int errors = 0;
    bool erred = false;
    while (!isClosed()) {
        batch.refill();
        // MSG_TRUNC: a datagram longer than the block reports its real length, so it is
        // refused rather than relayed cut short.
        const int count = ::recvmmsg(mFd, batch.headers.data(), ReceiveBatch::kSize, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            erred = true;
            deliverFailure(lastError());
            if (++errors >= kErrorsInARow) {
                return;
            }
            continue;
        }
        errors = 0;
        for (int i = 0; i < count && !isClosed(); ++i) {
            const auto index = static_cast<unsigned>(i);
            PacketBuffer* buffer = batch.take(index);
            const auto& message = batch.headers[index];
            if ((message.msg_hdr.msg_flags & MSG_TRUNC) != 0 || message.msg_len > PacketBuffer::kCapacity) {
                DataPool::instance().release(buffer);
                deliverFailure(boost::asio::error::message_size);
                continue;
            }
            buffer->size = message.msg_len;
            deliver(batch.sources[index], buffer);
        }
        // A short batch took everything queued: a datagram queued after it raises a new
        // edge, served by another round, so no further read is needed to learn the queue is
        // empty. Once this round has seen an error it reads on until the system says
        // empty, since a batch cut short by an error may leave datagrams behind it that no
        // report announces. (ICMP reports reach these sockets only if they are connected
        // or ask for IP_RECVERR, which they never do.)
        if (count < static_cast<int>(ReceiveBatch::kSize) && !erred) {
            return;
        }
    }
}

} // namespace Vantrel
