// Call-report definitions end to end, and their export run mailed to a real SMTP
// server: dates stored in UTC, update's fallbacks, counted deletes, and one mail
// per run whose CSV lines are the records each filter matches, taken literally.

#include "tests/gateway/CallDataFamilyTest.hpp"

#include "common/crypto/Base64.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"

#include <pqxx/pqxx>

#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 2026-12-15 01:30:00 UTC, 09:30:00 in "China Standard Time".
constexpr std::int64_t kReportBase = 1797298200;
// The SMTP sink is started with these two values and reportTenant() writes the same two into the
// tenant's mail settings, so a mail marked as authenticated shows that the gateway logged in with
// what the tenant has stored. Changing only one side makes the login fail.
constexpr const char* kMailUser = "reporter";
constexpr const char* kMailPassword = "Report-Mail-Pw9";

// Wall-clock times in the tenant's zone, eight hours ahead of UTC: 09:00 to 10:00 is 01:00 to
// 02:00 UTC. kReportBase is 01:30 UTC, so the calls of insertCalls() lie well inside. The text has
// no braces and no trailing comma, because it is spliced into larger JSON objects.
const std::string kSpan = R"("date_from":"2026-12-15T09:00","date_to":"2026-12-15T10:00")";

/// The attachment of a received mail: its file name and its decoded lines.
struct Attachment {
    // Empty when the mail has no attachment. The part after the dot is the definition's format,
    // which the tests use to recognise their own files.
    std::string name;
    // Without line ends; index 0 is the CSV header, so a file with one record has two entries.
    std::vector<std::string> lines;
};

// Finds the attachment by plain text search, not by parsing MIME. It relies on a quoted file name,
// a base64 body and CRLF line ends in the received mail, and it reads the first attachment only.
Attachment attachmentOf(const std::string& content)
{
    Attachment out;
    const std::string marker = "Content-Disposition: attachment; filename=\"";
    // A mail without the marker yields an empty Attachment, which the callers notice as an empty
    // name or as missing lines.
    const auto at = content.find(marker);
    if (at == std::string::npos)
        return out;
    // The search starts behind the marker, because the marker itself ends with a quote that would
    // otherwise be found first.
    const auto nameEnd = content.find('"', at + marker.size());
    out.name = content.substr(at + marker.size(), nameEnd - at - marker.size());
    // The mail client writes the name as an RFC 2047 encoded word.
    const std::string word = "=?UTF-8?B?";
    // The prefix has 10 characters and the tail "?=" has 2. "=?UTF-8?B?YS5jc3Y=?=" is 20 long, so
    // 8 are cut out, and "YS5jc3Y=" decodes to "a.csv". A name that is not encoded is kept as it
    // is.
    if (out.name.starts_with(word) && out.name.ends_with("?="))
        out.name = base64DecodeLenient(out.name.substr(word.size(), out.name.size() - word.size() - 2));
    // A blank line ends the headers of the MIME part; the 4 skips its CR LF CR LF, so that the
    // body starts at the first base64 character.
    const auto bodyStart = content.find("\r\n\r\n", nameEnd) + 4;
    // The next boundary begins with two hyphens on a new line. The standard base64 alphabet has no
    // hyphen, so the data cannot end the search early.
    const auto bodyEnd = content.find("\r\n--", bodyStart);
    std::string encoded;
    // Mail wraps base64 into short lines; the breaks are taken out to decode the body as one run
    // of characters.
    for (const char c : content.substr(bodyStart, bodyEnd - bodyStart))
        if (c != '\r' && c != '\n')
            encoded += c;
    std::istringstream text(base64DecodeLenient(encoded));
    // A final line end adds no empty entry, since getline stops at the end of the stream. The line
    // counts checked by the tests depend on that.
    for (std::string line; std::getline(text, line);) {
        // getline splits at LF only, so the CR of a CRLF file would stay on the last field of each
        // line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.lines.push_back(line);
    }
    return out;
}

/// The call ids (first field) of the lines after the header.
std::multiset<std::string> callIds(const Attachment& file)
{
    // A multiset keeps duplicates: a record written twice gives {"c1","c1"}, which differs from
    // {"c1"}. The order of the lines does not matter to the comparison.
    std::multiset<std::string> out;
    // Starting at 1 skips the header and also copes with a file of no lines. A line without a
    // comma is taken whole, because substr accepts npos as its length.
    for (std::size_t i = 1; i < file.lines.size(); ++i)
        out.insert(file.lines[i].substr(0, file.lines[i].find(',')));
    return out;
}

