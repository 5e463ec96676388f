#include "sipua/media/VantAudioCodecImp.hpp"

#include <cstring>
#include <strings.h>

namespace Vantrel {

namespace {

/// Copies `text` when it fits with its terminator; otherwise leaves `field` unchanged.
template <std::size_t N>
void copyIfFits(char (&field)[N], const char* text)
{
    if (text == nullptr)
        return;
    const std::size_t length = std::strlen(text);
    if (length >= N)
        return;
    std::memcpy(field, text, length + 1);
}

} // namespace

VantAudioCodecImp::VantAudioCodecImp(const char* name, int sendPayloadType, int receivedPayloadType, int codecId)
    : mSendPayloadType(sendPayloadType), mReceivedPayloadType(receivedPayloadType), mCodecId(codecId)
{
    copyIfFits(mName, name);
}

void VantAudioCodecImp::reset()
{
    mSendPayloadType = mReceivedPayloadType = mCodecId = -1;
    mSampleRate = mVad = mBitrate = 0;
    std::memset(mName, 0, sizeof mName);
    std::memset(mFmtp, 0, sizeof mFmtp);
    std::memset(mFmtpValues, 0, sizeof mFmtpValues);
}

void VantAudioCodecImp::setName(const char* name)
{
    copyIfFits(mName, name);
}

const char* VantAudioCodecImp::getName() const
{
    if (strcasecmp(mName, "speex") == 0 && mSampleRate == 16000)
        return "Speex-WB";
    if (strcasecmp(mName, "isac") == 0 && mSampleRate == 32000)
        return "iSAC-SWB";
    return mName;
}

void VantAudioCodecImp::setFmtp(const char* fmtp)
{
    copyIfFits(mFmtp, fmtp);
}

VantVideoCodecImp::VantVideoCodecImp(const char* name, int sendPayloadType, int receivedPayloadType, int codecId)
    : mSendPayloadType(sendPayloadType), mReceivedPayloadType(receivedPayloadType), mCodecId(codecId)
{
    copyIfFits(mName, name);
}

void VantVideoCodecImp::reset()
{
    mSendPayloadType = mReceivedPayloadType = mCodecId = -1;
    std::memset(mName, 0, sizeof mName);
    std::memset(mFmtp, 0, sizeof mFmtp);
    std::memset(mFmtpValues, 0, sizeof mFmtpValues);
}

void VantVideoCodecImp::setName(const char* name)
{
    copyIfFits(mName, name);
}

void VantVideoCodecImp::setFmtp(const char* fmtp)
{
    copyIfFits(mFmtp, fmtp);
}

} // namespace Vantrel
