#pragma once

#include "pbx/media/RtpRelayAllocationsContainer.hpp"
#include "sip/message/SdpContents.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VantPBX {

/// Relay kinds a leg asks for.
inline constexpr int kStandardRelay = 1;
inline constexpr int kPageRelay = 2;
/// Routing class of a call that touches no trunk; such legs need no first packet.
inline constexpr int kInternalRouteClass = 3;

/// What the SDP rewriting needs of a call leg. `allocations` is created on the first
/// rewrite and shared by legs that replace one another.
struct RelayLeg {
    std::shared_ptr<RtpRelayAllocationsContainer> allocations;
    int relayKind = kStandardRelay;
    std::int64_t callNumber = 0;
    int routeClass = kInternalRouteClass;
    /// The local address the call's request arrived on: named in the SDP when the relay
    /// has no public address of its own (the PBX's address settings left empty).
    std::string localAddress;
};

/// A medium the relay leaves alone: port 0, or "inactive" on it or at session level.
[[nodiscard]] bool isMediumInactive(const sip::SdpContents& sdp, const sip::SdpContents::Media& medium);

/// An audio stream on hold: sendonly or inactive (on it or at session level), its
/// effective connection address 0.0.0.0, or port 0.
[[nodiscard]] bool isHoldSdp(const sip::SdpContents& sdp);

/// The media replaceSdp would point at the relay, as (media name in lower case, the
/// address and port the SDP names for it).
[[nodiscard]] std::vector<std::pair<std::string, RelaySocket>> activeMedia(const sip::SdpContents& sdp);

/// Points the relay port that `leg`'s rewritten SDPs name for medium `key` (the port the
/// other side's party sends to) at `remote`: that party was replaced (music on hold, and
/// back) while the old one may go on sending. Nothing when the leg holds no such medium or
/// `remote` is no usable address.
void repointRelay(const RelayLeg& leg, RelayAllocator& allocator, const std::string& key, const RelaySocket& remote);

/// Takes the leg's allocation for one medium and fills `entry`; false when no relay
/// could give one.
[[nodiscard]] bool allocateRelay(RelayLeg& leg, RelayAllocator& allocator, const std::string& key,
                                 const RelaySocket& remote, RTPRelayAllocation& entry);

/// Rewrites an SDP the leg's user agent produced so that every active medium points at
/// the leg's relay allocation, and drops the media's "rtcp" attributes (RFC 3605: the
/// relay's RTCP port is the RTP port + 1). 0 on success and when no allocation could be
/// had (the SDP is then left as it was); 400 when an active medium has no connection
/// address (nothing rewritten).
[[nodiscard]] int replaceSdp(RelayLeg& leg, RelayAllocator& allocator, sip::SdpContents& sdp);

} // namespace VantPBX
