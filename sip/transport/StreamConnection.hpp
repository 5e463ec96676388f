#pragma once
#include "sip/transport/Transport.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <memory>
#include <string>

namespace sip {

class StreamTransport;

/// One TCP or TLS connection of a StreamTransport. Thread: stack thread only.
class StreamConnectionBase {
public:
    virtual ~StreamConnectionBase() = default;
    /// Starts the TLS handshake (if any) and reading; outgoing ones connect first.
    virtual void start(const boost::asio::ip::tcp::endpoint* connectTo) = 0;
    virtual void write(std::shared_ptr<const std::string> bytes, Transport::FailureHandler onFailure) = 0;
    virtual void close() = 0;
    [[nodiscard]] const Tuple& remote() const noexcept { return mRemote; }

protected:
    Tuple mRemote;
};

} // namespace sip
