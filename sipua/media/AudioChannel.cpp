/*
 * Wraps one voice engine channel for one call session: configures codecs, transport and SRTP from
 * the call's arguments, then feeds and taps its audio. createChannel() makes the engine channel
 * and its transport and hands over to updateChannel(), which leaves sending and playout stopped
 * until applyMediaState() starts them. Stream callbacks, recording, in-band DTMF and the
 * conference share two engine taps, one per direction, and both deliver frames to Process(). A tap
 * is registered by its first user and removed once no user is left. release() undoes everything
 * and must run before the engine goes away.
 */
#include "sipua/media/AudioChannel.hpp"

#include "media/codec/AudioCodec.hpp"
#include "media/codec/TelephoneEvent.hpp"
#include "sipua/media/MediaTrace.hpp"

#include <cstring>

namespace Vantrel {

namespace {

// A codec id, not a payload type: the number used on the wire comes from the entry's own payload
// type getters. An entry with this id carries key events, so it is never chosen as the send codec.
constexpr int kTelephoneEventId = 101;

/// The send codec table: the voice engine's record for a codec id and payload type;
/// false for ids without a row (and for the codecs no Debian library carries).
bool makeCodecInst(int codecId, int payloadType, media::CodecInst& out)
{
    const media::CodecSpec* spec = media::findCodec(codecId);
    if (spec == nullptr || codecId == media::CodecId::kRed)
        return false;
    // A payload type fixed in the table wins; a negative one there means dynamic, and the caller's
    // negotiated number is used.
    out.pltype = spec->payloadType >= 0 ? spec->payloadType : payloadType;
    // Zeroing first and copying at most size - 1 characters keeps the name terminated even when it
    // is cut.
    std::memset(out.plname, 0, sizeof out.plname);
    std::strncpy(out.plname, spec->name, sizeof out.plname - 1);
    out.plfreq = spec->pcmRate;
    out.pacsize = spec->packetSamples;
    out.channels = 1;
    out.rate = spec->bitrate;
    // The record is filled in even when this returns false, so callers must go by the result and
    // not by the contents.
    return spec->supported;
}

/// Packet size in samples for packet time t at the codec's PCM rate (the general rule:
/// t between 20 and 60 ms, else the table's).
int packetSamples(const media::CodecInst& codec, int codecId, int ptime)
{
    if (codecId == kTelephoneEventId)
        return codec.pacsize;
    // At 8000 Hz, 20 ms gives 8000 * 20 / 1000 = 160 samples. A time of 10 or 0 falls outside the
    // range and keeps the table's size.
    if (ptime >= 20 && ptime <= 60)
        return codec.plfreq * ptime / 1000;
    return codec.pacsize;
}

} // namespace

// Makes no engine channel yet; createChannel() does. The engine is held by reference, here and in
// the player's task hook, so it must outlive this object.
AudioChannel::AudioChannel(media::VoiceEngine& engine, int sessionId, unsigned int localSsrc)
    : mEngine(engine), mSessionId(sessionId), mLocalSsrc(localSsrc)
{
    mPlayer.setContext(sessionId, [&engine](std::function<void()> task) { (void)engine.post(std::move(task)); });
}

AudioChannel::~AudioChannel()
{
    release();
}

// Safe to repeat: a channel never created or already released has a negative id and returns at
// once. Recording ends first, while the engine channel its taps belong to still exists.
void AudioChannel::release()
{
    if (mChannel < 0)
        return;
    VT_MEDIA_TRACE(MediaTrace::kInfo, "Begin AudioChannel::release()");
    (void)stopRecording();
    (void)mEngine.StopSend(mChannel);
    (void)mEngine.StopReceive(mChannel);
    (void)mEngine.StopPlayout(mChannel);
    // Removed directly and not through deregisterTapIfUnused(), which would keep the tap while a
    // stream callback, the conference or in-band detection still counts as a user.
    if (mPlaybackTap)
        (void)mEngine.DeRegisterExternalMediaProcessing(mChannel, media::kPlaybackPerChannel);
    if (mRecordingTap)
        (void)mEngine.DeRegisterExternalMediaProcessing(mChannel, media::kRecordingPerChannel);
    (void)mEngine.StopPlayingFileAsMicrophone(mChannel);
    // Must come before DeleteChannel, because the transport was built on this channel id and
    // de-registers itself from it.
    mTransport.reset();  // de-registers itself and closes its sockets
    (void)mEngine.DeleteChannel(mChannel);
    mChannel = -1;
    VT_MEDIA_TRACE(MediaTrace::kInfo, "End of AudioChannel::release()");
}

// Returns the engine's channel id, or a failure code. When updateChannel() fails, the new engine
// channel and transport stay allocated until release() or the destructor frees them.
int AudioChannel::createChannel(const AudioChannelArgs& args, bool bindLocal)
{
    mChannel = mEngine.CreateChannel();
    if (mChannel < 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "CreateChannel failed, the errorCode = %d", mEngine.LastError());
        return -1;
    }
    // updateChannel() uses the transport without a null check, so it has to exist before that
    // call.
    mTransport = std::make_unique<VoiceTransport>(mEngine, mChannel);
    return updateChannel(args, bindLocal, true);
}

