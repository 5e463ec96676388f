#include "common/util/testing/TempDir.hpp"
#include "receptionist/JSONReader.hpp"
#include "receptionist/RoomJson.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace Vantrel::receptionist;
namespace fs = std::filesystem;

std::string roomObject(const std::string& number, const std::string& owner, const std::string& extra = "")
{
    std::string keys;
    for (int key = 0; key <= 9; ++key) {
        keys += ",\"key" + std::to_string(key) + "\":[" + (key == 3 ? "7" : "2") + ",\"20" + std::to_string(key) + "\"]";
    }
    return "{\"extensionNumber\":\"" + number + "\",\"extensionPassword\":\"pw\",\"name\":\"Front\",\"prompt\":\"hi.wav\"," +
           "\"operator\":\"" + owner + "\"" + keys + ",\"timeout\":[10,9,\"keep\"]" + extra + "}";
}

std::string file(const std::string& domains, const std::string& rooms)
{
    return R"({"sipServer":"10.0.0.5","sipPort":5060,"sipTransport":"udp","stunServer":"","stunPort":0,)"
           R"("server_name":"box","pbxConnectStr":"0.0.0.0:9000","domains":)" +
           domains + R"(,"ivrRooms":)" + rooms + "}";
}

class ConfigFile : public testing::Test {
protected:
    std::string path() const { return mFolder.path() + "/config.json"; }
    void write(const std::string& text) const { std::ofstream(path()) << text; }
    std::string contents() const
    {
        std::ifstream in(path());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    Vantrel::test::TempDir mFolder{"vrconfig"};
};

TEST_F(ConfigFile, failuresKeepTheirCodeAndTakeNothing)
{
    JSONReader unnamed("");
    EXPECT_FALSE(unnamed.read());
    EXPECT_EQ(unnamed.lastError(), kConfigNoFileName);
    JSONReader missing(path());
    EXPECT_FALSE(missing.read());
    EXPECT_EQ(missing.lastError(), kConfigNotOpened);
    for (const std::string& text : {std::string("not json"), std::string("[]"),
                                   file(R"({"t":"d"})", "{}").replace(1, 11, "\"x\"")}) {
        write(text);
        JSONReader reader(path());
        EXPECT_FALSE(reader.read()) << text;
        EXPECT_EQ(reader.lastError(), kConfigMalformed) << text;
        EXPECT_TRUE(reader.settings.sipServer.empty());
        EXPECT_EQ(contents(), text) << "a damaged file is never rewritten";
    }
}

TEST_F(ConfigFile, withoutDomainsNoRoomIsReadAndTheFileStays)
{
    const auto text = file("{}", "{\"t\":[" + roomObject("100", "t") + "]}");
    write(text);
    JSONReader reader(path());
    ASSERT_TRUE(reader.read());
    EXPECT_TRUE(reader.rooms.empty());
    EXPECT_EQ(contents(), text);
}

TEST_F(ConfigFile, roomsAreCheckedNumberedAndDroppedOnesLeaveTheFile)
{
    const auto rooms = "{\"a\":[" + roomObject("100", "a") + ",5," + roomObject("100", "a") + "," +
                       roomObject("101", "b") + "," + roomObject("102", "nobody") + "," +
                       R"({"extensionNumber":"103"})" + "],\"b\":[" + roomObject("100", "b") + "],\"c\":7}";
    write(file(R"({"a":"a.example","b":"b.example","":"x"})", rooms));
    JSONReader reader(path());
    ASSERT_TRUE(reader.read());
    ASSERT_EQ(reader.rooms.at("a").size(), 1u);
    const auto& first = reader.rooms.at("a").at(100);
    EXPECT_EQ(first.getDomain(), "a.example");
    EXPECT_EQ(first.timeout.seconds, 30);
    EXPECT_EQ(first.timeout.actionType, 0);
    EXPECT_EQ(first.timeout.value, "keep");
    EXPECT_EQ(first.keys.at("key3").actionType, 0);
    EXPECT_EQ(first.keys.at("key3").value, "203");
    EXPECT_EQ(first.keys.at("key4").actionType, 2);
    EXPECT_EQ(first.getPromptDiskName(), "hi.wav");
    EXPECT_EQ(first.playCount, 3);
    // The non-object (101) and the repeat (102) used up ids; 103 went to the room of "b".
    ASSERT_EQ(reader.rooms.at("b").size(), 2u);
    EXPECT_EQ(reader.rooms.at("b").count(103), 1u);
    EXPECT_EQ(reader.rooms.at("b").count(106), 1u);
    EXPECT_EQ(reader.rooms.at("b").at(106).getExtensionNumber(), "100") << "the same number in two tenants";
    EXPECT_EQ(reader.serverName, "box");

    JSONReader again(path());
    ASSERT_TRUE(again.read());
    EXPECT_EQ(again.rooms.at("a").size(), 1u);
    EXPECT_EQ(again.rooms.at("b").size(), 2u);
    EXPECT_EQ(again.rooms.count("c"), 1u) << "an empty group is written too";
    EXPECT_EQ(contents(), configurationJson(again)) << "the rewrite holds only what was accepted";
}

struct OptionCase {
    const char* name;
    std::string extra;
    int playCount;
    bool loop;
    std::int32_t connectTimeout;
};

std::ostream& operator<<(std::ostream& out, const OptionCase& c)
{
    return out << c.name;
}

class RoomOptions : public ConfigFile, public testing::WithParamInterface<OptionCase> {};

TEST_P(RoomOptions, outOfRangeValuesKeepTheirDefaults)
{
    write(file(R"({"a":"d"})", "{\"a\":[" + roomObject("100", "a", GetParam().extra) + "]}"));
    JSONReader reader(path());
    ASSERT_TRUE(reader.read());
    const auto& room = reader.rooms.at("a").at(100);
    EXPECT_EQ(room.playCount, GetParam().playCount);
    EXPECT_EQ(room.loop, GetParam().loop);
    const std::int32_t timeout = room.urlActions().empty() ? -1 : room.urlActions()[0].connectTimeout;
    EXPECT_EQ(timeout, GetParam().connectTimeout);
}

std::string urlAction(const std::string& connect)
{
    return R"(,"urlactions":[{"name":"n","id":"1","actiontype":"DTMF","dtmflist":"1","connecttimeout":)" + connect +
           R"(,"requestheads":[{"key":"a","value":"b"},{"key":"c"},3]}])";
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomOptions,
                         testing::Values(OptionCase{"playCount0", R"(,"play_count":0)", 3, false, -1},
                                         OptionCase{"playCount10", R"(,"play_count":10)", 3, false, -1},
                                         OptionCase{"playCount5", R"(,"play_count":5)", 5, false, -1},
                                         OptionCase{"loopString", R"(,"loop":"true")", 3, false, -1},
                                         OptionCase{"loopTrue", R"(,"loop":true)", 3, true, -1},
                                         OptionCase{"connect0", urlAction("0"), 3, false, 2},
                                         OptionCase{"connect11", urlAction("11"), 3, false, 2},
                                         OptionCase{"connect10", urlAction("10"), 3, false, 10}),
                         [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, writtenFileReadsBackToTheSameRecords)
{
    write(file(R"({"a":"d","z":"e"})", "{\"a\":[" + roomObject("100", "a", urlAction("4")) + "]}"));
    JSONReader reader(path());
    ASSERT_TRUE(reader.read());
    auto& room = reader.rooms.at("a").at(100);
    room.setNotExit("CONNECT_TO_RING_GROUP");
    room.setNotExitValue("600");
    room.setLanguage("CHINESE \"quoted\"");
    ASSERT_EQ(JSONWriter::write(reader), 0);
    JSONReader back(path());
    ASSERT_TRUE(back.read());
    EXPECT_EQ(back.settings.domains, reader.settings.domains);
    EXPECT_EQ(back.settings.pbxConnectStr, "0.0.0.0:9000");
    const auto& read = back.rooms.at("a").at(100);
    EXPECT_EQ(read.keys, room.keys);
    EXPECT_EQ(read.timeout, room.timeout);
    EXPECT_EQ(read.urlActions(), room.urlActions());
    EXPECT_EQ(read.getLanguage(), room.getLanguage());
    EXPECT_EQ(read.getNotExitValue(), "600");
    const auto text = contents();
    EXPECT_LT(text.find("\"sipServer\""), text.find("\"sipPort\""));
    EXPECT_LT(text.find("\"server_name\""), text.find("\"pbxConnectStr\""));
    EXPECT_LT(text.find("\"prompt_diskname\""), text.find("\"operator\""));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    struct stat info{};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the SIP passwords are in clear: only the service account reads them";
}

TEST_F(ConfigFile, writeIntoAMissingFolderFailsAndLeavesNothing)
{
    JSONReader reader(mFolder.path() + "/absent/config.json");
    EXPECT_EQ(JSONWriter::write(reader), kConfigNotOpened);
    EXPECT_FALSE(fs::exists(mFolder.path() + "/absent"));
    JSONReader unnamed("");
    EXPECT_EQ(JSONWriter::write(unnamed), kConfigNoFileName);
}

TEST_F(ConfigFile, removeRoomDeletesItsGreetingButNothingOutsideTheMediaFolder)
{
    const auto media = fs::path(mFolder.path()) / "media";
    fs::create_directories(media);
    std::ofstream(media / "g.wav") << "x";
    std::ofstream(fs::path(mFolder.path()) / "outside.wav") << "x";
    JSONReader reader(path());
    reader.mediaFolder = media.string() + "/";
    VantIVR_JSON::IVRRoom room;
    room.setExtension("100", "pw");
    room.setPromptDiskName("g.wav");
    room.id = reader.takeRoomId();
    reader.storeRoom("t", room);
    room.setExtension("101", "pw");
    room.setPromptDiskName("../outside.wav");
    room.id = reader.takeRoomId();
    reader.storeRoom("t", room);
    room.setExtension("102", "pw");
    room.setPromptDiskName("gone.wav");
    room.id = reader.takeRoomId();
    reader.storeRoom("t", room);
    for (const char* number : {"100", "101", "102", "999"}) {
        reader.removeRoom("t", number);
    }
    EXPECT_TRUE(reader.rooms.at("t").empty());
    EXPECT_FALSE(fs::exists(media / "g.wav"));
    EXPECT_TRUE(fs::exists(fs::path(mFolder.path()) / "outside.wav"));
}

// A file from before disk names were stored: both rooms took their prompt's name and
// play one file, which goes only with the last room that names it.
TEST_F(ConfigFile, aGreetingSharedByTwoRoomsOfAnOldFileStaysUntilTheLastOneGoes)
{
    write(file(R"({"t":"t.example"})", "{\"t\":[" + roomObject("100", "t") + "," + roomObject("101", "t") + "]}"));
    JSONReader reader(path());
    ASSERT_TRUE(reader.read());
    ASSERT_EQ(reader.rooms["t"].size(), 2u);
    const auto media = fs::path(mFolder.path()) / "media";
    fs::create_directories(media);
    std::ofstream(media / "hi.wav") << "x";
    reader.mediaFolder = media.string() + "/";
    reader.removeRoom("t", "100");
    EXPECT_TRUE(fs::exists(media / "hi.wav")) << "room 101 still plays it";
    reader.removeGreetingUnlessInUse("hi.wav");
    EXPECT_TRUE(fs::exists(media / "hi.wav")) << "a replaced greeting of 100 is kept for 101 too";
    reader.removeRoom("t", "101");
    EXPECT_FALSE(fs::exists(media / "hi.wav"));
}

} // namespace
