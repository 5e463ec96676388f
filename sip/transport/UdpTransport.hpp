#pragma once
#include "sip/transport/Transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace sip {

/// SIP over UDP: one socket, one receive at a time. Before a datagram reaches the stack
/// it goes through the cipher (encrypted transports), the keep-alive filter ("\r\n\r\n"),
/// the interceptor hook and the STUN server (binding requests answered, responses
/// remembered as the mapped address).
/// Thread: stack thread; mappedAddress() may be read from any thread (guarded by mStunMutex).
class UdpTransport final : public Transport, public std::enable_shared_from_this<UdpTransport> {
public:
    UdpTransport(boost::asio::io_context& io, TransportSettings settings, TransportSink& sink,
                 const TransportHooks& hooks, std::uint32_t id);
    [[nodiscard]] TransportResult open();
    TransportResult send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                         FailureHandler onFailure) override;
    void close() override;

    /// Sends a STUN binding request to a server; the answer sets the mapped address.
    TransportResult sendStunRequest(const Tuple& server);
    [[nodiscard]] std::optional<Tuple> mappedAddress() const;
    void setMappedAddress(const Tuple& mapped);

private:
    void receive();
    void handleDatagram(std::string_view datagram, const Tuple& source);

    boost::asio::ip::udp::socket mSocket;
    boost::asio::ip::udp::endpoint mSender;
    std::array<char, 65536> mBuffer{};
    mutable std::mutex mStunMutex;
    std::optional<Tuple> mMapped;
};

} // namespace sip
