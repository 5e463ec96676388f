#pragma once

#include "sipua/media/IAudioCodec.hpp"
#include "sipua/media/MediaResult.hpp"

namespace Vantrel {

/// What the dialog code hands over to make or update a call's audio channel (from the
/// negotiated SDP): codecs in order, addresses and ports, the SRTP suite (1
/// "AES_CM_128_HMAC_SHA1_32", 2 "AES_CM_128_HMAC_SHA1_80", 0 none) with the local and
/// remote inline keys, and the packet times in ms.
struct AudioChannelArgs {
    IAudioCodec** codecs = nullptr;
    int codecCount = 0;
    const char* remoteIp = nullptr;
    int remoteRtpPort = 0;
    int remoteRtcpPort = 0;
    int localRtpPort = 0;
    int localRtcpPort = 0;
    const char* localIp = nullptr;
    int cryptoSuite = 0;
    const char* localKey = nullptr;
    const char* remoteKey = nullptr;
    int sendPtime = 20;
    int recvPtime = 20;
};

/// The audio engine as the call manager and the dialog code use it. Unless said
/// otherwise a channel that is not in the table gives kNoChannel.
class IVoiceEngine {
public:
    virtual int setAudioDevices(int recordingIndex, int playoutIndex) = 0;
    virtual int setEcMode(int mode) = 0;
    virtual int setAgcMode(int mode) = 0;
    virtual int setNsMode(int mode) = 0;
    virtual int setDtmfDetection(int on, void* user, DtmfCallback callback, int playout) = 0;
    virtual int muteInput(bool mute) = 0;
    virtual int muteSpeaker(bool mute) = 0;
    virtual int createChannel(int sessionId, const AudioChannelArgs& args, unsigned int localSsrc) = 0;
    virtual bool updateChannel(int channel, const AudioChannelArgs& args) = 0;
    virtual void releaseChannel(int channel) = 0;
    virtual int changeSendCodec(int channel, IAudioCodec* codec) = 0;
    virtual int sendDtmf(int channel, char digit, int durationMs, bool playLocally) = 0;
    virtual int enableAudioStreamCallback(int channel, bool on, int kind, void* user, AudioStreamCallback callback) = 0;
    virtual void setHoldState(int channel, bool stopSending, bool stopPlayout) = 0;
    virtual int playFileToRemote(int channel, int player, const char* file, int rate, bool loop, void* user,
                                 FileFinishedCallback callback) = 0;
    virtual int stopPlayFileToRemote(int channel, int player) = 0;
    virtual int getPlayPosition(int channel, int& positionMs, int& durationMs) = 0;
    virtual int forwardPlay(int channel, int ms) = 0;
    virtual int sendAudioData(int channel, const short* samples, int bytes) = 0;
    virtual int setExternalAudioSource(int channel, bool on, int rate) = 0;
    virtual int getSpeechLevels(unsigned int& output, unsigned int& input) = 0;
    virtual int setOutputVolumeScaling(int channel, float scaling) = 0;
    virtual int setRtpKeepAlive(bool on, int payloadType, int intervalSeconds) = 0;
    virtual bool isRtpKeepAliveEnabled() const = 0;
    virtual int setRtcpStatus(int value) = 0;
    virtual int setQos(bool on, int dscp, int priority) = 0;
    virtual int setRtpStreamCallbacks(void* user, RtpStreamCallback received, RtpStreamCallback sent) = 0;
    virtual int receiveRtpPacket(int channel, const unsigned char* packet, int length) = 0;
    virtual void setMute(int channel, bool muteIncoming, bool muteOutgoing) = 0;
    virtual int getNetworkStatistics(int channel, int& currentBuffer, int& preferredBuffer, int& lossRate,
                                     int& discardRate, int& expandRate, int& preemptiveRate, int& accelerateRate) = 0;
    virtual int getRtpStatistics(int channel, int& averageJitter, int& maxJitter, int& discarded) = 0;
    virtual int getRtcpStatistics(int channel, int& bytesSent, int& packetsSent, int& bytesReceived,
                                  int& packetsReceived, int& remoteFractionLost, int& remoteCumulativeLost,
                                  int& fractionLost, int& cumulativeLost, int& rttMs) = 0;
    virtual int playFileLocally(const char* file, bool loop) = 0;
    virtual int stopPlayFileLocally() = 0;
    virtual int setLoopbackTest(bool on) = 0;
    virtual int startRecordingToCallback(int channel, int mode, int tag, void* user, RecordCallback callback) = 0;
    virtual int startRecording(int channel, const char* folder, const char* fileName, bool appendTimestamp,
                               int format, int mode) = 0;
    virtual int stopRecording(int channel) = 0;
    virtual int getRecordFileInfo(int channel, char* buffer, int size, int* durationMs) = 0;
    virtual int createAudioConference(int, int, int) = 0;
    virtual int destroyAudioConference() = 0;
    virtual void joinConference(int channel) = 0;
    virtual void leaveConference(int channel) = 0;
    virtual ~IVoiceEngine() = default;
};

} // namespace Vantrel
