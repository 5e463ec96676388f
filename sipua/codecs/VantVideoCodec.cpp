#include "sipua/codecs/VantVideoCodec.hpp"

#include "sipua/codecs/CodecRecords.hpp"

#include <charconv>
#include <string>

namespace Vantrel {

namespace {

constexpr std::uint32_t kDefaultProfileLevelId = 0x42801E;

H263Record readH263(const FmtpCategory& p)
{
    H263Record r{};
    r.sqcif = fmtpInt(p, "SQCIF", 0);
    r.qcif = fmtpInt(p, "QCIF", 0);
    r.cif = fmtpInt(p, "CIF", 0);
    r.cif4 = fmtpInt(p, "CIF4", 0);
    r.cif16 = fmtpInt(p, "CIF16", 0);
    r.f = fmtpInt(p, "F", 0);
    r.i = fmtpInt(p, "I", 0);
    r.j = fmtpInt(p, "J", 0);
    r.t = fmtpInt(p, "T", 0);
    r.k = fmtpInt(p, "K", 0);
    r.p = fmtpInt(p, "P", 0);
    r.cpcf = fmtpInt(p, "CPCF", 0);
    r.bpp = fmtpInt(p, "BPP", 0);
    r.hrd = fmtpInt(p, "HRD", 0);
    r.packetization = fmtpInt(p, "packetization", 0);
    return r;
}

/// RFC 6184 section 8.1: three bytes in hexadecimal. Anything else (absent, empty, zero,
/// not hexadecimal, more than three bytes) gives the baseline default.
std::uint32_t profileLevelId(const FmtpCategory& p)
{
    std::string text;
    if (!p.find("profile-level-id", text) || text.empty())
        return kDefaultProfileLevelId;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 0xFFFFFF)
        return kDefaultProfileLevelId;
    return value;
}

} // namespace

VantVideoCodec::VantVideoCodec(const char* name, int remotePayloadType, int localPayloadType, int codecId)
    : mImp(name, remotePayloadType, localPayloadType, codecId)
{
}

void VantVideoCodec::mergeH263Sizes(std::string_view localFmtp)
{
    FmtpCategory local;
    (void)local.setText(localFmtp.data(), localFmtp.size());
    H263Record record = readH263(category());
    const H263Record mine = readH263(local);
    if (record.cif != 0 && mine.cif != 0)
        setFmtp("CIF=2");
    else if (record.qcif != 0 && mine.qcif != 0)
        setFmtp("QCIF=2");
    else
        setFmtp("");
    if (mine.packetization != 0)
        record.packetization = 1;
    storeRecord<H263Record, VantVideoCodecImp::kFmtpValues>(getFmtpValues(), record);
}

void VantVideoCodec::readH264Parameters()
{
    H264Record r{};
    const std::uint32_t id = profileLevelId(category());
    r.profileIdc = static_cast<std::uint8_t>(id >> 16);
    r.profileIop = static_cast<std::uint8_t>(id >> 8);
    r.levelIdc = static_cast<std::uint8_t>(id);
    r.maxMbps = getInt("max-mbps", 0);
    r.maxFs = getInt("max-fs", 0);
    r.maxCpb = getInt("max-cpb", 0);
    r.maxDpb = getInt("max-dpb", 0);
    r.maxBr = getInt("max-br", 0);
    r.redundantPicCap = getInt("redundant-pic-cap", 0);
    r.parameterAdd = getInt("parameter-add", 1);
    r.packetizationMode = getInt("packetization-mode", 1);
    // The interleaving values mean something only in interleaved mode (RFC 6184 section 8.1).
    if (r.packetizationMode == 2) {
        r.spropInterleavingDepth = getInt("sprop-interleaving-depth", 0);
        r.spropDeintBufReq = getInt("sprop-deint-buf-req", 0);
        r.spropInitBufTime = getInt("sprop-init-buf-time", 0);
        r.spropMaxDonDiff = getInt("sprop-max-don-diff", 0);
    }
    r.deintBufCap = getInt("deint-buf-cap", 0);
    r.maxRcmdNaluSize = getInt("max-rcmd-nalu-size", 0);
    storeRecord<H264Record, VantVideoCodecImp::kFmtpValues>(getFmtpValues(), r);
}

} // namespace Vantrel
