#include "common/records/SettingsText.hpp"

#include "common/records/FieldText.hpp"

#include <array>

namespace Vantrel {

std::string_view toString(SettingsTextResult result)
{
    switch (result) {
    case SettingsTextResult::Ok: return "Ok";
    case SettingsTextResult::MissingKey: return "MissingKey";
    case SettingsTextResult::BadValue: return "BadValue";
    }
    return "Unknown";
}

namespace {

using records::BoolForm;
using MemberRef = records::FieldRef;

struct KeyAccess {
    std::string_view name;
    SettingsGroup group;
    MemberRef (*member)(PbxSettings&);
};

const std::array<KeyAccess, 46> kKeys{{
    {"enable_sip_message_log", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_sip_message_log; }},
    {"log_file_max_bytes", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.log_file_max_bytes; }},
    {"log_level", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.log_level; }},
    {"auto_clean_logs_days", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.auto_clean_logs_days; }},
    {"enable_ipv6", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_ipv6; }},
    {"enable_auth_mid_dialog", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_auth_mid_dialog; }},
    {"enable_digest_auth", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_digest_auth; }},
    {"enable_digest_auth_int", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_digest_auth_int; }},
    {"enable_reject_bad_nonce", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_reject_bad_nonce; }},
    {"statistics_log_interval", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.statistics_log_interval; }},
    {"dead_session_timeout", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.dead_session_timeout; }},
    {"enable_session_timer", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_session_timer; }},
    {"session_timer_duration", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.session_timer_duration; }},
    {"enable_to_tag_in_register", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_to_tag_in_register; }},
    {"enable_congestion_management", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_congestion_management; }},
    {"congestion_management_metric", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.congestion_management_metric; }},
    {"congestion_management_tolerance", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.congestion_management_tolerance; }},
    {"presence_mode", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.presence_mode; }},
    {"enable_create_non_exist_extension", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_create_non_exist_extension; }},
    {"primary_dns_server", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.primary_dns_server; }},
    {"secondary_dns_server", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.secondary_dns_server; }},
    {"pbx_ipv4", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.pbx_ipv4; }},
    {"pbx_ipv6", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.pbx_ipv6; }},
    {"pbx_mode", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.pbx_mode; }},
    {"enable_flow_routing", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.enable_flow_routing; }},
    {"client_nat_detection_mode", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.client_nat_detection_mode; }},
    {"outbound_version", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.outbound_version; }},
    {"flow_timer", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.flow_timer; }},
    {"stream_message_size_limit", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.stream_message_size_limit; }},
    {"tcp_connection_gc_age", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.tcp_connection_gc_age; }},
    {"tls_use_email_as_sip", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.tls_use_email_as_sip; }},
    {"disable_registrar", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.disable_registrar; }},
    {"message_session_linger_time", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.message_session_linger_time; }},
    {"num_auth_grabber_worker_threads", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.num_auth_grabber_worker_threads; }},
    {"reg_sync_port", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.reg_sync_port; }},
    {"static_realm", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.static_realm; }},
    {"timer_t1", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.timer_t1; }},
    {"random_generator", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.random_generator; }},
    {"q_value_ms_fork_groups", SettingsGroup::System, [](PbxSettings& s) -> MemberRef { return &s.system.q_value_ms_fork_groups; }},
    {"dial_code", SettingsGroup::PagingIntercom, [](PbxSettings& s) -> MemberRef { return &s.dial_code; }},
    {"auto_answer_alert_info_header", SettingsGroup::PagingIntercom, [](PbxSettings& s) -> MemberRef { return &s.auto_answer_alert_info_header; }},
    {"enable_auto_answer_call_info_header", SettingsGroup::PagingIntercom, [](PbxSettings& s) -> MemberRef { return &s.enable_auto_answer_call_info_header; }},
    {"enable_require_answer_mode", SettingsGroup::PagingIntercom, [](PbxSettings& s) -> MemberRef { return &s.enable_require_answer_mode; }},
    {"enable_dialog_state_agent", SettingsGroup::BlfPickup, [](PbxSettings& s) -> MemberRef { return &s.pickup.enable_dialog_state_agent; }},
    {"pick_ringing_call_prefix", SettingsGroup::BlfPickup, [](PbxSettings& s) -> MemberRef { return &s.pickup.pick_ringing_call_prefix; }},
    {"pick_held_call_prefix", SettingsGroup::BlfPickup, [](PbxSettings& s) -> MemberRef { return &s.pickup.pick_held_call_prefix; }},
}};

bool groupFlagged(const PbxSettings& s, SettingsGroup group)
{
    switch (group) {
    case SettingsGroup::System: return s.update_system;
    case SettingsGroup::PagingIntercom: return s.update_paging;
    case SettingsGroup::BlfPickup: return s.update_blf;
    }
    return false;
}

}  // namespace

const std::vector<std::pair<std::string_view, SettingsGroup>>& settingKeys()
{
    static const std::vector<std::pair<std::string_view, SettingsGroup>> keys = [] {
        std::vector<std::pair<std::string_view, SettingsGroup>> out;
        for (const KeyAccess& k : kKeys) {
            out.emplace_back(k.name, k.group);
        }
        return out;
    }();
    return keys;
}

SettingsTextResult settingsFromRows(const SettingRows& rows, PbxSettings& out, std::string* failedKey)
{
    for (const KeyAccess& k : kKeys) {
        auto row = rows.find(k.name);
        SettingsTextResult result = SettingsTextResult::Ok;
        if (row == rows.end()) {
            result = SettingsTextResult::MissingKey;
        } else if (!records::readField(row->second, k.member(out), BoolForm::Word)) {
            result = SettingsTextResult::BadValue;
        }
        if (result != SettingsTextResult::Ok) {
            if (failedKey != nullptr) {
                failedKey->assign(k.name);
            }
            return result;
        }
    }
    return SettingsTextResult::Ok;
}

std::vector<std::pair<std::string, std::string>> settingsRowsToStore(const PbxSettings& settings)
{
    // The accessors take a mutable record; nothing below writes through them.
    auto& s = const_cast<PbxSettings&>(settings);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const KeyAccess& k : kKeys) {
        if (groupFlagged(settings, k.group)) {
            rows.emplace_back(std::string(k.name), records::writeField(k.member(s), BoolForm::Word));
        }
    }
    return rows;
}

std::vector<std::pair<std::string, std::string>> settingsAllRows(const PbxSettings& settings)
{
    auto& s = const_cast<PbxSettings&>(settings);
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(kKeys.size());
    for (const KeyAccess& k : kKeys) {
        rows.emplace_back(std::string(k.name), records::writeField(k.member(s), BoolForm::Word));
    }
    return rows;
}

std::optional<std::string> settingText(const PbxSettings& settings, std::string_view key)
{
    auto& s = const_cast<PbxSettings&>(settings);
    for (const KeyAccess& k : kKeys) {
        if (k.name == key) {
            return records::writeField(k.member(s), BoolForm::Word);
        }
    }
    return std::nullopt;
}

}  // namespace Vantrel
