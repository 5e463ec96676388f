/*
 * Runs the audio side of calls on one media engine: it makes and releases channels, forwards
 * per-channel work to them, and keeps the settings they share. A call on a channel takes mMutex,
 * finds it in mChannels by the id the channel got at creation, and passes the work on. Shared
 * settings are also stored, so that createChannel can apply them to channels made later. In the
 * other direction the engine delivers mixed frames through Process and keys through reportTone.
 * Where both locks are held, mMutex is taken before mConferenceMutex. Waits for a running callback
 * are made with mMutex released, and initialize must succeed before a channel or a conference can
 * be made.
 */
#include "sipua/media/AudioBase.hpp"

#include "sipua/media/MediaTrace.hpp"

#include <ctime>

namespace Vantrel {

AudioBase::~AudioBase()
{
    uninitialize();
}

// A failed engine start returns before mInitialized is set, so createChannel and
// createAudioConference go on refusing.
bool AudioBase::initialize(int audioDeviceMode)
{
    std::lock_guard lock(mMutex);
    VT_MEDIA_TRACE(MediaTrace::kInfo, "VoiceEngine::Create()");
    // Every device mode gets the null device: a server has no sound hardware.
    (void)audioDeviceMode;
    if (mEngine.Init() != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "AudioBase::initialize Initialize audio base failed nRet=%d Lasterror=%d", -1,
                       mEngine.LastError());
        return false;
    }
    mInitialized = true;
    VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioBase::initialize 6");
    return true;
}

void AudioBase::uninitialize()
{
    // Declared outside the locked block so that the channels taken from mChannels are destroyed
    // after mMutex is released. Destroying one can wait for the clock thread, and a tone notice
    // running there needs mMutex.
    std::map<int, std::shared_ptr<AudioChannel>> channels;
    {
        std::lock_guard lock(mMutex);
        // Makes a second call do nothing, which the destructor relies on after an explicit
        // uninitialize.
        if (!mInitialized)
            return;
        VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioBase::uninitialize begin");
        {
            // The mix holds the channels going now, and the clock ticks until Terminate.
            std::lock_guard conference(mConferenceMutex);
            mConference = false;
            mMixer.stop();
        }
        channels.swap(mChannels);
        mLocal.stopPlayFileLocally();
        mLocal.stopAudioPlayLoopbackTest();
        // Cleared under the same lock that empties the map, so a createChannel arriving during the
        // rest of the shutdown is refused instead of adding a channel to an engine about to end.
        mInitialized = false;
    }
    // The channels go before the engine is terminated, because they were built on a reference to
    // it.
    channels.clear();
    (void)mEngine.Terminate();
    VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioBase::uninitialize end");
}

// The caller must hold mMutex. The pointer owns nothing and stays good only while that lock keeps
// releaseChannel out; an unknown id gives null.
AudioChannel* AudioBase::find(int channel)
{
    auto found = mChannels.find(channel);
    return found == mChannels.end() ? nullptr : found->second.get();
}

int AudioBase::setAudioDevices(int recordingIndex, int playoutIndex)
{
    std::lock_guard lock(mMutex);
    (void)mEngine.SetRecordingDevice(recordingIndex);
    (void)mEngine.SetPlayoutDevice(playoutIndex);
    return 0;
}

int AudioBase::setEcMode(int mode)
{
    std::lock_guard lock(mMutex);
    // Zero and below turn echo control off, 1 and 3 both ask the engine for mode 1, and 2 asks for
    // mode 2. A mode of 4 or more changes nothing and still returns 0.
    if (mode <= 0)
        (void)mEngine.SetEcStatus(false);
    else if (mode == 1 || mode == 3)
        (void)mEngine.SetEcStatus(true, 1);
    else if (mode == 2)
        (void)mEngine.SetEcStatus(true, 2);
    return 0;
}

