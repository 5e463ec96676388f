#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantrel::media {

/// Where an external media tap sits (the voice engine's processing types).
enum ProcessingTypes {
    kPlaybackPerChannel = 0,       ///< decoded audio of one channel, before playout
    kPlaybackAllChannelsMixed = 1, ///< the mix of every channel's playout
    kRecordingPerChannel = 2,      ///< the audio one channel is about to encode
    kRecordingAllChannelsMixed = 3,///< the local capture every channel sends
    kRecordingPreprocessing = 4,
};

/// An external media tap: called every 10 ms with the frame, which it may change.
/// Called on the media clock thread with no engine lock held.
class VoEMediaProcess {
public:
    virtual ~VoEMediaProcess() = default;
    virtual void Process(int channel, ProcessingTypes type, std::int16_t audio10ms[], int length, int samplingFreq,
                         bool isStereo) = 0;
};

/// Told of RFC 4733 events received on a channel (out of band): the start of each event
/// once, and its end. Called on a socket thread with no engine lock held.
class VoETelephoneEventObserver {
public:
    virtual ~VoETelephoneEventObserver() = default;
    virtual void OnReceivedTelephoneEventOutOfBand(int channel, int eventCode, bool endOfEvent) = 0;
};

/// Told of engine errors.
class VoiceEngineObserver {
public:
    virtual ~VoiceEngineObserver() = default;
    virtual void CallbackOnError(int channel, int errCode) = 0;
};

/// A source of audio that replaces the silent capture of a channel (file played as the
/// microphone, a host feed). Called on the media clock thread.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    /// Fills `samples` samples at `rate`; returns the samples written (the rest is
    /// silence), or -1 once the source is finished.
    virtual int read(std::int16_t* out, std::size_t samples, int rate) = 0;
};

/// The voice engine's codec record.
struct CodecInst {
    int pltype = -1;
    char plname[32] = {};
    int plfreq = 8000;   ///< PCM rate
    int pacsize = 160;   ///< packet size in PCM samples
    int channels = 1;
    int rate = 0;        ///< bit rate
};

/// RTCP statistics of a channel (GetRTCPStatistics).
struct CallStatistics {
    std::uint16_t fractionLost = 0;  ///< of the last report we sent, in 1/256
    std::uint32_t cumulativeLost = 0;
    std::uint32_t extendedMax = 0;
    std::uint32_t jitterSamples = 0;
    int rttMs = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t packetsSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t packetsReceived = 0;
};

/// One report block the remote side sent about our stream (GetRemoteRTCPReportBlocks).
struct ReportBlock {
    std::uint32_t senderSsrc = 0;
    std::uint32_t sourceSsrc = 0;
    std::uint16_t fractionLost = 0;
    std::uint32_t cumulativeLost = 0;
    std::uint32_t extendedHighestSequenceNumber = 0;
    std::uint32_t interarrivalJitter = 0;
    std::uint32_t lastSrTimestamp = 0;
    std::uint32_t delaySinceLastSr = 0;
};

/// Jitter buffer figures (GetNetworkStatistics); rates in Q14 (16384 = 100 %).
struct NetworkStatistics {
    std::uint16_t currentBufferSize = 0;
    std::uint16_t preferredBufferSize = 0;
    std::uint16_t currentPacketLossRate = 0;
    std::uint16_t currentDiscardRate = 0;
    std::uint16_t currentExpandRate = 0;
    std::uint16_t currentPreemptiveRate = 0;
    std::uint16_t currentAccelerateRate = 0;
};

/// What the receive path dropped, by reason.
struct DropCounters {
    std::uint64_t malformed = 0;        ///< RTP or RTCP that does not parse
    std::uint64_t unknownPayloadType = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t probation = 0;        ///< a new source or a jump not yet confirmed
};

} // namespace Vantrel::media
