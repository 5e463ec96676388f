#include "dataaccess/persistence/Persistence.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/catalogue/StatementCatalogue.hpp"
#include "dataaccess/persistence/BulkSession.hpp"
#include "dataaccess/persistence/CsvFile.hpp"

#include <rapidjson/document.h>

#include <iostream>

namespace Vantrel {

using R = PersistenceResult;
using S = StatementId;

namespace {

/// Everything that tells the six CSV kinds apart.
struct CsvKind {
    StatementId createTemp;
    StatementId copyToTarget;
    const char* tempTable;
    const char* source;
    const char* orderBy;
    std::vector<const char*> columns;   // export columns, in file order
    std::vector<const char*> header;    // export header names, in file order
};

const CsvKind kExtensionKind{
    S::create_tmp_table_extension, S::copy_extension_tmp_table_to_extension, "temp_table_extension", "extension",
    "ext_id",
    {"ext_id", "password", "access_password", "first_name", "last_name", "gender", "email", "mobile_phone",
     "work_phone", "home_phone", "twitter", "facebook", "linkedin", "instagram", "description", "balance",
     "enable_ext", "enable_record_calls", "answer_timeout", "outbound_call_number", "office_hours_mode",
     "mon_start", "mon_end", "tue_start", "tue_end", "wed_start", "wed_end", "thu_start", "thu_end", "fri_start",
     "fri_end", "sat_start", "sat_end", "sun_start", "sun_end", "enable_vm", "vm_prompt_lang", "vm_enable_pin",
     "vm_pin", "vm_enable_play_callerid", "vm_play_datetime_type"},
    {"ext_id", "password", "access_password", "first_name", "last_name", "gender", "email", "mobile_phone",
     "work_phone", "home_phone", "twitter", "facebook", "linkedin", "instagram", "description", "balance",
     "enable_extension", "enable_record_calls", "answer_timeout", "outbound_call_number", "officehours_mode",
     "officehour_mon_start", "officehour_mon_end", "officehour_tue_start", "officehour_tue_end",
     "officehour_wed_start", "officehour_wed_end", "officehour_thu_start", "officehour_thu_end",
     "officehour_fri_start", "officehour_fri_end", "officehour_sat_start", "officehour_sat_end",
     "officehour_sun_start", "officehour_sun_end", "voicemail.enable_voicemail", "voicemail.prompt_language",
     "voicemail.enable_voicemail_pin", "voicemail.voicemail_pin", "voicemail.enable_play_callerid",
     "voicemail.play_datetime_type"}};

const CsvKind kInboundRuleKind{
    S::create_tmp_table_inrule, S::copy_tmp_table_to_inrule, "temp_table_inrule", "inboundrule", "name",
    {"name", "enabled", "type", "number_mask", "provider_ids", "forward_types", "forward_actions", "forward_values"},
    {"name", "enabled", "type", "number_mask", "providers", "forward_types", "forward_actions", "forward_values"}};

const CsvKind kOutboundRuleKind{
    S::create_tmp_table_outrule, S::copy_tmp_table_to_outrule, "temp_table_outrule", "outboundrule", "name",
    {"name", "enabled", "number_prefix", "number_length", "ext_wildcard", "route_provider_1", "route_strip_digits_1",
     "route_prepend_1", "route_provider_2", "route_strip_digits_2", "route_prepend_2", "route_provider_3",
     "route_strip_digits_3", "route_prepend_3", "grps"},
    {"name", "enabled", "number_prefix", "number_length", "ext_wildcard", "route_provider_1", "route_strip_digits_1",
     "route_prepend_1", "route_provider_2", "route_strip_digits_2", "route_prepend_2", "route_provider_3",
     "route_strip_digits_3", "route_prepend_3", "from_extgrps"}};

const std::vector<const char*> kProviderColumns = {
    "provider_id", "name", "auth_id", "hostname", "port", "register_expiry", "password", "max_concurrent_calls",
    "outbound_server", "outbound_server_port", "country", "brand", "website", "require_register", "is_in_lan",
    "is_global", "in_variables", "in_fields", "out_fields", "out_variables", "out_custom_values"};

const CsvKind kProviderKind{S::create_tmp_table_provider, S::copy_tmp_table_to_provider, "temp_table_provider",
                            "provider_view", "name", kProviderColumns, kProviderColumns};

const CsvKind kBlacklistKind{S::create_tmp_table_blacklist, S::copy_tmp_table_to_blacklist, "temp_table_blacklist",
                             "blacklist", "ext_id", {"ext_id", "description"}, {"ext_id", "description"}};

const CsvKind kTariffKind{S::create_tmp_table_tariff, S::copy_tmp_table_to_tariff, "temp_table_tariff", "tariff",
                          "prefix", {"prefix", "description", "in_rate", "out_rate"},
                          {"prefix", "description", "rate_in", "rate_out"}};

std::string joined(const std::vector<const char*>& names, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0)
            out += separator;
        out += names[i];
    }
    return out;
}

