/*
 * Loads the receptionist configuration from a JSON file and writes it back. Reading checks the
 * required top-level members before it changes any setting or room, then takes the domains first,
 * because a room is accepted only when its operator is one of them. Each room is checked whole and
 * then filled, and the filling step relies on that check when it reads members without testing
 * them. A bad entry is left out rather than failing the read, and the end of the room pass then
 * writes the remaining configuration back through a temporary file that is renamed over the old
 * one.
 */
#include "receptionist/JSONReader.hpp"

#include "common/log/Logger.hpp"
#include "receptionist/RoomJson.hpp"
#include "receptionist/TextUtil.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Vantrel::receptionist {

namespace {

using rapidjson::Value;
using VantIVR_JSON::IVRRoom;
using VantIVR_JSON::URLAction;

constexpr const char* kPrefix = "<IVR Manager> :";

bool isString(const Value& object, const char* key)
{
    // FindMember rather than operator[], because rapidjson asserts when operator[] is given a name
    // the object lacks.
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() && member->value.IsString();
}

bool isFilledString(const Value& object, const char* key)
{
    return isString(object, key) && object[key].GetStringLength() > 0;
}

std::string text(const Value& value)
{
    // The length is passed along so that a string with an embedded NUL is copied whole instead of
    // ending there.
    return std::string(value.GetString(), value.GetStringLength());
}

std::int32_t clampAction(std::uint64_t code)
{
    // Compared before the cast, so a large code can't wrap into another one: 4294967295 gives 0,
    // not -1.
    return code > VantIVR_JSON::kHighestAction ? 0 : static_cast<std::int32_t>(code);
}

// Accepts only the two-element form of action code and value, such as [1, "200"]. A negative or
// fractional code fails IsUint; a code above the highest action passes here and is turned to 0
// later by clampAction.
bool isKeyArray(const Value& object, const char* key)
{
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsArray() || member->value.Size() != 2) {
        return false;
    }
    return member->value[0].IsUint() && member->value[1].IsString();
}

// The three elements are seconds, action code and value. A short time such as 10 seconds passes
// here and is raised to 30 by fillRoom.
bool isTimeoutArray(const Value& object)
{
    const auto member = object.FindMember("timeout");
    if (member == object.MemberEnd() || !member->value.IsArray() || member->value.Size() != 3) {
        return false;
    }
    const auto& array = member->value;
    return array[0].IsUint() && array[1].IsUint() && array[2].IsString();
}

// Guards fillRoom, which reads these members through operator[] without looking again, so a member
// that becomes required there has to be tested here too. Optional ones, such as language or loop,
// are not tested: a wrong type there doesn't cost the room.
bool hasRoomMembers(const Value& room)
{
    for (const char* key : {"extensionNumber", "extensionPassword", "name", "operator"}) {
        if (!isFilledString(room, key)) {
            return false;
        }
    }
    if (!isString(room, "prompt")) {
        return false;
    }
    // All ten digit keys must be there; a room with only key0 to key8 is refused whole.
    for (int key = 0; key <= 9; ++key) {
        if (!isKeyArray(room, ("key" + std::to_string(key)).c_str())) {
            return false;
        }
    }
    return isTimeoutArray(room);
}

