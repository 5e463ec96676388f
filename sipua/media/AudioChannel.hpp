#pragma once

#include "media/engine/VoiceEngine.hpp"
#include "sipua/media/AudioFilePlayer.hpp"
#include "sipua/media/CRecordFile.hpp"
#include "sipua/media/InbandDtmfDetector.hpp"
#include "sipua/media/IVoiceEngine.hpp"
#include "sipua/media/StreamCallbackSlot.hpp"
#include "sipua/media/VoiceTransport.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

namespace Vantrel {

/// The audio of one call session: one voice-engine channel with its transport (UDP,
/// SRTP, stream callbacks), its file and feed player, its recorder and its two media
/// taps (received audio: the direction-4 callback, recording; sent audio: the
/// direction-2 callback, whose writes are sent, and recording; in-band DTMF).
/// Thread: every operation but `Process` and the slots' waits under the audio engine's
/// lock; `Process` on the media clock thread calls the stream callbacks through their
/// slots, whose off waits for a call running on another thread.
/// Codes: the channel id or 0 on success; -1, -2, kCodecUnsupported, kRecorderNotStarted,
/// kRecordTapFailed, kPlaybackTapFailed, kStatisticsFailed, kPlayerBusy.
class AudioChannel : public media::VoEMediaProcess {
public:
    AudioChannel(media::VoiceEngine& engine, int sessionId, unsigned int localSsrc);
    ~AudioChannel() override;
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    int createChannel(const AudioChannelArgs& args, bool bindLocal);
    int updateChannel(const AudioChannelArgs& args, bool bindLocal, bool strict);
    int changeSendCodec(IAudioCodec* codec);
    void applyMediaState();
    void setRtpKeepAlive(bool enable, int payloadType, int seconds);
    void sendDtmf(char digit, int durationMs, bool playLocally);
    int enableAudioStreamCallback(bool enable, int direction, void* user, AudioStreamCallback callback);
    /// The slot of a direction's callback (null for another direction), for the engine to
    /// turn it off in steps: stop it under the engine lock, wait for it without (a running
    /// call may take that lock), then removeUnusedStreamTap under the lock again.
    [[nodiscard]] StreamCallbackSlot* streamCallback(int direction);
    int removeUnusedStreamTap(int direction);
    int setExternalAudioSource(bool enable, int rate);
    /// Listens for keys sent as tones in the received audio; `report` gets each key's
    /// RFC 4733 event code on the media clock thread. Set once, before the channel plays.
    int enableInbandDtmf(std::function<void(int event)> report);
    /// The peer sends its keys as RFC 4733 events: the tones are no longer listened for,
    /// so a peer that sends both gets each key reported once.
    void noteOutOfBandDtmf() { mOutOfBandDtmf = true; }
    int startRecording(const std::string& path, int format, int mode, int callbackId, void* user,
                       RecordCallback callback);
    int stopRecording();
    bool createSRTPSession(const char* localKey, const char* remoteKey, int suite);
    int getRtcpStatistics(int& bytesSent, int& packetsSent, int& bytesReceived, int& packetsReceived,
                          int& remoteFractionLost, int& remoteCumulativeLost, int& fractionLost, int& cumulativeLost,
                          int& rttMs);

    void Process(int channel, media::ProcessingTypes type, std::int16_t audio[], int length, int rate,
                 bool stereo) override;

    [[nodiscard]] int channelId() const { return mChannel; }
    [[nodiscard]] int sessionId() const { return mSessionId; }
    [[nodiscard]] AudioFilePlayer& player() { return mPlayer; }
    [[nodiscard]] VoiceTransport* transport() { return mTransport.get(); }
    [[nodiscard]] CRecordFile& recorder() { return mRecorder; }
    [[nodiscard]] bool hasSrtpKeys() const { return !mLocalKey.empty() && !mRemoteKey.empty() && mCryptoSuite != 0; }
    [[nodiscard]] const std::string& localKey() const { return mLocalKey; }
    [[nodiscard]] const std::string& remoteKey() const { return mRemoteKey; }
    [[nodiscard]] int cryptoSuite() const { return mCryptoSuite; }
    [[nodiscard]] int sendRate() const { return mSendRate; }
    /// Conference membership: the player feeds the mix (16 kHz) as the microphone, the
    /// received audio goes to the mixer through a queue of at most five frames.
    void joinConference();
    void leaveConference();
    [[nodiscard]] bool inConference() const { return mInConference.load(); }
    /// The oldest queued received frame at 16 kHz; false when none is queued.
    bool pullConference(std::int16_t* out, std::size_t samples);

    /// Makes the player the channel's microphone when it has something to play, or
    /// gives the capture back to the null device.
    void refreshSource();

    bool receiveMuted = false;
    bool sendMuted = false;
    bool receiveHeld = false;
    bool sendHeld = false;

private:
    void release();
    int registerTap(media::ProcessingTypes type);
    int deregisterTapIfUnused(media::ProcessingTypes type);

    media::VoiceEngine& mEngine;
    const int mSessionId;
    int mChannel = -1;
    std::unique_ptr<VoiceTransport> mTransport;
    AudioFilePlayer mPlayer;
    CRecordFile mRecorder;
    std::atomic<bool> mRecording{false};
    bool mPlaybackTap = false;
    bool mRecordingTap = false;

    StreamCallbackSlot mSentCallback;       // direction 2
    StreamCallbackSlot mReceivedCallback;   // direction 4

    int mEventPayloadType = 101;
    int mSendCodecId = -1;
    std::string mSendCodecName;
    int mVad = 0;
    int mSendRate = 8000;
    std::string mRemoteIp;
    int mRemoteRtpPort = 0;
    int mLocalRtpPort = 0;
    unsigned int mLocalSsrc;
    bool mRtcp = true;
    std::string mLocalKey;
    std::string mRemoteKey;
    int mCryptoSuite = 0;
    bool mKeepalive = true;
    int mKeepalivePayloadType = 126;
    int mKeepaliveSeconds = 15;
    std::uint32_t mLastReportTimestamp = 0;
    std::atomic<bool> mInConference{false};
    std::function<void(int)> mInbandReport;   // set before the tap runs, then only read
    InbandDtmfDetector mInbandDtmf;           // media clock thread
    std::atomic<bool> mOutOfBandDtmf{false};
    std::mutex mPoolMutex;  ///< guards mPool
    std::deque<std::array<std::int16_t, 160>> mPool;
    media::Resampler mTo16k;
};

} // namespace Vantrel
