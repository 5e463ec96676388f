#include "dataaccess/persistence/BulkSession.hpp"

#include "dataaccess/persistence/Params.hpp"

#include <memory>
#include <stdexcept>

namespace Vantrel::db {

namespace {
using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;
}

void BulkSession::check(PGresult* raw, const char* what)
{
    Result res(raw, &PQclear);
    const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string(what) + ": " +
                                 (res ? PQresultErrorMessage(res.get()) : PQerrorMessage(mConn)));
}

void BulkSession::exec(const std::string& sql)
{
    check(PQexec(mConn, sql.c_str()), "statement failed");
}

void BulkSession::execParams(const std::string& sql, const std::vector<std::string>& values)
{
    refuseNul(values);
    std::vector<const char*> ptrs;
    for (const auto& v : values)
        ptrs.push_back(v.c_str());
    check(PQexecParams(mConn, sql.c_str(), static_cast<int>(ptrs.size()), nullptr, ptrs.data(), nullptr, nullptr, 0),
          "statement failed");
}

std::size_t BulkSession::copyIn(const std::string& sql, CsvLineReader& reader)
{
    Result start(PQexec(mConn, sql.c_str()), &PQclear);
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN)
        throw std::runtime_error(std::string("COPY failed: ") +
                                 (start ? PQresultErrorMessage(start.get()) : PQerrorMessage(mConn)));
    std::size_t sent = 0;
    std::string error;
    while (auto record = reader.next()) {
        record->push_back('\n');
        if (PQputCopyData(mConn, record->data(), static_cast<int>(record->size())) != 1) {
            error = PQerrorMessage(mConn);
            break;
        }
        ++sent;
    }
    // The rows sent so far are not the file: the server drops them with the COPY.
    if (error.empty() && reader.failed())
        error = "the import file cannot be read";
    if (PQputCopyEnd(mConn, error.empty() ? nullptr : error.c_str()) != 1)
        throw std::runtime_error(std::string("COPY failed: ") + PQerrorMessage(mConn));
    check(PQgetResult(mConn), "COPY failed");
    while (PGresult* rest = PQgetResult(mConn))
        PQclear(rest);
    return sent;
}

void BulkSession::copyOutCsv(const std::string& query, CsvWriter& out)
{
    // The server quotes exactly where CsvWriter would (a delimiter, quote, CR or LF inside, or
    // an empty text; NULL stays unquoted and empty), so its rows pass through untouched: no
    // decoding and quoting again per cell, which cost most of a large report's time.
    const std::string sql = "COPY " + query + " TO STDOUT WITH (FORMAT csv)";
    Result start(PQexec(mConn, sql.c_str()), &PQclear);
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_OUT)
        throw std::runtime_error(std::string("COPY failed: ") +
                                 (start ? PQresultErrorMessage(start.get()) : PQerrorMessage(mConn)));
    for (;;) {
        char* buf = nullptr;
        const int n = PQgetCopyData(mConn, &buf, 0);
        if (n == -1)
            break;
        if (n < 0)
            throw std::runtime_error(std::string("COPY failed: ") + PQerrorMessage(mConn));
        std::unique_ptr<char, void (*)(void*)> owned(buf, &PQfreemem);
        std::string_view row(buf, static_cast<std::size_t>(n));
        // One message is one row with its LF; a line end inside quotes is the value's own.
        if (!row.empty() && row.back() == '\n')
            row.remove_suffix(1);
        out.row(row);
    }
    check(PQgetResult(mConn), "COPY failed");
    while (PGresult* rest = PQgetResult(mConn))
        PQclear(rest);
}

std::string BulkSession::literal(const std::string& text)
{
    refuseNul(text);
    char* quoted = PQescapeLiteral(mConn, text.data(), text.size());
    if (quoted == nullptr)
        throw std::runtime_error(std::string("cannot quote a literal: ") + PQerrorMessage(mConn));
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

} // namespace Vantrel::db
