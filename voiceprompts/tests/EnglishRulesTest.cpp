#include <gtest/gtest.h>

#include <ostream>

#include "voiceprompts/tests/QueueRecorder.hpp"
#include "voiceprompts/tests/Voices.hpp"

namespace Vantrel::voiceprompts {
namespace {

using test::bytesOf;
using test::englishPrompts;
using test::englishRules;
using test::recordQueue;

struct CountCase {
    std::int32_t n;
    PromptNames names;
};

std::ostream& operator<<(std::ostream& os, const CountCase& c) {
    return os << "GeneralCount(" << c.n << ")";
}

class EnglishCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(EnglishCountTest, queuesTheNamedPrompts) {
    const auto queued = recordQueue(englishPrompts(), englishRules(),
                                    [&](Lang& lang) { lang.generalCount(GetParam().n); });
    EXPECT_EQ(queued.names, GetParam().names);
    EXPECT_EQ(queued.bytes, bytesOf(englishPrompts(), GetParam().names));
    for (const std::string& name : queued.names) {
        EXPECT_NE(englishPrompts().find(name), nullptr) << name << " has no prompt";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, EnglishCountTest,
    testing::Values(
        CountCase{0, {"digit/0"}}, CountCase{7, {"digit/7"}}, CountCase{15, {"digit/15"}},
        CountCase{20, {"digit/20"}}, CountCase{25, {"digit/20", "digit/5"}},
        CountCase{100, {"digit/1", "digit/hundred"}},
        CountCase{105, {"digit/1", "digit/hundred", "digit/5"}},
        CountCase{2017, {"digit/2", "digit/thousand", "digit/17"}},
        CountCase{1000000, {"digit/1", "digit/million"}},
        CountCase{1000010, {"digit/1", "digit/million", "digit/10"}},
        CountCase{1500000000, {"digit/15", "digit/hundred", "digit/million"}},
        // The first figure 21 has no prompt of its own: it is spoken as twenty one.
        CountCase{2100000000, {"digit/20", "digit/1", "digit/hundred", "digit/million"}},
        CountCase{2147483647,
                  {"digit/20", "digit/1", "digit/hundred", "digit/40", "digit/7", "digit/million",
                   "digit/4", "digit/hundred", "digit/80", "digit/3", "digit/thousand", "digit/6",
                   "digit/hundred", "digit/40", "digit/7"}},
        CountCase{-5, {}}, CountCase{-100, {}}));

struct DateTimeCase {
    const char* label;
    const char* zone;  // null: the default (UTC)
    std::int64_t time;
    bool sayDate;
    bool sayTime;
    bool hour24;
    PromptNames names;
};

std::ostream& operator<<(std::ostream& os, const DateTimeCase& c) {
    return os << c.label;
}

class EnglishDateTimeTest : public testing::TestWithParam<DateTimeCase> {};

TEST_P(EnglishDateTimeTest, queuesTheNamedPrompts) {
    const DateTimeCase& c = GetParam();
    const auto queued = recordQueue(englishPrompts(), englishRules(), [&](Lang& lang) {
        if (c.zone != nullptr) {
            ASSERT_EQ(lang.setTimeZone(c.zone), VoiceResult::Ok);
        }
        lang.dateTime(c.time, c.sayDate, c.sayTime, c.hour24);
    });
    EXPECT_EQ(queued.names, c.names);
    EXPECT_EQ(queued.bytes, bytesOf(englishPrompts(), c.names));
}

constexpr std::int64_t k20170608T1405Z = 1496930700;
constexpr std::int64_t k20201231T0000Z = 1609372800;

const PromptNames kJune8 = {"time/month_6", "digit/8", "digit/2", "digit/thousand", "digit/17",
                            "time/week_5"};

PromptNames concat(PromptNames a, const PromptNames& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EnglishDateTimeTest,
    testing::Values(
        DateTimeCase{"June8At1405Utc12h", nullptr, k20170608T1405Z, true, true, false,
                     concat(kJune8, {"time/at", "digit/2", "time/oh", "digit/5", "time/pm"})},
        DateTimeCase{"June8At1405Utc24h", nullptr, k20170608T1405Z, true, true, true,
                     concat(kJune8, {"time/at", "digit/14", "digit/5"})},
        DateTimeCase{"dateOnly", nullptr, k20170608T1405Z, true, false, false, kJune8},
        DateTimeCase{"nothingAsked", nullptr, k20170608T1405Z, false, false, true, {}},
        DateTimeCase{"midnight12h", nullptr, k20201231T0000Z, false, true, false,
                     {"time/at", "digit/12", "time/oclock", "time/am"}},
        DateTimeCase{"midnight24h", nullptr, k20201231T0000Z, false, true, true,
                     {"time/at", "digit/0", "digit/0"}},
        DateTimeCase{"noonThirty12h", nullptr, k20201231T0000Z + 12 * 3600 + 30 * 60, false, true,
                     false, {"time/at", "digit/12", "digit/30", "time/pm"}},
        DateTimeCase{"november", nullptr, 1604534400 /* 2020-11-05 */, true, false, false,
                     {"time/month_11", "digit/5", "digit/2", "digit/thousand", "digit/20",
                      "time/week_5"}},
        DateTimeCase{"december31", nullptr, k20201231T0000Z, true, false, false,
                     {"time/month_12", "digit/30", "digit/1", "digit/2", "digit/thousand",
                      "digit/20", "time/week_5"}},
        DateTimeCase{"beijingEvening", "China Standard Time", k20170608T1405Z, true, true, false,
                     concat(kJune8, {"time/at", "digit/10", "time/oh", "digit/5", "time/pm"})},
        DateTimeCase{"beijingByIanaId", "Asia/Shanghai", k20170608T1405Z, false, true, true,
                     {"time/at", "digit/20", "digit/2", "digit/5"}},
        DateTimeCase{"tokyoNewYear", "Tokyo Standard Time", 1609444800 /* 2020-12-31 20:00Z */,
                     true, true, false,
                     {"time/month_1", "digit/1", "digit/2", "digit/thousand", "digit/20",
                      "digit/1", "time/week_6", "time/at", "digit/5", "time/oclock", "time/am"}},
        DateTimeCase{"newYorkBeforeTheSpringGap", "Eastern Standard Time",
                     1615705140 /* 2021-03-14 06:59Z */, false, true, true,
                     {"time/at", "digit/1", "digit/50", "digit/9"}},
        DateTimeCase{"newYorkAfterTheSpringGap", "Eastern Standard Time",
                     1615705200 /* 2021-03-14 07:00Z */, false, true, true,
                     {"time/at", "digit/3", "digit/0"}}));

}  // namespace
}  // namespace Vantrel::voiceprompts
