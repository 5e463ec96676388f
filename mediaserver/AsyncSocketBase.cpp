#include "mediaserver/AsyncSocketBase.hpp"

#include "mediaserver/Logger.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <vector>

namespace Vantrel {

AsyncSocketBase::AsyncSocketBase(boost::asio::io_context& ioService) : mIoService(ioService) {}

AsyncSocketBase::~AsyncSocketBase() {
    if (mHandler != nullptr) {
        mHandler->onSocketDestroyed();
    }
    auto& pool = DataPool::instance();
    pool.release(mReceiveBuffer);
    for (PacketBuffer* buffer : mSendQueue) {
        pool.release(buffer);
    }
}

bool AsyncSocketBase::isClosed() const {
    std::lock_guard lock(mStateMutex);
    return mClosed;
}

void AsyncSocketBase::send(const TransportTuple& destination, std::uint16_t /*channel*/, PacketBuffer* buffer) {
    buffer->peer = destination;
    buffer->offset = 0;
    bool post = false;
    {
        std::lock_guard lock(mStateMutex);
        if (!mClosed) {
            mSendQueue.push_back(buffer);
            post = !mSending;
            buffer = nullptr;
        }
    }
    if (buffer != nullptr) {
        DataPool::instance().release(buffer);
        return;
    }
    if (post) {
        // On the socket's own thread (the relay path) the send starts at once; elsewhere it is posted.
        boost::asio::dispatch(mIoService, [self = shared_from_this()] { self->doSend(); });
    }
}

void AsyncSocketBase::receive() {
    boost::asio::post(mIoService, [self = shared_from_this()] { self->doReceive(); });
}

void AsyncSocketBase::close() {
    {
        std::lock_guard lock(mStateMutex);
        mClosed = true;
    }
    boost::asio::post(mIoService, [self = shared_from_this()] { self->transportClose(); });
}

void AsyncSocketBase::doSend() {
    std::lock_guard lock(mStateMutex);
    if (!mClosed && !mSending && !mSendQueue.empty()) {
        sendFirstQueuedData();
    }
}

void AsyncSocketBase::sendFirstQueuedData() {
    mSending = true;
    PacketBuffer* front = mSendQueue.front();
    const std::uint32_t offset = front->offset <= front->size ? front->offset : front->size;
    transportSend(front->peer, boost::asio::const_buffer(front->data.get() + offset, front->size - offset));
}

void AsyncSocketBase::handleSend(const boost::system::error_code& error) {
    if (!error) {
        onSendSuccess();
    } else {
        VT_RLOG_DEBUG("handleSend with error: " << error.category().name() << ":" << error.value());
        onSendFailure(error);
    }
    std::vector<PacketBuffer*> done;
    {
        std::lock_guard lock(mStateMutex);
        mSending = false;
        if (mClosed) {
            done.assign(mSendQueue.begin(), mSendQueue.end());
            mSendQueue.clear();
        } else if (!mSendQueue.empty()) {
            done.push_back(mSendQueue.front());
            mSendQueue.pop_front();
            if (!mSendQueue.empty()) {
                sendFirstQueuedData();
            }
        }
    }
    auto& pool = DataPool::instance();
    for (PacketBuffer* buffer : done) {
        pool.release(buffer);
    }
}

void AsyncSocketBase::doReceive() {
    {
        std::lock_guard lock(mStateMutex);
        if (mClosed) {
            return;
        }
    }
    {
        std::lock_guard lock(mReceiveMutex);
        if (mReceiving) {
            return;
        }
        mReceiving = true;
    }
    PacketBuffer* buffer = DataPool::instance().allocate();
    buffer->size = 0;
    buffer->offset = 0;
    buffer->peer = TransportTuple();
    mReceiveBuffer = buffer;
    transportReceive(buffer);
}

void AsyncSocketBase::handleReceive(const boost::system::error_code& error, std::size_t bytes) {
    {
        std::lock_guard lock(mStateMutex);
        if (mClosed) {
            return;
        }
    }
    PacketBuffer* buffer = mReceiveBuffer;
    mReceiveBuffer = nullptr;
    {
        std::lock_guard lock(mReceiveMutex);
        mReceiving = false;
    }
    boost::system::error_code result = error;
    // The socket reads with MSG_TRUNC, so a datagram longer than the block reports its
    // real length; it is refused rather than relayed cut short.
    if (!result && bytes > PacketBuffer::kCapacity) {
        result = boost::asio::error::message_size;
    }
    if (!result) {
        buffer->size = static_cast<std::uint32_t>(bytes);
        onReceiveSuccess(getSenderAddress(), getSenderPort(), buffer);
        return;
    }
    VT_RLOG_DEBUG("handleReceive with error: " << result.category().name() << ":" << result.value());
    DataPool::instance().release(buffer);
    onReceiveFailure(result);
}

AsyncUdpSocketBase::AsyncUdpSocketBase(boost::asio::io_context& ioService)
    : AsyncSocketBase(ioService), mSocket(ioService), mSenderEndpoint(boost::asio::ip::address_v4::any(), 0) {}

boost::system::error_code AsyncUdpSocketBase::bind(const boost::asio::ip::address& address, std::uint16_t port) {
    boost::system::error_code ec;
    mSocket.open(address.is_v6() ? boost::asio::ip::udp::v6() : boost::asio::ip::udp::v4(), ec);
    if (ec) {
        return ec;
    }
    boost::system::error_code ignored;
    if (address.is_v6()) {
        mSocket.set_option(boost::asio::ip::v6_only(false), ignored);
    }
    // The kernel caps these at its own limits; a refusal is not worth failing a call for.
    mSocket.set_option(boost::asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
    mSocket.set_option(boost::asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
    mSocket.bind(boost::asio::ip::udp::endpoint(address, port), ec);
    if (ec) {
        mSocket.close(ignored);
    }
    return ec;
}

void AsyncUdpSocketBase::transportSend(const TransportTuple& destination, boost::asio::const_buffer data) {
    const boost::asio::ip::udp::endpoint endpoint(destination.address(),
                                                  static_cast<std::uint16_t>(destination.port() & 0xffff));
    auto self = std::static_pointer_cast<AsyncUdpSocketBase>(shared_from_this());
    mSocket.async_send_to(boost::asio::buffer(data), endpoint, 0,
                          [self](const boost::system::error_code& ec, std::size_t) { self->handleSend(ec); });
}

void AsyncUdpSocketBase::transportReceive(PacketBuffer* buffer) {
    auto self = std::static_pointer_cast<AsyncUdpSocketBase>(shared_from_this());
    mSocket.async_receive_from(boost::asio::buffer(buffer->data.get(), PacketBuffer::kCapacity), mSenderEndpoint,
                               MSG_TRUNC, [self](const boost::system::error_code& ec, std::size_t bytes) {
                                   self->handleReceive(ec, bytes);
                               });
}

void AsyncUdpSocketBase::transportClose() {
    boost::system::error_code ignored;
    mSocket.close(ignored);
}

boost::asio::ip::address AsyncUdpSocketBase::getSenderAddress() const { return mSenderEndpoint.address(); }

std::uint16_t AsyncUdpSocketBase::getSenderPort() const { return mSenderEndpoint.port(); }

} // namespace Vantrel
