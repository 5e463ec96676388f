#include "restgateway/rest/TenantDocument.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rest/DocumentParts.hpp"
#include "restgateway/rest/OfficeHoursDocument.hpp"
#include "restgateway/rest/PasswordHash.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

namespace Vantrel::TenantDocument {
namespace {

using Value = rapidjson::Value;
using DocumentParts::findPart;
using DocumentParts::storePassword;

bool readSignInPassword(const SessionPtr& session, const Value& body, bool optional, TenantInfo& rec, bool& present)
{
    present = hasJsonMember(body, "password");
    if (!present && optional)
        return true;
    std::string password;
    if (!readJsonString(session, body, "password", password, optional))
        return false;
    if (!isStrongPassword(password)) {
        refuse(session, RestError::PasswordTooSimple);
        return false;
    }
    std::string stored = PasswordHash::make(password);
    if (stored.empty()) {
        refuse(session, RestError::InternalError);
        return false;
    }
    rec.password = std::move(stored);
    return true;
}

std::uint16_t securityOf(const std::string& text)
{
    if (boost::iequals(text, "TLS"))
        return 1;
    if (boost::iequals(text, "SSL"))
        return 2;
    return 0;
}

const char* securityText(std::uint16_t value)
{
    return value == 1 ? "TLS" : value == 2 ? "SSL" : "NO_SECURITY";
}

bool readUintInto(const SessionPtr& session, const Value& part, const char* name, std::int32_t& target)
{
    return readJsonStoredUint(session, part, name, target, true);
}

bool readProfile(const SessionPtr& session, const Value& body, TenantInfo& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "profile", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    const std::pair<const char*, std::string*> texts[] = {
        {"first_name", &rec.first_name}, {"last_name", &rec.last_name},     {"email", &rec.email},
        {"company_name", &rec.company_name}, {"company_website", &rec.company_website},
        {"timezone", &rec.timezone},     {"currency", &rec.currency},       {"region", &rec.region},
    };
    for (const auto& [name, target] : texts)
        if (!readJsonStringFrom(session, *part, name, *target, true))
            return false;
    if (!readUintInto(session, *part, "chronon", rec.time_unit))
        return false;
    if (!readJsonBoolFrom(session, *part, "extension_password_changeable", rec.extension_password_changeable))
        return false;
    if (rec.timezone.empty()) {
        rec.timezone = "UTC";
        rec.currency = "USD";
        rec.region = "United States";
    }
    return true;
}

bool readOfficeHours(const SessionPtr& session, const Value& body, TenantInfo& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "office_hours", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    return OfficeHoursDocument::read(session, *part, rec.office_hours);
}

bool readCapability(const SessionPtr& session, const Value& body, bool optional, TenantInfo& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "capability", part))
        return false;
    present = part != nullptr;
    if (!part) {
        if (!optional) {
            rec.max_extensions = 1000;
            rec.max_concurrent_calls = 20;
            rec.max_ringgroups = 5;
            rec.max_ivrs = 5;
            rec.max_call_queues = 5;
            rec.max_conf_rooms = 5;
        }
        return true;
    }
    const std::pair<const char*, std::uint32_t*> members[] = {
        {"max_extensions", &rec.max_extensions},   {"max_concurrent_calls", &rec.max_concurrent_calls},
        {"max_ring_groups", &rec.max_ringgroups},  {"max_virtual_receptionists", &rec.max_ivrs},
        {"max_call_queues", &rec.max_call_queues}, {"max_conference_rooms", &rec.max_conf_rooms},
    };
    // Each limit is stored in an integer column: a number outside 0 to 2^31 - 1,
    // or anything that is not an integer, is refused before anything is stored.
    for (const auto& [name, target] : members) {
        if (!hasJsonMember(*part, name)) {
            if (optional)
                continue;
            refuse(session, RestError::ParameterIncorrect);
            return false;
        }
        const Value& value = (*part)[name];
        if (!value.IsInt() || value.GetInt() < 0) {
            refuse(session, RestError::ParameterIncorrect);
            return false;
        }
        *target = static_cast<std::uint32_t>(value.GetInt());
    }
    return true;
}

bool readPort(const SessionPtr& session, const Value& part, MailServerSettings& mail)
{
    return readUintInto(session, part, "smtp_server_port", mail.smtp_port);
}

bool readSecurity(const SessionPtr& session, const Value& part, MailServerSettings& mail)
{
    if (!hasJsonMember(part, "smtp_security_type"))
        return true;
    std::string text;
    if (!readJsonStringFrom(session, part, "smtp_security_type", text, true))
        return false;
    mail.smtp_security_type = securityOf(text);
    return true;
}

