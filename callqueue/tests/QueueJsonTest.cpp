/*
 * Checks how QueueJson turns request texts into a CallQueueRoom and back, with one complete create
 * request, kCreate, as the base that most cases alter by text replacement. Three ways in have
 * different strictness: create refuses a bad object whole, update skips the keys it cannot use,
 * and sync reports whether the room changed. Create and update also fill a list of downloads,
 * pairing a URL with the path the file is to be stored under. The tests keep one room across
 * several calls, so later expectations depend on what earlier calls left in it.
 */
#include "callqueue/QueueJson.hpp"
#include "callqueue/tests/TestFiles.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Vantrel::callqueue;
using Vantrel::CQConfigure::CallQueueRoom;
using Vantrel::callqueue::test::replaced;

// The members list deliberately mixes a repeat, an empty text and a number, and there is no
// password, so that one good request also exercises the clean-up and the defaults.
const std::string kCreate =
    R"({"queue_number":"8001","name":"Sales","polling_strategy":"CYCLIC_HUNT","ring_time":20,"max_callers":5,)"
    R"("music_on_hold":"hold.wav","members":["101","","101","102",7],"no_answer_action":"REPEAT",)"
    R"("max_wait_time":60,"ring_group_number":"700"})";

// Fixes the tenant, both URLs and the folder prefix, so the expectations on room.user and on the
// downloads below refer to these values.
bool create(const std::string& data, CallQueueRoom& room, std::vector<Download>& downloads)
{
    return QueueJson::readCreate(data, "t1", "https://h/hold", "https://h/intro", "p/", room, downloads);
}

// One edit of kCreate: the text in from is replaced by to. Giving kCreate itself as from swaps the
// whole request.
struct Refused {
    const char* what;
    std::string from;
    std::string to;
};

class CreateRefuses : public testing::TestWithParam<Refused> {};

TEST_P(CreateRefuses, badObject)
{
    CallQueueRoom room;
    // A marker value: if readCreate() filled the room before it had checked the whole object, this
    // name would be overwritten.
    room.name = "untouched";
    std::vector<Download> downloads;
    EXPECT_FALSE(create(replaced(kCreate, GetParam().from, GetParam().to), room, downloads));
    EXPECT_EQ(room.name, "untouched");
    EXPECT_TRUE(downloads.empty());
}