// Modes 1 to 4 reach the engine unchanged. Below 1 the control is turned off with mode 0, and
// above 4 it falls back to mode 1, so 5 is on with 1.
int AudioBase::setAgcMode(int mode)
{
    std::lock_guard lock(mMutex);
    (void)mEngine.SetAgcStatus(mode >= 1, mode < 1 ? 0 : mode > 4 ? 1 : mode);
    return 0;
}

// Works like setAgcMode with a wider range: 1 to 6 pass unchanged, 7 and above become 1, and
// anything below 1 turns suppression off.
int AudioBase::setNsMode(int mode)
{
    std::lock_guard lock(mMutex);
    (void)mEngine.SetNsStatus(mode >= 1, mode < 1 ? 0 : mode > 6 ? 1 : mode);
    return 0;
}

// Stores who is told about keys. The engine's detectors are attached in createChannel, so turning
// this on affects channels made afterwards, while turning it off also silences existing ones
// because reportTone checks mDtmfOn at delivery. Only the value 1 means on.
int AudioBase::setDtmfDetection(int on, void* user, DtmfCallback callback, int playout)
{
    // The wait has to give up mMutex while it sleeps, since reportTone needs that lock to count
    // its callback as finished. Once the wait is over, the old user pointer is no longer in use by
    // a callback, and a notice still queued will read the new values.
    std::unique_lock lock(mMutex);
    // Removing the callback waits for one running.
    mDtmfIdle.wait(lock, [&] { return mDtmfRunning == 0; });
    if (on == 1) {
        mDtmfOn = true;
        mDtmfUser = user;
        mDtmfCallback = callback;
        mDtmfPlayout = playout;
    } else {
        mDtmfOn = false;
        mDtmfUser = nullptr;
        mDtmfCallback = nullptr;
    }
    return 0;
}

int AudioBase::muteInput(bool mute)
{
    std::lock_guard lock(mMutex);
    (void)mEngine.SetInputMute(-1, mute);
    mInputMuted = mute;
    return 0;
}

int AudioBase::muteSpeaker(bool mute)
{
    std::lock_guard lock(mMutex);
    // A repeated mute must not get past here. With a volume of 180 the first mute saves 180 and
    // sets 0; a second would save that 0, and unmuting would then restore silence.
    if (mute == mSpeakerMuted)
        return 0;
    if (mute) {
        (void)mEngine.GetSpeakerVolume(mSavedVolume);
        (void)mEngine.SetSpeakerVolume(0);
    } else {
        (void)mEngine.SetSpeakerVolume(mSavedVolume);
    }
    mSpeakerMuted = mute;
    return 0;
}

int AudioBase::createChannel(int sessionId, const AudioChannelArgs& args, unsigned int localSsrc)
{
    VT_MEDIA_TRACE(MediaTrace::kInfo, "AudioBase::createChannel()");
    if (sessionId <= 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "The sessionId is wrong , sessionId = %d", sessionId);
        return -1;
    }
    std::lock_guard lock(mMutex);
    if (!mInitialized)
        return -1;
    auto channel = std::make_unique<AudioChannel>(mEngine, sessionId, localSsrc);
    // The second argument says whether QoS is on, since setQos keeps -1 in mDscp for off.
    const int id = channel->createChannel(args, mDscp >= 0);
    if (id < 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Audio channel create failed");
        return -1;
    }
    // Keys come from two sources, telephone events through OnReceivedTelephoneEventOutOfBand and
    // tones heard in the audio through the lambda. Both end in reportTone, whose last argument
    // tells them apart.
    if (mDtmfOn) {
        (void)mEngine.RegisterTelephoneEventDetection(id, *this);
        (void)mEngine.SetDtmfPlayoutStatus(id, mDtmfPlayout != 0);
        (void)channel->enableInbandDtmf([this, id](int event) { reportTone(id, event, false); });
    }
    if (mKeepalive.load())
        channel->setRtpKeepAlive(true, mKeepalivePayloadType, mKeepaliveSeconds);
    if (!mRtcp)
        (void)mEngine.SetRTCPStatus(id, false);
    // A factor of 1 needs no call. The range check also guards this path because
    // setOutputVolumeScaling stores what it is given: a stored 2.0 is applied here, while -1.0 or
    // 1500.0 is passed over.
    if (mOutputScaling != 1.0f && mOutputScaling >= 0.0f && mOutputScaling <= 1000.0f)
        (void)mEngine.SetChannelOutputVolumeScaling(id, mOutputScaling);
    // One of the two callbacks is enough to install the pair, and the session id is handed over as
    // the host's name for the channel.
    if (mStreamReceived != nullptr || mStreamSent != nullptr)
        channel->transport()->setStreamCallbacks(mStreamUser, sessionId, 1, mStreamReceived, mStreamSent);
    channel->applyMediaState();
    // The channel enters the map fully set up. A key detected before this point is not lost,
    // because its notice waits for mMutex and then finds the channel here.
    mChannels[id] = std::move(channel);
    return id;
}

