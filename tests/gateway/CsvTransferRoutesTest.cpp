// CSV import and export end to end: every kind exported from one tenant,
// imported into another and exported again comes back the same but for the
// tenant; files travel through nginx (imports fetched from it, exports POSTed
// through it to the upload stand-in with the token in a header); one bad row
// stores nothing; the extension limit is counted on the rows the import reads
// and holds against extension creates that arrive while the rows are stored;
// clear passwords are stored encrypted; no transfer file outlives its request.

#include "tests/gateway/CallDataFamilyTest.hpp"

#include <pqxx/pqxx>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <thread>
#include <vector>

namespace Vantrel::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kKinds[] = {"PROVIDER", "EXTENSION", "INBOUND_RULE", "OUTBOUND_RULE", "BLACK_LIST", "BILLING"};

/// An extension row with every required column, 41 columns in all.
std::string extensionRow(const std::string& number, const std::string& password,
                         const std::string& officeMonday = {})
{
    // The web password is derived from the SIP one, so a test can tell the two columns apart:
    // "Clear-Pw-301" gives "Web-Clear-Pw-301". Values are written without quoting, so a comma in
    // an argument would shift all the columns behind it.
    std::string row = number + "," + password + ",Web-" + password;
    // The column count adds up as 3 values, 12 empty columns (4 to 15), 6 fixed ones (16 to 21),
    // 14 from the next loop (22 to 35) and 6 at the end (36 to 41).
    for (int i = 4; i <= 15; ++i)
        row += ",";
    row += ",0,t,f,20,,1";
    // Only column 22 can be filled, by the Monday argument; the others of this range stay empty.
    for (int i = 22; i <= 35; ++i)
        row += "," + std::string(i == 22 ? officeMonday : std::string());
    return row + ",f,,f,,t,1";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // Resuming behind the inserted text keeps the loop finite even when the new text contains the
    // old one, as can happen when one tenant's name is swapped for another's. The searched text
    // must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class CsvTransferRoutes : public CallDataFamilyTest {
protected:
    void SetUp() override
    {
        CallDataFamilyTest::SetUp();
        // A failed ASSERT in the base leaves only the base's SetUp, so this one has to ask before
        // it goes on.
        if (HasFatalFailure())
            return;
        world().uploads().clear();
    }
    void TearDown() override
    {
        // Whatever a request wrote into the transfer folders leaves with it (the
        // handler removes its files as it returns, just after answering).
        const fs::path downloads = world().bin() / ".." / "data" / "downloads";
        // Scans anew on each call, so it can be polled. The overload with an error code gives an
        // empty range for a folder that does not exist, which therefore counts as clean instead of
        // throwing.
        const auto leftBehind = [&] {
            std::vector<fs::path> files;
            std::error_code error;
            for (const char* kind : {"extensions", "inboundrules", "outboundrules", "providers", "blacklists", "billing"})
                for (const auto& entry : fs::directory_iterator(downloads / kind, error))
                    files.push_back(entry.path());
            return files;
        };
        EXPECT_TRUE(eventually([&] { return leftBehind().empty(); }));
        // The second scan is there to name each file that stayed, since the wait above only
        // reports that something did.
        for (const auto& file : leftBehind())
            ADD_FAILURE() << "left behind: " << file;
    }

    static HttpReply exportTo(const std::string& token, const std::string& type,
                              const std::string& path = "/upload/csv")
    {
        return post("/api/export",
                    withToken(token, R"("export_url_path":")" + path + R"(","export_type":")" + type + "\""));
    }
    /// The file of the last upload, taken out of its multipart form.
    static std::string lastUploadedFile(const std::string& token)
    {
        // Failures come back as marker texts in angle brackets instead of stopping the test, so
        // the caller's comparison fails and shows the marker.
        const auto uploads = world().uploads().uploads();
        if (uploads.empty())
            return "<no upload>";
        const auto& upload = uploads.back();
        EXPECT_EQ(upload.authorization, "Bearer " + token);
        EXPECT_EQ(upload.target.find("access_token"), std::string::npos) << "no token in the query";
        // The file starts after the blank line that ends the part's headers and stops at the last
        // line break followed by two dashes, which opens the closing boundary. Searching from the
        // back matters because the CSV has line breaks of its own. With the blank line at 100 and
        // the boundary at 107, the file is the 3 bytes from 104. This relies on the file being the
        // last part of the form.
        const auto part = upload.body.find("name=\"file\"");
        const auto start = upload.body.find("\r\n\r\n", part);
        const auto end = upload.body.rfind("\r\n--");
        if (part == std::string::npos || start == std::string::npos || end == std::string::npos || end < start)
            return "<no file part>";
        return upload.body.substr(start + 4, end - start - 4);
    }
    /// Exports `type` of the token's tenant; the file the web server received.
    static std::string exported(const std::string& token, const std::string& type)
    {
        const auto reply = exportTo(token, type);
        EXPECT_EQ(reply.status, 200) << type << ": " << reply.body;
        const auto uploads = world().uploads().uploads();
        // The path handed to the caller must be the one the upload server answered with, not the
        // one the export was sent to.
        EXPECT_EQ(reply.body, R"({"path":")" + (uploads.empty() ? "" : uploads.back().answeredPath) + "\"}");
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
        return lastUploadedFile(token);
    }

    // The values are chosen to strain the CSV format, with commas, quotes and a line break inside
    // fields. Its ASSERTs leave only this function, so the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE.
    static void fillTenant(const std::string& tenant)
    {
        auto& dao = world().dao();
        ProviderRecord trunk;
        // The id starts with the tenant's name, so swapping the names in an exported file also
        // gives the trunk, and the rules that refer to it, an id of the other tenant.
        trunk.id = tenant + "-trunk";
        trunk.name = "Main_Carrier";
        trunk.hostName = "sip.example.org";
        trunk.port = 5060;
        trunk.authId = "acc";
        // These rows bypass the routes, so the test does the encryption itself; the second
        // tenant's "Ext-Pw-101" check depends on the same being done for extensions.
        trunk.password = world().encryptStored("Trunk-Pw-1");
        trunk.country = "DE";
        trunk.brand = "Brand, \"B\"";
        trunk.inboundParams[0] = "From, user";
        trunk.outboundParams[4] = {"custom_field", "x,y"};
        ASSERT_EQ(dao.createProvider(tenant, trunk), DaoResult::Ok);
        for (const char* number : {"101", "102"}) {
            ExtensionRecord e;
            e.number = number;
            e.password = world().encryptStored(std::string("Ext-Pw-") + number);
            e.accessPassword = world().encryptStored(std::string("Web-Pw-") + number);
            e.profile.firstName = "O'Neil, Jr";
            e.profile.description = "line one\nline \"two\", end";
            ASSERT_EQ(dao.createExtension(tenant, e), DaoResult::Ok);
        }
        InboundRuleRecord in;
        in.name = "rule_one";
        in.type = 1;
        in.numberMask = "555*";
        // Both rules name the trunk by its id, which is why the trunk is created first.
        in.providers = trunk.id;
        in.officeHoursAction = 2;
        in.officeHoursValue = "101";
        in.outsideHoursAction = 7;
        in.outsideHoursValue = "+1,2";
        ASSERT_EQ(dao.createInboundRule(tenant, in), DaoResult::Ok);
        OutboundRuleRecord out;
        out.name = "out_1";
        out.numberPrefix = "00";
        out.routeProvider1 = trunk.id;
        out.extGroups = "__DEFAULT_EXTENSION_GROUP__";
        ASSERT_EQ(dao.createOutboundRule(tenant, out), DaoResult::Ok);
        ASSERT_EQ(dao.createBlacklist(tenant, {"5550100", "Spam, \"robo\" caller"}), DaoResult::Ok);
        ASSERT_EQ(dao.createTariff(tenant, {"0044", "UK, mobile", 0.1, 0.25}), DaoResult::Ok);
    }
};

