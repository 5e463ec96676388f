#pragma once
#include "sipua/codecs/VantAudioCodec.hpp"
#include "sipua/codecs/VantVideoCodec.hpp"

#include "sip/message/SdpContents.hpp"

#include <optional>
#include <string_view>

namespace Vantrel {

/// How the library writes one codec id into SDP: its rtpmap name and clock rate, and
/// its payload type when that is fixed by RFC 3551 (else -1: dynamic).
struct SdpCodecName {
    int codecId;
    std::string_view name;
    int clockRate;
    int staticPayloadType;
};

/// None for ids that are never written (the raw video format 113, unknown ids).
[[nodiscard]] std::optional<SdpCodecName> sdpCodecName(int codecId);

/// Where the codec's lines come from: an offer lists the capability table's entries (their
/// own payload types, fmtp encoded from the parameters), an answer or re-offer the call's
/// negotiated codecs (the remote payload type, which becomes the local one as well, and
/// the fmtp text as the remote side wrote it).
enum class CodecSource { Capabilities, Negotiated };

/// Appends the codec's payload type to the media line and its rtpmap and fmtp
/// attributes; false (nothing written) for an id without SDP name.
bool writeAudioCodec(sip::SdpContents::Media& medium, VantAudioCodec& codec, CodecSource source);
bool writeVideoCodec(sip::SdpContents::Media& medium, VantVideoCodec& codec, CodecSource source);

}  // namespace Vantrel
