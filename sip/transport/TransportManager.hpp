#pragma once
#include "sip/message/SipMessage.hpp"
#include "sip/transport/FlowToken.hpp"
#include "sip/transport/Transport.hpp"
#include "sip/transport/UdpTransport.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sip {

/// Receive-side counters; read from any thread.
struct TransportCounters {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> malformed{0};
    std::atomic<std::uint64_t> answeredMalformed{0};
    std::atomic<std::uint64_t> sent{0};
};

/// The stack's transports, added and removed at run time, and the receive pipeline in
/// front of the transaction layer: parse, check, answer what is malformed (400 or 505
/// with the reason), stamp received/rport on requests (RFC 3261 section 18.2.1,
/// RFC 3581), log, hand on. On the send side it chooses the transport, runs the
/// decorator hook and the logging hook, encodes and sends.
/// Thread: stack thread only (the io_context's); counters() from any thread.
class TransportManager final : public TransportSink {
public:
    using MessageHandler = std::function<void(SipMessage&& msg, const Tuple& source, const Tuple& local)>;
    using ClosedHandler = std::function<void(const Tuple& remote)>;
    using FlowAliveHandler = std::function<void(const Tuple& flow, const std::optional<Tuple>& mapped)>;

    explicit TransportManager(boost::asio::io_context& io);
    ~TransportManager() override;
    TransportManager(const TransportManager&) = delete;
    TransportManager& operator=(const TransportManager&) = delete;

    [[nodiscard]] TransportHooks& hooks() noexcept { return mHooks; }
    void setMessageHandler(MessageHandler handler) { mHandler = std::move(handler); }
    void setClosedHandler(ClosedHandler handler) { mClosedHandler = std::move(handler); }
    /// Keep-alive answers per flow: CRLF pongs on streams, STUN binding responses on UDP.
    void setFlowAliveHandler(FlowAliveHandler handler) { mFlowAliveHandler = std::move(handler); }

    /// Opens a transport; its id (and the port actually bound) go to `opened`.
    [[nodiscard]] TransportResult addTransport(const TransportSettings& settings, Tuple* opened = nullptr);
    [[nodiscard]] TransportResult removeTransport(std::uint32_t id);
    [[nodiscard]] std::vector<Tuple> transports() const;
    /// Serves one more domain's certificate on a TLS or WSS listener (chosen by the
    /// client's server name), or replaces it; and stops serving it.
    [[nodiscard]] TransportResult addTlsDomain(std::uint32_t id, const TlsDomainSettings& domain);
    [[nodiscard]] TransportResult removeTlsDomain(std::uint32_t id, std::string_view domain);
    [[nodiscard]] UdpTransport* udpTransport(std::uint32_t id) const;
    /// Open connections over all stream transports.
    [[nodiscard]] std::size_t connectionCount() const noexcept;

    /// The local tuple a message to destination would leave from, as Via, Contact and
    /// Record-Route should name it: the transport's advertised address when it has one;
    /// on a wildcard bind the address a datagram arrived at (destination.localAddress) or
    /// else the source the system routes from to that destination; the bound one otherwise.
    [[nodiscard]] bool localFor(const Tuple& destination, Tuple& local) const;
    /// Sets (or with nullopt clears) the address and port a transport advertises, e.g. the
    /// mapped address STUN found (RFC 5389); port 0 keeps the bound port.
    [[nodiscard]] TransportResult setAdvertised(std::uint32_t id, std::optional<Tuple> advertised);
    /// Sends a message; the encoded bytes go to `encoded` so that retransmissions can
    /// reuse them through sendRaw.
    [[nodiscard]] TransportResult send(SipMessage msg, const Tuple& destination,
                                       Transport::FailureHandler onFailure = {},
                                       std::shared_ptr<const std::string>* encoded = nullptr);
    /// The same for a message the caller keeps (a client transaction's request): encoded
    /// as it stands, copied only when a decorator hook must change what leaves.
    [[nodiscard]] TransportResult sendKept(const SipMessage& msg, const Tuple& destination,
                                           Transport::FailureHandler onFailure = {},
                                           std::shared_ptr<const std::string>* encoded = nullptr);
    /// Sends bytes again (retransmissions); the logging hook sees them as such.
    [[nodiscard]] TransportResult sendRaw(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                                          Transport::FailureHandler onFailure = {});
    /// Holds the datagrams sent from here until the matching releaseSends(), which sends
    /// them together (one sendmmsg per UDP transport, in order): for work that sends many
    /// messages in one go, such as a fan-out of NOTIFYs. Calls nest.
    void holdSends();
    void releaseSends();
    /// RFC 5626: sends over the flow a token names (from FlowTokens::make or the user part
    /// of a routeUri): NotFound when the token is not ours or was changed (answer 403),
    /// FlowFailed when its connection or transport is gone (answer 430); never opens a
    /// new connection.
    [[nodiscard]] TransportResult sendOnFlow(SipMessage msg, std::string_view token,
                                             Transport::FailureHandler onFailure = {});
    /// Whether a message can still leave over the flow a tuple names (its transport, and on
    /// streams its connection, still open).
    [[nodiscard]] bool hasFlow(const Tuple& flow) const;
    /// The key that signs this stack's flow tokens.
    [[nodiscard]] const FlowTokens& flowTokens() const noexcept { return mFlowTokens; }

