#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel {

/// The 39 system keys of table `setting`, one member per key, named after it.
struct SystemSettings {
    bool enable_sip_message_log = false;
    std::uint32_t log_file_max_bytes = 0;  // always loaded from the table
    std::string log_level = "NONE";        // "NONE", "DEBUG" or "INFO"
    std::uint32_t auto_clean_logs_days = 5;
    bool enable_ipv6 = true;
    bool enable_auth_mid_dialog = false;
    bool enable_digest_auth = true;
    bool enable_digest_auth_int = false;
    bool enable_reject_bad_nonce = false;
    std::uint32_t statistics_log_interval = 600;
    std::uint32_t dead_session_timeout = 300;
    bool enable_session_timer = false;
    std::uint32_t session_timer_duration = 120;
    bool enable_to_tag_in_register = false;
    bool enable_congestion_management = true;
    std::uint32_t congestion_management_metric = 1;  // see congestionMetricName()
    std::uint32_t congestion_management_tolerance = 200;
    std::uint32_t presence_mode = 1;  // see presenceModeName()
    bool enable_create_non_exist_extension = false;
    std::string primary_dns_server;
    std::string secondary_dns_server;
    std::string pbx_ipv4;
    std::string pbx_ipv6;
    std::string pbx_mode;
    bool enable_flow_routing = false;
    std::string client_nat_detection_mode = "ENABLED";
    std::uint32_t outbound_version = 5626;
    std::uint32_t flow_timer = 0;
    std::uint32_t stream_message_size_limit = 0;
    std::uint32_t tcp_connection_gc_age = 7200000;
    bool tls_use_email_as_sip = false;
    bool disable_registrar = false;
    std::uint32_t message_session_linger_time = 300;
    std::uint32_t num_auth_grabber_worker_threads = 1;
    std::uint32_t reg_sync_port = 0;
    std::string static_realm;
    std::uint32_t timer_t1 = 0;
    std::string random_generator;
    std::int32_t q_value_ms_fork_groups = 0;

    bool operator==(const SystemSettings&) const = default;
};

/// Call pick-up and BLF keys (REST object "blf").
struct CallPickupPrefixes {
    bool enable_dialog_state_agent = true;
    std::string pick_ringing_call_prefix = "**";
    std::string pick_held_call_prefix = "##";

    bool operator==(const CallPickupPrefixes&) const = default;
};

/// The whole of table `setting` in memory: 46 keys. A plain value; each thread works
/// on its own copy. The three group flags say which keys a store writes; they are
/// never stored themselves.
struct PbxSettings {
    bool update_system = false;  // the 39 keys of SystemSettings
    bool update_paging = false;  // dial_code and the three auto-answer keys
    bool update_blf = false;     // the three keys of CallPickupPrefixes

    SystemSettings system;

    std::string dial_code;  // paging and intercom dial code
    std::uint16_t auto_answer_alert_info_header = 0;  // 1 "info=intercom", 2 "info=alert-autoanswer", else "info=Auto Answer"
    bool enable_auto_answer_call_info_header = false;
    bool enable_require_answer_mode = false;

    CallPickupPrefixes pickup;

    bool operator==(const PbxSettings&) const = default;
};

/// "WAIT_TIME" for 1, "TIME_DEPTH" for 2, "SIZE" for any other value.
[[nodiscard]] std::string_view congestionMetricName(std::uint32_t metric);
/// "PRESENCE_AGENT" for 2, "P2P" for any other value.
[[nodiscard]] std::string_view presenceModeName(std::uint32_t mode);

}  // namespace Vantrel
