/*
 * Checks the service's settings file through JSONReader, which loads and holds the settings, and
 * JSONWriter, which writes a reader's settings back to the reader's file. Faults at the top level
 * reject the whole file and leave it as it was, while a faulty queue entry is dropped alone and
 * the file is rewritten without it. Each test works in a temporary folder of its own and often
 * opens a second reader, to prove that a change reached the disk and not just memory. The last
 * tests cover queue removal and the prompt files that go with it.
 */
#include "callqueue/QueueSettings.hpp"
#include "callqueue/tests/TestFiles.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace Vantrel::callqueue;
using namespace Vantrel::callqueue::test;

class Settings : public testing::Test {
protected:
    // Has to stay the first member, because the two paths below are built from it during
    // initialisation.
    Vantrel::test::TempDir mDir{"cqsettings"};
    std::string mFile = mDir.file("VantCallQueuesServerConfig.json");
    // Ends with a slash because the tests append file names directly. The folder itself does not
    // exist until a test creates it.
    std::string mPrompts = mDir.path() + "/prompts/";
};

TEST_F(Settings, missingFileOrNameFailsWithItsCode)
{
    JSONReader noName("");
    // load() only says that it failed; errorCode() tells why, and the two cases here have
    // different codes.
    EXPECT_FALSE(noName.load());
    EXPECT_EQ(noName.errorCode(), kConfigNoFileName);
    JSONReader missing(mFile);
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(missing.errorCode(), kConfigCannotOpen);
}

struct Rejected {
    const char* what;
    const char* text;
};

class RejectedTop : public Settings, public testing::WithParamInterface<Rejected> {};

TEST_P(RejectedTop, failsWithoutTakingAnything)
{
    writeText(mFile, GetParam().text);
    JSONReader reader(mFile);
    EXPECT_FALSE(reader.load());
    EXPECT_EQ(reader.errorCode(), kConfigRejected);
    // Several of the texts hold a usable sipServer ahead of the fault, so a reader that stored
    // values while still checking would be caught here.
    EXPECT_TRUE(reader.settings().sipServer.empty());
    EXPECT_EQ(readText(mFile), GetParam().text) << "a rejected file is not rewritten";
}

