#pragma once

#include "sip/message/SipMessage.hpp"
#include "sip/transport/Tuple.hpp"

#include <cstdint>
#include <string>

namespace VantPBX {

/// Where a received request came from, as our transport stamped it on the topmost Via
/// (RFC 3261 section 18.2.1 "received", RFC 3581 "rport"): the stamp is written from the
/// packet's source whenever the sent-by host differs from it, so a Via naming another
/// host (ours, say) never passes for the source. The port is known only when the client
/// asked for rport; otherwise it is the sent-by port, which only a sender on that very
/// address can choose.
struct RequestSource {
    std::string ip;          // address text, IPv6 without brackets; empty: no Via
    std::uint16_t port = 0;
    std::string transport;   // the Via's transport, upper case

    [[nodiscard]] static RequestSource of(const sip::SipMessage& request);
    /// Where the transport received the request from (its own view of the packet, which no
    /// header can change); the Via's stamp when the transport named none.
    [[nodiscard]] static RequestSource of(const sip::SipMessage& request, const sip::Tuple& received);
};

} // namespace VantPBX
