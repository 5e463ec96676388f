#include "restgateway/GatewayUtil.hpp"

#include "sip/message/Uri.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace Vantrel {
namespace {

TEST(GatewayCreateUuid, hasGuidShapeAndDiffers)
{
    const std::string a = createUuid();
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], '-');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
    EXPECT_NE(a, createUuid());
}

struct SplitCase {
    std::string text;
    std::string separators;
    std::vector<std::string> pieces;
};

std::ostream& operator<<(std::ostream& os, const SplitCase& c) { return os << '"' << c.text << "\" / " << c.separators; }

class GatewaySplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(GatewaySplitTable, dropsEmptyPieces) { EXPECT_EQ(splitString(GetParam().text, GetParam().separators), GetParam().pieces); }

INSTANTIATE_TEST_SUITE_P(Rows, GatewaySplitTable,
                         ::testing::Values(SplitCase{",a,,b,", ",", {"a", "b"}}, SplitCase{"", ",", {}},
                                           SplitCase{"a;b,c", ",;", {"a", "b", "c"}},
                                           SplitCase{"abc", "", {"abc"}}, SplitCase{",,,", ",", {}}));

TEST(GatewayFormatUptime, writesDaysHoursMinutesSecondsEitherWay)
{
    std::string out;
    formatUptime(100, 100 + 90061, out);
    EXPECT_EQ(out, "1 D 1 H 1 M 1 S");
    formatUptime(100 + 90061, 100, out);
    EXPECT_EQ(out, "1 D 1 H 1 M 1 S");
}

TEST(GatewayFileSize, keepsPosition)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("hello world", file);
    std::fseek(file, 3, SEEK_SET);
    EXPECT_EQ(fileSize(file), 11);
    EXPECT_EQ(std::ftell(file), 3);
    std::fclose(file);
    EXPECT_EQ(fileSize(nullptr), 0);
}

struct SipNameCase {
    std::string text;
    bool accepted;
    std::string user;
    std::string host;
    std::uint16_t port = 0;
};

std::ostream& operator<<(std::ostream& os, const SipNameCase& c) { return os << '"' << c.text << '"'; }

class GatewayCheckSipUri : public ::testing::TestWithParam<SipNameCase> {};

TEST_P(GatewayCheckSipUri, splitsUserAndHostOrRefuses)
{
    const auto& c = GetParam();
    sip::Uri uri;
    uri.user = "untouched";
    ASSERT_EQ(checkSipUri(c.text, uri), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(uri.user, "untouched") << "a refused text leaves the output alone";
        return;
    }
    EXPECT_EQ(uri.scheme, "sip");
    EXPECT_EQ(uri.user, c.user);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayCheckSipUri,
    ::testing::Values(SipNameCase{"1001@example.com", true, "1001", "example.com"},
                      SipNameCase{"sip:1001@example.com", true, "1001", "example.com"},
                      SipNameCase{"1001@example.com:5070", true, "1001", "example.com", 5070},
                      SipNameCase{"1001@[::1]", true, "1001", "[::1]"},
                      SipNameCase{"1001", true, "1001", ""}, SipNameCase{"1001@", true, "1001", ""},
                      SipNameCase{"sip:1001", true, "1001", ""},
                      SipNameCase{"1001@sip:example.com", false, "", ""}, SipNameCase{"<sip:1001@example.com>", false, "", ""},
                      SipNameCase{"10 01@example.com", false, "", ""}, SipNameCase{"1001@exa mple.com", false, "", ""},
                      SipNameCase{"1001@example.com:port", false, "", ""}, SipNameCase{"1001@;transport=tcp", false, "", ""},
                      SipNameCase{"@example.com", false, "", ""}, SipNameCase{"", false, "", ""},
                      SipNameCase{"1001@example.com>", false, "", ""}));

} // namespace
} // namespace Vantrel

namespace Vantrel {
namespace {

struct DecimalCase {
    const char* name;
    double value;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const DecimalCase& c)
{
    return out << c.name;
}

class GatewayDecimal5 : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(GatewayDecimal5, roundsToFiveDigitsAndDropsTrailingZeros)
{
    EXPECT_EQ(formatDecimal5(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, GatewayDecimal5,
                         ::testing::Values(DecimalCase{"whole", 12, "12.0"}, DecimalCase{"zero", 0, "0.0"},
                                           DecimalCase{"half", 2.5, "2.5"}, DecimalCase{"pi", 3.141592, "3.14159"},
                                           DecimalCase{"roundsUp", 0.123456, "0.12346"},
                                           DecimalCase{"negative", -2.5, "-2.5"},
                                           DecimalCase{"tinyNegative", -0.000001, "0.0"},
                                           DecimalCase{"carry", 1.999999, "2.0"},
                                           DecimalCase{"hundred", 100, "100.0"},
                                           DecimalCase{"smallestDigit", 0.00001, "0.00001"},
                                           DecimalCase{"tenths", 0.10000, "0.1"},
                                           DecimalCase{"sixtyFourChars", 1e57,
                                                       "1000000000000000048346692115553659057528394845890514255872.0"},
                                           DecimalCase{"huge", 1e70,
                                                       "1000000000000000072531436381529235126158374409646521955518210155"
                                                       "4790400.0"},
                                           DecimalCase{"negativeHuge", -1e70,
                                                       "-100000000000000007253143638152923512615837440964652195551821015"
                                                       "54790400.0"},
                                           DecimalCase{"largest", 1.7976931348623157e308,
                                                       "1797693134862315708145274237317043567980705675258449965989174768"
                                                       "0315726078002853876058955863276687817154045895351438246423432132"
                                                       "6889464182768467546703537516986049910576551282076245490090389328"
                                                       "9440758685084551339423045832369032229481658085593321233482747978"
                                                       "26204144723168738177180919299881250404026184124858368.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