bool AudioBase::updateChannel(int channel, const AudioChannelArgs& args)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return false;
    // Only -1 counts as failure, and then the media state is left as it was.
    if (ch->updateChannel(args, mDscp >= 0, false) == -1) {
        VT_MEDIA_TRACE(MediaTrace::kError, "update channel failed");
        return false;
    }
    ch->applyMediaState();
    return true;
}

void AudioBase::releaseChannel(int channel)
{
    if (channel < 0)
        return;
    VT_MEDIA_TRACE(MediaTrace::kInfo, "Release audio channel");
    // Takes over the map's ownership so that the channel can outlive the locked block and be
    // destroyed without mMutex.
    std::shared_ptr<AudioChannel> removed;
    {
        std::lock_guard lock(mMutex);
        auto found = mChannels.find(channel);
        if (found == mChannels.end())
            return;
        {
            // The mixer was given a reference to this channel, so it has to let go before the
            // channel can be destroyed. The conference lock keeps a mixing pass from using it in
            // between.
            std::lock_guard conference(mConferenceMutex);
            mMixer.removeMember(channel);
        }
        removed = std::move(found->second);
        mChannels.erase(found);
    }
    // A telephone-event report for it is either done or finds no channel any more.
    (void)mEngine.DeRegisterTelephoneEventDetection(channel);
    VT_MEDIA_TRACE(MediaTrace::kInfo, "Delete audio channel");
    // Usually destroys the channel. If enableChannelStreamCallback holds its own share while
    // waiting for a callback, the channel lives until that call returns.
    removed.reset();
}

int AudioBase::changeSendCodec(int channel, IAudioCodec* codec)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    // An unknown channel gives 0 here, not kNoChannel as in sendDtmf, so the caller cannot tell it
    // from success.
    return ch == nullptr ? 0 : ch->changeSendCodec(codec);
}

int AudioBase::sendDtmf(int channel, char digit, int durationMs, bool playLocally)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    ch->sendDtmf(digit, durationMs, playLocally);
    return 0;
}