enum class ParseOutcome { Ok, NotAnObject, NoTenant };

ParseOutcome parseOptions(const std::string& text, rapidjson::Document& doc, std::string& tenant)
{
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject())
        return ParseOutcome::NotAnObject;
    const auto it = doc.FindMember("tenant_id");
    if (it == doc.MemberEnd() || !it->value.IsString())
        return ParseOutcome::NoTenant;
    tenant.assign(it->value.GetString(), it->value.GetStringLength());
    return ParseOutcome::Ok;
}

void writeHeader(CsvWriter& out, const std::vector<const char*>& names)
{
    for (const char* n : names)
        out.cell(std::string(n));
    out.endRow();
}

} // namespace

// Bulk methods run on a dedicated connection (their temporary tables vanish with it) in one
// read-write transaction; the connection closes on every path, which rolls back whatever was
// not committed.
R Persistence::bulk(const std::function<R(db::BulkSession&)>& work)
{
    try {
        if (!mPool)
            throw std::runtime_error("database pool is not open");
        auto conn = mPool->newConnection();
        db::BulkSession session(conn.get());
        session.exec("BEGIN");
        const R result = work(session);
        if (result == R::Ok)
            session.exec("COMMIT");
        return result;
    } catch (const std::exception& e) {
        // The cause, so a refusal answered as a database error can be traced.
        VT_LOG_ERROR << "database refused the work: " << e.what();
        return R::DbError;
    }
}

namespace {
const CsvKind& importKind(int which)
{
    static const CsvKind* kinds[] = {&kExtensionKind, &kInboundRuleKind, &kOutboundRuleKind,
                                     &kProviderKind,  &kBlacklistKind,   &kTariffKind};
    return *kinds[which];
}
} // namespace

const std::vector<const char*>& csvImportHeader(int kind)
{
    static const std::vector<const char*> kNone;
    return kind >= 0 && kind <= 5 ? importKind(kind).header : kNone;
}

R Persistence::importCsv(int which, const CsvTransfer& transfer, std::string& tenant, std::uint32_t& count)
{
    count = 0;
    const CsvKind& kind = importKind(which);
    rapidjson::Document doc;
    switch (parseOptions(transfer.parameters, doc, tenant)) {
    case ParseOutcome::NotAnObject: return R::DbError;
    case ParseOutcome::NoTenant: return R::Refused;
    case ParseOutcome::Ok: break;
    }
    CsvLineReader reader(transfer.path);
    if (!reader.isOpen())
        return R::Refused;
    std::size_t records = 0;
    const R result = bulk([&](db::BulkSession& s) {
        s.exec(std::string(statement(kind.createTemp).sql));
        records = s.copyIn(std::string("COPY ") + kind.tempTable + " FROM STDIN DELIMITER ',' CSV HEADER", reader);
        s.execParams(std::string(statement(kind.copyToTarget).sql), {tenant});
        return R::Ok;
    });
    if (result == R::Ok && records > 0)
        count = static_cast<std::uint32_t>(records - 1);
    return result;
}

R Persistence::exportCsv(int which, const CsvTransfer& transfer)
{
    const CsvKind& kind = importKind(which);
    rapidjson::Document doc;
    std::string tenant;
    switch (parseOptions(transfer.parameters, doc, tenant)) {
    case ParseOutcome::NotAnObject: return R::DbError;
    case ParseOutcome::NoTenant: return R::Refused;
    case ParseOutcome::Ok: break;
    }
    CsvWriter out(transfer.path);
    if (!out.isOpen())
        return R::Refused;
    return bulk([&](db::BulkSession& s) {
        const std::string query = "(SELECT " + joined(kind.columns, ", ") + " FROM " + kind.source +
                                  " WHERE tenant_id = " + s.literal(tenant) + " ORDER BY " + kind.orderBy + " ASC)";
        writeHeader(out, kind.header);
        s.copyOutCsv(query, out);
        if (!out.close())
            throw std::runtime_error("cannot write " + transfer.path);
        return R::Ok;
    });
}

