#include "conference/JSONReader.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

namespace {

using namespace Vantrel::conference;
namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// One room object with every required member; `extra` is spliced in before the end
/// (a later duplicate key wins in the reader's lookup order of first match, so extras
/// only add keys that are not there).
std::string roomJson(const std::string& number, const std::string& extra = "")
{
    return R"({"conferenceRoom":")" + number +
           R"(","conferenceRoomPassword":"pw","theme":"t","roomPin":"11","adminPin":"22","authName":"",)"
           R"("displayName":"","user":"acme","autoAnswer":true,"dnd":false,"audioCodecs":"","videoCodecs":"",)"
           R"("resolution":2,"stunPort":0,"outboundPort":0,"confMode":2,"maxLines":8,"stunServer":"",)"
           R"("outboundServer":"")" +
           extra + "}";
}

std::string fileJson(const std::string& rooms, const std::string& domains = R"({"acme":"acme.example"})",
                     const std::string& server = "")
{
    return R"({"sipServer":"10.0.0.1","sipPort":5060,"sipTransport":"udp","pbxConnectStr":"x",)" + server +
           R"("domains":)" + domains + R"(,"confRooms":)" + rooms + "}";
}

class ConfConfigFile : public testing::Test {
protected:
    fs::path file() const { return mFolder.path() / "VantConferenceServerConfig.json"; }
    bool load(const std::string& text)
    {
        writeText(file(), text);
        mReader.resourceFolder = (mFolder.path() / "res").string() + "/";
        return mReader.read(file().string());
    }
    const MCURoom& onlyRoom(const std::string& tenant = "acme")
    {
        static const MCURoom none;
        const auto& rooms = mReader.rooms[tenant];
        EXPECT_EQ(rooms.size(), 1u);
        return rooms.empty() ? none : rooms.begin()->second;
    }
    Vantrel::rpc::testkit::TempFolder mFolder{"confjson"};
    JSONReader mReader;
};

struct RefusedCase {
    const char* name;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c)
{
    return out << c.name;
}

class ConfRefusedFile : public ConfConfigFile, public testing::WithParamInterface<RefusedCase> {};

TEST_P(ConfRefusedFile, isNotTakenAndLeavesTheHolderEmpty)
{
    const std::string before = GetParam().text;
    EXPECT_FALSE(load(before));
    EXPECT_EQ(mReader.lastError(), kConfigBadMembers);
    EXPECT_TRUE(mReader.settings.sipServer.empty());
    EXPECT_EQ(mReader.settings.myselfport, 0u);
    EXPECT_TRUE(mReader.rooms.empty());
    EXPECT_EQ(readText(file()), before); // never rewritten
}

