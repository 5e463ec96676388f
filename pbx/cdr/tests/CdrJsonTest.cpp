/*
 * Checks the JSON body built for a call record and the text helpers for decimals, times and
 * objects. Whole bodies are compared byte for byte with stored files, so key order, spacing and
 * escaping all count. The helpers are tested with small tables and literal texts.
 */
#include "pbx/cdr/CdrJson.hpp"
#include "pbx/cdr/JsonText.hpp"
#include "VtTestPaths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace VantPBX {
namespace {

// Reads in binary mode so that no byte is changed on the way. A file that cannot be opened gives
// an empty string, which then shows up as a mismatch in the comparison.
std::string golden(const std::string& name)
{
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/pbx/cdr/tests/data/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The arguments are positional: three times (add, answer, end), then two durations in seconds
// (talk, ring). An answer time of 0 marks a target that did not answer.
Vantrel::CdrTargetRecord target(std::string destination, std::uint16_t status, std::uint16_t endReason,
                                std::int32_t failCode, std::int64_t add, std::int64_t answer, std::int64_t end,
                                std::int32_t talk, std::int32_t ring)
{
    Vantrel::CdrTargetRecord t;
    t.destination = std::move(destination);
    t.status = status;
    t.endReason = endReason;
    t.failCode = failCode;
    t.addTime = add;
    t.answerTime = answer;
    t.endTime = end;
    t.duration = talk;
    t.ringTime = ring;
    return t;
}

// The golden bodies were written by another JSON serialiser set to json11's layout.
TEST(CdrJson, AnsweredCallWithTargetsMatchesTheGoldenBodyByteForByte)
{
    Vantrel::CdrDetailRecord row;
    row.callId = "a84b4c76e66710@pc33";
    row.caller = "101";
    row.callerDomain = "t1.test";
    row.callee = "102";
    row.calleeDomain = "t1.test";
    row.direction = "inbound2outbound";
    row.trunkName = "trunk-a";
    // The times agree with the durations below: 5 s of ringing up to the answer, then 60 s of
    // talk.
    row.startTime = 1781000000;
    row.answerTime = 1781000005;
    row.endTime = 1781000065;
    row.duration = 60;
    row.ringTime = 5;
    row.endReason = 2;
    row.callPrefix = "0044";
    row.rate = 2.718281;
    row.cost = 1.5;
    row.timeUnit = 60;
    row.finalDest = "sip:102@t1.test";
    // The destinations cover a plain SIP URI, one with a parameter, text that is no URI, and a
    // target with a failure code.
    row.targets = {target("sip:103@t1.test", 2, 1, 0, 1781000001, 0, 1781000005, 0, 3),
                   target("sip:102@t1.test;transport=tcp", 1, 2, 0, 1781000001, 1781000005, 1781000065, 60, 5),
                   target("no uri at all", 3, 1, 0, 1781000001, 0, 1781000002, 0, 0),
                   target("sip:104@t1.test", 3, 9, 486, 1781000001, 0, 1781000002, 0, 0)};
    // Gathers characters that serialisers treat differently: quotes, a backslash, control
    // characters, the line separators U+2028 and U+2029, a non-ASCII letter, DEL and a slash.
    const std::string display = "Ann \"Boss\" O\\Neil\t\x01\x1f \u2028\u2029 caf\u00e9 \x7f/";
    std::string body;
    ASSERT_TRUE(buildCdrJson("t1", display, row, "1", body));
    EXPECT_EQ(body, golden("cdr_full.json"));
}

TEST(CdrJson, CallWithoutTargetsOrFinalDestinationMatchesTheGoldenBody)
{
    Vantrel::CdrDetailRecord row;
    row.callId = "x1";
    row.caller = "7";
    row.callerDomain = "t2.test";
    row.callee = "8";
    row.calleeDomain = "t2.test";
    row.direction = "internal";
    row.failCode = 480;
    // Too small for five decimal digits, so it rounds to zero, while the negative cost beside it
    // keeps its sign.
    row.rate = 0.000004;
    row.cost = -0.25;
    row.finalDest = "not a uri";
    std::string body;
    ASSERT_TRUE(buildCdrJson("t2", "", row, "", body));
    EXPECT_EQ(body, golden("cdr_bare.json"));
}

TEST(CdrJson, RowWithoutCallIdBuildsNothing)
{
    Vantrel::CdrDetailRecord row;
    row.caller = "7";
    // Filled beforehand to show that a refused row leaves the caller's string untouched.
    std::string body = "kept";
    EXPECT_FALSE(buildCdrJson("t1", "", row, "1", body));
    EXPECT_EQ(body, "kept");
}

struct DecimalCase {
    double value;
    const char* text;
};
std::ostream& operator<<(std::ostream& os, const DecimalCase& c) { return os << c.value << " -> " << c.text; }

class CdrDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(CdrDecimal, WritesFiveRoundedDigitsWithoutTrailingZeros)
{
    EXPECT_EQ(formatDecimal(GetParam().value), GetParam().text);
}

// One digit always stays after the point, as in "12.0". Rounding can carry into the whole part
// (0.9999996 gives "1.0"), and a negative value that rounds to zero loses its sign.
INSTANTIATE_TEST_SUITE_P(Values, CdrDecimal,
                         ::testing::Values(DecimalCase{0.0, "0.0"}, DecimalCase{0.25, "0.25"},
                                           DecimalCase{2.718281, "2.71828"}, DecimalCase{1.5, "1.5"},
                                           DecimalCase{0.000004, "0.0"}, DecimalCase{0.000006, "0.00001"},
                                           DecimalCase{12.0, "12.0"}, DecimalCase{0.9999996, "1.0"},
                                           DecimalCase{-1.5, "-1.5"}, DecimalCase{-0.000001, "0.0"}));

// Zero gives "NA" instead of the first second of 1970. The last value falls on the leap day of
// 2000, a century year that does have one.
TEST(CdrTime, UtcTextOrNaForZero)
{
    EXPECT_EQ(formatUtcTime(0), "NA");
    EXPECT_EQ(formatUtcTime(1781000000), "2026/06/09-10:13:20");
    EXPECT_EQ(formatUtcTime(951782400), "2000/02/29-00:00:00");
}

TEST(CdrJsonText, NestedEmptyContainersAndNumbers)
{
    JsonObject inner;
    JsonObject outer;
    // The keys are set in the order b, a, B but come out sorted by byte value, so the capital
    // letter is first. Empty objects print as {} with no space inside.
    outer.set("b", std::vector<JsonObject>{inner, inner});
    outer.set("a", std::int64_t{-7});
    outer.set("B", "x");
    EXPECT_EQ(outer.dump(), "{\"B\": \"x\", \"a\": -7, \"b\": [{}, {}]}");
    EXPECT_EQ(JsonObject().dump(), "{}");
}

} // namespace
} // namespace VantPBX