// Tests built on this fixture make their tenants through reportTenant() and count mails from a
// baseline taken beforehand, so they do not depend on what is already in the store or in the sink.
class CallReportRoutes : public CallDataFamilyTest {
protected:
    /// A tenant in "China Standard Time" whose mail server is `port`.
    static std::string reportTenant(std::string& name, std::uint16_t port)
    {
        // Process id and counter together make the name: process 4711 gets "cr4711x0", then
        // "cr4711x1". Neither a second test in this process nor another process running at the
        // same time gets the same one.
        static std::atomic<int> counter{0};
        name = "cr" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
        // The user name travels in smtp_passwd and the password in password_for_smtp_server,
        // however the names read. The port is spliced in as a JSON number, without quotes.
        const auto token = createTenant(
            name, "Report-Tenant-Pw1",
            R"("mail_server":{"smtp_server":"127.0.0.1","smtp_server_port":)" + std::to_string(port) +
                R"(,"smtp_passwd":")" + kMailUser + R"(","password_for_smtp_server":")" + kMailPassword +
                R"(","smtp_reply_addr":"pbx@example.test"})");
        // The record is read first and written back with one field changed, so the update carries
        // the tenant's present values for the rest.
        TenantInfo info;
        // EXPECT and not ASSERT: the fatal macros of GoogleTest return without a value and cannot
        // be used in a function that returns a token.
        EXPECT_EQ(world().dao().getTenant(name, info), DaoResult::Ok);
        info.timezone = "China Standard Time";
        // Goes with a change to profile fields such as the time zone; a change to the mail server
        // is marked with update_mail_server instead, as the port test below does.
        info.update_profile = true;
        EXPECT_EQ(world().dao().updateTenant(name, info), DaoResult::Ok);
        return token;
    }

    /// Four calls with one target each, as the PBX writes them.
    void insertCalls(const std::string& tenant)
    {
        // Type 1 is what the INTERNAL filter matches and type 2 what EXTERNAL matches: the filter
        // for internal callers expects c1 and c2, the one for external callees expects c2 alone.
        struct Call {
            const char* id;
            const char* caller;
            const char* callee;
            std::uint16_t callerType;
            std::uint16_t calleeType;
            std::int32_t duration;
        };
        // The numbers are chosen so that a filter value read as a pattern would match too much.
        // "10%" as an SQL LIKE prefix would also take "1055", and "." as a regular expression
        // would take every caller, not just "a.b". Changing a row means checking the expected ids
        // of every filter again.
        const Call calls[] = {{"c1", "10%5", "2001", 1, 1, 60},
                              {"c2", "1055", "+4930", 1, 2, 0},
                              {"c3", "a.b", "2002", 2, 1, 20},
                              {"c4", "axb", "2003", 2, 1, 5}};
        std::int64_t start = kReportBase;
        for (const auto& c : calls) {
            CdrDetailRecord record;
            record.callId = c.id;
            record.caller = c.caller;
            record.callee = c.callee;
            record.callerType = c.callerType;
            record.calleeType = c.calleeType;
            record.startTime = start;
            // An answer time of 0 marks a call that was not answered, which here is c2 with its
            // duration of 0. The others are answered one second after their start.
            record.answerTime = c.duration > 0 ? start + 1 : 0;
            // The one second of ringing comes before the talk time: c1 ends 61 seconds after its
            // start, with a duration of 60.
            record.endTime = start + 1 + c.duration;
            record.duration = c.duration;
            // The single target repeats the callee and the times of its call, so call and target
            // never contradict each other.
            CdrTargetRecord target;
            target.destination = c.callee;
            target.addTime = start;
            target.answerTime = record.answerTime;
            target.endTime = record.endTime;
            target.duration = c.duration;
            record.targets = {target};
            EXPECT_EQ(database().createCdr(tenant, record), PersistenceResult::Ok);
            // Starts lie ten seconds apart; c4, the last, starts 30 seconds after kReportBase and
            // is still inside kSpan.
            start += 10;
        }
    }

    // Filters must hold at least one member, because a comma is written before them. The format
    // also becomes the file's extension, so a test can pass an invented one such as "nomail1" and
    // find the files of its own runs by it.
    static std::string definition(const std::string& token, const std::string& filters,
                                  const std::string& mailTo = "boss@example.test", const std::string& format = "csv")
    {
        return withToken(token, kSpan + R"(,"mail_to":")" + mailTo + R"(","format":")" + format + R"(",)" + filters);
    }

    // Create answers with an empty body, so the id has to be read from the list. Anything but
    // exactly one report gives an empty string rather than an arbitrary id; callers must use it
    // while their tenant has a single definition.
    static std::string idOfOnly(const std::string& token)
    {
        const auto list = parse(get("/api/call_reports/list?access_token=" + token + "&pagination=1"));
        if (!list.IsObject() || list["count"].GetUint() != 1)
            return {};
        return list["reports"][0]["id"].GetString();
    }

    // The count is a total over everything the sink holds, so callers add to a baseline. The wait
    // ends at the count or above it, which is why callers then compare the size exactly: that
    // catches a mail too many. After 60 seconds it records a failure, prints the gateway's console
    // output and returns what has arrived so far.
    static std::vector<test::ReceivedMail> waitMails(test::SmtpTestServer& sink, std::size_t count)
    {
        std::vector<test::ReceivedMail> mails;
        EXPECT_TRUE(eventually([&] {
            mails = sink.mails();
            return mails.size() >= count;
        }, 60s)) << world().gateway().consoleOutput();
        return mails;
    }

    // The data folder lies beside the gateway's bin folder, hence the step up.
    static fs::path downloads() { return world().bin() / ".." / "data" / "downloads"; }

    /// No file with this suffix left in the gateway's download folder.
    static bool noFileEndingIn(const std::string& suffix)
    {
        // With an error code the file system calls used here report a problem instead of throwing.
        // A folder that is missing or cannot be opened counts as holding no such file.
        std::error_code error;
        if (!fs::exists(downloads(), error))
            return true;
        for (const auto& entry : fs::directory_iterator(downloads(), error))
            if (entry.path().string().ends_with(suffix))
                return false;
        return true;
    }
};

