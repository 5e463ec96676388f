#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// Office hours: from and to times, Monday to Sunday, as texts. Serves tenants and extensions.
struct OfficeHours {
    std::string mon_start, mon_end;
    std::string tue_start, tue_end;
    std::string wed_start, wed_end;
    std::string thu_start, thu_end;
    std::string fri_start, fri_end;
    std::string sat_start, sat_end;
    std::string sun_start, sun_end;
};

/// The tenant's SMTP server for its notices; the password is in stored-password form.
struct MailServerSettings {
    std::string smtp_server;
    std::string smtp_reply_addr;
    std::string smtp_username;
    std::string smtp_password;
    std::int32_t smtp_port = 0;
    std::uint16_t smtp_security_type = 0;   // 0 plain, 1 TLS, 2 SSL; other values read as plain
};

/// Limits on the number of each kind of object a tenant may own.
struct TenantCapability {
    std::uint32_t max_extensions = 0;
    std::uint32_t max_concurrent_calls = 0;
    std::uint32_t max_ringgroups = 0;
    std::uint32_t max_ivrs = 0;
    std::uint32_t max_call_queues = 0;
    std::uint32_t max_conf_rooms = 0;
};

/// The tenant's voicemail account and message limits.
struct TenantVoicemailSettings {
    std::string vm_ext_id;
    bool vm_enabled = true;
    std::string vm_password = "Zk3mQ8vTn2Lw5Rb9Xc1Hy7Pd4Gs6Jf0Ua3Ve8No2Kiq=";
    std::int32_t vm_min_valid_duration = 1;
    std::int32_t vm_max_retain_duration = 7;
    std::int64_t vm_quota = 0;
};

/// The account with which the music-on-hold server serves the tenant.
struct TenantMohSettings {
    std::string moh_ext_id;
    std::string moh_password;
    bool moh_enable_music_on_hold = false;
};

/// Where each call record of the tenant is pushed.
struct TenantCdrSettings {
    bool cdr_enabled = true;
    std::string cdr_url;
    std::string cdr_auth_method;
    std::string cdr_username;
    std::string cdr_password;
};

/// One tenant's configuration (tables `tenant` and `tenant_option`).
/// The section flags select the parts a partial update writes; they are never stored.
struct TenantInfo {
    bool profileChanged = false;
    bool officeHoursChanged = false;
    bool quotaChanged = false;
    bool mailServerChanged = false;
    bool capabilityChanged = false;
    bool voicemailChanged = false;
    bool mohChanged = false;
    bool cdrChanged = false;

    std::string name;
    std::string password;        // lower-case hex MD5 of the sign-in password
    std::string domain;
    bool enabled = true;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string company_name;
    std::string company_website;
    std::string region = "United States";
    std::string timezone = "UTC";
    std::string currency = "USD";
    std::int32_t time_unit = 60;
    bool extension_password_changeable = true;

    MailServerSettings mail;
    OfficeHours office_hours;
    TenantCapability capability;
    TenantVoicemailSettings voicemail;
    TenantMohSettings moh;
    TenantCdrSettings cdr;

    std::int32_t record_quota = 0;
    std::int32_t record_max_retain_duration = 7;
    std::int32_t callreport_quota = 0;
    std::int32_t callreport_max_retain_duration = 30;
};

/// One SIP transport of the PBX (table `transport`); key (protocol, port).
struct TransportInfo {
    std::string protocol;
    std::int32_t port = 0;
    std::string tls_domain;
    std::string private_key;
    std::string private_key_pass;
    std::string certificate;
    std::string root_certificate;
    std::string verification;
    bool status = false;
};

} // namespace Vantrel
