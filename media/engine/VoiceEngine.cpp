/*
 * Carries out the engine's calls by finding a VoiceChannel by its number, passing the request on
 * and answering 0, or -1 with the reason in mLastError. Audio does not flow through these calls:
 * mClock runs each channel's tick and the engine's own mixedTick, which also runs posted tasks and
 * feeds the mixed taps. Init must come before CreateChannel, and a transport must be registered
 * before StartSend. mMutex guards the channel map and engine settings, mMixedMutex the mixed taps
 * and mTasksMutex the task queue, so host callbacks run with none of them held.
 */
#include "media/engine/VoiceEngine.hpp"

#include "media/engine/VoiceChannel.hpp"
#include "mediaserver/DataPool.hpp"
#include "mediaserver/IoThreadContext.hpp"

#include <algorithm>

namespace Vantrel::media {

namespace {
// The mixed signals run at 16 kHz, the rate lastPlayout delivers, so a 10 ms frame is 16000 / 100
// = 160 samples.
constexpr int kMixedRate = 16000;
constexpr int kMixedSamples = kMixedRate / 100;
} // namespace

VoiceEngine::VoiceEngine(const MonotonicClock& clock) : mReportClock(clock) {}

VoiceEngine::~VoiceEngine()
{
    (void)Terminate();
}

// Makes and starts the context on first use, under mMutex so that two callers at once share one.
// The reference is good until Terminate, which destroys the context; a later call would make a new
// one.
IoThreadContext& VoiceEngine::ioContext()
{
    std::lock_guard lock(mMutex);
    if (!mIo) {
        mIo = std::make_unique<IoThreadContext>(1, IoBackend::Epoll);
        mIo->start();
    }
    return *mIo;
}

// Returns -1 so that callers can write `return fail(...)`. Calls that succeed leave mLastError as
// it was, so it tells something only after a -1.
int VoiceEngine::fail(int error)
{
    mLastError = error;
    return -1;
}

// Hands out a shared_ptr copy, so the channel stays alive for the caller even if DeleteChannel
// takes it out of the map meanwhile. An unknown number gives nullptr with the error already
// recorded.
std::shared_ptr<VoiceChannel> VoiceEngine::find(int channel)
{
    std::lock_guard lock(mMutex);
    auto found = mChannels.find(channel);
    if (found == mChannels.end()) {
        mLastError = kVoeChannelNotValid;
        return nullptr;
    }
    return found->second;
}

int VoiceEngine::Init()
{
    std::lock_guard lock(mMutex);
    // A repeated Init succeeds without adding mixedTick to the clock a second time.
    if (mInitialized)
        return 0;
    if (!mClock.start())
        return fail(kVoeNotInitialized);
    // Clock entries are keyed by object address: the engine's own here, the channel's in
    // CreateChannel. The same key must be used to remove them.
    mClock.add(reinterpret_cast<std::uintptr_t>(this), [this] { mixedTick(); });
    mInitialized = true;
    return 0;
}

int VoiceEngine::Terminate()
{
    // The numbers are copied first because DeleteChannel takes mMutex itself and erases from the
    // map being walked.
    std::vector<int> ids;
    {
        std::lock_guard lock(mMutex);
        for (const auto& [id, channel] : mChannels)
            ids.push_back(id);
    }
    for (int id : ids)
        (void)DeleteChannel(id);
    // Done without mMutex: mixedTick takes that lock, so holding it while waiting for a running
    // tick could block both threads.
    mClock.remove(reinterpret_cast<std::uintptr_t>(this));
    mClock.stop();
    std::unique_ptr<IoThreadContext> io;
    {
        std::lock_guard lock(mMutex);
        // From here CreateChannel refuses until Init has run again.
        mInitialized = false;
        io = std::move(mIo);
    }
    // The context is moved out under the lock but stopped and joined outside it, so a handler that
    // calls the engine can still get mMutex and finish.
    if (io) {
        io->stop();
        io->join();
    }
    return 0;
}

int VoiceEngine::RegisterVoiceEngineObserver(VoiceEngineObserver& observer)
{
    std::lock_guard lock(mMutex);
    mObserver = &observer;
    return 0;
}

int VoiceEngine::DeRegisterVoiceEngineObserver()
{
    std::lock_guard lock(mMutex);
    mObserver = nullptr;
    return 0;
}

int VoiceEngine::CreateChannel()
{
    std::shared_ptr<VoiceChannel> channel;
    int id;
    {
        std::lock_guard lock(mMutex);
        if (!mInitialized)
            return fail(kVoeNotInitialized);
        // Numbers only count up, also across Terminate and a new Init, so a stale number is not
        // handed to a later channel.
        id = mNextChannel++;
        channel = std::make_shared<VoiceChannel>(id, mReportClock);
        mChannels[id] = channel;
    }
    VoiceChannel* raw = channel.get();
    // The clock holds a bare pointer and does not keep the channel alive. DeleteChannel must
    // therefore take this entry off before the last shared_ptr goes.
    mClock.add(reinterpret_cast<std::uintptr_t>(raw), [raw] { raw->tick(); });
    return id;
}

int VoiceEngine::DeleteChannel(int channel)
{
    std::shared_ptr<VoiceChannel> removed;
    {
        std::lock_guard lock(mMutex);
        auto found = mChannels.find(channel);
        if (found == mChannels.end())
            return fail(kVoeChannelNotValid);
        // Keeps the channel alive past the erase, since its address is still the clock's key and a
        // tick may be using it. Once erased, new calls no longer find it.
        removed = std::move(found->second);
        mChannels.erase(found);
    }
    // Waits for a tick running on it: afterwards nothing calls its transport or taps.
    mClock.remove(reinterpret_cast<std::uintptr_t>(removed.get()));
    // A call that found the channel before the erase may still hold it; this takes the host's
    // transport away from it too.
    removed->setTransport(nullptr);
    return 0;
}

int VoiceEngine::channelCount() const
{
    std::lock_guard lock(mMutex);
    return static_cast<int>(mChannels.size());
}

// Declares `ch` and leaves the enclosing function with -1 when the channel is unknown, find having
// set the error. `ch` owns a share, so the channel lives until the call ends. It expands to
// several statements, so it must not be the body of an if without braces, and it can stand only
// once in a scope.
#define VT_WITH_CHANNEL(id)                                                                                            \
    auto ch = find(id);                                                                                                \
    if (!ch)                                                                                                           \
    return -1

int VoiceEngine::StartReceive(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setReceiving(true);
    return 0;
}

int VoiceEngine::StopReceive(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setReceiving(false);
    return 0;
}

int VoiceEngine::StartSend(int channel)
{
    VT_WITH_CHANNEL(channel);
    // The transport has to be registered first; otherwise sending stays off and the caller gets
    // kVoeNotRegistered.
    if (!ch->hasTransport())
        return fail(kVoeNotRegistered);
    ch->setSending(true);
    return 0;
}

int VoiceEngine::StopSend(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setSending(false);
    return 0;
}

int VoiceEngine::StartPlayout(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setPlaying(true);
    return 0;
}

int VoiceEngine::StopPlayout(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setPlaying(false);
    return 0;
}

int VoiceEngine::SetOnHoldStatus(int channel, bool enable, int mode)
{
    VT_WITH_CHANNEL(channel);
    // Mode 1 sets playOnly and mode 2 sets sendOnly. Another value, such as 0, leaves both false,
    // so the hold has no exception.
    ch->setHold(enable, mode == 1, mode == 2);
    return 0;
}

int VoiceEngine::SetSendCodec(int channel, const CodecInst& codec)
{
    VT_WITH_CHANNEL(channel);
    return ch->setSendCodec(codec, {}) == 0 ? 0 : fail(kVoeCodecNotSupported);
}

int VoiceEngine::GetSendCodec(int channel, CodecInst& codec)
{
    VT_WITH_CHANNEL(channel);
    codec = ch->sendCodec();
    return 0;
}

int VoiceEngine::SetRecPayloadType(int channel, const CodecInst& codec)
{
    VT_WITH_CHANNEL(channel);
    return ch->setRecPayloadType(codec, {}) == 0 ? 0 : fail(kVoeCodecNotSupported);
}

// Only the switch reaches the channel; the last two arguments are ignored.
int VoiceEngine::SetVADStatus(int channel, bool enable, int, bool)
{
    VT_WITH_CHANNEL(channel);
    ch->setVad(enable);
    return 0;
}

int VoiceEngine::SetAMREncFormat(int channel, bool octetAligned)
{
    VT_WITH_CHANNEL(channel);
    // The first flag selects wideband and the second the encoder. The four AMR setters differ only
    // in this pair: (false, true) here, (true, false) for the AMR-WB decoder.
    ch->setAmrPacking(false, true, octetAligned);
    return 0;
}

int VoiceEngine::SetAMRDecFormat(int channel, bool octetAligned)
{
    VT_WITH_CHANNEL(channel);
    ch->setAmrPacking(false, false, octetAligned);
    return 0;
}

int VoiceEngine::SetAMRWbEncFormat(int channel, bool octetAligned)
{
    VT_WITH_CHANNEL(channel);
    ch->setAmrPacking(true, true, octetAligned);
    return 0;
}

int VoiceEngine::SetAMRWbDecFormat(int channel, bool octetAligned)
{
    VT_WITH_CHANNEL(channel);
    ch->setAmrPacking(true, false, octetAligned);
    return 0;
}

int VoiceEngine::SetISACInitTargetRate(int, int, bool)
{
    // Refused before the channel is looked up, so an unknown channel also gives kVoeRefused.
    return fail(kVoeRefused);
}

int VoiceEngine::SetISACMaxRate(int, int)
{
    return fail(kVoeRefused);
}

int VoiceEngine::RegisterExternalTransport(int channel, Transport& transport)
{
    VT_WITH_CHANNEL(channel);
    // A transport in place is not replaced: the host must call DeRegisterExternalTransport first.
    // Only its address is kept, so it must live until then.
    if (ch->hasTransport())
        return fail(kVoeAlreadyRegistered);
    ch->setTransport(&transport);
    return 0;
}

int VoiceEngine::DeRegisterExternalTransport(int channel)
{
    VT_WITH_CHANNEL(channel);
    // Sending stays off afterwards, so after registering another transport the host has to call
    // StartSend again.
    ch->setSending(false);
    // A tick may be sending right now: take the channel off the clock for the change.
    mClock.remove(reinterpret_cast<std::uintptr_t>(ch.get()));
    ch->setTransport(nullptr);
    VoiceChannel* raw = ch.get();
    // The channel goes back on the clock because it still exists and its playout needs the ticks;
    // only its transport is gone.
    mClock.add(reinterpret_cast<std::uintptr_t>(raw), [raw] { raw->tick(); });
    return 0;
}

int VoiceEngine::ReceivedRTPPacket(int channel, const void* data, std::size_t length)
{
    VT_WITH_CHANNEL(channel);
    // Checked after the channel lookup, so with both wrong the error is kVoeChannelNotValid.
    if (data == nullptr || length == 0)
        return fail(kVoeInvalidArgument);
    ch->receivedRtp(static_cast<const std::uint8_t*>(data), length);
    return 0;
}

int VoiceEngine::ReceivedRTCPPacket(int channel, const void* data, std::size_t length)
{
    VT_WITH_CHANNEL(channel);
    if (data == nullptr || length == 0)
        return fail(kVoeInvalidArgument);
    ch->receivedRtcp(static_cast<const std::uint8_t*>(data), length);
    return 0;
}

int VoiceEngine::SetRTCPStatus(int channel, bool enable)
{
    VT_WITH_CHANNEL(channel);
    ch->setRtcp(enable);
    return 0;
}

int VoiceEngine::SetLocalSSRC(int channel, unsigned int ssrc)
{
    VT_WITH_CHANNEL(channel);
    ch->setLocalSsrc(ssrc);
    return 0;
}

int VoiceEngine::GetLocalSSRC(int channel, unsigned int& ssrc)
{
    VT_WITH_CHANNEL(channel);
    ssrc = ch->localSsrc();
    return 0;
}

int VoiceEngine::SetRTPKeepaliveStatus(int channel, bool enable, int payloadType, int deltaSeconds)
{
    VT_WITH_CHANNEL(channel);
    // The limits hold only when switching on: payload types have 7 bits in RTP (0 to 127) and the
    // interval is 1 to 60 seconds. When switching off, both values are passed on unchecked.
    if (enable && (payloadType < 0 || payloadType > 127 || deltaSeconds < 1 || deltaSeconds > 60))
        return fail(kVoeInvalidArgument);
    ch->setKeepalive(enable, payloadType, deltaSeconds);
    return 0;
}

int VoiceEngine::SetFECStatus(int channel, bool enable, int redPayloadType)
{
    VT_WITH_CHANNEL(channel);
    ch->setFec(enable, redPayloadType);
    return 0;
}

int VoiceEngine::GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                  unsigned int& discardedPackets)
{
    VT_WITH_CHANNEL(channel);
    averageJitterMs = ch->averageJitterMs();
    maxJitterMs = ch->maxJitterMs();
    // The channel counts in 64 bits. With a 32-bit unsigned int only the low part is given, so
    // 4294967297 would read as 1.
    discardedPackets = static_cast<unsigned int>(ch->discardedPackets());
    return 0;
}