// 4294967296 is 2 to the power 32, which would become 0 if cut to 32 bits, so it has to be refused
// by range. The list with an empty text and a 7 is not empty, but has no usable member left. The
// cuts for no_ring_group and no_number take a comma along, so the text stays valid JSON and the
// missing key is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, CreateRefuses,
    testing::Values(Refused{"not_json", kCreate, "{"}, Refused{"array", kCreate, "[1]"},
                    Refused{"no_ring_group", R"(,"ring_group_number":"700")", ""},
                    Refused{"strategy_lower_case", "CYCLIC_HUNT", "cyclic_hunt"},
                    Refused{"ring_time_zero", R"("ring_time":20)", R"("ring_time":0)"},
                    Refused{"ring_time_negative", R"("ring_time":20)", R"("ring_time":-5)"},
                    Refused{"ring_time_fraction", R"("ring_time":20)", R"("ring_time":2.5)"},
                    Refused{"ring_time_too_big", R"("ring_time":20)", R"("ring_time":4294967296)"},
                    Refused{"music_empty", R"("music_on_hold":"hold.wav")", R"("music_on_hold":"")"},
                    Refused{"members_empty", R"(["101","","101","102",7])", "[]"},
                    Refused{"members_without_text", R"(["101","","101","102",7])", R"(["",7])"},
                    Refused{"action_call_queue", "REPEAT", "CONNECT_TO_CALL_QUEUE"},
                    Refused{"no_number", R"("queue_number":"8001",)", ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(QueueJson, createMapsWithDefaults)
{
    CallQueueRoom room;
    std::vector<Download> downloads;
    ASSERT_TRUE(create(kCreate, room, downloads));
    EXPECT_EQ(room.extensionNumber, "8001");
    EXPECT_EQ(room.extensionPassword, "8001") << "no password: the number";
    // The polling strategy is stored as a number; CYCLIC_HUNT is 3, and the action REPEAT below is
    // 7.
    EXPECT_EQ(room.ringStrategy, 3);
    // From 101, an empty text, 101, 102 and the number 7, the first 101 and 102 remain, in request
    // order.
    EXPECT_EQ(room.members, (std::vector<std::string>{"101", "102"}));
    EXPECT_EQ(room.noAnswerAction, 7);
    EXPECT_TRUE(room.enable_skip_busy_member);
    EXPECT_FALSE(room.playFullIntro);
    EXPECT_FALSE(room.enableAnnouncePosition);
    EXPECT_EQ(room.announcePositionInterval, 10);
    EXPECT_EQ(room.user, "t1");
    EXPECT_EQ(room.ringGroupID, "700");
    // The disk name is 36 characters followed by the extension of the requested file. A name
    // shorter than 36 would make substr() throw, which also fails the test.
    EXPECT_EQ(room.onholdMusicdiskname.substr(36), ".wav");
    ASSERT_EQ(downloads.size(), 1U);
    EXPECT_EQ(downloads[0], (Download{"https://h/hold", "p/" + room.onholdMusicdiskname}));
}

TEST(QueueJson, createIntroAndAnnouncementRules)
{
    CallQueueRoom room;
    std::vector<Download> downloads;
    // kCreate has a single closing brace, so replacing it appends keys at the end of the object;
    // the replacement has to bring its own brace.
    ASSERT_TRUE(create(replaced(kCreate, "}", R"(,"enable_intro_prompt":true,"intro_prompt_file":"",)"
                                              R"("enable_announce_caller_position":true,"call_queue_password":"s"})"),
                       room, downloads));
    EXPECT_FALSE(room.enableIntroPrompt);
    EXPECT_TRUE(room.introPromptFile.empty());
    EXPECT_TRUE(room.introPromptFilediskname.empty());
    // Asking for the announcement without an interval leaves it off, with the interval at 10. The
    // second request adds an interval of 45 and turns it on.
    EXPECT_FALSE(room.enableAnnouncePosition);
    EXPECT_EQ(room.announcePositionInterval, 10);
    EXPECT_EQ(room.extensionPassword, "s");
    // Emptied so that the size checked below counts the second request alone.
    downloads.clear();
    ASSERT_TRUE(create(replaced(kCreate, "}", R"(,"enable_intro_prompt":true,"intro_prompt_file":"in.wav",)"
                                              R"("enable_announce_caller_position":true,)"
                                              R"("announce_caller_position_interval":45})"),
                       room, downloads));
    EXPECT_TRUE(room.enableIntroPrompt);
    EXPECT_EQ(room.introPromptFile, "in.wav");
    EXPECT_TRUE(room.enableAnnouncePosition);
    EXPECT_EQ(room.announcePositionInterval, 45);
    // The hold music comes first and the intro prompt second; the two get different disk names, so
    // neither overwrites the other in the shared folder.
    ASSERT_EQ(downloads.size(), 2U);
    EXPECT_EQ(downloads[1], (Download{"https://h/intro", "p/" + room.introPromptFilediskname}));
    EXPECT_NE(room.introPromptFilediskname, room.onholdMusicdiskname);
}

TEST(QueueJson, updateIsKnownByItsNumberWithOrWithoutAToken)
{
    // The gateway sends update texts without the caller's token.
    std::string number;
    ASSERT_TRUE(QueueJson::readUpdateNumber(R"({"queue_number":"8001","ring_time":20})", number));
    EXPECT_EQ(number, "8001");
    ASSERT_TRUE(QueueJson::readUpdateNumber(R"({"access_token":"t","queue_number":"8002"})", number));
    EXPECT_EQ(number, "8002");
    EXPECT_FALSE(QueueJson::readUpdateNumber(R"({"queue_number":""})", number));
    EXPECT_FALSE(QueueJson::readUpdateNumber(R"({"access_token":"t"})", number));
    // The number has to be a JSON string; the same digits as a JSON number are not accepted.
    EXPECT_FALSE(QueueJson::readUpdateNumber(R"({"queue_number":8001})", number));
    EXPECT_FALSE(QueueJson::readUpdateNumber("x", number));
}

TEST(QueueJson, updateAppliesOnlyWellTypedKeys)
{
    CallQueueRoom room;
    std::vector<Download> downloads;
    ASSERT_TRUE(create(kCreate, room, downloads));
    // A full copy, so that each skipped key can be compared with its value before the update.
    const CallQueueRoom before = room;
    downloads.clear();
    // Every key but name must leave the room alone: 2.5 is not whole, the member list is empty,
    // the strategy is unknown, connecting to a call queue is not taken here, and number and
    // password cannot be changed this way. One bad key does not stop the good one, so the name
    // still becomes Support.
    QueueJson::applyUpdate(R"({"access_token":"t","queue_number":"9","ring_time":2.5,"members":[],)"
                           R"("music_on_hold":"new.wav","call_queue_password":"x","polling_strategy":"nope",)"
                           R"("no_answer_action":"CONNECT_TO_CALL_QUEUE","name":"Support"})",
                           "", "", "p/", room, downloads);
    EXPECT_EQ(room.ringTimeout, before.ringTimeout);
    EXPECT_EQ(room.members, before.members);
    EXPECT_EQ(room.onholdMusic, before.onholdMusic) << "no URL: the hold music stays";
    EXPECT_EQ(room.extensionPassword, before.extensionPassword);
    EXPECT_EQ(room.extensionNumber, before.extensionNumber);
    EXPECT_EQ(room.ringStrategy, before.ringStrategy);
    EXPECT_EQ(room.noAnswerAction, before.noAnswerAction);
    EXPECT_EQ(room.name, "Support");
    EXPECT_TRUE(downloads.empty());
    // The member list is replaced, not merged: 7, an empty text, 7 and 8 give 7 and 8, and the old
    // 101 and 102 are gone.
    QueueJson::applyUpdate(R"({"members":["7","","7","8"],"music_on_hold":"new.wav","ring_time":30})", "https://m",
                           "", "p/", room, downloads);
    EXPECT_EQ(room.members, (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(room.ringTimeout, 30);
    EXPECT_EQ(room.onholdMusic, "new.wav");
    // New music gets a new disk name, so the download does not land on the file the room named
    // before.
    EXPECT_NE(room.onholdMusicdiskname, before.onholdMusicdiskname);
    ASSERT_EQ(downloads.size(), 1U);
    EXPECT_EQ(downloads[0].url, "https://m");
}

TEST(QueueJson, retrieveWritesTheNamedMembersInOrder)
{
    CallQueueRoom room;
    room.name = "S\"x";
    room.extensionNumber = "8001";
    // The password and the ring group are set here but do not appear in the expected text: write()
    // leaves both out.
    room.extensionPassword = "secret";
    room.ringGroupID = "700";
    room.ringStrategy = 6;
    room.noAnswerAction = 8;
    room.members = {"101"};
    // The comparison is on the exact text, so key order counts. Values not set above are the
    // room's own defaults, such as 10 for ring_time; the announcement interval is 0 in a fresh
    // room, whereas readCreate() makes it 10.
    EXPECT_EQ(QueueJson::write(room),
              R"({"name":"S\"x","queue_number":"8001","ring_time":10,"polling_strategy":"","max_callers":0,)"
              R"("music_on_hold":"","members":["101"],"no_answer_action":"CONNECT_TO_CALL_QUEUE",)"
              R"("no_answer_action_value":"","enable_intro_prompt":false,"enable_skip_busy_member":true,)"
              R"("intro_prompt_file":"","enable_play_full_intro":false,"max_wait_time":10,)"
              R"("enable_announce_caller_position":false,"announce_caller_position_interval":0})");
}

TEST(QueueJson, syncTakesDifferencesAndKeepsDiskNames)
{
    std::string number;
    EXPECT_TRUE(QueueJson::checkSync(replaced(kCreate, R"("hold.wav")", R"("")"), number)) << "music may be empty";
    EXPECT_FALSE(QueueJson::checkSync(replaced(kCreate, "REPEAT", "CONNECT_TO_CALL_QUEUE"), number));
    CallQueueRoom room;
    EXPECT_TRUE(QueueJson::applySync(kCreate, "t1", room));
    // Unlike create, sync drops the empty text and the number but keeps the repeated 101.
    EXPECT_EQ(room.members, (std::vector<std::string>{"101", "101", "102"})) << "duplicates kept";
    // applySync() must not touch this name, since the request knows the music by its own name and
    // not by the one on disk.
    room.onholdMusicdiskname = "H.wav";
    room.members = {"101", "102"};
    // The room and the request now agree, so the next call has no difference to report.
    const std::string same = replaced(kCreate, R"(["101","","101","102",7])", R"(["101","102"])");
    EXPECT_FALSE(QueueJson::applySync(same, "t1", room)) << "nothing differs";
    EXPECT_EQ(room.onholdMusicdiskname, "H.wav");
    // The request does not mention the announcement, and that alone neither counts as a difference
    // nor switches it off.
    room.enableAnnouncePosition = true;
    room.announcePositionInterval = 30;
    EXPECT_FALSE(QueueJson::applySync(same, "t1", room)) << "announcement off in the request: kept";
    EXPECT_TRUE(room.enableAnnouncePosition);
    room.enableIntroPrompt = true;
    room.introPromptFile = "i.wav";
    room.introPromptFilediskname = "I.wav";
    // The intro prompt is treated the other way: a request without it turns it off, clears the
    // disk name and reports a change.
    EXPECT_TRUE(QueueJson::applySync(same, "t1", room));
    EXPECT_FALSE(room.enableIntroPrompt);
    EXPECT_TRUE(room.introPromptFilediskname.empty());
}

} // namespace
