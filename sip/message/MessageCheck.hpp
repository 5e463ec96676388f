#pragma once
#include "sip/message/MessageParser.hpp"
#include "sip/message/SipMessage.hpp"

namespace sip {

/// Semantic checks after parsing (RFC 3261 sections 8.1.1, 8.2 and 20). A request that
/// fails gets `status` (400) with `reason` as reason phrase; a response that fails is
/// dropped (status 0). A message that passed is marked (SipMessage::passedCheck) and not
/// checked again to that depth. Thread: stateless.
[[nodiscard]] ParseResult checkMessage(const SipMessage& msg, CheckDepth depth = CheckDepth::Basic);

} // namespace sip
