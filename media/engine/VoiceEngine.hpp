#pragma once

#include "common/util/MonotonicClock.hpp"
#include "media/engine/MediaClock.hpp"
#include "media/engine/Transport.hpp"
#include "media/engine/VoiceTypes.hpp"

#include <atomic>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Vantrel {
class IoThreadContext;
}

namespace Vantrel::media {

class VoiceChannel;

/// Error codes `LastError` reports.
enum VoiceEngineError : int {
    kVoeNone = 0,
    kVoeNotInitialized = 8026,
    kVoeChannelNotValid = 8002,
    kVoeInvalidArgument = 8005,
    kVoeCodecNotSupported = 8162,
    kVoeAlreadyRegistered = 8024,
    kVoeNotRegistered = 8025,
    kVoeRefused = 8090,  ///< an operation this engine does not offer (iSAC rates)
};

/// Our voice engine: channels driven by one 10 ms media clock, over external transports,
/// with a null audio device (no sound hardware on a server: the capture is a silent 10 ms
/// frame on the media clock, the playout goes nowhere, volumes and mutes are stored).
/// The operations carry the names of the voice engine interfaces the user-agent library
/// calls (base, codec, network, RTP/RTCP, DTMF, external media, volume, hardware, audio
/// processing, jitter statistics); each returns 0 or -1 and sets `LastError`.
///
/// Thread: any thread. mMutex guards the channel table and the engine settings; no
/// lock is held while a channel calls host code. Socket threads deliver packets through
/// `ReceivedRTPPacket`/`ReceivedRTCPPacket`; the clock thread runs the channels, the
/// mixed taps and the engine-wide capture.
class VoiceEngine {
public:
    /// `clock` times the channels' reports (a test's own clock); it outlives the engine.
    explicit VoiceEngine(const MonotonicClock& clock = MonotonicClock::steady());
    ~VoiceEngine();
    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    /// The socket threads that UDP transports of this engine use (one thread, epoll).
    [[nodiscard]] IoThreadContext& ioContext();

    /// Runs `task` on the media clock thread at the next tick, outside every channel's
    /// step and with no engine lock held: host notices (file finished, DTMF) go this way,
    /// so a host may release the very channel that told it. At most 1024 wait; more are
    /// dropped (false).
    bool post(std::function<void()> task);

    // VoEBase
    int Init();
    int Terminate();
    int RegisterVoiceEngineObserver(VoiceEngineObserver& observer);
    int DeRegisterVoiceEngineObserver();
    int CreateChannel();
    int DeleteChannel(int channel);
    int StartReceive(int channel);
    int StopReceive(int channel);
    int StartSend(int channel);
    int StopSend(int channel);
    int StartPlayout(int channel);
    int StopPlayout(int channel);
    /// mode 0: both directions, 1: playout only, 2: sending only.
    int SetOnHoldStatus(int channel, bool enable, int mode = 0);
    [[nodiscard]] int LastError() const { return mLastError.load(); }
    [[nodiscard]] int channelCount() const;

    // VoECodec
    int SetSendCodec(int channel, const CodecInst& codec);
    int GetSendCodec(int channel, CodecInst& codec);
    int SetRecPayloadType(int channel, const CodecInst& codec);
    int SetVADStatus(int channel, bool enable, int mode = 0, bool disableDTX = false);
    int SetAMREncFormat(int channel, bool octetAligned);
    int SetAMRDecFormat(int channel, bool octetAligned);
    int SetAMRWbEncFormat(int channel, bool octetAligned);
    int SetAMRWbDecFormat(int channel, bool octetAligned);
    /// iSAC has no library here: refused.
    int SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize = false);
    int SetISACMaxRate(int channel, int rateBps);

    // VoENetwork
    int RegisterExternalTransport(int channel, Transport& transport);
    int DeRegisterExternalTransport(int channel);
    int ReceivedRTPPacket(int channel, const void* data, std::size_t length);
    int ReceivedRTCPPacket(int channel, const void* data, std::size_t length);

