// The extension group routes and the system-number list end to end: groups
// round trip with their members, a partial update keeps what it does not name,
// orphans return to the default group, unknown groups change nothing, and every
// bad request is refused with nothing written.

#include "tests/gateway/GatewayWorld.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

// The tests send requests to the gateway's HTTP routes and then read the result back through the
// DAO, so a write is judged by what is stored and not just by the reply. Tenants are created under
// a different name in each test, which keeps group counts and member lists apart; the refusal rows
// alone share one tenant and one group. Numbers added to a tenant start in the default group, and
// much of the expected behaviour turns on that. Two tests also sign extensions in, because console
// access comes from group membership. The last test scripts the PBX's answers and tells from the
// body whether the PBX or the database supplied the rows.
constexpr const char* kDefaultGroup = "__DEFAULT_EXTENSION_GROUP__";

// The helpers are static so that the captureless lambda that sets up the refusal tests can call
// them without a fixture object.
class ExtensionGroups : public GatewayTest {
protected:
    // A scripted PBX answer would otherwise outlive the test that set it and be given to the next
    // one.
    void TearDown() override { world().pbx.recording.clearScripts(); }

    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
    // calling test goes on with the numbers added so far.
    static void addExtensions(const std::string& tenant, const std::vector<std::string>& numbers)
    {
        for (const auto& n : numbers) {
            ExtensionRecord e;
            e.number = n;
            ASSERT_EQ(world().dao().createExtension(tenant, e), DaoResult::Ok) << n;
        }
    }
    // Callers compare this figure only with an earlier reading of the same tenant, so it does not
    // matter to them whether the default group is counted in it.
    static std::uint32_t groupCount(const std::string& tenant)
    {
        PrivateUsage usage;
        EXPECT_EQ(world().dao().getPrivateUsage(tenant, usage), DaoResult::Ok);
        return usage.extGroups;
    }
    // Sorting makes comparisons independent of the order in which the DAO returns members. The
    // numbers sort as text, and a duplicate would stay visible as an extra entry.
    static std::vector<std::string> membersOf(const std::string& tenant, const std::string& id)
    {
        std::vector<std::string> members;
        EXPECT_EQ(world().dao().getExtensionGroupMembers(tenant, id, members), DaoResult::Ok);
        std::sort(members.begin(), members.end());
        return members;
    }
    // The strings are copied into the document while parsing, so it can outlive the reply; callers
    // rely on this when they pass a temporary. A body that is not an object is recorded as a
    // failure, but the document is still returned.
    static rapidjson::Document parse(const HttpReply& reply)
    {
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        EXPECT_TRUE(doc.IsObject()) << reply.status << " " << reply.body;
        return doc;
    }
    /// Creates a group through the route and answers its id.
    static std::string createGroup(const std::string& token, const std::string& members)
    {
        // Despite its name, `members` holds the JSON fields that follow the token, without outer
        // braces: the group's name, its switches and, if wanted, its member list.
        const auto reply = post("/api/extensions/group/create", withToken(token, members));
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto doc = parse(reply);
        // A missing id gives an empty string instead of reading an absent member, which RapidJSON
        // does not allow. Callers that need the group assert that the id is not empty.
        return doc.HasMember("group_id") ? doc["group_id"].GetString() : std::string();
    }
};

