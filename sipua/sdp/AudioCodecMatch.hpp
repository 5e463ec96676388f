#pragma once
#include "sipua/codecs/VantAudioCodec.hpp"

#include "sipua/sdp/SdpFormats.hpp"

#include "sip/message/SdpContents.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantrel {

/// What the audio match reads off the two descriptions besides the codecs (fields of the
/// call session's SDP state); each is written only when the description carries it.
struct AudioPacketTimes {
    std::int32_t remotePtime = 0;
    std::int32_t remoteMaxPtime = 0;
    std::int32_t localPtime = 0;
    std::int32_t localMaxPtime = 0;
};

/// The negotiated audio codecs, in the remote order: for each remote format the first
/// local one that matches (same clock rate; static types 0, 3, 8, 9 and 18 by number, the
/// others by name: AMR, AMR-WB, iLBC, speex, G7221, telephone-event, iSAC, opus). At most
/// `maxCodecs` are made; later matches are discarded. `voiceActivity` is the library-wide
/// VAD flag new codec objects take.
[[nodiscard]] std::vector<std::unique_ptr<VantAudioCodec>> matchAudioCodecs(AudioPacketTimes& times,
                                                                           const sip::SdpContents::Media& local,
                                                                           const sip::SdpContents::Media& remote,
                                                                           std::size_t maxCodecs,
                                                                           bool voiceActivity = false);

}  // namespace Vantrel
