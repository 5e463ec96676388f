// Calls to ring groups end to end: the runner in this process against the test run's
// PostgreSQL and Redis, the real relay, SIPp as the caller and as members 201 to 203 (and
// the tenant's voicemail number as the voicemail stand-in), their bindings put into the registration store.
#include "tests/pbx/CallWorld.hpp"
#include "tests/pbx/RingMembers.hpp"

#include "pbx/stats/StatsCache.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"

#include <set>

int Vantrel::test::DaoTest::sRedisDatabase = 14;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::DaoResult;
namespace fs = std::filesystem;

/// A member running the data scenarios `phases` in turn.
class Member : public RingMember {
public:
    Member(const fs::path& folder, std::string number, const std::vector<std::string>& phases)
        : RingMember(folder, std::move(number), dataFiles(phases))
    {
    }

private:
    static std::vector<std::string> dataFiles(const std::vector<std::string>& names)
    {
        std::vector<std::string> files;
        for (const auto& name : names)
            files.push_back(dataFile(name));
        return files;
    }
};

/// A member that must not be called: it would ring until cancelled.
class Silent : public UncalledMember {
public:
    Silent(const fs::path& folder, const std::string& number)
        : UncalledMember(folder, number, dataFile("cancel_uas.xml"))
    {
    }
};