// Follows one group from create through show, list and two updates to destroy. The steps build on
// each other: each check assumes the members and switches left by the step before.
TEST_F(ExtensionGroups, groupsRoundTripWithTheirMembers)
{
    const std::string token = createTenant("grpround", "Grp-Round-Pw1");
    addExtensions("grpround", {"100", "101", "102"});
    // Read after the tenant exists, so groups that come with a new tenant are already in the
    // figure and only Sales can raise it.
    const auto before = groupCount("grpround");

    // The switches are deliberately mixed (true, false, true), so a route that swapped
    // neighbouring ones would be caught. The members are out of order, and 12345 was never added
    // to the tenant.
    const auto reply = post("/api/extensions/group/create",
                            withToken(token, R"("group_name":"Sales","group_description":"floor 2",)"
                                             R"("enable_intercom":true,"enable_external_call":false,)"
                                             R"("enable_management_console_access":true,)"
                                             R"("members":["101","100","12345"])"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto created = parse(reply);
    const std::string id = created["group_id"].GetString();
    EXPECT_EQ(id.size(), 36u);
    // The raw literal's own delimiters are the outer quote and bracket pairs, so the text before
    // the id ends in a plain quote. Comparing the whole body also fixes the order of the fields
    // and rules out extra ones.
    EXPECT_EQ(reply.body, R"({"group_id":")" + id + R"(","group_name":"Sales"})");
    EXPECT_EQ(groupCount("grpround"), before + 1);

    // Numbers the tenant does not have were dropped.
    const auto shown = get("/api/extensions/group/show?access_token=" + token + "&group_id=" + id);
    // A fatal check, because the lines below index members that an error body would not have.
    ASSERT_EQ(shown.status, 200) << shown.body;
    const auto doc = parse(shown);
    EXPECT_EQ(std::string(doc["group_name"].GetString()), "Sales");
    EXPECT_EQ(std::string(doc["group_description"].GetString()), "floor 2");
    EXPECT_TRUE(doc["enable_intercom"].GetBool());
    EXPECT_FALSE(doc["enable_external_call"].GetBool());
    EXPECT_TRUE(doc["enable_management_console_access"].GetBool());
    EXPECT_EQ(membersOf("grpround", id), (std::vector<std::string>{"100", "101"}));

    // A page size of 0 is answered as 100, so one page holds both groups: the default one and
    // Sales.
    const auto listed = get("/api/extensions/group/list?access_token=" + token + "&pagination=1&pagesize=0");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const auto list = parse(listed);
    EXPECT_EQ(list["page_count"].GetUint(), 1u);
    EXPECT_EQ(list["pagesize"].GetUint(), 100u);
    EXPECT_EQ(std::string(list["sort_by"].GetString()), "DEFAULT");
    ASSERT_EQ(list["count"].GetUint(), 2u);
    // The loop accepts the groups in either order. These flags record that each was met, since a
    // group missing from the list would otherwise just skip its checks.
    bool seenDefault = false;
    bool seenSales = false;
    for (const auto& g : list["groups"].GetArray()) {
        const std::string gid = g["group_id"].GetString();
        if (gid == kDefaultGroup) {
            seenDefault = true;
            // Still 3 although 100 and 101 joined Sales: joining another group does not take a
            // number out of the default one, so an extension can be in several groups at once.
            EXPECT_EQ(g["members_count"].GetUint(), 3u);
        } else if (gid == id) {
            seenSales = true;
            EXPECT_EQ(g["members_count"].GetUint(), 2u);
        }
    }
    EXPECT_TRUE(seenDefault && seenSales) << listed.body;

    // An update that names only the description keeps the name and every flag.
    ASSERT_EQ(post("/api/extensions/group/update",
                   withToken(token, R"("group_id":")" + id + R"(","group_description":"floor 3")"))
                  .status,
              200);
    // Reused for the second update below. Reading the record through the DAO shows the stored
    // switches without depending on how the show route writes them.
    ExtensionGroupRecord stored;
    ASSERT_EQ(world().dao().getExtensionGroup("grpround", id, stored), DaoResult::Ok);
    EXPECT_EQ(stored.name, "Sales");
    EXPECT_EQ(stored.description, "floor 3");
    EXPECT_TRUE(stored.enableIntercom);
    EXPECT_FALSE(stored.enableExternal);
    EXPECT_TRUE(stored.enableConsoleAccess);
    EXPECT_EQ(membersOf("grpround", id), (std::vector<std::string>{"100", "101"}));

    // New members replace the old; a number that then has no group returns to the default.
    ASSERT_EQ(post("/api/extensions/group/update",
                   withToken(token, R"("group_id":")" + id + R"(","members":["102"],"enable_intercom":false)"))
                  .status,
              200);
    // Members are replaced, not merged: {100, 101} becomes {102}. The two that left were still in
    // the default group, so this step does not exercise the return of orphans; the next test does.
    EXPECT_EQ(membersOf("grpround", id), (std::vector<std::string>{"102"}));
    ASSERT_EQ(world().dao().getExtensionGroup("grpround", id, stored), DaoResult::Ok);
    EXPECT_FALSE(stored.enableIntercom);
    // The update named only the members and the intercom switch, so console access must still be
    // on from the create.
    EXPECT_TRUE(stored.enableConsoleAccess);

    ASSERT_EQ(post("/api/extensions/group/destroy", withToken(token, R"("group_id":")" + id + "\"")).status, 200);
    EXPECT_EQ(groupCount("grpround"), before);
    // The three numbers are each listed once. They had been in the default group throughout, so
    // destroying Sales must neither remove them nor add them a second time.
    EXPECT_EQ(membersOf("grpround", kDefaultGroup), (std::vector<std::string>{"100", "101", "102"}));
    // A destroyed group answers just as an id that never existed.
    expectRefusal(get("/api/extensions/group/show?access_token=" + token + "&group_id=" + id),
                  RestError::DatabaseError);
}

// The order of the two updates is the point. Default and Pair both start with {200, 201}; the
// default group is emptied first, while Pair still holds the numbers, and only emptying Pair then
// leaves them with no group.
TEST_F(ExtensionGroups, emptyMembersSendOrphansToTheDefaultGroup)
{
    const std::string token = createTenant("grporphan", "Grp-Orphan-Pw1");
    addExtensions("grporphan", {"200", "201"});
    const std::string id = createGroup(token, R"("group_name":"Pair","enable_intercom":false,)"
                                              R"("enable_external_call":true,"enable_management_console_access":false,)"
                                              R"("members":["200","201"])");
    // With an empty id the second update would not address the group, and the test would fail for
    // an unrelated reason.
    ASSERT_FALSE(id.empty());
    // Take both out of the default group, so that this group is their only one.
    ASSERT_EQ(post("/api/extensions/group/update",
                   withToken(token, std::string(R"("group_id":")") + kDefaultGroup + R"(","members":[])"))
                  .status,
              200);
    // Confirms the starting point: had the numbers stayed here, the last check would pass even if
    // nothing were moved back.
    EXPECT_TRUE(membersOf("grporphan", kDefaultGroup).empty());
    ASSERT_EQ(post("/api/extensions/group/update", withToken(token, R"("group_id":")" + id + R"(","members":[])"))
                  .status,
              200);
    EXPECT_TRUE(membersOf("grporphan", id).empty());
    // The request named only Pair, so the default group's new members come from the route's
    // handling of numbers left without a group.
    EXPECT_EQ(membersOf("grporphan", kDefaultGroup), (std::vector<std::string>{"200", "201"}));
}

TEST_F(ExtensionGroups, unknownGroupsAndTheDefaultGroupChangeNothing)
{
    const std::string token = createTenant("grpunknown", "Grp-Unknown-Pw1");
    const auto before = groupCount("grpunknown");
    // The default group's id is recognised in any of these letter cases, and its destroy is
    // refused as forbidden, not as unknown. Each literal is turned into a std::string so that the
    // body can be joined with +.
    for (const std::string id : {"__default_extension_group__", "__DEFAULT_EXTENSION_GROUP__", "__Default_Extension_Group__"})
        expectRefusal(post("/api/extensions/group/destroy", withToken(token, R"("group_id":")" + id + "\"")),
                      RestError::PermissionDenied);
    // An id that matches no group gets a different error from the default group's, so the two
    // refusals cannot be mistaken for each other.
    expectRefusal(post("/api/extensions/group/destroy", withToken(token, R"("group_id":"nosuch")")),
                  RestError::DatabaseError);
    expectRefusal(post("/api/extensions/group/update", withToken(token, R"("group_id":"nosuch","group_name":"x")")),
                  RestError::DatabaseError);
    EXPECT_EQ(groupCount("grpunknown"), before);
    ExtensionGroupRecord none;
    // An update of an unknown id must not create the group; the count above and this lookup both
    // check it.
    EXPECT_NE(world().dao().getExtensionGroup("grpunknown", "nosuch", none), DaoResult::Ok);

    // Another tenant's group is unknown here.
    const std::string other = createTenant("grpother", "Grp-Other-Pw1");
    // No member list is given here: the field is optional on create, unlike the three switches.
    const std::string id = createGroup(other, R"("group_name":"Theirs","enable_intercom":false,)"
                                              R"("enable_external_call":true,"enable_management_console_access":false)");
    // The token decides the tenant in which the id is looked up, so the answer is the same as for
    // "nosuch" even though the group exists elsewhere.
    expectRefusal(get("/api/extensions/group/show?access_token=" + token + "&group_id=" + id), RestError::DatabaseError);
    expectRefusal(post("/api/extensions/group/destroy", withToken(token, R"("group_id":")" + id + "\"")),
                  RestError::DatabaseError);
    ExtensionGroupRecord theirs;
    // Looked up under its owner's tenant, since that is where a wrongly accepted destroy would
    // have removed it.
    EXPECT_EQ(world().dao().getExtensionGroup("grpother", id, theirs), DaoResult::Ok);
}

