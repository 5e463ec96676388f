// The contact routes end to end: both books round trip through every route,
// one tenant or account never sees another's, and a table of every route's
// refusals with nothing stored.

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"

#include <rapidjson/document.h>

#include <map>
#include <ostream>

namespace Vantrel::e2e {
namespace {

// Runs the same checks over two route families that differ in URL prefix and in the owner their
// rows are stored under: an empty owner for the shared book, the tenant's own name for the other.
// Requests go out through the fixture's helpers, and the outcome is judged twice, by the reply and
// by the rows read straight from the DAO, so a route that answers well but stores wrongly still
// fails. The refusal cases are the product of both families and one table of bad requests. They
// share one seeded tenant, so a case that changed anything would also upset the cases after it.
VT_GATEWAY_WORLD(VT_GATEWAY_REDIS_DB, "gateway_contacts");

/// One family of ten routes.
struct Family {
    // Becomes part of tenant names and of generated test names, so it has to stay within letters,
    // digits and underscores and differ between families.
    const char* name;
    std::string prefix;     ///< "/api/contacts/global" or "/api/contacts"
    // Decides the owner that the tests look rows up under: true means the empty owner, false means
    // the tenant's name.
    bool shared;
    /// The contact create, destroy and update routes of the global family are GET routes with a body.
    bool bodyByGet;
};

std::ostream& operator<<(std::ostream& os, const Family& f) { return os << f.name; }

const Family kGlobal{"global", "/api/contacts/global", true, false};
const Family kOwn{"own", "/api/contacts", false, false};

class Contacts : public GatewayTest {
protected:
    // Cannot use ASSERT because it returns a value, so a body that is not a JSON object is
    // recorded as a non-fatal failure, with its status and text, and the document is returned all
    // the same.
    static rapidjson::Document parse(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
        return doc;
    }
    static HttpReply send(const Family& f, const std::string& route, const std::string& body)
    {
        // The whole route is compared, so "/group/create" does not count as "/create" and group
        // routes are posted whatever bodyByGet says.
        const bool contactBody = route == "/create" || route == "/destroy" || route == "/update";
        if (contactBody && f.bodyByGet)
            return TestHttpClient::exchange(world().httpPort(),
                                            "GET " + f.prefix + route +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                                "Content-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body);
        return post(f.prefix + route, body);
    }
    // Yields an empty string when the reply has no string "id", which the callers that go on to
    // use the id can catch by its length. HasMember is asked first because RapidJSON's operator[]
    // asserts that the member exists.
    static std::string idOf(const HttpReply& reply)
    {
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto doc = parse(reply);
        return doc.HasMember("id") && doc["id"].IsString() ? doc["id"].GetString() : std::string();
    }
    // Reads past the HTTP layer, so the tests see the fields that replies leave out. An empty
    // owner selects the shared book.
    static std::vector<ContactRecord> stored(const std::string& tenant, const std::string& owner)
    {
        std::vector<ContactRecord> out;
        EXPECT_EQ(world().dao().listContacts({tenant, owner}, out), DaoResult::Ok);
        return out;
    }
};

class ContactFamilies : public Contacts, public ::testing::WithParamInterface<Family> {};

TEST_P(ContactFamilies, aBookRoundTripsThroughEveryRoute)
{
    const Family& f = GetParam();
    // The family name keeps the two instances apart: they work in "cbookglobal" and "cbookown", so
    // neither finds the other's rows or fails on a tenant that exists already.
    const std::string tenantName = std::string("cbook") + f.name;
    const std::string token = createTenant(tenantName, "Contact-Book-Pw1");
    const std::string owner = f.shared ? "" : tenantName;

    const std::string group = idOf(send(f, "/group/create", withToken(token, R"("group_name":"Friends")")));
    // Asserted rather than expected: idOf() gives an empty string on failure, and going on with it
    // would send every later request with an empty id and bury the real cause.
    ASSERT_EQ(group.size(), 36u);
    const std::string contact = idOf(send(f, "/create",
                                          withToken(token, R"("first_name":"Ada","last_name":"Byron","gender":"female",)"
                                                           R"("extension_number":"100","email":"ada@example.test",)"
                                                           R"("mobile_phone":"+44 1","twitter":"@ada","group_id":")" +
                                                               group + "\"")));
    ASSERT_EQ(contact.size(), 36u);
    const auto rows = stored(tenantName, owner);
    ASSERT_EQ(rows.size(), 1u);
    // The show reply compared below carries neither gender nor email, so the stored row is the
    // place where these two can be checked.
    EXPECT_EQ(rows[0].gender, "female");
    EXPECT_EQ(rows[0].email, "ada@example.test");
    EXPECT_EQ(rows[0].groupId, group);

