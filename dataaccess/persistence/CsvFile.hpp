#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

/// One cell of an export: a text, or nothing for SQL NULL.
using CsvCell = std::optional<std::string>;

/// Writes a CSV file as RFC 4180 describes it: a cell holding a comma, a double quote, a
/// carriage return or a line feed is quoted with its quotes doubled; an empty text is written
/// as "" and a NULL as an empty cell, so that PostgreSQL's CSV import tells them apart again.
/// Rows end with CR LF. Thread: one owner.
class CsvWriter {
public:
    /// Creates or truncates the file; isOpen() tells whether that worked.
    explicit CsvWriter(const std::string& path);
    [[nodiscard]] bool isOpen() const { return mOut.is_open() && mOut.good(); }

    void cell(const CsvCell& value);
    void endRow();
    /// A whole row already in CSV form, without its line end.
    void row(std::string_view cells);
    /// Flushes and closes; false when anything could not be written.
    [[nodiscard]] bool close();

    [[nodiscard]] static std::string quote(const CsvCell& value);

private:
    std::ofstream mOut;
    bool mRowStarted = false;
};

/// Reads CSV records for a COPY import: a UTF-8 byte-order mark at the start is dropped; a
/// record runs over line ends that fall inside double quotes; reading ends at the end of the
/// file or at the first empty line outside quotes, or at a read error, which failed() tells.
/// Records come back without their line end.
/// Thread: one owner.
class CsvLineReader {
public:
    explicit CsvLineReader(const std::string& path);
    [[nodiscard]] bool isOpen() const { return mIn.is_open(); }
    /// The next record, or nothing at the end or when the file cannot be read on.
    [[nodiscard]] std::optional<std::string> next();
    /// Whether reading stopped short of the end: the records given are not the whole file.
    [[nodiscard]] bool failed() const { return mFailed; }

private:
    std::ifstream mIn;
    bool mDone = false;
    bool mFailed = false;
};

/// Splits one record as CsvLineReader gives it into its cells, the way PostgreSQL's CSV
/// import reads them: an empty unquoted cell is NULL, a quoted one is a text ("" inside
/// quotes is one quote). Nothing when the record is malformed (a quote inside an unquoted
/// cell, text after a closing quote, or an unclosed quote).
[[nodiscard]] std::optional<std::vector<CsvCell>> splitCsvRecord(std::string_view record);

} // namespace Vantrel