// One bad request and the error it must get. The members are bare pointers, so the text behind
// them has to live until the tests have run.
struct GroupRefusal {
    const char* name;
    const char* path;
    const char* body; ///< "%ID%" becomes an existing group's id; "%TOKEN%" the tenant's token
    RestError error;
};

// GoogleTest prints the parameter of a failing row with this; without it the output would be the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const GroupRefusal& r) { return os << r.name; }

// Adds only the parameter interface, because ExtensionGroups already derives from the GoogleTest
// base class and TestWithParam would bring in a second one.
class ExtensionGroupRefusals : public ExtensionGroups, public ::testing::WithParamInterface<GroupRefusal> {};

// The three switches a create must carry, as a fragment without braces or a trailing comma.
// Callers place it last, after a field that ends in a comma.
constexpr const char* kFlags =
    R"("enable_intercom":false,"enable_external_call":true,"enable_management_console_access":false)";

TEST_P(ExtensionGroupRefusals, refusedWithNothingWritten)
{
    // Static, so the tenant is made once, by the first row that runs, and shared by the later
    // ones. It has to come before `id`, whose initialiser uses it.
    static const std::string token = createTenant("grprefuse", "Grp-Refuse-Pw1");
    // Called on the spot to add the extension before the group that names it; a member the tenant
    // does not have would be dropped, and the member check at the end would fail.
    static const std::string id = [] {
        addExtensions("grprefuse", {"300"});
        return createGroup(token, std::string(R"("group_name":"Kept","members":["300"],)") + kFlags);
    }();
    // A failed setup is not repeated for later rows, since the static keeps its empty value; each
    // of them stops here.
    ASSERT_FALSE(id.empty());
    std::string body = GetParam().body;
    // Each search starts again from the front until the marker is gone, so the loop ends only
    // because neither the id nor the token contains its own marker. Rows without markers, such as
    // "[]", pass through unchanged.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"%ID%", id}, {"%TOKEN%", token}})
        for (auto at = body.find(from); at != std::string::npos; at = body.find(from))
            body.replace(at, from.size(), to);
    // Read again for each row, so a group wrongly left by one create row is blamed on that row and
    // not on those after it.
    const auto before = groupCount("grprefuse");

    expectRefusal(post(GetParam().path, body), GetParam().error);

    // The same checks serve the three routes. A create must not raise the count, a destroy must
    // not lower it, and the update rows each carry a valid change, "Changed" or intercom true,
    // that would show against "Kept" and false if part of the request were applied.
    EXPECT_EQ(groupCount("grprefuse"), before);
    ExtensionGroupRecord kept;
    ASSERT_EQ(world().dao().getExtensionGroup("grprefuse", id, kept), DaoResult::Ok);
    EXPECT_EQ(kept.name, "Kept");
    EXPECT_FALSE(kept.enableIntercom);
    EXPECT_EQ(membersOf("grprefuse", id), (std::vector<std::string>{"300"}));
}

