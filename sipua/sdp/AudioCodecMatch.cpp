#include "sipua/sdp/AudioCodecMatch.hpp"

#include "sip/util/Text.hpp"

#include <optional>

namespace Vantrel {
namespace {

constexpr int kTelephoneEvent = 101;

/// The codec id a remote format of another type than the static ones matches by name.
std::optional<int> idByName(const std::string& name, int clockRate)
{
    if (name == "amr") return 98;
    if (name == "amr-wb") return 99;
    if (name == "ilbc") return 97;
    if (name == "speex") return clockRate == 16000 ? 102 : 100;
    if (name == "g7221") return 121;
    if (name == "telephone-event") return kTelephoneEvent;
    if (name == "isac") return clockRate == 32000 ? 104 : 103;
    if (name == "opus") return 105;
    return std::nullopt;
}

std::optional<int> matchId(const SdpFormat& remote, const SdpFormat& local)
{
    if (remote.clockRate != local.clockRate)
        return std::nullopt;
    switch (remote.payloadType) {
    case 0:
    case 3:
    case 8:
    case 9:
    case 18: return local.payloadType == remote.payloadType ? std::optional<int>(remote.payloadType) : std::nullopt;
    default: break;
    }
    const std::string name = lowerCase(remote.name);
    if (name != lowerCase(local.name))
        return std::nullopt;
    return idByName(name, remote.clockRate);
}

void readPacketTimes(const sip::SdpContents::Media& medium, std::int32_t& ptime, std::int32_t& maxPtime)
{
    if (const auto* a = medium.attribute("ptime"))
        ptime = sdpInteger(sip::trim(a->value)).value_or(0);
    if (const auto* a = medium.attribute("maxptime"))
        maxPtime = sdpInteger(sip::trim(a->value)).value_or(0);
}

}  // namespace

std::vector<std::unique_ptr<VantAudioCodec>> matchAudioCodecs(AudioPacketTimes& times,
                                                              const sip::SdpContents::Media& local,
                                                              const sip::SdpContents::Media& remote,
                                                              std::size_t maxCodecs, bool voiceActivity)
{
    std::vector<std::unique_ptr<VantAudioCodec>> negotiated;
    for (const FormatMatch& m : matchFormats(local, remote, maxCodecs, matchId)) {
        auto codec = std::make_unique<VantAudioCodec>(lowerCase(m.remote.name).c_str(), m.remote.payloadType,
                                                      m.local.payloadType, m.codecId, voiceActivity);
        codec->setSampleRate(m.remote.clockRate);
        (void)codec->setText(m.remote.fmtp);
        codec->setFmtp(m.remote.fmtp.c_str());
        const int id = m.codecId;
        const bool fixedRules = id == 0 || id == 3 || id == 8 || id == 9 || id == kTelephoneEvent;
        if (!fixedRules)
            codec->negotiateFmtp(m.local.fmtp);
        negotiated.push_back(std::move(codec));
    }
    readPacketTimes(remote, times.remotePtime, times.remoteMaxPtime);
    readPacketTimes(local, times.localPtime, times.localMaxPtime);
    return negotiated;
}

}  // namespace Vantrel
