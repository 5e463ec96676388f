#pragma once

#include "sip/message/SipMessage.hpp"

namespace VantPBX {

/// Removes "100rel" from Supported and Require of an INVITE the PBX sends.
void without100rel(sip::SipMessage& invite);

} // namespace VantPBX