// Defined before the body that uses it, because objects in one file are initialised in the order
// they are written.
const std::string kLongGroupName(129, 'n');
// Kept at namespace scope because its row stores only the c_str() pointer, which would dangle if
// this were a temporary. Apart from the 129-character name, the body has the fields a create
// needs.
const std::string kLongName = R"({"access_token":"%TOKEN%","group_name":")" + kLongGroupName + R"(",)" + kFlags + "}";

// Rows separate the causes of refusal: a token that is a number is a bad parameter, while an
// unknown text token is an invalid token. In the two rows with a byte that is not UTF-8, the raw
// literal is closed around "\xff", since escapes do not work inside raw strings. The last argument
// names each test after its row, so row names must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExtensionGroupRefusals,
    ::testing::Values(
        GroupRefusal{"createEmptyBody", "/api/extensions/group/create", "", RestError::ParameterIncorrect},
        GroupRefusal{"createArrayBody", "/api/extensions/group/create", "[]", RestError::ParameterIncorrect},
        GroupRefusal{"createNoToken", "/api/extensions/group/create", R"({"group_name":"x"})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"createUnknownToken", "/api/extensions/group/create",
                     R"({"access_token":"nosuch","group_name":"x","enable_intercom":false,"enable_external_call":true,"enable_management_console_access":false})",
                     RestError::InvalidToken},
        GroupRefusal{"createEmptyName", "/api/extensions/group/create",
                     R"({"access_token":"%TOKEN%","group_name":"","enable_intercom":false,"enable_external_call":true,"enable_management_console_access":false})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"createLongName", "/api/extensions/group/create", kLongName.c_str(),
                     RestError::ParameterIncorrect},
        GroupRefusal{"createFlagMissing", "/api/extensions/group/create",
                     R"({"access_token":"%TOKEN%","group_name":"x","enable_intercom":false,"enable_external_call":true})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"createFlagAsText", "/api/extensions/group/create",
                     R"({"access_token":"%TOKEN%","group_name":"x","enable_intercom":"true","enable_external_call":true,"enable_management_console_access":false})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"createMembersText", "/api/extensions/group/create",
                     R"({"access_token":"%TOKEN%","group_name":"x","enable_intercom":false,"enable_external_call":true,"enable_management_console_access":false,"members":"x"})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"createMembersNumbers", "/api/extensions/group/create",
                     R"({"access_token":"%TOKEN%","group_name":"x","enable_intercom":false,"enable_external_call":true,"enable_management_console_access":false,"members":[1]})",
                     RestError::ParameterIncorrect},
        // The database refuses the member (no UTF-8) after the group's own row is written:
        // the create leaves no group, the update no changed name or switch.
        GroupRefusal{"createMemberTheDatabaseRefuses", "/api/extensions/group/create",
                     R"({"access_token":"%TOKEN%","group_name":"x","enable_intercom":false,"enable_external_call":true,"enable_management_console_access":false,"members":["300",")" "\xff" R"("]})",
                     RestError::DatabaseError},
        GroupRefusal{"updateMemberTheDatabaseRefuses", "/api/extensions/group/update",
                     R"({"access_token":"%TOKEN%","group_id":"%ID%","group_name":"Changed","enable_intercom":true,"members":["300",")" "\xff" R"("]})",
                     RestError::DatabaseError},
        GroupRefusal{"updateMembersText", "/api/extensions/group/update",
                     R"({"access_token":"%TOKEN%","group_id":"%ID%","group_name":"Changed","members":"x"})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"updateMembersNumbers", "/api/extensions/group/update",
                     R"({"access_token":"%TOKEN%","group_id":"%ID%","enable_intercom":true,"members":["300",1]})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"updateFlagAsNumber", "/api/extensions/group/update",
                     R"({"access_token":"%TOKEN%","group_id":"%ID%","group_name":"Changed","enable_intercom":1})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"updateEmptyName", "/api/extensions/group/update",
                     R"({"access_token":"%TOKEN%","group_id":"%ID%","group_name":"","enable_intercom":true})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"updateNoId", "/api/extensions/group/update",
                     R"({"access_token":"%TOKEN%","group_name":"Changed"})", RestError::ParameterIncorrect},
        GroupRefusal{"updateUnknownToken", "/api/extensions/group/update",
                     R"({"access_token":"nosuch","group_id":"%ID%","group_name":"Changed"})", RestError::InvalidToken},
        GroupRefusal{"destroyBroken", "/api/extensions/group/destroy", R"({"access_token":)",
                     RestError::ParameterIncorrect},
        GroupRefusal{"destroyTokenNumber", "/api/extensions/group/destroy", R"({"access_token":5,"group_id":"%ID%"})",
                     RestError::ParameterIncorrect},
        GroupRefusal{"destroyUnknownToken", "/api/extensions/group/destroy",
                     R"({"access_token":"nosuch","group_id":"%ID%"})", RestError::InvalidToken}),
    [](const auto& info) { return std::string(info.param.name); });

