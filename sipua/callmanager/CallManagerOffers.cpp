// The media side of a call: remote SDP read into the session, ports and channels, the
// library's answers and offers, re-negotiation and hold.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/agent/MessageReading.hpp"
#include "sipua/callmanager/PlaceholderSdp.hpp"
#include "sipua/callmanager/SessionTexts.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/sdp/MediaDirection.hpp"
#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/SessionPorts.hpp"
#include "sipua/session/StunSocketPair.hpp"

#include "common/log/Logger.hpp"

#include <string>


namespace Vantrel {
namespace {

constexpr int kTemporarilyUnavailable = 480;
constexpr int kNotAcceptableHere = 488;
constexpr int kUnsupportedMediaType = 415;
constexpr int kPortAttempts = 3;
constexpr int kDefaultStunPort = 3478;

bool isProvisionalAnswer(const sip::SipMessage& message)
{
    return message.isResponse() && (message.statusCode() == 180 || message.statusCode() == 183);
}

bool isPrack(const sip::SipMessage& message)
{
    const auto* cseq = message.cseq();
    return cseq != nullptr && cseq->method == "PRACK";
}

/// What makes a channel worth updating: the negotiated codecs (names and, for audio, payload
/// types), the remote address, port, SRTP flag and key, and the direction.
struct MediaSnapshot {
    std::vector<std::pair<std::string, int>> audioCodecs;
    std::vector<std::string> videoCodecs;
    std::string audioAddress, videoAddress;
    std::int32_t audioPort = 0, videoPort = 0;
    std::int32_t audioDirection = 0, videoDirection = 0;
    std::string audioKey, videoKey;
    std::int32_t audioSrtp = 0, videoSrtp = 0;

