// The call-queue routes end to end: generated credentials, the queue text the
// service reads (never the caller's token, the gateway's members once), links
// on the web server, the limit of 20, member replacement, destroy of queues
// only with the hidden group told to the PBX, lists from the PBX and from the
// database, show and waiting list relayed from the service, and refusals that
// leave rows, counters and messages as they were.

#include "tests/gateway/CallFeatureTest.hpp"

#include "rpc/proto/callqueueserver.pb.h"

#include <chrono>
#include <map>
#include <regex>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;

// The helpers are static because the refusal test calls create from a lambda that captures
// nothing. Those that return a value check with EXPECT, since ASSERT can be used only in functions
// returning void. A failed lookup therefore marks the test as failed, but the test runs on with
// what the helper returns.
class CallQueueRoutes : public CallFeatureTest {
protected:
    static rpcclient::tests::Recording& cq() { return world().cq.recording; }

    // Builds the body by joining text in a fixed order: number, name, strategy, skip flag,
    // members, then extra. The exact comparisons of the queue text below depend on that order. The
    // number and extra go in unescaped, and extra must bring no leading comma. With extra
    // "ring_time":30 the body ends in "members":["100"],"ring_time":30.
    static HttpReply create(const std::string& token, const std::string& number, const std::string& extra = {},
                            const std::string& members = R"(["100"])")
    {
        return post("/api/call_queues/create",
                    withToken(token, R"("queue_number":")" + number +
                                         R"(","name":"Desk","polling_strategy":"CYCLIC_HUNT",)"
                                         R"("enable_skip_busy_member":true,"members":)" +
                                         members + (extra.empty() ? "" : "," + extra)));
    }
    // The path follows the port directly, so it must begin with a slash. The scheme and port are
    // read from the running web server, which lets the same expectations hold with and without
    // https.
    static std::string webLink(const std::string& path)
    {
        return std::string(world().nginx().https() ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(world().nginx().port()) + path;
    }
    // Reads through the gateway's own data layer, which may answer from its cache. The
    // hidden-group test opens its own Persistence where the database itself has to be asked. If
    // the read fails, the record comes back as far as the call filled it.
    static CallQueueRecord stored(const std::string& tenant, const std::string& number)
    {
        CallQueueRecord q;
        EXPECT_EQ(world().dao().getCallQueue(tenant, number, q), DaoResult::Ok) << number;
        return q;
    }
    // Sorts the numbers as text so that callers can compare with a literal list whatever order the
    // rows come back in. Expected lists must therefore be written in ascending order.
    static std::vector<std::string> members(const std::string& tenant, const std::string& number)
    {
        std::vector<std::string> out;
        EXPECT_EQ(world().dao().getCallQueueMembers(tenant, number, out), DaoResult::Ok);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The query is appended as it stands, so it has to start with an ampersand. The status is
    // checked here, which leaves callers to compare the body alone.
    static std::string list(const std::string& token, const std::string& query = "&pagination=1")
    {
        const auto reply = get("/api/call_queues/list?access_token=" + token + query);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body;
    }
};

// Two queues are created so that the generated values can be compared with each other as well as
// with their pattern. The first gives every optional field this test looks at and the second gives
// none of them, which shows the defaults.
TEST_F(CallQueueRoutes, createStoresGeneratedCredentialsAndSendsTheQueueTextWithoutTheToken)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    createExtension(token, "101");
    // The body mixes what must be kept with what must be replaced. The members are out of order
    // and 555 does not exist, the hold path has a backslash, and the object named extra is unknown
    // to the gateway. The last two fields try to set values that the gateway generates itself.
    auto reply = create(token, "800",
                        R"("ring_time":30,"no_answer_action":"voice_mail_for_extension","no_answer_action_value":"101",)"
                        R"("music_on_hold_path":"moh\\calm.wav","intro_prompt_file_path":"/prompts/hi.wav",)"
                        R"("extra":{"a":[1,2]},"ring_group_number":"forged","call_queue_password":"forged")",
                        R"(["101","555","100"])");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty());
    // This queue names a strategy that belongs to ring groups and leaves out the no-answer action.
    // The create must still succeed, and the stored record shows what was put in their place.
    ASSERT_EQ(post("/api/call_queues/create",
                   withToken(token, R"("queue_number":"801","name":"Desk","polling_strategy":"paging/INTERCOM",)"
                                    R"("enable_skip_busy_member":true,"members":["100"])"))
                  .status,
              200);
    // The counter is read straight after the replies, without waiting, so it must be up to date by
    // the time a create is answered.
    EXPECT_EQ(counter(tenant, &PrivateUsage::callQueues), 2U);

    // The messages leave after the reply, so the test waits for them. It waits for both queues at
    // both receivers, because the loops below go through the recordings once and would miss a late
    // message.
    ASSERT_TRUE(eventually([] { return pbx().count("CallQueueCreate") == 2 && cq().count("ServerCreate") == 2; }));
    const auto first = stored(tenant, "800");
    const auto second = stored(tenant, "801");
    // regex_match has to match the whole string, so this asks for exactly 16 upper-case hex
    // digits. The forged group number from the body fails it.
    const std::regex hex16("[0-9A-F]{16}");
    EXPECT_TRUE(std::regex_match(first.ringGroupNumber, hex16)) << first.ringGroupNumber;
    EXPECT_TRUE(std::regex_match(first.ringGroupName, hex16)) << first.ringGroupName;
    EXPECT_NE(first.ringGroupNumber, second.ringGroupNumber);
    EXPECT_NE(first.ringGroupName, second.ringGroupName);
    EXPECT_EQ(second.ringStrategy, 1U) << "paging is no queue strategy";
    EXPECT_EQ(first.destAction, 5U);
    EXPECT_EQ(second.destAction, 1U) << "absent reads as END_CALL";
    EXPECT_EQ(numberRows(tenant, first.ringGroupNumber), 1) << "the hidden group is a number of the tenant";

    // The clear passwords as the service got them, in the queue texts.
    std::map<std::string, std::string> clear;
    // Both maps are keyed by queue number because the two messages may arrive in either order.
    // Picking them by position would mix up the queues.
    std::map<std::string, std::string> texts;
    for (const auto& r : cq().received()) {
        callqueueserver::ServerCreateReq req;
        std::smatch m;
        if (r.method == "ServerCreate" && req.ParseFromString(r.bytes))
            texts[req.queue_number()] = req.data();
        // The pattern wants the closing brace right after the password, so it matches only when
        // the password is the last field of the text. The match points into the request's own
        // string and is copied into the map before the next message is parsed.
        if (r.method == "ServerCreate" && req.ParseFromString(r.bytes) &&
            std::regex_search(req.data(), m, std::regex(R"("call_queue_password":"([^"]*)\"})")))
            clear[req.queue_number()] = m[1];
    }
    // The service refuses a new queue without a no-answer action: a body that gave none
    // sends the one stored, once, and a body that gave one sends it as written.
    EXPECT_NE(texts["801"].find(R"("members":["100"],"no_answer_action":"END_CALL","ring_group_number":")"),
              std::string::npos)
        << texts["801"];
    EXPECT_EQ(texts["800"].find("END_CALL"), std::string::npos) << texts["800"];
    // Reading a map by a missing key gives an empty string. If a text never arrived or held no
    // password at its end, the 32-digit pattern below fails instead of the test going on
    // unnoticed.
    const auto firstPassword = clear["800"];
    const auto secondPassword = clear["801"];
    EXPECT_TRUE(std::regex_match(firstPassword, std::regex("[0-9A-F]{32}"))) << firstPassword;
    EXPECT_TRUE(std::regex_match(secondPassword, std::regex("[0-9A-F]{32}"))) << secondPassword;
    EXPECT_FALSE(first.password.empty());
    // The clear password must not appear anywhere in the stored value, so a stored form that
    // merely wraps it in other text would fail too.
    EXPECT_EQ(first.password.find(firstPassword), std::string::npos) << "stored encrypted";
    EXPECT_NE(firstPassword, secondPassword);
    // A password of 32 digits is long enough to contain the 16-digit group number. This rules out
    // a password built by extending that number, which the PBX and the database hold in clear.
    EXPECT_EQ(firstPassword.find(first.ringGroupNumber), std::string::npos);

    // The two creates reach the PBX from the gateway's senders in either order.
    const auto groupMessage = [](const std::string& groupId) {
        pbxserver::CallQueueCreateReq found;
        for (const auto& r : pbx().received()) {
            if (r.method == "CallQueueCreate" && found.ParseFromString(r.bytes) && found.groupid() == groupId)
                return found;
        }
        return pbxserver::CallQueueCreateReq{};
    };
    EXPECT_EQ(groupMessage(second.ringGroupNumber).ringstrategy(), 1U);
    const auto group = groupMessage(first.ringGroupNumber);
    EXPECT_EQ(group.tenantid(), tenant);
    EXPECT_EQ(group.groupid(), first.ringGroupNumber);
    EXPECT_EQ(group.groupname(), first.ringGroupName);
    EXPECT_TRUE(group.enableskipbusymember());
    EXPECT_EQ(group.ringtime(), 30U);
    // CYCLIC_HUNT is sent as 3, while the second queue's strategy, which is none for queues, fell
    // back to 1. The checks on the two queues together show that the 1 is a fallback and not a
    // fixed value.
    EXPECT_EQ(group.ringstrategy(), 3U);
    EXPECT_EQ(group.destaction(), 5U);
    EXPECT_EQ(group.destactionvalue(), "101");
    // The size has to be asserted before the members are read by index, as an index past the end
    // is not allowed. The body listed 101, 555, 100 and the PBX gets 100, 101, so neither the
    // caller's order nor the unknown number reaches it.
    ASSERT_EQ(group.members_size(), 2) << "555 is no number of the tenant";
    EXPECT_EQ(group.members(0), "100");
    EXPECT_EQ(group.members(1), "101");

    callqueueserver::ServerCreateReq sent;
    // The loop stops with the wanted message in sent. If it runs to the end, sent holds whichever
    // message was parsed last, so the queue number is asserted before anything else is read from
    // it.
    for (const auto& r : cq().received()) {
        if (r.method == "ServerCreate" && sent.ParseFromString(r.bytes) && sent.queue_number() == "800")
            break;
    }
    ASSERT_EQ(sent.queue_number(), "800");
    EXPECT_EQ(sent.tenantid(), tenant);
    EXPECT_EQ(sent.name(), "Desk");
    // The body gave moh\calm.wav, with the backslash doubled for JSON. The link has a forward
    // slash in its place and gains a leading one. The queue text further down still carries the
    // path as the caller wrote it.
    EXPECT_EQ(sent.holdurlpath(), webLink("/moh/calm.wav"));
    EXPECT_EQ(sent.prompturlpath(), webLink("/prompts/hi.wav"));
    // Comparing the whole text pins four rules at once: the caller's fields keep their order and
    // spelling, the unknown object is passed on, the token is gone, and the forged pair gives way
    // to one generated pair at the end. The member 555 stays in this text, although the PBX's
    // message leaves it out.
    EXPECT_EQ(sent.data(), R"({"queue_number":"800","name":"Desk","polling_strategy":"CYCLIC_HUNT",)"
                           R"("enable_skip_busy_member":true,"members":["101","555","100"],"ring_time":30,)"
                           R"("no_answer_action":"voice_mail_for_extension","no_answer_action_value":"101",)"
                           R"("music_on_hold_path":"moh\\calm.wav","intro_prompt_file_path":"/prompts/hi.wav",)"
                           R"("extra":{"a":[1,2]},"ring_group_number":")" +
                               first.ringGroupNumber + R"(","call_queue_password":")" + firstPassword + R"("})");
    EXPECT_EQ(sent.data().find(token), std::string::npos);
}

