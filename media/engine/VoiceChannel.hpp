#pragma once

#include "common/util/MonotonicClock.hpp"
#include "media/codec/AudioCodec.hpp"
#include "media/codec/Resampler.hpp"
#include "media/engine/JitterBuffer.hpp"
#include "media/engine/Transport.hpp"
#include "media/engine/VoiceTypes.hpp"
#include "media/rtp/RtcpPacket.hpp"
#include "media/rtp/RtpReceiveStatistics.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel::media {

/// One voice channel of the engine: encodes what its source gives every 10 ms into RTP
/// through its external transport, takes received RTP and RTCP, orders it in a jitter
/// buffer, decodes (concealing losses) and plays it out to the null device every 10 ms.
/// It also sends and detects RFC 4733 events, sends keep-alives while it sends no audio,
/// and exchanges RFC 3550 reports.
///
/// Thread: configuration from the engine (any thread); `tick` on the media clock thread;
/// `receivedRtp`/`receivedRtcp` on a socket thread. mMutex guards the state; host code
/// (taps, observers, the transport) is called with no lock held, and a tap being removed
/// is waited for when it runs.
class VoiceChannel {
public:
    /// `clock` times the reports' sender information; it outlives the channel.
    explicit VoiceChannel(int id, const MonotonicClock& clock = MonotonicClock::steady());
    ~VoiceChannel();
    VoiceChannel(const VoiceChannel&) = delete;
    VoiceChannel& operator=(const VoiceChannel&) = delete;

    [[nodiscard]] int id() const { return mId; }

    void setTransport(Transport* transport);
    [[nodiscard]] bool hasTransport() const;
    /// 0, or -1 for a codec without a library (the record stays unchanged).
    int setSendCodec(const CodecInst& codec, const CodecOptions& options);
    int setRecPayloadType(const CodecInst& codec, const CodecOptions& options);
    [[nodiscard]] CodecInst sendCodec() const;
    void setVad(bool on);
    /// RFC 4867 packing of AMR (wideband false) or AMR-WB for the encoder or the
    /// decoders; codecs already made are made again with it.
    void setAmrPacking(bool wideband, bool encoder, bool octetAligned);
    void setLocalSsrc(std::uint32_t ssrc);
    [[nodiscard]] std::uint32_t localSsrc() const;

    void setReceiving(bool on);
    void setSending(bool on);
    void setPlaying(bool on);
    void setHold(bool hold, bool playOnly, bool sendOnly);
    [[nodiscard]] bool sending() const { return mSending.load(); }
    [[nodiscard]] bool playing() const { return mPlaying.load(); }
    [[nodiscard]] bool receiving() const { return mReceiving.load(); }
    void setInputMute(bool mute) { mInputMute = mute; }
    [[nodiscard]] bool inputMute() const { return mInputMute.load(); }
    void setOutputScaling(float scaling) { mOutputScaling = scaling; }
    [[nodiscard]] float outputScaling() const { return mOutputScaling.load(); }

    void setRtcp(bool on) { mRtcpOn = on; }
    /// The interval of our reports (5 s, RFC 3550 section 6.2's minimum); tests shorten it.
    void setRtcpInterval(int ms) { mRtcpIntervalMs = ms > 0 ? ms : 5000; }
    [[nodiscard]] bool rtcp() const { return mRtcpOn.load(); }
    void setKeepalive(bool on, int payloadType, int intervalSeconds);
    void setFec(bool on, int payloadType);

    void setTelephoneEventPayloadType(int payloadType);
    [[nodiscard]] int telephoneEventPayloadType() const;
    /// Queues an RFC 4733 event of `durationMs`; -1 when no payload type is set.
    int sendTelephoneEvent(int event, int durationMs, int attenuationDb);
    void setTelephoneEventObserver(VoETelephoneEventObserver* observer);
    void setDtmfPlayout(bool on) { mDtmfPlayout = on; }

    /// Taps of this channel (kPlaybackPerChannel, kRecordingPerChannel); -1 for others.
    int registerTap(ProcessingTypes type, VoEMediaProcess* process);
    int deregisterTap(ProcessingTypes type);
    /// The capture source; nullptr is the null device's silence. Not owned.
    void setSource(AudioSource* source);
    [[nodiscard]] AudioSource* source() const;
    /// A source mixed into what the channel plays out (the local speaker); waits for a
    /// read in progress, like setSource.
    void setLocalSource(AudioSource* source);
    [[nodiscard]] AudioSource* localSource() const;

    /// Packets from the transport (socket thread).
    void receivedRtp(const std::uint8_t* data, std::size_t length);
    void receivedRtcp(const std::uint8_t* data, std::size_t length);

    /// One 10 ms step of playout and sending (media clock thread).
    void tick();

    [[nodiscard]] CallStatistics callStatistics() const;
    [[nodiscard]] std::vector<ReportBlock> remoteReportBlocks() const;
    [[nodiscard]] NetworkStatistics networkStatistics() const;
    [[nodiscard]] DropCounters dropCounters() const;
    [[nodiscard]] std::uint32_t averageJitterMs() const;
    [[nodiscard]] std::uint32_t maxJitterMs() const;
    [[nodiscard]] std::uint64_t discardedPackets() const;
    /// Speech level of the last playout frame, 0-9.
    [[nodiscard]] int speechOutputLevel() const { return mOutputLevel.load(); }
    /// The last 10 ms played out, at 16 kHz, for the mixed playout.
    [[nodiscard]] int lastPlayout(std::int16_t* out, std::size_t room) const;

private:
    struct Tap {
        VoEMediaProcess* process = nullptr;
        int running = 0;
    };
    struct Decoding {
        CodecInst codec;
        const CodecSpec* spec = nullptr;
        CodecOptions options;
        std::unique_ptr<AudioDecoder> decoder;
    };
    struct PendingEvent {
        int event;
        int durationMs;
        int attenuation;
    };

