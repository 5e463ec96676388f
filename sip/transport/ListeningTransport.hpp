#pragma once
#include "sip/transport/Transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>

#include <deque>
#include <map>
#include <memory>

namespace sip {

class ListeningTransport;

/// One connection of a connection-oriented transport: the queue of messages waiting to be
/// written (one write at a time) and the closing; the socket work is the derived class's.
/// Thread: stack thread only.
class ConnectionBase {
public:
    ConnectionBase(ListeningTransport& owner, std::uint64_t id);
    virtual ~ConnectionBase() = default;
    /// Starts the handshakes (TLS, WebSocket) and reading; outgoing ones connect first.
    virtual void start(const boost::asio::ip::tcp::endpoint* connectTo) = 0;
    void write(std::shared_ptr<const std::string> bytes, Transport::FailureHandler onFailure);
    /// Closes the socket, fails what is still queued and tells the owner; once only.
    void close();
    [[nodiscard]] const Tuple& remote() const noexcept { return mRemote; }
    [[nodiscard]] std::chrono::steady_clock::time_point lastActivity() const noexcept { return mLastActivity; }

protected:
    /// Bytes came or went: the connection is not idle.
    void touch() noexcept { mLastActivity = std::chrono::steady_clock::now(); }
    /// Writes front() of the queue; the completion calls written() or fail().
    virtual void writeFront() = 0;
    virtual void closeSocket() = 0;
    /// Handshakes done: queued messages may go.
    void ready();
    void written();
    void fail(const char* what, const boost::system::error_code& ec);
    [[nodiscard]] const std::string& front() const { return *mQueue.front().bytes; }
    [[nodiscard]] bool closed() const noexcept { return mClosed; }

    ListeningTransport& mOwner;
    Tuple mRemote;
    boost::asio::ip::address mLocalAddress;   // this end of the connection, once connected

private:
    struct Pending {
        std::shared_ptr<const std::string> bytes;
        Transport::FailureHandler onFailure;
    };
    std::deque<Pending> mQueue;
    std::chrono::steady_clock::time_point mLastActivity = std::chrono::steady_clock::now();
    bool mReady = false;
    bool mClosed = false;
};

/// What TCP, TLS, WS and WSS share: a listening socket, the connection limit, the table
/// of connections (accepted, or opened on demand where the protocol allows it) and the
/// choice of connection for each message sent.
/// Thread: stack thread only. Owns its connections (shared with their pending handlers).
class ListeningTransport : public Transport, public std::enable_shared_from_this<ListeningTransport> {
public:
    ~ListeningTransport() override;
    [[nodiscard]] TransportResult open();
    TransportResult send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                         FailureHandler onFailure) override;
    void close() override;
    [[nodiscard]] std::size_t connectionCount() const noexcept override { return mConnections.size(); }
    [[nodiscard]] bool hasFlow(const Tuple& destination) const noexcept override
    {
        return mConnections.count(destination.connectionId) > 0;
    }
    TransportResult addTlsDomain(const TlsDomainSettings& domain) override;
    TransportResult removeTlsDomain(std::string_view domain) override;

    // Called by connections.
    /// `arrivedAt`: the connection's own address (on a wildcard bind the one the peer reached).
    void onMessage(std::shared_ptr<const std::string> bytes, const Tuple& source, bool whole,
                   const boost::asio::ip::address& arrivedAt);
    void onClosed(std::uint64_t connectionId, const Tuple& remote);
    void onPong(const Tuple& remote) { mSink.onFlowAlive(remote, std::nullopt); }

protected:
    ListeningTransport(boost::asio::io_context& io, TransportSettings settings, TransportSink& sink,
                       const TransportHooks& hooks, std::uint32_t id);
    /// Protocol set-up before listening (TLS contexts); Ok when there is none.
    [[nodiscard]] virtual TransportResult setUp() = 0;
    [[nodiscard]] virtual std::shared_ptr<ConnectionBase> makeConnection(boost::asio::ip::tcp::socket socket,
                                                                         std::uint64_t id,
                                                                 const Tuple* destination) = 0;
    /// Whether a message to an address without a connection may open one.
    [[nodiscard]] virtual bool opensConnections() const noexcept = 0;
    /// The TLS server context of the listener's own domain (from the settings), with the
    /// SNI callback that switches a handshake to another domain's context; the contexts of
    /// the settings' other domains are made too.
    [[nodiscard]] TransportResult makeServerTls(std::unique_ptr<boost::asio::ssl::context>& out);

    boost::asio::io_context& mIo;

private:
    void accept();
    /// OpenSSL's servername callback: moves the handshake to the named domain's context.
    static int onServerName(SSL* ssl, int* alert, void* self);
    /// Closes connections idle for longer than the setting; re-arms itself.
    void sweep();

    boost::asio::ip::tcp::acceptor mAcceptor;
    std::map<std::string, std::unique_ptr<boost::asio::ssl::context>> mDomainTls;   // lower-case domain
    std::map<std::uint64_t, std::shared_ptr<ConnectionBase>> mConnections;
    boost::asio::steady_timer mSweep;
    std::uint64_t mLastConnectionId = 0;
    bool mClosed = false;
};

} // namespace sip
