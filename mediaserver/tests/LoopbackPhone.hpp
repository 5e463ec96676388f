#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include <poll.h>

namespace Vantrel::test {

/// A phone on loopback: a plain blocking IPv4 UDP socket.
class Phone {
public:
    /// On `port`, or on one the system picks.
    explicit Phone(std::uint16_t port = 0)
        : mSocket(mIo, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port)) {}

    [[nodiscard]] std::uint16_t port() const { return mSocket.local_endpoint().port(); }

    void send(std::uint16_t toPort, const std::vector<std::uint8_t>& bytes) {
        mSocket.send_to(boost::asio::buffer(bytes),
                        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), toPort));
    }
    void sendTag(std::uint16_t toPort, std::uint32_t tag) { send(toPort, tagged(tag)); }

    /// Next datagram within the deadline.
    std::optional<std::vector<std::uint8_t>> receive(int timeoutMs = 3000) {
        pollfd fd{mSocket.native_handle(), POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(8192);
        boost::asio::ip::udp::endpoint from;
        const auto n = mSocket.receive_from(boost::asio::buffer(bytes), from);
        mLastSourcePort = from.port();
        bytes.resize(n);
        return bytes;
    }
    std::optional<std::uint32_t> receiveTag(int timeoutMs = 3000) {
        auto bytes = receive(timeoutMs);
        if (!bytes || bytes->size() < 16) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>((*bytes)[12]) << 24 | static_cast<std::uint32_t>((*bytes)[13]) << 16 |
               static_cast<std::uint32_t>((*bytes)[14]) << 8 | (*bytes)[15];
    }
    [[nodiscard]] bool hasPending() {
        pollfd fd{mSocket.native_handle(), POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }
    [[nodiscard]] std::uint16_t lastSourcePort() const { return mLastSourcePort; }

    /// A 20-byte RTP-like datagram carrying `tag` after the header.
    static std::vector<std::uint8_t> tagged(std::uint32_t tag) {
        std::vector<std::uint8_t> bytes(20, 0);
        bytes[0] = 0x80;
        bytes[12] = static_cast<std::uint8_t>(tag >> 24);
        bytes[13] = static_cast<std::uint8_t>(tag >> 16);
        bytes[14] = static_cast<std::uint8_t>(tag >> 8);
        bytes[15] = static_cast<std::uint8_t>(tag);
        return bytes;
    }

private:
    boost::asio::io_context mIo;
    boost::asio::ip::udp::socket mSocket;
    std::uint16_t mLastSourcePort = 0;
};

} // namespace Vantrel::test