// Kinds 2 and 4 tap one channel and are handled by enableChannelStreamCallback. Kind 1 taps the
// mix being sent and kind 3 the mix being played; for these the channel argument is not used.
int AudioBase::enableAudioStreamCallback(int channel, bool on, int kind, void* user, AudioStreamCallback callback)
{
    if (kind == 2 || kind == 4)
        return enableChannelStreamCallback(channel, on, kind, user, callback);
    if (kind != 1 && kind != 3) {
        std::lock_guard lock(mMutex);
        VT_MEDIA_TRACE(MediaTrace::kError, "Register callback failed, error code=%d", mEngine.LastError());
        return kStreamCallbackFailed;
    }
    // From here on the same code serves both mixes, with the references choosing the slot and the
    // flags of the one asked for.
    const media::ProcessingTypes type = kind == 1 ? media::kRecordingAllChannelsMixed : media::kPlaybackAllChannelsMixed;
    StreamCallbackSlot& slot = kind == 1 ? mSentMix : mPlayoutMix;
    bool& registered = kind == 1 ? mSentMixTap : mPlayoutMixTap;
    bool& removing = kind == 1 ? mSentMixRemoving : mPlayoutMixRemoving;
    std::unique_lock lock(mMutex);
    if (on) {
        // When another thread is in the middle of removing the registration, only the slot is set.
        // That thread sees the slot on when it has finished and registers again.
        if (!registered && !removing) {
            if (mEngine.RegisterExternalMediaProcessing(-1, type, *this) != 0) {
                VT_MEDIA_TRACE(MediaTrace::kError, "Register callback failed, error code=%d", mEngine.LastError());
                return kStreamCallbackFailed;
            }
            registered = true;
        }
        slot.set(user, callback);
        return 0;
    }
    // From inside the callback the registration stays (its removal waits for this very
    // call); with nothing to call it costs a pass per frame until it is next removed.
    const bool fromCallback = slot.runningHere();
    slot.stop();
    if (fromCallback)
        return 0;
    // The waits are made without the lock: the running callback may call the engine.
    lock.unlock();
    slot.waitIdle();
    lock.lock();
    // Things may have changed while the lock was open: another call may have removed the
    // registration or turned the slot on, and a conference still needs the sent mix as its clock.
    if (!registered || slot.isOn() || (kind == 1 && mConference))
        return 0;
    // The two flags mark the unlocked stretch that follows. Without mSentMixRemoving or its
    // playout twin, a concurrent turn-on would register while the old registration was still being
    // taken down.
    registered = false;
    removing = true;
    lock.unlock();
    (void)mEngine.DeRegisterExternalMediaProcessing(-1, type);
    lock.lock();
    removing = false;
    // Turned on again (or, for the sent mix, a conference made) while it was being removed.
    if ((slot.isOn() || (kind == 1 && mConference)) && mInitialized) {
        if (mEngine.RegisterExternalMediaProcessing(-1, type, *this) != 0)
            VT_MEDIA_TRACE(MediaTrace::kError, "Register callback failed, error code=%d", mEngine.LastError());
        else
            registered = true;
    }
    return 0;
}

int AudioBase::enableChannelStreamCallback(int channel, bool on, int kind, void* user, AudioStreamCallback callback)
{
    std::unique_lock lock(mMutex);
    const auto found = mChannels.find(channel);
    if (found == mChannels.end())
        return kNoChannel;
    // A share of its own keeps the channel, and the slot inside it, alive across the unlocked
    // wait. It is declared after the lock and so would be destroyed before the lock lets go, which
    // is why the released case below unlocks by hand.
    const std::shared_ptr<AudioChannel> ch = found->second;
    if (on)
        return ch->enableAudioStreamCallback(true, kind, user, callback) == 0 ? 0 : kStreamCallbackFailed;
    StreamCallbackSlot* slot = ch->streamCallback(kind);
    // Turned off from inside the callback, the tap cannot be removed now (its removal
    // waits for this very call): it stays, with nothing to call, until it is next removed.
    const bool fromCallback = slot->runningHere();
    slot->stop();
    if (fromCallback)
        return 0;
    // Without the lock, as the running callback may call the engine; the channel stays
    // for the wait even if it is released meanwhile.
    lock.unlock();
    slot->waitIdle();
    lock.lock();
    // The pointer is compared as well as the id, in case the id now belongs to a different
    // channel.
    const auto still = mChannels.find(channel);
    if (still == mChannels.end() || still->second != ch) {
        // Released meanwhile, its taps with it; the last owner may be this call, whose
        // release waits for the channel's tick, so it is made without the lock too.
        lock.unlock();
        return 0;
    }
    // Nothing left on the tap calls the host, so its removal waits for no host code.
    return ch->removeUnusedStreamTap(kind) == 0 ? 0 : kStreamCallbackFailed;
}

