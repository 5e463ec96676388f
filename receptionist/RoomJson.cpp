/*
 * Translates rooms and URL actions between their records and two JSON forms: the configuration
 * text, which stores action codes as numbers, and the management documents, which use action
 * names. Each parser checks the required members first and only then reads them without further
 * tests, so that order must stay. Creating and updating a room share one routine whose flag
 * decides what a missing member means. Request headers also have a plain text form, written and
 * parsed at the end.
 */
#include "receptionist/RoomJson.hpp"

#include "receptionist/JSONReader.hpp"
#include "receptionist/TextUtil.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Vantrel::receptionist {

namespace {

using rapidjson::Value;
using VantIVR_JSON::IVRRoom;
using VantIVR_JSON::URLAction;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void put(JsonWriter& w, const std::string& value)
{
    // The length is passed explicitly so that a text holding a zero character is written whole.
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void put(JsonWriter& w, const char* key, const std::string& value)
{
    w.Key(key);
    put(w, value);
}

bool parseObject(const std::string& data, rapidjson::Document& document)
{
    document.Parse(data.data(), data.size());
    // An array or bare value at the root is refused as well, because the member lookups that
    // follow need an object.
    return !document.HasParseError() && document.IsObject();
}

const Value* member(const Value& object, const char* key)
{
    // FindMember reports a missing member, where operator[] would assert, so optional members are
    // read through this function.
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

std::string text(const Value& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

/// The required members, in order: each present, a text and not empty.
bool required(const Value& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const auto* value = member(object, key);
        // An empty text counts as missing here, unlike in optionalText, which accepts it.
        if (value == nullptr || !value->IsString() || value->GetStringLength() == 0) {
            return false;
        }
    }
    return true;
}

bool optionalText(const Value& object, const char* key, std::string& out)
{
    // `out` keeps its former value when the member is missing or not a text, so callers can preset
    // a default. An empty text is a hit and does overwrite it.
    const auto* value = member(object, key);
    if (value == nullptr || !value->IsString()) {
        return false;
    }
    out = text(*value);
    return true;
}

/// A key member that is an array of exactly two texts.
bool keyArray(const Value& object, const char* key, std::string& first, std::string& second)
{
    const auto* value = member(object, key);
    // The type and size tests must come before the element tests, since indexing a non-array or
    // past its end asserts. Both outputs stay untouched on failure.
    if (value == nullptr || !value->IsArray() || value->Size() != 2 || !(*value)[0].IsString() ||
        !(*value)[1].IsString()) {
        return false;
    }
    first = text((*value)[0]);
    second = text((*value)[1]);
    return true;
}

bool timeoutArray(const Value& object, VantIVR_JSON::TimeoutAction& out)
{
    // The array is [seconds, action name, value]. It is taken whole or not at all: a negative or
    // fractional number of seconds fails IsUint and drops the action and value with it.
    const auto* value = member(object, "timeout");
    if (value == nullptr || !value->IsArray() || value->Size() != 3 || !(*value)[0].IsUint() ||
        !(*value)[1].IsString() || !(*value)[2].IsString()) {
        return false;
    }
    // IsUint lets through values up to 4294967295, so the cap comes before the cast: 3000000000
    // becomes 2147483647 and not a negative number.
    out.seconds = static_cast<std::int32_t>(std::min((*value)[0].GetUint(), 0x7fffffffu));
    out.actionType = parseKeyActionName(text((*value)[1]));
    out.value = text((*value)[2]);
    return true;
}

std::int32_t timeLimit(const Value& object, const char* key)
{
    const auto* value = member(object, key);
    // A missing, negative, fractional or text value gives 2, the same result clampTimeLimit gives
    // for a number outside its range, such as 0 or 60.
    if (value == nullptr || !value->IsUint()) {
        return 2;
    }
    return VantIVR_JSON::clampTimeLimit(value->GetUint());
}

/// A URL-action object of a document, without its required-member check.
URLAction documentAction(const Value& object)
{
    // The caller must have run `required` on these five members: operator[] asserts on a missing
    // one. The other members are optional and leave the record's defaults in place.
    URLAction action;
    action.name = text(object["name"]);
    action.id = text(object["id"]);
    action.actionType = text(object["type"]);
    action.requestUrl = text(object["requesturl"]);
    action.method = text(object["method"]);
    (void)optionalText(object, "callerlist", action.callerList);
    (void)optionalText(object, "dtmflist", action.dtmfList);
    (void)optionalText(object, "username", action.username);
    (void)optionalText(object, "password", action.password);
    std::string heads;
    if (optionalText(object, "requestheads", heads)) {
        action.requestHeads = parseRequestHeads(heads);
    }
    action.connectTimeout = timeLimit(object, "connecttimeout");
    action.requestTimeout = timeLimit(object, "requesttimeout");
    const auto* status = member(object, "status");
    // Only a JSON true enables the action. A missing member, 1 or "true" leaves it disabled.
    action.enable = status != nullptr && status->IsTrue();
    return action;
}

void addDocumentActions(const Value& array, IVRRoom& room)
{
    // Unfit elements are skipped without failing the document. An element that competes with one
    // already added is refused by addURLAction, so the earlier of two rivals in the array stays.
    for (const auto& element : array.GetArray()) {
        if (element.IsObject() && required(element, {"name", "id", "type", "requesturl", "method"})) {
            (void)room.addURLAction(documentAction(element));
        }
    }
}

// Applies the members that creating and updating have in common. Each one is optional, and one of
// the wrong type is treated as absent, so a bad member never stops the rest from being applied.
void applyCommon(const Value& object, bool creating, IVRRoom& room)
{
    const auto* loop = member(object, "loop");
    if (loop != nullptr && loop->IsBool()) {
        room.loop = loop->GetBool();
    }
    const auto* playCount = member(object, "play_count");
    // A count outside 1 to 9 is ignored, not clamped: 12 leaves the room's present count.
    if (playCount != nullptr && playCount->IsInt() && playCount->GetInt() >= 1 && playCount->GetInt() <= 9) {
        room.playCount = playCount->GetInt();
    }
    std::string language;
    if (optionalText(object, "language", language)) {
        room.setLanguage(language);
    }
    for (int key = 0; key <= 9; ++key) {
        const std::string name = "key" + std::to_string(key);
        std::string action;
        std::string value;
        if (keyArray(object, name.c_str(), action, value)) {
            // A malformed key is handled like a missing one: creating sets it to no action,
            // updating keeps what the room has.
            room.setKeyAction(name, {parseKeyActionName(action), value});
        } else if (creating) {
            room.setKeyAction(name, {});
        }
    }
    VantIVR_JSON::TimeoutAction timeout;
    if (timeoutArray(object, timeout)) {
        // An update raises a short time-out to 30 seconds, while creating takes it as given: 10
        // becomes 30 in an update and stays 10 in a new room.
        if (!creating && timeout.seconds < 30) {
            timeout.seconds = 30;
        }
        room.timeout = timeout;
    }
    std::string notExit;
    std::string notExitValue;
    // "key10" is not one of the entries in `keys`: its two texts go to the not-exit fields, and
    // the first is stored as written, without conversion to an action code.
    if (keyArray(object, "key10", notExit, notExitValue)) {
        room.setNotExit(notExit);
        room.setNotExitValue(notExitValue);
    }
    const auto* actions = member(object, "urlactions");
    if (actions != nullptr && actions->IsArray()) {
        // In an update the array replaces the whole list, so an empty array removes every URL
        // action and a missing one keeps them. Clearing must come first, or addURLAction would
        // refuse elements whose id or name is already stored.
        if (!creating) {
            room.clearURLActions();
        }
        addDocumentActions(*actions, room);
    }
}

// The member names differ from those of the management documents: "actiontype" and "enable" here
// are "type" and "status" there.
void writeFileAction(JsonWriter& w, const URLAction& action)
{
    w.StartObject();
    put(w, "name", action.name);
    put(w, "id", action.id);
    put(w, "actiontype", action.actionType);
    put(w, "callerlist", action.callerList);
    put(w, "dtmflist", action.dtmfList);
    w.Key("enable");
    w.Bool(action.enable);
    w.Key("connecttimeout");
    w.Int(action.connectTimeout);
    w.Key("requesttimeout");
    w.Int(action.requestTimeout);
    put(w, "username", action.username);
    put(w, "password", action.password);
    put(w, "method", action.method);
    put(w, "requesturl", action.requestUrl);
    w.Key("requestheads");
    w.StartArray();
    // Each header is an object of its own, so a value ending in "&" is kept here, which the text
    // form cannot do. Repeated names give one object each.
    for (const auto& [name, value] : action.requestHeads) {
        w.StartObject();
        put(w, "key", name);
        put(w, "value", value);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

// The extension password is part of this form, unlike in roomDocument. The room's id and domain
// are not written.
void writeFileRoom(JsonWriter& w, const IVRRoom& room)
{
    w.StartObject();
    put(w, "extensionNumber", room.getExtensionNumber());
    put(w, "extensionPassword", room.getExtensionPassword());
    put(w, "name", room.getName());
    put(w, "prompt", room.getPrompt());
    put(w, "prompt_diskname", room.getPromptDiskName());
    put(w, "operator", room.getTenantId());
    put(w, "language", room.getLanguage());
    put(w, "notexit", room.getNotExit());
    put(w, "notexitvalue", room.getNotExitValue());
    w.Key("loop");
    w.Bool(room.loop);
    w.Key("play_count");
    w.Int(room.playCount);
    // The map sorts by name, so the keys come out as "key0" to "key9", each as [code, value] with
    // a numeric code.
    for (const auto& [name, key] : room.keys) {
        w.Key(name.c_str());
        w.StartArray();
        w.Int(key.actionType);
        put(w, key.value);
        w.EndArray();
    }
    w.Key("timeout");
    w.StartArray();
    w.Int(room.timeout.seconds);
    w.Int(room.timeout.actionType);
    put(w, room.timeout.value);
    w.EndArray();
    w.Key("urlactions");
    w.StartArray();
    for (const auto& action : room.urlActions()) {
        writeFileAction(w, action);
    }
    w.EndArray();
    w.EndObject();
}

/// The members shared by the room document's URL actions and the URL-action document.
void writeDocumentActionMembers(JsonWriter& w, const URLAction& action)
{
    // The caller opens and closes the object, which lets urlActionDocument put the room's number
    // in front of these members.
    put(w, "name", action.name);
    put(w, "id", action.id);
    put(w, "type", action.actionType);
    put(w, "callerlist", action.callerList);
    put(w, "dtmflist", action.dtmfList);
    put(w, "username", action.username);
    put(w, "password", action.password);
    put(w, "method", action.method);
    put(w, "requesturl", action.requestUrl);
    w.Key("connecttimeout");
    w.Int(action.connectTimeout);
    w.Key("requesttimeout");
    w.Int(action.requestTimeout);
    w.Key("status");
    w.Bool(action.enable);
    put(w, "requestheads", requestHeadsText(action.requestHeads));
}

void writeNamedAction(JsonWriter& w, const char* key, std::int32_t code, const std::string& value)
{
    w.Key(key);
    w.StartArray();
    w.String(keyActionName(code));
    put(w, value);
    w.EndArray();
}

} // namespace

std::string configurationJson(const JSONReader& reader)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    const auto& settings = reader.settings;
    w.StartObject();
    put(w, "sipServer", settings.sipServer);
    w.Key("sipPort");
    w.Int(settings.sipPort);
    put(w, "sipTransport", settings.sipTransport);
    put(w, "stunServer", settings.stunServer);
    w.Key("stunPort");
    w.Int(settings.stunPort);
    put(w, "server_name", reader.serverName);
    put(w, "pbxConnectStr", settings.pbxConnectStr);
    w.Key("domains");
    w.StartObject();
    for (const auto& [tenant, domain] : settings.domains) {
        put(w, tenant.c_str(), domain);
    }
    w.EndObject();
    w.Key("ivrRooms");
    w.StartObject();
    // Rooms are grouped in one array per tenant. Only the record of each map entry is written, not
    // the key it is stored under.
    for (const auto& [tenant, rooms] : reader.rooms) {
        w.Key(tenant.data(), static_cast<rapidjson::SizeType>(tenant.size()));
        w.StartArray();
        for (const auto& entry : rooms) {
            writeFileRoom(w, entry.second);
        }
        w.EndArray();
    }
    w.EndObject();
    w.EndObject();
    // The size is passed so that the string is built from the buffer's full length.
    return {buffer.GetString(), buffer.GetSize()};
}

bool parseCreateDocument(const std::string& data, IVRRoom& room)
{
    rapidjson::Document document;
    if (!parseObject(data, document) ||
        !required(document,
                  {"virtual_receptionist_number", "virtual_receptionist_password", "name"})) {
        return false;
    }
    // The room is built aside, so the caller's record is unchanged when the document is refused.
    IVRRoom made;
    made.setExtension(text(document["virtual_receptionist_number"]), text(document["virtual_receptionist_password"]));
    made.setName(text(document["name"]));
    std::string prompt;
    if (optionalText(document, "prompt", prompt) && !prompt.empty()) {
        made.setPrompt(prompt);
    }
    applyCommon(document, true, made);
    // The whole record is replaced, so an id, tenant or domain set on `room` beforehand is lost
    // and has to be set after this call.
    room = std::move(made);
    return true;
}

bool parseUpdateDocument(const std::string& data, UpdateDocument& out)
{
    rapidjson::Document document;
    if (!parseObject(data, document) || !required(document, {"virtual_receptionist_number"})) {
        return false;
    }
    out.number = text(document["virtual_receptionist_number"]);
    // Only the number is checked now. The full text is kept and parsed again by
    // applyUpdateDocument, once there is a room to apply it to.
    out.text = data;
    return true;
}

// The result tells whether a new prompt was set, not whether the update worked: false is also
// returned after the other members have been applied.
bool applyUpdateDocument(const UpdateDocument& update, bool takePrompt, IVRRoom& room)
{
    rapidjson::Document document;
    if (!parseObject(update.text, document)) {
        return false;
    }
    std::string name;
    // An empty name is accepted here, although creating a room refuses one.
    if (optionalText(document, "name", name)) {
        room.setName(name);
    }
    applyCommon(document, false, room);
    std::string prompt;
    // With `takePrompt` false the document's prompt is ignored. An empty prompt never clears the
    // present one.
    if (takePrompt && optionalText(document, "prompt", prompt) && !prompt.empty()) {
        room.setPrompt(prompt);
        return true;
    }
    return false;
}

// Reads just the three identifying members and ignores the rest. `out` is not touched on failure.
bool parseSyncEntry(const std::string& data, SyncEntry& out)
{
    rapidjson::Document document;
    if (!parseObject(data, document) ||
        !required(document, {"virtual_receptionist_number", "virtual_receptionist_password", "name"})) {
        return false;
    }
    out.number = text(document["virtual_receptionist_number"]);
    out.password = text(document["virtual_receptionist_password"]);
    out.name = text(document["name"]);
    return true;
}

bool parseUrlActionDocument(const std::string& data, URLAction& out)
{
    rapidjson::Document document;
    if (!parseObject(data, document) ||
        !required(document,
                  {"virtual_receptionist_number", "id", "name", "type", "requesturl", "method"})) {
        return false;
    }
    // The room's number is required but not handed back in `out`, as the action record has no
    // field for it.
    out = documentAction(document);
    return true;
}

// The extension password is left out of this document, while the user names and passwords of the
// URL actions are included.
std::string roomDocument(const IVRRoom& room)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    put(w, "virtual_receptionist_number", room.getExtensionNumber());
    put(w, "name", room.getName());
    put(w, "prompt", room.getPrompt());
    put(w, "language", room.getLanguage());
    for (const auto& [name, key] : room.keys) {
        writeNamedAction(w, name.c_str(), key.actionType, key.value);
    }
    w.Key("play_count");
    w.Int(room.playCount);
    w.Key("timeout");
    w.StartArray();
    w.Int(room.timeout.seconds);
    // The time-out is written as [seconds, action name, value], the order timeoutArray reads.
    w.String(keyActionName(room.timeout.actionType));
    put(w, room.timeout.value);
    w.EndArray();
    w.Key("key10");
    w.StartArray();
    put(w, room.getNotExit());
    put(w, room.getNotExitValue());
    w.EndArray();
    w.Key("urlactions");
    w.StartArray();
    for (const auto& action : room.urlActions()) {
        w.StartObject();
        writeDocumentActionMembers(w, action);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

std::string urlActionDocument(const std::string& number, const URLAction& action)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    put(w, "virtual_receptionist_number", number);
    writeDocumentActionMembers(w, action);
    w.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

std::string requestHeadsText(const std::multimap<std::string, std::string>& heads)
{
    std::string out;
    for (const auto& [name, value] : heads) {
        // Each header ends with "&", the last one too: A=1 and B=2 give "A:1&B:2&".
        // parseRequestHeads drops that final "&".
        out += name + ":" + value + "&";
    }
    return out;
}

namespace {

/// A header name: one or more token characters (RFC 9110 section 5.6.2).
bool isHeaderName(std::string_view text)
{
    static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || kMarks.find(c) != std::string_view::npos;
    });
}

} // namespace

std::multimap<std::string, std::string> parseRequestHeads(const std::string& text)
{
    // Values are not escaped in this text, so an "&" ends a header only when a header
    // follows it (a name, then ":"); text after any other "&" is still the value before
    // it, "&" kept ("a=1&b=2", "Ann & Bob"). Only "&" at a value's very end is lost: it
    // cannot be told from the separator.
    std::multimap<std::string, std::string> heads;
    // Stays at end until a first header is found, so any text before that header is dropped. Later
    // insertions do not invalidate it, as multimap iterators stay valid.
    auto current = heads.end();
    std::size_t ampersands = 0;  // "&" since the current value's last text
    std::size_t start = 0;
    for (;;) {
        // Without another "&" the piece runs to the end of the text. Empty text gives one empty
        // piece and so an empty map.
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece(text.data() + start, end - start);
        if (!piece.empty()) {
            // Only the first colon ends the name: a value may hold more ("http://a/b", "10:30").
            const auto colon = piece.find(':');
            if (colon != std::string_view::npos && isHeaderName(piece.substr(0, colon))) {
                // The value is taken as it stands: "A: 1" gives " 1" with its blank. A repeated
                // name adds a second entry and does not replace the first.
                current = heads.emplace(std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1)));
            } else if (current != heads.end()) {
                // Puts back the separators that turned out to be part of the value. In
                // "X:a&&b&Y:1" the piece "b" arrives with a count of 2, so X becomes "a&&b", and
                // "Y:1" then starts a new header.
                current->second.append(ampersands, '&').append(piece);
            }
            // The count restarts after each non-empty piece. Empty pieces skip this, which is how
            // consecutive "&" add up.
            ampersands = 0;
        }
        if (end == text.size()) {
            break;
        }
        ++ampersands;
        // After a final "&" this equals the text's size, which find accepts: the next round sees
        // an empty piece and ends the loop.
        start = end + 1;
    }
    return heads;
}

} // namespace Vantrel::receptionist