// The queue is stored before its agents are read back for the PBX: a read that fails
// then must not tell the caller the create failed, or it would make it again. The queue
// server, which needs no agents, is told as ever.
TEST_F(CallQueueRoutes, createThatIsStoredIsAnsweredAsDoneWhenItsAgentsCannotBeReadBack)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    // The later check is made against this starting count, so it asks for one more message and
    // does not rely on the recording being empty.
    const int told = cq().count("ServerCreate");
    HttpReply reply;
    {
        // The guard lives only inside this block. The create runs while reads of the table fail,
        // and the checks after the block read normally again. Moving them inside would make them
        // fail for the guard's own reason.
        TableReadsFail unreadable(world().connectionString(), "ringgrp_2_ext");
        // If the failure could not be set up, an ordinary create would pass every check below
        // without proving anything, so the test stops here with the reason.
        ASSERT_TRUE(unreadable.active()) << unreadable.why();
        reply = create(token, "810");
    }
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty()) << reply.body;
    EXPECT_EQ(counter(tenant, &PrivateUsage::callQueues), 1U);
    EXPECT_EQ(stored(tenant, "810").name, "Desk");
    // The agent was written although it could not be read back, so the failed read must not undo
    // the rows of the create.
    EXPECT_EQ(members(tenant, "810"), std::vector<std::string>{"100"});
    EXPECT_TRUE(eventually([&] { return cq().count("ServerCreate") == told + 1; }));
}

