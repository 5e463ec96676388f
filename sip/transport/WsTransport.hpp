#pragma once
#include "sip/transport/ListeningTransport.hpp"

namespace sip {

/// SIP over WebSocket (RFC 7118), plain (WS) or over TLS (WSS), server side: browsers
/// and phones connect to it, offering the "sip" subprotocol; each WebSocket message
/// carries one SIP message. Responses and in-dialog requests go back over the connection
/// the peer opened; the transport opens no connections. Thread: stack thread only.
class WsTransport final : public ListeningTransport {
public:
    WsTransport(boost::asio::io_context& io, TransportSettings settings, TransportSink& sink,
                const TransportHooks& hooks, std::uint32_t id);

private:
    [[nodiscard]] TransportResult setUp() override;
    [[nodiscard]] std::shared_ptr<ConnectionBase> makeConnection(boost::asio::ip::tcp::socket socket, std::uint64_t id,
                                                                 const Tuple* destination) override;
    [[nodiscard]] bool opensConnections() const noexcept override { return false; }

    std::unique_ptr<boost::asio::ssl::context> mTls;
};

} // namespace sip