// Applies a full set of call arguments and returns the channel id. Bad arguments and an
// unsupported send codec fail in both modes; strict decides the rest, where a refused engine or
// transport step either ends the update with -1 or is traced and passed over. Only receiving is
// restarted here, so applyMediaState() has to follow for sound to flow.
int AudioChannel::updateChannel(const AudioChannelArgs& args, bool bindLocal, bool strict)
{
    VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioChannel::updateChannel remote %s:%d %d,Local %s:%d %d",
                   args.remoteIp != nullptr ? args.remoteIp : "", args.remoteRtpPort, args.remoteRtcpPort,
                   args.localIp != nullptr ? args.localIp : "", args.localRtpPort, args.localRtcpPort);
    IAudioCodec* send = nullptr;
    // The first usable entry wins, so list order is preference order. With telephone events listed
    // first and an audio codec second, the second becomes the send codec. A null list leaves send
    // null and is refused below.
    for (int i = 0; i < args.codecCount && args.codecs != nullptr; ++i)
        if (args.codecs[i] != nullptr && args.codecs[i]->getCodecId() != kTelephoneEventId) {
            send = args.codecs[i];
            break;
        }
    if (send == nullptr) {
        VT_MEDIA_TRACE(MediaTrace::kError, "AudioChannel::updateChannel haven't a valid codec, DTMF is not a audio codec!");
        return -1;
    }
    // A length test only: it catches missing and stub addresses but does not parse them.
    if (args.remoteIp == nullptr || std::strlen(args.remoteIp) < 4) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Audio channel, the remote IP is empty");
        return -1;
    }
    if (args.remoteRtpPort <= 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Audio channel create failed, the remote port is wrong: %d", args.remoteRtpPort);
        return -1;
    }
    if (send->getSendPayloadType() < 0 || send->getReceivedPayloadType() < 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Audio channel create failed, send payloadType = %d  received payloadType = %d",
                       send->getSendPayloadType(), send->getReceivedPayloadType());
        return -1;
    }
    // The argument checks end here. Nothing was changed before this point, so a call refused above
    // leaves the channel running with its earlier settings.
    mSendCodecId = send->getCodecId();
    mSendCodecName = send->getName();
    mVad = send->getVad();
    mRemoteIp = args.remoteIp;
    mRemoteRtpPort = args.remoteRtpPort;
    mLocalRtpPort = args.localRtpPort;
    VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioChannel::updateChannel codecName = %s, codecType = %d",
                   mSendCodecName.c_str(), mSendCodecId);
    bool failed = false;
    // A colon occurs in IPv6 literals and not in dotted IPv4 ones, so it picks the address family.
    if (std::strchr(args.remoteIp, ':') != nullptr && mTransport->setIpV6(true) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Apply IPv6 failed.");
        failed = true;
    }
    if (failed && strict)
        return -1;
    (void)mEngine.StopSend(mChannel);
    (void)mEngine.StopReceive(mChannel);
    (void)mEngine.StopPlayout(mChannel);
    (void)mEngine.SetRTCPStatus(mChannel, mRtcp);
    // Zero means no SSRC was assigned, and the engine keeps its own. The transport's private
    // encryption is switched on only together with an assigned one.
    if (mLocalSsrc != 0) {
        (void)mEngine.SetLocalSSRC(mChannel, mLocalSsrc);
        mTransport->setPrivateEncryption(true);
    }

    media::CodecInst codec;
    if (!makeCodecInst(mSendCodecId, send->getSendPayloadType(), codec)) {
        VT_MEDIA_TRACE(MediaTrace::kError, "GetCodec failed, the code type = %d , the sample = %d , codecName = %s",
                       send->getSendPayloadType(), send->getSampleRate(), send->getName());
        return kCodecUnsupported;
    }
    codec.pacsize = packetSamples(codec, mSendCodecId, args.sendPtime);
    // A bitrate of zero or less leaves the table's default in place.
    if (send->getBitrate() > 0)
        codec.rate = send->getBitrate();
    const int* fmtp = send->getFmtpValues();
    const bool amr = mSendCodecId == media::CodecId::kAmr || mSendCodecId == media::CodecId::kAmrWb;
    if (amr) {
        // The first fmtp value equal to 1 selects the octet-aligned AMR payload format. Encoder
        // and decoder get the same setting, for the two formats are not interchangeable on the
        // wire.
        const bool octet = fmtp[0] == 1;
        if (mSendCodecId == media::CodecId::kAmr) {
            (void)mEngine.SetAMREncFormat(mChannel, octet);
            (void)mEngine.SetAMRDecFormat(mChannel, octet);
        } else {
            (void)mEngine.SetAMRWbEncFormat(mChannel, octet);
            (void)mEngine.SetAMRWbDecFormat(mChannel, octet);
        }
    }
    if (mEngine.SetSendCodec(mChannel, codec) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Set send codec failed,The codec is un-supported error=%d", mEngine.LastError());
        if (strict)
            return -1;
    }
    // Kept for later: the VAD choice below tests it and startRecording() records at this rate.
    mSendRate = codec.plfreq;
    // Registers what the peer may send. The list ends at the first null entry or negative id,
    // unlike the search for the send codec, which skips null entries.
    for (int i = 0; i < args.codecCount; ++i) {
        IAudioCodec* entry = args.codecs[i];
        if (entry == nullptr || entry->getCodecId() < 0)
            break;
        media::CodecInst receive;
        if (!makeCodecInst(entry->getCodecId(), entry->getReceivedPayloadType(), receive)) {
            VT_MEDIA_TRACE(MediaTrace::kError, "GetRecvCodec  failed, the code type = %d , the sample = %d , codecName = %s",
                           entry->getReceivedPayloadType(), entry->getSampleRate(), entry->getName());
            // An unsupported first entry fails the whole update, strict or not. An unsupported
            // later one just ends the list, keeping the entries registered so far.
            if (i == 0)
                return kCodecUnsupported;
            break;
        }
        receive.pacsize = packetSamples(receive, entry->getCodecId(), args.recvPtime);
        if (entry->getBitrate() > 0)
            receive.rate = entry->getBitrate();
        // The event entry works in both directions: its send payload type is set for outgoing keys
        // here, and its receive type is registered like any other codec's just below.
        if (entry->getCodecId() == kTelephoneEventId) {
            mEventPayloadType = entry->getSendPayloadType();
            (void)mEngine.SetSendTelephoneEventPayloadType(mChannel, static_cast<unsigned char>(mEventPayloadType));
        }
        if (mEngine.SetRecPayloadType(mChannel, receive) != 0) {
            VT_MEDIA_TRACE(MediaTrace::kError, "Set Received PayloadType failed,The codec is un-supported ");
            if (strict)
                return -1;
        }
    }
    VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioChannel::updateChannel 1");
    // A local port of zero or less leaves the receiver as it is. Without bindLocal the address is
    // passed as null, and only the ports are given.
    if (args.localRtpPort > 0
        && mTransport->setLocalReceiver(args.localRtpPort, args.localRtcpPort, bindLocal ? args.localIp : nullptr) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Set receiver failed errorCode = %d", mTransport->lastError());
        if (strict)
            return -1;
    }
    if (mEngine.StartReceive(mChannel) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Start receive failed, errorCode = %d", mEngine.LastError());
        if (strict)
            return -1;
    }
    if (mTransport->setSendDestination(args.remoteIp, args.remoteRtpPort, args.remoteRtcpPort) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Set send destination failed, errorCode = %d", mTransport->lastError());
        if (strict)
            return -1;
    }
    // VAD is limited to 8 kHz codecs other than G.729, plus AMR-WB. A value of 3 enables it in
    // mode 3, 6 enables it in mode 0, and a negative value explicitly disables it; 0 makes no call
    // at all.
    if (mVad != 0 && mSendCodecId != media::CodecId::kG729 && (mSendRate == 8000 || mSendCodecId == media::CodecId::kAmrWb))
        (void)mEngine.SetVADStatus(mChannel, mVad >= 1, mVad > 4 ? 0 : mVad);
    // "max-red" never switches on redundancy under the AMR payload type: no peer could
    // decode it there.
    if (amr)
        (void)mEngine.SetFECStatus(mChannel, false, -1);
    // Both keys are needed, one for each direction. With either one absent no session is created
    // by this update.
    if (args.localKey != nullptr && args.remoteKey != nullptr && *args.localKey != '\0' && *args.remoteKey != '\0') {
        if (!createSRTPSession(args.localKey, args.remoteKey, args.cryptoSuite)) {
            VT_MEDIA_TRACE(MediaTrace::kError, "Create audio SRTP channel failed");
            if (strict)
                return -1;
        }
    }
    VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioChannel::updateChannel End");
    return mChannel;
}