int VoiceEngine::GetRTCPStatistics(int channel, CallStatistics& stats)
{
    VT_WITH_CHANNEL(channel);
    stats = ch->callStatistics();
    return 0;
}

int VoiceEngine::GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* blocks)
{
    VT_WITH_CHANNEL(channel);
    if (blocks == nullptr)
        return fail(kVoeInvalidArgument);
    *blocks = ch->remoteReportBlocks();
    return 0;
}

int VoiceEngine::GetDropCounters(int channel, DropCounters& counters)
{
    VT_WITH_CHANNEL(channel);
    counters = ch->dropCounters();
    return 0;
}

int VoiceEngine::SetRTCPInterval(int channel, int ms)
{
    VT_WITH_CHANNEL(channel);
    ch->setRtcpInterval(ms);
    return 0;
}

int VoiceEngine::SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb)
{
    VT_WITH_CHANNEL(channel);
    // Only out-of-band events are taken, and the code must fit the one-byte event field of RFC
    // 4733.
    if (!outOfBand || eventCode < 0 || eventCode > 255)
        return fail(kVoeInvalidArgument);
    // A failure in the channel, such as no event payload type being set, is also reported as
    // kVoeInvalidArgument.
    return ch->sendTelephoneEvent(eventCode, lengthMs, attenuationDb) == 0 ? 0 : fail(kVoeInvalidArgument);
}

