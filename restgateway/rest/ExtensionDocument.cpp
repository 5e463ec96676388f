#include "restgateway/rest/ExtensionDocument.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "restgateway/EnumNames.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rest/DocumentParts.hpp"
#include "restgateway/rest/OfficeHoursDocument.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel::ExtensionDocument {
namespace {

using Value = rapidjson::Value;
using DocumentParts::findPart;
using DocumentParts::storePassword;
using Rules = ExtensionForwardRules;

/// A top-level password member; `present` says whether it was there.
bool readPassword(const SessionPtr& session, const Value& body, const char* name, bool required, std::string& target,
                  bool& present)
{
    present = hasJsonMember(body, name);
    if (!present && !required)
        return true;
    std::string text;
    if (!readJsonString(session, body, name, text, !required) || !storePassword(session, text))
        return false;
    target = std::move(text);
    return true;
}

bool readProfile(const SessionPtr& session, const Value& body, ExtensionRecord& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "profile", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    auto& p = rec.profile;
    const std::pair<const char*, std::string*> texts[] = {
        {"first_name", &p.firstName}, {"last_name", &p.lastName},     {"gender", &p.gender},
        {"email", &p.email},          {"mobile_phone", &p.mobilePhone}, {"work_phone", &p.workPhone},
        {"home_phone", &p.homePhone}, {"twitter", &p.twitter},       {"facebook", &p.facebook},
        {"linkedin", &p.linkedin},    {"instagram", &p.instagram},   {"description", &p.description},
    };
    for (const auto& [name, target] : texts) {
        if (!readJsonStringFrom(session, *part, name, *target, true))
            return false;
    }
    return true;
}

bool readOptions(const SessionPtr& session, const Value& body, bool enableExtension, ExtensionRecord& rec,
                 bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "options", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    if (!readJsonBoolFrom(session, *part, "enable_record_calls", rec.recordCalls))
        return false;
    if (enableExtension && !readJsonBoolFrom(session, *part, "enable_extension", rec.enabled))
        return false;
    return readJsonStringFrom(session, *part, "outbound_caller_id", rec.outboundCallNumber, true);
}

/// One (action, value) pair of a present rule object: an absent action is voicemail.
bool readPair(const SessionPtr& session, const Value& object, const char* action, const char* value,
              ForwardEntry& entry)
{
    std::string name;
    if (!readJsonStringFrom(session, object, action, name, true))
        return false;
    entry.action = parseInboundForwardAction(name);
    return readJsonStringFrom(session, object, value, entry.value, true);
}

bool readForwardRules(const SessionPtr& session, const Value& body, ExtensionRecord& rec, bool& present,
                      bool& timeRead)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "forward_rules", part))
        return false;
    present = part != nullptr;
    timeRead = false;
    if (!part)
        return true;
    auto& e = rec.forwardRules.entries;
    const Value* available = nullptr;
    if (!findPart(session, *part, "available", available))
        return false;
    if (available) {
        if (hasJsonMember(*available, "no_answer_timeval")) {
            if (!readJsonStoredUint(session, *available, "no_answer_timeval", rec.forwardRules.noAnswerTime))
                return false;
            timeRead = true;
        }
        if (!readPair(session, *available, "no_answer_action", "no_answer_action_value", e[Rules::NoAnswer]) ||
            !readPair(session, *available, "busy_action", "busy_action_value", e[Rules::Busy]))
            return false;
    }
    const std::tuple<const char*, Rules::Type, Rules::Type> states[] = {
        {"offline", Rules::OfflineOfficeHours, Rules::OfflineOutsideHours},
        {"dnd", Rules::DndOfficeHours, Rules::DndOutsideHours},
        {"away", Rules::AwayOfficeHours, Rules::AwayOutsideHours},
    };
    for (const auto& [name, inside, outside] : states) {
        const Value* state = nullptr;
        if (!findPart(session, *part, name, state))
            return false;
        if (state && (!readPair(session, *state, "office_hours_action", "office_hours_action_value", e[inside]) ||
                      !readPair(session, *state, "outside_office_hours_action", "outside_office_hours_action_value",
                                e[outside])))
            return false;
    }
    return true;
}

bool readOfficeHours(const SessionPtr& session, const Value& body, ExtensionRecord& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "office_hours", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    std::string mode;
    if (!readJsonStringFrom(session, *part, "office_hours_mode", mode, true))
        return false;
    if (boost::iequals(mode, "GLOBAL"))
        rec.officeHoursMode = 1;
    else if (boost::iequals(mode, "CUSTOM"))
        rec.officeHoursMode = 2;
    return OfficeHoursDocument::read(session, *part, rec.officeHours);
}