// Takes one definition through create, list, show, update and destroy, and checks the tenant's
// counter next to the stored data. The definition has no mail address and no sink is started, so
// only the stored side matters here.
TEST_F(CallReportRoutes, definitionsAreStoredInUtcUpdatedAndDeletedWithTheirCounter)
{
    std::string tenant;
    const auto token = reportTenant(tenant, 9);
    // One date is written with a "T" and the other with a space, and both must be accepted. 09:30
    // in the tenant's zone has to come back as 01:30 UTC in both.
    const std::string body =
        withToken(token, R"("date_from":"2026-12-15T09:30","date_to":"2026-12-16 09:30","mail_to":"",)"
                         R"("format":"csv","call_status":"ALL","source":{"source_type":"PREFIX","source_value":"10"},)"
                         R"("destination":{"dest_type":"ANY","dest_value":""},"duration":{"duration_from":1,"duration_to":9})");
    // The path says "call_report" here and "call_reports" in most other requests; the routes
    // answer under both spellings, and the test mixes them on purpose of coverage for show,
    // destroy and export too.
    const auto created = post("/api/call_report/create/cdr_basic", body);
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(created.body, "");
    EXPECT_EQ(counter(tenant, &PrivateUsage::callReports), 1U);

    // A page size of 0 is not refused: the reply below shows 100 in its place, and "DEFAULT" for
    // the sort order that was not given.
    const auto list = get("/api/call_reports/list?access_token=" + token + "&pagination=1&pagesize=0");
    ASSERT_EQ(list.status, 200);
    const std::string id = idOfOnly(token);
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
    // The whole body is compared, so the order of the members and the empty frequency and status
    // are part of what clients can rely on.
    EXPECT_EQ(list.body, R"({"page_count":1,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","count":1,"reports":[)"
                         R"({"id":")" + id + R"(","name":"BASIC_CALL_REPORT","type":"cdr_basic","frequency":"","status":""}]})");

    const auto shown = get("/api/call_reports/show/cdr_basic?access_token=" + token + "&report_id=" + id);
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body,
              R"({"date_from":"2026-12-15 01:30:00","date_to":"2026-12-16 01:30:00","mail_to":"","format":"csv",)"
              R"("call_status":"ALL","source":{"source_type":"PREFIX","source_value":"10"},)"
              R"("destination":{"dest_type":"ANY","dest_value":""},"duration":{"duration_from":1,"duration_to":9},)"
              R"("report_id":")" + id + R"("})");
    // The create body carried the access token beside the definition's members. It must not be
    // stored with them, or anyone shown the report would get it.
    EXPECT_EQ(shown.body.find(token), std::string::npos);

    // Only the id: every member kept, the stored duration dropped.
    ASSERT_EQ(post("/api/call_reports/update/cdr_basic", withToken(token, R"("report_id":")" + id + R"(")")).status,
              200);
    EXPECT_EQ(get("/api/call_report/show/cdr_basic?access_token=" + token + "&report_id=" + id).body,
              R"({"date_from":"2026-12-15 01:30:00","date_to":"2026-12-16 01:30:00","mail_to":"","format":"csv",)"
              R"("call_status":"ALL","source":{"source_type":"PREFIX","source_value":"10"},)"
              R"("destination":{"dest_type":"ANY","dest_value":""},"report_id":")" + id + R"("})");
    // An id that names no report is a database error, while a bad member under a valid id is a
    // parameter error. The comma would make two recipients of one address, and update refuses that
    // just as create does.
    expectRefusal(post("/api/call_reports/update/cdr_basic", withToken(token, R"("report_id":"000000000000")")),
                  RestError::DatabaseError);
    expectRefusal(post("/api/call_reports/update/cdr_basic",
                       withToken(token, R"("report_id":")" + id + R"(","mail_to":"a@x,b@y")")),
                  RestError::ParameterIncorrect);

    // Another tenant neither sees nor deletes it.
    std::string other;
    // The id is real but belongs to the first tenant, so these refusals show that the lookup goes
    // by tenant as well as by id.
    const auto otherToken = reportTenant(other, 9);
    expectRefusal(get("/api/call_reports/show/cdr_basic?access_token=" + otherToken + "&report_id=" + id),
                  RestError::DatabaseError);
    expectRefusal(post("/api/call_reports/destroy", withToken(otherToken, R"("report_id":")" + id + R"(")")),
                  RestError::DatabaseError);
    // The refused destroy must leave the second tenant's own counter alone.
    EXPECT_EQ(counter(other, &PrivateUsage::callReports), 0U);

    ASSERT_EQ(post("/api/call_report/destroy", withToken(token, R"("report_id":")" + id + R"(")")).status, 200);
    EXPECT_EQ(counter(tenant, &PrivateUsage::callReports), 0U);
    // Destroying the same id again is refused and must not count down a second time; the counter
    // stays at 0.
    expectRefusal(post("/api/call_reports/destroy", withToken(token, R"("report_id":")" + id + R"(")")),
                  RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::callReports), 0U);
    expectRefusal(get("/api/call_reports/show/cdr_basic?access_token=" + token + "&report_id=" + id),
                  RestError::DatabaseError);
    // Export must refuse at once when the definition is gone, instead of answering 200 for a run
    // that finds nothing.
    expectRefusal(post("/api/call_reports/export", withToken(token, R"("report_id":")" + id + R"(")")),
                  RestError::DatabaseError);
}

