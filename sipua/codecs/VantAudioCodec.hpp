#pragma once

#include "sipua/codecs/FmtpCategory.hpp"
#include "sipua/media/IAudioCodec.hpp"
#include "sipua/media/VantAudioCodecImp.hpp"

#include <memory>
#include <string_view>

namespace Vantrel {

/// One audio codec: an entry of the capability table or a negotiated codec of a call.
/// Its values live in the media engine's descriptor, which the engine reads when it makes
/// channels; the fmtp of the SDP is kept apart (FmtpParameter), the descriptor's fmtp text
/// and parameter record are what the engine uses.
/// Thread: as its owner (the call manager's lock).
class VantAudioCodec : public IAudioCodec, public FmtpParameter {
public:
    /// voiceActivity: the library-wide voice-activity flag at this moment (the call
    /// manager's `voiceActivityFlag`); it is the codec's VAD flag until negotiation.
    VantAudioCodec(const char* name, int remotePayloadType, int localPayloadType, int codecId, bool voiceActivity);

    void reset() override { mImp.reset(); }
    void setReceivedPayloadType(int payloadType) override { mImp.setReceivedPayloadType(payloadType); }
    int getReceivedPayloadType() const override { return mImp.getReceivedPayloadType(); }
    void setSendPayloadType(int payloadType) override { mImp.setSendPayloadType(payloadType); }
    int getSendPayloadType() const override { return mImp.getSendPayloadType(); }
    int getCodecId() const override { return mImp.getCodecId(); }
    void setName(const char* name) override { mImp.setName(name); }
    const char* getName() const override { return mImp.getName(); }
    void setSampleRate(int rate) override { mImp.setSampleRate(rate); }
    int getSampleRate() const override { return mImp.getSampleRate(); }
    void setVad(int vad) override { mImp.setVad(vad); }
    int getVad() const override { return mImp.getVad(); }
    void setBitrate(int bitrate) override { mImp.setBitrate(bitrate); }
    int getBitrate() const override { return mImp.getBitrate(); }
    void setFmtp(const char* fmtp) override { mImp.setFmtp(fmtp); }
    const char* getFmtp() const override { return mImp.getFmtp(); }
    int* getFmtpValues() override { return mImp.getFmtpValues(); }

    // Local and remote as the SDP code says it: the remote side's payload type is what we send.
    [[nodiscard]] int localPayloadType() const { return getReceivedPayloadType(); }
    [[nodiscard]] int remotePayloadType() const { return getSendPayloadType(); }

    /// Turns the remote parameters (this codec's own fmtp) and the local fmtp text into the
    /// bitrate, VAD flag and parameter record the engine uses, by codec id. A local text
    /// that does not parse counts as the parameters read before the fault.
    void negotiateFmtp(std::string_view localFmtp);

private:
    void negotiateAmr(const FmtpCategory& local);
    void negotiateSpeex();
    void negotiateIsac();

    VantAudioCodecImp mImp;
    bool mVoiceActivity;
};

} // namespace Vantrel