// Switches only the sending side; receive payload types and transport stay untouched. The members
// are written after the engine has accepted the codec, so a failure leaves them describing the one
// still in use.
int AudioChannel::changeSendCodec(IAudioCodec* codec)
{
    if (codec == nullptr || codec->getSendPayloadType() < 0)
        return -1;
    media::CodecInst inst;
    if (!makeCodecInst(codec->getCodecId(), codec->getSendPayloadType(), inst)) {
        VT_MEDIA_TRACE(MediaTrace::kError, "GetCodec failed, the code type = %d, the sample = %d, codecName = %s",
                       codec->getSendPayloadType(), codec->getSampleRate(), codec->getName());
        return kCodecUnsupported;
    }
    if (codec->getBitrate() > 0)
        inst.rate = codec->getBitrate();
    if (mEngine.SetSendCodec(mChannel, inst) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Set send codec failed,The codec is un-supported");
        return -1;
    }
    mSendCodecId = codec->getCodecId();
    mSendCodecName = codec->getName();
    mVad = codec->getVad();
    mSendRate = inst.plfreq;
    return 0;
}

// Turns the mute and hold flags into engine state; call it after changing any of them or after
// updateChannel(). Every call recomputes both directions, so repeating it does no harm.
void AudioChannel::applyMediaState()
{
    // Mute and hold are separate reasons for silence. If a channel is both muted and held, lifting
    // the hold leaves receiveMuted set and playout stays off.
    const bool playOff = receiveMuted || receiveHeld;
    (void)mEngine.SetOnHoldStatus(mChannel, playOff, 1);
    (void)(playOff ? mEngine.StopPlayout(mChannel) : mEngine.StartPlayout(mChannel));
    const bool sendOff = sendMuted || sendHeld;
    (void)mEngine.SetOnHoldStatus(mChannel, sendOff, 2);
    (void)(sendOff ? mEngine.StopSend(mChannel) : mEngine.StartSend(mChannel));
    // Keep-alives flow only while no audio is sent.
    (void)mEngine.SetRTPKeepaliveStatus(mChannel, mKeepalive && sendOff, mKeepalivePayloadType, mKeepaliveSeconds);
}

