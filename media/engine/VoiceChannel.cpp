#include "media/engine/VoiceChannel.hpp"

#include "media/codec/TelephoneEvent.hpp"
#include "media/rtp/RtpPacket.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include <strings.h>

namespace Vantrel::media {

namespace {

constexpr std::size_t kMaxPacket = 1500;
constexpr std::size_t kPlayRoom = 48000 / 1000 * 240;  // the longest packet (120 ms at 48 kHz) twice

std::uint32_t randomWord()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    return generator();
}

int levelOf(const std::int16_t* pcm, int samples)
{
    int peak = 0;
    for (int i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    // 0-9 on a linear scale of the peak, as the voice engine's speech level.
    return std::min(9, peak * 10 / 32768);
}

std::uint32_t steadyMs()
{
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

VoiceChannel::VoiceChannel(int id, const MonotonicClock& clock)
    : mId(id), mClock(clock), mSsrc(randomWord()), mSequence(static_cast<std::uint16_t>(randomWord())),
      mTimestamp(randomWord()), mPlayPcm(kPlayRoom)
{
    mCname = "vantrel-" + std::to_string(mSsrc);
}

VoiceChannel::~VoiceChannel() = default;

void VoiceChannel::setTransport(Transport* transport)
{
    std::lock_guard lock(mMutex);
    mTransport = transport;
}

bool VoiceChannel::hasTransport() const
{
    std::lock_guard lock(mMutex);
    return mTransport != nullptr;
}

int VoiceChannel::setSendCodec(const CodecInst& codec, const CodecOptions& options)
{
    std::string name(codec.plname);
    const CodecSpec* spec = nullptr;
    // The record names the codec; its rate tells narrow from wide where one name has both.
    for (int id : {CodecId::kPcmu, CodecId::kGsm, CodecId::kPcma, CodecId::kG722, CodecId::kG729, CodecId::kAmr,
                   CodecId::kAmrWb, CodecId::kSpeex, CodecId::kSpeexWb, CodecId::kOpus, CodecId::kIlbc, CodecId::kIsac,
                   CodecId::kIsacSwb, CodecId::kG7221, CodecId::kL16}) {
        const CodecSpec* candidate = findCodec(id);
        if (strcasecmp(candidate->name, name.c_str()) == 0 && candidate->pcmRate == codec.plfreq) {
            spec = candidate;
            break;
        }
    }
    // A packet holds at least one 10 ms frame of the media clock.
    if (spec == nullptr || !spec->supported || codec.pacsize < spec->pcmRate / 100 || codec.pltype < 0
        || codec.pltype > 127)
        return -1;
    CodecOptions opts = options;
    if (codec.rate > 0 && opts.bitrate == 0)
        opts.bitrate = codec.rate;
    {
        std::lock_guard lock(mMutex);
        opts.vad = mVad;
        if (spec->id == CodecId::kAmr || spec->id == CodecId::kAmrWb)
            opts.octetAligned = mAmrOctetAligned[spec->id == CodecId::kAmrWb][1];
    }
    auto encoder = createEncoder(*spec, opts);
    if (!encoder || static_cast<std::size_t>(codec.pacsize) % encoder->frameSamples() != 0)
        return -1;
    std::lock_guard lock(mMutex);
    mSendCodec = codec;
    mSendSpec = spec;
    mEncoder = std::move(encoder);
    mSendPcm.assign(static_cast<std::size_t>(codec.pacsize), 0);
    mSendFill = 0;
    return 0;
}

int VoiceChannel::setRecPayloadType(const CodecInst& codec, const CodecOptions& options)
{
    if (codec.pltype < 0 || codec.pltype > 127)
        return -1;
    if (strcasecmp(codec.plname, "telephone-event") == 0) {
        std::lock_guard lock(mMutex);
        Decoding decoding;
        decoding.codec = codec;
        mDecoders[codec.pltype] = std::move(decoding);
        return 0;
    }
    const CodecSpec* spec = nullptr;
    for (int id = 0; id <= 128 && spec == nullptr; ++id) {
        const CodecSpec* candidate = findCodec(id < 128 ? id : CodecId::kL16);
        if (candidate != nullptr && strcasecmp(candidate->name, codec.plname) == 0
            && candidate->pcmRate == codec.plfreq)
            spec = candidate;
    }
    if (spec == nullptr || !spec->supported)
        return -1;
    CodecOptions opts = options;
    if (spec->id == CodecId::kAmr || spec->id == CodecId::kAmrWb) {
        std::lock_guard lock(mMutex);
        opts.octetAligned = mAmrOctetAligned[spec->id == CodecId::kAmrWb][0];
    }
    auto decoder = createDecoder(*spec, opts);
    if (!decoder)
        return -1;
    std::lock_guard lock(mMutex);
    Decoding decoding;
    decoding.codec = codec;
    decoding.spec = spec;
    decoding.options = opts;
    decoding.decoder = std::move(decoder);
    mDecoders[codec.pltype] = std::move(decoding);
    return 0;
}

CodecInst VoiceChannel::sendCodec() const
{
    std::lock_guard lock(mMutex);
    return mSendCodec;
}

void VoiceChannel::setVad(bool on)
{
    std::lock_guard lock(mMutex);
    mVad = on;
}

void VoiceChannel::setAmrPacking(bool wideband, bool encoder, bool octetAligned)
{
    CodecInst send;
    std::vector<CodecInst> receive;
    const int id = wideband ? CodecId::kAmrWb : CodecId::kAmr;
    {
        std::lock_guard lock(mMutex);
        mAmrOctetAligned[wideband][encoder] = octetAligned;
        if (encoder && mSendSpec != nullptr && mSendSpec->id == id)
            send = mSendCodec;
        if (!encoder)
            for (const auto& [pt, decoding] : mDecoders)
                if (decoding.spec != nullptr && decoding.spec->id == id)
                    receive.push_back(decoding.codec);
    }
    if (send.pltype >= 0)
        (void)setSendCodec(send, {});
    for (const CodecInst& codec : receive)
        (void)setRecPayloadType(codec, {});
}

void VoiceChannel::setLocalSsrc(std::uint32_t ssrc)
{
    std::lock_guard lock(mMutex);
    mSsrc = ssrc;
    mCname = "vantrel-" + std::to_string(ssrc);
}

std::uint32_t VoiceChannel::localSsrc() const
{
    std::lock_guard lock(mMutex);
    return mSsrc;
}

void VoiceChannel::setReceiving(bool on)
{
    mReceiving = on;
}

void VoiceChannel::setSending(bool on)
{
    mSending = on;
}

void VoiceChannel::setPlaying(bool on)
{
    mPlaying = on;
}

void VoiceChannel::setHold(bool hold, bool playOnly, bool sendOnly)
{
    if (!sendOnly)
        mHoldPlay = hold;
    if (!playOnly)
        mHoldSend = hold;
}

void VoiceChannel::setKeepalive(bool on, int payloadType, int intervalSeconds)
{
    std::lock_guard lock(mMutex);
    mKeepaliveOn = on;
    mKeepalivePt = payloadType;
    mKeepaliveInterval = std::max(1, intervalSeconds);
    mKeepaliveMs = 0;
}

void VoiceChannel::setFec(bool, int)
{
    // Redundancy (RFC 2198) is not sent: no peer decodes it under the codec's own
    // payload type, and a separate "red" type is not negotiated.
}

void VoiceChannel::setTelephoneEventPayloadType(int payloadType)
{
    std::lock_guard lock(mMutex);
    mEventPayloadType = payloadType;
}

int VoiceChannel::telephoneEventPayloadType() const
{
    std::lock_guard lock(mMutex);
    return mEventPayloadType;
}

int VoiceChannel::sendTelephoneEvent(int event, int durationMs, int attenuationDb)
{
    if (event < 0 || event > 255)
        return -1;
    std::lock_guard lock(mMutex);
    if (mEventPayloadType < 0)
        return -1;
    mEvents.push_back({event, std::clamp(durationMs, 40, 8000), std::clamp(attenuationDb, 0, 63)});
    return 0;
}

void VoiceChannel::setTelephoneEventObserver(VoETelephoneEventObserver* observer)
{
    std::unique_lock lock(mMutex);
    mTapIdle.wait(lock, [&] { return mEventObserverRunning == 0; });
    mEventObserver = observer;
}

int VoiceChannel::registerTap(ProcessingTypes type, VoEMediaProcess* process)
{
    std::lock_guard lock(mMutex);
    Tap* tap = type == kPlaybackPerChannel ? &mPlaybackTap : type == kRecordingPerChannel ? &mRecordingTap : nullptr;
    if (tap == nullptr || process == nullptr)
        return -1;
    tap->process = process;
    return 0;
}

int VoiceChannel::deregisterTap(ProcessingTypes type)
{
    std::unique_lock lock(mMutex);
    Tap* tap = type == kPlaybackPerChannel ? &mPlaybackTap : type == kRecordingPerChannel ? &mRecordingTap : nullptr;
    if (tap == nullptr)
        return -1;
    mTapIdle.wait(lock, [&] { return tap->running == 0; });
    tap->process = nullptr;
    return 0;
}

void VoiceChannel::setSource(AudioSource* source)
{
    std::unique_lock lock(mMutex);
    mTapIdle.wait(lock, [&] { return mSourceRunning == 0; });
    mSource = source;
}

AudioSource* VoiceChannel::source() const
{
    std::lock_guard lock(mMutex);
    return mSource;
}

void VoiceChannel::setLocalSource(AudioSource* source)
{
    std::unique_lock lock(mMutex);
    mTapIdle.wait(lock, [&] { return mLocalSourceRunning == 0; });
    mLocalSource = source;
}

AudioSource* VoiceChannel::localSource() const
{
    std::lock_guard lock(mMutex);
    return mLocalSource;
}

void VoiceChannel::runTap(ProcessingTypes type, std::int16_t* frame, int samples, int rate)
{
    Tap& tap = type == kPlaybackPerChannel ? mPlaybackTap : mRecordingTap;
    VoEMediaProcess* process;
    {
        std::lock_guard lock(mMutex);
        process = tap.process;
        if (process == nullptr)
            return;
        ++tap.running;
    }
    process->Process(mId, type, frame, samples, rate, false);
    {
        std::lock_guard lock(mMutex);
        --tap.running;
    }
    mTapIdle.notify_all();
}

std::uint64_t VoiceChannel::nowNtp() const
{
    // RFC 3550 section 4: seconds since 1900 in 32.32 fixed point.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const std::uint64_t seconds = static_cast<std::uint64_t>(micros / 1000000) + 2208988800ull;
    const std::uint64_t fraction = (static_cast<std::uint64_t>(micros % 1000000) << 32) / 1000000;
    return (seconds << 32) | fraction;
}

void VoiceChannel::receivedRtp(const std::uint8_t* data, std::size_t length)
{
    if (!mReceiving.load())
        return;
    RtpPacket packet;
    VoETelephoneEventObserver* observer = nullptr;
    TelephoneEvent event;
    bool eventStart = false;
    {
        std::lock_guard lock(mMutex);
        if (RtpPacket::parse(data, length, packet) != RtpParseResult::Ok) {
            ++mDrops.malformed;
            return;
        }
        if (packet.payloadType() == static_cast<std::uint8_t>(mKeepalivePt) && packet.payload().empty())
            return;  // a keep-alive
        auto found = mDecoders.find(packet.payloadType());
        if (found == mDecoders.end()) {
            ++mDrops.unknownPayloadType;
            return;
        }
        const Decoding& decoding = found->second;
        int clock = decoding.spec != nullptr ? decoding.spec->rtpClock : decoding.codec.plfreq;
        // Events in the audio's stream carry timestamps of the audio's timeline, whatever
        // clock their type was negotiated with (telephone-event/8000 beside Opus): their
        // arrival measured on another clock would throw the jitter estimate, and the
        // buffer's delay with it, far out of range at each event.
        if (decoding.spec != nullptr)
            mReceiveAudioClock = clock;
        else if (mReceiveAudioClock > 0)
            clock = mReceiveAudioClock;
        const std::uint32_t arrival = static_cast<std::uint32_t>(static_cast<std::uint64_t>(steadyMs()) * clock / 1000);
        mStatsClock = clock;
        if (mHaveRemoteSsrc && packet.ssrc() != mLastRemoteSsrc) {
            mJitter.reset();  // a new stream: its numbering starts afresh
            mHaveLastEvent = false;
        }
        mLastRemoteSsrc = packet.ssrc();
        mHaveRemoteSsrc = true;
        const bool counted = mStats.onPacket(packet.ssrc(), packet.sequence(), packet.timestamp(), arrival,
                                             packet.payload().size());
        if (decoding.spec == nullptr) {
            // RFC 4733: every packet of one event carries its start timestamp; the first
            // one seen (even an end packet, when the others were lost) reports the start.
            if (!TelephoneEvent::parse(packet.payload().data(), packet.payload().size(), event)) {
                ++mDrops.malformed;
                return;
            }
            if (!mHaveLastEvent || packet.timestamp() != mLastEventTimestamp) {
                mHaveLastEvent = true;
                mLastEventTimestamp = packet.timestamp();
                eventStart = true;
                observer = mEventObserver;
                if (observer != nullptr)
                    ++mEventObserverRunning;
            }
        } else {
            if (!counted)
                ++mDrops.probation;
            const std::uint32_t jitterMs = mStats.jitter() * 1000 / static_cast<std::uint32_t>(clock);
            mJitter.insert(packet.sequence(), packet.timestamp(), packet.payloadType(), packet.payload().data(),
                           packet.payload().size(), mPacketMs, jitterMs);
        }
    }
    if (eventStart && observer != nullptr) {
        observer->OnReceivedTelephoneEventOutOfBand(mId, event.event, false);
        {
            std::lock_guard lock(mMutex);
            --mEventObserverRunning;
        }
        mTapIdle.notify_all();
    }
}

void VoiceChannel::receivedRtcp(const std::uint8_t* data, std::size_t length)
{
    if (!mReceiving.load())
        return;
    RtcpCompound compound;
    std::lock_guard lock(mMutex);
    if (parseRtcpCompound(data, length, compound) != RtcpParseResult::Ok) {
        ++mDrops.malformed;
        return;
    }
    const std::uint64_t now = nowNtp();
    if (compound.senderReport)
        mStats.onSenderReport(compound.senderInfo.ntpTime, now);
    for (std::size_t i = 0; i < compound.blockCount; ++i) {
        const RtcpReportBlock& block = compound.blocks[i];
        if (block.ssrc != mSsrc)
            continue;
        ReportBlock out;
        out.senderSsrc = compound.senderSsrc;
        out.sourceSsrc = block.ssrc;
        out.fractionLost = block.fractionLost;
        out.cumulativeLost = static_cast<std::uint32_t>(std::max(0, block.cumulativeLost));
        out.extendedHighestSequenceNumber = block.extendedHighestSequence;
        out.interarrivalJitter = block.jitter;
        out.lastSrTimestamp = block.lastSenderReport;
        out.delaySinceLastSr = block.delaySinceLastSenderReport;
        mRemoteBlocks.assign(1, out);
        const std::uint32_t rtt = roundTripMs(block, now);
        if (rtt > 0 || block.lastSenderReport != 0)
            mRttMs = static_cast<int>(rtt);
    }
}

void VoiceChannel::tick()
{
    playout();
    captureAndSend();
    maybeSendRtcp();
}

void VoiceChannel::playout()
{
    if (!mPlaying.load() || mHoldPlay.load()) {
        // Nothing is played: the mixed playout must not keep repeating the last frame.
        std::lock_guard lock(mMutex);
        mLastPlayout16k.fill(0);
        return;
    }
    std::int16_t frame[480];
    int rate;
    int samples;
    {
        std::lock_guard lock(mMutex);
        Decoding* current = nullptr;
        auto need = [&] { return static_cast<std::size_t>(mPlayRate / 100); };
        while (mPlayFill < need()) {
            JitterBuffer::Packet packet;
            const JitterBuffer::Pop pop = mJitter.pop(packet);
            if (pop == JitterBuffer::Pop::Packet) {
                auto found = mDecoders.find(packet.payloadType);
                if (found == mDecoders.end() || !found->second.decoder) {
                    ++mDrops.undecodable;
                    continue;
                }
                current = &found->second;
                if (current->spec->pcmRate != mPlayRate) {
                    mPlayRate = current->spec->pcmRate;
                    mPlayFill = 0;
                }
                const int decoded = current->decoder->decode(packet.payload.data(), packet.size,
                                                             mPlayPcm.data() + mPlayFill, mPlayPcm.size() - mPlayFill);
                if (decoded <= 0) {
                    ++mDrops.undecodable;
                    continue;
                }
                mPacketMs = static_cast<std::uint32_t>(decoded * 1000 / mPlayRate);
                mPlayFill += static_cast<std::size_t>(decoded);
                ++mPlayedFrames;
                continue;
            }
            // Lost: conceal one packet; empty: conceal what is missing of this frame.
            if (current == nullptr) {
                for (auto& [pt, decoding] : mDecoders)
                    if (decoding.decoder && decoding.spec->pcmRate == mPlayRate) {
                        current = &decoding;
                        break;
                    }
            }
            const std::size_t missing = pop == JitterBuffer::Pop::Lost
                                            ? static_cast<std::size_t>(mPacketMs) * static_cast<std::size_t>(mPlayRate) / 1000
                                            : need() - mPlayFill;
            const std::size_t room = std::min(missing, mPlayPcm.size() - mPlayFill);
            if (current != nullptr && mStats.started())
                (void)current->decoder->conceal(mPlayPcm.data() + mPlayFill, room);
            else
                std::fill_n(mPlayPcm.data() + mPlayFill, room, 0);
            mPlayFill += room;
            ++mExpandedFrames;
            if (pop == JitterBuffer::Pop::Empty)
                break;
        }
        rate = mPlayRate;
        samples = rate / 100;
        std::memcpy(frame, mPlayPcm.data(), static_cast<std::size_t>(samples) * sizeof(std::int16_t));
        std::memmove(mPlayPcm.data(), mPlayPcm.data() + samples, (mPlayFill - static_cast<std::size_t>(samples)) * sizeof(std::int16_t));
        mPlayFill -= static_cast<std::size_t>(samples);
    }
    const float scaling = mOutputScaling.load();
    if (scaling != 1.0f)
        for (int i = 0; i < samples; ++i)
            frame[i] = static_cast<std::int16_t>(std::clamp(frame[i] * scaling, -32768.0f, 32767.0f));
    mixLocalSource(frame, samples, rate);
    runTap(kPlaybackPerChannel, frame, samples, rate);
    mOutputLevel = levelOf(frame, samples);
    std::lock_guard lock(mMutex);
    (void)mPlayoutTo16k.process(frame, static_cast<std::size_t>(samples), rate, mLastPlayout16k.data(),
                                mLastPlayout16k.size(), 16000);
}

void VoiceChannel::mixLocalSource(std::int16_t* frame, int samples, int rate)
{
    AudioSource* source;
    {
        std::lock_guard lock(mMutex);
        source = mLocalSource;
        if (source == nullptr)
            return;
        ++mLocalSourceRunning;
    }
    // Read with no lock held: a finished source's callback may call the engine.
    std::int16_t local[480] = {};
    (void)source->read(local, static_cast<std::size_t>(samples), rate);
    {
        std::lock_guard lock(mMutex);
        --mLocalSourceRunning;
    }
    mTapIdle.notify_all();
    for (int i = 0; i < samples; ++i)
        frame[i] = static_cast<std::int16_t>(std::clamp(frame[i] + local[i], -32767, 32767));
}

int VoiceChannel::lastPlayout(std::int16_t* out, std::size_t room) const
{
    std::lock_guard lock(mMutex);
    const std::size_t n = std::min(room, mLastPlayout16k.size());
    std::memcpy(out, mLastPlayout16k.data(), n * sizeof(std::int16_t));
    return static_cast<int>(n);
}

void VoiceChannel::sendRtp(std::uint8_t payloadType, bool marker, std::uint32_t timestamp, const std::uint8_t* payload,
                           std::size_t size, bool audio)
{
    std::uint8_t packet[kMaxPacket];
    Transport* transport;
    std::size_t length;
    {
        std::lock_guard lock(mMutex);
        transport = mTransport;
        if (transport == nullptr || size + RtpPacket::kFixedHeaderSize > sizeof packet)
            return;
        RtpHeader header{marker, payloadType, mSequence++, timestamp, mSsrc};
        length = header.write(packet, sizeof packet);
        std::memcpy(packet + length, payload, size);
        length += size;
        ++mPacketsSent;
        mBytesSent += size;
        mLastRtpTimestampSent = timestamp;
        if (audio || !mHaveTiming) {
            mTimingSentAt = mClock.now();
            mTimingTimestamp = timestamp;
            mHaveTiming = true;
        }
        mSentSinceReport = true;
    }
    (void)transport->SendPacket(mId, packet, length);
}

int VoiceChannel::eventClock() const
{
    // The duration counts in the clock the telephone-event type was negotiated with, not
    // the audio codec's (telephone-event/8000 beside Opus/48000); the type is registered
    // for receiving under the payload type the host knows, which may differ from the one
    // sent. Without one, the default of RFC 4733 section 2.1.
    auto isEvent = [](const Decoding& d) { return d.spec == nullptr && d.codec.plfreq > 0; };
    const auto found = mDecoders.find(mEventPayloadType);
    if (found != mDecoders.end() && isEvent(found->second))
        return found->second.codec.plfreq;
    for (const auto& [pt, decoding] : mDecoders)
        if (isEvent(decoding))
            return decoding.codec.plfreq;
    return 8000;
}

bool VoiceChannel::sendEventStep()
{
    // Called every 10 ms while an event is queued or active (RFC 4733 section 2.5).
    std::uint8_t payload[TelephoneEvent::kSize];
    int sends = 0;
    bool marker = false;
    std::uint32_t timestamp;
    int pt;
    {
        std::lock_guard lock(mMutex);
        if (!mEventActive) {
            if (mEvents.empty())
                return false;
            mEvent = mEvents.front();
            mEvents.pop_front();
            mEventActive = true;
            mEventTimestamp = mTimestamp;
            mEventElapsedMs = 0;
            mEventMsSinceSend = 0;
            mEventFirst = true;
        }
        mEventElapsedMs += 10;
        mEventMsSinceSend += 10;
        const int packetMs = mSendSpec != nullptr ? mSendCodec.pacsize * 1000 / mSendSpec->pcmRate : 20;
        const int clock = eventClock();
        const bool end = mEventElapsedMs >= mEvent.durationMs;
        if (!end && mEventMsSinceSend < packetMs && !mEventFirst)
            return true;
        mEventMsSinceSend = 0;
        TelephoneEvent event;
        event.event = static_cast<std::uint8_t>(mEvent.event);
        event.end = end;
        event.volume = static_cast<std::uint8_t>(mEvent.attenuation);
        event.duration = static_cast<std::uint16_t>(std::min(0xffff, mEventElapsedMs * clock / 1000));
        (void)event.write(payload, sizeof payload);
        marker = mEventFirst;
        mEventFirst = false;
        timestamp = mEventTimestamp;
        pt = mEventPayloadType;
        // The end packet goes three times (RFC 4733 section 2.5.1.4).
        sends = end ? 3 : 1;
        if (end)
            mEventActive = false;
    }
    for (int i = 0; i < sends; ++i)
        sendRtp(static_cast<std::uint8_t>(pt), marker && i == 0, timestamp, payload, sizeof payload, false);
    return true;
}

void VoiceChannel::captureAndSend()
{
    const bool sending = mSending.load() && !mHoldSend.load();
    int rate;
    int clock;
    {
        std::lock_guard lock(mMutex);
        if (!sending || mSendSpec == nullptr) {
            // Keep-alives only while no audio goes (payload type 126 by default).
            if (mKeepaliveOn && mTransport != nullptr) {
                mKeepaliveMs += 10;
                if (mKeepaliveMs >= mKeepaliveInterval * 1000) {
                    mKeepaliveMs = 0;
                    RtpHeader header{false, static_cast<std::uint8_t>(mKeepalivePt), mSequence++, mTimestamp, mSsrc};
                    std::uint8_t packet[RtpPacket::kFixedHeaderSize];
                    (void)header.write(packet, sizeof packet);
                    Transport* transport = mTransport;
                    mMutex.unlock();
                    (void)transport->SendPacket(mId, packet, sizeof packet);
                    mMutex.lock();
                }
            }
            return;
        }
        mKeepaliveMs = 0;
        rate = mSendSpec->pcmRate;
        clock = mSendSpec->rtpClock;
    }
    const int samples = rate / 100;
    std::int16_t frame[480] = {};
    AudioSource* source;
    {
        std::lock_guard lock(mMutex);
        source = mSource;
        if (source != nullptr)
            ++mSourceRunning;
    }
    if (source != nullptr) {
        (void)source->read(frame, static_cast<std::size_t>(samples), rate);
        {
            std::lock_guard lock(mMutex);
            --mSourceRunning;
        }
        mTapIdle.notify_all();
    }
    if (mInputMute.load())
        std::fill_n(frame, samples, 0);
    runTap(kRecordingPerChannel, frame, samples, rate);

    const bool event = sendEventStep();
    std::uint8_t payload[kMaxPacket];
    int size = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t pt = 0;
    {
        std::lock_guard lock(mMutex);
        // The send codec changed while the source was read: this frame is of the old rate.
        if (mSendSpec == nullptr || mSendSpec->pcmRate != rate)
            return;
        const std::uint32_t step = static_cast<std::uint32_t>(samples * clock / rate);
        if (event) {
            mSendFill = 0;  // audio gives way to the event
            mTimestamp += step;
            return;
        }
        // A packet need not hold whole 10 ms frames (a 25 ms packet time): the part of
        // the frame past the packet's end starts the next packet.
        const std::size_t packetSamples = mSendPcm.size();
        const std::size_t take = std::min(static_cast<std::size_t>(samples), packetSamples - mSendFill);
        std::memcpy(mSendPcm.data() + mSendFill, frame, take * sizeof(std::int16_t));
        mSendFill += take;
        mTimestamp += step;
        if (mSendFill < packetSamples)
            return;
        size = mEncoder->encode(mSendPcm.data(), packetSamples, payload, sizeof payload - 12);
        const std::size_t rest = static_cast<std::size_t>(samples) - take;
        timestamp = mTimestamp - static_cast<std::uint32_t>((packetSamples + rest) * static_cast<std::size_t>(clock)
                                                            / static_cast<std::size_t>(rate));
        std::memcpy(mSendPcm.data(), frame + take, rest * sizeof(std::int16_t));
        mSendFill = rest;
        pt = static_cast<std::uint8_t>(mSendCodec.pltype);
    }
    if (size > 0)
        sendRtp(pt, false, timestamp, payload, static_cast<std::size_t>(size), true);
}

std::uint32_t VoiceChannel::rtpTimeAt(MonotonicClock::TimePoint now) const
{
    if (!mHaveTiming)
        return mLastRtpTimestampSent;
    // The report's timestamp is the RTP time of the report's own instant (RFC 3550
    // section 6.4.1), not that of the last packet: the peer maps it to the NTP time.
    const auto elapsed = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(now - mTimingSentAt).count());
    const std::uint64_t clock = mSendSpec != nullptr ? static_cast<std::uint64_t>(mSendSpec->rtpClock) : 8000u;
    return mTimingTimestamp
           + static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed) * clock / 1000000u);
}