// One request body that create must refuse, with the error it must be refused with.
struct BadCreate {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string body; // "<token>" stands for the tenant's token
    RestError error;
};

// GoogleTest prints the parameter of a failing test through this. The name is enough; one of the
// bodies is over 600,000 bytes long.
std::ostream& operator<<(std::ostream& out, const BadCreate& c)
{
    return out << c.name;
}

class CallReportRefusals : public CallReportRoutes, public testing::WithParamInterface<BadCreate> {};

// Checks both the counter and the stored reports after each refusal, because a create that fails
// halfway could change one without the other.
TEST_P(CallReportRefusals, changeNothing)
{
    // Every row: one tenant with no report, which no row may add to.
    static std::string tenant;
    // Each row runs on a new fixture object, so the tenant they share is kept in function statics.
    static std::string token;
    // The statics are filled only once the token is known to be good. If the tenant could not be
    // made, this row fails and the next one tries again with a new name.
    if (token.empty()) {
        std::string made;
        const auto madeToken = reportTenant(made, 9);
        ASSERT_FALSE(madeToken.empty());
        tenant = made;
        token = madeToken;
    }
    std::string body = GetParam().body;
    // The placeholder is 7 characters long. Rows are built before any tenant exists and so cannot
    // hold a real token; rows without the placeholder are sent as they stand.
    if (const auto at = body.find("<token>"); at != std::string::npos)
        body.replace(at, 7, token);
    expectRefusal(post("/api/call_reports/create/cdr_basic", body), GetParam().error);
    EXPECT_EQ(counter(tenant, &PrivateUsage::callReports), 0U);
    std::vector<CallReportSummary> stored;
    int sort = 0;
    std::uint32_t pages = 0;
    EXPECT_EQ(world().dao().listCallReports(tenant, 1, 100, sort, pages, stored), DaoResult::Ok);
    EXPECT_TRUE(stored.empty());
}

