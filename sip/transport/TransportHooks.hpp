#pragma once
#include "sip/transport/Tuple.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace sip {

class SipMessage;

/// Enciphers and deciphers whole UDP datagrams (a transport that must never carry plain
/// SIP). Either function returns false to drop the datagram.
struct DatagramCipher {
    std::function<bool(std::string_view plain, std::string& out)> encrypt;
    std::function<bool(std::string_view received, std::string& out)> decrypt;
};

/// Runs on every outgoing message after the transport and source address are chosen and
/// before encoding (Via sent-by, Contact rewriting, custom headers).
using MessageDecorator = std::function<void(SipMessage& msg, const Tuple& source, const Tuple& destination)>;
/// Whether the decorator would change this message. A message its sender keeps (a client
/// transaction's request) is copied for the decorator only when this says yes or is unset.
using DecorationCheck = std::function<bool(const SipMessage& msg, const Tuple& source, const Tuple& destination)>;

/// Sees every message in and out. `retransmit` gets the raw bytes sent again.
struct MessageLogger {
    std::function<void(const Tuple& source, const Tuple& destination, const SipMessage& msg)> outbound;
    std::function<void(const Tuple& source, const Tuple& destination, std::string_view bytes)> outboundRetransmit;
    std::function<void(const Tuple& source, const Tuple& destination, const SipMessage& msg)> inbound;
};

/// Looks at each UDP datagram before the stack does; returns true to consume it
/// (custom NAT discovery replies and the like).
using DatagramInterceptor = std::function<bool(std::string_view datagram, const Tuple& source, const Tuple& local)>;

/// The hooks of one transport manager. Thread: set before the transports run; read on the
/// stack thread only.
struct TransportHooks {
    DatagramCipher cipher;                 // applied to UDP transports with `encrypted` set
    MessageDecorator decorator;
    DecorationCheck decorates;             // optional, beside the decorator
    MessageLogger logger;
    DatagramInterceptor interceptor;
};

} // namespace sip