// The tenant's own capability is set to 30, above the fixed limit, so the refusal at 20 can come
// only from that limit. The second tenant shows the other bound, where a capability of 0 refuses
// even the first queue.
TEST_F(CallQueueRoutes, theLimitOfTwentyAnswersBeforeTheBody)
{
    std::string tenant;
    const auto token = newTenant(tenant, capability(5, 30));
    createExtension(token, "100");
    // Uses the numbers 900 to 919, which leaves 920 as the first one over the limit.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(create(token, std::to_string(900 + i)).status, 200) << i;
    // The number 12 and the empty member list are each refused as ParameterIncorrect in the table
    // at the end. Getting the limit error for them here proves that the limit is checked first.
    expectRefusal(create(token, "12", {}, "[]"), RestError::UsageLimitExceeded);
    expectRefusal(create(token, "920"), RestError::UsageLimitExceeded);
    EXPECT_EQ(counter(tenant, &PrivateUsage::callQueues), 20U);
    EXPECT_EQ(numberRows(tenant, "920"), 0);

    std::string closed;
    const auto none = newTenant(closed, capability(5, 0));
    expectRefusal(create(none, "800"), RestError::UsageLimitExceeded);
    EXPECT_EQ(counter(closed, &PrivateUsage::callQueues), 0U);
}