// The values are stored so that the next applyMediaState() can use them again when sending stops
// or resumes; the same rule is applied at once for the present state.
void AudioChannel::setRtpKeepAlive(bool enable, int payloadType, int seconds)
{
    mKeepalive = enable;
    mKeepalivePayloadType = payloadType;
    mKeepaliveSeconds = seconds;
    (void)mEngine.SetRTPKeepaliveStatus(mChannel, enable && (sendMuted || sendHeld), payloadType, seconds);
}

void AudioChannel::sendDtmf(char digit, int durationMs, bool playLocally)
{
    // Characters that are not DTMF keys give a negative event and are dropped silently. The
    // feedback setting that follows takes no channel, so it applies to the whole engine.
    const int event = media::dtmfEventOf(digit);
    if (event < 0)
        return;
    (void)mEngine.SetDtmfFeedbackStatus(playLocally, playLocally);
    (void)mEngine.SendTelephoneEvent(mChannel, event, true, durationMs, 10);
}

// Makes sure the tap for this direction exists. Users share it, so a repeated call returns 0
// without registering again, and the flag is set only on success so that a failed attempt can be
// retried.
int AudioChannel::registerTap(media::ProcessingTypes type)
{
    bool& on = type == media::kPlaybackPerChannel ? mPlaybackTap : mRecordingTap;
    if (on)
        return 0;
    if (mEngine.RegisterExternalMediaProcessing(mChannel, type, *this) != 0)
        return -1;
    on = true;
    return 0;
}