/// A URL action of the file: every member optional, one of the wrong type ignored.
URLAction fileUrlAction(const Value& object)
{
    URLAction action;
    // Pairs each member name with a reference to the field it fills, so the loop below writes
    // straight into `action`.
    const struct {
        const char* key;
        std::string& field;
    } texts[] = {{"name", action.name},         {"id", action.id},
                 {"actiontype", action.actionType}, {"callerlist", action.callerList},
                 {"dtmflist", action.dtmfList}, {"username", action.username},
                 {"password", action.password}, {"method", action.method},
                 {"requesturl", action.requestUrl}};
    for (const auto& entry : texts) {
        if (isString(object, entry.key)) {
            entry.field = text(object[entry.key]);
        }
    }
    for (const auto& [key, field] : {std::pair<const char*, std::int32_t*>{"connecttimeout", &action.connectTimeout},
                                     {"requesttimeout", &action.requestTimeout}}) {
        const auto member = object.FindMember(key);
        // IsUint64 leaves out negative and fractional numbers. The cap at 1000 is applied while
        // the value is still unsigned, so a huge one can't turn negative in the cast:
        // 18446744073709551615 reaches clampTimeLimit as 1000.
        if (member != object.MemberEnd() && member->value.IsUint64()) {
            *field = VantIVR_JSON::clampTimeLimit(static_cast<std::int64_t>(
                std::min<std::uint64_t>(member->value.GetUint64(), 1000)));
        }
    }
    const auto enable = object.FindMember("enable");
    // Only a literal true enables the action; a missing member, 1 or "true" leaves it off.
    action.enable = enable != object.MemberEnd() && enable->value.IsTrue();
    const auto heads = object.FindMember("requestheads");
    if (heads != object.MemberEnd() && heads->value.IsArray()) {
        for (const auto& head : heads->value.GetArray()) {
            if (head.IsObject() && isString(head, "key") && isString(head, "value")) {
                action.requestHeads.emplace(text(head["key"]), text(head["value"]));
            }
        }
    }
    return action;
}

/// Fills `room` from a room object already checked by hasRoomMembers.
void fillRoom(const Value& object, const std::string& domain, IVRRoom& room, bool& dropped)
{
    room.setExtension(text(object["extensionNumber"]), text(object["extensionPassword"]));
    room.setDomain(domain);
    room.setName(text(object["name"]));
    room.setPrompt(text(object["prompt"]));
    // Has to follow setPrompt, since a room without a disk name takes the prompt just stored.
    room.setPromptDiskName(isString(object, "prompt_diskname") ? text(object["prompt_diskname"]) : room.getPrompt());
    if (isString(object, "language")) {
        room.setLanguage(text(object["language"]));
    }
    if (isString(object, "notexit")) {
        room.setNotExit(text(object["notexit"]));
    }
    if (isString(object, "notexitvalue")) {
        room.setNotExitValue(text(object["notexitvalue"]));
    }
    const auto loop = object.FindMember("loop");
    room.loop = loop != object.MemberEnd() && loop->value.IsBool() && loop->value.GetBool();
    const auto playCount = object.FindMember("play_count");
    // Outside 1 to 9 the room keeps the count it was built with: 0, 10 and 2.5 are all passed
    // over.
    if (playCount != object.MemberEnd() && playCount->value.IsInt() && playCount->value.GetInt() >= 1 &&
        playCount->value.GetInt() <= 9) {
        room.playCount = playCount->value.GetInt();
    }
    room.setTenantId(text(object["operator"]));
    room.resetKeys();
    for (int key = 0; key <= 9; ++key) {
        const std::string name = "key" + std::to_string(key);
        const auto& array = object[name.c_str()];
        room.setKeyAction(name, {clampAction(array[0].GetUint()), text(array[1])});
    }
    const auto& timeout = object["timeout"];
    // Both limits work on the unsigned value, so the cast can't go negative: 10 gives 30, 45 stays
    // 45, and 4000000000 gives 2147483647.
    room.timeout.seconds = static_cast<std::int32_t>(std::max(30u, std::min(timeout[0].GetUint(), 0x7fffffffu)));
    room.timeout.actionType = clampAction(timeout[1].GetUint());
    room.timeout.value = text(timeout[2]);
    const auto actions = object.FindMember("urlactions");
    if (actions != object.MemberEnd() && actions->value.IsArray()) {
        for (const auto& element : actions->value.GetArray()) {
            // A refused action marks the file for a rewrite, while an element that isn't an object
            // is passed over without a mark.
            if (element.IsObject() && !room.addURLAction(fileUrlAction(element))) {
                dropped = true;
            }
        }
    }
}

} // namespace

JSONReader::JSONReader(std::string fileName) : mFileName(std::move(fileName)) {}