// The first update changes the members and one path, the second only the name. Whatever the second
// leaves out must come through from the stored queue, while the messages carry just what was
// given.
TEST_F(CallQueueRoutes, updateReplacesMembersKeepsTheRestAndSendsLinksOnlyWhenGiven)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    for (const char* n : {"100", "101", "102"})
        createExtension(token, n);
    // The value 7 is never sent again, so finding it after two updates shows that an update does
    // not reset absent fields to their defaults.
    ASSERT_EQ(create(token, "800", R"("max_callers":7)", R"(["101","102"])").status, 200);
    const auto before = stored(tenant, "800");

    ASSERT_EQ(post("/api/call_queues/update",
                   withToken(token, R"("queue_number":"800","members":["100","101"],"intro_prompt_file_path":"p\\x.wav")"))
                  .status,
              200);
    // The list is replaced, not merged: 101 and 102 become 100 and 101, so 102 must be gone.
    EXPECT_EQ(members(tenant, "800"), (std::vector<std::string>{"100", "101"}));
    // The wait has to come before the next update. Otherwise the last recorded message could be
    // missing or belong to the second update.
    ASSERT_TRUE(eventually([] { return pbx().count("CallQueueUpdate") == 1 && cq().count("ServerUpdate") == 1; }));
    callqueueserver::ServerUpdateReq sent;
    ASSERT_TRUE(cq().last("ServerUpdate", sent));
    EXPECT_TRUE(sent.holdurlpath().empty());
    EXPECT_EQ(sent.prompturlpath(), webLink("/p/x.wav"));

    ASSERT_EQ(post("/api/call_queues/update", withToken(token, R"("queue_number":"800","name":"Front")")).status, 200);
    const auto after = stored(tenant, "800");
    EXPECT_EQ(after.name, "Front");
    EXPECT_EQ(after.maxCaller, 7);
    EXPECT_EQ(after.ringStrategy, 3U);
    EXPECT_TRUE(after.skipBusyAgents);
    EXPECT_EQ(after.ringGroupNumber, before.ringGroupNumber);
    EXPECT_EQ(after.password, before.password);
    // An absent member list means that the agents stay as they are. An empty list is something
    // else and is refused, as the table at the end shows.
    EXPECT_EQ(members(tenant, "800"), (std::vector<std::string>{"100", "101"}));
    ASSERT_TRUE(eventually([] { return pbx().count("CallQueueUpdate") == 2 && cq().count("ServerUpdate") == 2; }));
    pbxserver::CallQueueUpdateReq told;
    ASSERT_TRUE(pbx().last("CallQueueUpdate", told));
    EXPECT_EQ(told.tenantid(), tenant);
    // The update names the queue's own number to the PBX, whereas create and destroy name the
    // hidden group. The two must not be swapped.
    EXPECT_EQ(told.queueid(), "800");
    ASSERT_TRUE(cq().last("ServerUpdate", sent));
    EXPECT_EQ(sent.name(), "Front");
    EXPECT_TRUE(sent.holdurlpath().empty());
    EXPECT_TRUE(sent.prompturlpath().empty());
    callqueueserver::ServerCreateReq created;
    ASSERT_TRUE(cq().last("ServerCreate", created));
    // Cuts from the last password field to the end of the text, so the piece includes the closing
    // brace. That is why the expected text below adds no brace of its own.
    const auto password = created.data().substr(created.data().rfind(R"("call_queue_password":")"));
    // The text holds the number, the new name and the stored credentials, and nothing else.
    // Members and the caller limit are left out because this update did not give them.
    EXPECT_EQ(sent.data(),
              R"({"queue_number":"800","name":"Front","ring_group_number":")" + before.ringGroupNumber + "\"," + password)
        << "the same password as on create";
}