int VoiceEngine::SetSendTelephoneEventPayloadType(int channel, unsigned char type)
{
    VT_WITH_CHANNEL(channel);
    if (type > 127)
        return fail(kVoeInvalidArgument);
    ch->setTelephoneEventPayloadType(type);
    return 0;
}

int VoiceEngine::SetDtmfFeedbackStatus(bool enable, bool)
{
    std::lock_guard lock(mMutex);
    mDtmfFeedback = enable;  // no speaker to play the feedback tone on
    return 0;
}

int VoiceEngine::SetDtmfPlayoutStatus(int channel, bool enable)
{
    VT_WITH_CHANNEL(channel);
    ch->setDtmfPlayout(enable);
    return 0;
}

int VoiceEngine::RegisterTelephoneEventDetection(int channel, VoETelephoneEventObserver& observer)
{
    VT_WITH_CHANNEL(channel);
    ch->setTelephoneEventObserver(&observer);
    return 0;
}

int VoiceEngine::DeRegisterTelephoneEventDetection(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setTelephoneEventObserver(nullptr);
    return 0;
}

// The two mixed types belong to the whole engine, so `channel` is not looked at for them and one
// tap fits in each slot. The process is kept by address and must live until its deregistration
// returns.
int VoiceEngine::RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& process)
{
    if (type == kPlaybackAllChannelsMixed || type == kRecordingAllChannelsMixed) {
        std::lock_guard lock(mMixedMutex);
        VoEMediaProcess*& slot = type == kPlaybackAllChannelsMixed ? mMixedPlayout : mMixedRecording;
        if (slot != nullptr)
            return fail(kVoeAlreadyRegistered);
        slot = &process;
        return 0;
    }
    VT_WITH_CHANNEL(channel);
    return ch->registerTap(type, &process) == 0 ? 0 : fail(kVoeInvalidArgument);
}

