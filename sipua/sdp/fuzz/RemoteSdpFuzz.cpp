#include "sipua/sdp/LocalSdp.hpp"
#include "sipua/sdp/RemoteSdp.hpp"

#include "sip/message/SdpContents.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// A remote offer through the stack's reader and the call's negotiation: whatever comes, the
// negotiated lists stay within their bounds and the answer we write parses back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Vantrel;
    static CodecList codecs;
    static const bool enabled = [] {
        for (int id : {0, 8, 18, 98, 99, 102, 105})
            (void)codecs.addAudioCodec(id);
        for (int id : {125, 34, 120})
            (void)codecs.addVideoCodec(id);
        return true;
    }();
    (void)enabled;
    static sip::SequenceRandom random;
    SdpSettings settings;
    settings.codecList = &codecs;
    settings.random = &random;
    DialogSdp sdp(random, 1);
    sdp.srtpPolicy = kSrtpOptional;
    DialogConnection connection;
    connection.localIp = "127.0.0.1";
    connection.localAudioRtpPort = 40000;
    connection.localVideoRtpPort = 40002;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (readRemoteSdp(sdp, connection, settings, text) != kSdpAccepted)
        return 0;
    if (sdp.audioCodecs.size() > DialogSdp::kMaxAudioCodecs || sdp.videoCodecs.size() > DialogSdp::kMaxVideoCodecs)
        __builtin_trap();
    const AnswerDirections directions = answerDirections(sdp, connection, true);
    std::string answer;
    if (!buildLocalAnswer(answer, sdp, connection, settings, directions.audio, directions.video))
        return 0;
    sip::SdpContents parsed;
    if (!sip::SdpContents::parse(answer, parsed))
        __builtin_trap();
    return 0;
}