// The three refusals come first, while the queue still exists, so that each can be shown to leave
// the rows and the counter alone. They cover an extension of the same tenant, a queue of another
// tenant, and the number of the hidden group itself.
TEST_F(CallQueueRoutes, destroyRemovesOnlyAQueueAndTellsThePbxItsHiddenGroup)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    ASSERT_EQ(create(token, "800").status, 200);
    const auto queue = stored(tenant, "800");
    std::string other;
    const auto otherToken = newTenant(other);

    expectRefusal(post("/api/call_queues/destroy", withToken(token, R"("queue_number":"100")")),
                  RestError::DatabaseError);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    expectRefusal(post("/api/call_queues/destroy", withToken(otherToken, R"("queue_number":"800")")),
                  RestError::DatabaseError);
    expectRefusal(post("/api/call_queues/destroy", withToken(token, R"("queue_number":")" + queue.ringGroupNumber + "\"")),
                  RestError::DatabaseError);
    EXPECT_EQ(numberRows(tenant, queue.ringGroupNumber), 1);
    EXPECT_EQ(counter(tenant, &PrivateUsage::callQueues), 1U);

    const auto gone = post("/api/call_queues/destroy", withToken(token, R"("queue_number":"800")"));
    ASSERT_EQ(gone.status, 200) << gone.body;
    // One destroy must remove two numbers, the queue's and the hidden group's. A hidden row left
    // behind would keep a number in use that the caller was never given.
    EXPECT_EQ(numberRows(tenant, "800"), 0);
    EXPECT_EQ(numberRows(tenant, queue.ringGroupNumber), 0);
    EXPECT_EQ(counter(tenant, &PrivateUsage::callQueues), 0U);
    ASSERT_TRUE(eventually([] { return pbx().count("CallQueueDestroy") == 1 && cq().count("ServerDestroy") == 1; }));
    pbxserver::CallQueueDestroyReq group;
    ASSERT_TRUE(pbx().last("CallQueueDestroy", group));
    EXPECT_EQ(group.tenantid(), tenant);
    // The PBX knows the queue by its hidden group, the queue service by its own number. The record
    // had to be read before the destroy, since the group number can no longer be looked up
    // afterwards.
    EXPECT_EQ(group.groupid(), queue.ringGroupNumber);
    callqueueserver::ServerDestroyReq service;
    ASSERT_TRUE(cq().last("ServerDestroy", service));
    EXPECT_EQ(service.tenantid(), tenant);
    EXPECT_EQ(service.queue_number(), "800");

    // Repeating the destroy is refused like that of an unknown number. The counter must stay at 0
    // and not be lowered a second time, and the PBX must not be told again.
    expectRefusal(post("/api/call_queues/destroy", withToken(token, R"("queue_number":"800")")),
                  RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::callQueues), 0U);
    EXPECT_EQ(pbx().count("CallQueueDestroy"), 1);
}

// The queue's hidden group is changed through the queue alone: the ring-group routes
// answer its number as no ring group and leave the queue's ringing and agents as stored.
TEST_F(CallQueueRoutes, theHiddenGroupIsNoRingGroupOfTheRingGroupRoutes)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    createExtension(token, "101");
    ASSERT_EQ(create(token, "800", R"("ring_time":30)").status, 200);
    const auto queue = stored(tenant, "800");
    const std::string hidden = queue.ringGroupNumber;
    // With an empty number the ring-group routes would refuse the requests for that reason alone,
    // and the checks below would pass without testing the hidden group.
    ASSERT_FALSE(hidden.empty());

    expectRefusal(get("/api/ring_groups/show?access_token=" + token + "&ring_group_number=" + hidden),
                  RestError::DatabaseError);
    // The body names an existing extension and new values for the ring time, strategy and members.
    // If it were wrongly accepted, the stored values compared below would all show it.
    expectRefusal(post("/api/ring_groups/update",
                       withToken(token, R"("ring_group_number":")" + hidden +
                                            R"(","ring_time":5,"ring_strategy":"PAGING/INTERCOM","members":["101"])")),
                  RestError::DatabaseError);
    expectRefusal(post("/api/ring_groups/destroy", withToken(token, R"("ring_group_number":")" + hidden + "\"")),
                  RestError::DatabaseError);

    // The database itself, past the cached queue.
    Persistence db;
    ASSERT_EQ(db.init(world().dbSettings()), 0);
    CallQueueRecord after;
    ASSERT_EQ(db.retrieveCallQueue(tenant, "800", after), PersistenceResult::Ok);
    // The create set 30 and the refused update asked for 5, so a write that got through would be
    // seen here.
    EXPECT_EQ(after.ringTime, 30);
    EXPECT_EQ(after.ringStrategy, queue.ringStrategy);
    std::vector<std::string> agents;
    ASSERT_EQ(db.listCallQueueMembers(tenant, "800", agents), PersistenceResult::Ok);
    EXPECT_EQ(agents, std::vector<std::string>{"100"});
    EXPECT_EQ(numberRows(tenant, hidden), 1);
    EXPECT_EQ(pbx().count("RingGroupsUpdate"), 0);
    EXPECT_EQ(pbx().count("RingGroupsDestroy"), 0);
}