// A valid set of filters that matches every call, so that in the rows using it only the member
// under test is wrong.
const std::string kFilters = R"("call_status":"ALL","source":{"source_type":"ANY","source_value":""},)"
                             R"("destination":{"dest_type":"ANY","dest_value":""})";

std::string badBody(const std::string& members)
{
    return R"({"access_token":"<token>",)" + members + "}";
}

// The rows up to tokenUnknown concern the body and its token. The unknown token comes without any
// other member and still gives InvalidToken, so the token is judged before the definition; one of
// 129 bytes is a parameter error instead. The remaining rows carry a good token and one bad member
// each. In mailToCrLf the literal is raw, so the backslashes reach the JSON parser, which turns
// them into a real line break that would start a new mail header.
INSTANTIATE_TEST_SUITE_P(
    Rows, CallReportRefusals,
    testing::Values(
        BadCreate{"emptyBody", "", RestError::ParameterIncorrect},
        BadCreate{"array", "[]", RestError::ParameterIncorrect},
        BadCreate{"broken", R"({"access_token":)", RestError::ParameterIncorrect},
        BadCreate{"tokenAbsent", "{" + kSpan + "}", RestError::ParameterIncorrect},
        BadCreate{"tokenNotAString", R"({"access_token":7})", RestError::ParameterIncorrect},
        BadCreate{"token129Bytes", R"({"access_token":")" + std::string(129, 't') + R"("})",
                  RestError::ParameterIncorrect},
        BadCreate{"tokenUnknown", R"({"access_token":"nope"})", RestError::InvalidToken},
        BadCreate{"dateYesterday",
                  badBody(R"("date_from":"yesterday","date_to":"2026-12-15T10:00","mail_to":"","format":"csv",)" +
                          kFilters),
                  RestError::ParameterIncorrect},
        BadCreate{"emptyCallStatus",
                  badBody(kSpan + R"(,"mail_to":"","format":"csv","call_status":"",)"
                                  R"("source":{"source_type":"ANY","source_value":""},)"
                                  R"("destination":{"dest_type":"ANY","dest_value":""})"),
                  RestError::ParameterIncorrect},
        BadCreate{"sourceAString",
                  badBody(kSpan + R"(,"mail_to":"","format":"csv","call_status":"ALL","source":"ANY",)"
                                  R"("destination":{"dest_type":"ANY","dest_value":""})"),
                  RestError::ParameterIncorrect},
        BadCreate{"mailToCrLf", badBody(kSpan + R"(,"mail_to":"a@x\r\nBcc: b@y","format":"csv",)" + kFilters),
                  RestError::ParameterIncorrect},
        BadCreate{"mailToComma", badBody(kSpan + R"(,"mail_to":"a@x,b@y","format":"csv",)" + kFilters),
                  RestError::ParameterIncorrect},
        BadCreate{"formatPath", badBody(kSpan + R"(,"mail_to":"a@x","format":"../x",)" + kFilters),
                  RestError::ParameterIncorrect},
        BadCreate{"formatSemicolon", badBody(kSpan + R"(,"mail_to":"a@x","format":"csv;",)" + kFilters),
                  RestError::ParameterIncorrect},
        // A member is stored as sent and written again when stored and shown: a deep one
        // must be refused, not take the gateway down with its nesting.
        BadCreate{"memberNestedTooDeep",
                  badBody(kSpan + R"(,"mail_to":"a@x","format":"csv",)" + kFilters + R"(,"note":)" +
                          std::string(300000, '[') + std::string(300000, ']')),
                  RestError::ParameterIncorrect}),
    [](const testing::TestParamInfo<BadCreate>& info) { return std::string(info.param.name); });

// A filter set and the ids from insertCalls() that its report must contain, no more and no fewer.
struct ExportFilter {
    const char* name;
    std::string filters;
    std::multiset<std::string> calls;
};

// Values are spliced in without JSON escaping, so they must not hold quotes or backslashes. Extra
// members have to begin with their own comma, as the duration row does.
std::string filters(const std::string& status, const std::string& sourceType, const std::string& sourceValue,
                    const std::string& destType, const std::string& extra = {})
{
    return R"("call_status":")" + status + R"(","source":{"source_type":")" + sourceType + R"(","source_value":")" +
           sourceValue + R"("},"destination":{"dest_type":")" + destType + R"(","dest_value":""})" + extra;
}

