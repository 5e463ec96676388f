#pragma once
#include "sip/message/SdpContents.hpp"

#include <cstdint>

namespace Vantrel {

/// Media direction codes of the library.
inline constexpr std::int32_t kNoMedium = -1;
inline constexpr std::int32_t kSendRecv = 0;
inline constexpr std::int32_t kSendOnly = 1;
inline constexpr std::int32_t kRecvOnly = 2;
inline constexpr std::int32_t kInactive = 3;

/// The remote direction of a media description and the local direction that answers it
/// (RFC 3264 section 6.1): sendonly is answered recvonly and the other way round. The first
/// of sendrecv, sendonly, recvonly and inactive found on the description decides, else
/// the first found at session level (RFC 4566 section 6: it applies to every description
/// without its own; hold is often written there); without any both stay as they were.
void parseMediaDirection(const sip::SdpContents& sdp, const sip::SdpContents::Media& medium,
                         std::int32_t& remoteDirection, std::int32_t& localDirection);

}  // namespace Vantrel