    explicit MediaSnapshot(const DialogSession& s)
        : audioAddress(s.remoteAudioAddress), videoAddress(s.remoteVideoAddress), audioPort(s.remoteAudioRtpPort),
          videoPort(s.remoteVideoRtpPort), audioDirection(s.remoteAudioDirection),
          videoDirection(s.remoteVideoDirection), audioKey(s.remoteAudioKey), videoKey(s.remoteVideoKey),
          audioSrtp(s.audioCryptoSuite), videoSrtp(s.videoCryptoSuite)
    {
        for (const auto& codec : s.audioCodecs)
            audioCodecs.emplace_back(codec->getName(), codec->remotePayloadType());
        for (const auto& codec : s.videoCodecs)
            videoCodecs.emplace_back(codec->getName());
    }
};

/// 0.0.0.0 as the session's or an audio or video line's address: the old way of holding,
/// which names no media target (RFC 3264 section 8.4).
bool namesNullAddress(const sip::SdpContents& sdp)
{
    const auto isNull = [](const sip::SdpContents::Connection& c) { return c.address.starts_with("0.0.0.0"); };
    if (sdp.connection && isNull(*sdp.connection))
        return true;
    for (const auto& media : sdp.media)
        if ((media.type == "audio" || media.type == "video") && !media.connections.empty() &&
            isNull(media.connections.front()))
            return true;
    return false;
}

/// What an answer says while we hold the call: we take nothing in (RFC 3264 section 8.4),
/// so a peer's refresh or its own hold does not end ours.
std::int32_t keepingLocalHold(std::int32_t direction)
{
    switch (direction) {
    case kSendRecv: return kSendOnly;
    case kRecvOnly: return kInactive;
    default: return direction;
    }
}

} // namespace

int CallManager::applyRemoteSdp(DialogSession& session, const sip::SdpContents& sdp)
{
    // 488 for no usable medium or address, 415 when the policy requires SRTP and a key is missing.
    return readRemoteSdp(session, session, mSdpSettings, sdp);
}

// Our answer names the offer's payload types (the answerer's own, RFC 3264 section 6.1), so
// what the peer sends comes under them; the channels are made or updated before the answer
// is written and must already expect them.
int CallManager::applyRemoteOffer(DialogSession& session, const sip::SdpContents& sdp)
{
    const int status = applyRemoteSdp(session, sdp);
    if (status == 0)
        receiveOfferedPayloadTypes(session);
    return status;
}

int CallManager::openMediaSocket(int port) const
{
    return openBoundUdpSocket(port, mIpv4);
}

bool CallManager::stunQuery(const std::string& server, int serverPort, int localPort, int localRtcpPort,
                            std::string& publicAddress, std::int32_t& publicPort, int& rtpSocket,
                            int& rtcpSocket) const
{
    if (server.empty() || mLocalIp.empty() || localPort <= 0)
        return false;
    StunSocketPair pair;
    if (!openStunSocketPair(server, serverPort, localPort, localRtcpPort, mIpv4, pair))
        return false;
    publicAddress = pair.mappedAddress;
    publicPort = pair.mappedPort;
    rtpSocket = pair.rtpSocket;
    rtcpSocket = pair.rtcpSocket;
    return true;
}

// A pair whose RTP port another program holds is given back and the next one tried, three
// pairs at most; the sockets keep the ports until the channel takes them over. With the
// account's STUN server the pairs are first bound through a binding from their own sockets,
// so the SDP names the address and port the server saw; video is asked only after audio was
// mapped (a server that did not answer audio is not waited for again), and a medium whose
// three pairs got no answer is given local ports.
void CallManager::allocateMediaPorts(UserInfo& account, DialogSession& session, bool audio, bool video)
{
    if (!audio && !video)
        return;
    session.localIp = mLocalIp;
    const auto allocPair = [&](bool isAudio, int& rtp, int& rtcp) {
        if (isAudio)
            mPortRange.allocAudioPorts(rtp, rtcp);
        else
            mPortRange.allocVideoPorts(rtp, rtcp);
    };
    const auto freePair = [&](bool isAudio, int rtp, int rtcp) {
        if (isAudio)
            mPortRange.freeAudioPorts(rtp, rtcp);
        else
            mPortRange.freeVideoPorts(rtp, rtcp);
    };
    const auto take = [&](bool isAudio, std::int32_t& rtpPort, std::int32_t& rtcpPort, int& rtpSocket,
                          int& rtcpSocket) {
        if (rtpPort != 0)
            return;
        for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
            int rtp = 0;
            int rtcp = 0;
            allocPair(isAudio, rtp, rtcp);
            if (rtp == 0)
                return;
            const int bound = openMediaSocket(rtp);
            if (bound < 0) {
                freePair(isAudio, rtp, rtcp);
                continue;
            }
            rtpPort = rtp;
            rtcpPort = rtcp != 0 ? rtcp : rtp + 1;
            rtpSocket = bound;
            rtcpSocket = openMediaSocket(rtcpPort);
            return;
        }
    };
    // True when a pair of the medium was mapped (its RTCP port the pool's, else RTP + 1, as
    // without STUN).
    const int stunPort = account.stunServerPort < 1 ? kDefaultStunPort : account.stunServerPort;
    const auto takeMapped = [&](bool isAudio, std::int32_t& rtpPort, std::int32_t& rtcpPort, int& rtpSocket,
                                int& rtcpSocket, std::int32_t& publicPort) {
        if (rtpPort != 0)
            return publicPort != 0;
        for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
            int rtp = 0;
            int rtcp = 0;
            allocPair(isAudio, rtp, rtcp);
            if (rtp == 0)
                return false;
            std::string mappedAddress;
            std::int32_t mappedPort = 0;
            const int rtcpOfPair = rtcp != 0 ? rtcp : rtp + 1;
            if (stunQuery(account.stunServer, stunPort, rtp, rtcpOfPair, mappedAddress, mappedPort, rtpSocket,
                          rtcpSocket)) {
                rtpPort = rtp;
                rtcpPort = rtcpOfPair;
                publicPort = mappedPort;
                session.publicAddress = mappedAddress;
                return true;
            }
            freePair(isAudio, rtp, rtcp);
        }
        VT_LOG_WARN << "No answer from the STUN server " << account.stunServer << ':' << stunPort
                    << "; the call's " << (isAudio ? "audio" : "video") << " uses local ports.";
        return false;
    };
    bool audioMapped = false;
    if (!account.stunServer.empty() && audio) {
        audioMapped = takeMapped(true, session.localAudioRtpPort, session.localAudioRtcpPort, session.audioRtpSocket,
                                 session.audioRtcpSocket, session.publicAudioPort);
        if (audioMapped && video &&
            !takeMapped(false, session.localVideoRtpPort, session.localVideoRtcpPort, session.videoRtpSocket,
                        session.videoRtcpSocket, session.publicVideoPort)) {
            session.publicVideoPort = 0;
            take(false, session.localVideoRtpPort, session.localVideoRtcpPort, session.videoRtpSocket,
                 session.videoRtcpSocket);
        }
    }
    if (audioMapped)
        return;
    if (audio && session.localAudioRtpPort == 0) {
        session.publicAudioPort = 0;
        take(true, session.localAudioRtpPort, session.localAudioRtcpPort, session.audioRtpSocket,
             session.audioRtcpSocket);
    }
    if (video && session.localVideoRtpPort == 0) {
        session.publicVideoPort = 0;
        take(false, session.localVideoRtpPort, session.localVideoRtcpPort, session.videoRtpSocket,
             session.videoRtcpSocket);
    }
    if (session.publicAudioPort == 0 && session.publicVideoPort == 0)
        session.publicAddress.clear();
}

