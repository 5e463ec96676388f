#include <gtest/gtest.h>

#include <ostream>

#include "voiceprompts/tests/QueueRecorder.hpp"
#include "voiceprompts/tests/Voices.hpp"

namespace Vantrel::voiceprompts {
namespace {

using test::bytesOf;
using test::englishPrompts;
using test::englishRules;
using test::mandarinPrompts;
using test::mandarinRules;
using test::recordQueue;

struct TextCase {
    const char* label;
    const char* text;
    PromptNames names;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << c.label;
}

class TelephoneNumberTest : public testing::TestWithParam<TextCase> {};

// Both libraries share the rule; the bytes follow each library's own table.
TEST_P(TelephoneNumberTest, queuesFromAndEachSpokenCharacter) {
    for (const auto* voice : {&englishPrompts(), &mandarinPrompts()}) {
        const auto queued = recordQueue(*voice, englishRules(),
                                        [&](Lang& lang) { lang.telephoneNumber(GetParam().text); });
        EXPECT_EQ(queued.names, GetParam().names);
        EXPECT_EQ(queued.bytes, bytesOf(*voice, GetParam().names));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, TelephoneNumberTest,
    testing::Values(
        TextCase{"plusDigitsAndCapitals", "+1-800 AB",
                 {"voicemail/from", "ascii/43", "digit/1", "digit/8", "digit/0", "digit/0",
                  "ascii/97", "ascii/98"}},
        TextCase{"empty", "", {"voicemail/from"}},
        TextCase{"null", nullptr, {"voicemail/from"}},
        TextCase{"keysAndPunctuationSkipped", "*#12.(3)", {"voicemail/from", "digit/1", "digit/2",
                                                           "digit/3"}},
        TextCase{"sipUser", "Bob9", {"voicemail/from", "ascii/98", "ascii/111", "ascii/98",
                                     "digit/9"}},
        TextCase{"highBytesSkipped", "\xE5\x8F\xB7" "7", {"voicemail/from", "digit/7"}}));

class IteratedDigitalSequenceTest : public testing::TestWithParam<TextCase> {};

TEST_P(IteratedDigitalSequenceTest, queuesDigitPromptPerCharacter) {
    const auto queued = recordQueue(englishPrompts(), englishRules(), [&](Lang& lang) {
        lang.iteratedDigitalSequence(GetParam().text);
    });
    EXPECT_EQ(queued.names, GetParam().names);
    EXPECT_EQ(queued.bytes, bytesOf(englishPrompts(), GetParam().names));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, IteratedDigitalSequenceTest,
    testing::Values(TextCase{"year", "2017", {"digit/2", "digit/0", "digit/1", "digit/7"}},
                    // Names the table lacks are asked for but add no audio.
                    TextCase{"lettersHaveNoPrompt", "1a#", {"digit/1", "digit/a", "digit/#"}},
                    TextCase{"empty", "", {}}, TextCase{"null", nullptr, {}}));

TEST(LangTest, sentenceFindsBuiltInOrCustomOnly) {
    const PcmClip* bye = englishPrompts().find("voicemail/bye");
    ASSERT_NE(bye, nullptr);
    Lang lang(englishPrompts(), englishRules(), 1u << 20);
    EXPECT_EQ(lang.sentence("voicemail/bye", true), 0);
    EXPECT_EQ(lang.buffer().size(), bye->size());
    EXPECT_EQ(lang.sentence("voicemail/no_such_prompt", true), -1);
    EXPECT_EQ(lang.sentence("voicemail/bye", false), -1);
    EXPECT_EQ(lang.sentence(nullptr, true), -1);
    EXPECT_EQ(lang.buffer().size(), bye->size());
}

TEST(LangTest, unknownZoneKeepsTheZoneInForce) {
    Lang lang(mandarinPrompts(), mandarinRules(), 1u << 16);
    EXPECT_EQ(lang.calendar().zoneId(), "GMT");
    ASSERT_EQ(lang.setTimeZone("China Standard Time"), VoiceResult::Ok);
    EXPECT_EQ(lang.calendar().zoneId(), "Asia/Shanghai");
    for (const char* bad : {"Mars Standard Time", "Mars/Olympus", "", "china standard time"}) {
        EXPECT_EQ(lang.setTimeZone(bad), VoiceResult::UnknownZone) << bad;
    }
    EXPECT_EQ(lang.setTimeZone(nullptr), VoiceResult::UnknownZone);
    EXPECT_EQ(lang.calendar().zoneId(), "Asia/Shanghai");
    CalendarFields fields;
    ASSERT_TRUE(lang.calendar().breakDown(1496930700, fields));
    EXPECT_EQ(fields.hour, 22);
    EXPECT_EQ(fields.weekday, 5);
}

TEST(LangTest, momentsOutsideTheCalendarQueueNothing) {
    for (const std::int64_t time : {INT64_MAX, INT64_MIN}) {
        const auto queued = recordQueue(englishPrompts(), englishRules(),
                                        [&](Lang& lang) { lang.dateTime(time, true, true, true); });
        EXPECT_TRUE(queued.names.empty());
        EXPECT_EQ(queued.bytes, 0u);
    }
}

}  // namespace
}  // namespace Vantrel::voiceprompts
