/*
 * Checks the SMTP text helpers without a connection: assembling replies from partial reads,
 * finding keywords and the size limit in an EHLO reply, and preparing bodies, headers, addresses,
 * attachment names and dates for sending. The first four groups are table-driven: a struct holds
 * input and expected result, one parameterized test makes the comparison, and a list of cases
 * feeds it. The remaining tests stand alone, and the tests share no state.
 */
#include "common/crypto/Base64.hpp"
#include "common/smtp/SmtpError.hpp"
#include "common/smtp/SmtpText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <vector>

namespace {

using Vantrel::smtp::ReplyCollector;

// When complete is false, the test ignores code and expects 0 instead.
struct ReplyCase {
    const char* name;
    std::vector<std::string> reads;
    bool complete;
    int code;
    std::string rest;  // what the next reply starts with
};

// GoogleTest prints parameters with this operator, so a failure shows the case name instead of the
// raw fields.
std::ostream& operator<<(std::ostream& os, const ReplyCase& c)
{
    return os << c.name;
}

class ReplyAssembly : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyAssembly, findsTheFinalLine)
{
    const ReplyCase& c = GetParam();
    ReplyCollector r;
    for (const std::string& piece : c.reads) {
        r.append(piece);
    }
    EXPECT_EQ(r.complete(), c.complete);
    EXPECT_EQ(r.code(), c.complete ? c.code : 0);
    // next() drops the current reply and keeps what followed it. An unfinished reply is dropped as
    // well: "250 OK" without a line end leaves "".
    r.next();
    EXPECT_EQ(r.text(), c.rest);
}

// A reply ends at a terminated line whose three digits are not followed by a hyphen. In
// finalLineSplitMidLine the reads "25", "0 O" and "K" join to "250 OK", so neither the code nor
// the line end may be judged per read. A line without a code, such as "hello", is passed over.
INSTANTIATE_TEST_SUITE_P(Reads, ReplyAssembly, testing::Values(
    ReplyCase{"oneLine", {"220 ready\r\n"}, true, 220, ""},
    ReplyCase{"bareCode", {"250\r\n"}, true, 250, ""},
    ReplyCase{"multiLineInTwoReads", {"250-mail.example\r\n250-AUTH LOGIN\r\n", "250 HELP\r\n"}, true, 250, ""},
    ReplyCase{"finalLineSplitMidLine", {"250-a\r\n25", "0 O", "K\r\n"}, true, 250, ""},
    ReplyCase{"finalLineWithoutEnd", {"250 OK"}, false, 0, ""},
    ReplyCase{"continuationOnly", {"250-a\r\n250-b\r\n"}, false, 0, ""},
    ReplyCase{"bareLineFeeds", {"334 VXNlcm5hbWU6\n"}, true, 334, ""},
    ReplyCase{"bytesAfterTheReplyAreKept", {"235 ok\r\n221 bye\r\n"}, true, 235, "221 bye\r\n"},
    ReplyCase{"notACodeLine", {"hello\r\n", "554 go away\r\n"}, true, 554, ""}));

struct KeywordCase {
    const char* reply;
    const char* keyword;
    bool found;
};

std::ostream& operator<<(std::ostream& os, const KeywordCase& c)
{
    return os << c.keyword << " in " << testing::PrintToString(std::string(c.reply));
}

class Keyword : public testing::TestWithParam<KeywordCase> {};

TEST_P(Keyword, matchesWholeWordsAfterTheStart)
{
    EXPECT_EQ(Vantrel::smtp::hasKeyword(GetParam().reply, GetParam().keyword), GetParam().found);
}

// Spaces, hyphens, "=" and line ends separate words, and case is ignored. That is why "MD5" is
// found inside "CRAM-MD5", while "AUTH" is not found in "AUTHX". A keyword at the very first byte
// of the reply does not count, since there it has no separator before it.
INSTANTIATE_TEST_SUITE_P(Replies, Keyword, testing::Values(
    KeywordCase{"250-mx\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n", "AUTH", true},
    KeywordCase{"250-mx\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n", "PLAIN", true},
    KeywordCase{"250-mx\r\n250-AUTH=LOGIN\r\n250 OK\r\n", "LOGIN", true},
    KeywordCase{"250-mx\r\n250-auth login\r\n250 OK\r\n", "LOGIN", true},
    KeywordCase{"250-mx\r\n250-AUTH XOAUTH2\r\n250 OK\r\n", "LOGIN", false},
    KeywordCase{"250-mx\r\n250-STARTTLS\r\n250 OK\r\n", "STARTTLS", true},
    KeywordCase{"250-mx\r\n250-XSTARTTLS\r\n250 OK\r\n", "STARTTLS", false},
    KeywordCase{"250-mx\r\n250-AUTHX LOGIN\r\n250 OK\r\n", "AUTH", false},
    KeywordCase{"AUTH LOGIN\r\n", "AUTH", false},
    KeywordCase{"250-mx\r\n250-AUTH CRAM-MD5\r\n", "CRAM-MD5", true},
    KeywordCase{"250-mx\r\n250-AUTH CRAM-MD5\r\n", "MD5", true},
    KeywordCase{"250-mx\r\n250 AUTH DIGEST-MD5", "DIGEST-MD5", true}));