std::int32_t CallManager::requestAudioChannel(DialogSession& session)
{
    const std::int32_t channel = runSessionCommand(kCreateAudioChannel, session);
    if (channel < 0) {
        VT_LOG_WARN << "Failed to create audio channel.";
    }
    return channel;
}

std::int32_t CallManager::requestVideoChannel(DialogSession& session)
{
    const std::int32_t channel = runSessionCommand(kCreateVideoChannel, session);
    if (channel < 0) {
        VT_LOG_WARN << "Failed to create video channel.";
    }
    return channel;
}

bool CallManager::requestChannels(DialogSession& session, bool audio, bool video)
{
    const std::int32_t audioChannel = audio ? requestAudioChannel(session) : -1;
    const std::int32_t videoChannel = video ? requestVideoChannel(session) : -1;
    return audioChannel >= 0 || videoChannel >= 0;
}

void CallManager::resumeRecording(DialogSession& session)
{
    if (!session.recordRequested || (session.audioChannelId < 0 && session.videoChannelId < 0) || mMedia == nullptr)
        return;
    (void)mMedia->startRecord(session.audioChannelId, session.videoChannelId, session.recordFolder.c_str(),
                              session.recordFileName.c_str(), session.recordAppendTimestamp, session.recordAudioFormat,
                              session.recordAudioMode, session.recordVideoCodec, session.recordVideoMode);
}

bool CallManager::toContents(bool built, const std::string& text, sip::SdpContents& out)
{
    if (built && sip::SdpContents::parse(text, out))
        return true;
    out = {};
    buildPlaceholderSdp(out, "0.0.0.0");
    return false;
}

bool CallManager::buildOffer(DialogSession& session, bool withVideo, sip::SdpContents& out)
{
    std::string text;
    const bool built = session.buildLocalSdp(text, true, mCodecList.noAudioEnabled() ? -1 : kSendRecv,
                                             mCodecList.noVideoEnabled() || !withVideo ? -1 : kSendRecv);
    return toContents(built, text, out);
}

