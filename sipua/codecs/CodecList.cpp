#include "sipua/codecs/CodecList.hpp"

#include <algorithm>

namespace Vantrel {

namespace {

struct AudioEntry {
    int id;
    const char* name;
    int clockRate;
    const char* fmtp;
};

constexpr AudioEntry kAudio[] = {
    {18, "G729", 8000, ""},   {8, "PCMA", 8000, ""},     {0, "PCMU", 8000, ""},
    {97, "iLBC", 8000, ""},   {3, "GSM", 8000, ""},      {100, "SPEEX", 8000, ""},
    {102, "SPEEX", 16000, ""}, {98, "AMR", 8000, ""},    {99, "AMR-WB", 8000, ""},
    {9, "G722", 8000, ""},    {121, "G7221", 8000, "bitrate=24000"}, {103, "ISAC", 16000, ""},
    {104, "ISAC", 32000, ""}, {105, "OPUS", 8000, ""},   {101, "telephone-event", 8000, ""},
};

struct VideoEntry {
    int id;
    const char* name;
    const char* fmtp;
};

constexpr VideoEntry kVideo[] = {
    {113, "i420", ""},
    {34, "H263", "CIF=2;QCIF=2"},
    {115, "H263-1998", "CIF=2;QCIF=2"},
    {125, "H264", "profile-level-id=42801E;packetization-mode=0"},
    {120, "VP8", ""},
};

bool contains(const std::vector<int>& list, int id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

} // namespace

CodecList::CodecList(bool voiceActivity)
{
    for (const AudioEntry& e : kAudio) {
        auto codec = std::make_unique<VantAudioCodec>(e.name, e.id, e.id, e.id, voiceActivity);
        codec->setSampleRate(e.clockRate);
        (void)codec->setText(e.fmtp);
        audioCodecs.emplace(e.id, std::move(codec));
    }
    for (const VideoEntry& e : kVideo) {
        auto codec = std::make_unique<VantVideoCodec>(e.name, e.id, e.id, e.id);
        (void)codec->setText(e.fmtp);
        videoCodecs.emplace(e.id, std::move(codec));
    }
}

VantAudioCodec* CodecList::audioCodec(int codecId) const
{
    const auto it = audioCodecs.find(codecId);
    return it == audioCodecs.end() ? nullptr : it->second.get();
}

VantVideoCodec* CodecList::videoCodec(int codecId) const
{
    const auto it = videoCodecs.find(codecId);
    return it == videoCodecs.end() ? nullptr : it->second.get();
}

CodecResult CodecList::addAudioCodec(int codecId)
{
    if (codecId == kTelephoneEvent)
        return CodecResult::Ok;
    if (audioCodec(codecId) == nullptr)
        return CodecResult::UnknownCodec;
    if (contains(enabledAudio, codecId))
        return CodecResult::AlreadyEnabled;
    enabledAudio.push_back(codecId);
    return CodecResult::Ok;
}

CodecResult CodecList::addVideoCodec(int codecId)
{
    if (videoCodec(codecId) == nullptr)
        return CodecResult::UnknownCodec;
    if (contains(enabledVideo, codecId))
        return CodecResult::AlreadyEnabled;
    enabledVideo.push_back(codecId);
    return CodecResult::Ok;
}

bool CodecList::payloadTypeTaken(int payloadType) const
{
    for (const auto& [id, codec] : audioCodecs)
        if (codec->localPayloadType() == payloadType)
            return true;
    for (const auto& [id, codec] : videoCodecs)
        if (codec->localPayloadType() == payloadType)
            return true;
    return false;
}

template <class Codec>
CodecResult CodecList::setPayloadType(Codec* codec, int payloadType) const
{
    if (codec == nullptr)
        return CodecResult::UnknownCodec;
    if (payloadType < 0 || payloadType > 127 || payloadTypeTaken(payloadType))
        return CodecResult::PayloadTypeUnavailable;
    codec->setReceivedPayloadType(payloadType);
    codec->setSendPayloadType(payloadType);
    return CodecResult::Ok;
}

CodecResult CodecList::setAudioPayloadType(int codecId, int payloadType)
{
    return setPayloadType(audioCodec(codecId), payloadType);
}

CodecResult CodecList::setVideoPayloadType(int codecId, int payloadType)
{
    return setPayloadType(videoCodec(codecId), payloadType);
}

void CodecList::setCodecParameter(int codecId, std::string_view fmtp)
{
    if (VantAudioCodec* audio = audioCodec(codecId)) {
        (void)audio->setText(fmtp);
        return;
    }
    if (VantVideoCodec* video = videoCodec(codecId))
        (void)video->setText(fmtp);
}

} // namespace Vantrel