// Prepares an extension that really can sign in, then shows that its token is turned away by the
// list, show and create routes for groups, yet accepted for the system numbers.
TEST_F(ExtensionGroups, groupRoutesAdmitNoExtensionToken)
{
    const std::string token = createTenant("grpext", "Grp-Ext-Pw1");
    {
        // Sign-in names have the form number@domain, so the tenant needs a domain first. It is
        // written through Persistence; the row is then read and written back through the DAO, and
        // reading first means the write carries the stored values and not blank ones.
        Persistence db;
        ASSERT_EQ(db.init(world().dbSettings()), 0);
        ASSERT_EQ(db.updateTenantDomain("grpext", "grpext.example.test"), PersistenceResult::Ok);
        TenantInfo row;
        row.update_profile = false;
        ASSERT_EQ(world().dao().getTenant("grpext", row), DaoResult::Ok);
        ASSERT_EQ(world().dao().updateTenant("grpext", row), DaoResult::Ok);
    }
    // Created through the route and not with addExtensions, because signing in needs a web access
    // password.
    ASSERT_EQ(post("/api/extensions/create",
                   withToken(token, R"("extension_number":"801","password":"Sip-Pw-801","web_access_password":"Web-Pw-801")"))
                  .status,
              200);
    // A new extension is in the default group, so turning on console access there is what lets 801
    // sign in. The record is read first so that only this one switch changes, and this must happen
    // before the sign-in.
    ExtensionGroupRecord def;
    ASSERT_EQ(world().dao().getExtensionGroup("grpext", kDefaultGroup, def), DaoResult::Ok);
    def.enableConsoleAccess = true;
    ASSERT_EQ(world().dao().updateExtensionGroup("grpext", kDefaultGroup, def), DaoResult::Ok);
    const std::string own = tokenOf(signIn("801@grpext.example.test", "Web-Pw-801"));
    // An empty token would be refused as invalid too, and the checks below would pass for the
    // wrong reason. The final request, which succeeds with this same token, shows that it was good
    // throughout.
    ASSERT_FALSE(own.empty());
    const auto before = groupCount("grpext");
    expectRefusal(get("/api/extensions/group/list?access_token=" + own + "&pagination=1"), RestError::InvalidToken);
    // Even the extension's own group is closed to it: 801 is a member of the default group asked
    // for here.
    expectRefusal(get("/api/extensions/group/show?access_token=" + own + "&group_id=" + kDefaultGroup),
                  RestError::InvalidToken);
    // The body is a complete, valid create, so only the kind of token can be the cause of the
    // refusal.
    expectRefusal(post("/api/extensions/group/create",
                       withToken(own, std::string(R"("group_name":"Mine",)") + kFlags)),
                  RestError::InvalidToken);
    EXPECT_EQ(groupCount("grpext"), before);
    // The system numbers are the extension's to see.
    EXPECT_EQ(get("/api/system_extensions/list?access_token=" + own + "&pagination=1").status, 200);
}