INSTANTIATE_TEST_SUITE_P(
    Members, ConfRefusedFile,
    testing::Values(
        RefusedCase{"noPbxConnectStr", R"({"sipServer":"a","sipPort":1,"sipTransport":"udp","domains":{},"confRooms":{}})"},
        RefusedCase{"emptyPbxConnectStr",
                    R"({"sipServer":"a","sipPort":1,"sipTransport":"udp","pbxConnectStr":"","domains":{},"confRooms":{}})"},
        RefusedCase{"portNotUnsigned",
                    R"({"sipServer":"a","sipPort":-1,"sipTransport":"udp","pbxConnectStr":"x","domains":{},"confRooms":{}})"},
        RefusedCase{"roomsNotObject",
                    R"({"sipServer":"a","sipPort":1,"sipTransport":"udp","pbxConnectStr":"x","domains":{},"confRooms":[]})"},
        RefusedCase{"notJson", "{\"sipServer\":"}, RefusedCase{"array", "[]"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(ConfConfigFile, missingOrUnnamedFileKeepsItsCode)
{
    EXPECT_FALSE(mReader.read((mFolder.path() / "absent.json").string()));
    EXPECT_EQ(mReader.lastError(), kConfigNotOpened);
    EXPECT_FALSE(fs::exists(mFolder.path() / "absent.json"));
    EXPECT_FALSE(mReader.read(""));
    EXPECT_EQ(mReader.lastError(), kConfigNoFileName);
    EXPECT_EQ(JSONWriter::write(mReader), kConfigNoFileName);
}

TEST_F(ConfConfigFile, serverDefaultsReplaceMissingAndZeroValues)
{
    ASSERT_TRUE(load(fileJson("{}", "{}", R"("myselfport":0,"max_rooms":"many",)")));
    EXPECT_EQ(mReader.settings.myselfport, 8876u);
    EXPECT_EQ(mReader.settings.max_rooms, 20u);
    EXPECT_EQ(mReader.settings.max_participants, 200u);
    EXPECT_EQ(mReader.settings.myselfServerv4, "127.0.0.1");
    EXPECT_EQ(mReader.settings.myselfServerv6, "::1");
    EXPECT_EQ(mReader.settings.sipPort, 5060u);
}

TEST_F(ConfConfigFile, withoutDomainsTheRoomsAreReadAndWrittenBack)
{
    ASSERT_TRUE(load(fileJson(R"({"acme":[)" + roomJson("300") + "]}", "{}")));
    EXPECT_TRUE(mReader.settings.domains.empty());
    EXPECT_EQ(onlyRoom().conferenceRoom, "300");
    ASSERT_EQ(JSONWriter::write(mReader), 0);
    rapidjson::Document written;
    written.Parse(readText(file()).c_str());
    ASSERT_TRUE(written.IsObject());
    ASSERT_TRUE(written["confRooms"].HasMember("acme")) << readText(file());
    EXPECT_EQ(written["confRooms"]["acme"].Size(), 1u);
}

TEST_F(ConfConfigFile, aRepeatedRoomNumberKeepsTheFirstAndTheFileIsRewrittenWithOne)
{
    ASSERT_TRUE(load(fileJson(R"({"acme":[)" + roomJson("300", R"(,"theme2":1)") + "," + roomJson("300") + "," +
                              roomJson("301") + R"(],"beta":[)" + roomJson("300") + "]}")));
    ASSERT_EQ(mReader.rooms["acme"].size(), 2u);
    EXPECT_EQ(mReader.rooms["beta"].size(), 1u);
    rapidjson::Document written;
    written.Parse(readText(file()).c_str());
    ASSERT_TRUE(written.IsObject());
    EXPECT_EQ(written["confRooms"]["acme"].Size(), 2u);
    EXPECT_EQ(written["confRooms"]["beta"].Size(), 1u);
}

TEST_F(ConfConfigFile, badRoomsAndDomainsAreDroppedAndTheRestStays)
{
    ASSERT_TRUE(load(fileJson(R"({"acme":[)" + roomJson("300", R"(,"x":0)") + R"(,{"conferenceRoom":"301"}],"beta":5})",
                              R"({"acme":"acme.example","":"x","gamma":7})")));
    EXPECT_EQ(mReader.settings.domains.size(), 1u);
    EXPECT_EQ(mReader.rooms["acme"].size(), 1u);
    EXPECT_TRUE(mReader.rooms["beta"].empty()); // a tenant with a bad list stays, empty
}

struct RepairCase {
    const char* name;
    std::string extra;
    std::int32_t layout, framerate, bitrate;
    const char* language;
    std::int32_t storedResolution, usedResolution;
};

std::ostream& operator<<(std::ostream& out, const RepairCase& c)
{
    return out << c.name;
}

class ConfRoomValues : public ConfConfigFile, public testing::WithParamInterface<RepairCase> {};

TEST_P(ConfRoomValues, outOfRangeValuesTakeTheirDefaults)
{
    const auto& c = GetParam();
    std::string room = roomJson("300", c.extra);
    ASSERT_TRUE(load(fileJson(R"({"acme":[)" + room + "]}")));
    const auto& stored = onlyRoom();
    EXPECT_EQ(stored.layout, c.layout);
    EXPECT_EQ(stored.framerate, c.framerate);
    EXPECT_EQ(stored.bitrate, c.bitrate);
    EXPECT_EQ(stored.language, c.language);
    EXPECT_EQ(stored.resolution, c.storedResolution);
    EXPECT_EQ(stored.getResolution(), c.usedResolution);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfRoomValues,
    testing::Values(RepairCase{"defaults", "", 4, 10, 512, "ENGLISH", 2, 2},
                    RepairCase{"inRange", R"(,"layout":9,"framerate":30,"bitrate":10240,"language":"chinese")", 9, 30,
                               10240, "CHINESE", 2, 2},
                    RepairCase{"layoutFive", R"(,"layout":5)", 4, 10, 512, "ENGLISH", 2, 2},
                    RepairCase{"framerate31", R"(,"framerate":31)", 4, 10, 512, "ENGLISH", 2, 2},
                    RepairCase{"bitrate127", R"(,"bitrate":127)", 4, 10, 512, "ENGLISH", 2, 2},
                    RepairCase{"otherLanguage", R"(,"language":"french")", 4, 10, 512, "ENGLISH", 2, 2}),
    [](const testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

TEST_F(ConfConfigFile, aResolutionOutsideTheCodesIsKeptAndWrittenBack)
{
    std::string room = roomJson("300");
    room.replace(room.find(R"("resolution":2)"), 14, R"("resolution":12)");
    ASSERT_TRUE(load(fileJson(R"({"acme":[)" + room + "]}")));
    EXPECT_EQ(onlyRoom().resolution, 12);
    EXPECT_EQ(onlyRoom().getResolution(), 2);
    EXPECT_STREQ(resolutionName(onlyRoom().resolution), "CIF");
    rapidjson::Document written;
    written.Parse(readText(file()).c_str());
    EXPECT_EQ(written["confRooms"]["acme"][0]["resolution"].GetInt(), 12);
}

std::string layoutFile(int count, const std::string& cells)
{
    return R"({"autochange":0,"maxParticipants":)" + std::to_string(count) +
           R"(,"backgroundImage":"bg.png","loginlogoImage":"","welcomeTone":"","voiceActivityDetection":1,)"
           R"("newParticipantNotify":0,"displayName":{"enable":1,"textSize":5,"position":2},"participants":[)" +
           cells + "]}";
}

std::string cell(int id, int top, int left)
{
    return R"({"participantId":)" + std::to_string(id) + R"(,"top":)" + std::to_string(top) + R"(,"left":)" +
           std::to_string(left) + R"(,"width":50,"height":50,"videoAlignment":0,"backgroundImage":""})";
}

struct LayoutCase {
    const char* name;
    std::string file;
    bool taken;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c)
{
    return out << c.name;
}

class ConfLayoutFile : public ConfConfigFile, public testing::WithParamInterface<LayoutCase> {};

TEST_P(ConfLayoutFile, isTakenOnlyWhenWhole)
{
    const auto& c = GetParam();
    fs::create_directories(mFolder.path() / "res");
    writeText(mFolder.path() / "res/room.json", c.file);
    ASSERT_TRUE(load(fileJson(R"({"acme":[)" + roomJson("300", R"(,"layout":2,"layoutinfofile":"room.json")") + "]}")));
    const auto& room = onlyRoom();
    EXPECT_EQ(room.layoutinfofile, "room.json");
    // What was read before a fault stays; the cells are the layout code's then.
    EXPECT_EQ(room.layoutInfo.backgroundImage, "bg.png");
    if (c.taken) {
        EXPECT_EQ(room.layoutInfo.maxParticipants, 3);
        ASSERT_EQ(room.layoutInfo.cells.size(), 3u);
        EXPECT_EQ(room.layoutInfo.cells[2].top, 50);
        EXPECT_EQ(room.layoutInfo.captionPosition, 2);
    } else {
        EXPECT_EQ(room.layoutInfo.maxParticipants, 2);
        ASSERT_EQ(room.layoutInfo.cells.size(), 2u);
        EXPECT_EQ(room.layoutInfo.cells[1].left, 50);
        EXPECT_EQ(room.layoutInfo.cells[1].height, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfLayoutFile,
    testing::Values(LayoutCase{"whole", layoutFile(3, cell(0, 0, 0) + "," + cell(1, 0, 50) + "," + cell(2, 50, 0)), true},
                    LayoutCase{"fewerCellsThanCount", layoutFile(4, cell(0, 0, 0) + "," + cell(1, 0, 50) + "," +
                                                                        cell(2, 50, 0)),
                               false},
                    LayoutCase{"repeatedCellId",
                               layoutFile(3, cell(0, 0, 0) + "," + cell(0, 0, 50) + "," + cell(2, 50, 0)), false},
                    LayoutCase{"cellOutOfPicture",
                               layoutFile(3, cell(0, 0, 0) + "," + cell(1, 0, 101) + "," + cell(2, 50, 0)), false}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(ConfConfigFile, defaultCellsOfEachLayoutCode)
{
    const struct {
        std::int32_t layout;
        std::int32_t count;
        std::size_t cells;
        std::int32_t autochange;
        LayoutParticipant last;
    } cases[] = {{0, 0, 1, 1, {0, 0, 0, 100, 100, 0, ""}},   {1, 1, 1, 0, {0, 0, 0, 100, 100, 0, ""}},
                 {3, 3, 3, 0, {2, 50, 50, 50, 50, 0, ""}},   {4, 4, 4, 0, {3, 50, 50, 50, 50, 0, ""}},
                 {6, 6, 6, 0, {5, 66, 66, 34, 34, 0, ""}},   {9, 9, 9, 0, {8, 66, 66, 33, 33, 0, ""}},
                 {7, 9, 9, 0, {8, 66, 66, 33, 33, 0, ""}}};
    for (const auto& c : cases) {
        MCURoom room;
        room.layoutInfo.welcomeTone = "kept.wav";
        room.layout = c.layout;
        room.setDefaultLayoutInfo();
        EXPECT_EQ(room.layoutInfo.maxParticipants, c.count) << c.layout;
        EXPECT_EQ(room.layoutInfo.autochange, c.autochange) << c.layout;
        ASSERT_EQ(room.layoutInfo.cells.size(), c.cells) << c.layout;
        EXPECT_EQ(room.layoutInfo.cells.back(), c.last) << c.layout;
        EXPECT_EQ(room.layoutInfo.welcomeTone, "kept.wav");
    }
}

TEST_F(ConfConfigFile, writeThenReadGivesTheSameRoomsAndEmptyMapsAsObjects)
{
    mReader.setFileName(file().string());
    ASSERT_EQ(JSONWriter::write(mReader), 0);
    EXPECT_NE(readText(file()).find(R"("domains":{},"confRooms":{})"), std::string::npos) << readText(file());

    mReader.settings.sipServer = "10.0.0.1";
    mReader.settings.sipPort = 5060;
    mReader.settings.sipTransport = "tcp";
    mReader.settings.pbxConnectStr = "pbx";
    mReader.settings.domains["acme"] = "acme.example";
    MCURoom room;
    room.id = nextRoomId();
    room.conferenceRoom = "300";
    room.conferenceRoomPassword = "p\"w\\";
    room.theme = "weekly \xe4\xbc\x9a";
    room.maxLines = 5;
    room.confMode = 1;
    room.dnd = true;
    mReader.storeRoom("acme", room);
    ASSERT_EQ(JSONWriter::write(mReader), 0);
    EXPECT_EQ(readText(file()).find('\n'), std::string::npos);

    JSONReader again;
    ASSERT_TRUE(again.read(file().string()));
    ASSERT_EQ(again.rooms["acme"].size(), 1u);
    const auto& back = again.rooms["acme"].begin()->second;
    EXPECT_NE(back.id, room.id); // ids are never stored
    EXPECT_EQ(back.conferenceRoomPassword, room.conferenceRoomPassword);
    EXPECT_EQ(back.theme, room.theme);
    EXPECT_EQ(back.confMode, 1);
    EXPECT_TRUE(back.dnd);
    EXPECT_EQ(again.settings.sipTransport, "tcp");
}

TEST_F(ConfConfigFile, theServerNameIsAlwaysWrittenAfterThePbxConnectionText)
{
    const struct {
        const char* name;
        std::string inFile;              // the member as read, "" for none
        std::optional<std::string> set;  // a name given later, as ServerUpdate does
        std::string written;
    } cases[] = {
        {"none in the file", "", std::nullopt, "conference_server"},
        {"an empty one in the file", R"("server_name":"",)", std::nullopt, "conference_server"},
        {"one in the file", R"("server_name":"conf-9",)", std::nullopt, "conf-9"},
        {"an empty one given", R"("server_name":"conf-9",)", std::string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mReader = JSONReader();
        ASSERT_TRUE(load(fileJson("{}", R"({"acme":"acme.example"})", c.inFile)));
        if (c.set) {
            mReader.setServerName(*c.set);
        }
        ASSERT_EQ(JSONWriter::write(mReader), 0);
        EXPECT_NE(readText(file()).find(R"("pbxConnectStr":"x","server_name":")" + c.written + R"(","domains")"),
                  std::string::npos)
            << readText(file());
    }
}

TEST_F(ConfConfigFile, aFileThatCannotBeWrittenKeepsTheOldOne)
{
    mReader.setFileName((mFolder.path() / "missing-folder/conf.json").string());
    EXPECT_EQ(JSONWriter::write(mReader), kConfigNotOpened);
}

} // namespace