void AudioBase::setHoldState(int channel, bool stopSending, bool stopPlayout)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return;
    // Hold is kept apart from the mute flags that setMute writes, so ending one does not cancel
    // the other. applyMediaState is what puts the flags into effect.
    ch->sendHeld = stopSending;
    ch->receiveHeld = stopPlayout;
    // A channel with SRTP keys gets its session made again from the same keys on each hold change.
    // A failure is only logged, and the hold itself is still applied.
    if (ch->hasSrtpKeys()
        && !ch->createSRTPSession(ch->localKey().c_str(), ch->remoteKey().c_str(), ch->cryptoSuite()))
        VT_MEDIA_TRACE(MediaTrace::kError, "Update audio SRTP channel failed");
    ch->applyMediaState();
}

int AudioBase::playFileToRemote(int channel, int player, const char* file, int rate, bool loop, void* user,
                                FileFinishedCallback callback)
{
    std::lock_guard lock(mMutex);
    if (channel == -1) {
        (void)mEnginePlayer.stopFile();
        return 0;
    }
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    int result;
    // Player 0 can loop and reports its end through the callback. Player 1 is given just the file
    // and the rate, so the loop, user and callback arguments have no effect on it.
    if (player == 0)
        result = ch->player().startFile(file, rate, loop, user, callback, 1.0f);
    else if (player == 1)
        result = ch->player().startFile2(file, rate);
    else
        return kBadPlayer;
    // Runs whether or not the file could be started. An unknown player number has already
    // returned, leaving the channel untouched.
    ch->refreshSource();
    return result;
}

int AudioBase::stopPlayFileToRemote(int channel, int player)
{
    std::lock_guard lock(mMutex);
    if (channel == -1) {
        (void)mEnginePlayer.stopFile();
        return 0;
    }
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    if (player == 0)
        (void)ch->player().stopFile();
    else if (player == 1)
        (void)ch->player().stopFile2();
    else
        return kBadPlayer;
    ch->refreshSource();
    return 0;
}

int AudioBase::getPlayPosition(int channel, int& positionMs, int& durationMs)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    return ch->player().position(positionMs, durationMs);
}

int AudioBase::forwardPlay(int channel, int ms)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    return ch->player().forward(ms);
}

int AudioBase::sendAudioData(int channel, const short* samples, int bytes)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    if (!ch->player().feed())
        return kExternalInputOff;
    // The length comes in bytes and the player wants 16-bit samples, so 320 bytes become 160
    // samples and an odd last byte is dropped.
    ch->player().pushData(samples, static_cast<std::size_t>(bytes / 2));
    return 0;
}

int AudioBase::setExternalAudioSource(int channel, bool on, int rate)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    return ch == nullptr ? kNoChannel : ch->setExternalAudioSource(on, rate);
}

int AudioBase::getSpeechLevels(unsigned int& output, unsigned int& input)
{
    std::lock_guard lock(mMutex);
    // Both levels read 0 unless a channel, a local file or the loopback test is using the engine.
    output = input = 0;
    if (!mChannels.empty() || mLocal.playingLocally() || mLocal.loopbackChannel() >= 0) {
        (void)mEngine.GetSpeechOutputLevel(-1, output);
        (void)mEngine.GetSpeechInputLevel(input);
    }
    return 0;
}

int AudioBase::setOutputVolumeScaling(int channel, float scaling)
{
    std::lock_guard lock(mMutex);
    // Channel -1 sets the present channels and is remembered for later ones. A factor for a single
    // channel is not stored, and the engine's own result is returned.
    if (channel == -1) {
        for (const auto& [id, ch] : mChannels)
            (void)mEngine.SetChannelOutputVolumeScaling(id, scaling);
        mOutputScaling = scaling;
        return 0;
    }
    return mEngine.SetChannelOutputVolumeScaling(channel, scaling);
}

int AudioBase::setRtpKeepAlive(bool on, int payloadType, int intervalSeconds)
{
    std::lock_guard lock(mMutex);
    // Stored as well as applied, because createChannel repeats these three values on each new
    // channel.
    mKeepalive = on;
    mKeepalivePayloadType = payloadType;
    mKeepaliveSeconds = intervalSeconds;
    for (const auto& [id, ch] : mChannels)
        ch->setRtpKeepAlive(on, payloadType, intervalSeconds);
    return 0;
}

