#pragma once

#include "sipua/codecs/FmtpCategory.hpp"
#include "sipua/media/IAudioCodec.hpp"
#include "sipua/media/VantAudioCodecImp.hpp"

#include <string_view>

namespace Vantrel {

/// One video codec: an entry of the capability table or a negotiated codec of a call.
/// Thread: as its owner (the call manager's lock).
class VantVideoCodec : public IVideoCodec, public FmtpParameter {
public:
    VantVideoCodec(const char* name, int remotePayloadType, int localPayloadType, int codecId);

    void reset() override { mImp.reset(); }
    void setReceivedPayloadType(int payloadType) override { mImp.setReceivedPayloadType(payloadType); }
    int getReceivedPayloadType() const override { return mImp.getReceivedPayloadType(); }
    void setSendPayloadType(int payloadType) override { mImp.setSendPayloadType(payloadType); }
    int getSendPayloadType() const override { return mImp.getSendPayloadType(); }
    int getCodecId() const override { return mImp.getCodecId(); }
    void setName(const char* name) override { mImp.setName(name); }
    const char* getName() const override { return mImp.getName(); }
    void setFmtp(const char* fmtp) override { mImp.setFmtp(fmtp); }
    const char* getFmtp() const override { return mImp.getFmtp(); }
    int* getFmtpValues() override { return mImp.getFmtpValues(); }

    [[nodiscard]] int localPayloadType() const { return getReceivedPayloadType(); }
    [[nodiscard]] int remotePayloadType() const { return getSendPayloadType(); }

    /// H.263 (ids 34, 115): the record from the remote parameters, and the engine's text
    /// "CIF=2" or "QCIF=2" for the largest size both sides offer (else empty).
    void mergeH263Sizes(std::string_view localFmtp);
    /// H.264 (id 125): the record from the remote parameters.
    void readH264Parameters();

private:
    VantVideoCodecImp mImp;
};

} // namespace Vantrel