    // Replies are compared as whole strings here and below, so the order of members and the
    // spacing are part of what the test pins down.
    EXPECT_EQ(get(f.prefix + "/group/list?access_token=" + token).body,
              R"({"count":1,"groups":[{"group_id":")" + group + R"(","group_name":"Friends"}]})");
    // Members that the create request did not name, such as work_phone, are expected as empty
    // strings and not left out.
    const std::string shown = R"({"contact_id":")" + contact +
                              R"(","first_name":"Ada","last_name":"Byron","extension_number":"100",)"
                              R"("mobile_phone":"+44 1","work_phone":"","home_phone":"","twitter":"@ada",)"
                              R"("facebook":"","linkedin":"","instagram":"","description":""})";
    EXPECT_EQ(get(f.prefix + "/show?access_token=" + token + "&contact_id=" + contact).body, shown);
    // A listed contact is the shown object plus its group. The substr drops the final brace, so
    // {"contact_id":...,"description":""} becomes
    // {"contact_id":...,"description":"","group_id":"..."} before the array and the outer object
    // are closed.
    const std::string listed = R"({"count":1,"contacts":[)" + shown.substr(0, shown.size() - 1) +
                               R"(,"group_id":")" + group + R"("}]})";
    EXPECT_EQ(get(f.prefix + "/list?access_token=" + token).body, listed);
    // The only contact is a member of this group, so showing the group must give exactly the text
    // of the full list.
    EXPECT_EQ(get(f.prefix + "/group/show?access_token=" + token + "&group_id=" + group).body, listed);

    // Update changes what it names and keeps the rest, group included.
    ASSERT_EQ(send(f, "/update", withToken(token, R"("contact_id":")" + contact + R"(","work_phone":"42")")).status, 200);
    auto after = stored(tenantName, owner);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].workPhone, "42");
    EXPECT_EQ(after[0].firstName, "Ada");
    EXPECT_EQ(after[0].groupId, group);
    ASSERT_EQ(send(f, "/group/update", withToken(token, R"("group_id":")" + group + R"(","group_name":"Family")")).status,
              200);
    EXPECT_NE(get(f.prefix + "/group/list?access_token=" + token).body.find(R"("group_name":"Family")"),
              std::string::npos);

    // Destroying the group keeps its contact, without a group.
    ASSERT_EQ(send(f, "/group/destroy", withToken(token, R"("group_id":")" + group + "\"")).status, 200);
    EXPECT_EQ(get(f.prefix + "/group/list?access_token=" + token).body, R"({"count":0,"groups":[]})");
    after = stored(tenantName, owner);
    ASSERT_EQ(after.size(), 1u);
    // The row survives with an empty group id. A reference to the destroyed group left here would
    // be missed by the list of groups above.
    EXPECT_EQ(after[0].groupId, "");
    ASSERT_EQ(send(f, "/destroy", withToken(token, R"("contact_id":")" + contact + "\"")).status, 200);
    EXPECT_EQ(get(f.prefix + "/list?access_token=" + token).body, R"({"count":0,"contacts":[]})");
    EXPECT_TRUE(stored(tenantName, owner).empty());
}

