#include "restgateway/rest/SettingsDocument.hpp"

#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel::SettingsDocument {
namespace {

void writeUint(JsonWriter& w, const char* key, std::uint32_t value)
{
    w.Key(key);
    w.Uint(value);
}

/// The group member `name`, when present: an object, else a refusal.
bool group(const SessionPtr& session, const rapidjson::Value& body, const char* name, const rapidjson::Value*& out)
{
    out = nullptr;
    const auto it = body.FindMember(name);
    if (it == body.MemberEnd())
        return true;
    if (!it->value.IsObject()) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    out = &it->value;
    return true;
}

bool readGeneral(const SessionPtr& session, const rapidjson::Value& g, SystemSettings& s)
{
    s.enable_flow_routing = false;
    std::string logLevel = s.log_level;
    std::string metric;
    std::string presence;
    if (!readJsonBool(session, g, "enable_flow_routing", s.enable_flow_routing, true) ||
        !readJsonString(session, g, "sip_message_log_level", logLevel, true) ||
        !readJsonUint(session, g, "auto_cleaning_logs_days", s.auto_clean_logs_days, true) ||
        !readJsonBool(session, g, "enable_ipv6", s.enable_ipv6, true) ||
        !readJsonBool(session, g, "enable_digest_auth", s.enable_digest_auth, true) ||
        !readJsonBool(session, g, "enable_digest_auth_int", s.enable_digest_auth_int, true) ||
        !readJsonBool(session, g, "enable_auth_mid_dialog", s.enable_auth_mid_dialog, true) ||
        !readJsonBool(session, g, "enable_reject_bad_nonce", s.enable_reject_bad_nonce, true) ||
        !readJsonBool(session, g, "enable_create_non_exist_extension", s.enable_create_non_exist_extension, true) ||
        !readJsonUint(session, g, "statistics_log_interval", s.statistics_log_interval, true) ||
        !readJsonUint(session, g, "dead_session_timeout", s.dead_session_timeout, true) ||
        !readJsonBool(session, g, "enable_session_timer", s.enable_session_timer, true) ||
        !readJsonUint(session, g, "session_timer_duration", s.session_timer_duration, true) ||
        !readJsonBool(session, g, "enable_to_tag_in_register", s.enable_to_tag_in_register, true) ||
        !readJsonBool(session, g, "enable_congestion_management", s.enable_congestion_management, true) ||
        !readJsonString(session, g, "congestion_management_metric", metric, true) ||
        !readJsonUint(session, g, "congestion_management_tolerance", s.congestion_management_tolerance, true) ||
        !readJsonString(session, g, "presence_mode", presence, true) ||
        !readJsonString(session, g, "primary_dns_server", s.primary_dns_server, true) ||
        !readJsonString(session, g, "secondary_dns_server", s.secondary_dns_server, true) ||
        !readJsonString(session, g, "pbx_ip_v4", s.pbx_ipv4, true) ||
        !readJsonString(session, g, "pbx_ip_v6", s.pbx_ipv6, true) ||
        !readJsonString(session, g, "pbx_mode", s.pbx_mode, true))
        return false;
    s.log_level = (logLevel == "NONE" || logLevel == "DEBUG" || logLevel == "INFO") ? logLevel : "NONE";
    s.congestion_management_metric = boost::iequals(metric, "TIME_DEPTH") ? 2 : boost::iequals(metric, "SIZE") ? 3 : 1;
    s.presence_mode = boost::iequals(presence, "PRESENCE_AGENT") ? 2 : 1;
    // Only the addresses the body gives are judged: the stored ones were judged when stored.
    const bool badV4 = hasJsonMember(g, "pbx_ip_v4") &&
                       (!isValidIpAddress(s.pbx_ipv4, true) || s.pbx_ipv4 == "127.0.0.1");
    const bool badV6 = hasJsonMember(g, "pbx_ip_v6") &&
                       (!isValidIpAddress(s.pbx_ipv6, true) || (s.pbx_ipv4.empty() && boost::iequals(s.pbx_ipv6, "::1")));
    if (badV4 || badV6) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    return true;
}

} // namespace

bool isUsablePbxAddressPair(const std::string& ipv4, const std::string& ipv6)
{
    if (!isValidIpAddress(ipv4, true) || !isValidIpAddress(ipv6, true))
        return false;
    return ipv4 != "127.0.0.1" && !(ipv4.empty() && boost::iequals(ipv6, "::1"));
}