bool readVoicemail(const SessionPtr& session, const Value& body, ExtensionRecord& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "voice_mail", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    auto& v = rec.voicemail;
    std::string readOut;
    // The greeting members are read like any text but stored by the greeting routes only.
    std::string currentGreeting = v.currentGreeting;
    std::string greetings = v.greetings;
    if (!readJsonBoolFrom(session, *part, "enable_voicemail", v.enabled) ||
        !readJsonStringFrom(session, *part, "prompt_language", v.promptLanguage, true) ||
        !readJsonBoolFrom(session, *part, "enable_vm_pin_auth", v.pinRequired) ||
        !readJsonStringFrom(session, *part, "voicemail_pin", v.pin, true) ||
        !readJsonBoolFrom(session, *part, "enable_play_caller_id", v.playCallerId) ||
        !readJsonStringFrom(session, *part, "msg_read_out_datetime", readOut, true) ||
        !readJsonStringFrom(session, *part, "default_greeting_file", currentGreeting, true) ||
        !readJsonStringFrom(session, *part, "greeting_files", greetings, true))
        return false;
    if (boost::iequals(readOut, "DO_NOT_READ"))
        v.dateTimeType = 1;
    else if (boost::iequals(readOut, "AM/PM"))
        v.dateTimeType = 2;
    else if (boost::iequals(readOut, "24-HOUR"))
        v.dateTimeType = 3;
    return true;
}

const char* readOutName(std::uint16_t code)
{
    return code == 2 ? "AM/PM" : code == 3 ? "24-HOUR" : "DO_NOT_READ";
}

std::string decrypted(const std::string& stored)
{
    std::string plain;
    if (stored.empty() || decryptPassword(stored, plain) != PasswordCipherResult::Ok)
        return {};
    return plain;
}

template <class W>
void writePair(W& w, const char* action, const char* value, const ForwardEntry& entry)
{
    writeJsonText(w, action, inboundForwardActionName(entry.action));
    writeJsonText(w, value, entry.value);
}

} // namespace

bool readCreate(const SessionPtr& session, const rapidjson::Value& body, ExtensionRecord& rec)
{
    if (!readJsonString(session, body, "extension_number", rec.number))
        return false;
    if (!isValidAccountName(rec.number)) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    bool present = false;
    bool timeRead = false;
    return readPassword(session, body, "password", true, rec.password, present) &&
           readPassword(session, body, "web_access_password", false, rec.accessPassword, present) &&
           readProfile(session, body, rec, present) && readOptions(session, body, true, rec, present) &&
           readForwardRules(session, body, rec, present, timeRead) && readOfficeHours(session, body, rec, present) &&
           readVoicemail(session, body, rec, present);
}

bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, UpdateRights rights, ExtensionRecord& rec)
{
    bool present = false;
    if (rights.password) {
        if (!readPassword(session, body, "password", false, rec.password, present))
            return false;
        rec.generalChanged = rec.generalChanged || present;
    }
    if (!readPassword(session, body, "web_access_password", false, rec.accessPassword, present))
        return false;
    rec.generalChanged = rec.generalChanged || present;
    if (!readProfile(session, body, rec, present))
        return false;
    rec.generalChanged = rec.generalChanged || present;
    if (!readOptions(session, body, rights.enableExtension, rec, present))
        return false;
    rec.optionsChanged = present;
    bool timeRead = false;
    if (!readForwardRules(session, body, rec, present, timeRead))
        return false;
    rec.forwardsChanged = present;
    rec.optionsChanged = rec.optionsChanged || timeRead;
    if (!readOfficeHours(session, body, rec, rec.officeHoursChanged))
        return false;
    return readVoicemail(session, body, rec, rec.voicemailChanged);
}