class PbxRingGroupTest : public CallWorld {
protected:
    void SetUp() override
    {
        CallWorld::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* number : {"201", "202", "203"}) {
            Vantrel::ExtensionRecord e;
            e.number = number;
            e.password = "Secret-" + std::string(number);
            ASSERT_EQ(mDao->createExtension(mCallTenant, e), DaoResult::Ok) << number;
        }
    }

    /// Stores a group and has the running PBX re-read every group.
    void group(const std::string& number, std::uint16_t strategy, std::uint16_t action, const std::string& value,
               std::int32_t ringTime, bool skipBusy, const std::vector<std::string>& members)
    {
        Vantrel::RingGroupRecord r;
        r.number = number;
        r.name = "group " + number;
        r.ringStrategy = strategy;
        r.destAction = action;
        r.destValue = value;
        r.ringTime = ringTime;
        r.skipBusyMembers = skipBusy;
        ASSERT_EQ(mDao->createRingGroup(mCallTenant, r), DaoResult::Ok) << number;
        ASSERT_EQ(mDao->addRingGroupMembers(mCallTenant, number, members), DaoResult::Ok) << number;
        ASSERT_TRUE(mRunner->reloadRingGroups());
        ASSERT_TRUE(mRunner->drainCommands(30s));
    }

    /// What page calls carry in Alert-Info by the stored setting.
    std::string expectedAlertInfo() const
    {
        switch (mRunner->settings()->auto_answer_alert_info_header) {
        case 1:
            return "info=intercom";
        case 2:
            return "<http://localhost/autoanswer>;info=alert-autoanswer;delay=0";
        default:
            return "info=Auto Answer";
        }
    }

    void call(const std::string& number, const std::string& name = "caller")
    {
        Sipp caller(mFolder.path(), name, callerArgs(dataFile("call_uac.xml"), number, 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    }
};

// --- one row per strategy -------------------------------------------------------------------

/// In `inEveryInvite`: the Alert-Info the stored auto-answer setting gives.
constexpr const char* kAlertInfo = "@ALERT-INFO@";

struct GroupCase {
    std::string name;
    std::uint16_t strategy;
    std::uint16_t action;
    std::int32_t ringTime;
    /// Per member 201..203: the scenarios it runs in turn; empty: bound but must not be
    /// called; kUnbound: not registered.
    std::vector<std::vector<std::string>> phases;
    int calls;
    std::vector<std::string> inEveryInvite;
    std::vector<std::string> inNoInvite;
};
std::ostream& operator<<(std::ostream& os, const GroupCase& c) { return os << c.name; }

class PbxRingGroupRow : public PbxRingGroupTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(PbxRingGroupRow, membersRingAsTheStrategySays)
{
    const auto& c = GetParam();
    group("300", c.strategy, c.action, "", c.ringTime, false, {"201", "202", "203"});
    std::vector<std::unique_ptr<Member>> members;
    std::vector<std::unique_ptr<Silent>> silent;
    const std::vector<std::string> numbers{"201", "202", "203"};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (c.phases[i] == std::vector<std::string>{"-"})
            continue;
        if (c.phases[i].empty()) {
            silent.push_back(std::make_unique<Silent>(mFolder.path(), numbers[i]));
            bind(numbers[i], silent.back()->port());
        } else {
            members.push_back(std::make_unique<Member>(mFolder.path(), numbers[i], c.phases[i]));
            bind(numbers[i], members.back()->port());
        }
    }
    for (int n = 0; n < c.calls; ++n)
        call("300", "caller" + std::to_string(n));
    for (auto& m : members) {
        EXPECT_EQ(m->finish(), "");
        for (const auto& invite : m->invites()) {
            for (std::string text : c.inEveryInvite) {
                if (text == kAlertInfo)
                    text = "Alert-Info: " + expectedAlertInfo();
                EXPECT_NE(invite.find(text), std::string::npos) << text << " in\n" << invite;
            }
            for (const auto& text : c.inNoInvite)
                EXPECT_EQ(invite.find(text), std::string::npos) << text << " in\n" << invite;
        }
    }
    for (auto& s : silent)
        EXPECT_EQ(s->invites(), 0U);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

const std::vector<std::string> kAnswer{"member_uas.xml"};
const std::vector<std::string> kUnbound{"-"};
const std::vector<std::string> kRingOut{"member_ring_uas.xml"};
const std::vector<std::string> kRingOutThenAnswer{"member_ring_uas.xml", "member_uas.xml"};

INSTANTIATE_TEST_SUITE_P(
    Strategies, PbxRingGroupRow,
    ::testing::Values(
        GroupCase{"simultaneousRingsAllWithoutReliableProvisionals", 1, 1, 20, {kRingOut, kRingOut, kAnswer}, 1,
                  {"Max-Forwards: 19"}, {"100rel", "Answer-Mode", "vantrel-vm-receiver"}},
        GroupCase{"cyclicGoesOnWithTheNextCall", 3, 1, 20, {kAnswer, kAnswer, {}}, 2, {}, {"Answer-Mode"}},
        // 201 rings out the first call (202 answers after the re-hunt); the least worked is
        // then 201 again, where cyclic hunting would have picked 203.
        GroupCase{"leastWorkedPrefersWhoNeverAnswered", 4, 1, 2, {kRingOutThenAnswer, kAnswer, {}}, 2, {}, {}},
        GroupCase{"pageAsksForAutoAnswer", 5, 1, 20, {kAnswer, kRingOut, kRingOut}, 1,
                  {"Answer-Mode: Auto", kAlertInfo}, {}},
        GroupCase{"repeatRingsTheOnlyMemberAgain", 2, 7, 2, {kRingOutThenAnswer, kUnbound, kUnbound}, 1, {}, {}},
        GroupCase{"fixedOrderHuntsOnAtTheRingTime", 2, 1, 2, {kRingOut, kRingOut, kAnswer}, 1, {}, {}}));

TEST_F(PbxRingGroupTest, simultaneousForksShareOneRelayAllocation)
{
    group("300", 1, 1, "", 20, false, {"201", "202", "203"});
    std::vector<std::unique_ptr<Member>> members;
    // One answers; the others ring until cancelled (answers crossing a CANCEL are not the point here).
    for (const char* number : {"201", "202", "203"}) {
        members.push_back(std::make_unique<Member>(mFolder.path(), number,
                                                   std::string(number) == "203" ? kAnswer : kRingOut));
        bind(number, members.back()->port());
    }
    call("300");
    std::set<int> ports;
    for (auto& m : members) {
        ASSERT_EQ(m->finish(), "");
        const auto offer = logged(m->logs(), "OFFER");
        ASSERT_TRUE(offer) << m->logs();
        ports.insert(offer->port);
    }
    EXPECT_EQ(ports.size(), 1U);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// A page keeps every member that answers, on one allocation of the relay's page kind:
// each member is offered the relay's port, not the caller's own.
class PbxPageGroup : public PbxRingGroupTest {
protected:
    unsigned relayPorts() override { return 4000; }
};

TEST_F(PbxPageGroup, pageKeepsEveryAnswerer)
{
    // The page stock arrives with a later Allocate reply than the standard one.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->stockSize(RelayStock::kPageKind) > 0; }, 60s));
    group("300", 5, 1, "", 20, false, {"201", "202", "203"});
    std::vector<std::unique_ptr<Member>> members;
    for (const char* number : {"201", "202", "203"}) {
        members.push_back(std::make_unique<Member>(mFolder.path(), number,
                                                   std::vector<std::string>{"page_member_uas.xml"}));
        bind(number, members.back()->port());
    }
    std::string scenario = readFile(dataFile("call_uac.xml"));
    scenario.replace(scenario.find("<pause milliseconds=\"1000\"/>"), 28, "<pause milliseconds=\"4000\"/>");
    std::ofstream(mFolder.path() / "page_uac.xml") << scenario;
    Sipp caller(mFolder.path(), "pager", callerArgs((mFolder.path() / "page_uac.xml").string(), "300", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    std::set<int> ports;
    for (auto& m : members) {
        EXPECT_EQ(m->finish(), "");
        const auto offer = logged(m->logs(), "OFFER");
        ASSERT_TRUE(offer) << m->logs();
        ports.insert(offer->port);
    }
    EXPECT_EQ(ports.size(), 1U);
    EXPECT_EQ(ports.count(16000), 0U) << "the caller's own port: no relay allocation";
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// The page's first answerer hangs up: the page ends for the pager and for every other
// member still in it.
TEST_F(PbxPageGroup, firstAnswerersHangUpEndsTheOtherMembers)
{
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->stockSize(RelayStock::kPageKind) > 0; }, 60s));
    group("300", 5, 1, "", 20, false, {"201", "202"});
    // 201 answers first and hangs up 4 s later; 202 answers after it and waits for a BYE,
    // 20 s at most.
    std::string hangsUp = readFile(dataFile("callee_bye_uas.xml"));
    hangsUp.replace(hangsUp.find("<pause milliseconds=\"1000\"/>"), 28, "<pause milliseconds=\"4000\"/>");
    std::ofstream(mFolder.path() / "page_first_uas.xml") << hangsUp;
    std::string stays = readFile(dataFile("page_member_uas.xml"));
    stays.replace(stays.find("<send retrans=\"500\">"), 0, "<pause milliseconds=\"800\"/>\n  ");
    stays.replace(stays.find("<recv request=\"BYE\"/>"), 21, "<recv request=\"BYE\" timeout=\"20000\"/>");
    std::ofstream(mFolder.path() / "page_later_uas.xml") << stays;
    RingMember first(mFolder.path(), "201", {(mFolder.path() / "page_first_uas.xml").string()});
    RingMember later(mFolder.path(), "202", {(mFolder.path() / "page_later_uas.xml").string()});
    bind("201", first.port());
    bind("202", later.port());
    Sipp pager(mFolder.path(), "pager", callerArgs(dataFile("callee_bye_uac.xml"), "300", 70));
    ASSERT_EQ(pager.wait(120s), 0) << pager.screen() << pager.log();
    EXPECT_EQ(first.finish(), "");
    EXPECT_EQ(later.finish(), "");
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// No phone steps into a page: an INVITE whose Replaces names the pager's dialog is refused
// with 403, and the page goes on until its member hangs up.
TEST_F(PbxPageGroup, replacingThePagersDialogIsRefused)
{
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->stockSize(RelayStock::kPageKind) > 0; }, 60s));
    group("300", 5, 1, "", 20, false, {"201"});
    std::string hangsUp = readFile(dataFile("callee_bye_uas.xml"));
    hangsUp.replace(hangsUp.find("<pause milliseconds=\"1000\"/>"), 28, "<pause milliseconds=\"6000\"/>");
    std::ofstream(mFolder.path() / "page_bye_uas.xml") << hangsUp;
    RingMember member(mFolder.path(), "201", {(mFolder.path() / "page_bye_uas.xml").string()});
    bind("201", member.port());
    Sipp pager(mFolder.path(), "pager", callerArgs(dataFile("replaced_uac.xml"), "300", 70));
    std::string dialog;
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return !(dialog = capture(pager.log(), "DIALOG ([^ ]+) END")).empty(); },
                                       60s))
        << pager.log();

    std::string scenario = readFile(dataFile("call_refused.xml"));
    scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, "403");
    scenario.replace(scenario.find("Max-Forwards: [hops]"), 0, "Replaces: " + dialog + "\n");
    std::ofstream(mFolder.path() / "newcomer.xml") << scenario;
    Sipp newcomer(mFolder.path(), "newcomer",
                  callerArgs((mFolder.path() / "newcomer.xml").string(), "300", 70, "202"));
    ASSERT_EQ(newcomer.wait(120s), 0) << newcomer.screen() << newcomer.log();

    // The member's BYE ends the page; the PBX's BYE reaches the pager.
    EXPECT_EQ(member.finish(), "");
    ASSERT_EQ(pager.wait(120s), 0) << pager.screen() << pager.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// The auto-answer headers of a page name the deployment's addresses of "system.ini".