bool Persistence::csvTransferTenant(const CsvTransfer& transfer, std::string& tenant)
{
    rapidjson::Document doc;
    return parseOptions(transfer.parameters, doc, tenant) == ParseOutcome::Ok;
}

R Persistence::importExtensions(const CsvTransfer& t, std::string& tenant, std::uint32_t& count)
{
    return importCsv(0, t, tenant, count);
}
R Persistence::importInboundRules(const CsvTransfer& t, std::string& tenant, std::uint32_t& count)
{
    return importCsv(1, t, tenant, count);
}
R Persistence::importOutboundRules(const CsvTransfer& t, std::string& tenant, std::uint32_t& count)
{
    return importCsv(2, t, tenant, count);
}
R Persistence::importProviders(const CsvTransfer& t, std::string& tenant, std::uint32_t& count)
{
    return importCsv(3, t, tenant, count);
}
R Persistence::importBlacklist(const CsvTransfer& t, std::string& tenant, std::uint32_t& count)
{
    return importCsv(4, t, tenant, count);
}
R Persistence::importTariffs(const CsvTransfer& t, std::string& tenant, std::uint32_t& count)
{
    return importCsv(5, t, tenant, count);
}
R Persistence::exportExtensions(const CsvTransfer& t)
{
    return exportCsv(0, t);
}
R Persistence::exportInboundRules(const CsvTransfer& t)
{
    return exportCsv(1, t);
}
R Persistence::exportOutboundRules(const CsvTransfer& t)
{
    return exportCsv(2, t);
}
R Persistence::exportProviders(const CsvTransfer& t)
{
    return exportCsv(3, t);
}
R Persistence::exportBlacklist(const CsvTransfer& t)
{
    return exportCsv(4, t);
}
R Persistence::exportTariffs(const CsvTransfer& t)
{
    return exportCsv(5, t);
}

// --- Call-report export -------------------------------------------------------------------

namespace {

/// Time limit of the call-report query, milliseconds.
constexpr int kCallReportTimeLimitMs = 300000;

const std::vector<const char*> kCallReportHeader = {
    "call_id",   "caller",     "callee",        "caller_type",   "callee_type", "start_time",   "answer_time",
    "end_time",  "duration",   "fail_code",     "end_reason",    "final_dest",  "ring_time",    "call_prefix",
    "rate_value", "cost",      "direction",     "trunk_name",    "time_unit",   "t_destination", "t_status",
    "t_add_time", "t_answer_time", "t_end_time", "t_duration",   "t_fail_code", "t_end_reason", "t_ring_time"};

const char* memberText(const rapidjson::Value& obj, const char* name)
{
    const auto it = obj.FindMember(name);
    return it != obj.MemberEnd() && it->value.IsString() ? it->value.GetString() : nullptr;
}

bool isObjectMember(const rapidjson::Value& obj, const char* name)
{
    const auto it = obj.FindMember(name);
    return it != obj.MemberEnd() && it->value.IsObject();
}

// The value as a LIKE pattern that matches only itself: the wildcards and the
// escape character (backslash, PostgreSQL's default) are escaped.
std::string likeLiteral(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 4);
    for (const char c : value) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Appends the condition of one party filter; false when the filter is malformed.
// Caller text is always a literal: a prefix never carries wildcards into LIKE and
// "contains" is a plain substring test, never a regular expression.
bool partyFilter(const rapidjson::Value& filter, const char* typeMember, const char* valueMember,
                 const std::string& column, const std::string& typeColumn, db::BulkSession& s, std::string& sql)
{
    const char* type = memberText(filter, typeMember);
    if (type == nullptr)
        return false;
    const std::string t = type;
    if (t == "PREFIX" || t == "CONTAINS") {
        const char* value = memberText(filter, valueMember);
        if (value == nullptr)
            return false;
        if (t == "PREFIX")
            sql += " AND " + column + " LIKE " + s.literal(likeLiteral(value) + "%") + " ";
        else
            sql += " AND strpos(" + column + ", " + s.literal(value) + ") > 0 ";
    } else if (t == "INTERNAL") {
        sql += " AND " + typeColumn + " = 1 ";
    } else if (t == "EXTERNAL") {
        sql += " AND " + typeColumn + " = 2 ";
    }
    return true;
}

} // namespace