// Every filter through one sink and one tenant: each run mails one message, and the
// runs go one at a time, so the n-th mail answers the n-th definition.
TEST_F(CallReportRoutes, eachRunMailsTheRecordsItsFilterMatches)
{
    // Started before the tenant is made, because the sink's port goes into the tenant's mail
    // settings.
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword, "--mechs", "LOGIN PLAIN"});
    std::string tenant;
    const auto token = reportTenant(tenant, sink.port());
    insertCalls(tenant);
    // The range 10 to 60 shows that the upper bound is included: c1 lasts exactly 60 and c3 lasts
    // 20, while c4 with 5 and c2 with 0 fall out. An answered call counts whatever its length, so
    // c4 is in that row.
    const ExportFilter rows[] = {
        {"prefixWithPercentTakenLiterally", filters("ALL", "PREFIX", "10%", "ANY"), {"c1"}},
        {"containsWithDotTakenLiterally", filters("ALL", "CONTAINS", ".", "ANY"), {"c3"}},
        {"answered", filters("ANSWERED", "ANY", "", "ANY"), {"c1", "c3", "c4"}},
        {"notAnswered", filters("NOT_ANSWERED", "ANY", "", "ANY"), {"c2"}},
        {"durationRange", filters("ALL", "ANY", "", "ANY", R"(,"duration":{"duration_from":10,"duration_to":60})"),
         {"c1", "c3"}},
        {"internalCaller", filters("ALL", "INTERNAL", "", "ANY"), {"c1", "c2"}},
        {"externalCallee", filters("ALL", "ANY", "", "EXTERNAL"), {"c2"}},
    };
    // The sink may already hold mails, so counting starts from what is there. The first index is
    // kept to find the first row's mail again after the loop.
    std::size_t expected = sink.mails().size();
    const std::size_t firstMail = expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Creating a definition is enough to start its run; no export request follows.
        ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(token, row.filters)).status, 200);
        const auto mails = waitMails(sink, ++expected);
        // Fatal, since with one mail too many or too few each later row would be compared with the
        // wrong message.
        ASSERT_EQ(mails.size(), expected);
        const auto& mail = mails.back();
        EXPECT_NE(mail.content.find("Subject: BASIC_CALL_REPORT\r\n"), std::string::npos) << mail.content;
        // The sink's record is searched as text, so the space after the colon has to match the way
        // the sink writes its JSON.
        EXPECT_NE(mail.meta.find(R"("rcpt_tos": ["boss@example.test"])"), std::string::npos) << mail.meta;
        EXPECT_NE(mail.meta.find(R"("authenticated": true)"), std::string::npos) << mail.meta;
        const auto file = attachmentOf(mail.content);
        // The file name is a GUID in upper case followed by the format as extension.
        EXPECT_TRUE(std::regex_match(file.name, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.csv")))
            << file.name;
        ASSERT_FALSE(file.lines.empty());
        // rfind with position 0 can match only at the start, which makes this a prefix test;
        // columns after start_time are left open.
        EXPECT_EQ(file.lines[0].rfind("call_id,caller,callee,caller_type,callee_type,start_time,", 0), 0U);
        EXPECT_EQ(callIds(file), row.calls);
        // The run removes the file once the server has taken the mail.
        EXPECT_TRUE(eventually([&] { return !fs::exists(downloads() / file.name); }, 30s))
            << "the file stays after its mail: " << file.name;
    }
    // The first call's line shows its start in the tenant's zone.
    const auto first = attachmentOf(sink.mails().at(firstMail).content);
    // The first row matches only c1, so its file has the header and one record. The stored 01:30
    // UTC must appear as 09:30, eight hours on.
    ASSERT_EQ(first.lines.size(), 2U);
    EXPECT_NE(first.lines[1].find("2026-12-15 09:30:00"), std::string::npos) << first.lines[1];
    // The login used the password in each run above, and none of them may have written it to the
    // console.
    EXPECT_EQ(world().gateway().consoleOutput().find(kMailPassword), std::string::npos);
}

