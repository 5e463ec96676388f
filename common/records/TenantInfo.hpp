#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// Security of a tenant's mail server as stored in `smtp_security_type`.
enum class SmtpSecurity : std::uint16_t { Plain = 0, Tls = 1, Ssl = 2 };

/// The tenant's SMTP server for its notices (REST object "mail_server").
struct MailServerSettings {
    std::string smtp_server;
    std::string smtp_reply_addr;
    std::string smtp_username;
    std::string smtp_password;  // stored-password form
    std::int32_t smtp_port = 0;
    std::uint16_t smtp_security_type = 0;  // 0 plain, 1 STARTTLS ("TLS"), 2 TLS from the start ("SSL")

    /// Any value other than 1 or 2 reads as plain.
    [[nodiscard]] SmtpSecurity security() const;

    bool operator==(const MailServerSettings&) const = default;
};

/// Office hours of a tenant or an extension: from and to times, Monday to Sunday.
struct OfficeHours {
    std::string mon_start, mon_end;
    std::string tue_start, tue_end;
    std::string wed_start, wed_end;
    std::string thu_start, thu_end;
    std::string fri_start, fri_end;
    std::string sat_start, sat_end;
    std::string sun_start, sun_end;

    bool operator==(const OfficeHours&) const = default;
};

/// The tenant's voicemail account.
struct TenantVoicemailSettings {
    std::string vm_ext_id;
    bool vm_enabled = true;
    std::string vm_password;  // stored-password form; default from RecordDefaults
    std::int32_t vm_min_valid_duration = 1;   // seconds
    std::int32_t vm_max_retain_duration = 7;  // days
    std::int64_t vm_quota = 0;

    TenantVoicemailSettings();

    bool operator==(const TenantVoicemailSettings&) const = default;
};

/// The account with which the music-on-hold server serves the tenant.
struct TenantMohSettings {
    std::string moh_ext_id;
    std::string moh_password;  // stored-password form
    bool moh_enable_music_on_hold = false;

    bool operator==(const TenantMohSettings&) const = default;
};

/// Call-record push to the tenant's URL (REST object "cdr").
struct TenantCdrSettings {
    bool cdr_enabled = true;
    std::string cdr_url;
    std::string cdr_auth_method;  // "basic" or "digest"
    std::string cdr_username;
    std::string cdr_password;  // stored-password form

    bool operator==(const TenantCdrSettings&) const = default;
};

/// One tenant's configuration, as the database, the cache, the gateway, the PBX and
/// the voicemail server pass it around. A plain value; each thread works on its own
/// copy. The section flags say which parts a partial update writes; they are never
/// stored. The sign-in `password` is the lower-case hexadecimal MD5 of the password.
struct TenantInfo {
    bool update_profile = false;
    bool update_office_hours = false;
    bool update_quota = false;
    bool update_mail_server = false;
    bool update_capability = false;
    bool update_voicemail = false;
    bool update_moh = false;
    bool update_cdr = false;

    std::string name;  // "admin" names the system tenant
    std::string password;
    std::string domain;
    bool enabled = true;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string company_name;
    std::string company_website;
    std::string region = "United States";
    std::string timezone = "UTC";  // Windows time-zone name (common/timezone/WindowsZones.hpp)
    std::string currency = "USD";
    std::int32_t time_unit = 60;  // seconds per charging unit
    bool extension_password_changeable = true;

    MailServerSettings mail_server;
    OfficeHours office_hours;

    std::uint32_t max_extensions = 0;
    std::uint32_t max_concurrent_calls = 0;
    std::uint32_t max_ringgroups = 0;
    std::uint32_t max_ivrs = 0;
    std::uint32_t max_call_queues = 0;
    std::uint32_t max_conf_rooms = 0;

    TenantVoicemailSettings voicemail;
    TenantMohSettings moh;
    TenantCdrSettings cdr;

    std::int32_t record_quota = 0;
    std::int32_t record_max_retain_duration = 7;       // days
    std::int32_t callreport_quota = 0;
    std::int32_t callreport_max_retain_duration = 30;  // days

    bool operator==(const TenantInfo&) const = default;
};

/// One SIP transport of the PBX (table `transport`); (`protocol`, `port`) is the key.
struct TransportInfo {
    std::string protocol;  // "UDP", "TCP", ...
    std::int32_t port = 0;
    std::string tls_domain;
    std::string private_key;       // PEM
    std::string private_key_pass;  // stored-password form
    std::string certificate;       // PEM
    std::string root_certificate;  // PEM
    std::string verification;      // "NONE", "OPTIONAL" or "MANDATORY"
    bool status = false;

    bool operator==(const TransportInfo&) const = default;
};

}  // namespace Vantrel
