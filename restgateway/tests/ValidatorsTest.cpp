#include "restgateway/EnumNames.hpp"
#include "restgateway/Validators.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace Vantrel {
namespace {

struct ValidatorCase {
    const char* validator;
    std::string input;
    bool expected;
};

std::ostream& operator<<(std::ostream& os, const ValidatorCase& c)
{
    return os << c.validator << "(\"" << c.input << "\") -> " << std::boolalpha << c.expected;
}

bool run(const ValidatorCase& c)
{
    const std::string v = c.validator;
    if (v == "ip")
        return isValidIpAddress(c.input, false);
    if (v == "ipOrEmpty")
        return isValidIpAddress(c.input, true);
    if (v == "strong")
        return isStrongPassword(c.input);
    if (v == "digits16")
        return isDigits16(c.input);
    if (v == "url")
        return isValidUrl(c.input);
    if (v == "domain")
        return isValidDomain(c.input);
    if (v == "account")
        return isValidAccountName(c.input);
    if (v == "name")
        return isValidName(c.input);
    const auto dash = c.input.find('-');
    return isValidTimeRange(c.input.substr(0, dash), dash == std::string::npos ? "" : c.input.substr(dash + 1));
}

class GatewayValidatorTable : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(GatewayValidatorTable, answers) { EXPECT_EQ(run(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayValidatorTable,
    ::testing::Values(
        ValidatorCase{"ip", "0.0.0.0", false}, ValidatorCase{"ip", "255.255.255.255", false},
        ValidatorCase{"ip", "0.0.0.1", true}, ValidatorCase{"ip", "::", true}, ValidatorCase{"ip", "::1", true},
        ValidatorCase{"ip", "192.168.1.300", false}, ValidatorCase{"ip", "", false},
        ValidatorCase{"ipOrEmpty", "", true}, ValidatorCase{"ip", "host.example.com", false},
        ValidatorCase{"strong", "aA1!x", false}, ValidatorCase{"strong", "abc123", false},
        ValidatorCase{"strong", "abC123", true}, ValidatorCase{"strong", "abcde\xC3\xA9", false},
        ValidatorCase{"strong", "abcd1\xC3\xA9", true}, ValidatorCase{"digits16", "", true},
        ValidatorCase{"digits16", "1234567890123456", true}, ValidatorCase{"digits16", "12345678901234567", false},
        ValidatorCase{"digits16", "+1", false}, ValidatorCase{"url", "example.com/cdr", false},
        ValidatorCase{"url", "http://localhost:8080/cdr", true}, ValidatorCase{"url", "HTTP://localhost", false},
        ValidatorCase{"url", "https://cdr.example.com/push?x=1", true},
        ValidatorCase{"url", "ftp://10.0.0.1:21:22/a", true}, ValidatorCase{"domain", "sip.example.com", true},
        ValidatorCase{"domain", "Sip.example.com", false}, ValidatorCase{"domain", "example.c0m", false},
        ValidatorCase{"domain", "abc", false}, ValidatorCase{"domain", "abcdefg", false},
        ValidatorCase{"domain", "a-b.example.org", true},
        ValidatorCase{"domain", "localhost", false}, ValidatorCase{"domain", "abcd", false},
        ValidatorCase{"domain", "ab_cd", false}, ValidatorCase{"domain", "pbx-1.example.com", true},
        ValidatorCase{"domain", std::string(63, 'a') + ".com", true},
        ValidatorCase{"domain", std::string(64, 'a') + ".com", false},
        ValidatorCase{"domain", std::string(61, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                    std::string(59, 'd') + ".com", true},
        ValidatorCase{"domain", std::string(62, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                    std::string(59, 'd') + ".com", false},
        ValidatorCase{"account", "ab", false}, ValidatorCase{"account", "abc", true},
        ValidatorCase{"account", std::string(64, 'a'), true}, ValidatorCase{"account", std::string(65, 'a'), false},
        ValidatorCase{"account", "ab-c", false}, ValidatorCase{"name", "-", true},
        ValidatorCase{"name", "tenant_1-a", true}, ValidatorCase{"name", "", false},
        ValidatorCase{"name", "a b", false}, ValidatorCase{"name", std::string(65, 'x'), false},
        ValidatorCase{"range", "08:00-17:30", true}, ValidatorCase{"range", "17:30-08:00", false},
        ValidatorCase{"range", "9:00-9:00", true}, ValidatorCase{"range", "08:00-24:00", true},
        ValidatorCase{"range", "08:00-25:00", false}, ValidatorCase{"range", "8:0-9:0", true},
        ValidatorCase{"range", "08:ab-09:00", false}, ValidatorCase{"range", "-", true},
        ValidatorCase{"range", "0800-0900", false}, ValidatorCase{"range", "-1:00-08:00", false},
        ValidatorCase{"range", "08:60-09:00", false}));

TEST(GatewayOfficeHours, daysMustBeClosedOrValidRanges)
{
    OfficeHoursTexts days{};
    EXPECT_TRUE(isValidOfficeHours(days));
    days[0] = "08:00";
    EXPECT_FALSE(isValidOfficeHours(days)) << "a start without an end";
    days[1] = "17:00";
    EXPECT_TRUE(isValidOfficeHours(days));
    days[13] = "17:00:0";
    days[12] = "08:00";
    EXPECT_FALSE(isValidOfficeHours(days)) << "a time of seven characters";
    days[13] = "07:00";
    EXPECT_FALSE(isValidOfficeHours(days)) << "end before start on Sunday";
}

struct EnumCase {
    const char* table;
    std::string name;
    std::uint16_t code;
};

std::ostream& operator<<(std::ostream& os, const EnumCase& c) { return os << c.table << ":" << c.name; }

class GatewayEnumTable : public ::testing::TestWithParam<EnumCase> {};

TEST_P(GatewayEnumTable, parsesNameIgnoringCase)
{
    const EnumCase& c = GetParam();
    const std::string t = c.table;
    std::uint16_t code = 0;
    if (t == "inbound")
        code = parseInboundForwardAction(c.name);
    else if (t == "rule")
        code = parseRuleForwardAction(c.name);
    else if (t == "ivr")
        code = parseIvrKeyAction(c.name);
    else if (t == "ring")
        code = parseRingStrategy(c.name);
    else
        code = parseVideoResolution(c.name);
    EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayEnumTable,
    ::testing::Values(EnumCase{"inbound", "connect_to_call_queue", 8}, EnumCase{"inbound", "END_CALL", 6},
                      EnumCase{"inbound", "nonsense", 1}, EnumCase{"rule", "FORWARD_TO_EXTERNAL_NUMBER", 6},
                      EnumCase{"rule", "connect_to_extension", 2}, EnumCase{"rule", "CONNECT_TO_EXTENSIO", 1},
                      EnumCase{"ivr", "Repeat", 7}, EnumCase{"ivr", "VOICE_MAIL_FOR_EXTENSION", 5},
                      EnumCase{"ring", "cyclic_hunt", 3}, EnumCase{"ring", "paging/intercom", 5},
                      EnumCase{"ring", "", 1}, EnumCase{"video", "1080p", 8}, EnumCase{"video", "4K", 2}));

TEST(GatewayEnumNames, codesWithoutNameFallBack)
{
    EXPECT_STREQ(inboundForwardActionName(2), "CONNECT_TO_ANOTHER_EXTENSION");
    EXPECT_STREQ(inboundForwardActionName(0), "END_CALL");
    EXPECT_STREQ(inboundForwardActionName(9), "END_CALL");
    EXPECT_STREQ(ruleForwardActionName(7), "CONNECT_TO_CALL_QUEUE");
    EXPECT_STREQ(ruleForwardActionName(8), "END_CALL");
    EXPECT_STREQ(ivrKeyActionName(8), "CONNECT_TO_CALL_QUEUE");
    EXPECT_STREQ(ringStrategyName(4), "LEAST_WORKED_HUNT");
    EXPECT_STREQ(ringStrategyName(6), "RING_SIMULTANEOUSLY");
    for (std::uint16_t code = 1; code <= 7; ++code)
        EXPECT_EQ(parseRuleForwardAction(ruleForwardActionName(code)), code);
}

} // namespace
} // namespace Vantrel
