#include "sipua/session/DialogSession.hpp"

#include "sipua/sdp/RemoteSdp.hpp"

#include "common/log/Logger.hpp"

#include <unistd.h>

#include <vector>

namespace Vantrel {

namespace {

void closeSocket(int& socket)
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

}  // namespace

DialogSession::DialogSession(const RemoteAddressResolver* resolver, const SdpSettings& sdpSettings,
                             IVoiceEngine* voice, IVideoEngine* video, std::int32_t policy, std::int32_t width,
                             std::int32_t height, std::int32_t user, std::int32_t session, bool encrypted)
    : DialogSdp(*sdpSettings.random, static_cast<std::int32_t>(clockSeconds(*sdpSettings.clock))),
      callManager(resolver),
      voiceEngine(voice),
      videoEngine(video),
      settings(sdpSettings),
      videoWidth(width),
      videoHeight(height),
      userId(user),
      sessionId(session)
{
    srtpPolicy = policy;
    encryptedTransport = encrypted;
}

DialogSession::~DialogSession()
{
    closeSocket(audioRtpSocket);
    closeSocket(audioRtcpSocket);
    closeSocket(videoRtpSocket);
    closeSocket(videoRtcpSocket);
}

std::int32_t DialogSession::checkMediaReady() const
{
    if (!connected)
        return kSessionNotReady;
    if (localHold || remoteAudioHold)
        return kSessionOnHold;
    if (muteOutgoingAudio)
        return kOutgoingAudioMuted;
    return 0;
}

void DialogSession::resolveRemote(std::string& address) const
{
    std::string resolved;
    if (callManager != nullptr && callManager->resolveIpv6Address(address, resolved))
        address = resolved;
}

AudioChannelArgs DialogSession::audioArgs(std::vector<IAudioCodec*>& codecs)
{
    for (const auto& codec : audioCodecs)
        codecs.push_back(codec.get());
    AudioChannelArgs args;
    args.codecs = codecs.data();
    args.codecCount = static_cast<int>(codecs.size());
    args.remoteIp = remoteAudioAddress.c_str();
    args.remoteRtpPort = remoteAudioRtpPort;
    args.remoteRtcpPort = remoteAudioRtcpPort;
    args.localRtpPort = localAudioRtpPort;
    args.localRtcpPort = localAudioRtcpPort;
    args.localIp = localIp.c_str();
    args.cryptoSuite = audioCryptoSuite;
    args.localKey = audioCryptoSuite == kCryptoSuite80 ? audioKey80.c_str()
                    : audioCryptoSuite == kCryptoSuite32 ? audioKey32.c_str()
                                                         : nullptr;
    args.remoteKey = audioCryptoSuite != kCryptoSuiteNone ? remoteAudioKey.c_str() : nullptr;
    // The engine's own packet time (the codec's) where the SDP named none.
    args.sendPtime = remotePtime;
    args.recvPtime = localPtime;
    return args;
}

/// The remote side's direction decides what the channel does: a sendonly peer receives
/// nothing from us, a recvonly one sends us nothing. A new channel starts sending and
/// receiving, so sendrecv changes nothing there; an update switches both back on.
/// While we hold the call the channel stays held, as our answers say: a peer that moves
/// its media or refreshes the session does not end our hold, only our resume does.
void DialogSession::applyAudioDirection(bool onNewChannel)
{
    if (localHold) {
        voiceEngine->setHoldState(audioChannelId, true, true);
        return;
    }
    switch (remoteAudioDirection) {
    case kSendOnly: voiceEngine->setHoldState(audioChannelId, true, false); break;
    case kRecvOnly: voiceEngine->setHoldState(audioChannelId, false, true); break;
    case kInactive: voiceEngine->setHoldState(audioChannelId, true, true); break;
    case kSendRecv:
    case kNoMedium:
        if (!onNewChannel)
            voiceEngine->setHoldState(audioChannelId, false, false);
        break;
    default: break;
    }
}

std::int32_t DialogSession::createAudioChannel()
{
    if (voiceEngine == nullptr || remoteAudioRtpPort <= 0 || localAudioRtpPort <= 0 || audioChannelId >= 0
        || audioCodecs.empty()) {
        VT_LOG_ERROR << "Failed to create audio channel.";
        return -1;
    }
    closeSocket(audioRtpSocket);
    closeSocket(audioRtcpSocket);
    resolveRemote(remoteAudioAddress);
    std::vector<IAudioCodec*> codecs;
    const AudioChannelArgs args = audioArgs(codecs);
    const int channel = voiceEngine->createChannel(sessionId, args, audioSsrc);
    if (channel < 0) {
        VT_LOG_ERROR << "Failed to create audio channel.";
        return -1;
    }
    audioChannelId = channel;
    applyAudioMute();
    applyAudioDirection(true);
    return audioChannelId;
}

bool DialogSession::updateAudioChannel()
{
    if (voiceEngine == nullptr || audioChannelId < 0) {
        VT_LOG_ERROR << "Failed to update audio channel.";
        return false;
    }
    resolveRemote(remoteAudioAddress);
    std::vector<IAudioCodec*> codecs;
    if (!voiceEngine->updateChannel(audioChannelId, audioArgs(codecs))) {
        VT_LOG_ERROR << "Failed to update audio channel.";
        return false;
    }
    applyAudioMute();
    applyAudioDirection(false);
    return true;
}

// The video engine is a stub that makes no channel; the checks and the state kept here
// are the session's, the channel values are handed over once the engine takes them.
std::int32_t DialogSession::createVideoChannel()
{
    if (videoEngine == nullptr || remoteVideoRtpPort <= 0 || localVideoRtpPort <= 0 || videoChannelId >= 0
        || videoCodecs.empty())
        return -1;
    closeSocket(videoRtpSocket);
    closeSocket(videoRtcpSocket);
    resolveRemote(remoteVideoAddress);
    const int channel = videoEngine->createChannel(sessionId);
    if (channel < 0)
        return -1;
    videoChannelId = channel;
    (void)videoEngine->setVideoResolution(videoWidth, videoHeight);
    return videoChannelId;
}

bool DialogSession::updateVideoChannel()
{
    if (videoEngine == nullptr || videoChannelId < 0) {
        VT_LOG_ERROR << "Failed to update video channel.";
        return false;
    }
    resolveRemote(remoteVideoAddress);
    (void)videoEngine->setVideoResolution(videoWidth, videoHeight);
    return true;
}

std::int32_t DialogSession::setMute(bool incomingAudio, bool outgoingAudio, bool incomingVideo, bool outgoingVideo)
{
    muteIncomingAudio = incomingAudio;
    muteOutgoingAudio = outgoingAudio;
    muteIncomingVideo = incomingVideo;
    muteOutgoingVideo = outgoingVideo;
    return applyAudioMute();
}

std::int32_t DialogSession::applyAudioMute()
{
    if (voiceEngine != nullptr && audioChannelId >= 0)
        voiceEngine->setMute(audioChannelId, muteIncomingAudio, muteOutgoingAudio);
    return 0;
}

std::int32_t DialogSession::sendVideo(bool send)
{
    if (videoChannelId < 0)
        return kSessionNotReady;
    if (send && (localHold || remoteVideoHold))
        return kSessionOnHold;
    if (send && muteOutgoingVideo)
        return kOutgoingVideoMuted;
    sendingVideo = send;
    return 0;
}

std::int32_t DialogSession::startRecord(std::string_view folder, std::string_view fileName, bool appendTimestamp,
                                        std::int32_t audioFormat, std::int32_t audioMode, std::int32_t videoCodec,
                                        std::int32_t videoMode)
{
    if (folder.size() <= kMaxRecordText)
        recordFolder = folder;
    if (fileName.size() <= kMaxRecordText)
        recordFileName = fileName;
    recordAppendTimestamp = appendTimestamp;
    recordAudioFormat = audioFormat;
    recordAudioMode = audioMode;
    recordVideoCodec = videoCodec;
    recordVideoMode = videoMode;
    recordRequested = true;
    return 0;
}

bool DialogSession::hasAudio() const
{
    return Vantrel::hasAudio(*this, *this);
}

bool DialogSession::hasVideo() const
{
    return Vantrel::hasVideo(*this, *this);
}

bool DialogSession::buildLocalSdp(std::string& out, bool fromCapabilities, std::int32_t audioDirection,
                                  std::int32_t videoDirection)
{
    return Vantrel::buildLocalSdp(out, *this, *this, settings, fromCapabilities, audioDirection, videoDirection);
}

bool DialogSession::buildLocalAnswer(std::string& out, std::int32_t audioDirection, std::int32_t videoDirection)
{
    return Vantrel::buildLocalAnswer(out, *this, *this, settings, audioDirection, videoDirection);
}

bool DialogSession::processRemoteSdp(const sip::SdpContents::Media& remote)
{
    return Vantrel::processRemoteSdp(*this, *this, settings, remote);
}

bool DialogSession::processRemoteSdp2(const sip::SdpContents::Media& remote)
{
    return Vantrel::processRemoteSdp2(*this, *this, settings, remote);
}

int DialogSession::readRemoteSdp(std::string_view remote)
{
    return Vantrel::readRemoteSdp(*this, *this, settings, remote);
}

}  // namespace Vantrel