void VoiceChannel::maybeSendRtcp(bool bye)
{
    std::uint8_t packet[512];
    std::size_t length = 0;
    Transport* transport;
    {
        std::lock_guard lock(mMutex);
        mRtcpElapsedMs += 10;
        if (!mRtcpOn.load() || mTransport == nullptr || (!bye && mRtcpElapsedMs < mRtcpIntervalMs.load()))
            return;
        mRtcpElapsedMs = 0;
        const std::uint64_t now = nowNtp();
        RtcpSenderInfo info;
        const bool sender = mSentSinceReport;
        if (sender) {
            info.ntpTime = now;
            info.rtpTimestamp = rtpTimeAt(mClock.now());
            info.packetCount = static_cast<std::uint32_t>(mPacketsSent);
            info.octetCount = static_cast<std::uint32_t>(mBytesSent);
        }
        mSentSinceReport = false;
        RtcpReportBlock block;
        const bool haveBlock = mStats.started() && mStats.expected() > 0;
        if (haveBlock)
            block = mStats.makeReportBlock(now);
        length = writeRtcpReport(packet, sizeof packet, mSsrc, sender ? &info : nullptr, haveBlock ? &block : nullptr,
                                 haveBlock ? 1 : 0, mCname, bye);
        transport = mTransport;
    }
    if (length > 0)
        (void)transport->SendRTCPPacket(mId, packet, length);
}

