#pragma once

#include "restgateway/TimingWheel.hpp"
#include "restgateway/netlib/HttpConnection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace netlib::detail {

class PlainConnection;
/// Bounds the waits of plain connections: the head, a reply the client does
/// not take, and the drain before a lingering close.
using ConnectionWheel = Vantrel::TimingWheel<PlainConnection>;

/// One plain HTTP client connection carrying one request. It works the accepted
/// non-blocking descriptor with direct system calls: a request that is already
/// there when the connection is accepted is read, answered and closed without
/// the event loop ever seeing the descriptor. Only when a read or a write
/// would block is the descriptor handed to the event loop (as a socket) to
/// wait for readiness, and only then is the wait bounded on the connection wheel.
/// The reply is written from the thread that closes the session.
/// Thread: any thread; every field below mMutex is guarded by it, and no call
/// leaves the class (listener, body callback) while it is held.
class PlainConnection : public Connection, public std::enable_shared_from_this<PlainConnection> {
public:
    using IoPtr = std::shared_ptr<boost::asio::io_context>;

    /// Takes ownership of `fd`, an accepted non-blocking TCP socket of
    /// `protocol`. `source` is the client's address, ":" and port. The
    /// connection keeps `io` alive: a session may hold it after the server
    /// has stopped.
    PlainConnection(IoPtr io, int fd, boost::asio::ip::tcp protocol, std::string source,
                    ConnectionListener& listener, ConnectionLimits limits, std::shared_ptr<ConnectionWheel> wheel);
    ~PlainConnection() override;

    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    /// Reads the request head as far as it has arrived; on the calling thread
    /// when it is complete, the listener gets it at once.
    void start();

    [[nodiscard]] bool isOpen() const override { return mOpen.load(); }
    void readBody(BodyCallback callback) override;
    void sendAndClose(std::string reply) override;
    void abort() override;

private:
    enum class Phase : std::uint8_t { Head, Handling, Body, Writing, Draining, Closed };

    /// What is left to do once the lock is released: hand the head to the
    /// listener, or report the body.
    struct After {
        std::optional<RequestHead> head;
        BodyCallback body;
        bool bodyOk = false;
        std::string bodyText;
    };

    /// Runs `work` under mMutex, then what it left in its After.
    template <typename Step>
    void step(Step&& work);
    void readHeadLocked(After& after);
    void readBodyLocked(After& after);
    void refuseLocked(int status, const char* text, After& after);
    void startWritingLocked(std::string reply, After& after);
    void writeLocked(After& after);
    void finishLocked(After& after);
    void drainLocked(After& after);
    void closeLocked(After& after);
    /// Has the event loop wait until the descriptor is readable or writable;
    /// `bounded` puts the wait under the connection wheel.
    void waitLocked(bool forWrite, bool bounded, After& after);
    void onReady(boost::system::error_code ec, bool forWrite);
    void onExpired(std::uint32_t generation);
    void runAfter(After& after);

    IoPtr mIo; // first: destroyed after the socket that uses it
    ConnectionListener& mListener;
    const ConnectionLimits mLimits;
    const std::shared_ptr<ConnectionWheel> mWheel;
    const std::string mSource;
    const boost::asio::ip::tcp mProtocol;
    std::atomic<bool> mOpen{true};

    std::mutex mMutex;
    int mFd;
    /// Made the first time the descriptor has to wait; it then owns mFd.
    std::unique_ptr<boost::asio::ip::tcp::socket> mSocket;
    Phase mPhase = Phase::Head;
    /// Counts bounded waits; a wheel expiry for an older one is stale.
    std::uint32_t mGeneration = 0;
    bool mReadArmed = false;  // a read wait is pending
    bool mWriteArmed = false; // a write wait is pending
    bool mHeadBounded = false;
    bool mDrainBounded = false;
    /// A reply went out before the body was read.
    bool mBodyAbandoned = false;
    /// The last read took everything the kernel held.
    bool mDrained = false;
    std::size_t mDrainedBytes = 0;
    boost::beast::flat_buffer mBuffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> mParser;
    BodyCallback mBodyCallback;
    std::string mReply;
    std::size_t mWritten = 0;
};

} // namespace netlib::detail