TEST_F(CallQueueRoutes, listComesFromThePbxElseFromTheDatabaseAsOffline)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    // Refused by the PBX: the stored page.
    pbx().retCode = 3;
    // With no queues the page count is 0, not 1. The requested page is echoed, the page size falls
    // to 100 when none is given, and the sort order reads as DEFAULT.
    EXPECT_EQ(list(token, "&pagination=3"),
              R"({"page_count":0,"pagination":3,"pagesize":100,"sort_by":"DEFAULT","count":0,"queues":[]})");
    // The numbers are created out of order so that the stored page shows its own ordering and not
    // that of creation.
    for (const char* n : {"803", "801", "802"})
        ASSERT_EQ(create(token, n).status, 200);
    // Three queues at two to a page make two pages. Page 9 lies past the end, so the last page is
    // given, holding the one queue left over. That is 803, though it was created first, so the
    // list runs by number. The reply still echoes 9, and the requested sort by name is not
    // applied.
    EXPECT_EQ(list(token, "&pagination=9&pagesize=2&sort_by=name"),
              R"({"page_count":2,"pagination":9,"pagesize":2,"sort_by":"DEFAULT","count":1,"queues":[)"
              R"({"queue_number":"803","name":"Desk","polling_strategy":"CYCLIC_HUNT","status":"OFFLINE"}]})");
    // Page 0 is refused outright, unlike a page past the end.
    expectRefusal(get("/api/call_queues/list?access_token=" + token + "&pagination=0"), RestError::DatabaseError);

    // Answered by the PBX: its page as it is, the request passed on.
    pbx().retCode = 0;
    pbxserver::CallQueueListRep scripted;
    scripted.set_pagination(4);
    scripted.set_pagesize(100);
    scripted.set_sort_by("name");
    scripted.set_page_count(5);
    auto* item = scripted.add_callqueues();
    item->set_queue_number("803");
    item->set_name("Desk");
    // The strategy travels as a number and is turned into its name in the reply: 9 becomes
    // RING_SIMULTANEOUSLY.
    item->set_polling_strategy(9);
    item->set_status("ONLINE");
    pbx().script("CallQueueList", scripted);
    // The PBX's client may still be finding the PBX: the stored page until then.
    ASSERT_TRUE(eventually([&] {
        return list(token, "&pagination=4&pagesize=500&sort_by=name") ==
               R"({"page_count":5,"pagination":4,"pagesize":100,"sort_by":"name","count":1,"queues":[)"
               R"({"name":"Desk","queue_number":"803","polling_strategy":"RING_SIMULTANEOUSLY","status":"ONLINE"}]})";
    }));
    pbxserver::CallQueueListReq asked;
    ASSERT_TRUE(pbx().last("CallQueueList", asked));
    EXPECT_EQ(asked.tenantid(), tenant);
    EXPECT_EQ(asked.pagination(), 4U);
    // The caller asked for 500 and the PBX is asked for 100. This is checked on the request
    // because the scripted answer says 100 in any case.
    EXPECT_EQ(asked.pagesize(), 100U);
    EXPECT_EQ(asked.sort_by(), "name");

    // Past the deadline: the stored page again.
    pbx().delay("CallQueueList", 5s);
    const auto late = list(token);
    // The delay is released before the result is checked, so that no held answer is left waiting
    // when the test ends.
    pbx().releaseDelays();
    // The scripted page sorts by name and counts 1, the stored one has DEFAULT and 3. The fragment
    // therefore tells which source gave the list.
    EXPECT_NE(late.find(R"("sort_by":"DEFAULT","count":3)"), std::string::npos) << late;
}

