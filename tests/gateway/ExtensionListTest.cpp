// The extension list and search: the PBX's rows with their live state while it
// answers; the database's rows, all "OFFLINE", when it fails or passes its
// deadline; paging in text order; the phones list.

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"

#include <rapidjson/document.h>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

// The tests call the extension list, search and phones routes while steering the PBX's side: its
// answer can be scripted, made to fail or delayed. Most expected replies are compared as whole
// bodies, and sort_by gives the source away: empty from the scripted PBX, "DEFAULT" from the
// database. A test that needs the PBX to be asked must first call waitPbxReached, because before
// the gateway sees a connection it answers from the database and the test would prove nothing.
// Rows from addExtensions follow a fixed pattern, from which the expected database bodies are
// built.
class ExtensionLists : public GatewayTest {
protected:
    // Scripts belong to the shared world and not to the fixture, so they have to be dropped before
    // the next test.
    void TearDown() override
    {
        world().pbx.recording.clearScripts();
    }

    // Adds the numbers first to first + count - 1, so (100, 2) gives 100 and 101. First name and
    // e-mail are derived from the number and the last name is left empty; the expected bodies
    // depend on this pattern.
    static void addExtensions(const std::string& tenant, int first, int count)
    {
        for (int i = 0; i < count; ++i) {
            ExtensionRecord e;
            e.number = std::to_string(first + i);
            e.profile.firstName = "F" + e.number;
            e.profile.email = e.number + "@example.test";
            ASSERT_EQ(world().dao().createExtension(tenant, e), DaoResult::Ok) << e.number;
        }
    }

    /// Waits until the gateway's PBX client counts the PBX as connected (it
    /// learns so from its keep-alive Ping): until a route call reaches the PBX.
    static void waitPbxReached(const std::string& token)
    {
        // Taken before polling, so calls recorded for earlier tests do not count as a connection.
        const int before = world().pbx.recording.count("ExtensionList");
        ASSERT_TRUE(eventually([&] {
            (void)get("/api/extensions/list?access_token=" + token + "&pagination=1");
            // Each try sends a real list request, and the gateway answers it from the database
            // until it is connected. The count may have grown by the time this returns, so tests
            // that count calls take their own reading afterwards.
            return world().pbx.recording.count("ExtensionList") > before;
        }, 60s)) << "the gateway never reached the PBX";
    }

    // Parsing copies the strings, so a temporary reply may be passed in. A body that is not an
    // object is reported, yet the document is still handed back.
    static rapidjson::Document parse(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
        return doc;
    }
};

TEST_F(ExtensionLists, pbxRowsWithTheirStateWhileThePbxAnswers)
{
    // Despite the name, this holds the tenant's token; the DAO calls use the tenant's name
    // instead.
    const std::string tenant = createTenant("listonline", "List-Online-Pw1");
    addExtensions("listonline", 100, 2);
    pbxserver::ExtensionListRep scripted;
    scripted.set_pagination(1);
    scripted.set_pagesize(100);
    scripted.set_page_count(1);
    auto* row = scripted.add_extensions();
    row->set_extension_number("100");
    row->set_first_name("F100");
    row->set_status("ONLINE");
    row->set_user_agent("Phone/1.0");
    // The first name is left unset although the database has "F101" for this number. The empty
    // first_name expected below therefore shows that PBX rows are not filled up from the database.
    row = scripted.add_extensions();
    row->set_extension_number("101");
    row->set_status("OFFLINE");
    world().pbx.recording.script("ExtensionList", scripted);
    waitPbxReached(tenant);

    const auto reply = get("/api/extensions/list?access_token=" + tenant + "&pagination=1&pagesize=0");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Fields the script did not set are written as empty strings and not left out, and count is
    // the number of rows on this page.
    EXPECT_EQ(reply.body, R"({"page_count":1,"pagination":1,"pagesize":100,"sort_by":"","count":2,"extensions":[)"
                          R"({"extension_number":"100","first_name":"F100","last_name":"","email":"","status":"ONLINE",)"
                          R"("user_agent":"Phone/1.0","phone_mac_address":"","phone_model":""},)"
                          R"({"extension_number":"101","first_name":"","last_name":"","email":"","status":"OFFLINE",)"
                          R"("user_agent":"","phone_mac_address":"","phone_model":""}]})");
    pbxserver::ExtensionListReq asked;
    ASSERT_TRUE(world().pbx.recording.last("ExtensionList", asked));
    EXPECT_EQ(asked.tenantid(), "listonline");
    // The request said 0, so the gateway replaces it with 100 before it asks the PBX.
    EXPECT_EQ(asked.pagesize(), 100u);
}

