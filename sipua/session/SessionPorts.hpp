#pragma once
#include "sipua/ports/PortRange.hpp"
#include "sipua/sdp/DialogConnection.hpp"

namespace Vantrel {

/// Takes the call's audio and (when asked) video port pairs from the pools, the RTCP port
/// being RTP + 1 where the pools give none; false, with nothing kept, when a pair is missing.
/// What the call manager's `allocateMediaPorts` does before its sockets and STUN binding.
/// Thread: under the call manager's lock (as the pools).
[[nodiscard]] bool takeMediaPorts(PortRange& pools, DialogConnection& connection, bool audio, bool video);

/// Gives the call's pairs back (`endSession`) and clears them, so a second call gives nothing twice.
void returnMediaPorts(PortRange& pools, DialogConnection& connection);

}  // namespace Vantrel
