#pragma once
#include "sip/transport/Tuple.hpp"

#include <optional>

namespace Vantrel {

/// What an account needs of a SIP transport to learn its public address: a binding
/// request sent from the transport's own socket, and the mapped address its answer left.
/// Thread: sendBindingRequest on the caller's thread (implementations hand it to the stack
/// thread); mappedAddress from any thread.
class StunProbe {
public:
    virtual ~StunProbe() = default;
    /// Only a datagram transport can carry the binding request of the account's socket.
    [[nodiscard]] virtual bool isDatagram() const = 0;
    [[nodiscard]] virtual bool sendBindingRequest(const sip::Tuple& server) = 0;
    [[nodiscard]] virtual std::optional<sip::Tuple> mappedAddress() const = 0;
};

}  // namespace Vantrel
