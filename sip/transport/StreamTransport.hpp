#pragma once
#include "sip/transport/Transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>

#include <map>
#include <memory>

namespace sip {

class StreamConnectionBase;

/// SIP over TCP or TLS: a listening socket and its connections, accepted or opened on
/// demand when a request goes to an address with no connection yet. Messages are framed
/// by Content-Length; a connection that sends garbage or an oversized message is closed.
/// A CRLFCRLF ping gets a CRLF pong (RFC 5626 section 3.5.1).
/// Thread: stack thread only. Owns its connections (shared with their pending handlers).
class StreamTransport final : public Transport, public std::enable_shared_from_this<StreamTransport> {
public:
    StreamTransport(boost::asio::io_context& io, TransportSettings settings, TransportSink& sink,
                    const TransportHooks& hooks, std::uint32_t id);
    ~StreamTransport() override;
    [[nodiscard]] TransportResult open();
    TransportResult send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                         FailureHandler onFailure) override;
    void close() override;
    [[nodiscard]] std::size_t connectionCount() const noexcept override { return mConnections.size(); }

    // Called by connections.
    void onMessage(std::shared_ptr<const std::string> bytes, const Tuple& source);
    void onClosed(std::uint64_t connectionId, const Tuple& remote);
    [[nodiscard]] std::uint64_t nextConnectionId() noexcept { return ++mLastConnectionId; }

private:
    void accept();
    [[nodiscard]] TransportResult setUpTls();
    std::shared_ptr<StreamConnectionBase> makeConnection(boost::asio::ip::tcp::socket socket, bool outgoing);

    boost::asio::io_context& mIo;
    boost::asio::ip::tcp::acceptor mAcceptor;
    std::unique_ptr<boost::asio::ssl::context> mServerTls;
    std::unique_ptr<boost::asio::ssl::context> mClientTls;
    std::map<std::uint64_t, std::shared_ptr<StreamConnectionBase>> mConnections;
    std::uint64_t mLastConnectionId = 0;
    bool mClosed = false;
};

} // namespace sip
