#include "sipua/sdp/LocalSdp.hpp"

#include "sipua/sdp/SdpCodecLines.hpp"

#include "sipua/sdp/SdpFormats.hpp"

#include <algorithm>
#include <chrono>

namespace Vantrel {

namespace {

const char* const kSuite80 = "AES_CM_128_HMAC_SHA1_80";
const char* const kSuite32 = "AES_CM_128_HMAC_SHA1_32";

/// What differs between the two media while writing them.
struct MediumValues {
    const char* name;
    bool isAudio;
    std::int32_t direction;
    std::int32_t localRtpPort;
    std::int32_t localRtcpPort;
    std::int32_t publicPort;
    std::int32_t remoteRtpPort;
    std::int32_t cryptoSuite;
    std::int32_t cryptoTag;
    const std::string& key80;
    const std::string& key32;
    std::uint32_t& ssrc;
    std::int32_t bandwidthRr, bandwidthRs, bandwidthAs;
    bool enabledEmpty;
    bool negotiatedEmpty;
};

MediumValues audioValues(DialogSdp& s, const DialogConnection& c, const CodecList& codecs)
{
    return {"audio", true, s.localAudioDirection, c.localAudioRtpPort, c.localAudioRtcpPort, c.publicAudioPort,
            c.remoteAudioRtpPort, s.audioCryptoSuite, s.audioCryptoTag, s.audioKey80, s.audioKey32, s.audioSsrc, s.audioBandwidthRr,
            s.audioBandwidthRs, s.audioBandwidthAs, codecs.noAudioEnabled(), s.audioCodecs.empty()};
}

MediumValues videoValues(DialogSdp& s, const DialogConnection& c, const CodecList& codecs)
{
    return {"video", false, s.localVideoDirection, c.localVideoRtpPort, c.localVideoRtcpPort, c.publicVideoPort,
            c.remoteVideoRtpPort, s.videoCryptoSuite, s.videoCryptoTag, s.videoKey80, s.videoKey32, s.videoSsrc, s.videoBandwidthRr,
            s.videoBandwidthRs, s.videoBandwidthAs, codecs.noVideoEnabled(), s.videoCodecs.empty()};
}

const char* directionName(std::int32_t direction)
{
    switch (direction) {
    case kSendRecv: return "sendrecv";
    case kSendOnly: return "sendonly";
    case kRecvOnly: return "recvonly";
    case kInactive: return "inactive";
    default: return nullptr;
    }
}

bool describesMedium(const DialogSdp& s, const MediumValues& m, bool fromCapabilities)
{
    const bool answered = s.connected || s.established;
    if (!answered && (m.direction == kNoMedium || m.enabledEmpty))
        return false;
    return fromCapabilities ? m.direction != kNoMedium : !m.negotiatedEmpty;
}

void writeCodecs(sip::SdpContents::Media& medium, DialogSdp& s, const CodecList& codecs, bool isAudio,
                 bool fromCapabilities)
{
    if (!fromCapabilities) {
        if (isAudio)
            for (auto& codec : s.audioCodecs)
                writeAudioCodec(medium, *codec, CodecSource::Negotiated);
        else
            for (auto& codec : s.videoCodecs)
                writeVideoCodec(medium, *codec, CodecSource::Negotiated);
        return;
    }
    if (isAudio) {
        for (int id : codecs.enabledAudio)
            if (VantAudioCodec* codec = codecs.audioCodec(id))
                writeAudioCodec(medium, *codec, CodecSource::Capabilities);
        if (VantAudioCodec* events = codecs.audioCodec(CodecList::kTelephoneEvent))
            writeAudioCodec(medium, *events, CodecSource::Capabilities);
        return;
    }
    for (int id : codecs.enabledVideo)
        if (VantVideoCodec* codec = codecs.videoCodec(id))
            writeVideoCodec(medium, *codec, CodecSource::Capabilities);
}

void writeCrypto(sip::SdpContents::Media& medium, const DialogSdp& s, const MediumValues& m, bool fromCapabilities)
{
    if (fromCapabilities) {
        if (s.srtpPolicy == kSrtpNone)
            return;
        medium.addAttribute("crypto", std::string("1 ") + kSuite80 + " inline:" + m.key80);
        medium.addAttribute("crypto", std::string("2 ") + kSuite32 + " inline:" + m.key32);
        if (s.srtpPolicy == kSrtpOptional)
            medium.addAttribute("encryption", "optional");
        return;
    }
    // The suite the remote side chose, under the tag it came with (an answerer must name
    // the offer's tag, RFC 4568 section 7.1.2), with our key for it.
    const std::string tag = std::to_string(m.cryptoTag) + " ";
    if (m.cryptoSuite == kCryptoSuite80)
        medium.addAttribute("crypto", tag + kSuite80 + " inline:" + m.key80);
    else if (m.cryptoSuite == kCryptoSuite32)
        medium.addAttribute("crypto", tag + kSuite32 + " inline:" + m.key32);
}

void writeSsrc(sip::SdpContents::Media& medium, const DialogSdp& s, const MediumValues& m,
               const SdpSettings& settings)
{
    if (!s.encryptedTransport)
        return;
    if (m.ssrc == 0)
        m.ssrc = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(clockSeconds(*settings.clock)) + settings.random->next()) / 100);
    const std::string ssrc = std::to_string(m.ssrc);
    medium.addAttribute("ssrc", ssrc + " cname:" + ssrc);
}