struct AutoAnswerCase {
    std::string name;
    std::string alertInfoKind;   // setting auto_answer_alert_info_header
    std::string callInfoOn;      // setting enable_auto_answer_call_info_header
    std::vector<std::string> inInvite;
    std::vector<std::string> notInInvite;
};
std::ostream& operator<<(std::ostream& os, const AutoAnswerCase& c) { return os << c.name; }

class PbxPageHeaders : public PbxRingGroupTest, public ::testing::WithParamInterface<AutoAnswerCase> {
protected:
    unsigned relayPorts() override { return 4000; }
    std::string extraPbxKeys() override
    {
        return "AutoAnswerAlertUri=http://alert.vantrel.test/page\nAutoAnswerCallInfoUri=sip:pbx.vantrel.test\n";
    }
    void beforeRun(RunnerOptions&) override
    {
        (void)mDao->getSystemSettings(mSaved);
        sql("UPDATE setting SET value = '" + GetParam().alertInfoKind + "' WHERE name = 'auto_answer_alert_info_header'");
        sql("UPDATE setting SET value = '" + GetParam().callInfoOn +
            "' WHERE name = 'enable_auto_answer_call_info_header'");
    }
    void TearDown() override
    {
        PbxRingGroupTest::TearDown();
        sql("UPDATE setting SET value = '" + std::to_string(mSaved.auto_answer_alert_info_header) +
            "' WHERE name = 'auto_answer_alert_info_header'");
        sql(std::string("UPDATE setting SET value = '") +
            (mSaved.enable_auto_answer_call_info_header ? "TRUE" : "FALSE") +
            "' WHERE name = 'enable_auto_answer_call_info_header'");
    }

