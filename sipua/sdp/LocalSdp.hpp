#pragma once
#include "sipua/codecs/CodecList.hpp"
#include "sipua/sdp/DialogConnection.hpp"
#include "sipua/sdp/DialogSdp.hpp"

#include "sip/message/SdpContents.hpp"
#include "sip/util/Clock.hpp"
#include "sip/util/Random.hpp"

#include <cstdint>
#include <string>

namespace Vantrel {

/// The library-wide values every call's SDP uses: the capability table, the session name
/// (the call manager's `sdpSessionName`), the stack's clock and random source (SSRCs),
/// and the voice-activity flag new negotiated codecs take.
/// Thread: read under the call manager's lock.
struct SdpSettings {
    const CodecList* codecList = nullptr;
    std::string sessionName = "Vantrel";
    const sip::Clock* clock = &sip::SteadyClock::instance();
    sip::Random* random = &sip::DefaultRandom::instance();
    bool voiceActivity = false;
};

/// Whole seconds of the stack's wall clock, as origin lines and SSRCs use them.
[[nodiscard]] std::int64_t clockSeconds(const sip::Clock& clock);

/// Writes the call's local SDP: an offer from the capability table (`fromCapabilities`),
/// or an answer or re-offer from the negotiated codecs. The two directions (-1: no such
/// description) become the local ones; the origin version is raised. False, with `out`
/// left empty, when neither an audio nor a video description could be added.
[[nodiscard]] bool buildLocalSdp(std::string& out, DialogSdp& state, const DialogConnection& connection,
                                 const SdpSettings& settings, bool fromCapabilities, std::int32_t audioDirection,
                                 std::int32_t videoDirection);

/// The answer to the last remote offer read: the negotiated codecs, with the offer's media
/// lines in their order, the ones not taken (another medium, a second audio line, one
/// without codecs in common) as the same line with port 0 (RFC 3264 section 6).
[[nodiscard]] bool buildLocalAnswer(std::string& out, DialogSdp& state, const DialogConnection& connection,
                                    const SdpSettings& settings, std::int32_t audioDirection,
                                    std::int32_t videoDirection);

/// The same as a parsed description (what buildLocalSdp encodes).
[[nodiscard]] bool buildLocalDescription(sip::SdpContents& out, DialogSdp& state, const DialogConnection& connection,
                                         const SdpSettings& settings, bool fromCapabilities,
                                         std::int32_t audioDirection, std::int32_t videoDirection);

/// The audio or video description of an offer from the capability table, as the local
/// side the remote codecs are matched against.
[[nodiscard]] sip::SdpContents::Media localOfferAudio(DialogSdp& state, const DialogConnection& connection,
                                                      const SdpSettings& settings);
[[nodiscard]] sip::SdpContents::Media localOfferVideo(DialogSdp& state, const DialogConnection& connection,
                                                      const SdpSettings& settings);

}  // namespace Vantrel