void write(const PbxSettings& settings, std::string& out)
{
    const auto& s = settings.system;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("general");
    w.StartObject();
    writeJsonBool(w, "enable_flow_routing", s.enable_flow_routing);
    writeJsonText(w, "sip_message_log_level", s.log_level);
    writeUint(w, "auto_cleaning_logs_days", s.auto_clean_logs_days);
    writeJsonBool(w, "enable_ipv6", s.enable_ipv6);
    writeJsonBool(w, "enable_digest_auth", s.enable_digest_auth);
    writeJsonBool(w, "enable_digest_auth_int", s.enable_digest_auth_int);
    writeJsonBool(w, "enable_auth_mid_dialog", s.enable_auth_mid_dialog);
    writeJsonBool(w, "enable_reject_bad_nonce", s.enable_reject_bad_nonce);
    writeJsonBool(w, "enable_create_non_exist_extension", s.enable_create_non_exist_extension);
    writeUint(w, "statistics_log_interval", s.statistics_log_interval);
    writeUint(w, "dead_session_timeout", s.dead_session_timeout);
    writeJsonBool(w, "enable_session_timer", s.enable_session_timer);
    writeUint(w, "session_timer_duration", s.session_timer_duration);
    writeJsonBool(w, "enable_to_tag_in_register", s.enable_to_tag_in_register);
    writeJsonBool(w, "enable_congestion_management", s.enable_congestion_management);
    writeJsonText(w, "congestion_management_metric", std::string(congestionMetricName(s.congestion_management_metric)));
    writeUint(w, "congestion_management_tolerance", s.congestion_management_tolerance);
    writeJsonText(w, "presence_mode", std::string(presenceModeName(s.presence_mode)));
    writeJsonText(w, "primary_dns_server", s.primary_dns_server);
    writeJsonText(w, "secondary_dns_server", s.secondary_dns_server);
    writeJsonText(w, "pbx_ip_v4", s.pbx_ipv4);
    writeJsonText(w, "pbx_ip_v6", s.pbx_ipv6);
    writeJsonText(w, "pbx_mode", s.pbx_mode);
    w.EndObject();
    w.Key("paging_intercom");
    w.StartObject();
    writeJsonText(w, "dial_code", settings.dial_code);
    writeUint(w, "auto_answer_alert_info_header", settings.auto_answer_alert_info_header);
    writeJsonBool(w, "enable_auto_answer_call_info_header", settings.enable_auto_answer_call_info_header);
    writeJsonBool(w, "enable_require_answer_mode", settings.enable_require_answer_mode);
    w.EndObject();
    w.Key("blf");
    w.StartObject();
    writeJsonBool(w, "enable_dialog_state_agent", settings.pickup.enable_dialog_state_agent);
    writeJsonText(w, "pick_ringing_call_prefix", settings.pickup.pick_ringing_call_prefix);
    writeJsonText(w, "pick_held_call_prefix", settings.pickup.pick_held_call_prefix);
    w.EndObject();
    w.EndObject();
    out = buffer.GetString();
}

bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, PbxSettings& settings)
{
    const rapidjson::Value* general = nullptr;
    const rapidjson::Value* paging = nullptr;
    const rapidjson::Value* blf = nullptr;
    if (!group(session, body, "general", general) || !group(session, body, "paging_intercom", paging) ||
        !group(session, body, "blf", blf))
        return false;
    if (general) {
        settings.update_system = true;
        if (!readGeneral(session, *general, settings.system))
            return false;
    }
    if (paging) {
        settings.update_paging = true;
        if (!readJsonString(session, *paging, "dial_code", settings.dial_code, true) ||
            !readAutoAnswerAlertInfoHeader(session, *paging, settings.auto_answer_alert_info_header) ||
            !readJsonBool(session, *paging, "enable_auto_answer_call_info_header",
                          settings.enable_auto_answer_call_info_header, true) ||
            !readJsonBool(session, *paging, "enable_require_answer_mode", settings.enable_require_answer_mode, true))
            return false;
    }
    if (blf) {
        settings.update_blf = true;
        auto& p = settings.pickup;
        if (!readJsonBool(session, *blf, "enable_dialog_state_agent", p.enable_dialog_state_agent, true) ||
            !readJsonString(session, *blf, "pick_ringing_call_prefix", p.pick_ringing_call_prefix, true) ||
            !readJsonString(session, *blf, "pick_held_call_prefix", p.pick_held_call_prefix, true))
            return false;
    }
    return true;
}

} // namespace Vantrel::SettingsDocument