    Vantrel::PbxSettings mSaved;
};

TEST_P(PbxPageHeaders, pageInviteCarriesTheConfiguredAutoAnswerHeaders)
{
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->stockSize(RelayStock::kPageKind) > 0; }, 60s));
    group("300", 5, 1, "", 20, false, {"201"});
    Member member(mFolder.path(), "201", kAnswer);
    bind("201", member.port());
    call("300");
    ASSERT_EQ(member.finish(), "");
    const auto invites = member.invites();
    ASSERT_EQ(invites.size(), 1U);
    for (const auto& text : GetParam().inInvite)
        EXPECT_NE(invites[0].find(text), std::string::npos) << text << " in\n" << invites[0];
    for (const auto& text : GetParam().notInInvite)
        EXPECT_EQ(invites[0].find(text), std::string::npos) << text << " in\n" << invites[0];
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PbxPageHeaders,
    ::testing::Values(
        AutoAnswerCase{"alertAddressAndCallInfo", "2", "TRUE",
                       {"Alert-Info: <http://alert.vantrel.test/page>;info=alert-autoanswer;delay=0",
                        "Call-Info: <sip:pbx.vantrel.test>;answer-after=0", "Answer-Mode: Auto"},
                       {"localhost/autoanswer"}},
        AutoAnswerCase{"intercomWithoutCallInfo", "1", "FALSE", {"Alert-Info: info=intercom", "Answer-Mode: Auto"},
                       {"Call-Info"}}),
    [](const ::testing::TestParamInfo<AutoAnswerCase>& info) { return info.param.name; });

