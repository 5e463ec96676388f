#pragma once

#include "dataaccess/persistence/CsvFile.hpp"

#include <libpq-fe.h>

#include <functional>
#include <string>
#include <vector>

namespace Vantrel::db {

/// One bulk transfer on a dedicated libpq connection: plain and parameterised statements,
/// COPY into a table from CSV records and COPY out of a query as CSV. Every failure
/// throws std::runtime_error with the server's message; closing the connection without
/// "COMMIT" rolls everything back.
/// Thread: the calling method's thread only. Does not own the connection.
class BulkSession {
public:
    explicit BulkSession(PGconn* conn) : mConn(conn) {}

    void exec(const std::string& sql);
    void execParams(const std::string& sql, const std::vector<std::string>& values);
    /// Sends every record of the reader to "COPY ... FROM STDIN"; returns the records sent.
    std::size_t copyIn(const std::string& sql, CsvLineReader& reader);
    /// Runs "COPY (query) TO STDOUT" in CSV form and writes each row to out as the server
    /// quoted it (the same quoting as CsvWriter's), ended by CR LF.
    void copyOutCsv(const std::string& query, CsvWriter& out);
    /// The text as an SQL string literal, quoted by libpq.
    [[nodiscard]] std::string literal(const std::string& text);

private:
    void check(PGresult* res, const char* what);

    PGconn* mConn;
};

} // namespace Vantrel::db