// Has two stages: up to the required-member test it can fail and changes only mLastError; after
// it, the settings and rooms are filled and the result is true.
bool JSONReader::read()
{
    if (mFileName.empty()) {
        mLastError = kConfigNoFileName;
        return false;
    }
    std::ifstream file(mFileName, std::ios::binary);
    if (!file) {
        mLastError = kConfigNotOpened;
        return false;
    }
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    rapidjson::Document document;
    document.Parse(content.data(), content.size());
    // Takes a pointer to one of rapidjson's type tests, so presence and type are checked together.
    // FindMember needs an object, hence the IsObject test ahead of the first use below.
    const auto required = [&document](const char* key, bool (Value::*is)() const) {
        const auto member = document.FindMember(key);
        return member != document.MemberEnd() && (member->value.*is)();
    };
    if (document.HasParseError() || !document.IsObject() || !required("sipServer", &Value::IsString) ||
        !required("sipPort", &Value::IsUint) || !required("sipTransport", &Value::IsString) ||
        !required("stunServer", &Value::IsString) || !required("stunPort", &Value::IsUint) ||
        !isFilledString(document, "pbxConnectStr") || !required("domains", &Value::IsObject) ||
        !required("ivrRooms", &Value::IsObject)) {
        mLastError = kConfigMalformed;
        return false;
    }
    mLastError = 0;
    // Optional: a missing or empty name leaves serverName as it was.
    if (isFilledString(document, "server_name")) {
        serverName = text(document["server_name"]);
    }
    settings.sipServer = text(document["sipServer"]);
    settings.sipPort = static_cast<std::int32_t>(document["sipPort"].GetUint());
    settings.sipTransport = text(document["sipTransport"]);
    settings.stunServer = text(document["stunServer"]);
    settings.stunPort = static_cast<std::int32_t>(document["stunPort"].GetUint());
    settings.pbxConnectStr = text(document["pbxConnectStr"]);
    bool dropped = false;
    for (const auto& domain : document["domains"].GetObject()) {
        if (domain.value.IsString() && domain.name.GetStringLength() > 0) {
            settings.setDomain(text(domain.name), text(domain.value));
        } else {
            dropped = true;
        }
    }
    // Without a domain no room could pass the operator test further down, so the room pass is
    // skipped.
    if (settings.domains.empty()) {
        return true;
    }
    for (const auto& tenant : document["ivrRooms"].GetObject()) {
        const std::string tenantId = text(tenant.name);
        // The bare index creates the tenant's group, so a tenant with no accepted room still has
        // an empty entry.
        rooms[tenantId];
        if (!tenant.value.IsArray()) {
            VT_LOG_WARN << kPrefix << "(Configure ParserUser ID-" << tenantId << ": Not a Array";
            dropped = true;
            continue;
        }
        for (const auto& element : tenant.value.GetArray()) {
            // Taken before the checks, so a refused element uses up an id too and the log can name
            // it. With the counter at 100, a refused second element of three leaves rooms 100 and
            // 102.
            const auto id = takeRoomId();
            if (!element.IsObject()) {
                VT_LOG_ERROR << kPrefix << "(Configure Parser Error)User ID-" << tenantId << ": Not a Object";
                dropped = true;
                continue;
            }
            if (!hasRoomMembers(element)) {
                VT_LOG_WARN << kPrefix << "(Configure Parser)Room ID-" << id << ": Member Error!";
                dropped = true;
                continue;
            }
            // A room belongs to its operator member, not to the group it stands in: an element
            // under tenant A with operator B is stored under B.
            const std::string owner = text(element["operator"]);
            if (settings.domains.count(owner) == 0) {
                VT_LOG_WARN << kPrefix << "(Configure Parser)User ID-" << owner << ": Operator Error!";
                dropped = true;
                continue;
            }
            std::uint32_t existing = 0;
            // Extension numbers are unique within one tenant only, and the first in the file wins.
            // The same number under another operator is accepted.
            if (findRoomId(owner, text(element["extensionNumber"]), existing)) {
                VT_LOG_WARN << kPrefix << "(Configure Parser)Room ID-" << id
                            << ": ID or Extension Number) Repeat, only using firstly setup";
                dropped = true;
                continue;
            }
            IVRRoom room;
            room.id = id;
            fillRoom(element, settings.getDomain(owner), room, dropped);
            rooms[owner][id] = std::move(room);
        }
    }
    VT_LOG_WARN << kPrefix << "(Configure Parser): End JSON Configure Parse";
    if (dropped) {
        (void)JSONWriter::write(*this);
    }
    return true;
}