void writeBandwidths(sip::SdpContents::Media& medium, const MediumValues& m)
{
    const std::pair<const char*, std::int32_t> lines[] = {
        {"RR", m.bandwidthRr}, {"RS", m.bandwidthRs}, {"AS", m.bandwidthAs}};
    for (const auto& [modifier, value] : lines)
        if (value >= 0)
            medium.bandwidths.push_back(std::string(modifier) + ":" + std::to_string(value));
}

/// The description of one medium; `direction` is what it says (inactive when a port is missing).
sip::SdpContents::Media describe(DialogSdp& s, MediumValues m, const SdpSettings& settings, bool fromCapabilities,
                                 std::int32_t& direction)
{
    const CodecList& codecs = *settings.codecList;
    // Port 0 rejects the stream (RFC 3264 section 6), so it is written only for a stream
    // without a port on one side; one held with "inactive" keeps its port, or the peer
    // would take the hold for a rejection it cannot take back.
    const bool portMissing = (!fromCapabilities && m.remoteRtpPort == 0) || m.localRtpPort == 0;
    if ((s.connected || s.established) && portMissing)
        m.direction = kInactive;
    direction = m.direction;
    const bool rejected = m.direction == kInactive && portMissing;
    sip::SdpContents::Media medium;
    medium.type = m.name;
    const std::int32_t port = rejected ? 0 : m.publicPort != 0 ? m.publicPort : m.localRtpPort;
    medium.port = static_cast<std::uint16_t>(port);
    const bool secure = (fromCapabilities && s.srtpPolicy != kSrtpNone) || m.cryptoSuite != kCryptoSuiteNone;
    medium.protocol = secure ? "RTP/SAVP" : "RTP/AVP";
    writeCodecs(medium, s, codecs, m.isAudio, fromCapabilities);
    writeCrypto(medium, s, m, fromCapabilities);
    writeSsrc(medium, s, m, settings);
    if (m.localRtcpPort >= 1 && m.localRtcpPort <= 65535)
        medium.addAttribute("rtcp", rejected ? "0" : std::to_string(m.localRtcpPort));
    if (m.isAudio && codecs.ptime > 0)
        medium.addAttribute("ptime", std::to_string(codecs.ptime));
    if (m.isAudio && codecs.maxPtime > 0)
        medium.addAttribute("maxptime", std::to_string(codecs.maxPtime));
    if (const char* direction = directionName(m.direction))
        medium.addAttribute(direction);
    writeBandwidths(medium, m);
    const bool nack = fromCapabilities ? codecs.videoNackEnabled : s.videoNack != 0;
    if (!m.isAudio && nack)
        medium.addAttribute("rtcp-fb", "* nack pli");
    return medium;
}

}  // namespace