CallStatistics VoiceChannel::callStatistics() const
{
    std::lock_guard lock(mMutex);
    CallStatistics out;
    out.fractionLost = mStats.lastFractionLost();
    out.cumulativeLost = static_cast<std::uint32_t>(std::max<std::int64_t>(0, mStats.cumulativeLost()));
    out.extendedMax = mStats.extendedHighest();
    out.jitterSamples = mStats.jitter();
    out.rttMs = mRttMs;
    out.bytesSent = mBytesSent;
    out.packetsSent = mPacketsSent;
    out.bytesReceived = mStats.bytesReceived();
    out.packetsReceived = mStats.packetsReceived();
    return out;
}

std::vector<ReportBlock> VoiceChannel::remoteReportBlocks() const
{
    std::lock_guard lock(mMutex);
    return mRemoteBlocks;
}

NetworkStatistics VoiceChannel::networkStatistics() const
{
    std::lock_guard lock(mMutex);
    const JitterStatistics& j = mJitter.statistics();
    NetworkStatistics out;
    out.currentBufferSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(j.currentBufferMs, 0xffff));
    out.preferredBufferSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(j.preferredBufferMs, 0xffff));
    auto q14 = [](std::uint64_t part, std::uint64_t whole) {
        return whole == 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(std::min<std::uint64_t>(16384, part * 16384 / whole));
    };
    const std::uint64_t total = j.played + j.lost;
    out.currentPacketLossRate = q14(j.lost, total);
    const std::uint64_t dropped = j.late + j.duplicates + j.oversized;
    out.currentDiscardRate = q14(j.discarded + dropped, j.inserted + dropped);
    out.currentExpandRate = q14(mExpandedFrames, mExpandedFrames + mPlayedFrames);
    return out;
}

DropCounters VoiceChannel::dropCounters() const
{
    std::lock_guard lock(mMutex);
    return mDrops;
}

int VoiceChannel::statsClock() const
{
    // The jitter counts in the clock of the payload received (RFC 3550 A.8), which need
    // not be the send codec's.
    if (mStatsClock > 0)
        return mStatsClock;
    return mSendSpec != nullptr ? mSendSpec->rtpClock : 8000;
}

std::uint32_t VoiceChannel::averageJitterMs() const
{
    std::lock_guard lock(mMutex);
    return mStats.jitter() * 1000 / static_cast<std::uint32_t>(statsClock());
}

std::uint32_t VoiceChannel::maxJitterMs() const
{
    std::lock_guard lock(mMutex);
    return mStats.maxJitter() * 1000 / static_cast<std::uint32_t>(statsClock());
}

std::uint64_t VoiceChannel::discardedPackets() const
{
    std::lock_guard lock(mMutex);
    const JitterStatistics& j = mJitter.statistics();
    return j.discarded + j.late + j.duplicates + j.oversized;
}

} // namespace Vantrel::media
