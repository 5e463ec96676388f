#pragma once
#include "sip/message/SipMessage.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstdint>

namespace sip {

using TransactionId = std::uint64_t;

/// What the transaction layer reports to the layer above (the dialog layer or a test
/// user agent). Thread: called on the stack thread.
class TransactionUser {
public:
    virtual ~TransactionUser() = default;
    /// A new request (not a retransmission) opened server transaction `id`. ACK and
    /// CANCEL never come here.
    virtual void onRequest(TransactionId id, const SipMessage& request, const Tuple& source) = 0;
    /// A response for client transaction `id`. Timeouts arrive as a local 408, transport
    /// failures as a local 503 (RFC 3261 sections 8.1.3.1 and 17.1.4).
    virtual void onResponse(TransactionId id, const SipMessage& response) = 0;
    /// An ACK for a 2xx (its own end-to-end request, RFC 3261 section 13.2.2.4).
    virtual void onAck(const SipMessage& ack, const Tuple& source) = 0;
    /// A CANCEL matched server INVITE transaction `inviteId`; the CANCEL has been
    /// answered 200 already, the INVITE still waits for the user's final answer (487).
    virtual void onCancel(TransactionId inviteId, const SipMessage& cancel) = 0;
    /// No ACK came for a non-2xx final answer (Timer H), or none for a 2xx the layer
    /// retransmitted.
    virtual void onAckTimeout(TransactionId id) { (void)id; }
    virtual void onTerminated(TransactionId id) { (void)id; }
};

} // namespace sip