// The last argument turns the family name into the test's suffix, so a failure reads ".../global"
// or ".../own" instead of an index.
INSTANTIATE_TEST_SUITE_P(Books, ContactFamilies, ::testing::Values(kGlobal, kOwn),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Contacts, oneTenantNeverSeesAnothersBooks)
{
    const std::string one = createTenant("cbookone", "Contact-One-Pw1");
    const std::string two = createTenant("cbooktwo", "Contact-Two-Pw1");
    for (const Family& f : {kGlobal, kOwn}) {
        // Both families run through the same assertions, so the trace is what tells which of them
        // a failure belongs to.
        SCOPED_TRACE(f.name);
        const std::string group = idOf(send(f, "/group/create", withToken(one, R"("group_name":"Mine")")));
        const std::string contact = idOf(send(f, "/create", withToken(one, R"("first_name":"Mine")")));
        EXPECT_EQ(get(f.prefix + "/list?access_token=" + two).body, R"({"count":0,"contacts":[]})");
        EXPECT_EQ(get(f.prefix + "/group/list?access_token=" + two).body, R"({"count":0,"groups":[]})");
        // An id of another tenant gets the same error as an id that does not exist (see the
        // "Unknown" rows in the table below), so the reply does not reveal that the entry exists.
        expectRefusal(get(f.prefix + "/show?access_token=" + two + "&contact_id=" + contact), RestError::DatabaseError);
        expectRefusal(get(f.prefix + "/group/show?access_token=" + two + "&group_id=" + group),
                      RestError::DatabaseError);
        expectRefusal(send(f, "/update", withToken(two, R"("contact_id":")" + contact + R"(","first_name":"x")")),
                      RestError::DatabaseError);
        expectRefusal(send(f, "/destroy", withToken(two, R"("contact_id":")" + contact + "\"")), RestError::DatabaseError);
        expectRefusal(send(f, "/group/destroy", withToken(two, R"("group_id":")" + group + "\"")),
                      RestError::DatabaseError);
        // Nor may its contact join the other's group.
        expectRefusal(send(f, "/create", withToken(two, R"("first_name":"x","group_id":")" + group + "\"")),
                      RestError::DatabaseError);
        const std::string ownerOne = f.shared ? "" : "cbookone";
        // Run after all the refused calls: the first tenant's contact must still carry its old
        // name, which the refused update tried to turn into "x", and the second tenant must still
        // have no contact from the refused create.
        const auto kept = stored("cbookone", ownerOne);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].firstName, "Mine");
        EXPECT_TRUE(stored("cbooktwo", f.shared ? "" : "cbooktwo").empty());
    }
    // The tenant's removal takes its books.
    ASSERT_EQ(post("/api/account/destroy", withToken(adminToken(), R"("username":"cbookone")")).status, 200);
    // Checked after the loop, when both books held a contact, so each of the two owners had a row
    // to lose.
    EXPECT_TRUE(stored("cbookone", "").empty());
    EXPECT_TRUE(stored("cbookone", "cbookone").empty());
}

struct ContactRefusal {
    const char* name;
    std::string route; ///< after the family's prefix
    std::string body;  ///< "%T%" is the token, "%G%" an existing group, "%C%" an existing contact
    RestError error;
};

std::ostream& operator<<(std::ostream& os, const ContactRefusal& r) { return os << r.name; }

// One test case: a bad request paired with the family whose prefix it is sent to.
struct RefusalRow {
    Family family;
    ContactRefusal refusal;
};

std::ostream& operator<<(std::ostream& os, const RefusalRow& r) { return os << r.family << "_" << r.refusal; }

class ContactRefusals : public Contacts, public ::testing::WithParamInterface<RefusalRow> {};