int VoiceEngine::DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type)
{
    if (type == kPlaybackAllChannelsMixed || type == kRecordingAllChannelsMixed) {
        std::unique_lock lock(mMixedMutex);
        // mixedTick calls the taps through copied pointers with the lock released, so the slot is
        // cleared only when no such call runs. After the return the host may destroy its process.
        // The count covers both slots, so a running recording tap also delays removing the playout
        // one. Calling this from inside a mixed tap's Process would wait for itself forever.
        mMixedIdle.wait(lock, [&] { return mMixedRunning == 0; });
        (type == kPlaybackAllChannelsMixed ? mMixedPlayout : mMixedRecording) = nullptr;
        return 0;
    }
    VT_WITH_CHANNEL(channel);
    return ch->deregisterTap(type) == 0 ? 0 : fail(kVoeInvalidArgument);
}

int VoiceEngine::StartPlayingFileAsMicrophone(int channel, AudioSource& source)
{
    VT_WITH_CHANNEL(channel);
    ch->setSource(&source);
    return 0;
}

int VoiceEngine::StopPlayingFileAsMicrophone(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setSource(nullptr);
    return 0;
}

int VoiceEngine::StartPlayingFileLocally(int channel, AudioSource& source)
{
    VT_WITH_CHANNEL(channel);
    ch->setLocalSource(&source);
    return 0;
}