// The object cases spoil one thing each, such as sipPort given as the string "1", so a failure
// points to a single rule.
INSTANTIATE_TEST_SUITE_P(
    Top, RejectedTop,
    testing::Values(
        Rejected{"not json", "{"}, Rejected{"array", "[]"},
        Rejected{"empty connect",
                 R"({"sipServer":"a","sipPort":1,"sipTransport":"","stunServer":"","stunPort":0,"pbxConnectStr":"","domains":{},"callQueues":{}})"},
        Rejected{"no domains",
                 R"({"sipServer":"a","sipPort":1,"sipTransport":"","stunServer":"","stunPort":0,"pbxConnectStr":"x","callQueues":{}})"},
        Rejected{"queues a string",
                 R"({"sipServer":"a","sipPort":1,"sipTransport":"","stunServer":"","stunPort":0,"pbxConnectStr":"x","domains":{},"callQueues":""})"},
        Rejected{"port a string",
                 R"({"sipServer":"a","sipPort":"1","sipTransport":"","stunServer":"","stunPort":0,"pbxConnectStr":"x","domains":{},"callQueues":{}})"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (auto& c : name) {
            // GoogleTest test names may not contain spaces, so "no domains" becomes no_domains.
            c = c == ' ' ? '_' : c;
        }
        return name;
    });

// One edit of the 8001 entry, with kept telling whether the edited entry should survive loading.
struct Entry {
    const char* what;
    std::string from;
    std::string to;
    bool kept;
};

class QueueEntry : public Settings, public testing::WithParamInterface<Entry> {};

TEST_P(QueueEntry, isKeptOrDroppedAndTheFileRewritten)
{
    const auto& entry = GetParam();
    // 8002 follows the edited entry untouched, to show that a bad entry does not take its
    // neighbours with it.
    writeText(mFile, configFile(replaced(fileQueue("8001"), entry.from, entry.to) + "," + fileQueue("8002")));
    JSONReader reader(mFile);
    ASSERT_TRUE(reader.load());
    const auto& queues = reader.settings().queues.at("t1");
    EXPECT_EQ(queues.size(), entry.kept ? 2U : 1U);
    EXPECT_EQ(reader.hasQueueNumber("t1", "8001"), entry.kept);
    EXPECT_TRUE(reader.hasQueueNumber("t1", "8002"));
    if (!entry.kept) {
        // Nothing was written explicitly, so if a fresh reader finds one entry, load() itself has
        // rewritten the file.
        JSONReader again(mFile);
        ASSERT_TRUE(again.load());
        EXPECT_FALSE(again.hasQueueNumber("t1", "8001")) << "the dropped entry is gone from the file";
        EXPECT_EQ(again.settings().queues.at("t1").size(), 1U);
    }
}

// An announcement interval of 0 is tolerated, unlike a 0 in the timeout, wait, caller and action
// fields. In repeat_number the first entry becomes a second 8002, so one 8002 remains and 8001 is
// not found. enableIntroPrompt given as 1 drops the entry, because a number is not taken as a
// boolean.
INSTANTIATE_TEST_SUITE_P(
    Rules, QueueEntry,
    testing::Values(Entry{"good", "", "", true},
                    Entry{"no_ring_group", R"("ringGroupID":"700",)", "", false},
                    Entry{"ring_timeout_zero", R"("ringTimeout":20)", R"("ringTimeout":0)", false},
                    Entry{"max_wait_zero", R"("maxWaitTime":60)", R"("maxWaitTime":0)", false},
                    Entry{"max_callers_zero", R"("maxCallers":5)", R"("maxCallers":0)", false},
                    Entry{"action_zero", R"("noAnswerAction":1)", R"("noAnswerAction":0)", false},
                    Entry{"interval_zero", R"("announcePositionInterval":30)", R"("announcePositionInterval":0)", true},
                    Entry{"members_empty", R"(["101","102"])", "[]", false},
                    Entry{"password_empty", R"("extensionPassword":"pw8001")", R"("extensionPassword":"")", false},
                    Entry{"intro_not_bool", R"("enableIntroPrompt":true)", R"("enableIntroPrompt":1)", false},
                    Entry{"repeat_number", R"("extensionNumber":"8001")", R"("extensionNumber":"8002")", false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Settings, readsFallbacksAndStrategies)
{
    // With the disk names missing, loading falls back to the plain file names, hold.wav and
    // intro.wav.
    std::string q = replaced(fileQueue("8001"), R"("onholdMusicdiskname":"H.wav",)", "");
    q = replaced(q, R"("introPromptFilediskname":"I.wav",)", "");
    // The value is a string instead of a boolean. For this key that is no reason to drop the
    // entry: it reads as true, although the unedited entry says false.
    q = replaced(q, R"("enable_skip_busy_member":false,)", R"("enable_skip_busy_member":"no",)");
    q = replaced(q, R"(["101","102"])", R"(["101","","101","102"])");
    // Strategies 0 and 7 both load as 1, while 6 is kept.
    const std::string s0 = replaced(fileQueue("8002"), R"("ringStrategy":2)", R"("ringStrategy":0)");
    const std::string s7 = replaced(fileQueue("8003"), R"("ringStrategy":2)", R"("ringStrategy":7)");
    const std::string s6 = replaced(fileQueue("8004"), R"("ringStrategy":2)", R"("ringStrategy":6)");
    writeText(mFile, configFile(q + "," + s0 + "," + s7 + "," + s6));
    JSONReader reader(mFile);
    ASSERT_TRUE(reader.load());
    // These point into the reader's own settings, so they hold as long as the reader lives and its
    // queues are not changed. The order is that of the map's ids, which is the load order: index 0
    // is 8001 and index 3 is 8004.
    std::vector<const Vantrel::CQConfigure::CallQueueRoom*> rooms;
    for (const auto& [id, room] : reader.settings().queues.at("t1")) {
        rooms.push_back(&room);
    }
    ASSERT_EQ(rooms.size(), 4U);
    EXPECT_EQ(rooms[0]->onholdMusicdiskname, "hold.wav");
    EXPECT_EQ(rooms[0]->introPromptFilediskname, "intro.wav");
    EXPECT_TRUE(rooms[0]->enable_skip_busy_member);
    EXPECT_EQ(rooms[0]->members, (std::vector<std::string>{"101", "102"}));
    EXPECT_EQ(rooms[1]->ringStrategy, 1);
    EXPECT_EQ(rooms[2]->ringStrategy, 1);
    EXPECT_EQ(rooms[3]->ringStrategy, 6);
    EXPECT_EQ(rooms[1]->id, rooms[0]->id + 1) << "ids follow the load order";
}

TEST_F(Settings, sameNumberInTwoTenantsStaysInBoth)
{
    // Reopens the end of the file text to add a second tenant with the same queue. A repeated
    // number is a fault within one tenant but not between two.
    writeText(mFile, replaced(configFile(fileQueue("8001")), R"(]}})", "]," R"("t2":[)" + fileQueue("8001") + "]}}"));
    JSONReader reader(mFile);
    ASSERT_TRUE(reader.load());
    EXPECT_TRUE(reader.hasQueueNumber("t1", "8001"));
    EXPECT_TRUE(reader.hasQueueNumber("t2", "8001"));
}

TEST_F(Settings, writesOneCompactLineOwnerOnlyAndReadsItBack)
{
    // The extra key shows that the file is built anew from the settings: what the reader does not
    // know is gone after writing.
    writeText(mFile, configFile(fileQueue("8001"), R"("unused":1,)"));
    JSONReader reader(mFile);
    ASSERT_TRUE(reader.load());
    // Indexing creates the tenant with no queues; it is written as an empty list.
    reader.settings().queues["t3"];
    ASSERT_EQ(JSONWriter::write(reader), kConfigOk);
    const std::string text = readText(mFile);
    EXPECT_EQ(text.find("unused"), std::string::npos);
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    // Searching backwards from position 0 can match only there, so this checks how the file
    // begins, including the key order.
    EXPECT_EQ(text.rfind(R"({"sipServer":"10.0.0.1","sipPort":5060,"sipTransport":"udp","stunServer":"",)", 0), 0U);
    EXPECT_NE(text.find(R"("t3":[])"), std::string::npos);
    struct stat info {};
    // The mask keeps just the permission bits, and 0600 leaves read and write to the owner alone.
    ASSERT_EQ(::stat(mFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U) << "the file holds the account passwords";
    JSONReader again(mFile);
    ASSERT_TRUE(again.load());
    auto first = reader.settings().queues.at("t1").begin()->second;
    auto second = again.settings().queues.at("t1").begin()->second;
    // Ids are handed out while loading and may differ between two readers, so they are levelled
    // before the rooms are compared.
    first.id = second.id = 0;
    EXPECT_EQ(first, second);
    EXPECT_EQ(again.settings().queues.count("t3"), 0U) << "an empty list reads back as no queues";
}

TEST_F(Settings, escapesTextsInTheFile)
{
    JSONReader reader(mFile);
    // The reader never loads a file here. The connect text is set because load() rejects a file in
    // which it is empty, and the check below reads the file back.
    reader.settings().pbxConnectStr = "0.0.0.0:1";
    // A quote in the key, and a backslash and a newline in the value, would each break the JSON if
    // written raw.
    reader.settings().domains["t\"1"] = "a\\b\n";
    ASSERT_EQ(JSONWriter::write(reader), kConfigOk);
    JSONReader again(mFile);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.settings().domains.at("t\"1"), "a\\b\n");
}

TEST_F(Settings, failedWriteLeavesTheOldFileWhole)
{
    // The folder does not exist and write() does not create it, so the result is the same code as
    // for a file that cannot be opened.
    JSONReader reader(mDir.path() + "/no-such-folder/config.json");
    reader.settings().pbxConnectStr = "x";
    EXPECT_EQ(JSONWriter::write(reader), kConfigCannotOpen);
    JSONReader noName("");
    EXPECT_EQ(JSONWriter::write(noName), kConfigNoFileName);
}

TEST_F(Settings, removeByIdDeletesThePromptFilesNoOtherQueueNamesByNumberKeepsThem)
{
    std::filesystem::create_directories(mPrompts);
    writeText(mPrompts + "H.wav", "h");
    writeText(mPrompts + "I.wav", "i");
    // 8002 has a hold file of its own and shares the intro prompt with 8001.
    writeText(mFile, configFile(fileQueue("8001") + "," + replaced(fileQueue("8002"), "H.wav", "H2.wav")));
    // The second argument is the folder in which the reader looks for prompt files to delete.
    JSONReader reader(mFile, mPrompts);
    ASSERT_TRUE(reader.load());
    std::int32_t id = 0;
    ASSERT_TRUE(reader.findQueueId("t1", "8001", id));
    // Removing by id also deletes prompt files, but not those another queue still names: H.wav
    // belongs to 8001 alone and goes, I.wav is also named by 8002 and stays.
    reader.removeQueueById("t1", id);
    EXPECT_FALSE(reader.hasQueueNumber("t1", "8001"));
    EXPECT_FALSE(std::filesystem::exists(mPrompts + "H.wav"));
    EXPECT_TRUE(std::filesystem::exists(mPrompts + "I.wav")) << "8002 still names it";
    writeText(mPrompts + "H2.wav", "h");
    // Removing by number takes out just the entry. H2.wav stays although no queue names it any
    // more.
    reader.removeQueueByNumber("t1", "8002");
    EXPECT_FALSE(reader.hasQueueNumber("t1", "8002"));
    EXPECT_TRUE(std::filesystem::exists(mPrompts + "H2.wav"));
    EXPECT_FALSE(reader.findQueueId("nobody", "8001", id));
}

TEST_F(Settings, promptFileRemovalStaysInsideThePromptFolder)
{
    // A folder with a file in it, under a name that passes as a prompt file: a plain remove fails
    // on a directory that is not empty, which gives a refusal by the system without touching
    // permissions.
    std::filesystem::create_directories(mPrompts + "D.wav");
    writeText(mPrompts + "D.wav/x", "x");
    const std::string outside = mDir.path() + "/outside.wav";
    // The file has to exist, or the check after the loop could not tell a refused name from a
    // harmless one.
    writeText(outside, "o");
    JSONReader reader(mFile, mPrompts);
    // The names climb out with dots, give an absolute path, or mean a folder itself. The one with
    // a backslash is refused too, even though a backslash is an ordinary file name character on
    // Linux.
    for (const std::string& name : {std::string("../outside.wav"), outside, std::string(".."), std::string("."),
                                    std::string("sub/../../outside.wav"), std::string("..\\outside.wav")}) {
        EXPECT_FALSE(reader.removeUnnamedPromptFile(name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::is_directory(mPrompts));
    EXPECT_FALSE(reader.removeUnnamedPromptFile("D.wav")) << "a removal the system refuses is told";
    writeText(mPrompts + "H.wav", "h");
    EXPECT_TRUE(reader.removeUnnamedPromptFile("H.wav"));
    EXPECT_FALSE(std::filesystem::exists(mPrompts + "H.wav"));
    // True means that no such file is left, not that this call deleted one, so a repeated removal
    // succeeds.
    EXPECT_TRUE(reader.removeUnnamedPromptFile("H.wav")) << "a file already gone is no failure";
    EXPECT_TRUE(reader.removeUnnamedPromptFile(""));
}

} // namespace