// A refusing PBX and one past its deadline both give the database's view.
TEST_F(ExtensionLists, databaseRowsWhenThePbxFailsOrIsLate)
{
    const std::string tenant = createTenant("listoffline", "List-Offline-Pw1");
    addExtensions("listoffline", 100, 3);
    // One expected body serves the three failures below: a client cannot tell from the reply which
    // of them happened.
    const std::string expected =
        R"({"count":3,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","page_count":1,"extensions":[)"
        R"({"extension_number":"100","first_name":"F100","last_name":"","email":"100@example.test","status":"OFFLINE",)"
        R"("user_agent":"","phone_mac_address":"","phone_model":""},)"
        R"({"extension_number":"101","first_name":"F101","last_name":"","email":"101@example.test","status":"OFFLINE",)"
        R"("user_agent":"","phone_mac_address":"","phone_model":""},)"
        R"({"extension_number":"102","first_name":"F102","last_name":"","email":"102@example.test","status":"OFFLINE",)"
        R"("user_agent":"","phone_mac_address":"","phone_model":""}]})";

    // Needed before the failures are staged: an unconnected gateway would give the same body
    // without asking the PBX.
    waitPbxReached(tenant);
    pbxserver::ExtensionListRep refused;
    // Here the call gets through but carries a non-zero return code; the next case makes the call
    // itself fail.
    refused.set_retcode(7);
    world().pbx.recording.script("ExtensionList", refused);
    EXPECT_EQ(get("/api/extensions/list?access_token=" + tenant + "&pagination=1").body, expected);

    // The refusal is removed first, so that the failing call alone accounts for the next answer.
    world().pbx.recording.clearScripts();
    world().pbx.recording.setFailing("ExtensionList", true);
    EXPECT_EQ(get("/api/extensions/list?access_token=" + tenant + "&pagination=1").body, expected);
    world().pbx.recording.setFailing("ExtensionList", false);

    world().pbx.recording.delay("ExtensionList", 5s);
    // Read after the earlier requests, so the difference belongs to the delayed call. Exactly one
    // more means that the PBX was asked and that the gateway did not try again after the deadline.
    const int before = world().pbx.recording.count("ExtensionList");
    EXPECT_EQ(get("/api/extensions/list?access_token=" + tenant + "&pagination=1").body, expected);
    EXPECT_EQ(world().pbx.recording.count("ExtensionList"), before + 1) << "the late PBX was asked";
}

// 250 numbers at 100 a page make 3 pages. Page 9 gives the rows of page 3, indexes 200 to 249,
// which are 1200 to 1249, while pagination still repeats the 9 that was asked for.
TEST_F(ExtensionLists, databasePagesInTextOrderAndAPageBeyondTheLastGivesTheLast)
{
    const std::string tenant = createTenant("listpages", "List-Pages-Pw1");
    addExtensions("listpages", 1000, 250);
    // Makes the PBX fail so that the database does the paging.
    world().pbx.recording.setFailing("ExtensionList", true);
    const auto doc = parse(get("/api/extensions/list?access_token=" + tenant + "&pagination=9&pagesize=100"));
    EXPECT_EQ(doc["count"].GetInt(), 50);
    EXPECT_EQ(doc["pagination"].GetInt(), 9);
    EXPECT_EQ(doc["page_count"].GetInt(), 3);
    EXPECT_STREQ(doc["extensions"][0]["extension_number"].GetString(), "1200");
    EXPECT_STREQ(doc["extensions"][49]["extension_number"].GetString(), "1249");

    // Fewer digits but a larger first character: ordered as a number, 99 would come first, and as
    // text it comes last.
    addExtensions("listpages", 99, 1);
    const auto first = parse(get("/api/extensions/list?access_token=" + tenant + "&pagination=1&pagesize=3"));
    // Text order: "1000" < "1001" < "1002" < ... < "99".
    EXPECT_STREQ(first["extensions"][0]["extension_number"].GetString(), "1000");
    // 251 numbers at 3 a page make 84 pages. The first 83 hold 249 rows, so the last page has two:
    // 1249 and 99.
    const auto last = parse(get("/api/extensions/list?access_token=" + tenant + "&pagination=84&pagesize=3"));
    EXPECT_STREQ(last["extensions"][last["count"].GetInt() - 1]["extension_number"].GetString(), "99");
}