std::string write(const ExtensionRecord& rec, const TenantInfo& tenant,
                  const std::vector<ExtensionGroupSummary>& groups, const std::vector<TariffRecord>& rates)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    writeJsonText(w, "extension_number", rec.number);
    writeJsonText(w, "password", decrypted(rec.password));
    writeJsonText(w, "web_access_password", decrypted(rec.accessPassword));
    const auto& p = rec.profile;
    w.Key("profile");
    w.StartObject();
    writeJsonText(w, "first_name", p.firstName);
    writeJsonText(w, "last_name", p.lastName);
    writeJsonText(w, "gender", p.gender);
    writeJsonText(w, "email", p.email);
    writeJsonText(w, "company_name", tenant.company_name);
    writeJsonText(w, "company_website", tenant.company_website);
    writeJsonText(w, "mobile_phone", p.mobilePhone);
    writeJsonText(w, "work_phone", p.workPhone);
    writeJsonText(w, "home_phone", p.homePhone);
    writeJsonText(w, "twitter", p.twitter);
    writeJsonText(w, "facebook", p.facebook);
    writeJsonText(w, "linkedin", p.linkedin);
    writeJsonText(w, "instagram", p.instagram);
    writeJsonText(w, "description", p.description);
    w.EndObject();

    w.Key("belong_groups");
    w.StartArray();
    bool intercom = false;
    bool external = false;
    bool console = false;
    for (const auto& g : groups) {
        writeJsonString(w, g.name);
        intercom = intercom || g.enableIntercom;
        external = external || g.enableExternal;
        console = console || g.enableConsoleAccess;
    }
    w.EndArray();
    w.Key("options");
    w.StartObject();
    writeJsonBool(w, "enable_extension", rec.enabled);
    writeJsonBool(w, "enable_record_calls", rec.recordCalls);
    writeJsonText(w, "outbound_caller_id", rec.outboundCallNumber);
    writeJsonBool(w, "enable_intercom", intercom);
    writeJsonBool(w, "enable_external_call", external);
    writeJsonBool(w, "enable_management_console_access", console);
    w.EndObject();

    const auto& e = rec.forwardRules.entries;
    w.Key("forward_rules");
    w.StartObject();
    w.Key("available");
    w.StartObject();
    w.Key("no_answer_timeval");
    w.Int(rec.forwardRules.noAnswerTime);
    writePair(w, "no_answer_action", "no_answer_action_value", e[Rules::NoAnswer]);
    writePair(w, "busy_action", "busy_action_value", e[Rules::Busy]);
    w.EndObject();
    const std::tuple<const char*, Rules::Type, Rules::Type> states[] = {
        {"offline", Rules::OfflineOfficeHours, Rules::OfflineOutsideHours},
        {"dnd", Rules::DndOfficeHours, Rules::DndOutsideHours},
        {"away", Rules::AwayOfficeHours, Rules::AwayOutsideHours},
    };
    for (const auto& [name, inside, outside] : states) {
        w.Key(name);
        w.StartObject();
        writePair(w, "office_hours_action", "office_hours_action_value", e[inside]);
        writePair(w, "outside_office_hours_action", "outside_office_hours_action_value", e[outside]);
        w.EndObject();
    }
    w.EndObject();

    const bool custom = rec.officeHoursMode == 2;
    const auto& h = custom ? rec.officeHours : tenant.office_hours;
    w.Key("office_hours");
    w.StartObject();
    writeJsonText(w, "office_hours_mode", custom ? "CUSTOM" : "GLOBAL");
    OfficeHoursDocument::write(w, h);
    w.EndObject();

    const auto& v = rec.voicemail;
    w.Key("voice_mail");
    w.StartObject();
    writeJsonBool(w, "enable_voicemail", v.enabled);
    writeJsonText(w, "prompt_language", v.promptLanguage);
    writeJsonBool(w, "enable_vm_pin_auth", v.pinRequired);
    writeJsonText(w, "voicemail_pin", v.pin);
    writeJsonBool(w, "enable_play_caller_id", v.playCallerId);
    writeJsonText(w, "msg_read_out_datetime", readOutName(v.dateTimeType));
    writeJsonText(w, "default_greeting_file", v.currentGreeting);
    writeJsonText(w, "greeting_files", v.greetings);
    w.EndObject();

    w.Key("billing");
    w.StartObject();
    writeJsonText(w, "current_balance", formatDecimal5(rec.balance));
    w.Key("call_rates");
    w.StartArray();
    for (const auto& rate : rates) {
        w.StartObject();
        writeJsonText(w, "rate_name", rate.description);
        writeJsonText(w, "call_prefix", rate.prefix);
        writeJsonText(w, "rate_in", formatDecimal5(rate.inboundRate));
        writeJsonText(w, "rate_out", formatDecimal5(rate.outboundRate));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    w.EndObject();
    return buffer.GetString();
}

} // namespace Vantrel::ExtensionDocument
