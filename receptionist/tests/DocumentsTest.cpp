#include "receptionist/RoomJson.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace {

using namespace Vantrel::receptionist;
using VantIVR_JSON::IVRRoom;

const std::string kCreate =
    R"({"access_token":"t","virtual_receptionist_number":"300","virtual_receptionist_password":"pw","name":"Desk")";

struct CreateCase {
    const char* name;
    std::string document;
    bool accepted;
};

std::ostream& operator<<(std::ostream& out, const CreateCase& c)
{
    return out << c.name;
}

class CreateDocument : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateDocument, needsItsFourTexts)
{
    IVRRoom room;
    EXPECT_EQ(parseCreateDocument(GetParam().document, room), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateDocument,
    testing::Values(CreateCase{"complete", kCreate + "}", true},
                    CreateCase{"withoutToken",
                               R"({"virtual_receptionist_number":"300","virtual_receptionist_password":"pw",)"
                               R"("name":"Desk"})",
                               true}, CreateCase{"notJson", "{", false},
                    CreateCase{"array", "[]", false},
                    CreateCase{"noPassword",
                               R"({"access_token":"t","virtual_receptionist_number":"300","name":"Desk"})", false},
                    CreateCase{"emptyName",
                               R"({"access_token":"t","virtual_receptionist_number":"300",)"
                               R"("virtual_receptionist_password":"pw","name":""})",
                               false},
                    CreateCase{"numberAsNumber",
                               R"({"access_token":"t","virtual_receptionist_number":300,)"
                               R"("virtual_receptionist_password":"pw","name":"Desk"})",
                               false}),
    [](const testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

TEST(CreateDocument, takesKeysTimeoutAndActionsByTheirRules)
{
    IVRRoom room;
    ASSERT_TRUE(parseCreateDocument(
        kCreate + R"(,"prompt":"hello.wav","play_count":9,"loop":"yes","language":"CHINESE",)"
                  R"("key1":["END_CALL",""],"key3":["JUMP","77"],"key4":["REPEAT"],"key5":["NO_THING","x"],)"
                  R"("timeout":[10,"END_CALL",""],"key10":["CONNECT_TO_RING_GROUP","600"],)"
                  R"("urlactions":[{"name":"a","id":"1","type":"DTMF","requesturl":"http://h/","method":"post",)"
                  R"("dtmflist":"1,2","status":true,"requestheads":"x:1&&y:2:3&x:0&","connecttimeout":11},)"
                  R"({"name":"b","id":"2","type":"DTMF","requesturl":"http://h/","method":"get","dtmflist":"2"},)"
                  R"({"name":"c"},5]})",
        room));
    EXPECT_EQ(room.getExtensionNumber(), "300");
    EXPECT_EQ(room.getPrompt(), "hello.wav");
    EXPECT_EQ(room.playCount, 9);
    EXPECT_FALSE(room.loop);
    EXPECT_EQ(room.getLanguage(), "CHINESE");
    EXPECT_EQ(room.keys.at("key1"), (VantIVR_JSON::KeyAction{1, ""}));
    EXPECT_EQ(room.keys.at("key3"), (VantIVR_JSON::KeyAction{0, "77"}));
    EXPECT_EQ(room.keys.at("key4"), (VantIVR_JSON::KeyAction{0, ""}));
    EXPECT_EQ(room.keys.at("key5"), (VantIVR_JSON::KeyAction{0, "x"}));
    EXPECT_EQ(room.timeout, (VantIVR_JSON::TimeoutAction{1, "", 10}));
    EXPECT_EQ(room.getNotExit(), "CONNECT_TO_RING_GROUP");
    EXPECT_EQ(room.getNotExitValue(), "600");
    ASSERT_EQ(room.urlActions().size(), 1u) << "b competes with a for the digit 2; c lacks members";
    const auto& action = room.urlActions()[0];
    EXPECT_TRUE(action.enable);
    EXPECT_EQ(action.connectTimeout, 2);
    EXPECT_EQ(requestHeadsText(action.requestHeads), "x:1&x:0&y:2:3&");
}

struct HeadsCase {
    const char* name;
    const char* text;
    std::multimap<std::string, std::string> heads;
};

std::ostream& operator<<(std::ostream& out, const HeadsCase& c)
{
    return out << c.name;
}

class RequestHeads : public testing::TestWithParam<HeadsCase> {};

TEST_P(RequestHeads, splitAtTheFirstColonAndReadBackTheSame)
{
    const auto heads = parseRequestHeads(GetParam().text);
    EXPECT_EQ(heads, GetParam().heads);
    EXPECT_EQ(parseRequestHeads(requestHeadsText(heads)), heads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHeads,
    testing::Values(HeadsCase{"url", "X-Url: http://a/b&", {{"X-Url", " http://a/b"}}},
                    HeadsCase{"time", "X-At:10:30&X-Tenant:front", {{"X-At", "10:30"}, {"X-Tenant", "front"}}},
                    HeadsCase{"emptyValue", "X-Empty:&", {{"X-Empty", ""}}},
                    HeadsCase{"noColonSkipped", "plain&&X-A:1", {{"X-A", "1"}}}, HeadsCase{"empty", "", {}},
                    HeadsCase{"ampersand", "X-Q:a&b&", {{"X-Q", "a&b"}}},
                    HeadsCase{"query", "X-Q:k=v&l=w%20x&X-R:1&", {{"X-Q", "k=v&l=w%20x"}, {"X-R", "1"}}},
                    HeadsCase{"ampersands", "X-Q:a&&b&&&X-R:&", {{"X-Q", "a&&b"}, {"X-R", ""}}},
                    HeadsCase{"spaces", "X-Name:Ann & Bob&X-Sp: a b &", {{"X-Name", "Ann & Bob"}, {"X-Sp", " a b "}}},
                    HeadsCase{"percentAndEquals", "X-P:100%&=50%&==&", {{"X-P", "100%&=50%&=="}}},
                    HeadsCase{"noNameBeforeColon", "X-T:a&b c:d&:e&", {{"X-T", "a&b c:d&:e"}}},
                    HeadsCase{"repeatedName", "X-A:1&2&X-A:3&4", {{"X-A", "1&2"}, {"X-A", "3&4"}}}),
    [](const testing::TestParamInfo<HeadsCase>& info) { return std::string(info.param.name); });

TEST(UpdateDocument, changesOnlyWhatItGives)
{
    IVRRoom room;
    ASSERT_TRUE(parseCreateDocument(kCreate + R"(,"key2":["END_CALL",""],"urlactions":[{"name":"a","id":"1",)"
                                              R"("type":"DTMF","requesturl":"http://h/","method":"get","dtmflist":"1"}]})",
                                    room));
    UpdateDocument update;
    ASSERT_FALSE(parseUpdateDocument(R"({"access_token":"t","name":"x"})", update));
    ASSERT_TRUE(parseUpdateDocument(R"({"virtual_receptionist_number":"300"})", update)) << "as the gateway sends it";
    ASSERT_TRUE(parseUpdateDocument(R"({"access_token":"t","virtual_receptionist_number":"300","name":"",)"
                                    R"("prompt":"new.wav","timeout":[10,"END_CALL",""],"key3":["REPEAT",""]})",
                                    update));
    EXPECT_FALSE(applyUpdateDocument(update, false, room)) << "no download URL: the prompt stays";
    EXPECT_EQ(room.getName(), "");
    EXPECT_EQ(room.getPrompt(), "");
    EXPECT_EQ(room.timeout.seconds, 30);
    EXPECT_EQ(room.keys.at("key2").actionType, 1);
    EXPECT_EQ(room.keys.at("key3").actionType, 6);
    EXPECT_EQ(room.urlActions().size(), 1u);
    EXPECT_TRUE(applyUpdateDocument(update, true, room));
    EXPECT_EQ(room.getPrompt(), "new.wav");

    ASSERT_TRUE(parseUpdateDocument(R"({"access_token":"t","virtual_receptionist_number":"300","urlactions":[]})",
                                    update));
    (void)applyUpdateDocument(update, false, room);
    EXPECT_TRUE(room.urlActions().empty());
}

TEST(RoomDocument, showsNamesInOrderAndNoSecrets)
{
    IVRRoom room;
    ASSERT_TRUE(parseCreateDocument(kCreate + R"(,"prompt":"p.wav","key1":["END_CALL",""],"key10":["a","b"]})", room));
    room.setPromptDiskName("DISK.wav");
    room.keys["key9"].actionType = 7;
    EXPECT_EQ(roomDocument(room),
              R"({"virtual_receptionist_number":"300","name":"Desk","prompt":"p.wav","language":"ENGLISH",)"
              R"("key0":["NO_THING",""],"key1":["END_CALL",""],"key2":["NO_THING",""],"key3":["NO_THING",""],)"
              R"("key4":["NO_THING",""],"key5":["NO_THING",""],"key6":["NO_THING",""],"key7":["NO_THING",""],)"
              R"("key8":["NO_THING",""],"key9":["CONNECT_TO_CALL_QUEUE",""],"play_count":3,)"
              R"("timeout":[30,"REPEAT",""],"key10":["a","b"],"urlactions":[]})");
}

TEST(UrlActionDocument, requiresItsMembersAndTakesStatus)
{
    VantIVR_JSON::URLAction action;
    EXPECT_FALSE(parseUrlActionDocument(R"({"virtual_receptionist_number":"3","id":"1",)"
                                        R"("name":"a","type":"DTMF","requesturl":"http://h/"})",
                                        action));
    ASSERT_TRUE(parseUrlActionDocument(R"({"access_token":"t","virtual_receptionist_number":"3","id":"1",)"
                                       R"("name":"a","type":"DTMF","requesturl":"http://h/","method":"get",)"
                                       R"("status":true,"requesttimeout":10})",
                                       action));
    EXPECT_TRUE(action.enable);
    EXPECT_EQ(urlActionDocument("3", action),
              R"({"virtual_receptionist_number":"3","name":"a","id":"1","type":"DTMF","callerlist":"",)"
              R"("dtmflist":"","username":"","password":"","method":"get","requesturl":"http://h/",)"
              R"("connecttimeout":2,"requesttimeout":10,"status":true,"requestheads":""})");
}

} // namespace