std::int64_t clockSeconds(const sip::Clock& clock)
{
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
}

bool buildLocalDescription(sip::SdpContents& out, DialogSdp& s, const DialogConnection& c,
                           const SdpSettings& settings, bool fromCapabilities, std::int32_t audioDirection,
                           std::int32_t videoDirection)
{
    s.localAudioDirection = audioDirection;
    s.localVideoDirection = videoDirection;
    const CodecList& codecs = *settings.codecList;
    const std::string& address = c.publicAddress.empty() ? c.localIp : c.publicAddress;
    const char* addressType = address.find(':') != std::string::npos ? "IP6" : "IP4";

    sip::SdpContents sdp;
    sdp.version = 0;
    sdp.origin = {"-", std::to_string(s.originSessionId), std::to_string(s.originVersion), "IN", addressType, address};
    ++s.originVersion;
    sdp.sessionName = settings.sessionName;
    sdp.connection = sip::SdpContents::Connection{"IN", addressType, address};
    sdp.times.emplace_back();

    // A description without any format written (only codecs without SDP name) would be
    // an m= line RFC 4566 does not allow: it is left out.
    const MediumValues audio = audioValues(s, c, codecs);
    if (describesMedium(s, audio, fromCapabilities))
        if (auto medium = describe(s, audio, settings, fromCapabilities, s.localAudioDirection); !medium.formats.empty())
            sdp.media.push_back(std::move(medium));
    const MediumValues video = videoValues(s, c, codecs);
    if (describesMedium(s, video, fromCapabilities))
        if (auto medium = describe(s, video, settings, fromCapabilities, s.localVideoDirection); !medium.formats.empty())
            sdp.media.push_back(std::move(medium));
    if (sdp.media.empty())
        return false;
    out = std::move(sdp);
    return true;
}

bool buildLocalSdp(std::string& out, DialogSdp& s, const DialogConnection& c, const SdpSettings& settings,
                   bool fromCapabilities, std::int32_t audioDirection, std::int32_t videoDirection)
{
    sip::SdpContents sdp;
    if (!buildLocalDescription(sdp, s, c, settings, fromCapabilities, audioDirection, videoDirection))
        return false;
    out = sdp.encode();
    return true;
}

bool buildLocalAnswer(std::string& out, DialogSdp& s, const DialogConnection& c, const SdpSettings& settings,
                      std::int32_t audioDirection, std::int32_t videoDirection)
{
    sip::SdpContents ours;
    if (!buildLocalDescription(ours, s, c, settings, false, audioDirection, videoDirection))
        return false;
    std::vector<sip::SdpContents::Media> taken = std::move(ours.media);
    ours.media.clear();
    for (const DialogSdp::RemoteMediaLine& line : s.remoteMediaLines) {
        const auto ourLine = std::find_if(taken.begin(), taken.end(), [&](const sip::SdpContents::Media& m) {
            return line.matched && !m.type.empty() && m.type == lowerCase(line.type);
        });
        if (ourLine != taken.end()) {
            ours.media.push_back(std::move(*ourLine));
            ourLine->type.clear();   // each of ours answers one line only
            continue;
        }
        sip::SdpContents::Media rejected;
        rejected.type = line.type;
        rejected.protocol = line.protocol;
        rejected.formats.push_back(line.format);
        ours.media.push_back(std::move(rejected));
    }
    out = ours.encode();
    return true;
}

sip::SdpContents::Media localOfferAudio(DialogSdp& s, const DialogConnection& c, const SdpSettings& settings)
{
    std::int32_t unused = kSendRecv;
    return describe(s, audioValues(s, c, *settings.codecList), settings, true, unused);
}

sip::SdpContents::Media localOfferVideo(DialogSdp& s, const DialogConnection& c, const SdpSettings& settings)
{
    std::int32_t unused = kSendRecv;
    return describe(s, videoValues(s, c, *settings.codecList), settings, true, unused);
}

}  // namespace Vantrel