R Persistence::exportCallReport(const CsvTransfer& transfer)
{
    rapidjson::Document doc;
    doc.Parse(transfer.parameters.c_str(), transfer.parameters.size());
    if (doc.HasParseError() || !doc.IsObject())
        return R::Refused;
    for (const char* name : {"tenant_id", "date_from", "date_to", "mail_to", "format"})
        if (memberText(doc, name) == nullptr)
            return R::Refused;
    if (!isObjectMember(doc, "source") || !isObjectMember(doc, "destination"))
        return R::Refused;
    std::optional<std::pair<std::int64_t, std::int64_t>> duration;
    if (doc.HasMember("duration")) {
        const auto& d = doc["duration"];
        if (!d.IsObject() || !d.HasMember("duration_from") || !d.HasMember("duration_to") ||
            !d["duration_from"].IsInt64() || !d["duration_to"].IsInt64() || d["duration_from"].GetInt64() < 0 ||
            d["duration_to"].GetInt64() < 0)
            return R::Refused;
        duration.emplace(d["duration_from"].GetInt64(), d["duration_to"].GetInt64());
    }
    const char* status = nullptr;
    if (doc.HasMember("call_status")) {
        status = memberText(doc, "call_status");
        if (status == nullptr)
            return R::Refused;
    }
    const std::string tenant = memberText(doc, "tenant_id");
    TenantInfo info;
    if (retrieveTenant(tenant, info) != R::Ok)
        return R::Refused;
    const auto zone = mTimeZoneResolver(info.timezone);
    if (!zone)
        return R::Refused;

    // Filters are checked before the file is created, so a malformed one refuses without a file.
    return bulk([&](db::BulkSession& s) {
        const std::string z = s.literal(*zone);
        const auto local = [&](const char* column) {
            return std::string(column) + " AT TIME ZONE 'UTC' AT TIME ZONE " + z + ", ";
        };
        std::string q =
            "(SELECT detail.call_id, detail.caller, detail.callee, detail.caller_type, detail.callee_type, ";
        q += local("detail.start_time") + local("detail.answer_time") + local("detail.end_time");
        q += "detail.duration, detail.fail_code, detail.end_reason, detail.final_dest, detail.ring_time, "
             "detail.call_prefix, detail.rate_value, detail.cost, detail.direction, detail.trunk_name, "
             "detail.time_unit, targets.destination, targets.status, ";
        q += local("targets.add_time") + local("targets.answer_time") + local("targets.end_time");
        q += "targets.duration, targets.fail_code, targets.end_reason, targets.ring_time FROM cdr_detail detail "
             "RIGHT JOIN cdr_target AS targets ON detail.call_id = targets.call_id "
             "AND detail.tenant_id = targets.tenant_id WHERE detail.tenant_id = " +
             s.literal(tenant);
        q += " AND detail.start_time >= " + s.literal(memberText(doc, "date_from")) +
             " AND detail.start_time <= " + s.literal(memberText(doc, "date_to"));
        if (!partyFilter(doc["source"], "source_type", "source_value", "detail.caller", "detail.caller_type", s, q) ||
            !partyFilter(doc["destination"], "dest_type", "dest_value", "detail.callee", "detail.callee_type", s,
                         q))
            return R::Refused;
        if (status != nullptr) {
            if (std::string(status) == "ANSWERED")
                q += " AND detail.duration > 0 ";
            else if (std::string(status) == "NOT_ANSWERED")
                q += " AND detail.duration = 0 ";
        }
        if (duration)
            q += " AND detail.duration >= " + std::to_string(duration->first) +
                 " AND detail.duration <= " + std::to_string(duration->second);
        q += " ORDER BY start_time DESC LIMIT 500000)";

        // A report over a huge span must not hold a connection and the mail worker
        // without end: the database cancels the query past the limit.
        s.exec("SET LOCAL statement_timeout = " + std::to_string(kCallReportTimeLimitMs));
        CsvWriter out(transfer.path);
        if (!out.isOpen())
            return R::Refused;
        writeHeader(out, kCallReportHeader);
        s.copyOutCsv(q, out);
        if (!out.close())
            throw std::runtime_error("cannot write " + transfer.path);
        return R::Ok;
    });
}

} // namespace Vantrel