int VoiceEngine::StopPlayingFileLocally(int channel)
{
    VT_WITH_CHANNEL(channel);
    ch->setLocalSource(nullptr);
    return 0;
}

int VoiceEngine::IsPlayingFileLocally(int channel)
{
    VT_WITH_CHANNEL(channel);
    return ch->localSource() != nullptr ? 1 : 0;
}

int VoiceEngine::IsPlayingFileAsMicrophone(int channel)
{
    VT_WITH_CHANNEL(channel);
    return ch->source() != nullptr ? 1 : 0;
}

int VoiceEngine::SetInputMute(int channel, bool enable)
{
    // Channel -1 mutes or unmutes the channels that exist now. Nothing is remembered for later
    // ones, and with no channels it still succeeds.
    if (channel == -1) {
        std::vector<std::shared_ptr<VoiceChannel>> all;
        {
            std::lock_guard lock(mMutex);
            for (const auto& [id, ch] : mChannels)
                all.push_back(ch);
        }
        for (const auto& ch : all)
            ch->setInputMute(enable);
        return 0;
    }
    VT_WITH_CHANNEL(channel);
    ch->setInputMute(enable);
    return 0;
}

int VoiceEngine::GetInputMute(int channel, bool& enabled)
{
    VT_WITH_CHANNEL(channel);
    enabled = ch->inputMute();
    return 0;
}

int VoiceEngine::SetSpeakerVolume(unsigned int volume)
{
    if (volume > 255)
        return fail(kVoeInvalidArgument);
    std::lock_guard lock(mMutex);
    mSpeakerVolume = volume;
    return 0;
}

int VoiceEngine::GetSpeakerVolume(unsigned int& volume)
{
    std::lock_guard lock(mMutex);
    volume = mSpeakerVolume;
    return 0;
}

int VoiceEngine::SetChannelOutputVolumeScaling(int channel, float scaling)
{
    // Both ends are allowed, and the range is checked before the channel is looked up.
    if (scaling < 0.0f || scaling > 10.0f)
        return fail(kVoeInvalidArgument);
    VT_WITH_CHANNEL(channel);
    ch->setOutputScaling(scaling);
    return 0;
}

int VoiceEngine::GetSpeechInputLevel(unsigned int& level)
{
    level = 0;  // the null device captures silence
    return 0;
}

int VoiceEngine::GetSpeechOutputLevel(int channel, unsigned int& level)
{
    // For -1 the loudest channel counts, not the sum: levels 2, 7 and 4 give 7, and no channels
    // give 0. Holding mMutex over the loop is cheap because each level is one atomic load.
    if (channel == -1) {
        std::lock_guard lock(mMutex);
        int peak = 0;
        for (const auto& [id, ch] : mChannels)
            peak = std::max(peak, ch->speechOutputLevel());
        level = static_cast<unsigned int>(peak);
        return 0;
    }
    VT_WITH_CHANNEL(channel);
    level = static_cast<unsigned int>(ch->speechOutputLevel());
    return 0;
}

int VoiceEngine::GetNumOfRecordingDevices(int& devices)
{
    devices = 0;
    return 0;
}

int VoiceEngine::GetNumOfPlayoutDevices(int& devices)
{
    devices = 0;
    return 0;
}

int VoiceEngine::SetRecordingDevice(int)
{
    return 0;
}

int VoiceEngine::SetPlayoutDevice(int)
{
    return 0;
}

int VoiceEngine::SetAudioDeviceLayer(int)
{
    return 0;
}

int VoiceEngine::SetEcStatus(bool enable, int mode)
{
    // Switch and mode change under one lock, so GetEcStatus cannot return a new switch with an old
    // mode. The AGC and NS pairs work the same way.
    std::lock_guard lock(mMutex);
    mEc = enable;
    mEcMode = mode;
    return 0;
}