// An extension searches for itself with its own token while the PBX answers, then the tenant's
// token is used with the PBX failing. The domain, the extension and the console access must be in
// place, in that order, before the sign-in.
TEST_F(ExtensionLists, searchFindsOneNumberFromThePbxOrTheDatabase)
{
    const std::string tenant = createTenant("listsearch", "List-Search-Pw1");
    {
        // The extension signs in as number@domain, so the tenant gets a domain first. The DAO then
        // reads the row and writes it back with its stored values.
        Persistence db;
        ASSERT_EQ(db.init(world().dbSettings()), 0);
        ASSERT_EQ(db.updateTenantDomain("listsearch", "search.example.test"), PersistenceResult::Ok);
        TenantInfo row;
        row.update_profile = false;
        ASSERT_EQ(world().dao().getTenant("listsearch", row), DaoResult::Ok);
        ASSERT_EQ(world().dao().updateTenant("listsearch", row), DaoResult::Ok);
    }
    ASSERT_EQ(post("/api/extensions/create",
                   withToken(tenant, R"("extension_number":"Desk1","password":"Sip-Pw-1","web_access_password":"Web-Pw-1",)"
                                     R"("profile":{"first_name":"Dee","email":"dee@example.test"})"))
                  .status,
              200);
    // The groups are looked up and not assumed: whichever ones the new extension was put in get
    // console access, without which it could not sign in.
    std::vector<ExtensionGroupSummary> groups;
    ASSERT_EQ(world().dao().listExtensionGroupsOfExtension("listsearch", "Desk1", groups), DaoResult::Ok);
    for (const auto& g : groups) {
        // The values go by position, so this line depends on the order of the record's members.
        // The final true opens the console; the description is written as empty.
        ExtensionGroupRecord group{g.id, g.name, "", g.enableIntercom, g.enableExternal, true};
        ASSERT_EQ(world().dao().updateExtensionGroup("listsearch", g.id, group), DaoResult::Ok);
    }
    const std::string own = tokenOf(signIn("Desk1@search.example.test", "Web-Pw-1"));
    ASSERT_FALSE(own.empty());

    pbxserver::ExtensionSearchRep found;
    found.set_isexist(true);
    found.set_extension_number("Desk1");
    found.set_status("ONLINE");
    found.set_user_agent("Desk/2");
    world().pbx.recording.script("ExtensionSearch", found);
    // The wait goes through the list route, but it is the connection it waits for, and the search
    // needs that too.
    waitPbxReached(tenant);
    // Its own number, in another letter case.
    auto reply = get("/api/extensions/search?access_token=" + own + "&extension_number=DESK1");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Only the live state is looked for. The database path would report "OFFLINE" with an empty
    // user agent, so this text can only have come from the script.
    EXPECT_NE(reply.body.find(R"("status":"ONLINE","user_agent":"Desk/2")"), std::string::npos) << reply.body;
    // No Desk2 exists in this tenant, so the refusal comes from asking for another number and not
    // from what a search would find.
    expectRefusal(get("/api/extensions/search?access_token=" + own + "&extension_number=Desk2"),
                  RestError::PermissionDenied);

    world().pbx.recording.setFailing("ExtensionSearch", true);
    reply = get("/api/extensions/search?access_token=" + tenant + "&extension_number=Desk1");
    EXPECT_EQ(reply.body, R"({"extensions":[{"extension_number":"Desk1","first_name":"Dee","last_name":"",)"
                          R"("email":"dee@example.test","status":"OFFLINE","user_agent":"","phone_mac_address":"",)"
                          R"("phone_model":""}]})");
    // An unknown number is not an error: the reply is the usual object with an empty list.
    EXPECT_EQ(get("/api/extensions/search?access_token=" + tenant + "&extension_number=Nobody").body,
              R"({"extensions":[]})");
}

// The page number and sort_by are repeated as asked, while a page size of 500 is cut to 100. With
// nothing to list, page_count is 0 and not 1.
TEST_F(ExtensionLists, phonesListIsEmptyAndAdmitsAccountsOnly)
{
    const std::string tenant = createTenant("listphones", "List-Phones-Pw1");
    const auto reply = get("/api/phones/list?access_token=" + tenant + "&pagination=2&pagesize=500&sort_by=x");
    EXPECT_EQ(reply.body,
              R"({"count":0,"pagination":2,"pagesize":100,"sort_by":"x","page_count":0,"phones":[],"sessions":[]})");
    // The page number is required here, and leaving it out is a bad parameter even with a good
    // token.
    expectRefusal(get("/api/phones/list?access_token=" + tenant), RestError::ParameterIncorrect);
    expectRefusal(get("/api/phones/list?access_token=0123&pagination=1"), RestError::InvalidToken);
}