// The call queue's server keeps the record of a call it queues: the leg it sends on to the
// queue's ring group starts none of its own, while a call to an ordinary group has one.
TEST_F(PbxRingGroupTest, callQueueGroupLegStartsNoRecord)
{
    Vantrel::CallQueueRecord queue;
    queue.number = "600";
    queue.name = "queue 600";
    queue.ringGroupNumber = "310";
    queue.ringGroupName = "agents 310";
    queue.ringStrategy = 1;
    queue.destAction = 1;
    ASSERT_EQ(mDao->createCallQueue(mCallTenant, queue), DaoResult::Ok);
    ASSERT_EQ(mDao->addCallQueueMembers(mCallTenant, "600", {"201"}), DaoResult::Ok);
    group("300", 1, 1, "", 20, false, {"202"});   // reloads the queue's group too
    Member agent(mFolder.path(), "201", kAnswer);
    bind("201", agent.port());
    Member member(mFolder.path(), "202", kAnswer);
    bind("202", member.port());

    std::string callIds[2];
    const char* numbers[2] = {"310", "300"};
    for (int i = 0; i < 2; ++i) {
        Sipp caller(mFolder.path(), std::string("caller") + numbers[i],
                    callerArgs(dataFile("call_uac.xml"), numbers[i], 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
        callIds[i] = capture(caller.log(), "CALLID ([^ \n]+)");
        ASSERT_FALSE(callIds[i].empty()) << caller.log();
    }
    EXPECT_EQ(agent.finish(), "");
    EXPECT_EQ(member.finish(), "");
    // Records are written in the order the calls closed: the group call's row comes after
    // any the queue leg could have had.
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return rows("call_id = '" + callIds[1] + "'") == 1; }, 30s));
    EXPECT_EQ(rows("call_id = '" + callIds[0] + "'"), 0);
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callIds[0] + "'"), 0);
}

// The intercom dial code: "*66" and an extension call that extension's phones as a page,
// for callers whose extension groups allow the intercom.
struct IntercomCase {
    std::string name;
    bool allowed;   // the tenant's default group (every extension's) allows the intercom
};
std::ostream& operator<<(std::ostream& os, const IntercomCase& c) { return os << c.name; }

class PbxIntercom : public PbxRingGroupTest, public ::testing::WithParamInterface<IntercomCase> {
protected:
    unsigned relayPorts() override { return 4000; }
    void beforeRun(RunnerOptions&) override
    {
        (void)mDao->getSystemSettings(mSaved);
        sql("UPDATE setting SET value = '*66' WHERE name = 'dial_code'");
        Vantrel::ExtensionGroupRecord defaults;
        defaults.id = "__DEFAULT_EXTENSION_GROUP__";
        defaults.name = "Default";
        defaults.enableIntercom = GetParam().allowed;
        ASSERT_EQ(mDao->updateExtensionGroup(mCallTenant, defaults.id, defaults), DaoResult::Ok);
    }
    void TearDown() override
    {
        PbxRingGroupTest::TearDown();
        sql("UPDATE setting SET value = '" + mSaved.dial_code + "' WHERE name = 'dial_code'");
    }

    Vantrel::PbxSettings mSaved;
};