int AudioBase::setRtcpStatus(int value)
{
    std::lock_guard lock(mMutex);
    mRtcp = value > 0;
    for (const auto& [id, ch] : mChannels)
        (void)mEngine.SetRTCPStatus(id, mRtcp);
    return 0;
}

int AudioBase::setQos(bool on, int dscp, int priority)
{
    std::lock_guard lock(mMutex);
    // Changes no live channel: createChannel and updateChannel look at mDscp the next time they
    // run. Since -1 stands for off, a DSCP of 0 still counts as on.
    mDscp = on ? dscp : -1;
    mPriority = on ? priority : -1;
    return 0;
}

int AudioBase::setRtpStreamCallbacks(void* user, RtpStreamCallback received, RtpStreamCallback sent)
{
    std::lock_guard lock(mMutex);
    // The live channels are switched first and the values then kept for createChannel. Each
    // transport gets its own session id, so the host can tell the streams apart.
    for (const auto& [id, ch] : mChannels)
        ch->transport()->setStreamCallbacks(user, ch->sessionId(), 1, received, sent);
    mStreamUser = user;
    mStreamReceived = received;
    mStreamSent = sent;
    return 0;
}

int AudioBase::receiveRtpPacket(int channel, const unsigned char* packet, int length)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    if (packet != nullptr && length > 0)
        ch->transport()->IncomingRTPPacket(packet, static_cast<std::size_t>(length), "", 0);
    return 0;
}

void AudioBase::setMute(int channel, bool muteIncoming, bool muteOutgoing)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return;
    ch->receiveMuted = muteIncoming;
    ch->sendMuted = muteOutgoing;
    ch->applyMediaState();
}

int AudioBase::getNetworkStatistics(int channel, int& currentBuffer, int& preferredBuffer, int& lossRate,
                                    int& discardRate, int& expandRate, int& preemptiveRate, int& accelerateRate)
{
    std::lock_guard lock(mMutex);
    if (find(channel) == nullptr)
        return kNoChannel;
    // The engine fills a local copy, so the caller's variables stay unchanged when the query
    // fails.
    media::NetworkStatistics stats;
    if (mEngine.GetNetworkStatistics(channel, stats) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Get networks statistics failed, error code=%d", mEngine.LastError());
        return kStatisticsFailed;
    }
    currentBuffer = stats.currentBufferSize;
    preferredBuffer = stats.preferredBufferSize;
    lossRate = stats.currentPacketLossRate;
    discardRate = stats.currentDiscardRate;
    expandRate = stats.currentExpandRate;
    preemptiveRate = stats.currentPreemptiveRate;
    accelerateRate = stats.currentAccelerateRate;
    return 0;
}

int AudioBase::getRtpStatistics(int channel, int& averageJitter, int& maxJitter, int& discarded)
{
    std::lock_guard lock(mMutex);
    if (find(channel) == nullptr)
        return kNoChannel;
    unsigned int average = 0, maximum = 0, dropped = 0;
    if (mEngine.GetRTPStatistics(channel, average, maximum, dropped) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "Get Audio RTP statistics failed, error code=%d", mEngine.LastError());
        return kStatisticsFailed;
    }
    averageJitter = static_cast<int>(average);
    maxJitter = static_cast<int>(maximum);
    discarded = static_cast<int>(dropped);
    return 0;
}

int AudioBase::getRtcpStatistics(int channel, int& bytesSent, int& packetsSent, int& bytesReceived,
                                 int& packetsReceived, int& remoteFractionLost, int& remoteCumulativeLost,
                                 int& fractionLost, int& cumulativeLost, int& rttMs)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    return ch->getRtcpStatistics(bytesSent, packetsSent, bytesReceived, packetsReceived, remoteFractionLost,
                                 remoteCumulativeLost, fractionLost, cumulativeLost, rttMs);
}