bool JSONReader::findRoomId(const std::string& tenant, const std::string& number, std::uint32_t& id) const
{
    const auto group = rooms.find(tenant);
    if (group == rooms.end()) {
        return false;
    }
    // The map is keyed by id, so finding a number means walking the tenant's rooms. `id` is
    // written only on a match.
    for (const auto& [roomId, room] : group->second) {
        if (room.getExtensionNumber() == number) {
            id = roomId;
            return true;
        }
    }
    return false;
}

void JSONReader::storeRoom(const std::string& tenant, const IVRRoom& room)
{
    // Overwrites an entry with the same id and doesn't look for another room with the same number;
    // findRoomId can tell that beforehand.
    rooms[tenant][room.id] = room;
}

void JSONReader::removeRoom(const std::string& tenant, const std::string& number)
{
    std::uint32_t id = 0;
    if (!findRoomId(tenant, number, id)) {
        return;
    }
    auto& group = rooms[tenant];
    // Copied out before the erase destroys the room that holds it. The erase in turn must come
    // before the greeting is looked up, or the room would still count as a user of its own file
    // and the file would stay.
    const std::string diskName = group[id].getPromptDiskName();
    group.erase(id);
    removeGreetingUnlessInUse(diskName);
}

void JSONReader::removeGreetingUnlessInUse(const std::string& diskName) const
{
    // The disk name came from a management request or the file: only a plain file name
    // inside the media folder is ever deleted.
    if (diskName.empty() || !isPlainFileName(diskName)) {
        return;
    }
    // Every tenant is searched, since they share one media folder.
    for (const auto& [tenant, group] : rooms) {
        for (const auto& [id, room] : group) {
            if (room.getPromptDiskName() == diskName) {
                return;
            }
        }
    }
    std::error_code error;
    // With the error_code overload a file that is already gone, or can't be deleted, doesn't
    // throw; the result isn't reported.
    std::filesystem::remove(std::filesystem::path(mediaFolder) / diskName, error);
}

std::int32_t JSONWriter::write(const JSONReader& reader)
{
    if (reader.fileName().empty()) {
        VT_LOG_WARN << kPrefix << "JSONWriter::write - filename is empty";
        return kConfigNoFileName;
    }
    const std::string content = configurationJson(reader);
    // Written beside the file and renamed over it, so that a failed or cut-off write
    // never leaves a half-written configuration behind. The rooms' SIP passwords and the
    // URL actions' credentials are in clear: only the service account may read the file.
    // On disk before the rename: a crash right after it would otherwise find an empty file.
    const std::string temporary = reader.fileName() + ".part";
    {
        // The mode given to open counts only when the file is created, so fchmod sets it again for
        // a temporary file left by an earlier run.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool written = fd >= 0 && ::fchmod(fd, 0600) == 0;
        // write() may take only part of the text, so the loop goes on from `done`: with 4096 of
        // 10000 bytes taken, the next call gets the other 5904. An interrupted call is repeated; a
        // result of 0 or another error ends the loop as failed.
        for (std::size_t done = 0; written && done < content.size();) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            written = n > 0;
            done += written ? static_cast<std::size_t>(n) : 0;
        }
        written = written && ::fsync(fd) == 0;
        if (fd >= 0) {
            // close() stands first so that the descriptor is released even after a failed write.
            // Its own error counts as a failure too, as it can report a late write error.
            written = ::close(fd) == 0 && written;
        }
        if (!written) {
            std::error_code error;
            std::filesystem::remove(temporary, error);
            VT_LOG_WARN << kPrefix << "JSONWriter::write - Failed to open file - " << reader.fileName();
            return kConfigNotOpened;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, reader.fileName(), error);
    if (error) {
        std::filesystem::remove(temporary, error);
        VT_LOG_WARN << kPrefix << "JSONWriter::write - Failed to open file - " << reader.fileName();
        return kConfigNotOpened;
    }
    return 0;
}

} // namespace Vantrel::receptionist