TEST_P(PbxIntercom, dialCodeCallsTheExtensionAsAPage)
{
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->stockSize(RelayStock::kPageKind) > 0; }, 60s));
    if (!GetParam().allowed) {
        Silent member(mFolder.path(), "201");
        bind("201", member.port());
        std::string scenario = readFile(dataFile("call_refused.xml"));
        scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, "403");
        std::ofstream(mFolder.path() / "intercom_refused.xml") << scenario;
        Sipp caller(mFolder.path(), "caller", callerArgs((mFolder.path() / "intercom_refused.xml").string(), "*66201", 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
        EXPECT_EQ(member.invites(), 0U);
        return;
    }
    Member member(mFolder.path(), "201", kAnswer);
    bind("201", member.port());
    call("*66201");
    ASSERT_EQ(member.finish(), "");
    const auto invites = member.invites();
    ASSERT_EQ(invites.size(), 1U);
    for (const std::string text : {"INVITE sip:201@", "Answer-Mode: Auto", "Alert-Info: "})
        EXPECT_NE(invites[0].find(text), std::string::npos) << text << " in\n" << invites[0];
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Rights, PbxIntercom,
                         ::testing::Values(IntercomCase{"groupAllowingTheIntercomPages", true},
                                           IntercomCase{"groupsWithoutTheIntercomGet403", false}),
                         [](const ::testing::TestParamInfo<IntercomCase>& info) { return info.param.name; });

TEST_F(PbxRingGroupTest, fixedOrderSkipsABusyMember)
{
    group("300", 2, 1, "", 20, true, {"201", "202", "203"});
    // 201 talks with 101 for long enough for the group call to be routed meanwhile.
    const std::uint16_t busyPort = Vantrel::test::freeTcpAndUdpPort();
    const fs::path busyTrace = mFolder.path() / "201-busy-msg.txt";
    Sipp busy(mFolder.path(), "201-busy",
              {"-sf", dataFile("member_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(busyPort), "-m", "1",
               "-trace_msg", "-message_file", busyTrace.string()});
    bind("201", busyPort);
    Sipp busyCaller(mFolder.path(), "busy-caller", callerArgs(longCallScenario(), "201", 70));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() >= 1; }, 60s));

    Member second(mFolder.path(), "202", kAnswer);
    bind("202", second.port());
    Silent third(mFolder.path(), "203");
    bind("203", third.port());
    call("300");
    EXPECT_EQ(second.finish(), "");
    EXPECT_EQ(invitesIn(busyTrace).size(), 1U);   // only its own call
    EXPECT_EQ(third.invites(), 0U);
}

// A group's call passes the admission of any other call: a disabled extension calling it
// is refused before a member rings, and an admitted one counts among the tenant's calls
// until it ends.
TEST_F(PbxRingGroupTest, groupCallsPassTheAdmissionAndCountUntilTheyEnd)
{
    group("300", 1, 1, "", 20, false, {"201"});
    group("301", 1, 1, "", 20, false, {"202"});
    Silent uncalled(mFolder.path(), "201");
    bind("201", uncalled.port());
    std::string scenario = readFile(dataFile("call_refused.xml"));
    scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, "403");
    const fs::path file = mFolder.path() / "refused-403.xml";
    std::ofstream(file) << scenario;
    Sipp refused(mFolder.path(), "refused", callerArgs(file.string(), "300", 70, "104"));   // 104 is disabled
    ASSERT_EQ(refused.wait(120s), 0) << refused.screen() << refused.log();
    EXPECT_EQ(uncalled.invites(), 0U);

    Member member(mFolder.path(), "202", kAnswer);
    bind("202", member.port());
    Sipp caller(mFolder.path(), "caller", callerArgs(callerTalking(5s), "301", 70));
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 1; }, 60s));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    EXPECT_EQ(member.finish(), "");
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 0; }, 30s));
}