bool CallManager::buildAnswer(DialogSession& session, bool withVideo, sip::SdpContents& out)
{
    AnswerDirections directions = answerDirections(session, session, withVideo);
    if (session.localHold) {
        directions.audio = keepingLocalHold(directions.audio);
        directions.video = keepingLocalHold(directions.video);
    }
    std::string text;
    const bool built = session.buildLocalAnswer(text, directions.audio, directions.video);
    return toContents(built, text, out);
}

bool CallManager::buildReoffer(DialogSession& session, std::int32_t audioDirection, std::int32_t videoDirection,
                               sip::SdpContents& out)
{
    std::string text;
    const bool built = session.buildLocalSdp(text, false, session.audioCodecs.empty() ? -1 : audioDirection,
                                             session.videoCodecs.empty() ? -1 : videoDirection);
    return toContents(built, text, out);
}

void CallManager::onEarlyMedia(int key, const sip::SipMessage& response, const sip::SdpContents& sdp)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr || session->audioChannelId >= 0 || session->videoChannelId >= 0)
        return;
    VT_LOG_DEBUG << "In CallManager::onEarlyMedia()";
    bool earlyMedia = false;
    if (session->sentWithoutSdp == 0) {
        if (applyRemoteSdp(*session, sdp) != 0) {
            VT_LOG_WARN << "Failed to parse SDP.";
            removeSession(session->sessionId);
            (void)mRequests->endCall(key);
            return;
        }
        (void)requestAudioChannel(*session);
        (void)requestVideoChannel(*session);
        resumeRecording(*session);
        earlyMedia = true;
    }
    auto* event = createStatusEvent(session->userId, session->sessionId, SIP_INVITE_SESSION_PROGRESS,
                                    "Session Progress", 183);
    if (event == nullptr)
        return;
    event->setExistsEarlyMedia(earlyMedia);
    event->setSignaling(response.encode().c_str());
    fillMediaInfo(*session, *event);
    postEvent(event);
}

void CallManager::endWithFailure(DialogSession& session, int statusCode)
{
    auto* event = createStatusEvent(session.userId, session.sessionId, SIP_INVITE_FAILURE, reasonPhrase(statusCode),
                                    statusCode);
    const int key = session.inviteHandleKey;
    removeSession(session.sessionId);
    (void)mRequests->endCall(key);
    postEvent(event);
}

void CallManager::onAnswer(int /*accountId*/, int key, const sip::SipMessage& message)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr)
        return;
    const auto sdp = getSdpContents(message);
    if (!sdp) {
        endWithFailure(*session, kUnsupportedMediaType);
        return;
    }
    if (isProvisionalAnswer(message)) {
        onEarlyAnswer(*session, message, *sdp);
        return;
    }
    if (session->localHold && session->inviteState == 1) {
        session->inviteState = 2;
        return;
    }
    if (session->inviteState == 3) {
        session->inviteState = 0;
        return;
    }
    // An answer on a connected call answers the host's own re-offer (a media change): the
    // call was answered already (event 7 once per call), so this is an update of it.
    const bool reoffer = session->connected;
    sip::SdpContents unused;
    if (const int status = updateSessionMedia(*session, *sdp, false, unused); status != 0) {
        endWithFailure(*session, status);
        return;
    }
    if (isPrack(message))
        return;
    if (reoffer) {
        raise(*session, SIP_INVITE_UPDATED, 0, "", &message, false, true);
        return;
    }
    session->answeredEventRaised = true;
    raise(*session, SIP_INVITE_ANSWERED, 200, "Call established", &message, true, true);
}