// The limit has two distinct empty results: nullopt when SIZE is not announced, and 0 when it is
// announced without a usable number.
struct SizeCase {
    const char* name;
    const char* reply;
    std::optional<std::uint64_t> limit;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c)
{
    return os << c.name;
}

class DeclaredSize : public testing::TestWithParam<SizeCase> {};

TEST_P(DeclaredSize, readFromTheEhloReply)
{
    EXPECT_EQ(Vantrel::smtp::declaredSize(GetParam().reply), GetParam().limit);
}

// SIZE counts only as the first word after the code, so "X-LIMITS SIZE 10" yields nullopt. The
// overlarge value has 23 digits, more than 64 bits can hold, and gives 0 rather than a wrapped
// number.
INSTANTIATE_TEST_SUITE_P(Replies, DeclaredSize, testing::Values(
    SizeCase{"limit", "250-mx\r\n250-SIZE 33554432\r\n250 HELP\r\n", 33554432},
    SizeCase{"lastLineInLowerCase", "250-mx\r\n250 size 1000\r\n", 1000},
    SizeCase{"noNumberNoLimit", "250-mx\r\n250-SIZE\r\n250 OK\r\n", 0},
    SizeCase{"zeroNoLimit", "250-mx\r\n250 SIZE 0\r\n", 0},
    SizeCase{"unreadableNoLimit", "250-mx\r\n250 SIZE 12x\r\n", 0},
    SizeCase{"overlargeNoLimit", "250-mx\r\n250 SIZE 99999999999999999999999\r\n", 0},
    SizeCase{"notDeclared", "250-mx\r\n250-AUTH LOGIN\r\n250 OK\r\n", std::nullopt},
    SizeCase{"otherKeyword", "250-mx\r\n250-SIZES 10\r\n250 OK\r\n", std::nullopt},
    SizeCase{"onlyAsAParameter", "250-mx\r\n250-X-LIMITS SIZE 10\r\n250 OK\r\n", std::nullopt}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

struct BodyCase {
    const char* line;
    const char* sent;
};

std::ostream& operator<<(std::ostream& os, const BodyCase& c)
{
    return os << testing::PrintToString(std::string(c.line));
}

class BodyText : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyText, dotStuffedWithCrLfLineEnds)
{
    EXPECT_EQ(Vantrel::smtp::bodyLines(GetParam().line), GetParam().sent);
}

// CRLF, a lone CR and a lone LF each end one line, and a line that begins with a dot gets one
// more, so "..b" becomes "...b". The text after the last break is a line too, even when empty:
// "x\r.\r" gives "x", ".." and an empty line.
INSTANTIATE_TEST_SUITE_P(Lines, BodyText, testing::Values(
    BodyCase{"hello", "hello\r\n"},
    BodyCase{".", "..\r\n"},
    BodyCase{"a\r\n.\r\nb", "a\r\n..\r\nb\r\n"},
    BodyCase{".a\r\n..b", "..a\r\n...b\r\n"},
    BodyCase{"a.b", "a.b\r\n"},
    BodyCase{"x\n.\ny", "x\r\n..\r\ny\r\n"},
    BodyCase{"x\r.\r", "x\r\n..\r\n\r\n"},
    BodyCase{"tab\there", "tab\there\r\n"},
    BodyCase{"", "\r\n"}));

TEST(SmtpText, headerValuesCannotStartNewLines)
{
    // CR and LF are each replaced by a space, hence the two spaces before "Bcc".
    EXPECT_EQ(Vantrel::smtp::headerValue("Hi\r\nBcc: victim@example.com"), "Hi  Bcc: victim@example.com");
    EXPECT_TRUE(Vantrel::smtp::isSafeAddress("user@example.com"));
    EXPECT_FALSE(Vantrel::smtp::isSafeAddress("user@example.com>\r\nRCPT TO:<other@example.com"));
    // The explicit length keeps the NUL inside the string; built from the literal alone it would
    // end after "a".
    EXPECT_FALSE(Vantrel::smtp::isSafeAddress(std::string("a\0b", 3)));
}

// RFC 2047: ASCII stays as it is; other text becomes encoded words of at most 75
// characters, each holding whole UTF-8 characters, on folded lines.
TEST(SmtpText, nonAsciiHeaderTextBecomesEncodedWords)
{
    EXPECT_EQ(Vantrel::smtp::headerText("Vantrel PBX"), "Vantrel PBX");
    EXPECT_EQ(Vantrel::smtp::headerText("Hi\r\nBcc: x"), "Hi  Bcc: x");
    EXPECT_EQ(Vantrel::smtp::headerText("Zo\xc3\xab"), "=?UTF-8?B?Wm/Dqw==?=");

    std::string text;
    // Each round adds 7 bytes, 140 in total. A word of 75 characters has 63 left for base64, which
    // is at most 45 bytes, so the text needs at least four words.
    for (int i = 0; i < 20; ++i) {
        text += "\xe9\x80\x9a\xe8\xaf\x9d ";  // 通话, three bytes each
    }
    const std::string folded = Vantrel::smtp::headerText(text);
    std::string decoded;
    std::size_t words = 0;
    // Takes one folded line at a time. The 3 added to end skips CR, LF and the space that begins a
    // continuation line.
    for (std::size_t at = 0; at < folded.size();) {
        std::size_t end = folded.find("\r\n ", at);
        end = end == std::string::npos ? folded.size() : end;
        const std::string word = folded.substr(at, end - at);
        ASSERT_LE(word.size(), 75u) << folded;
        ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
        // The prefix "=?UTF-8?B?" takes 10 characters and "?=" takes 2, so 12 come off the length.
        const auto bytes = Vantrel::base64DecodeStrict(word.substr(10, word.size() - 12));
        ASSERT_TRUE(bytes) << word;
        ASSERT_FALSE(bytes->empty());
        // UTF-8 continuation bytes have the top bits 10, so a first byte matching 0x80 under this
        // mask would mean a split character.
        EXPECT_NE(static_cast<unsigned char>(bytes->front()) & 0xC0, 0x80) << "a word starts inside a character";
        decoded += *bytes;
        ++words;
        at = end == folded.size() ? end : end + 3;
    }
    EXPECT_GT(words, 1u);
    EXPECT_EQ(decoded, text);
}

TEST(SmtpText, attachmentNameIsTheLastPathPart)
{
    // Backslash and slash both count as separators, whatever platform the test runs on.
    EXPECT_EQ(Vantrel::smtp::attachmentName("C:\\reports\\2026\\calls.csv"), "calls.csv");
    EXPECT_EQ(Vantrel::smtp::attachmentName("../data/export/calls.csv"), "calls.csv");
    EXPECT_EQ(Vantrel::smtp::attachmentName("calls.csv"), "calls.csv");
    EXPECT_EQ(Vantrel::smtp::encodedWord("r\xc3\xa9sum\xc3\xa9.txt"), "=?UTF-8?B?csOpc3Vtw6kudHh0?=");
}

TEST(SmtpText, dateHasWeekdayAndZone)
{
    // Time 0 is Thursday, 1 January 1970 in UTC but still Wednesday, 31 December 1969 in zones
    // west of it, so the pattern accepts both.
    const std::string date = Vantrel::smtp::mailDate(0);
    EXPECT_TRUE(std::regex_match(date, std::regex(R"((Wed|Thu), \d{1,2} (Dec|Jan) 19(69|70) \d\d:\d\d:\d\d [+-]\d{4})")))
        << date;
}

// Debian's /etc/services names port 25 "smtp" with the alias "mail".
TEST(SmtpText, portZeroMeansTheMailService)
{
    EXPECT_EQ(Vantrel::smtp::defaultPort(), 25);
}

TEST(SmtpError, textsOfCodes)
{
    // Code 0 gives an empty text, while codes without an entry, such as 109, share one fallback
    // text.
    EXPECT_EQ(Vantrel::smtpErrorText(0), "");
    EXPECT_EQ(Vantrel::smtpErrorText(417), "AUTH LOGIN is not supported by the server");
    EXPECT_EQ(Vantrel::smtpErrorText(402), "Server not responding");
    EXPECT_EQ(Vantrel::smtpErrorText(109), "Undefined error id");
    EXPECT_EQ(Vantrel::smtpErrorText(403), "Undefined error id");
    EXPECT_EQ(Vantrel::smtpErrorText(203), "Undefined at least one reciepent");
}

}  // namespace