// Callers must withdraw their own need first, by clearing the slot or flag, or the tap is judged
// still in use. Returns 0 when there is nothing to remove.
int AudioChannel::deregisterTapIfUnused(media::ProcessingTypes type)
{
    const bool playback = type == media::kPlaybackPerChannel;
    bool& on = playback ? mPlaybackTap : mRecordingTap;
    // Recording needs both directions. Beyond that, the playback tap also serves the
    // received-audio callback, the conference and in-band DTMF, while the recording tap serves
    // only the sent-audio callback.
    const bool needed =
        mRecording ||
        (playback ? mReceivedCallback.isOn() || mInConference.load() || mInbandReport != nullptr : mSentCallback.isOn());
    if (!on || needed)
        return 0;
    on = false;
    return mEngine.DeRegisterExternalMediaProcessing(mChannel, type);
}

int AudioChannel::enableAudioStreamCallback(bool enable, int direction, void* user, AudioStreamCallback callback)
{
    if (direction != 2 && direction != 4)
        return -2;
    const bool sent = direction == 2;
    const media::ProcessingTypes type = sent ? media::kRecordingPerChannel : media::kPlaybackPerChannel;
    StreamCallbackSlot& slot = sent ? mSentCallback : mReceivedCallback;
    if (enable) {
        // Filled before the tap is registered, so that the first frame delivered already finds its
        // callback.
        slot.set(user, callback);
        return registerTap(type);
    }
    // Turned off from inside the callback, the tap cannot be removed now (its removal
    // waits for this very call): it stays, with nothing to call, until it is next removed.
    const bool fromCallback = slot.runningHere();
    // Has to precede the tap check, which counts a slot that is still on as a user.
    slot.clear();
    return fromCallback ? 0 : deregisterTapIfUnused(type);
}

// Direction 2 is sent audio and 4 is received audio; other values give null.
StreamCallbackSlot* AudioChannel::streamCallback(int direction)
{
    return direction == 2 ? &mSentCallback : direction == 4 ? &mReceivedCallback : nullptr;
}

// The tap half of turning a stream callback off, for a caller that clears the slot itself through
// streamCallback(). The tap stays if something else uses it.
int AudioChannel::removeUnusedStreamTap(int direction)
{
    if (direction != 2 && direction != 4)
        return -2;
    return deregisterTapIfUnused(direction == 2 ? media::kRecordingPerChannel : media::kPlaybackPerChannel);
}

int AudioChannel::enableInbandDtmf(std::function<void(int event)> report)
{
    // The first report function stays in force: a later call, or one with an empty function,
    // returns 0 and changes nothing.
    if (mInbandReport != nullptr || report == nullptr)
        return 0;
    mInbandReport = std::move(report);
    return registerTap(media::kPlaybackPerChannel);
}