// The search resumes behind the inserted text, so a replacement that contains the marker is not
// expanded again. With "%T%" to "xy", "a%T%b%T%" becomes "axyb%T%", the search goes on from index
// 3 and the result is "axybxy". The marker must not be empty, or the loop would find a match at
// each position and never end.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(ContactRefusals, refusedWithNothingChanged)
{
    const auto& [f, r] = GetParam();
    // Static, so the first case to run creates the tenant and the later ones reuse it; creating
    // the same name again for each row is avoided.
    static const std::string token = createTenant("cbookrefuse", "Contact-Refuse-Pw1");
    static std::map<std::string, std::pair<std::string, std::string>> seeded;
    // Seeding happens once per family, because the two books are separate and each needs a group
    // and a contact of its own for "%G%" and "%C%".
    if (!seeded.contains(f.name)) {
        const std::string g = idOf(send(f, "/group/create", withToken(token, R"("group_name":"Kept")")));
        const std::string c =
            idOf(send(f, "/create", withToken(token, R"("first_name":"Kept","group_id":")" + g + "\"")));
        seeded[f.name] = {g, c};
    }
    const auto& [group, contact] = seeded[f.name];
    const std::string owner = f.shared ? "" : "cbookrefuse";
    const auto before = stored("cbookrefuse", owner);

    std::string body = replaced(replaced(replaced(r.body, "%T%", token), "%G%", group), "%C%", contact);
    const std::string route = r.route;
    HttpReply reply;
    // A query string in the route marks a GET, and the row's body is then ignored. The markers are
    // expanded in the route for that case and in the body for the other.
    if (route.find('?') != std::string::npos)
        reply = get(f.prefix + replaced(replaced(replaced(route, "%T%", token), "%G%", group), "%C%", contact));
    else
        reply = send(f, route, body);
    expectRefusal(reply, r.error);

    const auto after = stored("cbookrefuse", owner);
    ASSERT_EQ(after.size(), before.size());
    // Equal sizes alone would also hold if an earlier case had left a row behind; the fixed count
    // of one catches that too.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].firstName, "Kept");
    EXPECT_EQ(after[0].groupId, group);
    std::vector<ContactGroupRecord> groups;
    // Groups are read separately, since a wrongly created, renamed or destroyed group need not
    // show in the contact rows.
    ASSERT_EQ(world().dao().listContactGroups({"cbookrefuse", owner}, groups), DaoResult::Ok);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Kept");
}

// Used for a group name, a contact's description and a contact id, all of which must be refused as
// bad parameters before any lookup.
const std::string kLong(129, 'x');