int AudioBase::playFileLocally(const char* file, bool loop)
{
    std::lock_guard lock(mMutex);
    mLocalPlay = true;
    return mLocal.playFileLocally(file, loop);
}

int AudioBase::stopPlayFileLocally()
{
    std::lock_guard lock(mMutex);
    mLocalPlay = false;
    if (mLocal.playingLocally())
        mLocal.stopPlayFileLocally();
    return 0;
}

int AudioBase::setLoopbackTest(bool on)
{
    std::lock_guard lock(mMutex);
    mLoopbackTest = on;
    if (!on) {
        mLocal.stopAudioPlayLoopbackTest();
        return 0;
    }
    return mLocal.startAudioPlayLoopbackTest();
}

int AudioBase::startRecordingToCallback(int channel, int mode, int tag, void* user, RecordCallback callback)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    // Format 4 goes with delivery to a callback. startRecording cannot reach it, because
    // recordPath knows only formats 1 and 2.
    return ch->startRecording("", 4, mode, tag, user, callback);
}

// Joins folder, name and extension: "/rec", "call" and format 1 without a timestamp give
// "/rec/call.wav". An unknown format, an empty folder or an empty name gives an empty string,
// which startRecording turns into kRecordPathFailed.
std::string AudioBase::recordPath(const std::string& folder, const std::string& name, bool appendTimestamp, int format)
{
    const char* extension = format == 1 ? "wav" : format == 2 ? "amr" : nullptr;
    if (extension == nullptr || folder.empty() || name.empty())
        return {};
    std::string path = folder + "/" + name;
    if (appendTimestamp) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // The reentrant form writes into a local structure, where plain localtime would share one
        // buffer between threads.
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%m%d%Y_%H%M%S", &local);
        path += std::string("_") + stamp;
    }
    return path + "." + extension;
}

int AudioBase::startRecording(int channel, const char* folder, const char* fileName, bool appendTimestamp, int format,
                              int mode)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    // A std::string must not be built from a null pointer, so null becomes empty and is refused by
    // recordPath.
    const std::string path =
        recordPath(folder != nullptr ? folder : "", fileName != nullptr ? fileName : "", appendTimestamp, format);
    if (path.empty())
        return kRecordPathFailed;
    return ch->startRecording(path, format, mode, -1, nullptr, nullptr);
}

int AudioBase::stopRecording(int channel)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    (void)ch->stopRecording();
    return 0;
}

int AudioBase::getRecordFileInfo(int channel, char* buffer, int size, int* durationMs)
{
    std::lock_guard lock(mMutex);
    AudioChannel* ch = find(channel);
    if (ch == nullptr)
        return kNoChannel;
    return ch->recorder().getRecordFileInfo(buffer, size, durationMs);
}

int AudioBase::createAudioConference(int, int, int)
{
    std::lock_guard lock(mMutex);
    if (!mInitialized)
        return kConferenceFailed;
    std::lock_guard conference(mConferenceMutex);
    // A second create succeeds and leaves the running mix and its members alone.
    if (mConference)
        return 0;
    // The null device's silent capture frame clocks the mix; the sent-mix callback may
    // hold that registration already.
    if (!mSentMixTap && !mSentMixRemoving) {
        if (mEngine.RegisterExternalMediaProcessing(-1, media::kRecordingAllChannelsMixed, *this) != 0) {
            VT_MEDIA_TRACE(MediaTrace::kError,
                           "Create audio conference, registerMixedMediaProcessing failed, error code = %d",
                           mEngine.LastError());
            return kConferenceFailed;
        }
        // One registration serves both the conference and the sent-mix callback, and this flag
        // records it for both. If it is just being removed, the removing thread finds mConference
        // set and registers again.
        mSentMixTap = true;
    }
    mMixer.start();
    mConference = true;
    return 0;
}

