/*
 * Turns cells into CSV text and back so that NULL and an empty text stay different on the way. The
 * writer builds a row from single cells closed by endRow(), or takes a finished row whole, and
 * only close() tells whether everything reached the file. The reader joins physical lines into
 * records by following the quotes, and splitCsvRecord() then cuts one such record into cells.
 */
#include "dataaccess/persistence/CsvFile.hpp"

#include <algorithm>
#include <stdexcept>

namespace Vantrel {

CsvWriter::CsvWriter(const std::string& path) : mOut(path, std::ios::binary | std::ios::trunc)
{
}

// NULL gives nothing, an empty text gives "", and a"b becomes "a""b".
std::string CsvWriter::quote(const CsvCell& value)
{
    if (!value)
        return {};
    const std::string& v = *value;
    if (!v.empty() && v.find_first_of(",\"\r\n") == std::string::npos)
        return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

void CsvWriter::cell(const CsvCell& value)
{
    // The flag, not the output so far, decides on the comma: a leading NULL writes nothing, yet
    // the cell after it still needs one, as in ,x.
    if (mRowStarted)
        mOut << ',';
    mRowStarted = true;
    mOut << quote(value);
}

void CsvWriter::endRow()
{
    mOut << "\r\n";
    mRowStarted = false;
}

void CsvWriter::row(std::string_view cells)
{
    mOut.write(cells.data(), static_cast<std::streamsize>(cells.size()));
    mOut.write("\r\n", 2);
    mRowStarted = false;
}

bool CsvWriter::close()
{
    // Flushing first makes a failed write of buffered data show in good(); closing can still fail,
    // so that is checked as well.
    mOut.flush();
    const bool ok = mOut.good();
    mOut.close();
    return ok && !mOut.fail();
}

CsvLineReader::CsvLineReader(const std::string& path) : mIn(path, std::ios::binary)
{
    if (!mIn.is_open())
        return;
    char bom[3] = {};
    mIn.read(bom, 3);
    if (!(mIn.gcount() == 3 && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF')) {
        // A file shorter than three bytes leaves the stream failed, and seekg does nothing until
        // that state is cleared.
        mIn.clear();
        mIn.seekg(0);
    }
}

std::optional<std::string> CsvLineReader::next()
{
    if (mDone || !mIn.is_open())
        return std::nullopt;
    std::string record;
    bool inQuotes = false;
    std::string line;
    bool first = true;
    while (std::getline(mIn, line)) {
        // Only whether the count of quotes is odd matters: a doubled quote flips the state twice
        // and changes nothing. After 1,"a the record is still open, and a next line b" closes it.
        for (char c : line)
            if (c == '"')
                inQuotes = !inQuotes;
        // getline removed this line feed, but inside quotes it belongs to the value.
        if (!first)
            record += '\n';
        record += line;
        first = false;
        if (!inQuotes)
            break;
    }
    // A read error also ends getline: it must not pass for the end of the file.
    if (mIn.bad()) {
        mDone = true;
        mFailed = true;
        return std::nullopt;
    }
    if (first) {
        mDone = true;
        return std::nullopt;
    }
    // With a quote still open at the end of the file, the CR counts as part of the value and
    // stays.
    if (!inQuotes && !record.empty() && record.back() == '\r')
        record.pop_back();
    // mDone makes the end final: later calls do not read on past the empty line.
    if (record.empty()) {
        mDone = true;
        return std::nullopt;
    }
    return record;
}

std::optional<std::vector<CsvCell>> splitCsvRecord(std::string_view record)
{
    std::vector<CsvCell> cells;
    std::size_t i = 0;
    for (;;) {
        if (i < record.size() && record[i] == '"') {
            std::string text;
            for (++i;; ++i) {
                if (i >= record.size())
                    return std::nullopt;
                if (record[i] != '"') {
                    text += record[i];
                } else if (i + 1 < record.size() && record[i + 1] == '"') {
                    text += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            if (i < record.size() && record[i] != ',')
                return std::nullopt;
            cells.emplace_back(std::move(text));
        } else {
            // Without a further comma, find gives npos, and min turns that into the end of the
            // record.
            const std::size_t end = std::min(record.find(',', i), record.size());
            const std::string_view text = record.substr(i, end - i);
            if (text.find('"') != std::string_view::npos)
                return std::nullopt;
            cells.emplace_back(text.empty() ? CsvCell{} : CsvCell{std::string(text)});
            i = end;
        }
        // Checked before the comma is skipped, so "a," goes round once more and yields a second
        // cell, NULL.
        if (i >= record.size())
            return cells;
        ++i; // the comma
    }
}

} // namespace Vantrel
