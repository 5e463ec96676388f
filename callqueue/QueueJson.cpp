#include "callqueue/QueueJson.hpp"

#include "callqueue/QueueText.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>

namespace Vantrel::callqueue {

namespace {

using Value = rapidjson::Value;

const Value* member(const Value& object, const char* key)
{
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string text(const Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

bool isText(const Value* v) { return v != nullptr && v->IsString(); }
bool isNonEmptyText(const Value* v) { return isText(v) && v->GetStringLength() > 0; }
bool isFlag(const Value* v) { return v != nullptr && v->IsBool(); }
/// A whole JSON number from 1 to 4294967295 (a fraction such as 2.5 is not one).
bool isCount(const Value* v)
{
    return v != nullptr && v->IsUint64() && v->GetUint64() >= 1 && v->GetUint64() <= 0xFFFFFFFFull;
}
std::int32_t count(const Value& v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.GetUint64())); }
bool isList(const Value* v) { return v != nullptr && v->IsArray() && !v->Empty(); }
/// A list holding at least one non-empty text: the file keeps no queue without a member,
/// so a record with none would be dropped at the next start.
bool hasMember(const Value* v)
{
    return isList(v) && std::any_of(v->Begin(), v->End(), [](const Value& element) {
               return element.IsString() && element.GetStringLength() > 0;
           });
}
bool isStrategy(const Value* v) { return isText(v) && ringStrategyFromText(text(*v)) != 0; }
bool isInputAction(const Value* v)
{
    if (!isText(v)) {
        return false;
    }
    const auto action = noAnswerActionFromText(text(*v));
    return action >= 1 && action <= 7;
}

std::vector<std::string> texts(const Value& array)
{
    std::vector<std::string> out;
    for (const auto& element : array.GetArray()) {
        if (element.IsString() && element.GetStringLength() > 0) {
            out.push_back(text(element));
        }
    }
    return out;
}

bool parseObject(const std::string& data, rapidjson::Document& document)
{
    document.Parse(data.data(), data.size());
    return !document.HasParseError() && document.IsObject();
}

/// The rules create and synchronisation share; `musicMayBeEmpty` for the latter.
bool checkCommon(const Value& o, bool musicMayBeEmpty)
{
    const Value* music = member(o, "music_on_hold");
    return isNonEmptyText(member(o, "queue_number")) && isNonEmptyText(member(o, "name")) &&
           isStrategy(member(o, "polling_strategy")) && isCount(member(o, "ring_time")) &&
           isCount(member(o, "max_callers")) && (musicMayBeEmpty ? isText(music) : isNonEmptyText(music)) &&
           hasMember(member(o, "members")) && isInputAction(member(o, "no_answer_action")) &&
           isCount(member(o, "max_wait_time")) && isNonEmptyText(member(o, "ring_group_number"));
}

std::string passwordOf(const Value& o)
{
    const Value* password = member(o, "call_queue_password");
    return isNonEmptyText(password) ? text(*password) : text(*member(o, "queue_number"));
}

} // namespace

bool QueueJson::readCreate(const std::string& data, const std::string& tenant, const std::string& holdUrl,
                           const std::string& promptUrl, const std::string& promptFolder,
                           CQConfigure::CallQueueRoom& room, std::vector<Download>& downloads)
{
    rapidjson::Document o;
    if (!parseObject(data, o) || !checkCommon(o, false)) {
        return false;
    }
    CQConfigure::CallQueueRoom made;
    made.extensionNumber = text(*member(o, "queue_number"));
    made.extensionPassword = passwordOf(o);
    made.name = text(*member(o, "name"));
    made.ringStrategy = ringStrategyFromText(text(*member(o, "polling_strategy")));
    made.ringTimeout = count(*member(o, "ring_time"));
    made.maxCallers = count(*member(o, "max_callers"));
    made.onholdMusic = text(*member(o, "music_on_hold"));
    made.onholdMusicdiskname = makeDiskName(made.onholdMusic);
    for (const auto& m : texts(*member(o, "members"))) {
        made.addMember(m);
    }
    made.noAnswerAction = noAnswerActionFromText(text(*member(o, "no_answer_action")));
    const Value* actionValue = member(o, "no_answer_action_value");
    made.noAnswerActionValue = isText(actionValue) ? text(*actionValue) : std::string();
    const Value* intro = member(o, "enable_intro_prompt");
    const Value* introFile = member(o, "intro_prompt_file");
    if (isFlag(intro) && intro->IsTrue() && isNonEmptyText(introFile)) {
        made.enableIntroPrompt = true;
        made.introPromptFile = text(*introFile);
        made.introPromptFilediskname = makeDiskName(made.introPromptFile);
    }
    const Value* fullIntro = member(o, "enable_play_full_intro");
    made.playFullIntro = isFlag(fullIntro) && fullIntro->IsTrue();
    const Value* skipBusy = member(o, "enable_skip_busy_member");
    made.enable_skip_busy_member = isFlag(skipBusy) ? skipBusy->IsTrue() : true;
    made.maxWaitTime = count(*member(o, "max_wait_time"));
    const Value* announce = member(o, "enable_announce_caller_position");
    const Value* interval = member(o, "announce_caller_position_interval");
    if (isFlag(announce) && announce->IsTrue() && isCount(interval)) {
        made.enableAnnouncePosition = true;
        made.announcePositionInterval = count(*interval);
    } else {
        made.enableAnnouncePosition = false;
        made.announcePositionInterval = 10;
    }
    made.ringGroupID = text(*member(o, "ring_group_number"));
    made.user = tenant;
    downloads.push_back({holdUrl, promptFolder + made.onholdMusicdiskname});
    if (made.enableIntroPrompt) {
        downloads.push_back({promptUrl, promptFolder + made.introPromptFilediskname});
    }
    room = std::move(made);
    return true;
}

bool QueueJson::readUpdateNumber(const std::string& data, std::string& number)
{
    rapidjson::Document o;
    // The gateway leaves the caller's access token out of the texts it sends (a secret
    // the service cannot check anyway): an update is known by its queue number alone.
    if (!parseObject(data, o) || !isNonEmptyText(member(o, "queue_number"))) {
        return false;
    }
    number = text(*member(o, "queue_number"));
    return true;
}

void QueueJson::applyUpdate(const std::string& data, const std::string& holdUrl, const std::string& promptUrl,
                            const std::string& promptFolder, CQConfigure::CallQueueRoom& room,
                            std::vector<Download>& downloads)
{
    rapidjson::Document o;
    if (!parseObject(data, o)) {
        return;
    }
    if (const Value* v = member(o, "max_callers"); isCount(v)) {
        room.maxCallers = count(*v);
    }
    if (const Value* v = member(o, "name"); isNonEmptyText(v)) {
        room.name = text(*v);
    }
    if (const Value* v = member(o, "ring_group_number"); isNonEmptyText(v)) {
        room.ringGroupID = text(*v);
    }
    if (const Value* v = member(o, "ring_time"); isCount(v)) {
        room.ringTimeout = count(*v);
    }
    if (const Value* v = member(o, "polling_strategy"); isStrategy(v)) {
        room.ringStrategy = ringStrategyFromText(text(*v));
    }
    if (const Value* v = member(o, "music_on_hold"); isNonEmptyText(v) && !holdUrl.empty()) {
        room.onholdMusic = text(*v);
        room.onholdMusicdiskname = makeDiskName(room.onholdMusic);
        downloads.push_back({holdUrl, promptFolder + room.onholdMusicdiskname});
    }
    if (const Value* v = member(o, "members"); hasMember(v)) {
        room.members.clear();
        for (const auto& m : texts(*v)) {
            room.addMember(m);
        }
    }
    if (const Value* v = member(o, "no_answer_action"); isInputAction(v)) {
        room.noAnswerAction = noAnswerActionFromText(text(*v));
    }
    if (const Value* v = member(o, "no_answer_action_value"); isText(v)) {
        room.noAnswerActionValue = text(*v);
    }
    if (const Value* v = member(o, "enable_intro_prompt"); isFlag(v)) {
        room.enableIntroPrompt = v->IsTrue();
    }
    if (const Value* v = member(o, "enable_play_full_intro"); isFlag(v)) {
        room.playFullIntro = v->IsTrue();
    }
    if (const Value* v = member(o, "enable_skip_busy_member"); isFlag(v)) {
        room.enable_skip_busy_member = v->IsTrue();
    }
    if (const Value* v = member(o, "intro_prompt_file"); isNonEmptyText(v) && !promptUrl.empty()) {
        room.introPromptFile = text(*v);
        room.introPromptFilediskname = makeDiskName(room.introPromptFile);
        downloads.push_back({promptUrl, promptFolder + room.introPromptFilediskname});
    }
    if (const Value* v = member(o, "max_wait_time"); isCount(v)) {
        room.maxWaitTime = count(*v);
    }
    if (const Value* v = member(o, "enable_announce_caller_position"); isFlag(v)) {
        room.enableAnnouncePosition = v->IsTrue();
    }
    if (const Value* v = member(o, "announce_caller_position_interval"); isCount(v)) {
        room.announcePositionInterval = count(*v);
    }
}

bool QueueJson::checkSync(const std::string& data, std::string& number)
{
    rapidjson::Document o;
    if (!parseObject(data, o) || !checkCommon(o, true)) {
        return false;
    }
    number = text(*member(o, "queue_number"));
    return true;
}

bool QueueJson::applySync(const std::string& data, const std::string& tenant, CQConfigure::CallQueueRoom& room)
{
    rapidjson::Document o;
    if (!parseObject(data, o) || !checkCommon(o, true)) {
        return false;
    }
    bool changed = false;
    const auto take = [&changed](auto& field, const auto& value) {
        if (!(field == value)) {
            field = value;
            changed = true;
        }
    };
    const std::string number = text(*member(o, "queue_number"));
    const std::string password = passwordOf(o);
    if (room.extensionNumber != number || room.extensionPassword != password) {
        room.extensionNumber = number;
        room.extensionPassword = password;
        changed = true;
    }
    take(room.name, text(*member(o, "name")));
    const std::int32_t strategy = ringStrategyFromText(text(*member(o, "polling_strategy")));
    const std::int32_t ringTime = count(*member(o, "ring_time"));
    if (room.ringStrategy != strategy || room.ringTimeout != ringTime) {
        room.ringStrategy = strategy;
        room.ringTimeout = ringTime;
        changed = true;
    }
    take(room.maxCallers, count(*member(o, "max_callers")));
    take(room.onholdMusic, text(*member(o, "music_on_hold")));
    const Value& members = *member(o, "members");
    const bool sameMembers =
        members.Size() == room.members.size() &&
        std::all_of(members.Begin(), members.End(), [&room](const Value& element) {
            return element.IsString() &&
                   std::find(room.members.begin(), room.members.end(), text(element)) != room.members.end();
        });
    if (!sameMembers) {
        room.setMembers(texts(members));
        changed = true;
    }
    take(room.noAnswerAction, noAnswerActionFromText(text(*member(o, "no_answer_action"))));
    if (const Value* v = member(o, "no_answer_action_value"); isText(v)) {
        take(room.noAnswerActionValue, text(*v));
    }
    const Value* intro = member(o, "enable_intro_prompt");
    const Value* introFile = member(o, "intro_prompt_file");
    if (isFlag(intro) && intro->IsTrue() && isNonEmptyText(introFile)) {
        if (room.introPromptFile != text(*introFile) || !room.enableIntroPrompt) {
            room.enableIntroPrompt = true;
            room.introPromptFile = text(*introFile);
            changed = true;
        }
    } else {
        take(room.enableIntroPrompt, false);
        take(room.introPromptFile, std::string());
        take(room.introPromptFilediskname, std::string());
    }
    if (const Value* v = member(o, "enable_play_full_intro"); isFlag(v)) {
        take(room.playFullIntro, v->IsTrue());
    }
    if (const Value* v = member(o, "enable_skip_busy_member"); isFlag(v)) {
        take(room.enable_skip_busy_member, v->IsTrue());
    }
    take(room.maxWaitTime, count(*member(o, "max_wait_time")));
    const Value* announce = member(o, "enable_announce_caller_position");
    const Value* interval = member(o, "announce_caller_position_interval");
    if (isFlag(announce) && announce->IsTrue() && isCount(interval)) {
        const std::int32_t seconds = count(*interval);
        if (!room.enableAnnouncePosition || room.announcePositionInterval != seconds) {
            room.enableAnnouncePosition = true;
            room.announcePositionInterval = seconds;
            changed = true;
        }
    }
    take(room.ringGroupID, text(*member(o, "ring_group_number")));
    take(room.user, tenant);
    return changed;
}

std::string QueueJson::write(const CQConfigure::CallQueueRoom& room)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
    const auto string = [&out](const std::string& value) {
        out.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    out.StartObject();
    out.Key("name");
    string(room.name);
    out.Key("queue_number");
    string(room.extensionNumber);
    out.Key("ring_time");
    out.Int(room.ringTimeout);
    out.Key("polling_strategy");
    string(ringStrategyText(room.ringStrategy));
    out.Key("max_callers");
    out.Int(room.maxCallers);
    out.Key("music_on_hold");
    string(room.onholdMusic);
    out.Key("members");
    out.StartArray();
    for (const auto& m : room.members) {
        string(m);
    }
    out.EndArray();
    out.Key("no_answer_action");
    string(noAnswerActionText(room.noAnswerAction));
    out.Key("no_answer_action_value");
    string(room.noAnswerActionValue);
    out.Key("enable_intro_prompt");
    out.Bool(room.enableIntroPrompt);
    out.Key("enable_skip_busy_member");
    out.Bool(room.enable_skip_busy_member);
    out.Key("intro_prompt_file");
    string(room.introPromptFile);
    out.Key("enable_play_full_intro");
    out.Bool(room.playFullIntro);
    out.Key("max_wait_time");
    out.Int(room.maxWaitTime);
    out.Key("enable_announce_caller_position");
    out.Bool(room.enableAnnouncePosition);
    out.Key("announce_caller_position_interval");
    out.Int(room.announcePositionInterval);
    out.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace Vantrel::callqueue