void CallManager::onEarlyAnswer(DialogSession& session, const sip::SipMessage& response, const sip::SdpContents& sdp)
{
    const int userId = session.userId;
    const int sessionId = session.sessionId;
    const auto fail = [&](int status) {
        (void)hangUp(sessionId);
        postEvent(createStatusEvent(userId, sessionId, SIP_INVITE_FAILURE, reasonPhrase(status), status));
    };
    // The dialog layer reports a provisional's SDP as early media before it reports the
    // reliable one's as the answer: those channels and event 5 are there already.
    if (session.audioChannelId >= 0 || session.videoChannelId >= 0) {
        sip::SdpContents unused;
        if (const int status = updateSessionMedia(session, sdp, false, unused); status != 0)
            fail(status);
        return;
    }
    int status = applyRemoteSdp(session, sdp);
    if (status == 0 && !requestChannels(session, true, true))
        status = kTemporarilyUnavailable;
    if (status != 0) {
        fail(status);
        return;
    }
    resumeRecording(session);
    auto* event = createStatusEvent(userId, sessionId, SIP_INVITE_SESSION_PROGRESS, "Session Progress", 183);
    if (event == nullptr)
        return;
    event->setExistsEarlyMedia(true);
    event->setSignaling(response.encode().c_str());
    fillMediaInfo(session, *event);
    postEvent(event);
}

bool CallManager::isHoldOffer(const sip::SdpContents& sdp)
{
    if (sdp.connection && sdp.connection->address == "0.0.0.0")
        return true;
    bool anyMedia = false;
    for (const auto& media : sdp.media) {
        if (media.type != "audio" && media.type != "video")
            continue;
        anyMedia = true;
        if (media.attribute("sendonly") == nullptr)
            return false;
    }
    return anyMedia;
}

void CallManager::setHoldState(DialogSession& session, bool stopSending, bool stopPlayout)
{
    if (session.audioChannelId >= 0 && session.voiceEngine != nullptr)
        session.voiceEngine->setHoldState(session.audioChannelId, stopSending, stopPlayout);
}

void CallManager::onRemoteHold(DialogSession& session, const sip::SdpContents& sdp)
{
    session.remoteAudioHold = true;
    session.remoteVideoHold = true;
    // A peer that holds with "sendonly" may move its media in the same offer: the channels
    // take the new target now, for what is still sent while held (RTCP, keep-alives) and
    // for the latch, not at the resume. The hold is answered as ever, even when the offer
    // cannot be applied.
    if (!namesNullAddress(sdp)) {
        sip::SdpContents unused;
        if (const int status = updateSessionMedia(session, sdp, false, unused, true); status != 0) {
            VT_LOG_WARN << "The media of a hold offer could not be applied: " << status;
        }
    }
    setHoldState(session, true, session.localHold);
    const std::int32_t direction = session.localHold ? keepingLocalHold(kRecvOnly) : kRecvOnly;
    sip::SdpContents answer;
    (void)buildReoffer(session, direction, direction, answer);
    (void)mRequests->acceptWithAnswer(session.inviteHandleKey, 0, &answer);
    raise(session, SIP_REMOTE_HOLD, 0, "", nullptr, false, false);
}

void CallManager::onRemoteUnhold(DialogSession& session, const sip::SdpContents& sdp)
{
    session.remoteAudioHold = false;
    session.remoteVideoHold = false;
    sip::SdpContents answer;
    const int status = updateSessionMedia(session, sdp, true, answer);
    if (status != 0) {
        rejectOffer(session.inviteHandleKey, status);
    } else {
        (void)mRequests->acceptWithAnswer(session.inviteHandleKey, 0, &answer);
    }
    if (status != 0 || !session.localHold)
        setHoldState(session, false, false);
    raise(session, SIP_REMOTE_UNHOLD, 0, "", nullptr, false, true);
}

void CallManager::rejectOffer(int key, int statusCode)
{
    const sip::InviteSessionHandle call = mRequests->findCall(key);
    if (call.isValid())
        (void)call->reject(statusCode);
}

void CallManager::onUpdated(const sip::SipMessage& message, DialogSession& session, const sip::SdpContents& sdp)
{
    sip::SdpContents answer;
    if (const int status = updateSessionMedia(session, sdp, true, answer); status != 0) {
        rejectOffer(session.inviteHandleKey, status);
        return;
    }
    (void)mRequests->acceptWithAnswer(session.inviteHandleKey, 0, &answer);
    raise(session, SIP_INVITE_UPDATED, 0, "", &message, false, true);
}