TEST_F(PbxRingGroupTest, noAnswerGoesToVoicemailWithTheMailbox)
{
    // The tenant's voicemail number (a number of its own kind, no extension) stands for
    // the voicemail server.
    const std::string voicemailNumber = mRunner->tenants().at(mCallTenant).voicemail.vm_ext_id;
    ASSERT_FALSE(voicemailNumber.empty());
    group("300", 1, 5, "200", 2, false, {"201", "202"});
    Member first(mFolder.path(), "201", kRingOut);
    bind("201", first.port());
    Member second(mFolder.path(), "202", kRingOut);
    bind("202", second.port());
    Member voicemail(mFolder.path(), voicemailNumber, kAnswer);
    bind(voicemailNumber, voicemail.port());
    call("300");
    ASSERT_EQ(first.finish(), "");
    ASSERT_EQ(second.finish(), "");
    ASSERT_EQ(voicemail.finish(), "");
    for (const auto* m : {&first, &second})
        for (const auto& invite : m->invites())
            EXPECT_EQ(invite.find("vantrel-vm-receiver"), std::string::npos) << invite;
    const auto invites = voicemail.invites();
    ASSERT_EQ(invites.size(), 1U);
    EXPECT_NE(invites[0].find("vantrel-vm-receiver: sip:200@" + mDomain), std::string::npos) << invites[0];
}

TEST_F(PbxRingGroupTest, overflowLoopEndsTheCallAndTheCommandsChangeTheGroups)
{
    group("300", 1, 3, "301", 20, false, {"201"});
    group("301", 2, 3, "300", 20, false, {"202"});
    auto refusal = [&](const std::string& status) {
        std::string scenario = readFile(dataFile("call_refused.xml"));
        scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, status);
        const fs::path file = mFolder.path() / ("refused-" + status + ".xml");
        std::ofstream(file) << scenario;
        return file.string();
    };
    // Nothing rings anywhere in the loop: the group's number exists, nobody is there.
    Sipp refused(mFolder.path(), "refused", callerArgs(refusal("480"), "300", 70));
    ASSERT_EQ(refused.wait(120s), 0) << refused.screen() << refused.log();

    // A group the gateway creates through the management RPC rings its member at once; the
    // one it destroys makes the number unknown.
    std::shared_ptr<grpc::Channel> channel;
    ASSERT_EQ(Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mRunner->rpcPort()),
                                                          (mBin / "server.crt").string(), "pbx.vantrel.test", channel),
              Vantrel::rpc::RpcCode::Ok);
    auto stub = Vantrel::pbxserver::PBXServerRPC::NewStub(channel);
    const auto answered = [](const grpc::Status& status, const Vantrel::CommonServer::ServerRep& reply) {
        return status.ok() && reply.retcode() == 0u;
    };
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        Vantrel::pbxserver::RingGroupsCreateReq create;
        create.set_tenantid(mCallTenant);
        create.set_groupid("302");
        create.set_ringtime(20);
        create.set_ringstrategy(1);
        create.set_destaction(1);
        create.add_members("203");
        Vantrel::CommonServer::ServerRep reply;
        ASSERT_TRUE(answered(stub->RingGroupsCreate(&context, create, &reply), reply)) << reply.description();
    }
    ASSERT_TRUE(mRunner->drainCommands(30s));
    Member member(mFolder.path(), "203", kAnswer);
    bind("203", member.port());
    call("302");
    EXPECT_EQ(member.finish(), "");
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        Vantrel::pbxserver::RingGroupsDestroyReq destroy;
        destroy.set_tenantid(mCallTenant);
        destroy.set_groupid("302");
        Vantrel::CommonServer::ServerRep reply;
        ASSERT_TRUE(answered(stub->RingGroupsDestroy(&context, destroy, &reply), reply)) << reply.description();
    }
    ASSERT_TRUE(mRunner->drainCommands(30s));
    Sipp gone(mFolder.path(), "gone", callerArgs(refusal("404"), "302", 70));
    ASSERT_EQ(gone.wait(120s), 0) << gone.screen() << gone.log();
}

} // namespace
} // namespace VantPBX
