/*
 * Writes call records in batches and answers an hourly count of successful and failed calls as
 * JSON. On the write side each record is flattened into text values, one row for the call and one
 * for each of its targets, and the rows go out as multi-row INSERTs inside a single transaction.
 * On the read side a table of empty hours is built from the requested range, the query's counts
 * are laid over it, and the result is written out in hour order. The order of the values in the
 * flattening helpers has to match the placeholders of the catalogue statements.
 */
#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/catalogue/StatementCatalogue.hpp"
#include "dataaccess/persistence/Session.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <algorithm>
#include <ctime>
#include <iomanip>
#include <locale>
#include <map>
#include <optional>
#include <sstream>

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {

/// A rate or a cost as the database reads it back unchanged: 17 significant digits.
std::string exactDecimal(double v)
{
    // A stream's spelling of non-finite values is left to the library, so they are written here in
    // words PostgreSQL reads.
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "infinity" : "-infinity";
    std::ostringstream out;
    // The classic locale keeps the decimal sign a point and adds no digit grouping, whatever
    // global locale the process has set.
    out.imbue(std::locale::classic());
    // At 17 digits 0.1 is written as 0.10000000000000001, which parses back to the same double;
    // the stream's default of 6 digits would lose part of the value.
    out << std::setprecision(17) << v;
    return out.str();
}

// The statements take the unsigned forms of these members.
std::string low16(std::uint16_t v) { return std::to_string(v); }
// Negative members wrap around: -1 is sent as 4294967295 here, and as 18446744073709551615 by the
// 64-bit form.
std::string asUnsigned32(std::int32_t v) { return std::to_string(static_cast<std::uint32_t>(v)); }
std::string asUnsigned64(std::int64_t v) { return std::to_string(static_cast<std::uint64_t>(v)); }

/// Whole hours since 1970 of a "%Y-%m-%d %H:%M:%S" text read as UTC, or nothing.
std::optional<std::time_t> hourOf(const char* text)
{
    std::tm fields{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&fields, "%Y-%m-%d %H:%M:%S");
    // Reading up to the end of the text sets eof but not fail, so a complete timestamp passes this
    // test and one cut short does not.
    if (in.fail())
        return std::nullopt;
    // Clearing minutes and seconds rounds down to the hour: 10:47:12 becomes 10:00:00. The value
    // returned is in seconds, so callers step through hours by 3600.
    fields.tm_min = 0;
    fields.tm_sec = 0;
    return ::timegm(&fields);
}

// The text must equal the hour column of the statistics query character for character, since both
// serve as keys of the same map. With the year first and fixed widths, text order is also time
// order.
std::string hourTag(std::time_t t)
{
    std::tm fields{};
    ::gmtime_r(&t, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H", &fields);
    return text;
}

// Gives null both for a missing member and for one that is not a string. The root must already be
// known to be an object, and the pointer refers to memory of the document, so it is valid while
// the document lives.
const char* textMember(const rapidjson::Value& root, const char* name)
{
    const auto it = root.FindMember(name);
    return it != root.MemberEnd() && it->value.IsString() ? it->value.GetString() : nullptr;
}

struct HourCounts {
    std::int64_t success = 0;
    std::int64_t failed = 0;
};


std::vector<std::string> detailValues(const std::string& tenant, const CdrDetailRecord& r)
{
    return {tenant, r.callId, r.caller, r.callee, r.callerDomain, r.calleeDomain, low16(r.callerType),
            low16(r.calleeType), asUnsigned64(r.startTime), asUnsigned64(r.answerTime), asUnsigned64(r.endTime),
            asUnsigned32(r.duration), asUnsigned32(r.failCode), low16(r.endReason), r.finalDest,
            asUnsigned32(r.ringTime), r.callPrefix, exactDecimal(r.rate), exactDecimal(r.cost), r.direction,
            r.trunkName, asUnsigned32(r.timeUnit)};
}

std::vector<std::string> targetValues(const std::string& tenant, const std::string& callId, const CdrTargetRecord& t)
{
    return {tenant, callId, t.destination, low16(t.status), asUnsigned64(t.addTime), asUnsigned64(t.answerTime),
            asUnsigned64(t.endTime), asUnsigned32(t.duration), asUnsigned32(t.failCode), low16(t.endReason),
            asUnsigned32(t.ringTime)};
}

/// The catalogue's one-row INSERT as an INSERT of `rows` rows: its VALUES tuple repeated,
/// each copy's placeholders moved past those of the copies before it, so that a batch of
/// calls costs one statement per table whatever its size.
std::string multiRowInsert(StatementId id, std::size_t rows, std::size_t perRow)
{
    // The catalogue text must contain VALUES( in exactly this form and end with its tuple, because
    // everything after the keyword is repeated for each row. With two columns and two rows,
    // VALUES($1,$2); becomes VALUES ($1,$2), ($3,$4).
    const std::string_view sql = statement(id).sql;
    const auto values = sql.find("VALUES(");
    std::string_view tuple = sql.substr(values + 6);
    while (!tuple.empty() && (tuple.back() == ';' || tuple.back() == ' '))
        tuple.remove_suffix(1);
    std::string out(sql.substr(0, values + 6));
    out.reserve(out.size() + rows * (tuple.size() + 16));
    for (std::size_t row = 0; row < rows; ++row) {
        out += row == 0 ? " " : ", ";
        for (std::size_t k = 0; k < tuple.size(); ++k) {
            if (tuple[k] != '$') {
                out += tuple[k];
                continue;
            }
            std::size_t number = 0;
            std::size_t end = k + 1;
            for (; end < tuple.size() && tuple[end] >= '0' && tuple[end] <= '9'; ++end)
                number = number * 10 + static_cast<std::size_t>(tuple[end] - '0');
            // perRow must be the number of placeholders in the tuple, or copies would share or
            // skip numbers. With 22 per row, $3 in the third copy becomes 3 + 2 * 22 = $47.
            out += '$' + std::to_string(number + row * perRow);
            // The loop's own increment then lands on the first character after the digits, so a
            // cast following the placeholder is copied as it stands.
            k = end - 1;
        }
    }
    return out;
}

// These must equal the lengths of the lists built by detailValues and targetValues. At 1000 rows a
// statement the wider one uses 22000 parameters, and a table could grow to 65 columns before
// passing the server's limit.
constexpr std::size_t kDetailColumns = 22;
constexpr std::size_t kTargetColumns = 11;
// Rows per statement: the server takes at most 65535 parameters in one.
constexpr std::size_t kRowsPerInsert = 1000;

template <class Rows>
void insertRows(Session& s, StatementId id, std::size_t perRow, Rows& rows)
{
    // 2500 rows go out as statements of 1000, 1000 and 500; with no rows nothing is sent. The
    // strings are moved out, so the caller's rows are used up afterwards.
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerInsert) {
        const auto count = std::min(kRowsPerInsert, rows.size() - first);
        std::vector<std::string> values;
        values.reserve(count * perRow);
        for (std::size_t i = first; i < first + count; ++i)
            values.insert(values.end(), std::make_move_iterator(rows[i].begin()),
                          std::make_move_iterator(rows[i].end()));
        s.execText(count == 1 ? std::string(statement(id).sql) : multiRowInsert(id, count, perRow), values);
    }
}

// The rows are built afresh from the untouched records on each call, which is why insertRows may
// empty them. Targets of all calls share one list and carry their call's tenant and callId, so
// they can be batched across calls.
void insertCdrs(Session& s, const std::vector<TenantCdrRecord>& records)
{
    std::vector<std::vector<std::string>> details;
    std::vector<std::vector<std::string>> targets;
    details.reserve(records.size());
    for (const auto& record : records) {
        details.push_back(detailValues(record.tenant, record.row));
        for (const auto& t : record.row.targets)
            targets.push_back(targetValues(record.tenant, record.row.callId, t));
    }
    insertRows(s, S::create_cdr_detail, kDetailColumns, details);
    insertRows(s, S::create_cdr_target, kTargetColumns, targets);
}

} // namespace