int CallManager::updateSessionMedia(DialogSession& session, const sip::SdpContents& sdp, bool buildAnswerToo,
                                    sip::SdpContents& answer, bool remoteOffer)
{
    const MediaSnapshot before(session);
    const bool hadAudio = session.audioChannelId >= 0;
    const bool hadVideo = session.videoChannelId >= 0;
    if (const int status =
            buildAnswerToo || remoteOffer ? applyRemoteOffer(session, sdp) : applyRemoteSdp(session, sdp);
        status != 0)
        return status;
    const MediaSnapshot after(session);
    const auto changed = [](bool codecs, const std::string& a1, const std::string& a2, int p1, int p2,
                            int s1, int s2, const std::string& k1, const std::string& k2, int d1, int d2) {
        return codecs || a1 != a2 || p1 != p2 || s1 != s2 || k1 != k2 || (d1 != d2 && d2 != kInactive);
    };
    int updates = 0;
    int failures = 0;
    if (hadAudio && session.remoteAudioRtpPort != 0 &&
        changed(before.audioCodecs != after.audioCodecs, before.audioAddress, after.audioAddress, before.audioPort,
                after.audioPort, before.audioSrtp, after.audioSrtp, before.audioKey, after.audioKey,
                before.audioDirection, after.audioDirection)) {
        ++updates;
        failures += runSessionCommand(kUpdateAudioChannel, session) == 1 ? 0 : 1;
    }
    if (hadVideo && session.remoteVideoRtpPort != 0 &&
        changed(before.videoCodecs != after.videoCodecs, before.videoAddress, after.videoAddress, before.videoPort,
                after.videoPort, before.videoSrtp, after.videoSrtp, before.videoKey, after.videoKey,
                before.videoDirection, after.videoDirection)) {
        ++updates;
        failures += runSessionCommand(kUpdateVideoChannel, session) == 1 ? 0 : 1;
    }
    if (updates == 2 && failures == 2)
        return kNotAcceptableHere;
    const auto gone = [](std::int32_t local, std::int32_t remote, std::int32_t remotePort, std::int32_t localPort) {
        return local == kInactive || local == -1 || remote == kInactive || remote == -1 || remotePort == 0 ||
               localPort == 0;
    };
    if (hadVideo && gone(session.localVideoDirection, session.remoteVideoDirection, session.remoteVideoRtpPort,
                         session.localVideoRtpPort))
        (void)runSessionCommand(kReleaseVideoChannel, session);
    if (hadAudio && gone(session.localAudioDirection, session.remoteAudioDirection, session.remoteAudioRtpPort,
                         session.localAudioRtpPort))
        (void)runSessionCommand(kReleaseAudioChannel, session);
    const bool wantAudio = session.audioChannelId < 0 && session.hasAudio() && session.remoteAudioDirection != kInactive;
    const bool wantVideo = session.videoChannelId < 0 && session.hasVideo() && session.remoteVideoDirection != kInactive;
    if ((wantAudio || wantVideo) && session.connected && buildAnswerToo) {
        if (const auto account = findSessionUser(session.sessionId)) {
            allocateMediaPorts(*account, session, wantAudio, wantVideo);
        } else {
            VT_LOG_WARN << "Can't find the user info, something is wrong!";
        }
    }
    if (wantAudio || wantVideo) {
        const std::int32_t audio = wantAudio ? requestAudioChannel(session) : -1;
        const std::int32_t video = wantVideo ? requestVideoChannel(session) : -1;
        if (wantAudio && wantVideo && audio < 0 && video < 0)
            return kNotAcceptableHere;
        resumeRecording(session);
    }
    if (buildAnswerToo && !buildAnswer(session, true, answer))
        return kTemporarilyUnavailable;
    return 0;
}

