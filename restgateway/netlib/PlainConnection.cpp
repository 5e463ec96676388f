#include "restgateway/netlib/PlainConnection.hpp"

#include "common/log/Logger.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace netlib::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

/// Bytes a closing connection reads and discards from a client that keeps
/// sending, before it gives up and closes regardless.
constexpr std::size_t kDrainLimit = 1024 * 1024;

boost::system::error_code lastError()
{
    return {errno, boost::system::system_category()};
}

/// A synchronous read stream over a non-blocking descriptor. A read that would
/// block fails with would_block, so a Beast read stops there and resumes once
/// the descriptor is readable again, its parser and buffer as they were.
class NonBlockingReader {
public:
    NonBlockingReader(int fd, bool& drained) : mFd(fd), mDrained(drained) {}

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec)
    {
        ec = {};
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            const asio::mutable_buffer buffer = *it;
            if (buffer.size() == 0)
                continue;
            for (;;) {
                const ssize_t n = ::recv(mFd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    // Fewer bytes than asked for: the kernel held no more.
                    mDrained = static_cast<std::size_t>(n) < buffer.size();
                    return static_cast<std::size_t>(n);
                }
                if (n == 0) {
                    ec = asio::error::eof;
                    return 0;
                }
                if (errno != EINTR) {
                    ec = lastError();
                    return 0;
                }
            }
        }
        return 0;
    }

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers)
    {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

private:
    int mFd;
    bool& mDrained;
};

bool wouldBlock(const boost::system::error_code& ec)
{
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

} // namespace

PlainConnection::PlainConnection(IoPtr io, int fd, asio::ip::tcp protocol, std::string source,
                                 ConnectionListener& listener, ConnectionLimits limits,
                                 std::shared_ptr<ConnectionWheel> wheel)
    : mIo(std::move(io)), mListener(listener), mLimits(limits), mWheel(std::move(wheel)),
      mSource(std::move(source)), mProtocol(protocol), mFd(fd)
{
}

PlainConnection::~PlainConnection()
{
    // A socket made for waiting owns the descriptor and closes it itself.
    if (!mSocket && mFd >= 0)
        ::close(mFd);
}

template <typename Step>
void PlainConnection::step(Step&& work)
{
    After after;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        work(after);
    }
    runAfter(after);
}

void PlainConnection::start()
{
    step([this](After& after) { readHeadLocked(after); });
}

void PlainConnection::readHeadLocked(After& after)
{
    if (mPhase != Phase::Head)
        return;
    if (!mParser) {
        mParser.emplace();
        mParser->header_limit(mLimits.headerLimit);
        mParser->body_limit(mLimits.bodyLimit);
    }
    NonBlockingReader reader(mFd, mDrained);
    beast::error_code ec;
    http::read_header(reader, mBuffer, *mParser, ec);
    if (wouldBlock(ec)) {
        // The head is bounded once, from its first wait on.
        waitLocked(false, !mHeadBounded, after);
        mHeadBounded = true;
        return;
    }
    if (ec) {
        const HeadRefusal refusal = refusalFor(ec);
        if (refusal.status == 0)
            closeLocked(after);
        else
            refuseLocked(refusal.status, refusal.text, after);
        return;
    }
    // From here on the session time-out of the layer above bounds the exchange.
    mPhase = Phase::Handling;
    after.head = makeRequestHead(mSource, *mParser);
}

void PlainConnection::readBody(BodyCallback callback)
{
    step([this, &callback](After& after) {
        if (mPhase != Phase::Handling || !mParser) {
            after.body = std::move(callback);
            return;
        }
        mBodyCallback = std::move(callback);
        mPhase = Phase::Body;
        readBodyLocked(after);
    });
}

void PlainConnection::readBodyLocked(After& after)
{
    NonBlockingReader reader(mFd, mDrained);
    beast::error_code ec;
    http::read(reader, mBuffer, *mParser, ec);
    if (wouldBlock(ec)) {
        // Unbounded here: the session time-out answers a body that is too slow.
        waitLocked(false, false, after);
        return;
    }
    after.body = std::move(mBodyCallback);
    mBodyCallback = nullptr;
    if (ec == http::error::body_limit) {
        refuseLocked(413, "Payload Too Large", after);
        return;
    }
    if (ec) {
        // The peer left or the socket failed: stop here, never read again.
        VT_LOG_ERROR << "read data error : " << ec.message();
        closeLocked(after);
        return;
    }
    mPhase = Phase::Handling;
    after.bodyOk = true;
    after.bodyText = mParser->release().body();
}

void PlainConnection::sendAndClose(std::string reply)
{
    step([this, &reply](After& after) {
        if (mPhase == Phase::Writing || mPhase == Phase::Draining || mPhase == Phase::Closed)
            return;
        if (mPhase == Phase::Body) {
            // The reply overtook the request (time-out while the body arrives):
            // the body is never read, and the connection closes after the reply.
            mBodyAbandoned = true;
            after.body = std::move(mBodyCallback);
            mBodyCallback = nullptr;
        }
        startWritingLocked(std::move(reply), after);
    });
}

void PlainConnection::refuseLocked(int status, const char* text, After& after)
{
    startWritingLocked(refusalReply(status, text), after);
}

void PlainConnection::startWritingLocked(std::string reply, After& after)
{
    mPhase = Phase::Writing;
    mOpen.store(false);
    mReply = std::move(reply);
    mWritten = 0;
    writeLocked(after);
}

