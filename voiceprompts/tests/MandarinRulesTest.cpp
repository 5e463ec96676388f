#include <gtest/gtest.h>

#include <ostream>

#include "voiceprompts/tests/QueueRecorder.hpp"
#include "voiceprompts/tests/Voices.hpp"

namespace Vantrel::voiceprompts {
namespace {

using test::bytesOf;
using test::mandarinPrompts;
using test::mandarinRules;
using test::recordQueue;

struct CountCase {
    std::int32_t n;
    PromptNames names;
    bool mended = false;  // the tens rule: a figure before "digit/10" is spoken
};

std::ostream& operator<<(std::ostream& os, const CountCase& c) {
    return os << "GeneralCount(" << c.n << ")" << (c.mended ? " mended" : "");
}

class MandarinCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(MandarinCountTest, queuesTheNamedPrompts) {
    const auto queued = recordQueue(mandarinPrompts(), mandarinRules(),
                                    [&](Lang& lang) { lang.generalCount(GetParam().n); });
    EXPECT_EQ(queued.names, GetParam().names);
    EXPECT_EQ(queued.bytes, bytesOf(mandarinPrompts(), GetParam().names));
    for (const std::string& name : queued.names) {
        EXPECT_NE(mandarinPrompts().find(name), nullptr) << name << " has no prompt";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, MandarinCountTest,
    testing::Values(
        CountCase{0, {"digit/0"}}, CountCase{-3, {"digit/0"}},
        CountCase{12, {"digit/10", "digit/2"}},
        CountCase{20, {"digit/2", "digit/10"}, true},
        CountCase{101, {"digit/1", "digit/hundred", "digit/0", "digit/1"}},
        CountCase{110, {"digit/1", "digit/hundred", "digit/1", "digit/10"}, true},
        CountCase{1001, {"digit/1", "digit/thousand", "digit/0", "digit/1"}},
        CountCase{10010, {"digit/1", "digit/ten_thousand", "digit/0", "digit/10"}},
        CountCase{120000, {"digit/10", "digit/2", "digit/ten_thousand"}},
        CountCase{100000000, {"digit/1", "digit/billion"}},
        CountCase{1050000000,
                  {"digit/10", "digit/billion", "digit/5", "digit/thousand", "digit/ten_thousand"}},
        CountCase{100100, {"digit/10", "digit/ten_thousand", "digit/1", "digit/hundred"}},
        CountCase{2000000000, {"digit/2", "digit/10", "digit/billion"}, true},
        CountCase{2147483647,
                  {"digit/2", "digit/10", "digit/1", "digit/billion", "digit/4", "digit/thousand",
                   "digit/7", "digit/hundred", "digit/4", "digit/10", "digit/8",
                   "digit/ten_thousand", "digit/3", "digit/thousand", "digit/6", "digit/hundred",
                   "digit/4", "digit/10", "digit/7"},
                  true},
        CountCase{101000000, {"digit/1", "digit/billion", "digit/1", "digit/hundred",
                              "digit/ten_thousand"}},
        CountCase{10000100, {"digit/1", "digit/thousand", "digit/ten_thousand", "digit/1",
                             "digit/hundred"}},
        CountCase{1000001, {"digit/1", "digit/hundred", "digit/ten_thousand", "digit/0",
                            "digit/1"}},
        CountCase{31, {"digit/3", "digit/10", "digit/1"}, true}));

struct DateTimeCase {
    const char* label;
    const char* zone;
    std::int64_t time;
    bool sayDate;
    bool sayTime;
    bool hour24;
    PromptNames names;
};

std::ostream& operator<<(std::ostream& os, const DateTimeCase& c) {
    return os << c.label;
}

class MandarinDateTimeTest : public testing::TestWithParam<DateTimeCase> {};

TEST_P(MandarinDateTimeTest, queuesTheNamedPrompts) {
    const DateTimeCase& c = GetParam();
    const auto queued = recordQueue(mandarinPrompts(), mandarinRules(), [&](Lang& lang) {
        if (c.zone != nullptr) {
            ASSERT_EQ(lang.setTimeZone(c.zone), VoiceResult::Ok);
        }
        lang.dateTime(c.time, c.sayDate, c.sayTime, c.hour24);
    });
    EXPECT_EQ(queued.names, c.names);
    EXPECT_EQ(queued.bytes, bytesOf(mandarinPrompts(), c.names));
}

constexpr std::int64_t k20170608T1405Z = 1496930700;
constexpr std::int64_t k20201231T0000Z = 1609372800;

const PromptNames kJune8 = {"digit/2", "digit/0",      "digit/1", "digit/7",  "time/year",
                            "time/month_6", "digit/8", "time/day", "time/week_5"};

PromptNames concat(PromptNames a, const PromptNames& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, MandarinDateTimeTest,
    testing::Values(
        DateTimeCase{"June8At1405Utc12h", nullptr, k20170608T1405Z, true, true, false,
                     concat(kJune8, {"time/pm", "digit/2", "time/hour", "digit/5", "time/minute"})},
        DateTimeCase{"June8At1405Utc24h", nullptr, k20170608T1405Z, false, true, true,
                     {"digit/10", "digit/4", "time/hour", "digit/5", "time/minute"}},
        DateTimeCase{"midnight12h", nullptr, k20201231T0000Z, false, true, false,
                     {"time/am", "digit/10", "digit/2", "time/hour"}},
        DateTimeCase{"midnight24h", nullptr, k20201231T0000Z, false, true, true,
                     {"digit/0", "time/hour"}},
        DateTimeCase{"day31", nullptr, k20201231T0000Z, true, false, false,
                     {"digit/2", "digit/0", "digit/2", "digit/0", "time/year", "time/month_12",
                      "digit/3", "digit/10", "digit/1", "time/day", "time/week_5"}},
        DateTimeCase{"beijingEvening", "China Standard Time", k20170608T1405Z, true, true, false,
                     concat(kJune8, {"time/pm", "digit/10", "time/hour", "digit/5", "time/minute"})},
        DateTimeCase{"tokyoNewYear", "Tokyo Standard Time", 1609444800 /* 2020-12-31 20:00Z */,
                     true, true, false,
                     {"digit/2", "digit/0", "digit/2", "digit/1", "time/year", "time/month_1",
                      "digit/1", "time/day", "time/week_6", "time/am", "digit/5", "time/hour"}},
        DateTimeCase{"newYorkBeforeTheSpringGap", "Eastern Standard Time",
                     1615705140 /* 2021-03-14 06:59Z */, false, true, true,
                     {"digit/1", "time/hour", "digit/5", "digit/10", "digit/9", "time/minute"}},
        DateTimeCase{"newYorkAfterTheSpringGap", "Eastern Standard Time",
                     1615705200 /* 2021-03-14 07:00Z */, false, true, true,
                     {"digit/3", "time/hour"}}));

}  // namespace
}  // namespace Vantrel::voiceprompts