TEST_F(CallQueueRoutes, showAndWaitListRelayTheServiceAndItsFailures)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    createExtension(token, "100");
    ASSERT_EQ(create(token, "800").status, 200);
    const auto show = [&](const std::string& number) {
        return get("/api/call_queues/show?access_token=" + token + "&queue_number=" + number);
    };
    const auto waiting = [&] { return get("/api/call_queues/wait/list?access_token=" + token + "&queue_number=800"); };

    CommonServer::ServerRep described;
    described.set_description(R"({"queue":"800"})");
    // The description is set to a JSON text and must come back as the whole reply body, neither
    // quoted nor wrapped.
    cq().script("ServerRetrieve", described);
    auto reply = show("800");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"queue":"800"})");
    callqueueserver::ServerRetrieveReq asked;
    ASSERT_TRUE(cq().last("ServerRetrieve", asked));
    EXPECT_EQ(asked.tenantid(), tenant);
    EXPECT_EQ(asked.queue_number(), "800");
    // A number that is no queue: the service is not asked.
    expectRefusal(show("100"), RestError::DatabaseError);
    EXPECT_EQ(cq().count("ServerRetrieve"), 1);

    callqueueserver::ServerWaitListRep list;
    // The service claims 5 but lists two members, and the reply below says 2. The gateway counts
    // the members it lists instead of passing the service's figure on.
    list.set_count(5);
    auto* m = list.add_members();
    m->set_displayname("Ann");
    m->set_extesionid("0301");
    m = list.add_members();
    // The quotes in the name must be escaped again when the reply is written, or the body would
    // not be valid JSON.
    m->set_displayname("Bob \"B\"");
    m->set_extesionid("0302");
    cq().script("ServerWaitList", list);
    reply = waiting();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"count":2,"wait_members":[{"display_name":"Ann","extension_id":"0301"},)"
                          R"({"display_name":"Bob \"B\"","extension_id":"0302"}]})");
    callqueueserver::ServerWaitListReq waitAsked;
    ASSERT_TRUE(cq().last("ServerWaitList", waitAsked));
    EXPECT_EQ(waitAsked.queue_number(), "800");

    // Refused by the service: 400 with its own text.
    cq().retCode = 4;
    // Empty answers replace the ones scripted earlier, so the 400 has to come from the return code
    // and cannot be confused with the earlier data.
    cq().script("ServerRetrieve", CommonServer::ServerRep());
    cq().script("ServerWaitList", callqueueserver::ServerWaitListRep());
    reply = show("800");
    EXPECT_EQ(reply.status, 400);
    reply = waiting();
    EXPECT_EQ(reply.status, 400);
    cq().retCode = 0;

    // Past the deadline: 500.
    cq().delay("ServerRetrieve", 5s);
    cq().delay("ServerWaitList", 5s);
    // Both requests are finished before the first pass through the loop, because the list is built
    // beforehand. The delays thus cover both calls and are lifted only after the checks.
    for (const auto& late : {show("800"), waiting()}) {
        EXPECT_EQ(late.status, 500);
        EXPECT_EQ(late.body, errorOf(RestError::InternalError));
    }
    cq().releaseDelays();
}

// Joins the queue helpers with one row of the table per run. A new refusal needs just a new row,
// as long as it fits the shared tenant set up in the test.
class CallQueueRefusals : public CallQueueRoutes, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(CallQueueRefusals, changeNothing)
{
    // Every row: extension 100 and queue 800 of one tenant, none of it changed.
    static std::string tenant;
    // Both strings are static so that the tenant and its token outlast a single row. This holds
    // only because no row may change anything: a request that got through could also make later
    // rows fail.
    static std::string token;
    // An ASSERT that fails inside the lambda leaves the lambda and not the test. The token is
    // therefore asserted again afterwards.
    sharedTenant(tenant, token, [](const std::string& made) {
        createExtension(made, "100");
        ASSERT_EQ(create(made, "800").status, 200);
        ASSERT_TRUE(
            eventually([] { return pbx().count("CallQueueCreate") == 1 && cq().count("ServerCreate") == 1; }));
    });
    ASSERT_FALSE(token.empty());
    // Read anew for each row, so the comparison is with the state just before this row's request.
    const auto before = stored(tenant, "800");

    const auto& row = GetParam();
    expectRefusal(post(row.path, bodyOf(row, token)), row.error);

    EXPECT_EQ(counter(tenant, &PrivateUsage::callQueues), 1U);
    // The numbers 801 and 12 are the ones the table tries to create. A row that uses another free
    // number needs its own check here.
    EXPECT_EQ(numberRows(tenant, "801"), 0);
    EXPECT_EQ(numberRows(tenant, "12"), 0);
    EXPECT_EQ(numberRows(tenant, "100"), 1);
    const auto after = stored(tenant, "800");
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.ringTime, before.ringTime);
    EXPECT_EQ(members(tenant, "800"), (std::vector<std::string>{"100"}));
    // The setup itself sent a create to both servers, so a sum of zero holds only when those
    // messages are no longer in the recordings. What is counted then comes from this row's
    // request.
    EXPECT_EQ(pbx().count("CallQueueCreate") + pbx().count("CallQueueUpdate") + pbx().count("CallQueueDestroy"), 0);
    EXPECT_EQ(cq().count("ServerCreate") + cq().count("ServerUpdate") + cq().count("ServerDestroy"), 0);
}