    // VoERTP_RTCP
    int SetRTCPStatus(int channel, bool enable);
    int SetLocalSSRC(int channel, unsigned int ssrc);
    int GetLocalSSRC(int channel, unsigned int& ssrc);
    int SetRTPKeepaliveStatus(int channel, bool enable, int payloadType, int deltaSeconds = 15);
    int SetFECStatus(int channel, bool enable, int redPayloadType = -1);
    int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                         unsigned int& discardedPackets);
    int GetRTCPStatistics(int channel, CallStatistics& stats);
    int GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* blocks);
    /// What the channel's receive path dropped, by reason (not a voice engine call).
    int GetDropCounters(int channel, DropCounters& counters);
    /// The interval of the channel's RTCP reports in ms (not a voice engine call; 5000 by
    /// default).
    int SetRTCPInterval(int channel, int ms);

    // VoEDtmf
    int SendTelephoneEvent(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                           int attenuationDb = 10);
    int SetSendTelephoneEventPayloadType(int channel, unsigned char type);
    int SetDtmfFeedbackStatus(bool enable, bool directFeedback = false);
    int SetDtmfPlayoutStatus(int channel, bool enable);
    int RegisterTelephoneEventDetection(int channel, VoETelephoneEventObserver& observer);
    int DeRegisterTelephoneEventDetection(int channel);

    // VoEExternalMedia; channel -1 with the mixed types
    int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& process);
    int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type);

    // VoEFile: a source that replaces the channel's capture (not owned; kept until stopped)
    int StartPlayingFileAsMicrophone(int channel, AudioSource& source);
    int StopPlayingFileAsMicrophone(int channel);
    int IsPlayingFileAsMicrophone(int channel);
    // A source played on the channel's speaker: mixed into its playout (and so into the
    // mixed playout signal), not sent (not owned; kept until stopped).
    int StartPlayingFileLocally(int channel, AudioSource& source);
    int StopPlayingFileLocally(int channel);
    int IsPlayingFileLocally(int channel);

    // VoEVolumeControl
    int SetInputMute(int channel, bool enable);
    int GetInputMute(int channel, bool& enabled);
    int SetSpeakerVolume(unsigned int volume);
    int GetSpeakerVolume(unsigned int& volume);
    int SetChannelOutputVolumeScaling(int channel, float scaling);
    int GetSpeechInputLevel(unsigned int& level);
    int GetSpeechOutputLevel(int channel, unsigned int& level);

    // VoEHardware: the null device
    int GetNumOfRecordingDevices(int& devices);
    int GetNumOfPlayoutDevices(int& devices);
    int SetRecordingDevice(int index);
    int SetPlayoutDevice(int index);
    int SetAudioDeviceLayer(int layer);

    // VoEAudioProcessing: stored, there is no capture to act on
    int SetEcStatus(bool enable, int mode = 0);
    int SetAgcStatus(bool enable, int mode = 0);
    int SetNsStatus(bool enable, int mode = 0);
    int GetEcStatus(bool& enabled, int& mode);
    int GetAgcStatus(bool& enabled, int& mode);
    int GetNsStatus(bool& enabled, int& mode);

    // VoENetEqStats
    int GetNetworkStatistics(int channel, NetworkStatistics& stats);

private:
    std::shared_ptr<VoiceChannel> find(int channel);
    int fail(int error);
    void mixedTick();

    const MonotonicClock& mReportClock;
    mutable std::mutex mMutex;
    bool mInitialized = false;
    int mNextChannel = 0;
    std::map<int, std::shared_ptr<VoiceChannel>> mChannels;
    VoiceEngineObserver* mObserver = nullptr;
    std::atomic<int> mLastError{kVoeNone};
    MediaClock mClock;
    std::unique_ptr<IoThreadContext> mIo;

    std::mutex mTasksMutex;  ///< guards mTasks
    std::vector<std::function<void()>> mTasks;

    std::mutex mMixedMutex;  ///< guards the two mixed taps and their running flags
    std::condition_variable mMixedIdle;
    VoEMediaProcess* mMixedPlayout = nullptr;
    VoEMediaProcess* mMixedRecording = nullptr;
    int mMixedRunning = 0;

    unsigned int mSpeakerVolume = 255;
    bool mEc = false, mAgc = false, mNs = false;
    int mEcMode = 0, mAgcMode = 0, mNsMode = 0;
    bool mDtmfFeedback = false;
};

} // namespace Vantrel::media