void CallManager::onOffer(int accountId, int key, const sip::SipMessage& message)
{
    const auto sdp = getSdpContents(message);
    auto* session = findSessionByDialogId(key);
    if (!sdp) {
        if (session != nullptr)
            removeSession(session->sessionId);
        (void)mRequests->endCall(key);
        return;
    }
    const bool invite = message.isRequest() && message.method() == "INVITE";
    if (session == nullptr) {
        if (invite)
            (void)createIncomingSession(accountId, key, message, *sdp);
        return;
    }
    if (invite && message.has(sip::HeaderType::Replaces)) {
        if (const auto account = findAccount(accountId))
            (void)answerReplacingInvite(*account, *session, message, *sdp);
        return;
    }
    const bool hold = isHoldOffer(*sdp);
    if (session->connected && hold) {
        onRemoteHold(*session, *sdp);
        return;
    }
    if (session->connected && session->remoteAudioHold && session->remoteVideoHold) {
        onRemoteUnhold(*session, *sdp);
        return;
    }
    if ((invite || (message.isRequest() && message.method() == "UPDATE")) &&
        (session->audioChannelId >= 0 || session->videoChannelId >= 0)) {
        onUpdated(message, *session, *sdp);
        return;
    }
    // An offer answering our offer-less INVITE, or the first offer of a dialog without channels.
    int status = applyRemoteOffer(*session, *sdp);
    if (status == 0) {
        if (const auto account = findAccount(accountId))
            allocateMediaPorts(*account, *session, session->hasAudio() && !mCodecList.noAudioEnabled(),
                               session->hasVideo() && !mCodecList.noVideoEnabled());
        if (!requestChannels(*session, true, true))
            status = kTemporarilyUnavailable;
        else
            resumeRecording(*session);
    }
    sip::SdpContents answer;
    if (status == 0)
        (void)buildAnswer(*session, true, answer);
    else
        (void)buildOffer(*session, true, answer);
    (void)mRequests->acceptWithAnswer(key, 0, &answer);
    if (status != 0) {
        const int userId = session->userId;
        const int sessionId = session->sessionId;
        removeSession(sessionId);
        (void)mRequests->endCall(key);
        postEvent(createStatusEvent(userId, sessionId, SIP_INVITE_CLOSED, reasonPhrase(status), status));
        return;
    }
    if (isProvisionalAnswer(message)) {
        auto* event = createStatusEvent(session->userId, session->sessionId, SIP_INVITE_SESSION_PROGRESS,
                                        "Session Progress", 183);
        if (event == nullptr)
            return;
        event->setExistsEarlyMedia(true);
        event->setSignaling(message.encode().c_str());
        fillMediaInfo(*session, *event);
        setParties(*event, message);
        postEvent(event);
        return;
    }
    session->answeredEventRaised = true;
    raise(*session, SIP_INVITE_ANSWERED, 200, "OK", &message, true, true);
}

void CallManager::onOfferRequired(int key)
{
    auto* session = findSessionByDialogId(key);
    if (session == nullptr || !session->connected)
        return;
    sip::SdpContents offer;
    (void)buildOffer(*session, true, offer);
    (void)mRequests->acceptWithOffer(key, 0, &offer);
}