TEST_F(CsvTransferRoutes, everyKindRoundTripsIntoAnotherTenant)
{
    std::string from;
    std::string to;
    const auto fromToken = newTenant(from);
    const auto toToken = newTenant(to);
    ASSERT_NO_FATAL_FAILURE(fillTenant(from));

    std::map<std::string, std::string> files;
    for (const char* kind : kKinds) {
        files[kind] = exported(fromToken, kind);
        // Two line ends mean the header and at least one row; an export that lost its rows would
        // otherwise compare equal to itself later on.
        EXPECT_GE(std::count(files[kind].begin(), files[kind].end(), '\n'), 2) << kind << ":\n" << files[kind];
    }
    // A comma inside a value is quoted, never written as "$$".
    EXPECT_NE(files["BLACK_LIST"].find("\"Spam, \"\"robo\"\" caller\""), std::string::npos) << files["BLACK_LIST"];

    // Drops what was recorded while the tenants were set up, so the counts below belong to the
    // imports alone.
    pbx().clear();
    // The order of kKinds matters here: the trunk has to be in the target tenant before the rules
    // that name it are imported, since a rule naming a trunk the tenant does not own is refused.
    for (const char* kind : kKinds) {
        const auto reply = importFile(toToken, kind, replaceAll(files[kind], from, to));
        EXPECT_EQ(reply.status, 200) << kind << ": " << reply.body;
    }
    // Runs after all the imports, so it compares the final state: text equal to the rewritten
    // first export means that no field was lost, reordered or requoted on the way in or out.
    for (const char* kind : kKinds)
        EXPECT_EQ(exported(toToken, kind), replaceAll(files[kind], from, to)) << kind;

    EXPECT_EQ(counter(to, &PrivateUsage::extensions), 2U);
    EXPECT_EQ(counter(to, &PrivateUsage::providers), 1U);
    EXPECT_EQ(counter(to, &PrivateUsage::inboundRules), 1U);
    EXPECT_EQ(counter(to, &PrivateUsage::outboundRules), 1U);
    EXPECT_EQ(counter(to, &PrivateUsage::blacklist), 1U);
    EXPECT_EQ(counter(to, &PrivateUsage::tariffs), 1U);
    // Waits until both messages have been recorded before the loop reads them; a missing one would
    // otherwise let the loop pass without checking anything.
    ASSERT_TRUE(eventually([] { return pbx().count("ProvidersImport") == 1 && pbx().count("BillingImport") == 1; }));
    for (const auto& r : pbx().received()) {
        if (r.method == "ProvidersImport") {
            pbxserver::ProvidersImportReq m;
            ASSERT_TRUE(m.ParseFromString(r.bytes));
            EXPECT_EQ(m.tenantid(), to);
        } else if (r.method == "BillingImport") {
            pbxserver::BillingImportReq m;
            ASSERT_TRUE(m.ParseFromString(r.bytes));
            EXPECT_EQ(m.tenantid(), to);
        }
    }
    ExtensionRecord ext;
    ASSERT_EQ(world().dao().getExtension(to, "101", ext), DaoResult::Ok);
    // The line break and the quotes have survived one export and one import, and the password
    // still decrypts to its clear text under the new tenant.
    EXPECT_EQ(ext.profile.description, "line one\nline \"two\", end");
    EXPECT_EQ(world().decryptStored(ext.password), "Ext-Pw-101");
}

