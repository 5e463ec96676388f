#pragma once
#include "sipua/codecs/VantVideoCodec.hpp"
#include "sipua/sdp/SdpFormats.hpp"

#include "sip/message/SdpContents.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace Vantrel {

/// The negotiated video codecs, in the remote order: for each remote format the first
/// local one that matches (H.263 type 34 by number; H.264, VP8 and H.263-1998 by name; no
/// clock-rate test). H.264 reads the remote parameters, H.263 merges the picture sizes with
/// the local fmtp; VP8 keeps no fmtp. At most `maxCodecs` are made. `videoNack` is set (never
/// cleared) when the first "rtcp-fb" of both descriptions asks for "nack".
[[nodiscard]] std::vector<std::unique_ptr<VantVideoCodec>> matchVideoCodecs(bool& videoNack,
                                                                           const sip::SdpContents::Media& local,
                                                                           const sip::SdpContents::Media& remote,
                                                                           std::size_t maxCodecs);

}  // namespace Vantrel
