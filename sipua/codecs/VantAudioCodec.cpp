#include "sipua/codecs/VantAudioCodec.hpp"

#include "sipua/codecs/CodecRecords.hpp"

#include <array>
#include <string>

namespace Vantrel {

namespace {

constexpr int kG729 = 18;
constexpr int kIlbc = 97;
constexpr int kAmr = 98;
constexpr int kAmrWb = 99;
constexpr int kSpeexNarrow = 100;
constexpr int kSpeexWide = 102;
constexpr int kIsacWide = 103;
constexpr int kIsacSuperWide = 104;
constexpr int kG7221 = 121;

std::string valueOf(const FmtpCategory& category, std::string_view name)
{
    std::string value;
    (void)category.find(name, value);
    return value;
}

bool lists(const std::string& modeSet, int mode)
{
    // A digit anywhere counts, so "10" lists modes 1 and 0 (as peers write it: one digit each).
    return modeSet.find(static_cast<char>('0' + mode)) != std::string::npos;
}

int amrBitrate(const std::string& remoteModeSet)
{
    constexpr std::array<int, 8> kRates{4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    const std::string remote = remoteModeSet.empty() ? "0,1,2,3,4,5,6,7" : remoteModeSet;
    for (int mode = 7; mode >= 0; --mode)
        if (lists(remote, mode))
            return kRates[static_cast<std::size_t>(mode)];
    return 12200;
}

int amrWbBitrate(const std::string& remoteModeSet, const std::string& localModeSet)
{
    constexpr std::array<int, 9> kRates{7000, 9000, 12000, 14000, 16000, 18000, 20000, 23000, 24000};
    constexpr std::array<int, 9> kPreference{6, 8, 7, 5, 4, 3, 2, 1, 0};
    const std::string all = "0,1,2,3,4,5,6,7,8";
    const std::string remote = remoteModeSet.empty() ? all : remoteModeSet;
    const std::string local = localModeSet.empty() ? all : localModeSet;
    for (int mode : kPreference)
        if (lists(remote, mode) && lists(local, mode))
            return kRates[static_cast<std::size_t>(mode)];
    for (int mode : kPreference)
        if (lists(remote, mode))
            return kRates[static_cast<std::size_t>(mode)];
    return 20000;
}

int speexBitrate(int clockRate, int mode)
{
    if (clockRate == 8000) {
        switch (mode) {
        case 1: return 2150;
        case 2: return 5950;
        case 4: return 11000;
        case 5: return 15000;
        case 6: return 18200;
        case 7: return 24600;
        case 8: return 3950;
        default: return 8000;
        }
    }
    switch (mode) {
    case 0: return 3950;
    case 1: return 5750;
    case 2: return 7750;
    case 3: return 9800;
    case 4: return 12800;
    case 5: return 16800;
    case 6: return 20600;
    case 7: return 23800;
    case 9: return 34400;
    case 10: return 42400;
    default: return 27800;
    }
}

} // namespace

VantAudioCodec::VantAudioCodec(const char* name, int remotePayloadType, int localPayloadType, int codecId,
                               bool voiceActivity)
    : mImp(name, remotePayloadType, localPayloadType, codecId), mVoiceActivity(voiceActivity)
{
    mImp.setVad(voiceActivity ? 1 : 0);
}

void VantAudioCodec::negotiateFmtp(std::string_view localFmtp)
{
    FmtpCategory local;
    (void)local.setText(localFmtp.data(), localFmtp.size());
    const FmtpCategory& remote = category();
    switch (getCodecId()) {
    case kG729:
        // RFC 4856 section 2.1.9: annex B is on unless a side says "no"; with no local
        // text the creation value stands.
        if (!localFmtp.empty())
            setVad(valueOf(local, "annexb") == "no" || valueOf(remote, "annexb") == "no" ? 0 : 1);
        break;
    case kIlbc:
        if (getInt("mode", 30) == 20)
            setBitrate(15200);
        break;
    case kAmr:
    case kAmrWb:
        negotiateAmr(local);
        break;
    case kSpeexNarrow:
    case kSpeexWide:
        negotiateSpeex();
        break;
    case kIsacWide:
    case kIsacSuperWide:
        negotiateIsac();
        break;
    case kG7221: {
        const int bitrate = getInt("bitrate", 24000);
        setBitrate(bitrate == 16000 || bitrate == 24000 || bitrate == 32000 ? bitrate : 24000);
        break;
    }
    default:
        break;
    }
}

void VantAudioCodec::negotiateAmr(const FmtpCategory& local)
{
    AmrRecord record{};
    record.octetAlign = getInt("octet-align", 0);
    const std::string remoteModeSet = valueOf(category(), "mode-set");
    remoteModeSet.copy(record.modeSet, sizeof record.modeSet - 1);
    const std::string localModeSet = valueOf(local, "mode-set");
    if (getSampleRate() == 8000)
        setBitrate(amrBitrate(remoteModeSet));
    else if (getSampleRate() == 16000)
        setBitrate(amrWbBitrate(remoteModeSet, localModeSet));
    else
        setBitrate(0);
    record.modeChangePeriod = getInt("mode-change-period", 0);
    record.modeChangeCapability = getInt("mode-change-capability", 0);
    record.modeChangeNeighbor = getInt("mode-change-neighbor", 0);
    // RFC 4867 section 8.1: crc, robust-sorting and interleaving exist only in octet-aligned mode.
    if (record.octetAlign == 1) {
        record.crc = getInt("crc", 0);
        record.robustSorting = getInt("robust-sorting", 0);
        record.interleaving = getInt("interleaving", 0);
    }
    record.channels = getInt("channels", 1);
    record.maxRed = getInt("max-red", 0);
    storeRecord<AmrRecord, VantAudioCodecImp::kFmtpValues>(getFmtpValues(), record);
}

void VantAudioCodec::negotiateSpeex()
{
    const CodecParameter* modeParameter = category().findParameter("mode");
    int mode = 3;
    if (modeParameter != nullptr && !modeParameter->value().empty()
        && modeParameter->value().find("any") == std::string::npos)
        mode = getInt("mode", 3);
    setBitrate(speexBitrate(getSampleRate(), mode));
    SpeexRecord record{};
    record.mode = mode;
    record.comfortNoise = valueOf(category(), "cng") == "on" ? 1 : 0;
    const bool vbrWithVad = valueOf(category(), "vbr") == "vad";
    record.vbrWithVad = vbrWithVad ? 1 : 0;
    setVad(mVoiceActivity && vbrWithVad ? 1 : 0);
    storeRecord<SpeexRecord, VantAudioCodecImp::kFmtpValues>(getFmtpValues(), record);
}

void VantAudioCodec::negotiateIsac()
{
    IsacRecord record{};
    const int ibitrate = getInt("ibitrate", 0);
    record.ibitrate = ibitrate >= 20000 && ibitrate <= 32000 ? ibitrate : 0;
    const int maxbitrate = getInt("maxbitrate", 0);
    if (maxbitrate >= 1) {
        const int highest = getSampleRate() == 16000 ? 53400 : 160000;
        record.maxbitrate = maxbitrate >= 32000 && maxbitrate <= highest ? maxbitrate : 32000;
    }
    storeRecord<IsacRecord, VantAudioCodecImp::kFmtpValues>(getFmtpValues(), record);
}

} // namespace Vantrel