int VoiceEngine::SetAgcStatus(bool enable, int mode)
{
    std::lock_guard lock(mMutex);
    mAgc = enable;
    mAgcMode = mode;
    return 0;
}

int VoiceEngine::SetNsStatus(bool enable, int mode)
{
    std::lock_guard lock(mMutex);
    mNs = enable;
    mNsMode = mode;
    return 0;
}

int VoiceEngine::GetEcStatus(bool& enabled, int& mode)
{
    std::lock_guard lock(mMutex);
    enabled = mEc;
    mode = mEcMode;
    return 0;
}

int VoiceEngine::GetAgcStatus(bool& enabled, int& mode)
{
    std::lock_guard lock(mMutex);
    enabled = mAgc;
    mode = mAgcMode;
    return 0;
}

int VoiceEngine::GetNsStatus(bool& enabled, int& mode)
{
    std::lock_guard lock(mMutex);
    enabled = mNs;
    mode = mNsMode;
    return 0;
}

int VoiceEngine::GetNetworkStatistics(int channel, NetworkStatistics& stats)
{
    VT_WITH_CHANNEL(channel);
    stats = ch->networkStatistics();
    return 0;
}

// Queues work for the clock thread, where the next mixedTick runs it. With 1024 tasks waiting, the
// new one is dropped and the answer is false, so the caller must handle a refusal.
bool VoiceEngine::post(std::function<void()> task)
{
    std::lock_guard lock(mTasksMutex);
    if (mTasks.size() >= 1024)
        return false;
    mTasks.push_back(std::move(task));
    return true;
}

void VoiceEngine::mixedTick()
{
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mTasksMutex);
        // Taking the whole queue at once lets the tasks run unlocked and in the order posted. A
        // task may post another, which then waits for the next tick instead of prolonging this
        // loop.
        tasks.swap(mTasks);
    }
    for (auto& task : tasks)
        task();

    // The null device's capture: a silent 10 ms frame that clocks the mixed signals.
    VoEMediaProcess* playout;
    VoEMediaProcess* recording;
    {
        std::lock_guard lock(mMixedMutex);
        playout = mMixedPlayout;
        recording = mMixedRecording;
        // Tasks have run by now, so they do not depend on a mixed tap being registered.
        if (playout == nullptr && recording == nullptr)
            return;
        // Counted under the same lock that copied the pointers. Otherwise a deregistration could
        // slip in between and let the host destroy a process about to be called.
        ++mMixedRunning;
    }
    if (recording != nullptr) {
        // Made new for each tick, so what the tap writes into it does not come back in the next
        // frame.
        std::int16_t silence[kMixedSamples] = {};
        recording->Process(-1, kRecordingAllChannelsMixed, silence, kMixedSamples, kMixedRate, false);
    }
    if (playout != nullptr) {
        std::vector<std::shared_ptr<VoiceChannel>> all;
        {
            // The shares keep the channels alive while they are mixed, and mMutex is free again
            // before the tap is called, so the tap may call the engine.
            std::lock_guard lock(mMutex);
            for (const auto& [id, ch] : mChannels)
                if (ch->playing())
                    all.push_back(ch);
        }
        // Summed in int because two 16-bit samples can already overflow 16 bits. Starting at zero
        // means the tap gets silence when no channel plays, and a channel giving fewer than 160
        // samples adds nothing to the rest.
        int sum[kMixedSamples] = {};
        std::int16_t frame[kMixedSamples];
        for (const auto& ch : all) {
            const int n = ch->lastPlayout(frame, kMixedSamples);
            for (int i = 0; i < n; ++i)
                sum[i] += frame[i];
        }
        // Limits the sum instead of letting it wrap: 30000 + 10000 = 40000 becomes 32767. All 160
        // samples are written, so nothing of the last channel read stays in the reused frame.
        for (int i = 0; i < kMixedSamples; ++i)
            frame[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
        playout->Process(-1, kPlaybackAllChannelsMixed, frame, kMixedSamples, kMixedRate, false);
    }
    {
        std::lock_guard lock(mMixedMutex);
        --mMixedRunning;
    }
    // Wakes a DeRegisterExternalMediaProcessing waiting for the count to reach zero.
    mMixedIdle.notify_all();
}

} // namespace Vantrel::media
