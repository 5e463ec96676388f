/*
 * Checks the text helpers of the call queue against fixed results: numbers turned into prompt
 * files, texts split at the at sign, error texts, enumeration names and names for files on disk.
 * The first two run as parameterized tests, where a table row holds the input and the expected
 * list. The others compare single calls, including values outside the known ones.
 */
#include "callqueue/QueueText.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace Vantrel::callqueue;

// One row: the number and the files expected for it, without the folder, which the test puts in
// front.
struct Spoken {
    std::uint32_t number;
    std::vector<std::string> files;
};

class NumberPrompts : public testing::TestWithParam<Spoken> {};

TEST_P(NumberPrompts, speakNumberByItsFiles)
{
    // The playlist is not empty at the start, so the test also shows that the prompts go behind
    // what is already waiting.
    std::deque<std::string> playlist{"first.wav"};
    appendNumberPrompts(playlist, GetParam().number, "p/");
    std::vector<std::string> expected{"first.wav"};
    for (const auto& file : GetParam().files) {
        expected.push_back("p/" + file);
    }
    EXPECT_EQ(std::vector<std::string>(playlist.begin(), playlist.end()), expected);
}

// A plus sign marks a tens file that is followed by a unit: 40 is 40.wav, but 47 is 40+.wav and
// 7.wav. Numbers such as 15 have a file of their own. Hundreds come first: 163 gives 1.wav,
// hundred.wav, 60+.wav, 3.wav, and a rest of zero adds nothing.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberPrompts,
                         testing::Values(Spoken{0, {"0.wav"}}, Spoken{15, {"15.wav"}}, Spoken{20, {"20.wav"}},
                                         Spoken{21, {"20+.wav", "1.wav"}}, Spoken{40, {"40.wav"}},
                                         Spoken{47, {"40+.wav", "7.wav"}}, Spoken{99, {"90+.wav", "9.wav"}},
                                         Spoken{100, {"1.wav", "hundred.wav"}},
                                         Spoken{115, {"1.wav", "hundred.wav", "15.wav"}},
                                         Spoken{200, {"2.wav", "hundred.wav"}},
                                         Spoken{163, {"1.wav", "hundred.wav", "60+.wav", "3.wav"}}));

TEST(NumberPrompts, defaultFolderIsThePromptFolder)
{
    std::deque<std::string> playlist;
    appendNumberPrompts(playlist, 3);
    EXPECT_EQ(playlist.front(), "../data/callqueue/3.wav");
}

// One row: text may be null, and length is the most characters that may be read from it.
struct Split {
    const char* text;
    std::uint32_t length;
    std::vector<std::string> parts;
};

class SplitAtSign : public testing::TestWithParam<Split> {};

TEST_P(SplitAtSign, givesTheParts)
{
    EXPECT_EQ(splitAtSign(GetParam().text, GetParam().length), GetParam().parts);
}

// Reading ends at the length or at the closing null, whichever comes first: a length of 100 is
// fine for a short text, and a@b@c cut to 3 gives a and b. An empty text still gives one empty
// part, while a null text or a length of 0 gives no parts.
INSTANTIATE_TEST_SUITE_P(Texts, SplitAtSign,
                         testing::Values(Split{"100@example.com", 100, {"100", "example.com"}},
                                         Split{"100@", 100, {"100", ""}}, Split{"100", 100, {"100"}},
                                         Split{"", 10, {""}}, Split{"a@b@c", 5, {"a", "b", "c"}},
                                         Split{"a@b@c", 3, {"a", "b"}}, Split{nullptr, 5, {}},
                                         Split{"a@b", 0, {}}));

TEST(QueueText, errorTextsAreCompactObjects)
{
    EXPECT_EQ(makeErrorText(kErrParameter), R"({"err_code":1040001,"msg":"Parameter incorrect"})");
    EXPECT_EQ(makeErrorText(kErrPermission), R"({"err_code":1043001,"msg":"Permission denied"})");
    EXPECT_EQ(makeErrorText(kErrExists), R"({"err_code":1044001,"msg":"Already exists"})");
    EXPECT_EQ(makeErrorText(kErrExtension), R"({"err_code":7044001,"msg":"Call queue Extension incorrect"})");
    EXPECT_EQ(makeErrorText(kErrInternal), R"({"err_code":1050001,"msg":"Internal server error"})");
    // A code without a text gives an empty string rather than an object.
    EXPECT_EQ(makeErrorText(1), "");
}

TEST(QueueText, enumerationNamesBothWays)
{
    EXPECT_EQ(ringStrategyFromText("PAGING/INTERCOM"), 5);
    EXPECT_EQ(ringStrategyFromText("ring_simultaneously"), 0) << "case matters";
    // 6 and 9 lie outside the named values and give an empty name.
    EXPECT_EQ(ringStrategyText(6), "");
    EXPECT_EQ(noAnswerActionFromText("CONNECT_TO_CALL_QUEUE"), 8);
    EXPECT_EQ(noAnswerActionText(7), "REPEAT");
    EXPECT_EQ(noAnswerActionText(9), "");
}

TEST(QueueText, diskNamesAreNewGuidsWithTheNamesExtension)
{
    // The form of a random GUID, version 4: the third group starts with 4 and the fourth with 8,
    // 9, A or B.
    const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string a = makeDiskName("hold.wav");
    const std::string b = makeDiskName("hold.wav");
    EXPECT_NE(a, b);
    // The GUID takes 36 characters, so substr(36) below is what was kept of the given name.
    EXPECT_TRUE(std::regex_match(a.substr(0, 36), guid)) << a;
    EXPECT_EQ(a.substr(36), ".wav");
    // The extension starts at the first dot, not the last.
    EXPECT_EQ(makeDiskName("a.b.wav").substr(36), ".b.wav");
    EXPECT_EQ(makeDiskName("noext").size(), 36U);
    // The kept part must not bring a slash into the disk name, or the name would point into
    // another folder.
    EXPECT_EQ(makeDiskName("x./../../etc/passwd").find('/'), std::string::npos);
}

} // namespace
