#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <ostream>
#include <string>

#include "common/util/testing/TempDir.hpp"
#include "voiceprompts/EmbeddedClip.hpp"
#include "voiceprompts/WaveReader.hpp"
#include "voiceprompts/tests/Voices.hpp"

namespace Vantrel::voiceprompts {
namespace {

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

struct Language {
    const char* name;
    std::span<const EmbeddedClip> (*clips)();
    const PromptTable& (*table)();
    test::Rows (*rows)();
    std::size_t tableSize;  // the interface's rows plus "voicemail/retrieve_menu"
};

std::ostream& operator<<(std::ostream& os, const Language& l) {
    return os << l.name;
}

class EmbeddedClipsTest : public testing::TestWithParam<Language> {};

TEST_P(EmbeddedClipsTest, holdsExactlyTheInterfaceRows) {
    const Language& language = GetParam();
    const test::Rows expected = language.rows();
    ASSERT_EQ(expected.size(), language.tableSize);
    test::Rows actual;
    for (const EmbeddedClip& clip : language.clips()) {
        actual.emplace_back(clip.id, clip.name);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(language.table().size(), language.tableSize) << "a clip failed to load";
    for (const auto& [id, name] : expected) {
        EXPECT_NE(language.table().find(name), nullptr) << id << " " << name;
    }
}

// Only "fmt " and "data"; 8000 Hz mono 16-bit; 0.1 to 20 s; not silent. The beep
// alone has the 18-byte "fmt " chunk with a zero extension size.
TEST_P(EmbeddedClipsTest, everyClipIsAPlainNarrowbandWave) {
    for (const EmbeddedClip& clip : GetParam().clips()) {
        SCOPED_TRACE(clip.name);
        const bool beep = std::strcmp(clip.name, "voicemail/beep") == 0;
        const unsigned char* w = clip.wave;
        ASSERT_GE(clip.size, 46u);
        EXPECT_EQ(std::memcmp(w, "RIFF", 4), 0);
        EXPECT_EQ(le32(w + 4), clip.size - 8);
        EXPECT_EQ(std::memcmp(w + 8, "WAVE", 4), 0);
        EXPECT_EQ(std::memcmp(w + 12, "fmt ", 4), 0);
        const std::uint32_t fmtSize = le32(w + 16);
        EXPECT_EQ(fmtSize, beep ? 18u : 16u);
        EXPECT_EQ(le16(w + 20), 1);      // PCM
        EXPECT_EQ(le16(w + 22), 1);      // mono
        EXPECT_EQ(le32(w + 24), 8000u);  // rate
        EXPECT_EQ(le32(w + 28), 16000u); // byte rate
        EXPECT_EQ(le16(w + 32), 2);      // block align
        EXPECT_EQ(le16(w + 34), 16);     // bits
        if (fmtSize == 18) {
            EXPECT_EQ(le16(w + 36), 0);
        }
        const std::size_t dataAt = 20 + fmtSize;
        EXPECT_EQ(std::memcmp(w + dataAt, "data", 4), 0);
        const std::uint32_t dataSize = le32(w + dataAt + 4);
        EXPECT_EQ(dataAt + 8 + dataSize, clip.size) << "chunks beyond data";
        if (beep) {
            EXPECT_EQ(dataSize, 9396u);
            EXPECT_EQ(clip.size, 9442u);
            EXPECT_EQ(dataAt + 8, 46u);
        }
        EXPECT_GE(dataSize, 1600u);
        EXPECT_LE(dataSize, 320000u);
        int peak = 0;
        for (std::size_t i = dataAt + 8; i + 1 < clip.size; i += 2) {
            peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(le16(w + i)))));
        }
        EXPECT_GT(peak, 8000) << "silent clip";

        PcmClip pcm;
        ASSERT_EQ(WaveReader::load({clip.wave, clip.size}, pcm), WaveResult::Ok);
        EXPECT_EQ(pcm.size(), dataSize);
        EXPECT_EQ(std::memcmp(pcm.bytes.data(), w + dataAt + 8, dataSize), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, EmbeddedClipsTest,
    testing::Values(Language{"english", englishClips, test::englishPrompts, test::expectedEnglishRows, 147},
                    Language{"mandarin", mandarinClips, test::mandarinPrompts,
                             test::expectedMandarinRows, 126}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmbeddedClipsTest, retrieveMenuHasItsNewIds) {
    auto idOf = [](std::span<const EmbeddedClip> clips) {
        for (const EmbeddedClip& clip : clips) {
            if (std::strcmp(clip.name, "voicemail/retrieve_menu") == 0) {
                return clip.id;
            }
        }
        return 0;
    };
    EXPECT_EQ(idOf(englishClips()), 253);
    EXPECT_EQ(idOf(mandarinClips()), 232);
}

struct SpokenCase {
    const char* name;
    const char* voice;
    const char* text;
    std::span<const EmbeddedClip> (*clips)();
};

std::ostream& operator<<(std::ostream& os, const SpokenCase& c) {
    return os << c.name;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SameTextSameBytes : public testing::TestWithParam<SpokenCase> {};

// The build's synthesis is reproducible: speaking a table's text again gives the very
// bytes the library embeds.
TEST_P(SameTextSameBytes, speakingAgainGivesTheEmbeddedClip) {
    const SpokenCase& c = GetParam();
    Vantrel::test::TempDir dir("voice-spoken");
    const std::string out = dir.file("again.wav");
    const std::string command = std::string("bash '") + VT_SYNTHESIZE + "' " + c.voice + " '" + c.text + "' '" +
                                VT_PROMPT_TOOL + "' '" + out + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string spoken = readBytes(out);
    const EmbeddedClip* embedded = nullptr;
    for (const EmbeddedClip& clip : c.clips()) {
        if (std::strcmp(clip.name, c.name) == 0) {
            embedded = &clip;
        }
    }
    ASSERT_NE(embedded, nullptr);
    ASSERT_EQ(spoken.size(), embedded->size);
    EXPECT_EQ(std::memcmp(spoken.data(), embedded->wave, embedded->size), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SameTextSameBytes,
    testing::Values(SpokenCase{"voicemail/bye", "en-us", "Goodbye.", englishClips},
                    SpokenCase{"voicemail/welcome", "cmn", "欢迎使用语音信箱。", mandarinClips}),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(name.find('/') + 1) + (info.param.clips == englishClips ? "English" : "Mandarin");
    });

}  // namespace
}  // namespace Vantrel::voiceprompts
