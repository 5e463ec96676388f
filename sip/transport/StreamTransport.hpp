#pragma once
#include "sip/transport/ListeningTransport.hpp"

namespace sip {

/// SIP over TCP or TLS: connections are accepted, or opened on demand when a message goes
/// to an address with no connection yet. Messages are framed by Content-Length; a
/// connection that sends garbage or an oversized message is closed. A CRLFCRLF ping gets a
/// CRLF pong (RFC 5626 section 3.5.1). Thread: stack thread only.
class StreamTransport final : public ListeningTransport {
public:
    StreamTransport(boost::asio::io_context& io, TransportSettings settings, TransportSink& sink,
                    const TransportHooks& hooks, std::uint32_t id);

private:
    [[nodiscard]] TransportResult setUp() override;
    [[nodiscard]] std::shared_ptr<ConnectionBase> makeConnection(boost::asio::ip::tcp::socket socket, std::uint64_t id,
                                                                 const Tuple* destination) override;
    [[nodiscard]] bool opensConnections() const noexcept override { return true; }

    std::unique_ptr<boost::asio::ssl::context> mServerTls;
    std::unique_ptr<boost::asio::ssl::context> mClientTls;
};

} // namespace sip