int AudioChannel::setExternalAudioSource(bool enable, int rate)
{
    if (enable) {
        // File playback and the external feed share one player, so a running file is not
        // interrupted but reported as busy.
        if (mPlayer.playing())
            return kPlayerBusy;
        mPlayer.setFeed(true, rate);
    } else {
        mPlayer.setFeed(false, rate);
    }
    refreshSource();
    return 0;
}

void AudioChannel::joinConference()
{
    (void)mPlayer.stopFile();
    (void)mPlayer.stopFile2();
    // The conference works at 16 kHz, the same rate to which Process() converts the frames it
    // pools. The file sources are stopped before this so that the player carries only the mix.
    mPlayer.setFeed(true, 16000);
    refreshSource();
    mInConference = true;
    (void)registerTap(media::kPlaybackPerChannel);
}

void AudioChannel::leaveConference()
{
    // Cleared first, so that later Process() calls stop pooling frames and the tap check at the
    // end no longer counts the conference as a user.
    mInConference = false;
    {
        std::lock_guard lock(mPoolMutex);
        mPool.clear();
    }
    mPlayer.setFeed(false, 16000);
    refreshSource();
    (void)deregisterTapIfUnused(media::kPlaybackPerChannel);
}

// Takes the oldest pooled frame. Each call uses up a whole frame: asking for 80 samples copies the
// first 80 and discards the other 80. An empty pool, or a request above 160, returns false and
// consumes nothing.
bool AudioChannel::pullConference(std::int16_t* out, std::size_t samples)
{
    std::lock_guard lock(mPoolMutex);
    if (mPool.empty() || samples > 160)
        return false;
    std::copy_n(mPool.front().data(), samples, out);
    mPool.pop_front();
    return true;
}

// Must follow each change to the player's sources: the engine takes the player as its microphone
// while any source is active, and goes back to the real one otherwise.
void AudioChannel::refreshSource()
{
    if (mPlayer.active())
        (void)mEngine.StartPlayingFileAsMicrophone(mChannel, mPlayer);
    else
        (void)mEngine.StopPlayingFileAsMicrophone(mChannel);
}

int AudioChannel::startRecording(const std::string& path, int format, int mode, int callbackId, void* user,
                                 RecordCallback callback)
{
    // The recorder is started before mRecording is set, since Process() passes it frames as soon
    // as it sees that flag.
    if (mRecorder.start(path, format, mSendRate, mode, callbackId, user, callback) != 0)
        return kRecorderNotStarted;
    mRecording = true;
    // If either tap fails, stopRecording() rolls back the flag, the other tap and the recorder, so
    // no half-started recording remains.
    if (registerTap(media::kRecordingPerChannel) != 0) {
        (void)stopRecording();
        return kRecordTapFailed;
    }
    if (registerTap(media::kPlaybackPerChannel) != 0) {
        (void)stopRecording();
        return kPlaybackTapFailed;
    }
    return 0;
}

int AudioChannel::stopRecording()
{
    if (!mRecording)
        return 0;
    // Dropped before the tap checks, which would otherwise still count the recording. It also
    // keeps frames from the recorder when a tap stays on for another user.
    mRecording = false;
    (void)deregisterTapIfUnused(media::kRecordingPerChannel);
    (void)deregisterTapIfUnused(media::kPlaybackPerChannel);
    mRecorder.stop();
    return 0;
}

// Needs the transport, so the channel must have been created. The keys are copied because the
// caller's strings are only borrowed for the call.
bool AudioChannel::createSRTPSession(const char* localKey, const char* remoteKey, int suite)
{
    mLocalKey = localKey != nullptr ? localKey : "";
    mRemoteKey = remoteKey != nullptr ? remoteKey : "";
    mCryptoSuite = suite;
    // Fails closed: a channel whose sessions cannot be made sends and accepts nothing.
    return mTransport->createSrtpSessions(suite, localKey, remoteKey);
}

