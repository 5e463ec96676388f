#pragma once

#include "sipua/media/IAudioCodec.hpp"

namespace Vantrel {

/// Value holder of one negotiated audio codec: payload types, codec id, rate, VAD,
/// bit rate, name, format text and the 26 parsed format values (filled by the SDP code).
/// Too long a name or format text is ignored and the old value stays.
/// Thread: written by the dialog code and read by the channels under the call manager's
/// lock; no lock of its own.
class VantAudioCodecImp : public IAudioCodec {
public:
    static constexpr int kFmtpValues = 26;

    VantAudioCodecImp(const char* name, int sendPayloadType, int receivedPayloadType, int codecId);

    void reset() override;
    void setReceivedPayloadType(int payloadType) override { mReceivedPayloadType = payloadType; }
    int getReceivedPayloadType() const override { return mReceivedPayloadType; }
    void setSendPayloadType(int payloadType) override { mSendPayloadType = payloadType; }
    int getSendPayloadType() const override { return mSendPayloadType; }
    int getCodecId() const override { return mCodecId; }
    void setName(const char* name) override;
    /// "Speex-WB" for speex at 16000 Hz, "iSAC-SWB" for isac at 32000 Hz.
    const char* getName() const override;
    void setSampleRate(int rate) override { mSampleRate = rate; }
    int getSampleRate() const override { return mSampleRate; }
    void setVad(int vad) override { mVad = vad; }
    int getVad() const override { return mVad; }
    void setBitrate(int bitrate) override { mBitrate = bitrate; }
    int getBitrate() const override { return mBitrate; }
    void setFmtp(const char* fmtp) override;
    const char* getFmtp() const override { return mFmtp; }
    int* getFmtpValues() override { return mFmtpValues; }

private:
    int mSendPayloadType;
    int mReceivedPayloadType;
    int mCodecId;
    int mSampleRate = 8000;
    int mVad = 0;
    int mBitrate = 0;
    char mName[256] = {};
    char mFmtp[512] = {};
    int mFmtpValues[kFmtpValues] = {};
};

/// Value holder of one negotiated video codec (ids 34, 115, 120, 125).
/// Thread: as the audio descriptor.
class VantVideoCodecImp : public IVideoCodec {
public:
    static constexpr int kFmtpValues = 30;

    VantVideoCodecImp(const char* name, int sendPayloadType, int receivedPayloadType, int codecId);

    void reset() override;
    void setReceivedPayloadType(int payloadType) override { mReceivedPayloadType = payloadType; }
    int getReceivedPayloadType() const override { return mReceivedPayloadType; }
    void setSendPayloadType(int payloadType) override { mSendPayloadType = payloadType; }
    int getSendPayloadType() const override { return mSendPayloadType; }
    int getCodecId() const override { return mCodecId; }
    void setName(const char* name) override;
    const char* getName() const override { return mName; }
    void setFmtp(const char* fmtp) override;
    const char* getFmtp() const override { return mFmtp; }
    int* getFmtpValues() override { return mFmtpValues; }

private:
    int mSendPayloadType;
    int mReceivedPayloadType;
    int mCodecId;
    char mName[256] = {};
    char mFmtp[512] = {};
    int mFmtpValues[kFmtpValues] = {};
};

} // namespace Vantrel