int AudioBase::destroyAudioConference()
{
    std::lock_guard lock(mMutex);
    {
        std::lock_guard conference(mConferenceMutex);
        if (!mConference)
            return 0;
        mConference = false;
        // Members are told to leave while they are still in the map, and only then is the mixer
        // stopped.
        for (const auto& [id, ch] : mChannels)
            if (ch->inConference())
                ch->leaveConference();
        mMixer.stop();
    }
    // Outside the conference lock: the removal waits for a mixing pass, which takes it.
    if (mSentMixTap && !mSentMix.isOn()) {
        (void)mEngine.DeRegisterExternalMediaProcessing(-1, media::kRecordingAllChannelsMixed);
        mSentMixTap = false;
    }
    return 0;
}

void AudioBase::joinConference(int channel)
{
    std::lock_guard lock(mMutex);
    std::lock_guard conference(mConferenceMutex);
    AudioChannel* ch = find(channel);
    if (!mConference || ch == nullptr)
        return;
    ch->joinConference();
    mMixer.addMember(channel, *ch);
}

void AudioBase::leaveConference(int channel)
{
    std::lock_guard lock(mMutex);
    std::lock_guard conference(mConferenceMutex);
    AudioChannel* ch = find(channel);
    if (!mConference || ch == nullptr)
        return;
    // Undoes joinConference in reverse: the mixer drops the channel before the channel changes its
    // own state.
    mMixer.removeMember(channel);
    ch->leaveConference();
}

// Needs only the conference lock, as it reads the mixer and not the channel map.
std::size_t AudioBase::conferenceMembers()
{
    std::lock_guard conference(mConferenceMutex);
    return mMixer.memberCount();
}

void AudioBase::OnReceivedTelephoneEventOutOfBand(int channel, int eventCode, bool endOfEvent)
{
    // A key is reported when its event begins, so the end notice is dropped to avoid a second
    // report.
    if (endOfEvent)
        return;
    reportTone(channel, eventCode, true);
}

void AudioBase::reportTone(int channel, int eventCode, bool outOfBand)
{
    // On the socket or the clock thread: the notice goes to the clock thread's next tick,
    // where the host may release the channel (releasing it here would wait for this very call).
    (void)mEngine.post([this, channel, eventCode, outOfBand] {
        // Copied under the lock and used after it is released, so the callback may call methods
        // here that take mMutex.
        DtmfCallback callback;
        void* user;
        int session;
        {
            std::lock_guard lock(mMutex);
            AudioChannel* ch = find(channel);  // released meanwhile: nothing to report
            // Noted on the channel even when no host callback is set, which is why this comes
            // before the check below.
            if (ch != nullptr && outOfBand)
                ch->noteOutOfBandDtmf();
            if (!mDtmfOn || mDtmfCallback == nullptr || mDtmfUser == nullptr || ch == nullptr)
                return;
            callback = mDtmfCallback;
            user = mDtmfUser;
            session = ch->sessionId();
            // Counted in the same locked step that copies the callback. setDtmfDetection therefore
            // either waits for this call or has changed the values before they were copied.
            ++mDtmfRunning;
        }
        callback(user, session, static_cast<unsigned char>(eventCode), 0);
        {
            std::lock_guard lock(mMutex);
            --mDtmfRunning;
        }
        mDtmfIdle.notify_all();
    });
}

// The engine calls this with each mixed frame. The numbers 1 and 3 are the kinds of
// enableAudioStreamCallback, and the length is doubled because the callbacks take bytes: 160
// samples are 320 bytes.
void AudioBase::Process(int, media::ProcessingTypes type, std::int16_t audio[], int length, int rate, bool)
{
    if (type == media::kRecordingAllChannelsMixed)
        mSentMix.run(-1, 1, audio, length * 2, rate);
    // Frames at another rate than 16000 do not reach the mixer. The host's sent-mix callback has
    // already run, so it gets the frame before the mixer does.
    if (type == media::kRecordingAllChannelsMixed && rate == 16000)
        mMixer.mix(audio, static_cast<std::size_t>(length));  // the local party's audio
    if (type == media::kPlaybackAllChannelsMixed)
        mPlayoutMix.run(-1, 3, audio, length * 2, rate);
}

} // namespace Vantrel