void PlainConnection::writeLocked(After& after)
{
    while (mWritten < mReply.size()) {
        const ssize_t n = ::send(mFd, mReply.data() + mWritten, mReply.size() - mWritten, MSG_NOSIGNAL);
        if (n >= 0) {
            mWritten += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitLocked(true, true, after);
            return;
        }
        VT_LOG_ERROR << "write data error : " << lastError().message();
        closeLocked(after);
        return;
    }
    finishLocked(after);
}

void PlainConnection::finishLocked(After& after)
{
    if (mBodyAbandoned || !mParser || !mParser->is_done() || mBuffer.size() != 0) {
        // Bytes of the client's may still come: half-close and drain them, so
        // that closing with unread bytes does not reset the reply away.
        ::shutdown(mFd, SHUT_WR);
        mPhase = Phase::Draining;
        drainLocked(after);
        return;
    }
    if (!mDrained) {
        // The whole request was read; a read that finds nothing waiting
        // shows nothing follows it.
        char probe = 0;
        const ssize_t n = ::recv(mFd, &probe, 1, MSG_PEEK);
        if (n > 0) {
            ::shutdown(mFd, SHUT_WR);
            mPhase = Phase::Draining;
            drainLocked(after);
            return;
        }
    }
    // Nothing of the client's is left unread, so closing sends a plain FIN
    // after the reply: no lingering and no separate shutdown.
    closeLocked(after);
}

void PlainConnection::drainLocked(After& after)
{
    std::array<char, 4096> scratch;
    for (;;) {
        const ssize_t n = ::recv(mFd, scratch.data(), scratch.size(), 0);
        if (n > 0) {
            mDrainedBytes += static_cast<std::size_t>(n);
            if (mDrainedBytes > kDrainLimit)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitLocked(false, !mDrainBounded, after);
            mDrainBounded = true;
            return;
        }
        break; // the client closed too, or the socket failed
    }
    closeLocked(after);
}

void PlainConnection::abort()
{
    step([this](After& after) { closeLocked(after); });
}

void PlainConnection::closeLocked(After& after)
{
    mOpen.store(false);
    if (mBodyCallback) {
        after.body = std::move(mBodyCallback);
        mBodyCallback = nullptr;
        after.bodyOk = false;
    }
    if (mPhase == Phase::Closed)
        return;
    mPhase = Phase::Closed;
    boost::system::error_code ignored;
    if (mSocket) {
        // Closing also ends a pending wait, whose handler then finds the
        // connection closed.
        mSocket->close(ignored);
    } else if (mFd >= 0) {
        ::close(mFd);
    }
    mFd = -1;
}

void PlainConnection::waitLocked(bool forWrite, bool bounded, After& after)
{
    // Work given to an ended event loop would never run and would keep this
    // connection and the event loop alive through each other.
    if (mIo->stopped()) {
        closeLocked(after);
        return;
    }
    if (!mSocket) {
        mSocket = std::make_unique<asio::ip::tcp::socket>(*mIo);
        boost::system::error_code ec;
        mSocket->assign(mProtocol, mFd, ec);
        if (ec) {
            VT_LOG_ERROR << "connection wait failed : " << ec.message();
            mSocket.reset();
            closeLocked(after);
            return;
        }
    }
    auto self = shared_from_this();
    // One wait per direction: a read wait left from the body serves the drain.
    bool& armed = forWrite ? mWriteArmed : mReadArmed;
    if (!armed) {
        armed = true;
        mSocket->async_wait(forWrite ? asio::socket_base::wait_write : asio::socket_base::wait_read,
                            [self, forWrite](boost::system::error_code ec) { self->onReady(ec, forWrite); });
    }
    if (bounded) {
        const std::uint32_t generation = ++mGeneration;
        (void)mWheel->add(self, [generation](const std::shared_ptr<PlainConnection>& connection) {
            connection->onExpired(generation);
        });
    }
}

void PlainConnection::onReady(boost::system::error_code ec, bool forWrite)
{
    step([this, ec, forWrite](After& after) {
        (forWrite ? mWriteArmed : mReadArmed) = false;
        // A wait of the other direction outlived the step it was made for.
        const bool expected = mPhase == Phase::Writing ? forWrite : !forWrite;
        if (mPhase == Phase::Closed || mPhase == Phase::Handling || !expected)
            return;
        if (ec) {
            closeLocked(after);
            return;
        }
        switch (mPhase) {
        case Phase::Head: readHeadLocked(after); break;
        case Phase::Body: readBodyLocked(after); break;
        case Phase::Writing: writeLocked(after); break;
        case Phase::Draining: drainLocked(after); break;
        case Phase::Handling:
        case Phase::Closed: break;
        }
    });
}

void PlainConnection::onExpired(std::uint32_t generation)
{
    step([this, generation](After& after) {
        // Only the waits this connection bounds itself end here; the layer
        // above times out the handling and the body.
        if (generation != mGeneration || mPhase == Phase::Handling || mPhase == Phase::Body)
            return;
        closeLocked(after);
    });
}

void PlainConnection::runAfter(After& after)
{
    if (after.head)
        mListener.onRequestHead(shared_from_this(), std::move(*after.head));
    if (after.body)
        after.body(after.bodyOk, std::move(after.bodyText));
}

} // namespace netlib::detail
