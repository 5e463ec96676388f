/*
 * Loads the queue configuration from JSON into maps in memory, answers lookups and changes on
 * them, and turns them back into the file. A load checks the top-level fields first and then each
 * queue entry by itself: a bad entry is logged and left out, a good one gets a fresh id from a
 * process-wide counter. Ids are not written, so across restarts a queue is known by its tenant and
 * extension number. Storing or removing a queue does not rewrite the configuration; that takes a
 * separate JSONWriter::write.
 */
#include "callqueue/QueueSettings.hpp"

#include "common/log/Logger.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>

namespace Vantrel::callqueue {

namespace {

constexpr const char* kPrefix = "<CallQueues Manager> :";

// Shared by the queues of all tenants. An id is spent once handed out, so a removed queue's id is
// not given to the next one.
std::int32_t gNextQueueId = 100;

using Value = rapidjson::Value;

/// A JSON number as the 32-bit field it goes into: integers by their low 32 bits,
/// fractions cut toward zero and held inside the range.
std::int32_t toInt32(const Value& value)
{
    // The narrowest type is asked for first; each later branch sees only numbers that did not fit
    // the ones before.
    if (value.IsInt()) {
        return value.GetInt();
    }
    if (value.IsUint()) {
        // Values above the signed range wrap: 3000000000 becomes -1294967296.
        return static_cast<std::int32_t>(value.GetUint());
    }
    if (value.IsInt64()) {
        // The upper half is dropped: 4294967297 becomes 1, and 4294967296 becomes 0, which nonZero
        // then refuses.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.GetInt64()));
    }
    if (value.IsUint64()) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.GetUint64()));
    }
    const double number = value.GetDouble();
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(number)) {
        return 0;
    }
    // Unlike whole numbers, fractions do not wrap: 1e10 written as a double gives 2147483647. The
    // two limits must come before the cast, which is undefined outside the range; inside it, -2.7
    // gives -2.
    if (number >= std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (number <= std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(number);
}

// Null for an absent key, so the checks below treat missing and wrongly typed keys alike. Of a
// repeated key the first one counts. The pointer leads into the parsed document and is good only
// as long as that lives.
const Value* member(const Value& object, const char* key)
{
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool nonEmptyString(const Value* value)
{
    return value != nullptr && value->IsString() && value->GetStringLength() > 0;
}

bool isString(const Value* value) { return value != nullptr && value->IsString(); }
bool isNumber(const Value* value) { return value != nullptr && value->IsNumber(); }
bool isBool(const Value* value) { return value != nullptr && value->IsBool(); }
// Judged on the converted value, so 0.5 is cut to 0 and refused.
bool nonZero(const Value* value) { return isNumber(value) && toInt32(*value) != 0; }

// The length is passed along so that a text with a NUL character inside is not cut short there.
std::string text(const Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

/// One queue object of the file as a record; false when it breaks a rule.
bool readQueue(const Value& entry, CQConfigure::CallQueueRoom& room)
{
    const Value* number = member(entry, "extensionNumber");
    const Value* password = member(entry, "extensionPassword");
    const Value* name = member(entry, "name");
    const Value* user = member(entry, "user");
    const Value* strategy = member(entry, "ringStrategy");
    const Value* ringTimeout = member(entry, "ringTimeout");
    const Value* members = member(entry, "members");
    const Value* music = member(entry, "onholdMusic");
    const Value* musicDisk = member(entry, "onholdMusicdiskname");
    const Value* ringGroup = member(entry, "ringGroupID");
    const Value* maxCallers = member(entry, "maxCallers");
    const Value* maxWait = member(entry, "maxWaitTime");
    const Value* action = member(entry, "noAnswerAction");
    const Value* actionValue = member(entry, "noAnswerActionValue");
    const Value* intro = member(entry, "enableIntroPrompt");
    const Value* skipBusy = member(entry, "enable_skip_busy_member");
    const Value* fullIntro = member(entry, "playFullIntro");
    const Value* introFile = member(entry, "introPromptFile");
    const Value* introDisk = member(entry, "introPromptFilediskname");
    const Value* announce = member(entry, "enableAnnouncePosition");
    const Value* interval = member(entry, "announcePositionInterval");
    // The whole entry is checked before the record is touched, so a refused one leaves `room` as
    // it was. The two disk names and enable_skip_busy_member are not asked for here; they get
    // defaults below. The hold music, intro file and action value may be empty texts, and
    // ringStrategy and the announcement interval may be 0.
    if (!nonEmptyString(number) || !nonEmptyString(password) || !nonEmptyString(name) || !nonEmptyString(user) ||
        !isNumber(strategy) || !nonZero(ringTimeout) || members == nullptr || !members->IsArray() ||
        members->Empty() || !isString(music) || !nonEmptyString(ringGroup) || !nonZero(maxCallers) ||
        !nonZero(maxWait) || !nonZero(action) || !isString(actionValue) || !isBool(intro) || !isBool(fullIntro) ||
        !isString(introFile) || !isBool(announce) || !isNumber(interval)) {
        return false;
    }
    room.extensionNumber = text(*number);
    room.extensionPassword = text(*password);
    room.name = text(*name);
    room.user = text(*user);
    const std::int32_t strategyValue = toInt32(*strategy);
    // A strategy out of range does not cost the entry: 0 or 9 is taken as 1.
    room.ringStrategy = strategyValue >= 1 && strategyValue <= 6 ? strategyValue : 1;
    room.ringTimeout = toInt32(*ringTimeout);
    for (const auto& element : members->GetArray()) {
        // A member that is not text is passed over like an empty one.
        if (element.IsString()) {
            room.addMember(text(element));
        }
    }
    room.onholdMusic = text(*music);
    // An entry without the disk name uses the file name for both. An empty text counts as given
    // and stays empty.
    room.onholdMusicdiskname = isString(musicDisk) ? text(*musicDisk) : room.onholdMusic;
    room.ringGroupID = text(*ringGroup);
    room.maxCallers = toInt32(*maxCallers);
    room.maxWaitTime = toInt32(*maxWait);
    room.noAnswerAction = toInt32(*action);
    room.noAnswerActionValue = text(*actionValue);
    room.enableIntroPrompt = intro->IsTrue();
    // Skipping busy members is on unless the entry says otherwise.
    room.enable_skip_busy_member = isBool(skipBusy) ? skipBusy->IsTrue() : true;
    room.playFullIntro = fullIntro->IsTrue();
    room.introPromptFile = text(*introFile);
    room.introPromptFilediskname = isString(introDisk) ? text(*introDisk) : room.introPromptFile;
    room.enableAnnouncePosition = announce->IsTrue();
    room.announcePositionInterval = toInt32(*interval);
    return true;
}

/// A disk name made by makeDiskName never holds a separator; one read from a file
/// written elsewhere might, and must not lead a removal out of the prompt folder.
bool plainFileName(const std::string& name)
{
    // "hold.wav" passes; "a/hold.wav" and "..\hold.wav" do not. The backslash is refused on every
    // platform, though only some treat it as a separator.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

} // namespace

std::size_t CallQueuesSettings::queueCount() const
{
    std::size_t count = 0;
    for (const auto& [tenant, list] : queues) {
        count += list.size();
    }
    return count;
}

std::int32_t takeQueueId()
{
    return gNextQueueId++;
}

// Only keeps the two paths; the file is not read before load().
JSONReader::JSONReader(std::string fileName, std::string promptFolder)
    : mFileName(std::move(fileName)), mPromptFolder(std::move(promptFolder))
{
}

// Failures up to the top-level check end the load; after it, a bad entry costs only itself.
// Nothing is cleared first: on a reader that already holds queues, a held one wins over the file's
// with the same tenant and number.
bool JSONReader::load()
{
    if (mFileName.empty()) {
        mError = kConfigNoFileName;
        return false;
    }
    std::ifstream file(mFileName, std::ios::binary);
    if (!file) {
        mError = kConfigCannotOpen;
        return false;
    }
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    rapidjson::Document document;
    document.Parse(content.data(), content.size());
    // The object test has to precede the member lookups, since FindMember may be called on objects
    // only.
    if (document.HasParseError() || !document.IsObject()) {
        mError = kConfigRejected;
        return false;
    }
    const Value* sipServer = member(document, "sipServer");
    const Value* sipPort = member(document, "sipPort");
    const Value* sipTransport = member(document, "sipTransport");
    const Value* connect = member(document, "pbxConnectStr");
    const Value* stunServer = member(document, "stunServer");
    const Value* stunPort = member(document, "stunPort");
    const Value* callQueues = member(document, "callQueues");
    const Value* domains = member(document, "domains");
    // Of these texts only pbxConnectStr must have content; the server names and the transport may
    // be empty, and the ports may be 0.
    if (!isString(sipServer) || !isNumber(sipPort) || !isString(sipTransport) || !nonEmptyString(connect) ||
        !isString(stunServer) || !isNumber(stunPort) || callQueues == nullptr || !callQueues->IsObject() ||
        domains == nullptr || !domains->IsObject()) {
        mError = kConfigRejected;
        return false;
    }
    mSettings.sipServer = text(*sipServer);
    mSettings.sipPort = toInt32(*sipPort);
    mSettings.sipTransport = text(*sipTransport);
    mSettings.stunServer = text(*stunServer);
    mSettings.stunPort = toInt32(*stunPort);
    mSettings.pbxConnectStr = text(*connect);
    // A tenant named twice keeps its last domain, since each assignment replaces the one before.
    for (const auto& domain : domains->GetObject()) {
        // A domain that is not text is taken as no domain.
        mSettings.domains[text(domain.name)] = domain.value.IsString() ? text(domain.value) : std::string();
    }
    // Set when something in the file was left out, so that the write at the end drops it there
    // too. A value merely adjusted, such as a ringStrategy of 9 read as 1, does not set it.
    bool dirty = false;
    for (const auto& tenantEntry : callQueues->GetObject()) {
        const std::string tenant = text(tenantEntry.name);
        if (!tenantEntry.value.IsArray()) {
            VT_LOG_ERROR << kPrefix << "(Configure Parser Error)User ID-" << tenant << ": Not a Array";
            dirty = true;
            continue;
        }
        for (const auto& entry : tenantEntry.value.GetArray()) {
            if (!entry.IsObject()) {
                VT_LOG_ERROR << kPrefix << "(Configure Parser Error)User ID-" << tenant << ": Not a Object";
                dirty = true;
                continue;
            }
            // A new record for each entry, so no members or values carry over from the one before.
            CQConfigure::CallQueueRoom room;
            if (!readQueue(entry, room)) {
                VT_LOG_ERROR << kPrefix << "(Configure Parser)User ID-" << tenant << ": Member Error!";
                dirty = true;
                continue;
            }
            // Numbers are unique within a tenant only: two tenants may both have a queue 8000.
            // Checked before an id is taken, so a repeated entry uses none up.
            if (hasQueueNumber(tenant, room.extensionNumber)) {
                VT_LOG_ERROR << kPrefix << "(Configure Parser)Extension Number Repeat, only using firstly setup";
                dirty = true;
                continue;
            }
            room.id = takeQueueId();
            // The tenant's list comes into being with its first accepted queue; a tenant with none
            // gets no entry in the map.
            mSettings.queues[tenant][room.id] = room;
        }
    }
    VT_LOG_WARN << kPrefix << "(Configure Parser): End JSON Configure Parse";
    // Set before the rewrite, whose outcome does not change the result of the load: the settings
    // in memory are complete either way.
    mError = kConfigOk;
    if (dirty) {
        (void)JSONWriter::write(*this);
    }
    return true;
}

// `room.id` must be set beforehand, as it is the key. The number is not compared with the tenant's
// other queues; hasQueueNumber answers that.
void JSONReader::putQueue(const std::string& tenant, const CQConfigure::CallQueueRoom& room)
{
    mSettings.queues[tenant][room.id] = room;
}

void JSONReader::removeQueueByNumber(const std::string& tenant, const std::string& number)
{
    std::int32_t id = 0;
    // Looked up first because operator[] would add an empty list for an unknown tenant, which the
    // writer would then put in the file.
    if (findQueueId(tenant, number, id)) {
        mSettings.queues[tenant].erase(id);
    }
}

void JSONReader::removeQueueById(const std::string& tenant, std::int32_t id)
{
    const auto tenantIt = mSettings.queues.find(tenant);
    if (tenantIt == mSettings.queues.end()) {
        return;
    }
    const auto it = tenantIt->second.find(id);
    if (it == tenantIt->second.end()) {
        return;
    }
    // The names are copied because the erase destroys the record. The erase has to come before the
    // removals: removeUnnamedPromptFile looks through all queues and would find this one still
    // naming its files.
    const std::string intro = it->second.introPromptFilediskname;
    const std::string hold = it->second.onholdMusicdiskname;
    tenantIt->second.erase(it);
    removeUnnamedPromptFile(intro);
    removeUnnamedPromptFile(hold);
}

bool JSONReader::removeUnnamedPromptFile(const std::string& diskName)
{
    // An empty disk name would name the prompt folder itself.
    if (diskName.empty()) {
        return true;
    }
    // All tenants are searched, as the prompt folder is common to them. This comes before the name
    // check, so a name still in use counts as success whatever its form.
    for (const auto& [tenant, list] : mSettings.queues) {
        for (const auto& [id, room] : list) {
            if (room.onholdMusicdiskname == diskName || room.introPromptFilediskname == diskName) {
                return true;
            }
        }
    }
    if (!plainFileName(diskName)) {
        VT_LOG_WARN << kPrefix << "prompt file '" << diskName << "' is not in the prompt folder: not removed";
        return false;
    }
    std::error_code error;
    // A file already gone gives false without an error and counts as removed, for example when a
    // queue named the same file for music and intro and the second call finds nothing.
    if (!std::filesystem::remove(mPromptFolder + diskName, error) && error) {
        VT_LOG_ERROR << kPrefix << "cannot remove prompt file '" << diskName << "': " << error.message();
        return false;
    }
    return true;
}

// Compares the tenant's queues one by one in ascending id, so the lowest id wins. `id` is written
// only on success.
bool JSONReader::findQueueId(const std::string& tenant, const std::string& number, std::int32_t& id) const
{
    const auto tenantIt = mSettings.queues.find(tenant);
    if (tenantIt == mSettings.queues.end()) {
        return false;
    }
    for (const auto& [queueId, room] : tenantIt->second) {
        if (room.extensionNumber == number) {
            id = queueId;
            return true;
        }
    }
    return false;
}

bool JSONReader::hasQueueNumber(const std::string& tenant, const std::string& number) const
{
    std::int32_t id = 0;
    return findQueueId(tenant, number, id);
}

// The keys must stay those that load() and readQueue ask for: leaving out or renaming a required
// one makes the next load refuse the file or drop the queues.
std::string JSONWriter::text(const CallQueuesSettings& settings)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
    const auto string = [&out](const std::string& value) {
        out.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    const auto key = [&out](const char* name) { out.Key(name); };
    out.StartObject();
    key("sipServer");
    string(settings.sipServer);
    key("sipPort");
    out.Int(settings.sipPort);
    key("sipTransport");
    string(settings.sipTransport);
    key("stunServer");
    string(settings.stunServer);
    key("stunPort");
    out.Int(settings.stunPort);
    key("pbxConnectStr");
    string(settings.pbxConnectStr);
    key("domains");
    out.StartObject();
    for (const auto& [tenant, domain] : settings.domains) {
        // The Writer takes a string in this place as the key and the next one as its value, so the
        // two calls must stay paired.
        string(tenant);
        string(domain);
    }
    out.EndObject();
    key("callQueues");
    out.StartObject();
    for (const auto& [tenant, list] : settings.queues) {
        string(tenant);
        out.StartArray();
        // The id only sets the order. Queues 103 and 107 of a tenant are written in that order,
        // and the next load numbers them anew in the same order.
        for (const auto& [id, room] : list) {
            out.StartObject();
            key("extensionNumber");
            string(room.extensionNumber);
            key("extensionPassword");
            string(room.extensionPassword);
            key("name");
            string(room.name);
            key("user");
            string(room.user);
            key("ringStrategy");
            out.Int(room.ringStrategy);
            key("ringTimeout");
            out.Int(room.ringTimeout);
            key("members");
            out.StartArray();
            for (const auto& member : room.members) {
                string(member);
            }
            out.EndArray();
            key("onholdMusic");
            string(room.onholdMusic);
            key("onholdMusicdiskname");
            string(room.onholdMusicdiskname);
            key("ringGroupID");
            string(room.ringGroupID);
            key("maxCallers");
            out.Int(room.maxCallers);
            key("maxWaitTime");
            out.Int(room.maxWaitTime);
            key("noAnswerAction");
            out.Int(room.noAnswerAction);
            key("noAnswerActionValue");
            string(room.noAnswerActionValue);
            key("enableIntroPrompt");
            out.Bool(room.enableIntroPrompt);
            key("enable_skip_busy_member");
            out.Bool(room.enable_skip_busy_member);
            key("playFullIntro");
            out.Bool(room.playFullIntro);
            key("introPromptFile");
            string(room.introPromptFile);
            key("introPromptFilediskname");
            string(room.introPromptFilediskname);
            key("enableAnnouncePosition");
            out.Bool(room.enableAnnouncePosition);
            key("announcePositionInterval");
            out.Int(room.announcePositionInterval);
            out.EndObject();
        }
        out.EndArray();
    }
    out.EndObject();
    out.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::int32_t JSONWriter::write(const JSONReader& reader)
{
    const std::string& name = reader.fileName();
    if (name.empty()) {
        VT_LOG_WARN << kPrefix << "JSONWriter::write - filename is empty";
        return kConfigNoFileName;
    }
    const std::string content = text(reader.settings());
    // The file holds the accounts' passwords: only the service's account may read it.
    const std::string temporary = name + ".new";
    // O_TRUNC empties a file left behind by a write that was broken off. The new file lies in the
    // same folder as the old one, because rename cannot move across file systems.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        VT_LOG_WARN << kPrefix << "JSONWriter::write - Failed to open file - " << name;
        return kConfigCannotOpen;
    }
    std::size_t done = 0;
    bool good = true;
    // One call may take fewer bytes than offered: if 4096 of 10000 go out, the next round offers
    // the remaining 5904 from there.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // A signal that arrived before anything was written is no failure; the same bytes are
        // offered again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            good = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // No fsync: management answers at once, and a flush to disk under load outlasts the
    // gateway's deadline. The rename still never leaves a partial file in place.
    good = ::close(fd) == 0 && good;
    // The rename is tried only when every byte was written and the close succeeded. It swaps the
    // file in one step, so a reader sees either the old or the new text. After any failure the
    // temporary file is deleted.
    if (!good || std::rename(temporary.c_str(), name.c_str()) != 0) {
        VT_LOG_WARN << kPrefix << "JSONWriter::write - Failed to write file - " << name;
        ::unlink(temporary.c_str());
        return kConfigCannotOpen;
    }
    return kConfigOk;
}

} // namespace Vantrel::callqueue
