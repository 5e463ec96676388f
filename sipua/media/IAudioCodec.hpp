#pragma once

namespace Vantrel {

/// One negotiated audio codec as the dialog code hands it to the media engine.
class IAudioCodec {
public:
    virtual void reset() = 0;
    virtual void setReceivedPayloadType(int payloadType) = 0;
    virtual int getReceivedPayloadType() const = 0;
    virtual void setSendPayloadType(int payloadType) = 0;
    virtual int getSendPayloadType() const = 0;
    virtual int getCodecId() const = 0;
    virtual void setName(const char* name) = 0;
    virtual const char* getName() const = 0;
    virtual void setSampleRate(int rate) = 0;
    virtual int getSampleRate() const = 0;
    virtual void setVad(int vad) = 0;
    virtual int getVad() const = 0;
    virtual void setBitrate(int bitrate) = 0;
    virtual int getBitrate() const = 0;
    virtual void setFmtp(const char* fmtp) = 0;
    virtual const char* getFmtp() const = 0;
    virtual int* getFmtpValues() = 0;
    virtual ~IAudioCodec() = default;
};

/// One negotiated video codec (a plain descriptor until the video engine exists).
class IVideoCodec {
public:
    virtual void reset() = 0;
    virtual void setReceivedPayloadType(int payloadType) = 0;
    virtual int getReceivedPayloadType() const = 0;
    virtual void setSendPayloadType(int payloadType) = 0;
    virtual int getSendPayloadType() const = 0;
    virtual int getCodecId() const = 0;
    virtual void setName(const char* name) = 0;
    virtual const char* getName() const = 0;
    virtual void setFmtp(const char* fmtp) = 0;
    virtual const char* getFmtp() const = 0;
    virtual int* getFmtpValues() = 0;
    virtual ~IVideoCodec() = default;
};

} // namespace Vantrel