TEST_F(CsvTransferRoutes, extensionLimitCountsTheRowsAndClearPasswordsAreEncrypted)
{
    std::string tenant;
    // The limit of 10 with 8 extensions stored beforehand leaves room for exactly two, which the
    // files below overstep by one and then meet. The process id in the name keeps runs against the
    // same database apart.
    const auto token = createTenant(tenant = "cdlim" + std::to_string(::getpid()), "Tenant-Pw-77",
                                    R"("capability":{"max_extensions":10,"max_concurrent_calls":20,"max_ring_groups":5,)"
                                    R"("max_virtual_receptionists":5,"max_call_queues":5,"max_conference_rooms":5})");
    for (int i = 0; i < 8; ++i) {
        ExtensionRecord e;
        e.number = std::to_string(200 + i);
        ASSERT_EQ(world().dao().createExtension(tenant, e), DaoResult::Ok);
    }
    // The first line is skipped as a header whatever it says: this text names no full column list,
    // and other tests import successfully with the bare word "header".
    const std::string header = "ext_id,password,...\r\n";
    // A quoted line break inside a row is no extra row: three records, not four lines.
    std::string third = extensionRow("303", "x");
    // "Web-x," is 6 characters long, so the quoted text lands at the start of the fourth column,
    // which extensionRow() leaves empty.
    third.insert(third.find("Web-x,") + 6, "\"two\nlines\"");
    const std::string three = header + extensionRow("301", "Clear-Pw-301") + "\r\n" + extensionRow("302", "x") +
                              "\r\n" + third + "\r\n";
    // 8 stored and 3 new make 11, over the limit of 10. The file is refused as a whole, so not
    // even the two rows that would have fitted are stored.
    expectRefusal(importFile(token, "EXTENSION", three), RestError::UsageLimitExceeded);
    EXPECT_EQ(counter(tenant, &PrivateUsage::extensions), 8U);
    ExtensionRecord none;
    EXPECT_NE(world().dao().getExtension(tenant, "301", none), DaoResult::Ok) << "nothing stored";

    const std::string two = header + extensionRow("301", "Clear-Pw-301") + "\r\n" + extensionRow("302", "x") + "\r\n";
    // 8 and 2 make exactly 10, so reaching the limit is allowed and only passing it is refused.
    const auto reply = importFile(token, "EXTENSION", two);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(counter(tenant, &PrivateUsage::extensions), 10U);
    ExtensionRecord stored;
    ASSERT_EQ(world().dao().getExtension(tenant, "301", stored), DaoResult::Ok);
    // Two checks are needed: the stored value differs from the clear one, and it decrypts back to
    // it, so it is neither clear nor damaged.
    EXPECT_NE(stored.password, "Clear-Pw-301") << "stored encrypted";
    EXPECT_EQ(world().decryptStored(stored.password), "Clear-Pw-301");
    EXPECT_EQ(world().decryptStored(stored.accessPassword), "Web-Clear-Pw-301");

    // Only a header: nothing stored, nothing counted, success.
    ASSERT_EQ(importFile(token, "EXTENSION", header).status, 200);
    // The tenant is full by now, so this also shows that a file adding no rows passes the limit
    // check.
    EXPECT_EQ(counter(tenant, &PrivateUsage::extensions), 10U);
}

