#include "media/codec/CodecGlue.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace Vantrel::media {
namespace {

/// One codec's glue as a packet coder: 20 ms of PCM in, one payload out, and back.
struct GlueCoder {
    std::function<int(const std::int16_t*, int, std::uint8_t*)> encode;
    std::function<int(const std::uint8_t*, int, std::int16_t*)> decode;
    std::function<void()> free;
};

GlueCoder amrCoder(int packing, int mode)
{
    AmrEncInst* enc = nullptr;
    AmrDecInst* dec = nullptr;
    EXPECT_EQ(WebRtcAmr_CreateEnc(&enc), 0);
    EXPECT_EQ(WebRtcAmr_CreateDec(&dec), 0);
    EXPECT_EQ(WebRtcAmr_EncoderInit(enc, 0), 0);
    EXPECT_EQ(WebRtcAmr_EncodeBitmode(enc, packing), 0);
    EXPECT_EQ(WebRtcAmr_DecodeBitmode(dec, packing), 0);
    return {[=](const std::int16_t* pcm, int n, std::uint8_t* out) { return WebRtcAmr_Encode(enc, pcm, n, out, mode); },
            [=](const std::uint8_t* in, int n, std::int16_t* pcm) {
                std::int16_t type = 0;
                const int samples = WebRtcAmr_Decode(dec, in, n, pcm, &type);
                EXPECT_EQ(type, 1);
                return samples;
            },
            [=] {
                EXPECT_EQ(WebRtcAmr_FreeEnc(enc), 0);
                EXPECT_EQ(WebRtcAmr_FreeDec(dec), 0);
            }};
}

GlueCoder amrWbCoder(int packing, int mode)
{
    AmrWbEncInst* enc = nullptr;
    AmrWbDecInst* dec = nullptr;
    EXPECT_EQ(WebRtcAmrWb_CreateEnc(&enc), 0);
    EXPECT_EQ(WebRtcAmrWb_CreateDec(&dec), 0);
    EXPECT_EQ(WebRtcAmrWb_EncoderInit(enc, 0), 0);
    EXPECT_EQ(WebRtcAmrWb_EncodeBitmode(enc, packing), 0);
    EXPECT_EQ(WebRtcAmrWb_DecodeBitmode(dec, packing), 0);
    return {[=](const std::int16_t* pcm, int n, std::uint8_t* out) { return WebRtcAmrWb_Encode(enc, pcm, n, out, mode); },
            [=](const std::uint8_t* in, int n, std::int16_t* pcm) { return WebRtcAmrWb_Decode(dec, in, n, pcm, nullptr); },
            [=] {
                EXPECT_EQ(WebRtcAmrWb_FreeEnc(enc), 0);
                EXPECT_EQ(WebRtcAmrWb_FreeDec(dec), 0);
            }};
}

GlueCoder speexCoder(int rate)
{
    SpeexEncInst* enc = nullptr;
    SpeexDecInst* dec = nullptr;
    EXPECT_EQ(WebRtcSpeex_CreateEnc(&enc, rate, 0), 0);
    EXPECT_EQ(WebRtcSpeex_CreateDec(&dec, rate), 0);
    EXPECT_EQ(WebRtcSpeex_EncoderInit(enc, 0, 3, 0), 0);
    EXPECT_EQ(WebRtcSpeex_DecoderInit(dec), 0);
    const int bitrate = rate == 8000 ? 15000 : 27800;
    return {[=](const std::int16_t* pcm, int, std::uint8_t* out) {
                EXPECT_EQ(WebRtcSpeex_Encode(enc, pcm, bitrate), 0);
                return WebRtcSpeex_GetBitstream(enc, out);
            },
            [=](const std::uint8_t* in, int n, std::int16_t* pcm) { return WebRtcSpeex_Decode(dec, in, n, pcm, nullptr); },
            [=] {
                EXPECT_EQ(WebRtcSpeex_FreeEnc(enc), 0);
                EXPECT_EQ(WebRtcSpeex_FreeDec(dec), 0);
            }};
}

GlueCoder g729Coder()
{
    G729EncInst* enc = nullptr;
    G729DecInst* dec = nullptr;
    EXPECT_EQ(WebRtcG729_CreateEnc(&enc), 0);
    EXPECT_EQ(WebRtcG729_CreateDec(&dec), 0);
    EXPECT_EQ(WebRtcG729_EncoderInit(enc, 0), 0);
    EXPECT_EQ(WebRtcG729_DecoderInit(dec), 0);
    return {[=](const std::int16_t* pcm, int n, std::uint8_t* out) { return WebRtcG729_Encode(enc, pcm, n, out); },
            [=](const std::uint8_t* in, int n, std::int16_t* pcm) { return WebRtcG729_Decode(dec, in, n, pcm); },
            [=] {
                EXPECT_EQ(WebRtcG729_FreeEnc(enc), 0);
                EXPECT_EQ(WebRtcG729_FreeDec(dec), 0);
            }};
}

GlueCoder gsmCoder()
{
    GsmFrInst* enc = nullptr;
    GsmFrInst* dec = nullptr;
    EXPECT_EQ(WebRtcGSMFR_CreateEnc(&enc), 0);
    EXPECT_EQ(WebRtcGSMFR_CreateDec(&dec), 0);
    return {[=](const std::int16_t* pcm, int n, std::uint8_t* out) { return WebRtcGSMFR_Encode(enc, pcm, n, out); },
            [=](const std::uint8_t* in, int n, std::int16_t* pcm) { return WebRtcGSMFR_Decode(dec, in, n, pcm, nullptr); },
            [=] {
                EXPECT_EQ(WebRtcGSMFR_FreeEnc(enc), 0);
                EXPECT_EQ(WebRtcGSMFR_FreeDec(dec), 0);
            }};
}

struct GlueCase {
    const char* name;
    std::function<GlueCoder()> make;
    int rate;
    int payloadBytes;  ///< of one 20 ms packet; 0: not fixed
    double minSnrDb;
};

std::ostream& operator<<(std::ostream& out, const GlueCase& c)
{
    return out << c.name;
}

class CodecGlueTone : public ::testing::TestWithParam<GlueCase> {};

// A second of sine through each glue, 20 ms per call: the tone keeps its frequency.
TEST_P(CodecGlueTone, sineSurvivesEncodeAndDecode)
{
    const GlueCase& c = GetParam();
    GlueCoder coder = c.make();
    const int packet = c.rate / 50;
    const auto input = testing::sine(500, c.rate, static_cast<std::size_t>(packet) * 51);
    std::vector<std::int16_t> output;
    std::vector<std::uint8_t> payload(4000);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(packet) * 16);
    for (std::size_t at = 0; at + static_cast<std::size_t>(packet) <= input.size(); at += static_cast<std::size_t>(packet)) {
        const int size = coder.encode(input.data() + at, packet, payload.data());
        ASSERT_GT(size, 0);
        if (c.payloadBytes > 0) {
            ASSERT_EQ(size, c.payloadBytes);
        }
        const int samples = coder.decode(payload.data(), size, pcm.data());
        ASSERT_EQ(samples, packet);
        output.insert(output.end(), pcm.begin(), pcm.begin() + samples);
    }
    coder.free();
    const auto report = testing::analyzeTone(output, c.rate, static_cast<std::size_t>(c.rate) / 10);
    EXPECT_NEAR(report.frequency, 500, 5);
    EXPECT_GT(report.snrDb, c.minSnrDb);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecGlueTone,
    ::testing::Values(
        // One 12.2 kbit/s frame: CMR and one 6-bit entry, then 244 bits (RFC 4867 4.3): 32 bytes.
        GlueCase{"AmrBandwidthEfficient", [] { return amrCoder(kAmrBandwidthEfficient, 7); }, 8000, 32, 5},
        GlueCase{"AmrOctetAligned", [] { return amrCoder(kAmrOctetAligned, 7); }, 8000, 33, 5},
        GlueCase{"AmrStorage", [] { return amrCoder(kAmrStorage, 7); }, 8000, 32, 5},
        GlueCase{"AmrLowestMode", [] { return amrCoder(kAmrOctetAligned, 0); }, 8000, 14, 0},
        GlueCase{"AmrWbBandwidthEfficient", [] { return amrWbCoder(kAmrBandwidthEfficient, 2); }, 16000, 33, 5},
        GlueCase{"AmrWbOctetAligned", [] { return amrWbCoder(kAmrOctetAligned, 8); }, 16000, 62, 5},
        GlueCase{"SpeexNarrow", [] { return speexCoder(8000); }, 8000, 0, 5},
        GlueCase{"SpeexWide", [] { return speexCoder(16000); }, 16000, 0, 5},
        GlueCase{"G729", g729Coder, 8000, 20, 3},
        GlueCase{"GsmFullRate", gsmCoder, 8000, 33, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AmrGlue, payloadHeadersFollowTheTableOfContents)
{
    const auto pcm = testing::sine(700, 8000, 160);
    std::uint8_t payload[64] = {};
    GlueCoder efficient = amrCoder(kAmrBandwidthEfficient, 7);
    ASSERT_EQ(efficient.encode(pcm.data(), 160, payload), 32);
    EXPECT_EQ(payload[0] >> 4, 15) << "CMR: no mode request";
    EXPECT_EQ(((payload[0] & 0x0f) << 2) | (payload[1] >> 6), 0x0f) << "F 0, FT 7, Q 1";
    efficient.free();

    GlueCoder aligned = amrCoder(kAmrOctetAligned, 7);
    ASSERT_EQ(aligned.encode(pcm.data(), 160, payload), 33);
    EXPECT_EQ(payload[0], 0xf0);
    EXPECT_EQ(payload[1], 0x3c);
    std::int16_t out[160 * kAmrGlueMaxFrames];
    // Shorter than its table of contents: nothing is read past the end, nothing decoded.
    AmrDecInst* dec = nullptr;
    ASSERT_EQ(WebRtcAmr_CreateDec(&dec), 0);
    ASSERT_EQ(WebRtcAmr_DecodeBitmode(dec, kAmrOctetAligned), 0);
    EXPECT_EQ(WebRtcAmr_Decode(dec, payload, 33, out, nullptr), 160);
    EXPECT_EQ(WebRtcAmr_Decode(dec, payload, 20, out, nullptr), 0);
    EXPECT_EQ(WebRtcAmr_Decode(dec, payload, 0, out, nullptr), -1);
    EXPECT_EQ(WebRtcAmr_Decode(nullptr, payload, 33, out, nullptr), 0);
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ(out[i] & 7, 0) << "13 significant bits, sample " << i;
    EXPECT_EQ(WebRtcAmr_FreeDec(dec), 0);
    aligned.free();

    GlueCoder storage = amrCoder(kAmrStorage, 7);
    ASSERT_EQ(storage.encode(pcm.data(), 160, payload), 32);
    EXPECT_EQ(payload[0], 7 * 8 + 4);
    storage.free();
}

TEST(AmrGlue, argumentsAndModesOutsideTheRange)
{
    AmrEncInst* enc = nullptr;
    ASSERT_EQ(WebRtcAmr_CreateEnc(&enc), 0);
    const auto pcm = testing::sine(700, 8000, 320);
    std::uint8_t payload[512];
    EXPECT_EQ(WebRtcAmr_Encode(enc, pcm.data(), 160, payload, 8), 0) << "mode 8 is past AMR's modes";
    EXPECT_EQ(WebRtcAmr_Encode(enc, pcm.data(), 0, payload, 7), -1);
    EXPECT_EQ(WebRtcAmr_Encode(enc, nullptr, 160, payload, 7), -1);
    EXPECT_EQ(WebRtcAmr_Encode(enc, pcm.data(), 100, payload, 7), 0) << "no full block";
    // Two frames: CMR (4 bits), two entries (12 bits), 488 bits of speech.
    EXPECT_EQ(WebRtcAmr_Encode(enc, pcm.data(), 320, payload, 7), (4 + 12 + 488 + 7) / 8);
    EXPECT_EQ(WebRtcAmr_EncodeBitmode(enc, 3), -1);
    EXPECT_EQ(WebRtcAmr_FreeEnc(enc), 0);
    EXPECT_EQ(WebRtcAmr_FreeEnc(nullptr), 0);
    EXPECT_EQ(WebRtcAmr_CreateEnc(nullptr), -1);

    AmrWbEncInst* wb = nullptr;
    ASSERT_EQ(WebRtcAmrWb_CreateEnc(&wb), 0);
    const auto wide = testing::sine(700, 16000, 320);
    EXPECT_EQ(WebRtcAmrWb_Encode(wb, wide.data(), 320, payload, 9), 0) << "mode 9 is past AMR-WB's modes";
    EXPECT_GT(WebRtcAmrWb_Encode(wb, wide.data(), 320, payload, 8), 0);
    EXPECT_EQ(WebRtcAmrWb_FreeEnc(wb), 0);
    AmrWbDecInst* wbDec = nullptr;
    ASSERT_EQ(WebRtcAmrWb_CreateDec(&wbDec), 0);
    EXPECT_EQ(WebRtcAmrWb_DecodeBitmode(wbDec, 2), 0) << "taken as octet-aligned";
    EXPECT_EQ(WebRtcAmrWb_FreeDec(wbDec), 0);
}

// With DTX the AMR-WB encoder turns silence into SID frames, sent as frame type 9.
TEST(AmrGlue, wideBandSilenceUnderDtxBecomesSidFrames)
{
    AmrWbEncInst* enc = nullptr;
    ASSERT_EQ(WebRtcAmrWb_CreateEnc(&enc), 0);
    ASSERT_EQ(WebRtcAmrWb_EncoderInit(enc, 1), 0);
    ASSERT_EQ(WebRtcAmrWb_EncodeBitmode(enc, kAmrOctetAligned), 0);
    const std::vector<std::int16_t> silence(320, 0);
    std::uint8_t payload[128];
    bool sid = false;
    for (int frame = 0; frame < 50 && !sid; ++frame) {
        const int size = WebRtcAmrWb_Encode(enc, silence.data(), 320, payload, 8);
        ASSERT_GT(size, 1);
        sid = ((payload[1] >> 3) & 0x0f) == 9;
        if (sid) {
            EXPECT_EQ(size, 2 + 5);
        }
    }
    EXPECT_TRUE(sid);
    EXPECT_EQ(WebRtcAmrWb_FreeEnc(enc), 0);
}

TEST(SpeexGlue, bitRatesSelectTheTablesQuality)
{
    EXPECT_EQ(speexQualityFor(false, 15000), 7);
    EXPECT_EQ(speexQualityFor(false, 16000), 5);
    EXPECT_EQ(speexQualityFor(false, 2150), 1);
    EXPECT_EQ(speexQualityFor(true, 3950), 0);
    EXPECT_EQ(speexQualityFor(true, 42400), 10);
    EXPECT_EQ(speexQualityFor(true, 15000), 5);

    SpeexEncInst* enc = nullptr;
    ASSERT_EQ(WebRtcSpeex_CreateEnc(&enc, 8000, 0), 0);
    ASSERT_EQ(WebRtcSpeex_EncoderInit(enc, 0, 3, 0), 0);
    EXPECT_EQ(speexEncoderQuality(enc), 5);
    const auto pcm = testing::sine(500, 8000, 160);
    ASSERT_EQ(WebRtcSpeex_Encode(enc, pcm.data(), 15000), 0);
    EXPECT_EQ(speexEncoderQuality(enc), 7);
    ASSERT_EQ(WebRtcSpeex_Encode(enc, pcm.data(), 16000), 0);
    EXPECT_EQ(speexEncoderQuality(enc), 5);
    EXPECT_EQ(WebRtcSpeex_FreeEnc(enc), 0);

    SpeexEncInst* none = nullptr;
    EXPECT_EQ(WebRtcSpeex_CreateEnc(&none, 32000, 0), -1);
    SpeexDecInst* dec = nullptr;
    EXPECT_EQ(WebRtcSpeex_CreateDec(&dec, 11025), -1);
    ASSERT_EQ(WebRtcSpeex_CreateDec(&dec, 16000), 0);
    ASSERT_EQ(WebRtcSpeex_DecoderInit(dec), 0);
    std::int16_t out[320 * kSpeexGlueMaxFrames];
    EXPECT_EQ(WebRtcSpeex_DecodePlc(dec, out), 320);
    const std::uint8_t byte = 0;
    EXPECT_EQ(WebRtcSpeex_Decode(dec, &byte, 0, out, nullptr), -1);
    EXPECT_EQ(WebRtcSpeex_FreeDec(dec), 0);
    EXPECT_EQ(WebRtcSpeex_FreeDec(nullptr), 0);
}

struct CountCase {
    const char* name;
    int length;
    int samples;
};

std::ostream& operator<<(std::ostream& out, const CountCase& c)
{
    return out << c.name;
}

class G729GlueDecode : public ::testing::TestWithParam<CountCase> {};

TEST_P(G729GlueDecode, takesWholeFramesWithinTheOutput)
{
    G729DecInst* dec = nullptr;
    ASSERT_EQ(WebRtcG729_CreateDec(&dec), 0);
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(GetParam().length) + 1, 0x55);
    std::vector<std::int16_t> out(800);
    EXPECT_EQ(WebRtcG729_Decode(dec, payload.data(), GetParam().length, out.data()), GetParam().samples);
    EXPECT_EQ(WebRtcG729_FreeDec(dec), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, G729GlueDecode,
                         ::testing::Values(CountCase{"twentyBytes", 20, 160}, CountCase{"twentyFiveBytes", 25, 0},
                                           CountCase{"sidFrame", 2, 0}, CountCase{"empty", 0, 0},
                                           CountCase{"tenFrames", 100, 800}, CountCase{"elevenFrames", 110, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(G729Glue, encodesWholeBlocksOnly)
{
    G729EncInst* enc = nullptr;
    ASSERT_EQ(WebRtcG729_CreateEnc(&enc), 0);
    const auto pcm = testing::sine(500, 8000, 240);
    std::uint8_t out[64];
    EXPECT_EQ(WebRtcG729_Encode(enc, pcm.data(), 240, out), 30);
    EXPECT_EQ(WebRtcG729_Encode(enc, pcm.data(), 100, out), 0);
    EXPECT_EQ(WebRtcG729_Encode(enc, nullptr, 80, out), -1);
    EXPECT_EQ(WebRtcG729_FreeEnc(enc), 0);
    EXPECT_EQ(WebRtcG729_FreeEnc(nullptr), 0);
}

class GsmGlueDecode : public ::testing::TestWithParam<CountCase> {};

TEST_P(GsmGlueDecode, takesWholeFramesAndLeavesTrailingBytes)
{
    GsmFrInst* inst = nullptr;
    ASSERT_EQ(WebRtcGSMFR_CreateDec(&inst), 0);
    // Valid frames: each starts with the 0xD signature nibble.
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(GetParam().length) + 1, 0);
    for (std::size_t at = 0; at < payload.size(); at += 33)
        payload[at] = 0xd0;
    std::vector<std::int16_t> out(640);
    EXPECT_EQ(WebRtcGSMFR_Decode(inst, payload.data(), GetParam().length, out.data(), nullptr), GetParam().samples);
    EXPECT_EQ(WebRtcGSMFR_FreeDec(inst), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, GsmGlueDecode,
                         ::testing::Values(CountCase{"twoFrames", 66, 320}, CountCase{"twoFramesAndFourBytes", 70, 320},
                                           CountCase{"thirtyTwoBytes", 32, 0}, CountCase{"oneFrame", 33, 160}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::media