    void playout();
    /// Adds the local source's audio to a played frame, each sum kept in [-32767, 32767].
    void mixLocalSource(std::int16_t* frame, int samples, int rate);
    void captureAndSend();
    /// `audio`: the packet's timestamp follows real time (not an event's repeated one).
    void sendRtp(std::uint8_t payloadType, bool marker, std::uint32_t timestamp, const std::uint8_t* payload,
                 std::size_t size, bool audio);
    /// The RTP time of `now` on the sent stream's clock (mMutex held).
    [[nodiscard]] std::uint32_t rtpTimeAt(MonotonicClock::TimePoint now) const;
    /// The RTP clock of the telephone events sent (mMutex held).
    [[nodiscard]] int eventClock() const;
    /// The RTP clock the receive statistics count in (mMutex held).
    [[nodiscard]] int statsClock() const;
    bool sendEventStep();
    void maybeSendRtcp(bool bye = false);
    void runTap(ProcessingTypes type, std::int16_t* frame, int samples, int rate);
    void detectEvent(const std::uint8_t* payload, std::size_t size, std::uint32_t timestamp);
    std::uint64_t nowNtp() const;

    const int mId;
    const MonotonicClock& mClock;
    mutable std::mutex mMutex;
    std::condition_variable mTapIdle;
    Transport* mTransport = nullptr;

    // Sending (guarded by mMutex; the encoder only touched on the clock thread)
    CodecInst mSendCodec;
    const CodecSpec* mSendSpec = nullptr;
    std::unique_ptr<AudioEncoder> mEncoder;
    bool mVad = false;
    bool mAmrOctetAligned[2][2] = {};  ///< [wideband][encoder]
    std::uint32_t mSsrc;
    std::uint16_t mSequence;
    std::uint32_t mTimestamp;
    std::vector<std::int16_t> mSendPcm;
    std::size_t mSendFill = 0;
    std::deque<PendingEvent> mEvents;
    int mEventPayloadType = -1;
    bool mEventActive = false;
    PendingEvent mEvent{};
    std::uint32_t mEventTimestamp = 0;
    int mEventElapsedMs = 0;
    int mEventMsSinceSend = 0;
    bool mEventFirst = false;
    int mKeepaliveMs = 0;
    bool mKeepaliveOn = false;
    int mKeepalivePt = 126;
    int mKeepaliveInterval = 15;
    std::uint64_t mPacketsSent = 0;
    std::uint64_t mBytesSent = 0;
    std::uint32_t mLastRtpTimestampSent = 0;
    /// When the last audio packet left, and its timestamp: the pair that ties the RTP
    /// clock to real time for the reports (an event's packets repeat an older timestamp).
    MonotonicClock::TimePoint mTimingSentAt{};
    std::uint32_t mTimingTimestamp = 0;
    bool mHaveTiming = false;
    bool mSentSinceReport = false;

    // Receiving (guarded by mMutex)
    std::map<int, Decoding> mDecoders;  ///< by payload type
    JitterBuffer mJitter;
    RtpReceiveStatistics mStats;
    DropCounters mDrops;
    std::uint32_t mLastRemoteSsrc = 0;
    bool mHaveRemoteSsrc = false;
    int mReceiveAudioClock = 0;  ///< RTP clock of the last audio packet received; 0 before one
    int mStatsClock = 0;         ///< the RTP clock mStats last measured arrivals in; 0 before a packet
    std::vector<std::int16_t> mPlayPcm;  ///< decoded audio waiting for playout
    std::size_t mPlayFill = 0;
    int mPlayRate = 8000;
    std::uint32_t mPacketMs = 20;
    std::uint64_t mExpandedFrames = 0;
    std::uint64_t mPlayedFrames = 0;
    std::uint32_t mLastEventTimestamp = 0;
    bool mHaveLastEvent = false;
    VoETelephoneEventObserver* mEventObserver = nullptr;
    int mEventObserverRunning = 0;
    std::array<std::int16_t, 160> mLastPlayout16k{};
    Resampler mPlayoutTo16k;

    // RTCP (guarded by mMutex)
    std::vector<ReportBlock> mRemoteBlocks;
    int mRttMs = 0;
    int mRtcpElapsedMs = 0;
    std::string mCname;

    Tap mPlaybackTap;
    Tap mRecordingTap;
    AudioSource* mSource = nullptr;
    int mSourceRunning = 0;
    AudioSource* mLocalSource = nullptr;
    int mLocalSourceRunning = 0;

    std::atomic<bool> mReceiving{false};
    std::atomic<bool> mSending{false};
    std::atomic<bool> mPlaying{false};
    std::atomic<bool> mHoldPlay{false};
    std::atomic<bool> mHoldSend{false};
    std::atomic<bool> mInputMute{false};
    std::atomic<bool> mRtcpOn{true};
    std::atomic<bool> mDtmfPlayout{true};
    std::atomic<float> mOutputScaling{1.0f};
    std::atomic<int> mOutputLevel{0};
    std::atomic<int> mRtcpIntervalMs{5000};
};

} // namespace Vantrel::media
