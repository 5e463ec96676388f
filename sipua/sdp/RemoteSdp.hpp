#pragma once
#include "sipua/sdp/DialogConnection.hpp"
#include "sipua/sdp/DialogSdp.hpp"
#include "sipua/sdp/LocalSdp.hpp"

#include "sip/message/SdpContents.hpp"

#include <cstdint>
#include <string_view>

namespace Vantrel {

/// Reads one remote audio description: its address (when it has its own connection line),
/// ports and codecs, matched against the local offer from the capability table. True when
/// at least one codec matched; only then are the negotiated audio codecs replaced.
[[nodiscard]] bool processRemoteSdp(DialogSdp& state, DialogConnection& connection, const SdpSettings& settings,
                                    const sip::SdpContents::Media& remote);
/// The same for a video description.
[[nodiscard]] bool processRemoteSdp2(DialogSdp& state, DialogConnection& connection, const SdpSettings& settings,
                                     const sip::SdpContents::Media& remote);

/// SIP status of reading a remote SDP: accepted, or refused.
inline constexpr int kSdpAccepted = 0;
inline constexpr int kSdpNotAcceptable = 488;      // no usable medium or no address
inline constexpr int kSdpUnsupportedMedia = 415;   // SRTP required and no usable key

/// What the call manager does with a remote offer or answer: the session-level address,
/// the first audio and the first video description that match (with their directions),
/// then the SRTP keys. A description whose address is 0.0.0.0 (the RFC 2543 hold of RFC
/// 3264 section 8.4) receives nothing, whatever its direction says: it is read as sending
/// only, or inactive.
[[nodiscard]] int readRemoteSdp(DialogSdp& state, DialogConnection& connection, const SdpSettings& settings,
                                const sip::SdpContents& remote);
/// The text through the stack's parser; 488 when it does not parse.
[[nodiscard]] int readRemoteSdp(DialogSdp& state, DialogConnection& connection, const SdpSettings& settings,
                                std::string_view remote);

/// Read from an offer, the negotiated dynamic codecs are received under the offer's payload
/// types, as the answer names them: a channel made or updated before the answer is written
/// takes these, not the capability table's.
void receiveOfferedPayloadTypes(DialogSdp& state);

/// The directions an answer carries: -1 for a medium without negotiated codecs (and for
/// video the host does not answer with), inactive when the offer's port was 0, else the
/// direction computed from the offer.
struct AnswerDirections {
    std::int32_t audio;
    std::int32_t video;
};
[[nodiscard]] AnswerDirections answerDirections(const DialogSdp& state, const DialogConnection& connection,
                                                bool answerWithVideo);

[[nodiscard]] bool hasAudio(const DialogSdp& state, const DialogConnection& connection);
[[nodiscard]] bool hasVideo(const DialogSdp& state, const DialogConnection& connection);

}  // namespace Vantrel