bool readMailServer(const SessionPtr& session, const Value& body, bool update, TenantInfo& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "mail_server", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    auto& mail = rec.mail_server;
    if (update) {
        const bool passwordGiven = hasJsonMember(*part, "smtp_passwd");
        std::string password;
        if (!readJsonStringFrom(session, *part, "smtp_server", mail.smtp_server, true) ||
            !readPort(session, *part, mail) ||
            !readJsonStringFrom(session, *part, "smtp_reply_addr", mail.smtp_reply_addr, true) ||
            !readJsonStringFrom(session, *part, "smtp_username", mail.smtp_username, true) ||
            !readJsonStringFrom(session, *part, "smtp_passwd", password, true))
            return false;
        if (passwordGiven) {
            if (!storePassword(session, password))
                return false;
            mail.smtp_password = password;
        }
        return readSecurity(session, *part, mail);
    }
    if (!readJsonStringFrom(session, *part, "smtp_server", mail.smtp_server, true) ||
        !readJsonStringFrom(session, *part, "smtp_reply_addr", mail.smtp_reply_addr, true) ||
        !readJsonStringFrom(session, *part, "smtp_passwd", mail.smtp_username, true) ||
        !readJsonStringFrom(session, *part, "password_for_smtp_server", mail.smtp_password, true) ||
        !readPort(session, *part, mail) || !storePassword(session, mail.smtp_password))
        return false;
    return readSecurity(session, *part, mail);
}

bool readQuota(const SessionPtr& session, const Value& body, bool update, TenantInfo& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "quota", part))
        return false;
    present = part != nullptr;
    if (!part) {
        if (!update) {
            rec.record_quota = 0;
            rec.voicemail.vm_quota = 0;
            rec.callreport_quota = 0;
            rec.voicemail.vm_max_retain_duration = 7;
            rec.record_max_retain_duration = 0;
            rec.callreport_max_retain_duration = 0;
        }
        return true;
    }
    std::uint64_t vmQuota = static_cast<std::uint64_t>(rec.voicemail.vm_quota);
    if (!readMaxVoicemailQuota(session, *part, vmQuota))
        return false;
    rec.voicemail.vm_quota = static_cast<std::int64_t>(vmQuota);
    const std::pair<const char*, std::int32_t*> members[] = {
        {"auto_clean_voicemail_days", &rec.voicemail.vm_max_retain_duration},
        {"max_recordings_quota", &rec.record_quota},
        {"auto_clean_recordings_days", &rec.record_max_retain_duration},
        {"max_call_report_quota", &rec.callreport_quota},
        {"auto_clean_call_reports_days", &rec.callreport_max_retain_duration},
    };
    for (const auto& [name, target] : members)
        if (!readUintInto(session, *part, name, *target))
            return false;
    return true;
}

bool readCdr(const SessionPtr& session, const Value& body, TenantInfo& rec, bool& present)
{
    const Value* part = nullptr;
    if (!findPart(session, body, "cdr", part))
        return false;
    present = part != nullptr;
    if (!part)
        return true;
    auto& cdr = rec.cdr;
    const bool passwordGiven = hasJsonMember(*part, "password");
    std::string password;
    if (!readJsonBoolFrom(session, *part, "enabled", cdr.cdr_enabled) ||
        !readJsonStringFrom(session, *part, "authentication_method", cdr.cdr_auth_method, true) ||
        !readJsonStringFrom(session, *part, "username", cdr.cdr_username, true) ||
        !readJsonStringFrom(session, *part, "password", password, true) ||
        !readJsonStringFrom(session, *part, "cdr_url", cdr.cdr_url, true))
        return false;
    if (!cdr.cdr_url.empty() && !isValidUrl(cdr.cdr_url)) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    if (passwordGiven) {
        if (!storePassword(session, password))
            return false;
        cdr.cdr_password = password;
    }
    return true;
}

} // namespace

bool isReservedName(const std::string& name)
{
    const std::string lower = boost::to_lower_copy(name);
    return lower == "admin" || lower == "built_in_server";
}

bool readCreateHead(const SessionPtr& session, const rapidjson::Value& body, TenantInfo& rec)
{
    if (!readJsonString(session, body, "username", rec.name))
        return false;
    if (isReservedName(rec.name) || !isValidName(rec.name)) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    bool present = false;
    return readJsonBool(session, body, "enabled", rec.enabled, true) &&
           readSignInPassword(session, body, false, rec, present);
}

bool readCreateParts(const SessionPtr& session, const rapidjson::Value& body, TenantInfo& rec)
{
    bool present = false;
    return readProfile(session, body, rec, present) && readOfficeHours(session, body, rec, present) &&
           readCapability(session, body, false, rec, present) && readMailServer(session, body, false, rec, present);
}

bool readCreateQuotaAndCdr(const SessionPtr& session, const rapidjson::Value& body, TenantInfo& rec)
{
    bool present = false;
    return readQuota(session, body, false, rec, present) && readCdr(session, body, rec, present);
}

bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, bool administrator, TenantInfo& rec)
{
    bool present = false;
    if (!readSignInPassword(session, body, true, rec, present))
        return false;
    rec.update_profile = rec.update_profile || present;
    if (administrator && hasJsonMember(body, "enabled") && !boost::iequals(rec.name, "admin")) {
        if (!readJsonBool(session, body, "enabled", rec.enabled, true))
            return false;
        rec.update_profile = true;
    }
    if (!readProfile(session, body, rec, present))
        return false;
    rec.update_profile = rec.update_profile || present;
    if (!readOfficeHours(session, body, rec, rec.update_office_hours))
        return false;
    if (administrator && !readCapability(session, body, true, rec, rec.update_capability))
        return false;
    if (!readMailServer(session, body, true, rec, rec.update_mail_server))
        return false;
    if (administrator && !readQuota(session, body, true, rec, rec.update_quota))
        return false;
    return readCdr(session, body, rec, rec.update_cdr);
}

std::string write(const TenantInfo& rec, std::uint64_t usedVoicemail)
{
    std::string text;
    write(rec, usedVoicemail, text);
    return text;
}

void write(const TenantInfo& rec, std::uint64_t usedVoicemail, std::string& text)
{
    InlineJsonWriter out;
    auto& w = out.writer();
    w.StartObject();
    writeJsonText(w, "username", rec.name);
    writeJsonBool(w, "enabled", rec.enabled);
    w.Key("profile");
    w.StartObject();
    writeJsonText(w, "first_name", rec.first_name);
    writeJsonText(w, "last_name", rec.last_name);
    writeJsonText(w, "email", rec.email);
    writeJsonText(w, "company_name", rec.company_name);
    writeJsonText(w, "company_website", rec.company_website);
    writeJsonText(w, "timezone", rec.timezone);
    writeJsonText(w, "currency", rec.currency);
    writeJsonText(w, "region", rec.region);
    w.Key("chronon");
    w.Uint(static_cast<unsigned>(rec.time_unit));
    writeJsonBool(w, "extension_password_changeable", rec.extension_password_changeable);
    w.EndObject();
    w.Key("office_hours");
    w.StartObject();
    OfficeHoursDocument::write(w, rec.office_hours);
    w.EndObject();
    w.Key("capability");
    w.StartObject();
    writeJsonInt(w, "max_extensions", static_cast<std::int32_t>(rec.max_extensions));
    writeJsonInt(w, "max_concurrent_calls", static_cast<std::int32_t>(rec.max_concurrent_calls));
    writeJsonInt(w, "max_ring_groups", static_cast<std::int32_t>(rec.max_ringgroups));
    writeJsonInt(w, "max_virtual_receptionists", static_cast<std::int32_t>(rec.max_ivrs));
    writeJsonInt(w, "max_call_queues", static_cast<std::int32_t>(rec.max_call_queues));
    writeJsonInt(w, "max_conference_rooms", static_cast<std::int32_t>(rec.max_conf_rooms));
    w.EndObject();
    w.Key("mail_server");
    w.StartObject();
    writeJsonText(w, "smtp_server", rec.mail_server.smtp_server);
    w.Key("smtp_server_port");
    w.Uint(static_cast<unsigned>(rec.mail_server.smtp_port));
    writeJsonText(w, "smtp_reply_addr", rec.mail_server.smtp_reply_addr);
    writeJsonText(w, "smtp_username", rec.mail_server.smtp_username);
    writeJsonText(w, "smtp_security_type", securityText(rec.mail_server.smtp_security_type));
    w.EndObject();
    w.Key("quota");
    w.StartObject();
    w.Key("max_voicemail_quota");
    w.Uint64(static_cast<std::uint64_t>(rec.voicemail.vm_quota));
    w.Key("auto_clean_voicemail_days");
    w.Uint(static_cast<unsigned>(rec.voicemail.vm_max_retain_duration));
    w.Key("used_voicemail_quota");
    w.Uint64(usedVoicemail);
    w.Key("max_recordings_quota");
    w.Uint(static_cast<unsigned>(rec.record_quota));
    w.Key("auto_clean_recordings_days");
    w.Uint(static_cast<unsigned>(rec.record_max_retain_duration));
    w.Key("used_recordings_quota");
    w.Uint(0);
    w.Key("max_call_report_quota");
    w.Uint(static_cast<unsigned>(rec.callreport_quota));
    w.Key("auto_clean_call_reports_days");
    w.Uint(static_cast<unsigned>(rec.callreport_max_retain_duration));
    w.Key("used_call_report_quota");
    w.Uint(0);
    w.EndObject();
    w.Key("cdr");
    w.StartObject();
    writeJsonBool(w, "enabled", rec.cdr.cdr_enabled);
    writeJsonText(w, "authentication_method", rec.cdr.cdr_auth_method);
    writeJsonText(w, "username", rec.cdr.cdr_username);
    writeJsonText(w, "cdr_url", rec.cdr.cdr_url);
    w.EndObject();
    w.EndObject();
    out.copyTo(text);
}

} // namespace Vantrel::TenantDocument
