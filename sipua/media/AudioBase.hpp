#pragma once

#include "media/engine/VoiceEngine.hpp"
#include "sipua/media/AudioChannel.hpp"
#include "sipua/media/AudioConference.hpp"
#include "sipua/media/AudioFilePlayer.hpp"
#include "sipua/media/IVoiceEngine.hpp"
#include "sipua/media/PlayingFileLocally.hpp"
#include "sipua/media/StreamCallbackSlot.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vantrel {

/// The library's audio engine: one voice engine, one AudioChannel per call session keyed
/// by its channel id, the engine-wide settings new channels inherit (DTMF detection,
/// keep-alive, RTCP, output scaling, QoS, RTP stream callbacks), the mixed-stream
/// callbacks and the engine-wide player.
/// Thread: any; mMutex (the engine lock) guards the table and the settings. Host
/// callbacks (DTMF, mixed streams) run on media threads with no engine lock held; a
/// telephone event finds its channel under the lock and calls out after releasing it,
/// and nothing waits for a host callback while holding the lock.
/// Codes: MediaResult values, -1 for a failed channel creation.
class AudioBase : public IVoiceEngine,
                  public media::VoETelephoneEventObserver,
                  public media::VoEMediaProcess {
public:
    AudioBase() = default;
    ~AudioBase() override;

    bool initialize(int audioDeviceMode);
    void uninitialize();
    [[nodiscard]] media::VoiceEngine* voiceEngine() { return mInitialized ? &mEngine : nullptr; }

    int setAudioDevices(int recordingIndex, int playoutIndex) override;
    int setEcMode(int mode) override;
    int setAgcMode(int mode) override;
    int setNsMode(int mode) override;
    int setDtmfDetection(int on, void* user, DtmfCallback callback, int playout) override;
    int muteInput(bool mute) override;
    int muteSpeaker(bool mute) override;
    int createChannel(int sessionId, const AudioChannelArgs& args, unsigned int localSsrc) override;
    bool updateChannel(int channel, const AudioChannelArgs& args) override;
    void releaseChannel(int channel) override;
    int changeSendCodec(int channel, IAudioCodec* codec) override;
    int sendDtmf(int channel, char digit, int durationMs, bool playLocally) override;
    int enableAudioStreamCallback(int channel, bool on, int kind, void* user, AudioStreamCallback callback) override;
    void setHoldState(int channel, bool stopSending, bool stopPlayout) override;
    int playFileToRemote(int channel, int player, const char* file, int rate, bool loop, void* user,
                         FileFinishedCallback callback) override;
    int stopPlayFileToRemote(int channel, int player) override;
    int getPlayPosition(int channel, int& positionMs, int& durationMs) override;
    int forwardPlay(int channel, int ms) override;
    int sendAudioData(int channel, const short* samples, int bytes) override;
    int setExternalAudioSource(int channel, bool on, int rate) override;
    int getSpeechLevels(unsigned int& output, unsigned int& input) override;
    int setOutputVolumeScaling(int channel, float scaling) override;
    int setRtpKeepAlive(bool on, int payloadType, int intervalSeconds) override;
    bool isRtpKeepAliveEnabled() const override { return mKeepalive.load(); }
    int setRtcpStatus(int value) override;
    int setQos(bool on, int dscp, int priority) override;
    int setRtpStreamCallbacks(void* user, RtpStreamCallback received, RtpStreamCallback sent) override;
    int receiveRtpPacket(int channel, const unsigned char* packet, int length) override;
    void setMute(int channel, bool muteIncoming, bool muteOutgoing) override;
    int getNetworkStatistics(int channel, int& currentBuffer, int& preferredBuffer, int& lossRate, int& discardRate,
                             int& expandRate, int& preemptiveRate, int& accelerateRate) override;
    int getRtpStatistics(int channel, int& averageJitter, int& maxJitter, int& discarded) override;
    int getRtcpStatistics(int channel, int& bytesSent, int& packetsSent, int& bytesReceived, int& packetsReceived,
                          int& remoteFractionLost, int& remoteCumulativeLost, int& fractionLost, int& cumulativeLost,
                          int& rttMs) override;
    int playFileLocally(const char* file, bool loop) override;
    int stopPlayFileLocally() override;
    int setLoopbackTest(bool on) override;
    int startRecordingToCallback(int channel, int mode, int tag, void* user, RecordCallback callback) override;
    int startRecording(int channel, const char* folder, const char* fileName, bool appendTimestamp, int format,
                       int mode) override;
    int stopRecording(int channel) override;
    int getRecordFileInfo(int channel, char* buffer, int size, int* durationMs) override;
    int createAudioConference(int, int, int) override;
    int destroyAudioConference() override;
    void joinConference(int channel) override;
    void leaveConference(int channel) override;
    /// Channels in the conference mix now.
    [[nodiscard]] std::size_t conferenceMembers();

    void OnReceivedTelephoneEventOutOfBand(int channel, int eventCode, bool endOfEvent) override;
    void Process(int channel, media::ProcessingTypes type, std::int16_t audio[], int length, int rate,
                 bool stereo) override;

    /// "<folder>/<name>[_MMDDYYYY_HHMMSS].<wav|amr>"; empty for formats without a file.
    static std::string recordPath(const std::string& folder, const std::string& name, bool appendTimestamp,
                                  int format);

private:
    /// A key heard on a channel, handed to the host's DTMF callback at the clock's next tick.
    void reportTone(int channel, int eventCode, bool outOfBand);
    AudioChannel* find(int channel);
    /// enableAudioStreamCallback of kinds 2 and 4: the channel's own slot and tap.
    int enableChannelStreamCallback(int channel, bool on, int kind, void* user, AudioStreamCallback callback);

    mutable std::recursive_mutex mMutex;
    bool mInitialized = false;
    media::VoiceEngine mEngine;
    // Shared so that a stream callback's off call can wait for it without the lock.
    std::map<int, std::shared_ptr<AudioChannel>> mChannels;
    PlayingFileLocally mLocal{mEngine};
    bool mLocalPlay = false;
    bool mLoopbackTest = false;

    bool mDtmfOn = false;
    void* mDtmfUser = nullptr;
    DtmfCallback mDtmfCallback = nullptr;
    int mDtmfPlayout = 1;
    int mDtmfRunning = 0;
    std::condition_variable_any mDtmfIdle;

    StreamCallbackSlot mSentMix;      // kind 1
    StreamCallbackSlot mPlayoutMix;   // kind 3
    // The engine's mixed-signal registrations; the sent one also clocks the conference.
    // Removing one waits for the engine's mixing pass, which runs host code, so it is
    // made without the lock, marked here meanwhile; whoever wants it back then leaves
    // the registering to the removal's end.
    bool mSentMixTap = false;
    bool mPlayoutMixTap = false;
    bool mSentMixRemoving = false;
    bool mPlayoutMixRemoving = false;

    bool mSpeakerMuted = false;
    unsigned int mSavedVolume = 255;
    bool mInputMuted = false;
    std::atomic<bool> mKeepalive{true};
    int mKeepalivePayloadType = 126;
    int mKeepaliveSeconds = 15;
    bool mRtcp = true;
    float mOutputScaling = 1.0f;
    int mDscp = -1;
    int mPriority = -1;
    void* mStreamUser = nullptr;
    RtpStreamCallback mStreamReceived = nullptr;
    RtpStreamCallback mStreamSent = nullptr;
    AudioFilePlayer mEnginePlayer;
    std::mutex mConferenceMutex;  ///< the conference lock: taken after the engine lock
    bool mConference = false;
    AudioConference mMixer;
};

} // namespace Vantrel
