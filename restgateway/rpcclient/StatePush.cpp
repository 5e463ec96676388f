#include "restgateway/rpcclient/StatePush.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/log/Logger.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <strings.h>

#include <array>

namespace Vantrel::statepush {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(JsonWriter& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

/// One compact JSON object written by `members`.
template <class Members>
std::string compactObject(const Members& members)
{
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    members(writer);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool equalsNoCase(const std::string& text, const char* word)
{
    return strcasecmp(text.c_str(), word) == 0;
}

} // namespace

StateRead readCommonState(StateSource& source, CommonState& out)
{
    if (source.listTenants(out.tenants) != StateRead::Ok)
        return StateRead::ReadFailed;
    VT_LOG_WARN << "TenantSet SIZE :" << out.tenants.size();
    if (source.getPbxAddresses(out.pbxIpv4, out.pbxIpv6) != StateRead::Ok)
        return StateRead::ReadFailed;
    std::vector<TransportKey> transports;
    if (source.listTransports(transports) != StateRead::Ok)
        return StateRead::ReadFailed;
    out.transport = chooseTransport(transports);
    return StateRead::Ok;
}

std::optional<TransportKey> chooseTransport(const std::vector<TransportKey>& transports)
{
    std::optional<TransportKey> chosen;
    for (const auto& transport : transports) {
        if (equalsNoCase(transport.protocol, "UDP"))
            return transport;
        if (equalsNoCase(transport.protocol, "TCP"))
            chosen = transport;
    }
    return chosen;
}

const char* ringStrategyName(std::uint16_t code)
{
    static constexpr std::array<const char*, 5> kNames{"RING_SIMULTANEOUSLY", "PRIORITIZED_HUNT", "CYCLIC_HUNT",
                                                       "LEAST_WORKED_HUNT", "PAGING/INTERCOM"};
    return code >= 1 && code <= kNames.size() ? kNames[code - 1] : kNames[0];
}

const char* keyActionName(std::uint16_t code)
{
    static constexpr std::array<const char*, 8> kNames{
        "END_CALL",        "CONNECT_TO_EXTENSION",       "CONNECT_TO_RING_GROUP", "CONNECT_TO_VIRTUAL_RECEPTIONIST",
        "VOICE_MAIL_FOR_EXTENSION", "CONNECT_TO_EXTERNAL_NUMBER", "REPEAT",          "CONNECT_TO_CALL_QUEUE"};
    return code >= 1 && code <= kNames.size() ? kNames[code - 1] : kNames[0];
}

bool callQueueData(const CallQueueRecord& queue, const std::vector<std::string>& members, std::string& out)
{
    out.clear();
    std::string password;
    if (decryptPassword(queue.password, password) != PasswordCipherResult::Ok)
        return false;
    out = compactObject([&](JsonWriter& writer) {
        writeString(writer, "name", queue.name);
        writeString(writer, "queue_number", queue.number);
        writeString(writer, "call_queue_password", password);
        writeString(writer, "ring_group_number", queue.ringGroupNumber);
        writer.Key("ring_time");
        writer.Int(queue.ringTime);
        writer.Key("polling_strategy");
        writer.String(ringStrategyName(queue.ringStrategy));
        writer.Key("max_callers");
        writer.Int(queue.maxCaller);
        writeString(writer, "music_on_hold", queue.musicOnHold);
        writer.Key("members");
        writer.StartArray();
        for (const auto& member : members)
            writer.String(member.data(), static_cast<rapidjson::SizeType>(member.size()));
        writer.EndArray();
        writer.Key("no_answer_action");
        writer.String(keyActionName(queue.destAction));
        writeString(writer, "no_answer_action_value", queue.destValue);
        writer.Key("enable_intro_prompt");
        writer.Bool(queue.enablePrompt);
        writer.Key("enable_skip_busy_member");
        writer.Bool(queue.skipBusyAgents);
        writeString(writer, "intro_prompt_file", queue.introPrompt);
        writer.Key("enable_play_full_intro");
        writer.Bool(queue.enableFullIntro);
        writer.Key("max_wait_time");
        writer.Int(queue.maxWaitTime);
        writer.Key("enable_announce_caller_position");
        writer.Bool(queue.enablePlayPosition);
        writer.Key("announce_caller_position_interval");
        writer.Int(queue.playPositionInterval);
    });
    return true;
}

bool receptionistData(const IvrRecord& receptionist, std::string& out)
{
    out.clear();
    std::string password;
    if (decryptPassword(receptionist.password, password) != PasswordCipherResult::Ok)
        return false;
    out = compactObject([&](JsonWriter& writer) {
        writeString(writer, "virtual_receptionist_number", receptionist.number);
        writeString(writer, "name", receptionist.name);
        writeString(writer, "virtual_receptionist_password", password);
    });
    return true;
}

bool roomOnServer(const ConferenceRoomSummary& room, const std::string& address)
{
    const std::string port = std::to_string(room.serverPort);
    const std::string& host = room.serverIpv4.empty() ? room.serverIpv6 : room.serverIpv4;
    if (!host.empty() && host + ":" + port == address)
        return true;
    return !room.serverIpv6.empty() && "[" + room.serverIpv6 + "]:" + port == address;
}

} // namespace Vantrel::statepush
