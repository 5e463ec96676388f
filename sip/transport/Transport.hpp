#pragma once
#include "sip/transport/TransportHooks.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sip {

/// Results of the transport layer's calls; the values are part of the contract.
enum class [[nodiscard]] TransportResult : int {
    Ok = 0,
    NoTransport = 1,      // nothing open for that protocol and address family
    BindFailed = 2,       // address in use or not local
    TlsSetupFailed = 3,   // certificate, key or CA files rejected
    TooLarge = 4,
    NoConnection = 5,     // a response for a connection that is gone
    NotFound = 6,
    InvalidSettings = 7,
    FlowFailed = 8,       // RFC 5626: the flow a token names is gone (answer 430)
};
[[nodiscard]] std::string_view toString(TransportResult result) noexcept;

enum class TlsVerifyMode : unsigned char { None, Optional, Required };

/// The certificate one TLS domain presents, and how it checks clients. A TLS or WSS
/// listener serves its own domain (the one of its settings) and any number of others
/// besides; the client's server name (SNI, RFC 6066) picks the domain, and a client that
/// names none or an unknown one gets the listener's own.
struct TlsDomainSettings {
    std::string domain;                          // compared without regard to case
    std::string certificateFile;                 // PEM chain
    std::string privateKeyFile;                  // PEM
    std::string privateKeyPassword;
    std::string caFile;                          // PEM of trusted roots for client certificates
    TlsVerifyMode verifyClients = TlsVerifyMode::None;
};

/// What to open. Addresses are literal IPv4 or IPv6 addresses ("0.0.0.0", "::1").
struct TransportSettings {
    TransportType type = TransportType::Udp;
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;                      // 0: any free port
    std::size_t maxMessageSize = 65535;          // larger messages are refused
    std::size_t maxConnections = 1024;           // stream transports: more are refused
    std::chrono::milliseconds idleTimeout{0};    // stream transports: close connections quiet this long (0: never)
    bool encrypted = false;                      // UDP: every datagram goes through the cipher hook
    int receiveBufferSize = 0;                   // UDP: SO_RCVBUF in bytes (0: the system's default)
    bool reusePort = false;                      // UDP: SO_REUSEPORT, so that several stacks share one port
                                                 // (the kernel spreads the senders over them by address)
    // TLS and WSS:
    std::string domain;                          // the domain this certificate serves
    std::string certificateFile;                 // PEM chain
    std::string privateKeyFile;                  // PEM
    std::string privateKeyPassword;
    std::string caFile;                          // PEM of trusted roots (peer verification)
    TlsVerifyMode verifyClients = TlsVerifyMode::None;
    bool verifyServers = false;                  // outgoing connections check the server certificate
    // What Via, Contact and Record-Route say instead of the bound address (a public
    // address before a NAT, or one found by STUN); empty: the bound address, or on a
    // wildcard bind the source address the system picks for each destination.
    std::string advertisedAddress;
    std::uint16_t advertisedPort = 0;            // 0: the bound port
    std::vector<TlsDomainSettings> otherDomains; // more domains on the same listener, chosen by SNI
};

/// Where transports hand what they receive. Implemented by TransportManager.
class TransportSink {
public:
    virtual ~TransportSink() = default;
    /// One complete message (datagram, or one framed stream message).
    virtual void onMessageBytes(std::shared_ptr<const std::string> bytes, bool datagram, const Tuple& source,
                                const Tuple& local) = 0;
    virtual void onConnectionClosed(const Tuple& remote) = 0;
    /// A keep-alive answer on a flow: a CRLF pong on a stream (mapped empty), a STUN
    /// binding response on UDP (mapped: the address the peer saw).
    virtual void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped) = 0;
};

/// One listening transport. Thread: stack thread only (the io_context it was made on).
class Transport {
public:
    using FailureHandler = std::function<void()>;
    virtual ~Transport() = default;
    [[nodiscard]] std::uint32_t id() const noexcept { return mLocal.transportId; }
    [[nodiscard]] const Tuple& local() const noexcept { return mLocal; }
    [[nodiscard]] const TransportSettings& settings() const noexcept { return mSettings; }
    /// The address and port to advertise, when one is set (settings or setAdvertised).
    [[nodiscard]] const std::optional<Tuple>& advertised() const noexcept { return mAdvertised; }
    void setAdvertised(std::optional<Tuple> advertised) { mAdvertised = std::move(advertised); }
    /// Sends bytes; failures found later (connect refused, write error) call onFailure.
    virtual TransportResult send(std::shared_ptr<const std::string> bytes, const Tuple& destination,
                                 FailureHandler onFailure) = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual std::size_t connectionCount() const noexcept { return 0; }
    /// Whether a message to destination can leave over the flow it names (RFC 5626): on
    /// streams the connection must still be open; datagrams always can.
    [[nodiscard]] virtual bool hasFlow(const Tuple& destination) const noexcept
    {
        (void)destination;
        return true;
    }
    /// TLS and WSS listeners: serve one more domain (or replace its certificate), or stop
    /// serving it. Others answer NoTransport.
    [[nodiscard]] virtual TransportResult addTlsDomain(const TlsDomainSettings& domain)
    {
        (void)domain;
        return TransportResult::NoTransport;
    }
    [[nodiscard]] virtual TransportResult removeTlsDomain(std::string_view domain)
    {
        (void)domain;
        return TransportResult::NoTransport;
    }

protected:
    Transport(TransportSettings settings, TransportSink& sink, const TransportHooks& hooks)
        : mSettings(std::move(settings)), mSink(sink), mHooks(hooks)
    {
    }
    TransportSettings mSettings;
    TransportSink& mSink;
    const TransportHooks& mHooks;
    Tuple mLocal;
    std::optional<Tuple> mAdvertised;
};

} // namespace sip