// Fills the local counters first, then averages the remote loss over report blocks not yet seen.
// With no new block it returns kStatisticsFailed, although the local counters are already written
// and the remote values are 0.
int AudioChannel::getRtcpStatistics(int& bytesSent, int& packetsSent, int& bytesReceived, int& packetsReceived,
                                    int& remoteFractionLost, int& remoteCumulativeLost, int& fractionLost,
                                    int& cumulativeLost, int& rttMs)
{
    media::CallStatistics stats;
    if (mEngine.GetRTCPStatistics(mChannel, stats) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Get Audio RTCP statistics failed, error code=%d", mEngine.LastError());
        return kStatisticsFailed;
    }
    bytesSent = static_cast<int>(stats.bytesSent);
    packetsSent = static_cast<int>(stats.packetsSent);
    bytesReceived = static_cast<int>(stats.bytesReceived);
    packetsReceived = static_cast<int>(stats.packetsReceived);
    remoteFractionLost = 0;
    remoteCumulativeLost = 0;
    // RTCP gives the fraction lost in 256ths, so 64 becomes 64 * 100 / 256 = 25 percent.
    fractionLost = stats.fractionLost * 100 / 256;
    cumulativeLost = static_cast<int>(stats.cumulativeLost);
    rttMs = stats.rttMs;
    std::vector<media::ReportBlock> blocks;
    if (mEngine.GetRemoteRTCPReportBlocks(mChannel, &blocks) != 0)
        return kStatisticsFailed;
    int counted = 0, sum = 0;
    for (const auto& block : blocks) {
        // The sender report timestamp identifies a block already counted, in an earlier call or
        // just before in this loop. Polling faster than the peer reports therefore finds nothing
        // new.
        if (block.lastSrTimestamp == mLastReportTimestamp)
            continue;
        sum += block.fractionLost;
        remoteCumulativeLost = static_cast<int>(block.cumulativeLost);
        mLastReportTimestamp = block.lastSrTimestamp;
        ++counted;
    }
    if (counted == 0)
        return kStatisticsFailed;
    // The average in percent, rounded down: blocks of 64 and 128 give 192 * 100 / 2 = 9600, and
    // 9600 / 256 = 37.
    remoteFractionLost = (sum * 100 / counted) / 256;
    return 0;
}

// Called by the engine for each tapped frame, on a media thread. Each user is tested by its own
// flag, because a shared tap may be on for only one of them.
void AudioChannel::Process(int, media::ProcessingTypes type, std::int16_t audio[], int length, int rate, bool)
{
    const int bytes = length * 2;
    if (type == media::kPlaybackPerChannel) {
        // Runs first, so changes the callback makes to the samples also reach the recorder, the
        // in-band detector and the conference.
        mReceivedCallback.run(mSessionId, 4, audio, bytes, rate);
        if (mRecording.load())
            mRecorder.pushReceived(audio, static_cast<std::size_t>(length), rate);
        // In-band detection pauses once mOutOfBandDtmf is set, as a key sent both as a tone and as
        // an event would otherwise be reported twice.
        if (mInbandReport != nullptr && !mOutOfBandDtmf.load()) {
            for (const char key : mInbandDtmf.feed(audio, static_cast<std::size_t>(length), rate))
                if (const int event = media::dtmfEventOf(key); event >= 0)
                    mInbandReport(event);
        }
        if (mInConference.load()) {
            std::array<std::int16_t, 160> frame{};
            // Only a full frame of 160 samples, 10 ms at 16 kHz, is pooled; 80 samples at 8 kHz
            // make exactly one. Any other result is left out of the mix.
            if (mTo16k.process(audio, static_cast<std::size_t>(length), rate, frame.data(), frame.size(), 16000) == 160) {
                std::lock_guard lock(mPoolMutex);
                // Five frames hold 50 ms. When the pool is full the newest frame is dropped and
                // the queued ones stay.
                if (mPool.size() < 5)  // a stalled mixer costs dropped frames, not memory
                    mPool.push_back(frame);
            }
        }
    } else if (type == media::kRecordingPerChannel) {
        // What the callback writes into the frame is what is sent.
        mSentCallback.run(mSessionId, 2, audio, bytes, rate);
        // Comes after the callback, so the recording holds the audio as it is sent.
        if (mRecording.load())
            mRecorder.writeMixed(audio, static_cast<std::size_t>(length), rate);
    }
}

} // namespace Vantrel
