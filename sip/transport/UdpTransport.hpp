#pragma once
#include "sip/transport/Transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sip {

/// SIP over UDP: one socket. Each wake-up takes one datagram through Asio and then as many
/// as are queued, up to a bound, with recvmmsg(2), so that a busy socket costs one system
/// call per batch rather than a receive and a poll per datagram; what the stack sends while
/// it handles a batch (or between holdSends() and releaseSends()) leaves together with
/// sendmmsg(2) when the batch is done. Before a datagram reaches the stack
/// it goes through the cipher (encrypted transports), the keep-alive filter ("\r\n\r\n"),
/// the interceptor hook and the STUN server (binding requests answered, responses
/// remembered as the mapped address). Bound to a wildcard address it learns with
/// IP_PKTINFO which of our addresses each datagram arrived at, reports that as the local
/// tuple and answers from it, so that a peer sees its answers come from where it sent.
/// Thread: stack thread; mappedAddress() may be read from any thread (guarded by mStunMutex).
class UdpTransport final : public Transport, public std::enable_shared_from_this<UdpTransport> {
public:
    UdpTransport(boost::asio::io_context& io, TransportSettings settings, TransportSink& sink,
                 const TransportHooks& hooks, std::uint32_t id);
    [[nodiscard]] TransportResult open();
    TransportResult send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                         FailureHandler onFailure) override;
    void close() override;
    /// Holds what is sent from here until releaseSends(), which sends it all with
    /// sendmmsg(2): for work that sends many datagrams in one turn of the loop.
    void holdSends() noexcept { mHeld = true; }
    void releaseSends();

    /// Sends a STUN binding request to a server; the answer sets the mapped address.
    TransportResult sendStunRequest(const Tuple& server);
    [[nodiscard]] std::optional<Tuple> mappedAddress() const;
    void setMappedAddress(const Tuple& mapped);

private:
    void receive();
    /// Takes what is queued on the socket without waiting, in batches.
    void drain();
    void handleDatagram(std::string_view datagram, const Tuple& source, const Tuple& local);
    /// Sends what was held back during a batch, in order.
    void flush();
    void sendQueued(std::shared_ptr<const std::string> bytes, const boost::asio::ip::udp::endpoint& endpoint,
                    FailureHandler onFailure);
    /// One datagram from a given local address (IP_PKTINFO); false when it must wait.
    bool sendFrom(const std::string& bytes, const boost::asio::ip::udp::endpoint& endpoint,
                  const boost::asio::ip::address& from, boost::system::error_code& ec);

    struct Outgoing {
        std::shared_ptr<const std::string> bytes;
        boost::asio::ip::udp::endpoint endpoint;
        FailureHandler onFailure;
        boost::asio::ip::address from;   // wildcard binds: the source address to use
    };

    static constexpr std::size_t kSlotSize = 65536;   // any datagram fits
    static constexpr std::size_t kSlots = 16;         // datagrams per recvmmsg
    static constexpr int kDrainRounds = 8;            // batches per wake-up before others get the loop

    boost::asio::ip::udp::socket mSocket;
    bool mWildcard = false;                           // bound to 0.0.0.0 or ::: IP_PKTINFO in use
    std::unique_ptr<char[]> mBuffer;                  // kSlots slots of kSlotSize; pages touched only as used
    bool mInBatch = false;                            // a receive batch runs: sends wait in mOutgoing for flush()
    bool mHeld = false;                               // holdSends(): the same until releaseSends()
    std::vector<Outgoing> mOutgoing;
    mutable std::mutex mStunMutex;
    std::optional<Tuple> mMapped;
};

} // namespace sip
