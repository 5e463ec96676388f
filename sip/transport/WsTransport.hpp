#pragma once
#include "sip/transport/Transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>

#include <map>
#include <memory>

namespace sip {

class WsConnectionBase;

/// SIP over WebSocket (RFC 7118), plain (WS) or over TLS (WSS), server side: browsers
/// and phones connect to it, offering the "sip" subprotocol; each WebSocket message
/// carries one SIP message. Responses and in-dialog requests go back over the connection
/// the peer opened (its Tuple's connectionId); the transport opens no connections.
/// Thread: stack thread only. Owns its connections.
class WsTransport final : public Transport, public std::enable_shared_from_this<WsTransport> {
public:
    WsTransport(boost::asio::io_context& io, TransportSettings settings, TransportSink& sink,
                const TransportHooks& hooks, std::uint32_t id);
    ~WsTransport() override;
    [[nodiscard]] TransportResult open();
    TransportResult send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                         FailureHandler onFailure) override;
    void close() override;
    [[nodiscard]] std::size_t connectionCount() const noexcept override { return mConnections.size(); }

    void onMessage(std::shared_ptr<const std::string> bytes, const Tuple& source);
    void onClosed(std::uint64_t connectionId, const Tuple& remote);

private:
    void accept();

    boost::asio::ip::tcp::acceptor mAcceptor;
    std::unique_ptr<boost::asio::ssl::context> mTls;
    std::map<std::uint64_t, std::shared_ptr<WsConnectionBase>> mConnections;
    std::uint64_t mLastConnectionId = 0;
    bool mClosed = false;
};

} // namespace sip
