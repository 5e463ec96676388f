#include "sipua/codecs/CodecRecords.hpp"
#include "sipua/codecs/VantAudioCodec.hpp"
#include "sipua/codecs/VantVideoCodec.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Vantrel {
namespace {

struct AudioCase {
    const char* name;
    int codecId;
    int clockRate;
    bool voiceActivity;   // the library-wide flag at creation
    const char* remote;
    const char* local;
    int bitrate;
    int vad;
};

std::ostream& operator<<(std::ostream& os, const AudioCase& c)
{
    return os << c.name << " remote \"" << c.remote << "\" local \"" << c.local << '"';
}

class AudioNegotiation : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioNegotiation, setsBitrateAndVad)
{
    const AudioCase& c = GetParam();
    VantAudioCodec codec("codec", 96, 96, c.codecId, c.voiceActivity);
    codec.setSampleRate(c.clockRate);
    ASSERT_EQ(codec.setText(c.remote), 0);
    codec.negotiateFmtp(c.local);
    EXPECT_EQ(codec.getBitrate(), c.bitrate);
    EXPECT_EQ(codec.getVad(), c.vad);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioNegotiation,
    testing::Values(
        AudioCase{"pcmuUntouched", 0, 8000, true, "x=1", "annexb=no", 0, 1},
        AudioCase{"g729RemoteNo", 18, 8000, true, "annexb=no", "annexb=yes", 0, 0},
        AudioCase{"g729LocalNo", 18, 8000, true, "annexb=yes", "annexb=no", 0, 0},
        AudioCase{"g729BothYes", 18, 8000, false, "annexb=yes", "annexb=yes", 0, 1},
        AudioCase{"g729AbsentCountsAsOn", 18, 8000, false, "", "annexb=yes", 0, 1},
        AudioCase{"g729CapitalNoIsNotNo", 18, 8000, false, "annexb=NO", "annexb=yes", 0, 1},
        AudioCase{"g729EmptyLocalKeepsCreationValue", 18, 8000, false, "annexb=yes", "", 0, 0},
        AudioCase{"ilbcMode20", 97, 8000, false, "mode=20", "", 15200, 0},
        AudioCase{"ilbcMode30", 97, 8000, false, "mode=30", "", 0, 0},
        AudioCase{"ilbcNoMode", 97, 8000, false, "", "", 0, 0},
        AudioCase{"amrModes025", 98, 8000, false, "mode-set=0,2,5", "", 7950, 0},
        AudioCase{"amrNoModeSet", 98, 8000, false, "", "", 12200, 0},
        AudioCase{"amrLocalNotConsulted", 98, 8000, false, "mode-set=1", "mode-set=7", 5150, 0},
        AudioCase{"amrNoKnownDigit", 98, 8000, false, "mode-set=9", "", 12200, 0},
        AudioCase{"amrWbCommonMode", 99, 16000, false, "mode-set=2,8", "mode-set=2", 12000, 0},
        AudioCase{"amrWbNoModeSets", 99, 16000, false, "", "", 20000, 0},
        AudioCase{"amrWbRemoteOnly", 99, 16000, false, "mode-set=1", "mode-set=3", 9000, 0},
        AudioCase{"amrWbTenListsOneAndZero", 99, 16000, false, "mode-set=10", "mode-set=0", 7000, 0},
        AudioCase{"amrOtherRate", 98, 32000, false, "mode-set=1", "", 0, 0},
        AudioCase{"speexNarrowDefaultMode", 100, 8000, false, "", "", 8000, 0},
        AudioCase{"speexNarrowMode4", 100, 8000, false, "mode=4", "", 11000, 0},
        AudioCase{"speexNarrowModeAny", 100, 8000, false, "mode=\"1,any\"", "", 8000, 0},
        AudioCase{"speexWideMode9", 102, 16000, false, "mode=9", "", 34400, 0},
        AudioCase{"speexWideMode8", 102, 16000, false, "mode=8", "", 27800, 0},
        AudioCase{"speexWideGarbageMode", 102, 16000, false, "mode=abc", "", 9800, 0},
        AudioCase{"speexVadNeedsTheLibraryFlag", 100, 8000, false, "vbr=vad", "", 8000, 0},
        AudioCase{"speexVadOn", 100, 8000, true, "vbr=vad", "", 8000, 1},
        AudioCase{"speexVbrOnIsNotVad", 100, 8000, true, "vbr=on", "", 8000, 0},
        AudioCase{"g7221Bitrate48000", 121, 16000, false, "bitrate=48000", "", 24000, 0},
        AudioCase{"g7221Bitrate32000", 121, 16000, false, "bitrate=32000", "", 32000, 0},
        AudioCase{"g7221NoBitrate", 121, 16000, false, "", "", 24000, 0}),
    [](const testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

TEST(AmrNegotiation, fillsTheRecordFromTheRemoteSide)
{
    VantAudioCodec codec("AMR", 98, 98, 98, false);
    ASSERT_EQ(codec.setText("octet-align=1;mode-set=0,2,5;crc=1;robust-sorting=1;interleaving=3;channels=2;"
                            "max-red=100;mode-change-period=2;mode-change-capability=2;mode-change-neighbor=1"),
              0);
    codec.negotiateFmtp("mode-set=7");
    const auto record = loadRecord<AmrRecord>(codec.getFmtpValues());
    EXPECT_EQ(codec.getFmtpValues()[0], 1);   // where the engine reads octet-align
    EXPECT_EQ(std::string(record.modeSet), "0,2,5");
    EXPECT_EQ(record.crc, 1);
    EXPECT_EQ(record.robustSorting, 1);
    EXPECT_EQ(record.interleaving, 3);
    EXPECT_EQ(record.channels, 2);
    EXPECT_EQ(record.maxRed, 100);
    EXPECT_EQ(record.modeChangePeriod, 2);
    EXPECT_EQ(record.modeChangeCapability, 2);
    EXPECT_EQ(record.modeChangeNeighbor, 1);
}

TEST(AmrNegotiation, bandwidthEfficientModeIgnoresOctetOnlyValuesAndLongModeSetsAreCut)
{
    VantAudioCodec codec("AMR", 98, 98, 98, false);
    const std::string longSet = "mode-set=" + std::string(80, '1');
    ASSERT_EQ(codec.setText(longSet + ";crc=1;robust-sorting=1;interleaving=3"), 0);
    codec.negotiateFmtp("");
    const auto record = loadRecord<AmrRecord>(codec.getFmtpValues());
    EXPECT_EQ(record.octetAlign, 0);
    EXPECT_EQ(std::string(record.modeSet), std::string(49, '1'));
    EXPECT_EQ(record.crc, 0);
    EXPECT_EQ(record.robustSorting, 0);
    EXPECT_EQ(record.interleaving, 0);
    EXPECT_EQ(record.channels, 1);
}

TEST(SpeexNegotiation, recordTakesModeComfortNoiseAndVbr)
{
    VantAudioCodec codec("SPEEX", 100, 100, 100, true);
    ASSERT_EQ(codec.setText("mode=6;cng=on;vbr=vad"), 0);
    codec.negotiateFmtp("");
    const auto record = loadRecord<SpeexRecord>(codec.getFmtpValues());
    EXPECT_EQ(record.mode, 6);
    EXPECT_EQ(record.comfortNoise, 1);
    EXPECT_EQ(record.vbrWithVad, 1);
    EXPECT_EQ(codec.getBitrate(), 18200);
}

struct IsacCase {
    const char* name;
    int clockRate;
    const char* remote;
    int ibitrate;
    int maxbitrate;
};

std::ostream& operator<<(std::ostream& os, const IsacCase& c)
{
    return os << c.name;
}

class IsacNegotiation : public testing::TestWithParam<IsacCase> {};

TEST_P(IsacNegotiation, keepsOnlyValuesInRange)
{
    const IsacCase& c = GetParam();
    VantAudioCodec codec("ISAC", 103, 103, c.clockRate == 16000 ? 103 : 104, false);
    codec.setSampleRate(c.clockRate);
    ASSERT_EQ(codec.setText(c.remote), 0);
    codec.negotiateFmtp("");
    const auto record = loadRecord<IsacRecord>(codec.getFmtpValues());
    EXPECT_EQ(record.ibitrate, c.ibitrate);
    EXPECT_EQ(record.maxbitrate, c.maxbitrate);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsacNegotiation,
                         testing::Values(IsacCase{"inRangeWide", 16000, "ibitrate=20000;maxbitrate=53400", 20000, 53400},
                                         IsacCase{"aboveWide", 16000, "ibitrate=32001;maxbitrate=53401", 0, 32000},
                                         IsacCase{"superWideHigh", 32000, "maxbitrate=160000", 0, 160000},
                                         IsacCase{"superWideTooHigh", 32000, "maxbitrate=160001", 0, 32000},
                                         IsacCase{"maxLow", 16000, "maxbitrate=1", 0, 32000},
                                         IsacCase{"maxZeroStays", 16000, "maxbitrate=0", 0, 0},
                                         IsacCase{"absent", 32000, "", 0, 0}),
                         [](const testing::TestParamInfo<IsacCase>& info) { return info.param.name; });

struct H263Case {
    const char* name;
    const char* remote;
    const char* local;
    const char* engineText;
    int packetization;
};

std::ostream& operator<<(std::ostream& os, const H263Case& c)
{
    return os << c.name;
}

class H263Merge : public testing::TestWithParam<H263Case> {};

TEST_P(H263Merge, picksTheLargestSizeBothSidesOffer)
{
    const H263Case& c = GetParam();
    VantVideoCodec codec("H263", 34, 34, 34);
    codec.setFmtp("stale");
    ASSERT_EQ(codec.setText(c.remote), 0);
    codec.mergeH263Sizes(c.local);
    EXPECT_EQ(std::string(codec.getFmtp()), c.engineText);
    EXPECT_EQ(loadRecord<H263Record>(codec.getFmtpValues()).packetization, c.packetization);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H263Merge,
    testing::Values(H263Case{"qcifOnlyLocal", "QCIF=1;CIF=1", "QCIF=2", "QCIF=2", 0},
                    H263Case{"cifBoth", "QCIF=1;CIF=1", "CIF=2;QCIF=2", "CIF=2", 0},
                    H263Case{"nothingShared", "CIF=1", "QCIF=2", "", 0},
                    H263Case{"zeroIsNotOffered", "CIF=0;QCIF=1", "CIF=2;QCIF=2", "QCIF=2", 0},
                    H263Case{"localPacketization", "CIF=1;packetization=0", "CIF=2;packetization=3", "CIF=2", 1},
                    H263Case{"remotePacketization", "CIF=1;packetization=2", "CIF=2", "CIF=2", 2}),
    [](const testing::TestParamInfo<H263Case>& info) { return info.param.name; });

TEST(H263Merge, recordHoldsTheRemoteValues)
{
    VantVideoCodec codec("H263-1998", 115, 115, 115);
    ASSERT_EQ(codec.setText("SQCIF=1;QCIF=2;CIF=3;CIF4=4;CIF16=5;F;I=1;J=1;T=1;K=1;P=1,2;CPCF=9;BPP=64;HRD=1"), 0);
    codec.mergeH263Sizes("");
    const auto r = loadRecord<H263Record>(codec.getFmtpValues());
    EXPECT_EQ(r.sqcif, 1);
    EXPECT_EQ(r.qcif, 2);
    EXPECT_EQ(r.cif, 3);
    EXPECT_EQ(r.cif4, 4);
    EXPECT_EQ(r.cif16, 5);
    EXPECT_EQ(r.f, 0);   // a flag without a value
    EXPECT_EQ(r.i, 1);
    EXPECT_EQ(r.p, 0);   // a list, not an integer
    EXPECT_EQ(r.cpcf, 9);
    EXPECT_EQ(r.bpp, 64);
    EXPECT_EQ(r.hrd, 1);
}

struct H264Case {
    const char* name;
    const char* remote;
    std::uint8_t profileIdc, profileIop, levelIdc;
    int packetizationMode;
    int parameterAdd;
    int spropInterleavingDepth;
};

std::ostream& operator<<(std::ostream& os, const H264Case& c)
{
    return os << c.name;
}

class H264Parameters : public testing::TestWithParam<H264Case> {};

TEST_P(H264Parameters, readTheProfileAndModeValues)
{
    const H264Case& c = GetParam();
    VantVideoCodec codec("H264", 125, 125, 125);
    ASSERT_EQ(codec.setText(c.remote), 0);
    codec.readH264Parameters();
    const auto r = loadRecord<H264Record>(codec.getFmtpValues());
    EXPECT_EQ(r.profileIdc, c.profileIdc);
    EXPECT_EQ(r.profileIop, c.profileIop);
    EXPECT_EQ(r.levelIdc, c.levelIdc);
    EXPECT_EQ(r.packetizationMode, c.packetizationMode);
    EXPECT_EQ(r.parameterAdd, c.parameterAdd);
    EXPECT_EQ(r.spropInterleavingDepth, c.spropInterleavingDepth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264Parameters,
    testing::Values(
        H264Case{"high", "profile-level-id=64001f;sprop-interleaving-depth=4", 0x64, 0x00, 0x1F, 1, 1, 0},
        H264Case{"absentProfile", "packetization-mode=0", 0x42, 0x80, 0x1E, 0, 1, 0},
        H264Case{"zeroProfile", "profile-level-id=0", 0x42, 0x80, 0x1E, 1, 1, 0},
        H264Case{"notHex", "profile-level-id=zz0011", 0x42, 0x80, 0x1E, 1, 1, 0},
        H264Case{"tooLong", "profile-level-id=1642e01f", 0x42, 0x80, 0x1E, 1, 1, 0},
        H264Case{"interleaved", "profile-level-id=42e01f;packetization-mode=2;sprop-interleaving-depth=4;parameter-add=0",
                 0x42, 0xE0, 0x1F, 2, 0, 4}),
    [](const testing::TestParamInfo<H264Case>& info) { return info.param.name; });

TEST(H264Parameters, interleavedModeReadsTheSpropValues)
{
    VantVideoCodec codec("H264", 125, 125, 125);
    ASSERT_EQ(codec.setText("packetization-mode=2;sprop-interleaving-depth=4;sprop-deint-buf-req=64000;"
                            "sprop-init-buf-time=100;sprop-max-don-diff=3;deint-buf-cap=128;max-mbps=40500;"
                            "max-fs=1620;max-cpb=1;max-dpb=2;max-br=3;redundant-pic-cap=1;max-rcmd-nalu-size=1400"),
              0);
    codec.readH264Parameters();
    const auto r = loadRecord<H264Record>(codec.getFmtpValues());
    EXPECT_EQ(r.spropInterleavingDepth, 4);
    EXPECT_EQ(r.spropDeintBufReq, 64000);
    EXPECT_EQ(r.spropInitBufTime, 100);
    EXPECT_EQ(r.spropMaxDonDiff, 3);
    EXPECT_EQ(r.deintBufCap, 128);
    EXPECT_EQ(r.maxMbps, 40500);
    EXPECT_EQ(r.maxFs, 1620);
    EXPECT_EQ(r.maxCpb, 1);
    EXPECT_EQ(r.maxDpb, 2);
    EXPECT_EQ(r.maxBr, 3);
    EXPECT_EQ(r.redundantPicCap, 1);
    EXPECT_EQ(r.maxRcmdNaluSize, 1400);
}

} // namespace
} // namespace Vantrel
