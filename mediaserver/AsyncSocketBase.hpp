#pragma once

#include "mediaserver/DataPool.hpp"
#include "mediaserver/IoThreadContext.hpp"
#include "mediaserver/TransportTuple.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <memory>

namespace Vantrel {

/// Told when a socket goes away. Not used by the relay's own channels.
class AsyncSocketBaseHandler {
public:
    virtual ~AsyncSocketBaseHandler() = default;
    virtual void onSocketDestroyed() = 0;
};

/// The receive state of one I/O thread: a batch of pooled buffers that one recvmmsg
/// fills. Buffers are taken from the pool of the thread that refills it and handed over
/// to the receive callback one by one. Thread: one thread only.
struct ReceiveBatch {
    static constexpr unsigned kSize = 16;

    ReceiveBatch() = default;
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    /// Gives every slot a buffer and readies the message headers.
    void refill();
    /// The buffer of slot i, which the batch no longer holds.
    PacketBuffer* take(unsigned i);

    std::array<PacketBuffer*, kSize> buffers{};
    std::array<mmsghdr, kSize> headers{};
    std::array<iovec, kSize> vectors{};
    std::array<sockaddr_in6, kSize> sources{};
};

/// Transport-neutral core of an asynchronous datagram socket of the relay: datagrams
/// are delivered from the I/O threads (IoThreadContext), never two of one socket at once
/// and in the order they arrived. A send made on an io_uring I/O thread is queued on that
/// thread's ring and leaves with its next submission, in the order of the sends; any other
/// send goes out at once from the calling thread.
/// Must be owned by a shared pointer before `receive`: the I/O context then holds a
/// reference until the socket is closed.
/// Thread: `send`, `receive`, `close` and `isClosed` from any thread; the receive
/// callbacks on an I/O thread, one at a time per socket; the send callbacks on the thread
/// that sent.
class AsyncSocketBase : public std::enable_shared_from_this<AsyncSocketBase> {
public:
    explicit AsyncSocketBase(IoThreadContext& io);
    virtual ~AsyncSocketBase();
    AsyncSocketBase(const AsyncSocketBase&) = delete;
    AsyncSocketBase& operator=(const AsyncSocketBase&) = delete;

    void setHandler(AsyncSocketBaseHandler* handler) { mHandler = handler; }
    /// Sockets given the same non-zero key before `receive` are served by the same I/O
    /// thread on the io_uring back end (the channels of one call share their state and
    /// their thread); key 0 takes the threads in turn.
    void setIoAffinity(std::uint32_t key) { mIoAffinity = key; }

    /// Sends the buffer's bytes to `destination` and gives the buffer back to the pool once
    /// sent. The channel number has no effect on the datagram. A datagram the system
    /// does not take (socket buffer full, no route) is dropped and reported through
    /// `onSendFailure`; on a closed socket nothing is sent.
    void send(const TransportTuple& destination, std::uint16_t channel, PacketBuffer* buffer);
    /// Starts the delivery of received datagrams; false when closed or refused.
    bool receive();
    /// Ends the delivery: once it has returned, the serving I/O thread starts at most the
    /// one callback it was about to start. The serving thread, or this
    /// call when none serves it, takes the socket out of the I/O context; the descriptor
    /// closes with the last reference.
    void close();
    [[nodiscard]] bool isClosed() const { return mClosed.load(std::memory_order_acquire); }
    [[nodiscard]] virtual int descriptor() const = 0;

protected:
    /// Ownership of the buffer passes to the callee.
    virtual void onReceiveSuccess(const boost::asio::ip::address& address, std::uint16_t port,
                                  PacketBuffer* buffer) = 0;
    virtual void onReceiveFailure(const boost::system::error_code& error) = 0;
    virtual void onSendSuccess() = 0;
    virtual void onSendFailure(const boost::system::error_code& error) = 0;

    [[nodiscard]] virtual boost::system::error_code transportSend(const TransportTuple& destination,
                                                                  const std::uint8_t* data, std::size_t size) = 0;
    /// The system's form of `destination` for this socket; 0 when it has none (the send
    /// then cannot be queued on an I/O ring).
    [[nodiscard]] virtual socklen_t transportAddress(const TransportTuple& destination, sockaddr_in6& out) const = 0;
    /// Reads every datagram waiting and delivers each; on the I/O thread serving it.
    virtual void readReady(ReceiveBatch& batch) = 0;

    /// Hands one received datagram to `onReceiveSuccess`; on the I/O thread serving it.
    void deliver(const sockaddr_in6& source, PacketBuffer* buffer);
    void deliverFailure(const boost::system::error_code& error);

private:
    friend class IoThreadContext;
    friend class UringLoop;

    /// The outcome of a send, to `onSendSuccess` or `onSendFailure`.
    void reportSend(const boost::system::error_code& error);

    IoThreadContext& mIo;
    std::atomic<bool> mClosed{false};
    std::atomic<IoThreadContext::Slot*> mSlot{nullptr};  ///< epoll back end: its registration
    std::atomic<UringLoop*> mLoop{nullptr};             ///< io_uring back end: the loop watching it
    AsyncSocketBaseHandler* mHandler = nullptr;
    std::uint32_t mIoAffinity = 0;
};

/// UDP form of the socket layer: a non-blocking socket read with recvmmsg.
class AsyncUdpSocketBase : public AsyncSocketBase {
public:
    static constexpr int kSocketBufferBytes = 1966050;

    explicit AsyncUdpSocketBase(IoThreadContext& io);
    ~AsyncUdpSocketBase() override;

    /// Opens (dual-stack for IPv6) and binds. SO_REUSEADDR is deliberately not set:
    /// two relays must never share a media port.
    [[nodiscard]] boost::system::error_code bind(const boost::asio::ip::address& address, std::uint16_t port);
    [[nodiscard]] int descriptor() const override { return mFd; }

protected:
    [[nodiscard]] boost::system::error_code transportSend(const TransportTuple& destination, const std::uint8_t* data,
                                                          std::size_t size) override;
    [[nodiscard]] socklen_t transportAddress(const TransportTuple& destination, sockaddr_in6& out) const override;
    void readReady(ReceiveBatch& batch) override;
    /// Closes the operating-system socket now rather than in this class's destructor, for
    /// a subclass whose members must find the port unbound; from its destructor only, when
    /// nothing else refers to the socket.
    void closeDescriptor();

private:
    int mFd = -1;
    bool mV6 = false;
};

} // namespace Vantrel