// An extension signs in to the console through its groups; a group change that takes the
// console from it ends its tokens, while a member the console is still open to keeps its own.
TEST_F(ExtensionGroups, membersThatLoseTheConsoleLoseTheirTokens)
{
    const std::string token = createTenant("grpcon", "Grp-Con-Pw1");
    {
        // The same domain setup as in the test above, again needed before anyone can sign in.
        Persistence db;
        ASSERT_EQ(db.init(world().dbSettings()), 0);
        ASSERT_EQ(db.updateTenantDomain("grpcon", "grpcon.example.test"), PersistenceResult::Ok);
        TenantInfo row;
        row.update_profile = false;
        ASSERT_EQ(world().dao().getTenant("grpcon", row), DaoResult::Ok);
        ASSERT_EQ(world().dao().updateTenant("grpcon", row), DaoResult::Ok);
    }
    for (const char* n : {"811", "812", "813"}) {
        ASSERT_EQ(post("/api/extensions/create",
                       withToken(token, std::string(R"("extension_number":")") + n + R"(","password":"Sip-Pw-)" + n +
                                            R"(","web_access_password":"Web-Pw-)" + n + "\""))
                      .status,
                  200);
    }
    // Desk opens the console to 811, 812 and 813. They are also in the default group, which this
    // test leaves without console access; otherwise leaving Desk would cost nobody a token.
    const std::string console = createGroup(
        token, R"("group_name":"Desk","enable_intercom":false,"enable_external_call":true,)"
               R"("enable_management_console_access":true,"members":["811","812","813"])");
    // Gives 813 a second way to the console, so it should outlast both changes to Desk.
    const std::string other = createGroup(
        token, R"("group_name":"Night","enable_intercom":false,"enable_external_call":true,)"
               R"("enable_management_console_access":true,"members":["813"])");
    ASSERT_FALSE(console.empty());
    ASSERT_FALSE(other.empty());
    std::map<std::string, std::string> tokens;
    for (const char* n : {"811", "812", "813"}) {
        // Signing in comes after both groups exist, because a number without a console group could
        // not get a token.
        tokens[n] = tokenOf(signIn(std::string(n) + "@grpcon.example.test", std::string("Web-Pw-") + n));
        ASSERT_FALSE(tokens[n].empty()) << n;
    }
    // Probes with the system-number list because that route accepts extension tokens, whereas the
    // group routes would refuse a live one. Pass only numbers that signed in: the map's [] would
    // add an empty token for another one.
    const auto alive = [&](const std::string& number) {
        return get("/api/system_extensions/list?access_token=" + tokens[number] + "&pagination=1").status == 200;
    };

    // 812 leaves the console group.
    ASSERT_EQ(post("/api/extensions/group/update",
                   withToken(token, R"("group_id":")" + console + R"(","members":["811","813"])"))
                  .status,
              200);
    EXPECT_FALSE(alive("812"));
    // 811 and 813 were named again in the new member list, so replacing the list must not end the
    // tokens of those who stay.
    EXPECT_TRUE(alive("811"));
    EXPECT_TRUE(alive("813"));

    // The group closes the console: 813 still has it through its other group.
    ASSERT_EQ(post("/api/extensions/group/update",
                   withToken(token, R"("group_id":")" + console + R"(","enable_management_console_access":false)"))
                  .status,
              200);
    // Desk was the only group giving 811 the console; its membership is unchanged, and the switch
    // alone ends the token.
    EXPECT_FALSE(alive("811"));
    EXPECT_TRUE(alive("813"));

    // The other group goes.
    ASSERT_EQ(post("/api/extensions/group/destroy", withToken(token, R"("group_id":")" + other + "\"")).status, 200);
    // Night was the last group with console access that 813 had, so destroying a group must end
    // tokens just as an update does.
    EXPECT_FALSE(alive("813"));
}