TEST_F(CsvTransferRoutes, tenThousandExtensionsAreAnsweredWithTheRealResult)
{
    // Long enough to outlast the gateway's session time-out on a busy machine:
    // the answer is the import's own, never a 504 while the rows go on being stored.
    std::string tenant;
    const auto token = createTenant(tenant = "cdbig" + std::to_string(::getpid()), "Tenant-Pw-77",
                                    R"("capability":{"max_extensions":20000,"max_concurrent_calls":20,)"
                                    R"("max_ring_groups":5,"max_virtual_receptionists":5,"max_call_queues":5,)"
                                    R"("max_conference_rooms":5})");
    // Stays well below the tenant's limit of 20000, so a refusal could not come from the limit.
    constexpr int kRows = 10000;
    std::string file = "ext_id,password,...\r\n";
    for (int i = 0; i < kRows; ++i)
        file += extensionRow(std::to_string(20000 + i), "Pw-" + std::to_string(i)) + "\r\n";
    const std::string name = "import-big.csv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the gateway is asked to fetch it. Binary mode keeps the line ends as written.
    std::ofstream(world().webRoot() / name, std::ios::binary) << file;
    const std::string body = withToken(token, R"("download_url_path":"/)" + name + R"(","import_type":"EXTENSION")");
    // The request is sent by hand because the test needs to set its own, much longer wait for the
    // reply.
    TestHttpClient client(world().httpPort());
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(client.send("POST /api/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    bool timedOut = false;
    const HttpReply reply = client.readReply(std::chrono::minutes(5), &timedOut);
    // Checked before the status, so a reply that never came is reported as such and not as a wrong
    // status.
    ASSERT_FALSE(timedOut);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(counter(tenant, &PrivateUsage::extensions), static_cast<std::uint32_t>(kRows));
    // The first and the last row stand for the rest: 20000 must hold "Pw-0" and 29999 must hold
    // "Pw-9999", so a file cut short or rows shifted against each other would show.
    for (const int number : {20000, 20000 + kRows - 1}) {
        ExtensionRecord stored;
        ASSERT_EQ(world().dao().getExtension(tenant, std::to_string(number), stored), DaoResult::Ok) << number;
        EXPECT_EQ(world().decryptStored(stored.password), "Pw-" + std::to_string(number - 20000));
    }
}

// The import checks the limit and stores its rows under the lock extension create takes:
// a create arriving while the rows are being stored waits and is then refused.
TEST_F(CsvTransferRoutes, extensionCreateDuringAnImportKeepsTheLimit)
{
    // Serves as the number of rows and as the tenant's limit, so the import alone fills the tenant
    // and any further extension is one too many.
    constexpr int kRows = 3;
    std::string tenant;
    const auto token = createTenant(tenant = "cdrace" + std::to_string(::getpid()), "Tenant-Pw-77",
                                    R"("capability":{"max_extensions":)" + std::to_string(kRows) +
                                        R"(,"max_concurrent_calls":20,"max_ring_groups":5,)"
                                        R"("max_virtual_receptionists":5,"max_call_queues":5,)"
                                        R"("max_conference_rooms":5})");
    std::string file = "ext_id,password,...\r\n";
    for (int i = 0; i < kRows; ++i)
        file += extensionRow(std::to_string(400 + i), "Pw-" + std::to_string(i)) + "\r\n";
    const std::string name = "import-race.csv";
    std::ofstream(world().webRoot() / name, std::ios::binary) << file;
    // Both requests wait on the table lock below: a deadline of their own.
    const auto send = [](const std::string& path, const std::string& body) {
        // A client per call, since the two requests run on different threads at the same time.
        TestHttpClient client(world().httpPort());
        EXPECT_TRUE(client.connected()) << client.error();
        (void)client.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        bool timedOut = false;
        const HttpReply reply = client.readReply(std::chrono::minutes(2), &timedOut);
        EXPECT_FALSE(timedOut) << path;
        return reply;
    };
    // Declared before the lock, so that on an early return the lock goes first.
    std::future<HttpReply> import;
    // The destructor of a future from std::async blocks until its task has ended. Locals are
    // destroyed in reverse order, so the lock is released before these wait for requests that it
    // was holding up; the other way round the test would hang until the requests time out.
    std::future<HttpReply> create;
    // Every extension write waits while the test holds the number directory: the import
    // stops with its limit check behind it and its rows not yet counted.
    pqxx::connection holder(world().connectionString());
    pqxx::work hold(holder);
    // SHARE mode conflicts with the lock that INSERT, UPDATE and DELETE take on a table but not
    // with plain reads, so the import can still do its checks and stops only at its writes.
    hold.exec("LOCK TABLE dn_ext IN SHARE MODE");
    // A connection of its own, because the first one is busy with the open transaction that holds
    // the lock.
    pqxx::connection watcher(world().connectionString());
    const auto waiting = [&](const char* query) {
        // Without a surrounding transaction each poll gets a fresh view; PostgreSQL keeps
        // returning the first snapshot of pg_stat_activity while a transaction lasts.
        pqxx::nontransaction tx(watcher);
        // Counts the sessions of this database that wait for a lock and whose statement matches
        // the pattern. The pattern is pasted into the SQL unescaped, so it must stay a plain
        // literal from this test.
        return tx.exec(std::string("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                   "AND wait_event_type = 'Lock' AND query ILIKE '") + query + "'")[0][0].as<int>();
    };
    import = std::async(std::launch::async, [&] {
        return send("/api/import",
                    withToken(token, R"("download_url_path":"/)" + name + R"(","import_type":"EXTENSION")"));
    });
    // The import's statement that moves its rows into the view (the activity text is cut
    // after 1 kB, so only its start is matched).
    ASSERT_TRUE(eventually([&] { return waiting("INSERT INTO extension(%") == 1; }, std::chrono::minutes(1)))
        << "the import never reached its rows";
    // Started only once the import is known to be stopped, so the order of the two is fixed.
    // Number 101 is not among the file's 400 to 402, so a refusal must come from the limit and not
    // from a clash of numbers.
    create = std::async(std::launch::async, [&] {
        return send("/api/extensions/create",
                    withToken(token, R"("extension_number":"101","password":"Sip-Pw-101")"));
    });
    // A create that passed the limit waits on the table beside the import; one held back
    // by the import's lock waits in the gateway, out of sight: this wait then runs out.
    (void)eventually([&] { return waiting("%") >= 2; }, std::chrono::seconds(3));
    // Ends the transaction and with it the table lock. It has to come before the get() below,
    // which would otherwise wait for an import that cannot move.
    hold.abort();

    const HttpReply imported = import.get();
    ASSERT_EQ(imported.status, 200) << imported.body;
    expectRefusal(create.get(), RestError::UsageLimitExceeded);
    EXPECT_EQ(counter(tenant, &PrivateUsage::extensions), static_cast<std::uint32_t>(kRows));
    ExtensionRecord none;
    // The counter could be right while a row slipped in, so the refused extension is looked up as
    // well.
    EXPECT_NE(world().dao().getExtension(tenant, "101", none), DaoResult::Ok);
}

struct BadImport {
    const char* label;
    // Sent as the import type exactly as written, which lets one row try a kind in lower case.
    const char* kind;
    std::string rows; ///< "$T" is the tenant, "$O" another tenant
    RestError error;
};

std::ostream& operator<<(std::ostream& os, const BadImport& c)
{
    return os << c.label;
}

class CsvBadImport : public CsvTransferRoutes, public ::testing::WithParamInterface<BadImport> {};

// The first row is good, the second bad: nothing of the file is stored.
TEST_P(CsvBadImport, storesNothing)
{
    const auto& c = GetParam();
    // Every row: the same two tenants (a pair per row cost most of the table's time),
    // each with a trunk, the first with extension 150; no row may add to them.
    static std::string tenant;
    static std::string other;
    static std::string token;
    // The token doubles as the sign that the set-up is complete and is assigned last. If an ASSERT
    // fails halfway, it stays empty and the next row starts over with new tenants instead of using
    // half-made ones.
    if (token.empty()) {
        std::string made;
        std::string madeOther;
        const auto madeToken = newTenant(made);
        (void)newTenant(madeOther);
        ProviderRecord own;
        // The rows refer to these ids as "$T-own" and "$O-theirs", so the suffixes here and in the
        // table have to match.
        own.id = made + "-own";
        own.name = "own";
        own.hostName = "a.example.org";
        own.port = 5060;
        own.authId = "a";
        own.password = world().encryptStored("p");
        own.country = "DE";
        own.brand = "b";
        ASSERT_EQ(world().dao().createProvider(made, own), DaoResult::Ok);
        ProviderRecord theirs = own;
        theirs.id = madeOther + "-theirs";
        ASSERT_EQ(world().dao().createProvider(madeOther, theirs), DaoResult::Ok);
        ExtensionRecord existing;
        // Gives the row "extensionStoredAlready" a number to collide with.
        existing.number = "150";
        ASSERT_EQ(world().dao().createExtension(made, existing), DaoResult::Ok);
        ASSERT_FALSE(madeToken.empty());
        tenant = made;
        other = madeOther;
        token = madeToken;
    }
    // Taken per row, as the tenant already has a trunk and an extension; the other kinds start
    // empty and are compared with zero below.
    PrivateUsage before;
    ASSERT_EQ(world().dao().getPrivateUsage(tenant, before), DaoResult::Ok);

    const std::string rows = replaceAll(replaceAll(c.rows, "$T", tenant), "$O", other);
    expectRefusal(importFile(token, c.kind, "header\r\n" + rows + "\r\n"), c.error);

    PrivateUsage after;
    ASSERT_EQ(world().dao().getPrivateUsage(tenant, after), DaoResult::Ok);
    EXPECT_EQ(after.extensions, before.extensions);
    EXPECT_EQ(after.providers, before.providers);
    EXPECT_EQ(after.inboundRules, 0U);
    EXPECT_EQ(after.outboundRules, 0U);
    EXPECT_EQ(after.blacklist, 0U);
    EXPECT_EQ(after.tariffs, 0U);
    EXPECT_TRUE(storedRates(tenant).empty());
    EXPECT_TRUE(storedBlacklist(tenant).empty());
    ExtensionRecord first;
    // Number 100 is the good first row of the extension files, so finding it would mean that the
    // rows before the bad one were kept.
    EXPECT_NE(world().dao().getExtension(tenant, "100", first), DaoResult::Ok);
    // A refused import must not announce itself to the PBX either.
    EXPECT_EQ(pbx().count("ProvidersImport") + pbx().count("BillingImport"), 0);
}

const std::string kGoodExtension = extensionRow("100", "Pw-100");
// The last five columns are the header-rule lists, empty here. trunkWithRules() below repeats this
// layout with lists of its own and derives id and host from the name, so its row differs from this
// one in all three.
const std::string kTrunkRow = "$T-new,New_1,auth,h.example.org,5060,60,pw,1,,0,DE,b,,t,f,f,\"\",\"\",\"\",\"\",\"\"";

/// A second trunk of the tenant with the given header-rule lists (in_variables to out_custom_values).
std::string trunkWithRules(const std::string& name, const std::string& lists)
{
    return "$T-" + name + "," + name + ",auth," + name + ".example.org,5060,60,pw,1,,0,DE,b,,t,f,f," + lists;
}

// Where the file has two rows, the second carries the fault its label names. A number that is
// stored already is the one case expecting a database error; the rest fail as bad parameters. The
// port case uses 65536, one above the highest TCP port, by turning ",1,,0,DE," into
// ",1,o.example.org,65536,DE,". The last entry has a single good row, so only the spelling of its
// kind can be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Rows, CsvBadImport,
    ::testing::Values(
        BadImport{"extensionPattern", "EXTENSION", kGoodExtension + "\r\n" + extensionRow("1-01", "p"),
                  RestError::ParameterIncorrect},
        BadImport{"extensionOfficeHours", "EXTENSION", kGoodExtension + "\r\n" + extensionRow("101", "p", "25:00"),
                  RestError::ParameterIncorrect},
        BadImport{"extensionStoredAlready", "EXTENSION", kGoodExtension + "\r\n" + extensionRow("150", "p"),
                  RestError::DatabaseError},
        BadImport{"inboundType", "INBOUND_RULE", "r_1,t,1,5*,$T-own,1,2,100\r\nr_2,t,3,6*,$T-own,1,2,100",
                  RestError::ParameterIncorrect},
        BadImport{"inboundMask", "INBOUND_RULE", "r_1,t,1,5*,$T-own,1,2,100\r\nr_2,t,1,5*-6,$T-own,1,2,100",
                  RestError::ParameterIncorrect},
        BadImport{"inboundOthersTrunk", "INBOUND_RULE", "r_1,t,1,5*,$T-own,1,2,100\r\nr_2,t,1,6*,$O-theirs,1,2,100",
                  RestError::ParameterIncorrect},
        BadImport{"outboundOthersTrunk", "OUTBOUND_RULE",
                  "o_1,t,00,0,,$T-own,0,,,,,,,,\r\no_2,t,00,0,,$O-theirs,0,,,,,,,,", RestError::ParameterIncorrect},
        BadImport{"providerGlobalFromTenant", "PROVIDER",
                  kTrunkRow + "\r\n" + replaceAll(replaceAll(kTrunkRow, "New_1", "New_2"), ",t,f,f,", ",t,f,t,"),
                  RestError::ParameterIncorrect},
        BadImport{"providerInboundSlotOutOfRange", "PROVIDER",
                  kTrunkRow + "\r\n" + trunkWithRules("New_2", R"(7,From,"","","")"), RestError::ParameterIncorrect},
        BadImport{"providerOutboundSlotTwice", "PROVIDER",
                  kTrunkRow + "\r\n" + trunkWithRules("New_2", R"("","",9;9,caller_num;called_num,;)"),
                  RestError::ParameterIncorrect},
        BadImport{"providerRuleListsOfDifferentLengths", "PROVIDER",
                  kTrunkRow + "\r\n" + trunkWithRules("New_2", R"("","",9;11,caller_num,;)"),
                  RestError::ParameterIncorrect},
        BadImport{"providerHostSlotWithoutAHost", "PROVIDER",
                  kTrunkRow + "\r\n" + trunkWithRules("New_2", R"("","",10,custom_field,"bad host!")"),
                  RestError::ParameterIncorrect},
        BadImport{"providerOutboundServerPortAboveTcp", "PROVIDER",
                  kTrunkRow + "\r\n" +
                      replaceAll(trunkWithRules("New_2", R"("","","","","")"), ",1,,0,DE,", ",1,o.example.org,65536,DE,"),
                  RestError::ParameterIncorrect},
        BadImport{"blacklistPlus", "BLACK_LIST", "5550100,a\r\n+4930,b", RestError::ParameterIncorrect},
        BadImport{"ratePrefix", "BILLING", "0044,UK,0.1,0.2\r\n+44,UK,0.1,0.2", RestError::ParameterIncorrect},
        BadImport{"rateNotANumber", "BILLING", "0044,UK,0.1,0.2\r\n0045,UK,abc,0.2", RestError::ParameterIncorrect},
        BadImport{"kindInLowerCase", "extension", kGoodExtension, RestError::ParameterIncorrect}),
    [](const auto& info) { return std::string(info.param.label); });

// Describes one kind for the race through plain function pointers, which the captureless lambdas
// of the table convert to. A new kind needs its CSV line, its create members, a lookup and the
// usage counter it raises.
struct RacedCreate {
    const char* label;
    const char* kind;
    std::string (*row)(const std::string& number);
    const char* route;
    std::string (*members)(const std::string& number);
    bool (*stored)(Persistence& db, const std::string& tenant, const std::string& number);
    // A pointer to member, so the same test body can read whichever counter belongs to the kind.
    std::uint32_t PrivateUsage::*counter;
};

std::ostream& operator<<(std::ostream& os, const RacedCreate& c)
{
    return os << c.label;
}

class CsvImportRace : public CsvTransferRoutes, public ::testing::WithParamInterface<RacedCreate> {};

// A file imported while the same number is created through its route: one of the two
// stores it, the other is refused with an error object, and the counter follows the rows.
TEST_P(CsvImportRace, importCrossesACreateOfTheSameNumber)
{
    const auto& c = GetParam();
    std::string tenant;
    const auto token = newTenant(tenant);
    constexpr int kRounds = 6;
    constexpr int kRows = 4;
    int importsStored = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Each round has numbers of its own: round 2 uses 620 to 623, so the result of one round
        // cannot cause a clash in another.
        std::string file = "header\r\n";
        for (int i = 0; i < kRows; ++i)
            file += c.row(std::to_string(600 + round * 10 + i)) + "\r\n";
        // The contested number is the file's last row, 623 in round 2. When the import loses, the
        // rows ahead of it may have been handled already and must not remain.
        const std::string raced = std::to_string(600 + round * 10 + kRows - 1);
        HttpReply created;
        // The thread writes the reply that the main thread reads only after join(), so the two
        // accesses cannot overlap.
        std::thread creator([&] { created = post(c.route, withToken(token, c.members(raced))); });
        const HttpReply imported = importFile(token, c.kind, file);
        creator.join();

        // The cast gives both list elements the same pointer type, without which the loop's list
        // could not be deduced.
        for (const HttpReply* reply : {&imported, static_cast<const HttpReply*>(&created)}) {
            if (reply->status == 200)
                continue;
            // Which error the loser gets depends on where the two requests met, so only its status
            // and the form of the error object are fixed.
            EXPECT_EQ(reply->status, 400) << reply->body;
            const auto error = parse(*reply);
            EXPECT_TRUE(error.IsObject() && error.HasMember("err_code") && error["err_code"].IsString() &&
                        error.HasMember("msg") && error["msg"].IsString())
                << reply->body;
        }
        // Comparing the two outcomes for inequality demands exactly one winner: both succeeding
        // fails as much as both being refused.
        EXPECT_NE(imported.status == 200, created.status == 200)
            << "round " << round << ": import " << imported.body << ", create " << created.body;
        EXPECT_TRUE(c.stored(database(), tenant, raced)) << "round " << round;
        importsStored += imported.status == 200 ? 1 : 0;
    }
    std::uint32_t rows = 0;
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kRows; ++i)
            rows += c.stored(database(), tenant, std::to_string(600 + round * 10 + i)) ? 1 : 0;
    // A winning import leaves 4 rows, a losing one only the single row of the create. With 4 of
    // the 6 rounds won by the import, that is 4 * 4 + 2 = 18.
    EXPECT_EQ(rows, static_cast<std::uint32_t>(importsStored * kRows + (kRounds - importsStored)));
    // The counter is compared with the rows actually found, so a refused import that was counted,
    // or a create counted twice, shows up here.
    EXPECT_EQ(counter(tenant, c.counter), rows);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CsvImportRace,
    ::testing::Values(
        RacedCreate{"blacklist", "BLACK_LIST", [](const std::string& n) { return n + ",raced"; },
                    "/api/number_blacklist/create",
                    [](const std::string& n) { return R"("black_number":")" + n + "\""; },
                    [](Persistence& db, const std::string& tenant, const std::string& n) {
                        BlacklistRecord entry;
                        return db.retrieveBlacklist(tenant, n, entry) == PersistenceResult::Ok;
                    },
                    &PrivateUsage::blacklist},
        RacedCreate{"extension", "EXTENSION", [](const std::string& n) { return extensionRow(n, "Pw-" + n); },
                    "/api/extensions/create",
                    [](const std::string& n) {
                        // Both passwords are given in the request, as the imported row also fills
                        // both columns.
                        return R"("extension_number":")" + n + R"(","password":"Sip-Pw-1","web_access_password":"Web-Pw-1")";
                    },
                    [](Persistence& db, const std::string& tenant, const std::string& n) {
                        ExtensionRecord e;
                        return db.retrieveExtension(tenant, n, e) == PersistenceResult::Ok;
                    },
                    &PrivateUsage::extensions}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CsvTransferRoutes, refusesWhatItCannotTransfer)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    // A file without even a header is refused, unlike a file with only a header, which imports
    // nothing and succeeds.
    expectRefusal(importFile(token, "BLACK_LIST", ""), RestError::ParameterIncorrect);
    // A file that cannot be fetched is an internal error, while a request that does not name one
    // is a parameter error, as the check after next shows.
    expectRefusal(post("/api/import", withToken(token, R"("download_url_path":"/absent.csv","import_type":"BILLING")")),
                  RestError::InternalError);
    expectRefusal(importFile(std::string(32, 'A'), "BLACK_LIST", "h\r\n555,x\r\n"), RestError::InvalidToken);
    expectRefusal(post("/api/import", withToken(token, R"("import_type":"BILLING")")), RestError::ParameterIncorrect);

    expectRefusal(exportTo(token, "BLACK_LIST", "/upload/empty-path"), RestError::InternalError);
    // An empty upload path is reported like a failed upload, not like a bad parameter.
    expectRefusal(exportTo(token, "BLACK_LIST", ""), RestError::InternalError);
    expectRefusal(exportTo(token, "BLACK_LIST", "/upload/nowhere"), RestError::InternalError);
    // Kinds are matched with their case, for exports as for imports.
    expectRefusal(exportTo(token, "black_list"), RestError::ParameterIncorrect);
    expectRefusal(exportTo(extensionToken(), "BLACK_LIST"), RestError::InvalidToken);
    // Has to stand before the export below, which records an upload of its own.
    EXPECT_TRUE(world().uploads().uploads().empty());

    // A tenant without rows exports the header alone.
    EXPECT_EQ(exported(token, "BILLING"), "prefix,description,rate_in,rate_out\r\n");
}

} // namespace
} // namespace Vantrel::e2e
