#include "dataaccess/persistence/Session.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Vantrel::db {

std::string fixed5(double v)
{
    // A large amount runs to hundreds of digits in fixed notation: a cut text would
    // store another number, so the text is sized from what snprintf reports.
    char buf[64];
    const int length = std::snprintf(buf, sizeof buf, "%.5f", v);
    if (length <= 0)
        return "0.00000";
    if (static_cast<std::size_t>(length) < sizeof buf)
        return std::string(buf, static_cast<std::size_t>(length));
    std::string out(static_cast<std::size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.5f", v);
    return out;
}

std::string text(const pqxx::field& f)
{
    return f.is_null() ? std::string() : std::string(f.c_str(), f.size());
}

bool flag(const pqxx::field& f)
{
    if (f.is_null())
        return false;
    const std::string_view v(f.c_str(), f.size());
    if (v == "t" || v == "true")
        return true;
    if (v == "f" || v == "false")
        return false;
    throw std::runtime_error("column " + std::string(f.name()) + " is not a boolean");
}

std::int64_t integer(const pqxx::field& f, std::int64_t min, std::int64_t max)
{
    if (f.is_null())
        return 0;
    const char* b = f.c_str();
    const char* e = b + f.size();
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || v < min || v > max)
        throw std::runtime_error("column " + std::string(f.name()) + " is not a whole number in range");
    return v;
}

double real(const pqxx::field& f)
{
    if (f.is_null())
        return 0.0;
    const std::string s(f.c_str(), f.size());
    std::size_t used = 0;
    double v = 0.0;
    try {
        v = std::stod(s, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != s.size() || s.empty())
        throw std::runtime_error("column " + std::string(f.name()) + " is not a number");
    return v;
}

std::int64_t epochSeconds(const pqxx::field& f)
{
    if (f.is_null())
        return 0;
    return static_cast<std::int64_t>(std::llround(real(f)));
}

std::uint64_t wholeEpochSeconds(const pqxx::field& f)
{
    const double v = real(f);
    if (!(v >= 0.0) || v >= 9007199254740992.0)
        throw std::runtime_error("column " + std::string(f.name()) + " is no time since 1970");
    return static_cast<std::uint64_t>(std::floor(v));
}

namespace {

/// Statements the server may keep prepared: plain queries and changes on lasting tables. A
/// bulk session's temporary tables come and go with its transaction, and their DDL is no
/// plannable statement.
bool keepsPrepared(std::string_view sql)
{
    const auto first = sql.substr(0, sql.find_first_of(" ("));
    const bool plannable = first == "SELECT" || first == "WITH" || first == "INSERT" || first == "UPDATE" ||
                           first == "DELETE";
    return plannable && sql.find("temp_table") == std::string_view::npos;
}

} // namespace

pqxx::result Session::execValues(StatementId id, const std::vector<std::string>& values)
{
    refuseNul(values);
    const auto& entry = statement(id);
    if (!keepsPrepared(entry.sql))
        return execText(entry.sql, values);
    // The connection keeps the definition and prepares it on its first use (again after a
    // reconnect); a second definition under the same name with the same text is no change.
    const std::string name(entry.name);
    mTx.conn().prepare(name, std::string(entry.sql));
    return mTx.exec_prepared(name, pqxx::prepare::make_dynamic_params(values));
}

pqxx::result Session::execText(std::string_view sql, const std::vector<std::string>& values)
{
    refuseNul(values);
    const std::string query(sql);
    if (values.empty())
        return mTx.exec(query);
    return mTx.exec_params(query, pqxx::prepare::make_dynamic_params(values));
}

void Session::commit()
{
    if (!mCommitted) {
        mTx.commit();
        mCommitted = true;
    }
}

std::uint32_t pageOffset(std::int32_t page, std::int32_t size)
{
    const std::int64_t offset = static_cast<std::int64_t>(size) * (static_cast<std::int64_t>(page) - 1);
    // A negative offset, or one past 32 bits, must stay out of the integer range: cut to 32
    // bits it could come round to a page near the start.
    if (offset < 0 || offset > static_cast<std::int64_t>(UINT32_MAX))
        return UINT32_MAX;
    return static_cast<std::uint32_t>(offset);
}

std::vector<std::string> officeHourValues(const OfficeHours& h)
{
    return {h.mon_start, h.mon_end, h.tue_start, h.tue_end, h.wed_start, h.wed_end, h.thu_start,
            h.thu_end, h.fri_start, h.fri_end, h.sat_start, h.sat_end, h.sun_start, h.sun_end};
}

void firstColumn(const pqxx::result& rows, std::vector<std::string>& out)
{
    out.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        out[i] = text(rows[i][0]);
}

std::string joinList(const std::vector<std::string>& items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ';';
        out += items[i];
    }
    return out;
}

std::vector<std::string> splitList(std::string_view text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(';', start);
        out.emplace_back(text.substr(start, pos == std::string_view::npos ? text.npos : pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return out;
}

} // namespace Vantrel::db
