#include "sipua/sdp/RemoteSdp.hpp"

#include "sipua/sdp/MediaDirection.hpp"
#include "sipua/sdp/SdpCodecLines.hpp"
#include "sipua/sdp/SdpCrypto.hpp"
#include "sipua/sdp/SdpFormats.hpp"
#include "sipua/sdp/VideoCodecMatch.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <optional>

namespace Vantrel {

namespace {

/// The address of a connection line without its "/ttl/count" part.
std::string connectionAddress(const sip::SdpContents::Connection& connection)
{
    return connection.address.substr(0, connection.address.find('/'));
}

/// The port of an "rtcp" attribute (RFC 3605: the port, then optionally an address).
void readRtcpPort(const sip::SdpContents::Media& remote, std::int32_t& port)
{
    const auto* rtcp = remote.attribute("rtcp");
    if (!rtcp)
        return;
    const std::string_view value = sip::trim(rtcp->value);
    if (const auto number = sdpInteger(value.substr(0, value.find(' '))); number && *number >= 0 && *number <= 65535)
        port = *number;
}

void readAddressAndPorts(const sip::SdpContents::Media& remote, std::string& address, std::int32_t& rtpPort,
                         std::int32_t& rtcpPort)
{
    if (!remote.connections.empty())
        address = connectionAddress(remote.connections.front());
    rtpPort = remote.port;
    readRtcpPort(remote, rtcpPort);
}

/// 0.0.0.0 as the address: the remote side takes nothing (RFC 3264 section 8.4).
void applyNullAddress(const std::string& address, std::int32_t& remoteDirection, std::int32_t& localDirection)
{
    if (address != "0.0.0.0")
        return;
    if (remoteDirection == kSendRecv || remoteDirection == kSendOnly) {
        remoteDirection = kSendOnly;
        localDirection = kRecvOnly;
    } else {
        remoteDirection = kInactive;
        localDirection = kInactive;
    }
}

template <class Codec>
void replaceCodecs(std::vector<std::unique_ptr<Codec>>& held, std::vector<std::unique_ptr<Codec>> matched,
                   std::size_t limit)
{
    if (matched.size() > limit)
        matched.resize(limit);
    held = std::move(matched);
}

}  // namespace

bool processRemoteSdp(DialogSdp& s, DialogConnection& c, const SdpSettings& settings,
                      const sip::SdpContents::Media& remote)
{
    const sip::SdpContents::Media local = localOfferAudio(s, c, settings);
    readAddressAndPorts(remote, c.remoteAudioAddress, c.remoteAudioRtpPort, c.remoteAudioRtcpPort);
    auto matched = matchAudioCodecs(s, local, remote, DialogSdp::kMaxAudioCodecs, settings.voiceActivity);
    if (matched.empty())
        return false;
    replaceCodecs(s.audioCodecs, std::move(matched), DialogSdp::kMaxAudioCodecs);
    return true;
}

bool processRemoteSdp2(DialogSdp& s, DialogConnection& c, const SdpSettings& settings,
                       const sip::SdpContents::Media& remote)
{
    const sip::SdpContents::Media local = localOfferVideo(s, c, settings);
    readAddressAndPorts(remote, c.remoteVideoAddress, c.remoteVideoRtpPort, c.remoteVideoRtcpPort);
    bool nack = s.videoNack != 0;
    auto matched = matchVideoCodecs(nack, local, remote, DialogSdp::kMaxVideoCodecs);
    s.videoNack = nack ? 1 : 0;
    if (matched.empty())
        return false;
    replaceCodecs(s.videoCodecs, std::move(matched), DialogSdp::kMaxVideoCodecs);
    return true;
}

int readRemoteSdp(DialogSdp& s, DialogConnection& c, const SdpSettings& settings, const sip::SdpContents& remote)
{
    if (remote.connection) {
        c.remoteAudioAddress = connectionAddress(*remote.connection);
        c.remoteVideoAddress = c.remoteAudioAddress;
    }
    s.remoteMediaLines.clear();
    for (const sip::SdpContents::Media& medium : remote.media)
        s.remoteMediaLines.push_back(
            {medium.type, medium.protocol, medium.formats.empty() ? std::string("0") : medium.formats.front()});
    bool audioMatched = false;
    bool videoMatched = false;
    for (std::size_t at = 0; at < remote.media.size(); ++at) {
        const sip::SdpContents::Media& medium = remote.media[at];
        const std::string type = lowerCase(medium.type);
        if (type == "audio" && !audioMatched) {
            audioMatched = processRemoteSdp(s, c, settings, medium);
            s.remoteMediaLines[at].matched = audioMatched;
            parseMediaDirection(remote, medium, s.remoteAudioDirection, s.localAudioDirection);
            applyNullAddress(c.remoteAudioAddress, s.remoteAudioDirection, s.localAudioDirection);
        } else if (type == "video" && !videoMatched) {
            videoMatched = processRemoteSdp2(s, c, settings, medium);
            s.remoteMediaLines[at].matched = videoMatched;
            parseMediaDirection(remote, medium, s.remoteVideoDirection, s.localVideoDirection);
            applyNullAddress(c.remoteVideoAddress, s.remoteVideoDirection, s.localVideoDirection);
        }
    }
    if (!audioMatched && !videoMatched)
        return kSdpNotAcceptable;
    if ((audioMatched && c.remoteAudioAddress.empty()) || (videoMatched && c.remoteVideoAddress.empty()))
        return kSdpNotAcceptable;
    if (!parseCryptoAttributes(remote, s) && s.srtpPolicy == kSrtpRequired)
        return kSdpUnsupportedMedia;
    return kSdpAccepted;
}

int readRemoteSdp(DialogSdp& s, DialogConnection& c, const SdpSettings& settings, std::string_view remote)
{
    sip::SdpContents sdp;
    if (!sip::SdpContents::parse(remote, sdp))
        return kSdpNotAcceptable;
    return readRemoteSdp(s, c, settings, sdp);
}

void receiveOfferedPayloadTypes(DialogSdp& s)
{
    const auto dynamic = [](int codecId) {
        const std::optional<SdpCodecName> name = sdpCodecName(codecId);
        return name && name->staticPayloadType < 0;
    };
    for (auto& codec : s.audioCodecs)
        if (dynamic(codec->getCodecId()))
            codec->setReceivedPayloadType(codec->remotePayloadType());
    for (auto& codec : s.videoCodecs)
        if (dynamic(codec->getCodecId()))
            codec->setReceivedPayloadType(codec->remotePayloadType());
}

AnswerDirections answerDirections(const DialogSdp& s, const DialogConnection& c, bool answerWithVideo)
{
    const auto pick = [](bool codecs, std::int32_t remotePort, std::int32_t local) {
        return !codecs ? kNoMedium : remotePort == 0 ? kInactive : local;
    };
    AnswerDirections out{pick(!s.audioCodecs.empty(), c.remoteAudioRtpPort, s.localAudioDirection),
                         pick(!s.videoCodecs.empty(), c.remoteVideoRtpPort, s.localVideoDirection)};
    if (!answerWithVideo)
        out.video = kNoMedium;
    return out;
}

bool hasAudio(const DialogSdp& s, const DialogConnection& c)
{
    return !s.audioCodecs.empty() && c.remoteAudioRtpPort > 0;
}

bool hasVideo(const DialogSdp& s, const DialogConnection& c)
{
    return !s.videoCodecs.empty() && c.remoteVideoRtpPort > 0;
}

}  // namespace Vantrel
