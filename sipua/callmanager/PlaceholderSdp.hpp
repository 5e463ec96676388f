#pragma once
#include "sip/message/SdpContents.hpp"
#include "sip/util/Random.hpp"

#include <string>

namespace Vantrel {

/// The description that stands in when a session's own offer cannot be built (sent with
/// the address "0.0.0.0"): origin user "-" with a random session id and version, session
/// name "-", an IP4 connection to the address, time 0 0, and no media.
void buildPlaceholderSdp(sip::SdpContents& sdp, const std::string& address,
                         sip::Random& random = sip::DefaultRandom::instance());

} // namespace Vantrel
