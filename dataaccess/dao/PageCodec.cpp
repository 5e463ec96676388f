#include "dataaccess/dao/PageCodec.hpp"

#include <charconv>
#include <system_error>

namespace Vantrel {
namespace {

/// Appends numbers (each ended by ';') and texts (their length, ':', their bytes).
/// Thread: the caller's; owns nothing but the reference.
class PageWriter {
public:
    explicit PageWriter(std::string& out) : mOut(out) {}

    template <class Number>
    PageWriter& number(Number value)
    {
        char text[32];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
        mOut.append(text, ec == std::errc{} ? end : text).push_back(';');
        return *this;
    }
    PageWriter& text(std::string_view value)
    {
        number(value.size());
        mOut.append(value);
        return *this;
    }

private:
    std::string& mOut;
};

/// Reads what PageWriter wrote, in the same order; ok() turns false at the first misfit.
/// Thread: the caller's; views the caller's text.
class PageReader {
public:
    explicit PageReader(std::string_view in) : mIn(in) {}

    template <class Number>
    PageReader& number(Number& value)
    {
        const auto end = mIn.find(';');
        if (!mOk || end == std::string_view::npos) {
            mOk = false;
            return *this;
        }
        const auto [last, ec] = std::from_chars(mIn.data(), mIn.data() + end, value);
        mOk = ec == std::errc{} && last == mIn.data() + end;
        mIn.remove_prefix(end + 1);
        return *this;
    }
    PageReader& text(std::string& value)
    {
        std::size_t length = 0;
        number(length);
        if (!mOk || length > mIn.size()) {
            mOk = false;
            return *this;
        }
        value.assign(mIn.substr(0, length));
        mIn.remove_prefix(length);
        return *this;
    }
    [[nodiscard]] bool ok() const { return mOk; }
    [[nodiscard]] bool done() const { return mOk && mIn.empty(); }

private:
    std::string_view mIn;
    bool mOk = true;
};

} // namespace

// The fields the call-log list reads from the database (Persistence::listCdrPage).
std::string encodeCallLogPage(std::uint32_t pageCount, const std::vector<CdrDetailRecord>& rows)
{
    std::string out;
    out.reserve(64 + rows.size() * 160);
    PageWriter w(out);
    w.number(pageCount).number(rows.size());
    for (const auto& row : rows) {
        w.text(row.callId).text(row.caller).text(row.callee);
        w.number(row.startTime).number(row.answerTime).number(row.endTime).number(row.duration);
        w.text(row.callPrefix).number(row.rate).number(row.cost);
    }
    return out;
}

bool decodeCallLogPage(std::string_view text, std::uint32_t& pageCount, std::vector<CdrDetailRecord>& rows)
{
    PageReader r(text);
    std::size_t count = 0;
    r.number(pageCount).number(count);
    // Each row takes more than ten bytes: a count beyond that is no page.
    if (!r.ok() || count > text.size() / 10)
        return false;
    rows.resize(count);
    for (auto& row : rows) {
        r.text(row.callId).text(row.caller).text(row.callee);
        r.number(row.startTime).number(row.answerTime).number(row.endTime).number(row.duration);
        r.text(row.callPrefix).number(row.rate).number(row.cost);
    }
    return r.done();
}

// The fields of an extension's list row (DAO::listExtensions).
std::string encodeExtensionPage(std::uint32_t pageCount, int sort, const std::vector<ExtensionSummary>& rows)
{
    std::string out;
    out.reserve(64 + rows.size() * 64);
    PageWriter w(out);
    w.number(pageCount).number(sort).number(rows.size());
    for (const auto& row : rows)
        w.text(row.number).text(row.firstName).text(row.lastName).text(row.gender).text(row.email);
    return out;
}

bool decodeExtensionPage(std::string_view text, std::uint32_t& pageCount, int& sort, std::vector<ExtensionSummary>& rows)
{
    PageReader r(text);
    std::size_t count = 0;
    r.number(pageCount).number(sort).number(count);
    // Each row takes at least ten bytes: a count beyond that is no page.
    if (!r.ok() || count > text.size() / 10)
        return false;
    rows.resize(count);
    for (auto& row : rows)
        r.text(row.number).text(row.firstName).text(row.lastName).text(row.gender).text(row.email);
    return r.done();
}

std::string encodeRenderedPage(const RenderedPage& page)
{
    std::string out;
    out.reserve(32 + page.text.size());
    PageWriter(out).number(page.rows).number(page.pageCount).text(page.text);
    return out;
}

bool decodeRenderedPage(std::string_view text, RenderedPage& page)
{
    PageReader r(text);
    r.number(page.rows).number(page.pageCount).text(page.text);
    return r.done();
}

} // namespace Vantrel