std::vector<ContactRefusal> refusalRows()
{
    using E = RestError;
    // The rows also pin which check wins. An update of an unknown group without a name is a
    // database error, not a parameter error, whereas a create without a name is a parameter error.
    // A missing id is a parameter error, an unknown one a database error.
    return {
        {"groupCreateEmptyBody", "/group/create", "", E::ParameterIncorrect},
        {"groupCreateArray", "/group/create", "[]", E::ParameterIncorrect},
        {"groupCreateNoName", "/group/create", R"({"access_token":"%T%"})", E::ParameterIncorrect},
        {"groupCreateLongName", "/group/create", R"({"access_token":"%T%","group_name":")" + kLong + "\"}",
         E::ParameterIncorrect},
        {"groupCreateBadToken", "/group/create", R"({"access_token":"nosuch","group_name":"x"})", E::InvalidToken},
        {"groupCreateTokenNumber", "/group/create", R"({"access_token":1,"group_name":"x"})", E::ParameterIncorrect},
        {"groupDestroyNoId", "/group/destroy", R"({"access_token":"%T%"})", E::ParameterIncorrect},
        {"groupDestroyUnknown", "/group/destroy", R"({"access_token":"%T%","group_id":"nosuch"})", E::DatabaseError},
        {"groupUpdateUnknown", "/group/update", R"({"access_token":"%T%","group_id":"nosuch","group_name":"x"})",
         E::DatabaseError},
        {"groupUpdateUnknownNoName", "/group/update", R"({"access_token":"%T%","group_id":"nosuch"})",
         E::DatabaseError},
        {"groupUpdateNameNumber", "/group/update", R"({"access_token":"%T%","group_id":"%G%","group_name":5})",
         E::ParameterIncorrect},
        {"groupListNoToken", "/group/list?x=1", "", E::ParameterIncorrect},
        {"groupListBadToken", "/group/list?access_token=nosuch", "", E::InvalidToken},
        {"groupShowNoId", "/group/show?access_token=%T%", "", E::ParameterIncorrect},
        {"groupShowUnknown", "/group/show?access_token=%T%&group_id=nosuch", "", E::DatabaseError},
        {"createBroken", "/create", R"({"access_token":"%T%",)", E::ParameterIncorrect},
        {"createGenderNumber", "/create", R"({"access_token":"%T%","first_name":"n","gender":1})",
         E::ParameterIncorrect},
        {"createLongMember", "/create", R"({"access_token":"%T%","description":")" + kLong + "\"}",
         E::ParameterIncorrect},
        {"createUnknownGroup", "/create", R"({"access_token":"%T%","first_name":"n","group_id":"nosuch"})",
         E::DatabaseError},
        {"createBadToken", "/create", R"({"access_token":"nosuch","first_name":"n"})", E::InvalidToken},
        {"destroyNoId", "/destroy", R"({"access_token":"%T%"})", E::ParameterIncorrect},
        {"destroyUnknown", "/destroy", R"({"access_token":"%T%","contact_id":"nosuch"})", E::DatabaseError},
        {"updateNoId", "/update", R"({"access_token":"%T%","first_name":"n"})", E::ParameterIncorrect},
        {"updateUnknown", "/update", R"({"access_token":"%T%","contact_id":"nosuch","first_name":"n"})",
         E::DatabaseError},
        {"updateUnknownGroup", "/update", R"({"access_token":"%T%","contact_id":"%C%","first_name":"n","group_id":"nosuch"})",
         E::DatabaseError},
        {"updateMemberArray", "/update", R"({"access_token":"%T%","contact_id":"%C%","first_name":["n"]})",
         E::ParameterIncorrect},
        {"listBadToken", "/list?access_token=nosuch", "", E::InvalidToken},
        {"showNoId", "/show?access_token=%T%", "", E::ParameterIncorrect},
        {"showUnknown", "/show?access_token=%T%&contact_id=nosuch", "", E::DatabaseError},
        {"showLongId", "/show?access_token=%T%&contact_id=" + kLong, "", E::ParameterIncorrect},
    };
}

// Crosses the table with both families, so a row added to refusalRows() is run twice, once under
// each prefix.
std::vector<RefusalRow> allRows()
{
    std::vector<RefusalRow> rows;
    for (const Family& f : {kGlobal, kOwn})
        for (const auto& r : refusalRows())
            rows.push_back({f, r});
    return rows;
}

// Family and row name together make the suffix unique, for example "own_showNoId"; GoogleTest
// rejects duplicate names within one instantiation.
INSTANTIATE_TEST_SUITE_P(Rows, ContactRefusals, ::testing::ValuesIn(allRows()), [](const auto& info) {
    return std::string(info.param.family.name) + "_" + info.param.refusal.name;
});

TEST_F(Contacts, bodyRoutesArePostOnly)
{
    const std::string token = createTenant("cbookget", "Contact-Get-Pw1");
    // The exact status is left open and only success is excluded; the empty books checked
    // afterwards show that the GET stored nothing either.
    for (const char* path : {"/api/contacts/global/create", "/api/contacts/create"})
        EXPECT_NE(get(std::string(path) + "?access_token=" + token).status, 200) << path;
    EXPECT_TRUE(stored("cbookget", "").empty());
    EXPECT_TRUE(stored("cbookget", "cbookget").empty());
}

} // namespace
} // namespace Vantrel::e2e
