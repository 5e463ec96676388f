#pragma once

#include "mediaserver/DataPool.hpp"
#include "mediaserver/TransportTuple.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace Vantrel {

/// Told when a socket goes away. Not used by the relay's own channels.
class AsyncSocketBaseHandler {
public:
    virtual ~AsyncSocketBaseHandler() = default;
    virtual void onSocketDestroyed() = 0;
};

/// Transport-neutral core of an asynchronous datagram socket: a send queue with at most
/// one send in flight, at most one receive in flight, and a closed state. Must be owned
/// by a shared pointer before any operation starts: posted calls and outstanding I/O
/// hold a reference. Every socket operation runs on the thread of its I/O context;
/// `send`, `receive` and `close` may be called from any thread and only post.
/// Thread: mStateMutex guards mClosed, mSending and mSendQueue; mReceiveMutex guards
/// mReceiving; the two are never held together. Callbacks run with neither held.
class AsyncSocketBase : public std::enable_shared_from_this<AsyncSocketBase> {
public:
    explicit AsyncSocketBase(boost::asio::io_context& ioService);
    virtual ~AsyncSocketBase();
    AsyncSocketBase(const AsyncSocketBase&) = delete;
    AsyncSocketBase& operator=(const AsyncSocketBase&) = delete;

    void setHandler(AsyncSocketBaseHandler* handler) { mHandler = handler; }

    /// Queues the buffer for `destination` and owns it from here on. The channel number
    /// has no effect on the datagram. A buffer given to a closed socket is released.
    void send(const TransportTuple& destination, std::uint16_t channel, PacketBuffer* buffer);
    /// Arms the next receive from the socket's own thread.
    void receive();
    /// Marks the socket closed and closes it on its own thread; outstanding I/O ends
    /// with no receive callback.
    void close();
    [[nodiscard]] bool isClosed() const;
    [[nodiscard]] boost::asio::io_context& ioService() { return mIoService; }

protected:
    /// Arms one receive (no effect while one is in flight or after close). Runs on the
    /// I/O thread; subclasses call it from their callbacks.
    void doReceive();

    virtual void onReceiveSuccess(const boost::asio::ip::address& address, std::uint16_t port,
                                  PacketBuffer* buffer) = 0;
    virtual void onReceiveFailure(const boost::system::error_code& error) = 0;
    virtual void onSendSuccess() = 0;
    virtual void onSendFailure(const boost::system::error_code& error) = 0;

    virtual void transportSend(const TransportTuple& destination, boost::asio::const_buffer data) = 0;
    virtual void transportReceive(PacketBuffer* buffer) = 0;
    virtual void transportClose() = 0;
    [[nodiscard]] virtual boost::asio::ip::address getSenderAddress() const = 0;
    [[nodiscard]] virtual std::uint16_t getSenderPort() const = 0;

    void handleSend(const boost::system::error_code& error);
    void handleReceive(const boost::system::error_code& error, std::size_t bytes);

private:
    void doSend();
    void sendFirstQueuedData();

    boost::asio::io_context& mIoService;
    PacketBuffer* mReceiveBuffer = nullptr;
    bool mSending = false;
    bool mReceiving = false;
    bool mClosed = false;
    AsyncSocketBaseHandler* mHandler = nullptr;
    std::deque<PacketBuffer*> mSendQueue;
    mutable std::recursive_mutex mStateMutex;
    std::recursive_mutex mReceiveMutex;
};

/// UDP form of the socket layer over Boost.Asio.
class AsyncUdpSocketBase : public AsyncSocketBase {
public:
    static constexpr int kSocketBufferBytes = 1966050;

    explicit AsyncUdpSocketBase(boost::asio::io_context& ioService);

    /// Opens (dual-stack for IPv6) and binds. SO_REUSEADDR is deliberately not set:
    /// two relays must never share a media port.
    [[nodiscard]] boost::system::error_code bind(const boost::asio::ip::address& address, std::uint16_t port);
    [[nodiscard]] int getSocketDescriptor() { return mSocket.native_handle(); }

protected:
    void transportSend(const TransportTuple& destination, boost::asio::const_buffer data) override;
    void transportReceive(PacketBuffer* buffer) override;
    void transportClose() override;
    [[nodiscard]] boost::asio::ip::address getSenderAddress() const override;
    [[nodiscard]] std::uint16_t getSenderPort() const override;

private:
    boost::asio::ip::udp::socket mSocket;
    boost::asio::ip::udp::endpoint mSenderEndpoint;
};

} // namespace Vantrel
