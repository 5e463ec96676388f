#pragma once

#include "sip/transport/TransportHooks.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace VantPBX {

/// The text the PBX logs for one SIP message in or out: the opening marker line, the
/// direction ("OUTBOUND", "OUTBOUND(retransmit)", "INBOUND") with source and destination,
/// the message, the closing marker.
[[nodiscard]] std::string sipMessageLogText(std::string_view direction, const sip::Tuple& source,
                                            const sip::Tuple& destination, std::string_view message);

/// The stack's message logger that writes every SIP message in and out, each as one
/// line of `write`, when `enable_sip_message_log` is on. Thread: the stack thread.
[[nodiscard]] sip::MessageLogger sipMessageLogger(std::function<void(const std::string&)> write);

} // namespace VantPBX