int CallManager::acceptIncomingCall(DialogSession& session, bool videoWanted)
{
    const int key = session.inviteHandleKey;
    if (session.audioChannelId >= 0 || session.videoChannelId >= 0)
        return mRequests->acceptWithAnswer(key, 200, nullptr);
    const auto account = findSessionUser(session.sessionId);
    const bool audio = !mCodecList.noAudioEnabled() && session.hasAudio();
    const bool video = !mCodecList.noVideoEnabled() && session.hasVideo() && videoWanted;
    const auto refuse = [&](int result) {
        removeSession(session.sessionId);
        rejectIncoming(key, kTemporarilyUnavailable);
        return result;
    };
    if (session.weOffer) {
        if (account)
            allocateMediaPorts(*account, session, !mCodecList.noAudioEnabled(),
                               !mCodecList.noVideoEnabled() && videoWanted);
        sip::SdpContents offer;
        if (!buildOffer(session, videoWanted, offer))
            return refuse(toInt(ApiResult::SdpNotBuilt));
        return mRequests->acceptWithOffer(key, 200, &offer);
    }
    if (account)
        allocateMediaPorts(*account, session, audio, video);
    sip::SdpContents answer;
    if (!buildAnswer(session, video, answer))
        return refuse(toInt(ApiResult::SdpNotBuilt));
    const std::int32_t audioChannel = audio ? requestAudioChannel(session) : -1;
    const std::int32_t videoChannel = video ? requestVideoChannel(session) : -1;
    if (audioChannel < 0 && videoChannel < 0)
        return refuse(toInt(ApiResult::AnswerFailed));
    resumeRecording(session);
    return mRequests->acceptWithAnswer(key, 200, &answer);
}

bool CallManager::answerReplacingInvite(UserInfo& account, DialogSession& session, const sip::SipMessage& invite,
                                        const sip::SdpContents& sdp)
{
    const int key = session.inviteHandleKey;
    if (const int status = applyRemoteOffer(session, sdp); status != 0) {
        removeSession(session.sessionId);
        rejectIncoming(key, status);
        return false;
    }
    if (!answerProvisionally(account, session, invite)) {
        removeSession(session.sessionId);
        rejectIncoming(key, kTemporarilyUnavailable);
        return false;
    }
    return acceptIncomingCall(session, true) == 0;
}

int CallManager::sendHoldOffer(DialogSession& session)
{
    sip::SdpContents offer;
    if (!buildReoffer(session, kSendOnly, kSendOnly, offer))
        return toInt(ApiResult::SdpNotBuilt);
    const int result = mRequests->sendReinvite(session.inviteHandleKey, offer);
    if (result == 0) {
        session.inviteState = 1;
        session.localHold = true;
        setHoldState(session, true, true);
    }
    return result;
}

int CallManager::sendUnholdOffer(DialogSession& session)
{
    sip::SdpContents offer;
    if (!buildReoffer(session, kSendRecv, kSendRecv, offer))
        return toInt(ApiResult::SdpNotBuilt);
    const int result = mRequests->sendReinvite(session.inviteHandleKey, offer);
    if (result == 0) {
        session.localHold = false;
        session.inviteState = 3;
        setHoldState(session, session.remoteAudioHold, false);
    }
    return result;
}

void CallManager::clearHoldState(DialogSession& session)
{
    session.localHold = false;
    session.remoteVideoHold = false;
    setHoldState(session, false, false);
}

int CallManager::updateCallMedia(int sessionId, bool stopSendingAudio, bool stopReceivingAudio, bool stopSendingVideo,
                                 bool stopReceivingVideo)
{
    std::lock_guard lock(mLock);
    int failure = 0;
    auto* session = mediaSession(sessionId, failure);
    if (session == nullptr)
        return failure;
    const auto direction = [](bool stopSending, bool stopReceiving) {
        return stopSending ? (stopReceiving ? kInactive : kRecvOnly) : (stopReceiving ? kSendOnly : kSendRecv);
    };
    sip::SdpContents offer;
    if (!buildReoffer(*session, direction(stopSendingAudio, stopReceivingAudio),
                      direction(stopSendingVideo, stopReceivingVideo), offer))
        return toInt(ApiResult::SdpNotBuilt);
    (void)mRequests->sendReinvite(session->inviteHandleKey, offer);
    setHoldState(*session, stopSendingAudio, stopReceivingAudio);
    return 0;
}

} // namespace Vantrel