/// One page asked of the database path: the query's paging and what the answer holds.
struct PageCase {
    const char* name;
    std::string query;       ///< "&pagination=...&pagesize=..."
    // Sent and answered alike: a page past the last one is repeated unchanged, although the rows
    // come from the last page.
    std::uint32_t pagination;
    std::uint32_t pagesize;  ///< as answered
    // The 250 extensions divided by the answered page size, rounded up: at 7 a page, 35 full pages
    // and one of 5 make 36.
    std::uint32_t pageCount;
    // Counts from 0. Page 17 at 7 a page starts after 16 full pages, at 16 * 7 = 112.
    int firstIndex;          ///< into the tenant's numbers in text order
    int rows;
};

// Lets GoogleTest print the row's name in a failure message.
std::ostream& operator<<(std::ostream& out, const PageCase& c)
{
    return out << c.name;
}

class ExtensionListPages : public ExtensionLists, public ::testing::WithParamInterface<PageCase> {
protected:
    // The page counts, start indexes and row counts in the table below are worked out from this
    // number, so changing it means working them out again.
    static constexpr int kExtensions = 250;

    /// A tenant with 250 extensions 5000 to 5249, made once for every row of the table.
    static const std::string& pagedTenant()
    {
        // The lambda runs once, on first use, and returns the token only after the extensions are
        // added. The rows can share the tenant because they only read from it.
        static const std::string token = [] {
            const std::string made = createTenant("listtable", "List-Table-Pw1");
            addExtensions("listtable", 5000, kExtensions);
            return made;
        }();
        return token;
    }

    /// The answer exactly as the database path writes it, from the rows the test stored.
    static std::string expectedBody(const PageCase& c)
    {
        // Field order and spacing matter, since the body is compared byte by byte. The page size
        // written is the one answered, not the one in the query.
        std::string body = "{\"count\":" + std::to_string(c.rows) + ",\"pagination\":" + std::to_string(c.pagination) +
                           ",\"pagesize\":" + std::to_string(c.pagesize) +
                           ",\"sort_by\":\"DEFAULT\",\"page_count\":" + std::to_string(c.pageCount) + ",\"extensions\":[";
        for (int i = 0; i < c.rows; ++i) {
            // Index and number differ by exactly 5000, which holds because the numbers are
            // consecutive and have four digits each, so text order and numeric order agree. Index
            // 200 is extension 5200.
            const std::string number = std::to_string(5000 + c.firstIndex + i);
            body += std::string(i == 0 ? "" : ",") + "{\"extension_number\":\"" + number + "\",\"first_name\":\"F" +
                    number + "\",\"last_name\":\"\",\"email\":\"" + number +
                    "@example.test\",\"status\":\"OFFLINE\",\"user_agent\":\"\",\"phone_mac_address\":\"\","
                    "\"phone_model\":\"\"}";
        }
        return body + "]}";
    }
};

// Every page twice: the first read fills the page's rows in the cache from the database,
// the second takes them from the cache; both answers are the same bytes.
TEST_P(ExtensionListPages, pageIsTheSameBytesFromTheDatabaseAndFromTheCache)
{
    const std::string& token = pagedTenant();
    // With the PBX failing, the answer has to come from the database path, which is the one that
    // uses the cache.
    world().pbx.recording.setFailing("ExtensionList", true);
    // The query text begins with "&", so it can follow the token directly.
    const std::string target = "/api/extensions/list?access_token=" + token + GetParam().query;
    const std::string expected = expectedBody(GetParam());
    const auto first = get(target);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, expected);
    EXPECT_EQ(get(target).body, expected) << "read again, from the cache";
}

// The rows cover the edges of paging: a short last page (35 * 7 = 245, leaving 5 rows), a page
// past the end (page 7 of 3 gives index 200 and 50 rows), and sizes of 0 and 500, both answered as
// 100. Test names come from the row names, which must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Pages, ExtensionListPages,
    ::testing::Values(PageCase{"firstOfHundred", "&pagination=1&pagesize=100", 1, 100, 3, 0, 100},
                      PageCase{"middleOfHundred", "&pagination=2&pagesize=100", 2, 100, 3, 100, 100},
                      PageCase{"shortLastPage", "&pagination=3&pagesize=100", 3, 100, 3, 200, 50},
                      PageCase{"beyondTheLastGivesTheLast", "&pagination=7&pagesize=100", 7, 100, 3, 200, 50},
                      PageCase{"sizeZeroMeansHundred", "&pagination=1&pagesize=0", 1, 100, 3, 0, 100},
                      PageCase{"sizeOverHundredMeansHundred", "&pagination=2&pagesize=500", 2, 100, 3, 100, 100},
                      PageCase{"smallPagesInside", "&pagination=17&pagesize=7", 17, 7, 36, 112, 7},
                      PageCase{"smallLastPage", "&pagination=36&pagesize=7", 36, 7, 36, 245, 5},
                      PageCase{"onePerPage", "&pagination=250&pagesize=1", 250, 1, 250, 249, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::e2e
