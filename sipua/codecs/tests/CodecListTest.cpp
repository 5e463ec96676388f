#include "sipua/codecs/CodecList.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

TEST(CodecList, holdsEveryKnownCodecWithItsDefaults)
{
    const CodecList table;
    EXPECT_EQ(table.audioCodecs.size(), 15u);
    EXPECT_EQ(table.videoCodecs.size(), 5u);
    for (const auto& [id, codec] : table.audioCodecs) {
        EXPECT_EQ(codec->getCodecId(), id);
        EXPECT_EQ(codec->localPayloadType(), id);
        EXPECT_EQ(codec->remotePayloadType(), id);
    }
    EXPECT_EQ(std::string(table.audioCodec(18)->getName()), "G729");
    EXPECT_EQ(std::string(table.audioCodec(102)->getName()), "Speex-WB");   // the engine's name at 16 kHz
    EXPECT_EQ(table.audioCodec(104)->getSampleRate(), 32000);
    EXPECT_EQ(table.audioCodec(121)->rawText(), "bitrate=24000");
    EXPECT_EQ(table.videoCodec(125)->encoded(), "profile-level-id=42801E;packetization-mode=0");
    EXPECT_EQ(table.videoCodec(34)->encoded(), "CIF=2;QCIF=2");
    EXPECT_TRUE(table.noAudioEnabled());
    EXPECT_TRUE(table.noVideoEnabled());
    EXPECT_EQ(table.audioCodec(0)->getVad(), 0);
    EXPECT_EQ(CodecList(true).audioCodec(18)->getVad(), 1);
}

enum class Op { AddAudio, AddVideo, AudioPayload, VideoPayload };

struct Step {
    Op op;
    int id;
    int payloadType;
    CodecResult expected;
};

struct TableCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> enabledAudio;
    std::vector<int> enabledVideo;
};

std::ostream& operator<<(std::ostream& os, const TableCase& c)
{
    return os << c.name;
}

class CodecListSteps : public testing::TestWithParam<TableCase> {};

TEST_P(CodecListSteps, giveTheirCodesAndTheEnabledLists)
{
    const TableCase& c = GetParam();
    CodecList table;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        CodecResult got = CodecResult::Ok;
        switch (s.op) {
        case Op::AddAudio: got = table.addAudioCodec(s.id); break;
        case Op::AddVideo: got = table.addVideoCodec(s.id); break;
        case Op::AudioPayload: got = table.setAudioPayloadType(s.id, s.payloadType); break;
        case Op::VideoPayload: got = table.setVideoPayloadType(s.id, s.payloadType); break;
        }
        EXPECT_EQ(got, s.expected) << "step " << i << ": " << toString(got);
    }
    EXPECT_EQ(table.enabledAudio, c.enabledAudio);
    EXPECT_EQ(table.enabledVideo, c.enabledVideo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodecListSteps,
    testing::Values(
        TableCase{"enableInOrder",
                  {{Op::AddAudio, 8, 0, CodecResult::Ok}, {Op::AddAudio, 0, 0, CodecResult::Ok},
                   {Op::AddAudio, 18, 0, CodecResult::Ok}},
                  {8, 0, 18}, {}},
        TableCase{"telephoneEventIgnored", {{Op::AddAudio, 101, 0, CodecResult::Ok}}, {}, {}},
        TableCase{"enableTwice",
                  {{Op::AddAudio, 18, 0, CodecResult::Ok}, {Op::AddAudio, 18, 0, CodecResult::AlreadyEnabled}},
                  {18}, {}},
        TableCase{"unknownAudio",
                  {{Op::AddAudio, 2, 0, CodecResult::UnknownCodec}, {Op::AddAudio, 106, 0, CodecResult::UnknownCodec},
                   {Op::AddAudio, 34, 0, CodecResult::UnknownCodec}, {Op::AddAudio, -1, 0, CodecResult::UnknownCodec}},
                  {}, {}},
        TableCase{"videoIds",
                  {{Op::AddVideo, 125, 0, CodecResult::Ok}, {Op::AddVideo, 34, 0, CodecResult::Ok},
                   {Op::AddVideo, 125, 0, CodecResult::AlreadyEnabled}, {Op::AddVideo, 8, 0, CodecResult::UnknownCodec},
                   {Op::AddVideo, 113, 0, CodecResult::Ok}},
                  {}, {125, 34, 113}},
        TableCase{"payloadTypes",
                  {{Op::AudioPayload, 97, 96, CodecResult::Ok},
                   {Op::AudioPayload, 97, 8, CodecResult::PayloadTypeUnavailable},
                   {Op::AudioPayload, 97, 128, CodecResult::PayloadTypeUnavailable},
                   {Op::AudioPayload, 97, -1, CodecResult::PayloadTypeUnavailable},
                   {Op::AudioPayload, 0, 125, CodecResult::PayloadTypeUnavailable},   // H264 holds 125
                   {Op::AudioPayload, 0, 97, CodecResult::Ok},                         // iLBC moved to 96
                   {Op::AudioPayload, 8, 96, CodecResult::PayloadTypeUnavailable},
                   {Op::AudioPayload, 125, 110, CodecResult::UnknownCodec},
                   {Op::VideoPayload, 125, 126, CodecResult::Ok},
                   {Op::VideoPayload, 120, 126, CodecResult::PayloadTypeUnavailable},
                   {Op::VideoPayload, 97, 110, CodecResult::UnknownCodec},
                   {Op::VideoPayload, 120, 127, CodecResult::Ok}},
                  {}, {}}),
    [](const testing::TestParamInfo<TableCase>& info) { return info.param.name; });

TEST(CodecList, payloadTypeChangeSetsBothSidesOfTheEntry)
{
    CodecList table;
    ASSERT_EQ(table.setAudioPayloadType(97, 96), CodecResult::Ok);
    EXPECT_EQ(table.audioCodec(97)->localPayloadType(), 96);
    EXPECT_EQ(table.audioCodec(97)->remotePayloadType(), 96);
    EXPECT_EQ(table.audioCodec(97)->getCodecId(), 97);
    // The old number is free again.
    EXPECT_EQ(table.setAudioPayloadType(0, 97), CodecResult::Ok);
}

TEST(CodecList, codecParameterGoesToAudioThenVideoAndUnknownIdsAreIgnored)
{
    CodecList table;
    table.setCodecParameter(98, "mode-set=0,2,5;octet-align=1");
    EXPECT_EQ(table.audioCodec(98)->getInt("octet-align", 0), 1);
    table.setCodecParameter(125, "profile-level-id=64001f");
    EXPECT_EQ(table.videoCodec(125)->encoded(), "profile-level-id=64001f");
    table.setCodecParameter(7, "x=1");
    table.setCodecParameter(98, "mode-set=\"0");   // does not parse: the previous text stays
    EXPECT_EQ(table.audioCodec(98)->encoded(), "mode-set=0,2,5;octet-align=1");
    EXPECT_EQ(table.audioCodec(98)->rawText(), "mode-set=0,2,5;octet-align=1");
}

TEST(CodecList, clearingTheEnabledLists)
{
    CodecList table;
    ASSERT_EQ(table.addAudioCodec(0), CodecResult::Ok);
    ASSERT_EQ(table.addVideoCodec(120), CodecResult::Ok);
    table.clearEnabledAudio();
    EXPECT_TRUE(table.noAudioEnabled());
    EXPECT_FALSE(table.noVideoEnabled());
    EXPECT_EQ(table.addAudioCodec(0), CodecResult::Ok);
}

} // namespace
} // namespace Vantrel