// The two sources write different bodies. The database's begins with count and sorts by "DEFAULT";
// the PBX's begins with page_count and passes on the script's empty sort_by. That difference is
// how the test knows who answered.
TEST_F(ExtensionGroups, systemNumbersFromThePbxOrTheDatabase)
{
    const std::string token = createTenant("sysnums", "Sys-Nums-Pw1");
    // Whatever the PBX's state, a refusing PBX gives the database's view.
    pbxserver::SystemExtensionListRep refused;
    // The non-zero return code is the refusal: the call itself succeeds, but its rows are not
    // used.
    refused.set_retcode(7);
    world().pbx.recording.script("SystemExtensionList", refused);
    // Two numbers at one a page make page_count 2. The body check below is a prefix test: rfind
    // from position 0 can match only at the very start, so the rest of the body is left open.
    const auto reply = get("/api/system_extensions/list?access_token=" + token + "&pagination=1&pagesize=1");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto doc = parse(reply);
    // The voicemail and music-on-hold numbers: two pages of one.
    EXPECT_EQ(reply.body.rfind(R"({"count":1,"start_position":1,"end_position":1,"sort_by":"DEFAULT","page_count":2,)", 0),
              0u)
        << reply.body;
    // Page 9 of 2 gives the rows of the last page, the music-on-hold number, while start_position
    // still follows the page asked for: 9, not 2.
    const auto second = parse(get("/api/system_extensions/list?access_token=" + token + "&pagination=9&pagesize=1"));
    ASSERT_TRUE(second.HasMember("extensions")) << "no page";
    ASSERT_EQ(second["extensions"].Size(), 1u);
    EXPECT_EQ(std::string(second["extensions"][0]["type"].GetString()), "MOH");
    EXPECT_EQ(std::string(second["extensions"][0]["status"].GetString()), "OFFLINE");
    EXPECT_EQ(second["start_position"].GetUint(), 9u);
    // Pages count from 1; page 0 is refused and not treated as the first.
    expectRefusal(get("/api/system_extensions/list?access_token=" + token + "&pagination=0"), RestError::DatabaseError);

    // The PBX's rows while it answers.
    pbxserver::SystemExtensionListRep scripted;
    scripted.set_pagination(1);
    scripted.set_pagesize(100);
    scripted.set_page_count(1);
    auto* row = scripted.add_systemextensions();
    row->set_extension_number("8000");
    row->set_type("Ring Group");
    row->set_status("ONLINE");
    // The route leaves this field out of its answer. It is set here so that the exact comparison
    // below would fail if it were passed on.
    row->set_user_agent("not written");
    world().pbx.recording.script("SystemExtensionList", scripted);
    const std::string expected = R"({"page_count":1,"pagination":1,"pagesize":100,"sort_by":"","count":1,)"
                                 R"("extensions":[{"extension_number":"8000","type":"Ring Group","status":"ONLINE"}]})";
    // Declared outside the lambda so that the last body received can be printed when the wait runs
    // out.
    HttpReply live;
    // Polls because the gateway may not count the PBX as connected yet, and until it does the
    // answer comes from the database.
    ASSERT_TRUE(eventually([&] {
        live = get("/api/system_extensions/list?access_token=" + token + "&pagination=1");
        return live.body == expected;
    }, 60s)) << live.body;
    pbxserver::SystemExtensionListReq asked;
    ASSERT_TRUE(world().pbx.recording.last("SystemExtensionList", asked));
    // The PBX is given the tenant's name, which the gateway worked out from the token.
    EXPECT_EQ(asked.tenantid(), "sysnums");
}

} // namespace
} // namespace Vantrel::e2e