R Persistence::createCdr(const std::string& tenant, const CdrDetailRecord& r)
{
    return createCdrs({TenantCdrRecord{tenant, r}});
}

R Persistence::createCdrs(const std::vector<TenantCdrRecord>& records)
{
    if (records.empty())
        return R::Ok;
    return transact(Access::ReadWrite, [&](Session& s) {
        insertCdrs(s, records);
        s.commit();
        return R::Ok;
    });
}

// Text that is not a JSON object gives DbError, while a missing member or unreadable timestamp
// gives Refused. The answer is assigned at the very end, so it keeps its old content on any other
// result than Ok.
R Persistence::statisticDurationCall(const std::string& request, std::string& answer)
{
    rapidjson::Document doc;
    if (doc.Parse(request.c_str(), request.size()).HasParseError() || !doc.IsObject())
        return R::DbError;
    const char* tenant = textMember(doc, "tenant_id");
    const char* start = textMember(doc, "timestamp_start");
    const char* end = textMember(doc, "timestamp_end");
    if (tenant == nullptr || start == nullptr || end == nullptr)
        return R::Refused;
    const auto first = hourOf(start);
    const auto last = hourOf(end);
    if (!first || !last)
        return R::Refused;

    // Stored start times are UTC, so the table of hours is built in UTC too.
    std::map<std::string, HourCounts> hours;
    // The table starts one hour after the hour of the start time: 10:15 to 13:40 gives the tags
    // 11, 12 and 13. A row for another hour still gets in, because the lookup below adds a missing
    // tag.
    for (std::time_t t = *first + 3600; t <= *last; t += 3600)
        hours.emplace(hourTag(t), HourCounts{});

    bool anyRow = false;
    const R result = transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::statistic_duration_call, std::string(tenant), std::string(start),
                                 std::string(end));
        s.commit();
        // No rows at all yields an empty array, but a single row is enough for every hour of the
        // table to be listed, the others with zeros.
        anyRow = !rows.empty();
        for (const auto& row : rows) {
            auto& counts = hours[db::text(row[0])];
            const auto count = db::number<std::int64_t>(row[2]);
            // Counts are assigned and not added up, so this relies on the query giving at most one
            // row for each hour and outcome.
            if (db::number<std::int32_t>(row[1]) == 1)
                counts.success = count;
            else
                counts.failed = count;
        }
        return R::Ok;
    });
    if (result != R::Ok)
        return result;

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("statistic");
    writer.StartArray();
    if (anyRow) {
        for (const auto& [tag, counts] : hours) {
            writer.StartObject();
            writer.Key("hour_tag");
            writer.String(tag.c_str(), static_cast<rapidjson::SizeType>(tag.size()));
            writer.Key("success_count");
            writer.Int64(counts.success);
            writer.Key("failed_count");
            writer.Int64(counts.failed);
            writer.EndObject();
        }
    }
    writer.EndArray();
    writer.EndObject();
    answer.assign(buffer.GetString(), buffer.GetSize());
    return R::Ok;
}

} // namespace Vantrel