// Runs that send nothing leave nothing; a later run that does mail proves they ended.
TEST_F(CallReportRoutes, noMailNoFileWithoutAddressOrServerAndTheExportRouteQueuesARun)
{
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword, "--mechs", "LOGIN PLAIN"});
    std::string dead;
    // A port that was free when asked for, so no mail server is expected to answer there and this
    // tenant's run fails at the connection.
    const auto deadToken = reportTenant(dead, test::freeTcpPort());
    insertCalls(dead);
    std::string tenant;
    const auto token = reportTenant(tenant, sink.port());
    insertCalls(tenant);
    const std::size_t before = sink.mails().size();

    const auto all = filters("ALL", "ANY", "", "ANY");
    // Two runs that cannot mail: the first has no address, the second has an address but no
    // server. Both use the extension "nomail1", so a file left by either is found by one search.
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(token, all, "", "nomail1")).status, 200);
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(deadToken, all, "boss@example.test", "nomail1"))
                  .status,
              200);
    const std::string id = idOfOnly(token);
    ASSERT_FALSE(id.empty());
    // The stored definition, now with an address, run again by the export route.
    ASSERT_EQ(post("/api/call_reports/update/cdr_basic",
                   withToken(token, R"("report_id":")" + id + R"(","mail_to":"late@example.test","format":"txt")"))
                  .status,
              200);
    // Runs are worked through in order, so this mail also shows that the two runs before it have
    // ended. Waiting here keeps the update's mail apart from the export's.
    auto mails = waitMails(sink, before + 1);
    const auto exported = post("/api/call_report/export", withToken(token, R"("report_id":")" + id + R"(")"));
    ASSERT_EQ(exported.status, 200) << exported.body;
    mails = waitMails(sink, before + 2);
    ASSERT_EQ(mails.size(), before + 2);
    // Both mails must carry the updated address and format, which shows that the export uses the
    // stored definition as it is now.
    for (std::size_t i = before; i < mails.size(); ++i) {
        EXPECT_NE(mails[i].meta.find(R"("rcpt_tos": ["late@example.test"])"), std::string::npos) << mails[i].meta;
        EXPECT_TRUE(attachmentOf(mails[i].content).name.ends_with(".txt"));
        EXPECT_EQ(callIds(attachmentOf(mails[i].content)).size(), 4U);
    }
    // Checked once without waiting, because those runs are known to be over. The ".txt" check
    // polls, since the last run deletes its file only after the sink has the mail.
    EXPECT_TRUE(noFileEndingIn(".nomail1"));
    EXPECT_TRUE(eventually([] { return noFileEndingIn(".txt"); }, 30s));
    expectRefusal(post("/api/call_reports/export", withToken(token, R"("report_id":"ffffffffffff")")),
                  RestError::DatabaseError);
}

// A stored SMTP port above 65535 names no TCP port: cut to 16 bits it would be another
// port of the mail host, here the sink's own. The run after it, on the same single
// worker, proves that it ended without a mail.
TEST_F(CallReportRoutes, smtpPortAboveTheTcpRangeSendsNothing)
{
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword, "--mechs", "LOGIN PLAIN"});
    std::string wrapped;
    const auto wrappedToken = reportTenant(wrapped, sink.port());
    insertCalls(wrapped);
    TenantInfo info;
    // The port is written through the DAO, straight into the stored settings. The tenant is made
    // with a valid port first and then changed.
    ASSERT_EQ(world().dao().getTenant(wrapped, info), DaoResult::Ok);
    // With a sink on port 2525 the stored value is 68061, whose low 16 bits are 2525 again. A
    // gateway that cut the number down would therefore reach the sink and be noticed.
    info.mail_server.smtp_port = static_cast<std::int32_t>(sink.port()) + 65536;
    info.update_mail_server = true;
    ASSERT_EQ(world().dao().updateTenant(wrapped, info), DaoResult::Ok);
    std::string tenant;
    const auto token = reportTenant(tenant, sink.port());
    insertCalls(tenant);
    const std::size_t before = sink.mails().size();

    const auto all = filters("ALL", "ANY", "", "ANY");
    // This definition must be queued before the other one. If its run did send, that mail would
    // arrive first and the recipient check at the end would fail.
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(wrappedToken, all, "wrapped@example.test")).status,
              200);
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(token, all, "kept@example.test")).status, 200);
    const auto mails = waitMails(sink, before + 1);
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_NE(mails.back().meta.find(R"("rcpt_tos": ["kept@example.test"])"), std::string::npos) << mails.back().meta;
}

