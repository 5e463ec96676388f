#include "receptionist/Records.hpp"
#include "receptionist/TextUtil.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Vantrel::receptionist;
using VantIVR_JSON::IVRRoom;
using VantIVR_JSON::URLAction;

URLAction action(const std::string& id, const std::string& type, const std::string& list,
                 const std::string& url = "http://x/")
{
    URLAction made;
    made.id = id;
    made.name = "n" + id;
    made.actionType = type;
    (type == "DTMF" ? made.dtmfList : made.callerList) = list;
    made.requestUrl = url;
    return made;
}

struct ConflictCase {
    const char* name;
    std::vector<URLAction> stored;
    URLAction added;
    bool accepted;
};

std::ostream& operator<<(std::ostream& out, const ConflictCase& c)
{
    return out << c.name;
}

class AddURLAction : public testing::TestWithParam<ConflictCase> {};

TEST_P(AddURLAction, acceptsOnlyActionsThatCompeteForNoInput)
{
    IVRRoom room;
    for (const auto& stored : GetParam().stored) {
        ASSERT_TRUE(room.addURLAction(stored));
    }
    EXPECT_EQ(room.addURLAction(GetParam().added), GetParam().accepted);
    EXPECT_EQ(room.urlActions().size(), GetParam().stored.size() + (GetParam().accepted ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddURLAction,
    testing::Values(
        ConflictCase{"emptyList", {}, action("1", "DTMF", ""), false},
        ConflictCase{"firstDtmf", {}, action("1", "DTMF", "1,2"), true},
        ConflictCase{"starAgainstCaller", {action("1", "CALLER_ID", "100")}, action("2", "CALLER_ID", "*"), false},
        ConflictCase{"dtmfAndCallerShareItem", {action("1", "CALLER_ID", "5")}, action("2", "DTMF", "5"), true},
        ConflictCase{"twoDtmfShareItem", {action("1", "DTMF", "1,5")}, action("2", "DTMF", "5,6"), false},
        ConflictCase{"twoDtmfDisjoint", {action("1", "DTMF", "1,5")}, action("2", "DTMF", "2,6"), true},
        ConflictCase{"emptyItemsMeet", {action("1", "DTMF", "1,")}, action("2", "DTMF", ",2"), false},
        ConflictCase{"ownTargetInCallerList", {}, action("1", "CALLER_ID", "100,200", "200"), false},
        ConflictCase{"sameIdOtherType", {action("1", "DTMF", "1")}, action("1", "CALLER_ID", "9"), false},
        ConflictCase{"sameNameOtherType",
                     {action("1", "DTMF", "1")},
                     [] {
                         auto a = action("2", "CALLER_ID", "9");
                         a.name = "n1";
                         return a;
                     }(),
                     false}),
    [](const testing::TestParamInfo<ConflictCase>& info) { return std::string(info.param.name); });

TEST(URLActionUpdate, changesAllButNameAndIdAndIsSeenByGet)
{
    IVRRoom room;
    ASSERT_TRUE(room.addURLAction(action("1", "DTMF", "1")));
    ASSERT_TRUE(room.addURLAction(action("2", "DTMF", "2")));
    auto changed = action("other", "DTMF", "3", "http://new/");
    changed.name = "n1";
    changed.connectTimeout = 0;
    changed.requestTimeout = 11;
    changed.enable = true;
    ASSERT_TRUE(room.updateURLAction(changed));
    const auto got = room.getURLAction("1");
    EXPECT_EQ(got.name, "n1");
    EXPECT_EQ(got.dtmfList, "3");
    EXPECT_EQ(got.requestUrl, "http://new/");
    EXPECT_TRUE(got.enable);
    EXPECT_EQ(got.connectTimeout, 2);
    EXPECT_EQ(got.requestTimeout, 2);

    auto clash = action("1", "DTMF", "2");
    EXPECT_FALSE(room.updateURLAction(clash)) << "competes with action 2";
    auto missing = action("9", "DTMF", "9");
    missing.name = "nobody";
    EXPECT_FALSE(room.updateURLAction(missing));
}

TEST(URLActionRemove, removesTheFirstWithThatIdKeepingOrder)
{
    IVRRoom room;
    for (const char* id : {"1", "2", "3"}) {
        ASSERT_TRUE(room.addURLAction(action(id, "DTMF", id)));
    }
    room.removeURLAction("2");
    room.removeURLAction("nothing");
    ASSERT_EQ(room.urlActions().size(), 2u);
    EXPECT_EQ(room.urlActions()[0].id, "1");
    EXPECT_EQ(room.urlActions()[1].id, "3");
    EXPECT_EQ(room.getURLAction("2"), URLAction{});
}

struct SplitCase {
    const char* text;
    std::size_t limit;
    std::vector<std::string> pieces;
};

class SplitText : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitText, piecesAsSeparatorsEndThem)
{
    EXPECT_EQ(splitText(GetParam().text, ',', GetParam().limit), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitText,
                         testing::Values(SplitCase{"1,2,3", 100, {"1", "2", "3"}}, SplitCase{"", 100, {""}},
                                         SplitCase{"1,", 100, {"1", ""}}, SplitCase{"1,,2", 100, {"1", "", "2"}},
                                         SplitCase{"abc", 100, {"abc"}}, SplitCase{"1,2,3", 0, {}},
                                         SplitCase{"1,2,3", 3, {"1", "2"}}));

TEST(TimeoutLength, isTheSecondsInMillisecondsHeldToAnInt)
{
    const struct {
        std::int32_t seconds;
        std::int32_t ms;
    } cases[] = {{30, 30000}, {0, 0}, {2147483, 2147483000}, {2147484, INT32_MAX}, {INT32_MAX, INT32_MAX}};
    for (const auto& c : cases) {
        VantIVR_JSON::TimeoutAction timeout;
        timeout.seconds = c.seconds;
        EXPECT_EQ(timeout.milliseconds(), c.ms) << c.seconds;
    }
}

TEST(UrlEncode, escapesHighBytesAndSpacesOnly)
{
    EXPECT_EQ(urlEncode("a b"), "a%20b");
    EXPECT_EQ(urlEncode("\xE4"), "%E4");
    EXPECT_EQ(urlEncode("a=b&c=d?"), "a=b&c=d?");
}

TEST(ActionNames, readAndWriteTheSameCodes)
{
    for (std::int32_t code = 0; code <= 6; ++code) {
        EXPECT_EQ(parseKeyActionName(keyActionName(code)), code);
    }
    EXPECT_EQ(parseKeyActionName("end_call"), 0);
    EXPECT_STREQ(keyActionName(7), "CONNECT_TO_CALL_QUEUE");
    EXPECT_STREQ(keyActionName(42), "NO_THING");
}

TEST(PromptDiskName, isAnUpperCaseGuidWithTheExtensionFromTheFirstDot)
{
    const auto name = promptDiskName("greeting.en.wav");
    ASSERT_EQ(name.size(), 36u + 7u);
    EXPECT_EQ(name.substr(36), ".en.wav");
    for (const char c : name.substr(0, 36)) {
        EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << name;
    }
    EXPECT_NE(promptDiskName("a.wav"), promptDiskName("a.wav"));
    EXPECT_EQ(promptDiskName("plain").size(), 36u);
}

TEST(PlainFileName, refusesAnythingThatLeavesItsFolder)
{
    EXPECT_TRUE(isPlainFileName("a.wav"));
    for (const char* name : {"", ".", "..", "../x.wav", "a/b", "a\\b"}) {
        EXPECT_FALSE(isPlainFileName(name)) << name;
    }
}

} // namespace
