#pragma once
#include "sip/message/SipMessage.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstdint>
#include <optional>

namespace sip {

using TransactionId = std::uint64_t;

/// Where a response the user is told of came from.
struct ResponseOrigin {
    /// The peer it came from, with the transport and connection it came over (the flow a
    /// trunk's later requests keep). For a local answer: the destination that failed.
    Tuple source;
    /// Our own address it arrived at (on a wildcard bind: the address the peer sent to).
    /// For a local answer: the transport the request left from.
    Tuple local;
    /// Made here, not received: 408 for Timer B or F, 503 for a transport failure. RFC 3263
    /// section 4.3 fails over to the next target on these, never on a peer's 408 or 503.
    bool isLocal = false;
};

/// What the transaction layer reports to the layer above (the dialog layer or a test
/// user agent). Only transactions the user started or was given through onRequest are
/// reported: the CANCELs the layer sends and answers itself never are.
/// Thread: called on the stack thread.
class TransactionUser {
public:
    virtual ~TransactionUser() = default;
    /// A new request (not a retransmission) opened server transaction `id`. ACK and
    /// CANCEL never come here. `source` is the peer's flow; `local` our address it came to.
    /// The user may keep the request by moving it away (no copy of every header); a user
    /// that throws must leave it whole, for the 500 the layer answers then.
    virtual void onRequest(TransactionId id, SipMessage&& request, const Tuple& source, const Tuple& local) = 0;
    /// A response for client transaction `id`. Timeouts arrive as a local 408, transport
    /// failures as a local 503 (RFC 3261 sections 8.1.3.1 and 17.1.4), origin.isLocal set.
    virtual void onResponse(TransactionId id, const SipMessage& response, const ResponseOrigin& origin) = 0;
    /// An ACK for a 2xx (its own end-to-end request, RFC 3261 section 13.2.2.4).
    virtual void onAck(const SipMessage& ack, const Tuple& source, const Tuple& local) = 0;
    /// A CANCEL matched server INVITE transaction `inviteId`; the CANCEL has been
    /// answered 200 already, the INVITE still waits for the user's final answer (487).
    virtual void onCancel(TransactionId inviteId, const SipMessage& cancel) = 0;
    /// No ACK came for a non-2xx final answer (Timer H), or none within 64*T1 for a 2xx
    /// (RFC 3261 section 13.3.1.4), on every transport.
    virtual void onAckTimeout(TransactionId id) { (void)id; }
    virtual void onTerminated(TransactionId id) { (void)id; }
    /// A stream flow (TCP, TLS, WS, WSS connection) closed (RFC 5626 section 4.4).
    virtual void onFlowClosed(const Tuple& flow) { (void)flow; }
    /// A keep-alive was answered on a flow (RFC 5626 section 4.4.1): a CRLF pong on a
    /// stream (mapped empty) or a STUN binding response on UDP (mapped: the address the
    /// peer saw; a change means the NAT binding moved).
    virtual void onFlowAlive(const Tuple& flow, const std::optional<Tuple>& mapped) { (void)flow, (void)mapped; }
};

} // namespace sip