// The file holds a tenant's call records: no other user of the host may read it,
// also not while the database side is still writing its rows. The test holds the
// call records, so the run stops with its file made and its query waiting.
TEST_F(CallReportRoutes, fileIsItsOwnersAloneWhileItsRowsAreWritten)
{
    // The calls have to be inserted before the lock is taken further down, or the inserts would
    // wait for the test's own transaction.
    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword, "--mechs", "LOGIN PLAIN"});
    std::string tenant;
    const auto token = reportTenant(tenant, sink.port());
    insertCalls(tenant);
    const std::size_t before = sink.mails().size();
    // A connection of its own, so that the lock belongs to a transaction the gateway's database
    // connections have to wait for.
    pqxx::connection holder(world().connectionString());
    pqxx::work hold(holder);
    // ACCESS EXCLUSIVE conflicts with every other lock mode in PostgreSQL, even the one a plain
    // SELECT takes. Any weaker mode would let the report's query read on.
    hold.exec("LOCK TABLE cdr_detail IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic",
                   definition(token, filters("ALL", "ANY", "", "ANY"), "boss@example.test", "owner1"))
                  .status,
              200);
    fs::path file;
    ASSERT_TRUE(eventually([&] {
        // Cleared on each attempt, so the result always comes from the latest look at the folder.
        // The extension "owner1" keeps files of other runs out.
        file = fs::path();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(downloads(), error))
            if (entry.path().string().ends_with(".owner1"))
                file = entry.path();
        return !file.empty();
    }, 60s)) << "the run made no file";
    std::error_code error;
    // Read while the lock is held, so the permissions seen are those the file was created with and
    // not ones set after writing.
    const auto mode = fs::status(file, error).permissions();
    ASSERT_FALSE(error) << error.message();
    // Any bit for group or others fails: 0600 leaves nothing after the mask, 0640 leaves 0040. The
    // owner's bits are not judged.
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << std::oct << static_cast<unsigned>(mode);
    // Ends the transaction and with it the lock, so that the query can go on and the mail below
    // can be sent. If an assertion returns earlier, the destructor of the transaction does the
    // same.
    hold.abort();

    const auto mails = waitMails(sink, before + 1);
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_EQ(callIds(attachmentOf(mails.back().content)).size(), 4U);
    EXPECT_TRUE(eventually([] { return noFileEndingIn(".owner1"); }, 30s));
}

// A run reads its definition when it starts: one destroyed while it waited in the
// queue sends nothing. A server that never answers holds the single worker while
// the definition is made and destroyed; the run queued after it proves the order.
TEST_F(CallReportRoutes, definitionDestroyedBeforeItsRunSendsNothing)
{
    test::TempDir folder("vt-report-silent");
    // Declared after its folder and therefore destroyed before it, so the server is gone when the
    // folder is removed.
    test::SmtpTestServer silent(folder.path(), {"--silent"});
    ASSERT_TRUE(silent.running());
    std::string slow;
    const auto slowToken = reportTenant(slow, silent.port());
    insertCalls(slow);
    const auto all = filters("ALL", "ANY", "", "ANY");
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(slowToken, all)).status, 200);
    // The worker must be held by the silent server before anything else is queued. Otherwise the
    // run to be cancelled could start, and mail, before its definition is destroyed.
    ASSERT_TRUE(eventually([&] { return silent.silentConnections() >= 1; }, 30s));

    auto& sink = world().startSmtp({"--user", kMailUser, "--password", kMailPassword, "--mechs", "LOGIN PLAIN"});
    std::string tenant;
    const auto token = reportTenant(tenant, sink.port());
    insertCalls(tenant);
    const std::size_t before = sink.mails().size();
    // This run waits behind the silent one. Its definition must be the tenant's only one while
    // idOfOnly() reads the id, so the second create comes after the destroy.
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(token, all, "gone@example.test")).status, 200);
    const std::string id = idOfOnly(token);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(post("/api/call_reports/destroy", withToken(token, R"("report_id":")" + id + R"(")")).status, 200);
    ASSERT_EQ(post("/api/call_reports/create/cdr_basic", definition(token, all, "kept@example.test")).status, 200);
    // The mail can arrive only after the worker has given up on the silent server, so the wait
    // covers that time as well.
    const auto mails = waitMails(sink, before + 1);
    ASSERT_EQ(mails.size(), before + 1);
    // Exactly one mail, and to this address: the destroyed definition was first in the queue, so
    // its mail would have arrived before this one.
    EXPECT_NE(mails.back().meta.find(R"("rcpt_tos": ["kept@example.test"])"), std::string::npos) << mails.back().meta;
}

} // namespace
} // namespace Vantrel::e2e