constexpr const char* kQueueCreate = "/api/call_queues/create";
constexpr const char* kQueueUpdate = "/api/call_queues/update";
constexpr const char* kQueueDestroy = "/api/call_queues/destroy";
// Gives a fragment without braces or token, for rows that do not carry a complete body. The parts
// are joined as string literals at compile time, so both arguments must be literals, and extra
// brings its own leading comma. The strategy x is no fault in itself, since an unknown one falls
// back to a default.
#define VT_QUEUE_BODY(number, extra)                                                                                   \
    R"("queue_number":")" number R"(","name":"n","polling_strategy":"x","enable_skip_busy_member":false)" extra

// Rows ending in true carry their body complete, which lets them be empty, broken or without a
// token; the others give just the fields. Each row should hold one fault, so that the error can be
// put down to it. No name generator is given, so the tests are named by position, and a row added
// in the middle renumbers those after it. The byte in the last row stands outside the raw literals
// because escapes are not read inside them.
INSTANTIATE_TEST_SUITE_P(
    BadInput, CallQueueRefusals,
    ::testing::Values(
        BadRequest{"empty body", kQueueCreate, "", RestError::ParameterIncorrect, true},
        BadRequest{"array body", kQueueCreate, "[]", RestError::ParameterIncorrect, true},
        BadRequest{"broken body", kQueueUpdate, R"({"access_token":"{token}",)", RestError::ParameterIncorrect, true},
        BadRequest{"token absent", kQueueCreate, R"({"queue_number":"801"})", RestError::ParameterIncorrect, true},
        BadRequest{"token a number", kQueueUpdate, R"({"access_token":5,"queue_number":"800","name":"x"})",
                   RestError::ParameterIncorrect, true},
        BadRequest{"token unknown", kQueueDestroy, R"({"access_token":"no-such-token","queue_number":"800"})",
                   RestError::InvalidToken, true},
        BadRequest{"number of two characters", kQueueCreate, VT_QUEUE_BODY("12", R"(,"members":["100"])"),
                   RestError::ParameterIncorrect},
        BadRequest{"number with a dash", kQueueCreate, VT_QUEUE_BODY("a-b", R"(,"members":["100"])"),
                   RestError::ParameterIncorrect},
        BadRequest{"members absent", kQueueCreate, VT_QUEUE_BODY("801", ""), RestError::ParameterIncorrect},
        BadRequest{"members empty", kQueueCreate, VT_QUEUE_BODY("801", R"(,"members":[])"), RestError::ParameterIncorrect},
        BadRequest{"members a string", kQueueCreate, VT_QUEUE_BODY("801", R"(,"members":"x")"),
                   RestError::ParameterIncorrect},
        BadRequest{"members holding a number", kQueueCreate, VT_QUEUE_BODY("801", R"(,"members":[1])"),
                   RestError::ParameterIncorrect},
        BadRequest{"ring time as text", kQueueCreate, VT_QUEUE_BODY("801", R"(,"ring_time":"20","members":["100"])"),
                   RestError::ParameterIncorrect},
        BadRequest{"ring time negative", kQueueCreate, VT_QUEUE_BODY("801", R"(,"ring_time":-1,"members":["100"])"),
                   RestError::ParameterIncorrect},
        BadRequest{"wait time the column cannot hold", kQueueCreate,
                   VT_QUEUE_BODY("801", R"(,"max_wait_time":4294967295,"members":["100"])"), RestError::ParameterIncorrect},
        BadRequest{"skip flag absent", kQueueCreate,
                   R"("queue_number":"801","name":"n","polling_strategy":"x","members":["100"])",
                   RestError::ParameterIncorrect},
        BadRequest{"hold path climbing", kQueueCreate,
                   VT_QUEUE_BODY("801", R"(,"members":["100"],"music_on_hold_path":"/a/../../etc/passwd")"),
                   RestError::ParameterIncorrect},
        BadRequest{"prompt path with a host", kQueueCreate,
                   VT_QUEUE_BODY("801", R"(,"members":["100"],"intro_prompt_file_path":"@evil.test/x.wav")"),
                   RestError::ParameterIncorrect},
        BadRequest{"update with a line break in the hold path", kQueueUpdate,
                   R"("queue_number":"800","name":"z","music_on_hold_path":"/a\r\nb.wav")", RestError::ParameterIncorrect},
        BadRequest{"update with empty members", kQueueUpdate, R"("queue_number":"800","name":"z","members":[])",
                   RestError::ParameterIncorrect},
        BadRequest{"update with negative wait", kQueueUpdate, R"("queue_number":"800","name":"z","max_wait_time":-1)",
                   RestError::ParameterIncorrect},
        BadRequest{"update of an extension", kQueueUpdate, R"("queue_number":"100","name":"z")", RestError::DatabaseError},
        BadRequest{"destroy of an extension", kQueueDestroy, R"("queue_number":"100")", RestError::DatabaseError},
        BadRequest{"destroy without a number", kQueueDestroy, R"("name":"800")", RestError::ParameterIncorrect},
        BadRequest{"number already used by an extension", kQueueCreate, VT_QUEUE_BODY("100", R"(,"members":["555"])"),
                   RestError::DatabaseError},
        // The database refuses the agent (no UTF-8) after the queue's own rows: none may stay.
        BadRequest{"agent the database refuses", kQueueCreate, VT_QUEUE_BODY("801", R"(,"members":["100",")" "\xff" R"("])"),
                   RestError::DatabaseError}));

} // namespace
} // namespace Vantrel::e2e