    /// A CRLFCRLF keep-alive (RFC 5626 section 3.5.1).
    [[nodiscard]] TransportResult sendKeepAlive(const Tuple& destination);
    /// A STUN binding request over a UDP flow (RFC 5626 section 4.4.2); the answer comes
    /// to the flow-alive handler with the mapped address.
    [[nodiscard]] TransportResult sendStunKeepAlive(const Tuple& destination);

    /// Where responses to a request received from source go (RFC 3261 section 18.2.2,
    /// RFC 3581): the same connection on streams; on UDP the source address, and the
    /// source port when rport was asked for, else the sent-by port.
    [[nodiscard]] static Tuple responseDestination(const SipMessage& request, const Tuple& source);

    [[nodiscard]] const TransportCounters& counters() const noexcept { return mCounters; }

    void onMessageBytes(std::shared_ptr<const std::string> bytes, bool datagram, const Tuple& source,
                        const Tuple& local) override;
    void onConnectionClosed(const Tuple& remote) override;
    void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped) override;

private:
    [[nodiscard]] Transport* select(const Tuple& destination) const;
    /// localFor() for a transport already selected.
    [[nodiscard]] Tuple sourceFor(const Transport& transport, const Tuple& destination) const;
    /// The source address the system uses towards an address (a connected UDP socket's
    /// own address), cached.
    [[nodiscard]] boost::asio::ip::address routeSource(const boost::asio::ip::address& to) const;
    void stampVia(SipMessage& msg, const Tuple& source) const;
    /// Encodes msg (decorated already, when a decorator is set), logs and sends it.
    [[nodiscard]] TransportResult encodeAndSend(Transport& transport, const SipMessage& msg, const Tuple& source,
                                                const Tuple& destination, Transport::FailureHandler onFailure,
                                                std::shared_ptr<const std::string>* encoded);

    boost::asio::io_context& mIo;
    TransportHooks mHooks;
    MessageHandler mHandler;
    ClosedHandler mClosedHandler;
    FlowAliveHandler mFlowAliveHandler;
    std::map<std::uint32_t, std::shared_ptr<Transport>> mTransports;
    std::uint32_t mLastId = 0;
    int mHoldDepth = 0;
    TransportCounters mCounters;
    FlowTokens mFlowTokens;
    mutable std::map<boost::asio::ip::address, boost::asio::ip::address> mRouteSources;
};

/// Holds the manager's sends for as long as it lives (holdSends/releaseSends), so that an
/// exception on the way cannot leave them held.
class SendBatch {
public:
    explicit SendBatch(TransportManager& transports) : mTransports(transports) { mTransports.holdSends(); }
    ~SendBatch() { mTransports.releaseSends(); }
    SendBatch(const SendBatch&) = delete;
    SendBatch& operator=(const SendBatch&) = delete;

private:
    TransportManager& mTransports;
};

} // namespace sip
