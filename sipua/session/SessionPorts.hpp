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

/// Gives back and clears the pairs of the media named only (a medium a re-offer drops
/// keeps its line with port 0, and its pair goes back to the pools at once).
void returnMediumPorts(PortRange& pools, DialogConnection& connection, bool audio, bool video);

}  // namespace Vantrel
