#include "conference/JSONReader.hpp"

#include "common/log/Logger.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <iterator>

namespace Vantrel::conference {

namespace {

using Value = rapidjson::Value;

bool isText(const Value& object, const char* key, bool nonEmpty = false)
{
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsString() &&
           (!nonEmpty || member->value.GetStringLength() > 0);
}

bool isUnsigned(const Value& object, const char* key)
{
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsUint();
}

bool isBool(const Value& object, const char* key)
{
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsBool();
}

std::string text(const Value& object, const char* key, const std::string& otherwise = {})
{
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return otherwise;
    }
    return {member->value.GetString(), member->value.GetStringLength()};
}

/// An unsigned member, `otherwise` when missing, not unsigned or 0.
std::uint32_t positive(const Value& object, const char* key, std::uint32_t otherwise)
{
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsUint() || member->value.GetUint() == 0) {
        return otherwise;
    }
    return member->value.GetUint();
}

/// An integer member within [low, high], else `otherwise`.
std::int32_t intIn(const Value& object, const char* key, std::int32_t low, std::int32_t high, std::int32_t otherwise)
{
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsInt()) {
        return otherwise;
    }
    const int value = member->value.GetInt();
    return value >= low && value <= high ? value : otherwise;
}

bool roomMembersValid(const Value& room)
{
    if (!room.IsObject() || !isText(room, "conferenceRoom", true) || !isText(room, "conferenceRoomPassword", true)) {
        return false;
    }
    for (const char* key : {"theme", "roomPin", "adminPin", "authName", "displayName", "user", "audioCodecs",
                            "videoCodecs", "stunServer", "outboundServer"}) {
        if (!isText(room, key)) {
            return false;
        }
    }
    if (!isBool(room, "autoAnswer") || !isBool(room, "dnd")) {
        return false;
    }
    for (const char* key : {"resolution", "stunPort", "outboundPort", "confMode", "maxLines"}) {
        if (!isUnsigned(room, key)) {
            return false;
        }
    }
    const auto mode = room["confMode"].GetUint();
    return (mode == 1 || mode == 2) && room["maxLines"].GetUint() != 0;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void put(Writer& out, const char* key, const std::string& value)
{
    out.Key(key);
    out.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void put(Writer& out, const char* key, std::int64_t value)
{
    out.Key(key);
    out.Int64(value);
}

void putBool(Writer& out, const char* key, bool value)
{
    out.Key(key);
    out.Bool(value);
}

void writeRoom(Writer& out, const MCURoom& room)
{
    out.StartObject();
    put(out, "conferenceRoom", room.conferenceRoom);
    put(out, "conferenceRoomPassword", room.conferenceRoomPassword);
    put(out, "theme", room.theme);
    put(out, "roomPin", room.roomPin);
    put(out, "adminPin", room.adminPin);
    put(out, "authName", room.authName);
    put(out, "displayName", room.displayName);
    put(out, "user", room.user);
    putBool(out, "autoAnswer", room.autoAnswer);
    putBool(out, "dnd", room.dnd);
    put(out, "audioCodecs", room.audioCodecs);
    put(out, "videoCodecs", room.videoCodecs);
    put(out, "resolution", room.resolution);
    put(out, "layout", room.layout);
    put(out, "layoutinfofile", room.layoutinfofile);
    put(out, "bitrate", room.bitrate);
    put(out, "framerate", room.framerate);
    put(out, "confMode", room.confMode);
    put(out, "language", room.language);
    put(out, "maxLines", room.maxLines);
    put(out, "stunServer", room.stunServer);
    put(out, "stunPort", room.stunPort);
    put(out, "outboundServer", room.outboundServer);
    put(out, "outboundPort", room.outboundPort);
    out.EndObject();
}

} // namespace

bool JSONReader::read(const std::string& fileName)
{
    mFileName = fileName;
    if (fileName.empty()) {
        mLastError = kConfigNoFileName;
        return false;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        mLastError = kConfigNotOpened;
        return false;
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    rapidjson::Document document;
    document.Parse(content.c_str(), content.size());
    if (document.HasParseError() || !document.IsObject() || !isText(document, "sipServer") ||
        !isUnsigned(document, "sipPort") || !isText(document, "sipTransport") ||
        !isText(document, "pbxConnectStr", true) || !document.HasMember("confRooms") ||
        !document["confRooms"].IsObject() || !document.HasMember("domains") || !document["domains"].IsObject()) {
        mLastError = kConfigBadMembers;
        return false;
    }
    mLastError = 0;
    if (isText(document, "server_name", true)) {
        mServerName = text(document, "server_name");
    }
    settings.myselfServerv4 = text(document, "myselfServerv4", "127.0.0.1");
    settings.myselfServerv6 = text(document, "myselfServerv6", "::1");
    settings.myselfport = positive(document, "myselfport", 8876);
    settings.max_participants = positive(document, "max_participants", 200);
    settings.max_rooms = positive(document, "max_rooms", 20);
    settings.sipServer = text(document, "sipServer");
    settings.sipPort = document["sipPort"].GetUint();
    settings.sipTransport = text(document, "sipTransport");
    settings.pbxConnectStr = text(document, "pbxConnectStr");

    bool rewrite = false;
    for (const auto& member : document["domains"].GetObject()) {
        if (!member.value.IsString() || member.name.GetStringLength() == 0) {
            rewrite = true;
            continue;
        }
        settings.domains[std::string(member.name.GetString(), member.name.GetStringLength())] =
            std::string(member.value.GetString(), member.value.GetStringLength());
    }
    // Rooms are read whether or not a domain is stored: a room the server made while it
    // had none (a create before the first sync) would otherwise vanish at the next write.
    // Its account then registers with an empty domain, as a tenant without one does.
    rewrite = readRooms(&document["confRooms"]) || rewrite;
    VT_LOG_WARN << "<MCU> :(Configure Parser): End JSON Configure Parse";
    if (rewrite) {
        (void)JSONWriter::write(*this);
    }
    return true;
}

/// The rooms of every tenant; true when an entry was dropped or repaired.
bool JSONReader::readRooms(const void* confRooms)
{
    bool rewrite = false;
    for (const auto& tenantMember : static_cast<const Value*>(confRooms)->GetObject()) {
        const std::string tenant(tenantMember.name.GetString(), tenantMember.name.GetStringLength());
        auto& tenantRooms = rooms[tenant];
        if (!tenantMember.value.IsArray()) {
            VT_LOG_WARN << "<MCU> :(Configure Parser User ID-" << tenant << ": Not a Array";
            rewrite = true;
            continue;
        }
        for (const auto& item : tenantMember.value.GetArray()) {
            const std::int32_t id = nextRoomId();
            if (!roomMembersValid(item)) {
                VT_LOG_WARN << "<MCU> :(Configure Parser)User ID-" << tenant << ": Member Error!";
                rewrite = true;
                continue;
            }
            const std::string number = text(item, "conferenceRoom");
            if (isRoomNumberTaken(tenant, id, number)) {
                VT_LOG_WARN << "<MCU> :(Configure Parser)Room ID-" << id
                            << ": ID or Room Number) Repeat, only using firstly setup";
                rewrite = true;
                continue;
            }
            MCURoom room;
            const auto layout = item.FindMember("layout");
            room.layout = layout != item.MemberEnd() && layout->value.IsInt() && isLayoutCode(layout->value.GetInt())
                              ? layout->value.GetInt()
                              : 4;
            room.layoutinfofile = text(item, "layoutinfofile");
            if (room.layoutinfofile.empty()) {
                room.setDefaultLayoutInfo();
                VT_LOG_WARN << "<MCU> :(Configure Parser) LayoutInfo ERROR  Use  Defualt !";
                rewrite = true;
            } else if (!room.loadLayoutInfo(resourceFolder + room.layoutinfofile)) {
                VT_LOG_WARN << "<MCU> :(Configure Parser) LayoutInfo ERROR  Use  Defualt !";
                rewrite = true;
            }
            room.framerate = intIn(item, "framerate", 5, 30, 10);
            const auto language = promptLanguage(text(item, "language"));
            room.language = language.empty() ? "ENGLISH" : language;
            room.bitrate = intIn(item, "bitrate", 128, 10240, 512);
            room.id = id;
            room.conferenceRoom = number;
            room.conferenceRoomPassword = text(item, "conferenceRoomPassword");
            room.theme = text(item, "theme");
            room.roomPin = text(item, "roomPin");
            room.adminPin = text(item, "adminPin");
            room.authName = text(item, "authName");
            room.displayName = text(item, "displayName");
            room.user = text(item, "user");
            room.autoAnswer = item["autoAnswer"].GetBool();
            room.dnd = item["dnd"].GetBool();
            room.audioCodecs = text(item, "audioCodecs");
            room.videoCodecs = text(item, "videoCodecs");
            // Kept as stored (written back unchanged); getResolution maps a bad code to CIF.
            room.resolution = static_cast<std::int32_t>(item["resolution"].GetUint());
            room.confMode = static_cast<std::int32_t>(item["confMode"].GetUint());
            room.maxLines = item["maxLines"].GetUint();
            room.stunServer = text(item, "stunServer");
            room.stunPort = item["stunPort"].GetUint();
            room.outboundServer = text(item, "outboundServer");
            room.outboundPort = item["outboundPort"].GetUint();
            tenantRooms[id] = std::move(room);
        }
    }
    return rewrite;
}

bool JSONReader::findRoomId(const std::string& tenant, const std::string& roomNumber, std::int32_t& id) const
{
    const auto found = rooms.find(tenant);
    if (found == rooms.end()) {
        return false;
    }
    for (const auto& [roomId, room] : found->second) {
        if (room.conferenceRoom == roomNumber) {
            id = roomId;
            return true;
        }
    }
    return false;
}

void JSONReader::storeRoom(const std::string& tenant, const MCURoom& room)
{
    rooms[tenant][room.id] = room;
}

void JSONReader::removeRoom(const std::string& tenant, const std::string& roomNumber)
{
    std::int32_t id = 0;
    if (findRoomId(tenant, roomNumber, id)) {
        rooms[tenant].erase(id);
    }
}

bool JSONReader::isRoomNumberTaken(const std::string& tenant, std::int32_t id, const std::string& roomNumber) const
{
    const auto found = rooms.find(tenant);
    if (found == rooms.end()) {
        return false;
    }
    for (const auto& [roomId, room] : found->second) {
        if (roomId != id && room.conferenceRoom == roomNumber) {
            return true;
        }
    }
    return false;
}

std::int32_t JSONWriter::write(const JSONReader& holder)
{
    if (holder.fileName().empty()) {
        VT_LOG_ERROR << "<MCU> :JSONWriter::write - filename is empty";
        return kConfigNoFileName;
    }
    rapidjson::StringBuffer buffer;
    Writer out(buffer);
    const auto& settings = holder.settings;
    out.StartObject();
    put(out, "sipServer", settings.sipServer);
    put(out, "sipPort", settings.sipPort);
    put(out, "myselfServerv4", settings.myselfServerv4);
    put(out, "myselfServerv6", settings.myselfServerv6);
    put(out, "myselfport", settings.myselfport);
    put(out, "max_rooms", settings.max_rooms);
    put(out, "max_participants", settings.max_participants);
    put(out, "sipTransport", settings.sipTransport);
    put(out, "pbxConnectStr", settings.pbxConnectStr);
    put(out, "server_name", holder.serverName());
    out.Key("domains");
    out.StartObject();
    for (const auto& [tenant, domain] : settings.domains) {
        put(out, tenant.c_str(), domain);
    }
    out.EndObject();
    out.Key("confRooms");
    out.StartObject();
    for (const auto& [tenant, tenantRooms] : holder.rooms) {
        out.Key(tenant.c_str(), static_cast<rapidjson::SizeType>(tenant.size()));
        out.StartArray();
        for (const auto& [id, room] : tenantRooms) {
            writeRoom(out, room);
        }
        out.EndArray();
    }
    out.EndObject();
    out.EndObject();
    // Written beside the file and renamed over it, so that a failed write never leaves
    // a half file in place of the last good one.
    const std::string part = holder.fileName() + ".part";
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        if (!file) {
            VT_LOG_ERROR << "<MCU> :JSONWriter::write - Failed to open file - " << holder.fileName();
            return kConfigNotOpened;
        }
        file.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
        file.flush();
        if (!file) {
            VT_LOG_ERROR << "<MCU> :JSONWriter::write - Failed to open file - " << holder.fileName();
            return kConfigNotOpened;
        }
    }
    if (std::rename(part.c_str(), holder.fileName().c_str()) != 0) {
        std::remove(part.c_str());
        VT_LOG_ERROR << "<MCU> :JSONWriter::write - Failed to open file - " << holder.fileName();
        return kConfigNotOpened;
    }
    return 0;
}

} // namespace Vantrel::conference
