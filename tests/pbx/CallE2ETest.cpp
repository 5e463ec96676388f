// Calls through the PBX end to end: the runner in this process against the test run's
// PostgreSQL and Redis, the real VantMediaServer as its built-in relay, and SIPp as the
// calling and the called phone (the callee's binding put into the registration store).
#include "tests/pbx/CallWorld.hpp"
#include "tests/pbx/RingMembers.hpp"

#include "pbx/stats/StatsCache.hpp"
#include "rpc/proto/pbxserver.grpc.pb.h"
#include "rpc/support/TlsCredentials.hpp"

#include <thread>

int Vantrel::test::DaoTest::sRedisDatabase = 2;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::DaoResult;
namespace fs = std::filesystem;

class PbxCallTest : public CallWorld {};

// --- answered calls -----------------------------------------------------------------------

struct AnsweredCase {
    int hops;           // the caller's Max-Forwards
    int calleeHops;     // what the callee must see
    bool noPbxAddress = false;   // pbx_ipv4 empty: the relay has no public address of its own
};
std::ostream& operator<<(std::ostream& os, const AnsweredCase& c)
{
    return os << "Max-Forwards " << c.hops << " -> " << c.calleeHops << (c.noPbxAddress ? ", pbx_ipv4 empty" : "");
}

class PbxAnsweredCall : public PbxCallTest, public ::testing::WithParamInterface<AnsweredCase> {
protected:
    void beforeRun(RunnerOptions&) override
    {
        // Without it the SDP names the address the INVITE arrived at, never an empty one.
        if (GetParam().noPbxAddress) {
            ASSERT_EQ(mDao->updatePbxIp("", false), DaoResult::Ok);
        }
    }
};

TEST_P(PbxAnsweredCall, mediaThroughOneRelayAllocationAndOneRecord)
{
    const auto& c = GetParam();
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("call_uas.xml"), "102"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "102", c.hops));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();

    std::string calleeRest;
    const auto offer = logged(callee.log(), "OFFER", &calleeRest);
    const auto answer = logged(caller.log(), "ANSWER");
    ASSERT_TRUE(offer && answer) << callee.log() << caller.log();
    // Each phone sees the relay, never the other phone: two ports of one allocation.
    EXPECT_EQ(offer->address, "127.0.0.1");
    EXPECT_EQ(answer->address, "127.0.0.1");
    EXPECT_NE(offer->port, 16000);
    EXPECT_NE(answer->port, 17000);
    EXPECT_NE(offer->port, answer->port);
    EXPECT_EQ(capture(calleeRest, "HOPS ([0-9]+)"), std::to_string(c.calleeHops));
    // The caller's own voicemail caller header does not pass the PBX.
    EXPECT_NE(callee.log().find("VM CALLER ()"), std::string::npos) << callee.log();

    const std::string callId = capture(caller.log(), "CALLID ([^ ]+)");
    ASSERT_FALSE(callId.empty());
    // One record: answered, talked (the caller waited a second before its BYE), ended by the caller.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return rows("call_id = '" + callId + "'") == 1; }, 30s));
    EXPECT_EQ(rows("call_id = '" + callId + "' AND caller = '101' AND callee = '102' AND duration >= 1 AND "
                   "end_reason = 1 AND direction = 'internal'"),
              1);
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId + "'"), 1);
    // The allocation went back to the relay; the call no longer counts against the tenant.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(HopBudget, PbxAnsweredCall,
                         ::testing::Values(AnsweredCase{70, 19}, AnsweredCase{5, 4}, AnsweredCase{70, 19, true}));

TEST_F(PbxCallTest, callerCancelWhileRingingEndsTheForkAndRecordsTheCallerHangup)
{
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("cancel_uas.xml"), "102"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("cancel_uac.xml"), "102", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    const std::string callId = capture(caller.log(), "CANCELLED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND end_reason = 1 AND duration = 0") == 1; }, 30s));
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// --- routing reads through the Redis mirror -----------------------------------------------

struct ClosedDatabaseCase {
    std::string name;
    std::string number;   // dialled while the database refuses every connection
    int status;           // 200: answered through the relay
    bool callerRecordDropped = false;   // 101's record left Redis; its credentials stay
    bool boundBefore = false;           // the callee binds before the database closes, and is never called before
    bool message = false;               // a MESSAGE instead of a call
};
std::ostream& operator<<(std::ostream& os, const ClosedDatabaseCase& c)
{
    return os << c.name << " (101 -> " << c.number << (c.message ? ", MESSAGE" : "")
              << (c.boundBefore ? ", bound first" : "") << ") -> " << c.status;
}

class PbxClosedDatabase : public PbxCallTest, public ::testing::WithParamInterface<ClosedDatabaseCase> {};

// A first call reads its extensions and the tenant's blacklist count into Redis; with the
// database closed, a call needing only those is routed and admitted from the cache, and one
// needing a record that is not cached is refused with 503 rather than let through.
TEST_P(PbxClosedDatabase, cachedRecordsRouteAndAdmitWithoutTheDatabase)
{
    const auto& c = GetParam();
    {
        const std::uint16_t calleePort = Vantrel::test::freeTcpAndUdpPort();
        Sipp callee(mFolder.path(), "warm-callee", {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p",
                                                    std::to_string(calleePort), "-m", "1"});
        bind("102", calleePort);
        Sipp caller(mFolder.path(), "warm-caller", callerArgs(dataFile("call_uac.xml"), "102", 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
        ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    }
    // The routing read went through the gateway's own cache key.
    ASSERT_TRUE(cached(Vantrel::Cache::tenantKeyPrefix(mCallTenant) + "ext@102"));
    if (c.callerRecordDropped) {
        const std::string prefix = Vantrel::Cache::tenantKeyPrefix(mCallTenant);
        ASSERT_TRUE(cached(prefix + "extauth@101"));
        (void)redis(rediscpp::Command("DEL").arg(prefix + "ext@101"));
        ASSERT_FALSE(cached(prefix + "ext@101"));
    }

    const std::uint16_t calleePort = Vantrel::test::freeTcpAndUdpPort();
    std::optional<Sipp> callee;
    if (c.status == 200)
        callee.emplace(mFolder.path(), "callee",
                       std::vector<std::string>{"-sf", dataFile(c.message ? "message_target.xml" : "call_uas.xml"),
                                                "-i", "127.0.0.1", "-p", std::to_string(calleePort), "-m", "1"});
    if (c.boundBefore) {
        // The registration alone, off the dialog thread, puts what a call to the phone reads into Redis.
        ASSERT_NO_FATAL_FAILURE(registerPhone(c.number, calleePort));
        const std::string prefix = Vantrel::Cache::tenantKeyPrefix(mCallTenant);
        ASSERT_TRUE(Vantrel::test::waitFor(
            [&] {
                return cached(prefix + "ext@" + c.number) &&
                       redis(rediscpp::Command("HEXISTS").arg(prefix + "ext_extgrps").arg(c.number)).integer() == 1;
            },
            30s));
    }

    DatabaseClosed closed(*this);
    if (c.message) {
        Sipp sender(mFolder.path(), "sender",
                    {"127.0.0.1:" + std::to_string(mSipPort), "-sf", dataFile("message_chat.xml"), "-i", "127.0.0.1",
                     "-p", std::to_string(Vantrel::test::freeTcpPort()), "-m", "1", "-key", "caller", "101", "-s",
                     c.number, "-key", "domain", mDomain});
        // Both answered 200: only the relayed phone answers so.
        ASSERT_EQ(sender.wait(120s), 0) << sender.screen() << sender.log();
        EXPECT_NE(callee->log().find("BODY first line"), std::string::npos) << callee->log();
    } else if (c.status == 200) {
        if (!c.boundBefore)
            bind(c.number, calleePort);
        Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), c.number, 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
        ASSERT_EQ(callee->wait(120s), 0) << callee->screen() << callee->log();
        const auto answer = logged(caller.log(), "ANSWER");
        ASSERT_TRUE(answer) << caller.log();
        EXPECT_EQ(answer->address, "127.0.0.1");
    } else {
        std::string scenario = readFile(dataFile("call_refused.xml"));
        scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8,
                         std::to_string(c.status));
        const fs::path file = mFolder.path() / "refused.xml";
        std::ofstream(file) << scenario;
        Sipp caller(mFolder.path(), "refused", callerArgs(file.string(), c.number, 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    }
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    ReadThrough, PbxClosedDatabase,
    ::testing::Values(ClosedDatabaseCase{"cachedExtensionAnswered", "102", 200},
                      // 103 exists but neither bound nor read: its record cannot be had, the
                      // call fails closed.
                      ClosedDatabaseCase{"uncachedExtensionFailsClosed", "103", 503},
                      // The caller's admission needs only what its credentials say (cached for
                      // every phone that registered or called), never its full record.
                      ClosedDatabaseCase{"callerKnownByItsCredentialsOnly", "102", 200, true},
                      // A phone that bound is reached from the first call or MESSAGE on.
                      ClosedDatabaseCase{"boundCalleeFirstCall", "103", 200, false, true},
                      ClosedDatabaseCase{"boundReceiverFirstMessage", "103", 200, false, true, true}),
    [](const auto& info) { return info.param.name; });

// The voicemail server opens the mailbox the PBX names: only for an extension whose digest
// the PBX checked, calling its tenant's voicemail number, whatever the caller sent itself.
TEST_F(PbxCallTest, aChallengedExtensionCallingVoicemailIsNamedToTheVoicemailServer)
{
    const std::string voicemailNumber = mRunner->tenants().at(mCallTenant).voicemail.vm_ext_id;
    ASSERT_FALSE(voicemailNumber.empty());
    const std::uint16_t voicemailPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp voicemail(mFolder.path(), "voicemail", {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p",
                                                 std::to_string(voicemailPort), "-m", "1"});
    bind(voicemailNumber, voicemailPort);
    // 127.0.0.2 is no trusted source: the call is challenged.
    auto arguments = callerArgs(dataFile("auth_call_uac.xml"), voicemailNumber, 70);
    *(std::find(arguments.begin(), arguments.end(), "127.0.0.1")) = "127.0.0.2";
    arguments.insert(arguments.end(),
                     {"-au", "101", "-ap", "Secret-101", "-auth_uri", voicemailNumber + "@" + mDomain});
    Sipp caller(mFolder.path(), "caller", arguments);
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(voicemail.wait(120s), 0) << voicemail.screen() << voicemail.log();
    EXPECT_NE(voicemail.log().find("VM CALLER (101)"), std::string::npos) << voicemail.log();
}

// Another tenant's voicemail opens no mailbox to a caller of this one: the extension's digest
// proves who it is in its own tenant only.
class PbxForeignVoicemail : public PbxCallTest {
protected:
    void beforeRun(RunnerOptions&) override
    {
        mOtherTenant = mCallTenant + "vm";
        ASSERT_NO_FATAL_FAILURE(addTenant(mOtherTenant));
    }
    std::string mOtherTenant;
};

TEST_F(PbxForeignVoicemail, anExtensionCallingAnotherTenantsVoicemailIsNamedToNoMailbox)
{
    const std::string otherDomain = mOtherTenant + ".test";
    const std::string voicemailNumber = mRunner->tenants().at(mOtherTenant).voicemail.vm_ext_id;
    ASSERT_FALSE(voicemailNumber.empty());
    const std::uint16_t voicemailPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp voicemail(mFolder.path(), "voicemail", {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p",
                                                 std::to_string(voicemailPort), "-m", "1"});
    bind(voicemailNumber, voicemailPort, std::chrono::hours(1), otherDomain);
    // 101 of this tenant, challenged, calls the other tenant's voicemail number.
    std::string scenario = readFile(dataFile("auth_call_uac.xml"));
    for (const std::string line : {"INVITE sip:[service]@", "To: <sip:[service]@"}) {
        for (auto at = scenario.find(line + "[domain]"); at != std::string::npos;
             at = scenario.find(line + "[domain]", at + 1))
            scenario.replace(at + line.size(), 8, otherDomain);
    }
    const fs::path file = mFolder.path() / "foreign_voicemail.xml";
    std::ofstream(file) << scenario;
    auto arguments = callerArgs(file.string(), voicemailNumber, 70);
    *(std::find(arguments.begin(), arguments.end(), "127.0.0.1")) = "127.0.0.2";
    arguments.insert(arguments.end(),
                     {"-au", "101", "-ap", "Secret-101", "-auth_uri", voicemailNumber + "@" + otherDomain});
    Sipp caller(mFolder.path(), "caller", arguments);
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(voicemail.wait(120s), 0) << voicemail.screen() << voicemail.log();
    EXPECT_NE(voicemail.log().find("VM CALLER ()"), std::string::npos) << voicemail.log();
}

// The voicemail number is no extension: on a call already, it has no busy rule to follow
// and takes the next call too.
TEST_F(PbxCallTest, theVoicemailNumberOnACallTakesTheNextCall)
{
    const std::string voicemailNumber = mRunner->tenants().at(mCallTenant).voicemail.vm_ext_id;
    ASSERT_FALSE(voicemailNumber.empty());
    const std::uint16_t voicemailPort = Vantrel::test::freeTcpAndUdpPort();
    const fs::path trace = mFolder.path() / "voicemail-msg.txt";
    Sipp voicemail(mFolder.path(), "voicemail",
                   {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(voicemailPort), "-m", "2",
                    "-trace_msg", "-message_file", trace.string()});
    bind(voicemailNumber, voicemailPort);
    Sipp first(mFolder.path(), "first", callerArgs(longCallScenario(), voicemailNumber, 70));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return invitesIn(trace).size() == 1; }, 60s)) << voicemail.screen();
    Sipp second(mFolder.path(), "second", callerArgs(dataFile("call_uac.xml"), voicemailNumber, 70));
    ASSERT_EQ(second.wait(120s), 0) << second.screen() << second.log();
    EXPECT_EQ(invitesIn(trace).size(), 2U);
}

// --- the tenant's concurrent-call limit ----------------------------------------------------

TEST_F(PbxCallTest, theGatewayListsACallAndEndsBothLegs)
{
    // Neither phone hangs up: each waits for the PBX's BYE.
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("call_uas.xml"), "102"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("callee_bye_uac.xml"), "102", 70));

    std::shared_ptr<grpc::Channel> channel;
    ASSERT_EQ(Vantrel::rpc::TlsCredentials::clientChannel("127.0.0.1:" + std::to_string(mRunner->rpcPort()),
                                                          (mBin / "server.crt").string(), "pbx.vantrel.test", channel),
              Vantrel::rpc::RpcCode::Ok);
    auto stub = Vantrel::pbxserver::PBXServerRPC::NewStub(channel);
    const auto list = [&] {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        Vantrel::pbxserver::CallSessionListReq request;
        request.set_tenantid(mCallTenant);
        request.set_pagination(1);
        request.set_pagesize(10);
        Vantrel::pbxserver::CallSessionListRep reply;
        EXPECT_TRUE(stub->CallSessionList(&context, request, &reply).ok());
        return reply;
    };
    const auto end = [&](const std::string& tenant, std::uint32_t id) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        Vantrel::pbxserver::CallSessionDestroyReq request;
        request.set_tenantid(tenant);
        request.set_session_id(id);
        Vantrel::CommonServer::ServerRep reply;
        EXPECT_TRUE(stub->CallSessionDestroy(&context, request, &reply).ok());
        return reply.retcode();
    };
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            const auto page = list();
            return page.retcode() == 0u && page.callsessions_size() == 1;
        },
        30s))
        << caller.screen() << callee.screen();
    // The callee answers at once; the call is ended once the list shows it answered.
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] {
            const auto page = list();
            return page.callsessions_size() == 1 && page.callsessions(0).answered_time() != 0;
        },
        30s));
    const auto listed = list().callsessions(0);
    EXPECT_GE(listed.answered_time(), listed.start_time());
    EXPECT_NE(listed.caller().find("101@"), std::string::npos) << listed.caller();
    EXPECT_NE(listed.callee().find("102@"), std::string::npos) << listed.callee();
    EXPECT_GE(listed.start_time(), 1700000000u);

    EXPECT_EQ(end(mCallTenant, listed.session_id() + 1000), 1040001u) << "no call of that id";
    ASSERT_EQ(end(mCallTenant, listed.session_id()), 0u);
    // Both phones get their BYE, and the call leaves the list with its end.
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return list().callsessions_size() == 0; }, 30s));
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 0; }, 30s));
}

class PbxCallLimit : public PbxCallTest {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override { tenant.max_concurrent_calls = 1; }
    /// 102 rings long enough for the second call to meet the first one ringing, and no
    /// longer: the case waits the ring time out.
    void prepareExtension(Vantrel::ExtensionRecord& extension) override
    {
        if (extension.number == "102")
            extension.forwardRules.noAnswerTime = kLimitRingSeconds;
    }
    static constexpr std::int32_t kLimitRingSeconds = 8;
};

TEST_F(PbxCallLimit, aSecondCallWhileTheFirstRingsIsRefusedAndTheCountReturnsToZero)
{
    // The first call rings 102 (never answered) until its ring time ends it with 480.
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("cancel_uas.xml"), "102"));
    Sipp first(mFolder.path(), "first", callerArgs(dataFile("noanswer_uac.xml"), "102", 70));
    ASSERT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 1; }, 60s));

    std::string scenario = readFile(dataFile("call_refused.xml"));
    scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, "403");
    const fs::path file = mFolder.path() / "second.xml";
    std::ofstream(file) << scenario;
    Sipp second(mFolder.path(), "second", callerArgs(file.string(), "102", 70, "103"));
    ASSERT_EQ(second.wait(120s), 0) << second.screen() << second.log();

    ASSERT_EQ(first.wait(120s), 0) << first.screen() << first.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 0; }, 30s));
}

// --- answered calls in their confirmed dialog ---------------------------------------------

struct DialogCase {
    std::string name;
    std::string callerScenario;
    std::string calleeScenario;
    std::string callerSees;   // in the caller's log
    std::string calleeSees;   // in the callee's log
    int endReason;            // cdr_detail.end_reason
    enum class Sdp { Initial, Reoffer, LateOffer } sdp = Sdp::Initial;
};
std::ostream& operator<<(std::ostream& os, const DialogCase& c)
{
    return os << c.name << " (" << c.callerScenario << " -> " << c.calleeScenario << ")";
}

class PbxDialogCall : public PbxCallTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(PbxDialogCall, requestsReachTheOtherSideAndTheRecordNamesWhoEnded)
{
    const auto& c = GetParam();
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile(c.calleeScenario), "102"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile(c.callerScenario), "102", 70));
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    EXPECT_NE(caller.log().find(c.callerSees), std::string::npos) << caller.log();
    EXPECT_NE(callee.log().find(c.calleeSees), std::string::npos) << callee.log();
    if (c.sdp == DialogCase::Sdp::LateOffer) {
        // The callee's offer reaches the caller in the 200, the caller's answer the callee in
        // the ACK: each names the relay, never the other phone.
        const auto offer = logged(caller.log(), "ANSWER");
        const auto answer = logged(callee.log(), "ACKSDP");
        ASSERT_TRUE(offer && answer) << callee.log() << caller.log();
        EXPECT_EQ(offer->address, "127.0.0.1");
        EXPECT_EQ(answer->address, "127.0.0.1");
        EXPECT_NE(offer->port, 17000);
        EXPECT_NE(answer->port, 16000);
        EXPECT_NE(offer->port, answer->port);
    }
    if (c.sdp == DialogCase::Sdp::Reoffer) {
        const auto offer = logged(callee.log(), "OFFER");
        const auto reoffer = logged(callee.log(), "REOFFER");
        const auto answer = logged(caller.log(), "ANSWER");
        const auto reanswer = logged(caller.log(), "REANSWER");
        ASSERT_TRUE(offer && reoffer && answer && reanswer) << callee.log() << caller.log();
        // Each phone keeps talking to the same relay port; the relay follows the moved media.
        EXPECT_EQ(reoffer->address, "127.0.0.1");
        EXPECT_EQ(reoffer->port, offer->port);
        EXPECT_EQ(reanswer->port, answer->port);
        EXPECT_NE(reoffer->port, 16002);
        EXPECT_NE(reanswer->port, 17002);
    }
    const std::string callId = capture(caller.log(), "CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor([&] {
        return rows("call_id = '" + callId + "' AND end_reason = " + std::to_string(c.endReason)) == 1;
    }, 30s)) << sqlCount("SELECT max(end_reason) FROM cdr_detail WHERE call_id = '" + callId + "'");
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Confirmed, PbxDialogCall,
    ::testing::Values(DialogCase{"calleeHangsUp", "callee_bye_uac.xml", "callee_bye_uas.xml", "HUNG UP", "", 2},
                      DialogCase{"infoBothWays", "info_uac.xml", "info_uas.xml", "CALLER GOT Signal=7",
                                 "CALLEE GOT Signal=5", 1},
                      // RFC 3428 section 4: a MESSAGE inside the call reaches the other side.
                      DialogCase{"messageBothWays", "message_uac.xml", "message_uas.xml",
                                 "CALLER GOT Text=hello from 102", "CALLEE GOT Text=hello from 101", 1},
                      DialogCase{"reofferOnTheSameRelayPorts", "reinvite_uac.xml", "reinvite_uas.xml", "REANSWER",
                                 "REOFFER", 1, DialogCase::Sdp::Reoffer},
                      DialogCase{"answerInTheAck", "late_offer_uac.xml", "late_offer_uas.xml", "ANSWER",
                                 "INVITE Content-Length: 0", 1, DialogCase::Sdp::LateOffer},
                      // RFC 3261 section 13.2.2.4: a second dialog's 2xx is acknowledged and ended.
                      // The callee's re-INVITE crosses the one relaying the caller's: 491 for the later.
                      DialogCase{"crossingReinvites", "glare_uac.xml", "glare_uas.xml", "REOFFER", "CALLEE GOT 491",
                                 1},
                      DialogCase{"secondAnswerEnded", "call_uac.xml", "second_200_uas.xml", "ANSWER",
                                 "BYE TO SIPpTag02", 1}),
    [](const auto& info) { return info.param.name; });

// --- forked calls that every binding refuses ---------------------------------------------

struct ForkCase {
    std::string name;
    std::vector<int> forks;   // each binding's final answer
    int status;               // what the caller hears and the record keeps
};
std::ostream& operator<<(std::ostream& os, const ForkCase& c)
{
    os << c.name << " (";
    for (const int f : c.forks)
        os << f << " ";
    return os << "-> " << c.status << ")";
}

class PbxForkedCall : public PbxCallTest, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(PbxForkedCall, callerHearsTheBestFailureOfAllBindings)
{
    const auto& c = GetParam();
    const std::string uas = readFile(dataFile("fork_fail_uas.xml"));
    std::vector<std::unique_ptr<Sipp>> callees;
    for (std::size_t i = 0; i < c.forks.size(); ++i) {
        std::string scenario = uas;
        scenario.replace(scenario.find("@STATUS@", scenario.find("<send")), 8, std::to_string(c.forks[i]));
        const fs::path file = mFolder.path() / ("fork" + std::to_string(i) + ".xml");
        std::ofstream(file) << scenario;
        const std::uint16_t port = Vantrel::test::freeTcpAndUdpPort();
        callees.push_back(std::make_unique<Sipp>(mFolder.path(), "fork" + std::to_string(i),
                                                 std::vector<std::string>{"-sf", file.string(), "-i", "127.0.0.1",
                                                                          "-p", std::to_string(port), "-m", "1"}));
        bind("102", port);
    }
    std::string scenario = readFile(dataFile("call_refused.xml"));
    scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, std::to_string(c.status));
    const fs::path file = mFolder.path() / "caller.xml";
    std::ofstream(file) << scenario;
    Sipp caller(mFolder.path(), "caller", callerArgs(file.string(), "102", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    for (auto& callee : callees)
        EXPECT_EQ(callee->wait(120s), 0) << callee->screen() << callee->log();
    const std::string callId = capture(caller.log(), "REFUSED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND fail_code = " + std::to_string(c.status)) == 1; }, 30s))
        << sqlCount("SELECT max(fail_code) FROM cdr_detail WHERE call_id = '" + callId + "'");
    // One target per binding, each with its own failure.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId + "'"),
              static_cast<long long>(c.forks.size()));
    for (const int f : c.forks)
        EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId +
                           "' AND status = 3 AND fail_code = " + std::to_string(f)),
                  std::count(c.forks.begin(), c.forks.end(), f))
            << f;
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Forks, PbxForkedCall,
    ::testing::Values(ForkCase{"busyBeatsUnavailable", {480, 486, 480}, 486},
                      ForkCase{"notFoundBeatsTerminated", {404, 487}, 404},
                      ForkCase{"serverErrorBeatsUnavailable", {503, 500}, 500}),
    [](const auto& info) { return info.param.name; });

TEST_F(PbxCallTest, ringTimeOutEndsTheForksAndRecordsTheCallAsNotAnswered)
{
    // The callee rings and never answers: only the PBX's CANCEL ends its fork.
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("cancel_uas.xml"), "103"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("noanswer_uac.xml"), "103", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    const std::string callId = capture(caller.log(), "NOT ANSWERED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND answer_time IS NULL AND duration = 0 AND "
                    "end_reason = 0 AND fail_code = 0") == 1; }, 30s))
        << rows("call_id = '" + callId + "'");
    // The target is not answered (2), not failed with the 487 its CANCEL drew.
    EXPECT_EQ(sqlCount("SELECT count(*) FROM cdr_target WHERE call_id = '" + callId + "' AND status = 2"), 1);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
}

// --- a dialog taken over (RFC 3891) --------------------------------------------------------

struct ReplacesCase {
    std::string name;
    bool foreignFirst;              // a phone of another tenant names the dialog first
    std::string callerScenario;
    std::string calleeScenario;
    bool calleeReplaced;            // the newcomer takes the callee's place (else the caller's)
    int endReason;                  // the newcomer hangs up: from the side it took
};
std::ostream& operator<<(std::ostream& os, const ReplacesCase& c) { return os << c.name; }

class PbxReplaces : public PbxCallTest, public ::testing::WithParamInterface<ReplacesCase> {
protected:
    void beforeRun(RunnerOptions&) override
    {
        mOtherTenant = mCallTenant + "other";
        ASSERT_NO_FATAL_FAILURE(addTenant(mOtherTenant));
    }

    /// `scenario` with `marker` replaced by `text`, written into the test's folder.
    std::string filled(const std::string& scenario, const std::string& marker, const std::string& text,
                       const std::string& name)
    {
        std::string content = readFile(dataFile(scenario));
        content.replace(content.find(marker), marker.size(), text);
        const fs::path file = mFolder.path() / name;
        std::ofstream(file) << content;
        return file.string();
    }

    std::string mOtherTenant;
};

TEST_P(PbxReplaces, aPhoneOfTheTenantTakesOneSideOfTheCallOnTheSameRelayPorts)
{
    const auto& c = GetParam();
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile(c.calleeScenario), "102"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile(c.callerScenario), "102", 70));
    Sipp& replaced = c.calleeReplaced ? callee : caller;
    Sipp& kept = c.calleeReplaced ? caller : callee;
    std::string dialog;
    ASSERT_TRUE(Vantrel::test::waitFor(
        [&] { return !(dialog = capture(replaced.log(), "DIALOG ([^ ]+) END")).empty(); }, 60s))
        << replaced.log();

    if (c.foreignFirst) {
        // Answered as if the dialog did not exist, and the call goes on untouched.
        std::string scenario = readFile(dataFile("call_refused.xml"));
        scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, "481");
        scenario.replace(scenario.find("Max-Forwards: [hops]"), 0, "Replaces: " + dialog + "\n");
        const fs::path file = mFolder.path() / "foreign.xml";
        std::ofstream(file) << scenario;
        auto arguments = callerArgs(file.string(), "102", 70, "101");
        *(std::find(arguments.begin(), arguments.end(), mDomain)) = mOtherTenant + ".test";
        Sipp foreign(mFolder.path(), "foreign", arguments);
        ASSERT_EQ(foreign.wait(120s), 0) << foreign.screen() << foreign.log();
        EXPECT_EQ(mRunner->statsCache()->getTenantCallCount(mDomain), 1);
    }

    Sipp newcomer(mFolder.path(), "newcomer",
                  callerArgs(filled("replaces_uac.xml", "@REPLACES@", dialog, "newcomer.xml"), "102", 70, "103"));
    ASSERT_EQ(newcomer.wait(120s), 0) << newcomer.screen() << newcomer.log();
    ASSERT_EQ(replaced.wait(120s), 0) << replaced.screen() << replaced.log();   // its dialog got a BYE
    ASSERT_EQ(kept.wait(120s), 0) << kept.screen() << kept.log();   // re-offered, then the newcomer's BYE
    EXPECT_NE(replaced.log().find("REPLACED BYE"), std::string::npos) << replaced.log();

    // The SDP each side saw before: the caller the answer, the callee the offer.
    const auto replacedSaw = logged(replaced.log(), c.calleeReplaced ? "OFFER" : "ANSWER");
    const auto keptSaw = logged(kept.log(), c.calleeReplaced ? "ANSWER" : "OFFER");
    const auto keptReoffer = logged(kept.log(), "REOFFER");
    const auto newcomerAnswer = logged(newcomer.log(), "ANSWER");
    ASSERT_TRUE(replacedSaw && keptSaw && keptReoffer && newcomerAnswer)
        << replaced.log() << kept.log() << newcomer.log();
    // The newcomer talks to the relay port the replaced phone had; the other side keeps its
    // relay port and never sees the newcomer's own address.
    EXPECT_EQ(newcomerAnswer->address, "127.0.0.1");
    EXPECT_EQ(newcomerAnswer->port, replacedSaw->port);
    EXPECT_EQ(keptReoffer->address, "127.0.0.1");
    EXPECT_EQ(keptReoffer->port, keptSaw->port);
    EXPECT_NE(keptReoffer->port, 18000);

    // The call keeps its one record, ended from the newcomer's side; the newcomer's INVITE
    // started none of its own.
    const std::string callId = capture(caller.log(), "CALLID ([^ \n]+)");
    const std::string newcomerCallId = capture(newcomer.log(), "CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty() || newcomerCallId.empty());
    EXPECT_TRUE(Vantrel::test::waitFor(
        [&] { return rows("call_id = '" + callId + "' AND end_reason = " + std::to_string(c.endReason)) == 1; }, 30s))
        << rows("call_id = '" + callId + "'");
    EXPECT_EQ(rows("call_id = '" + newcomerCallId + "'"), 0);
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return relay() && relay()->inUseCount() == 0; }, 30s));
    EXPECT_TRUE(
        Vantrel::test::waitFor([&] { return mRunner->statsCache()->getTenantCallCount(mDomain) == 0; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Takeover, PbxReplaces,
    ::testing::Values(ReplacesCase{"callerReplaced", false, "replaced_uac.xml", "reinvite_uas.xml", false, 1},
                      ReplacesCase{"calleeReplaced", false, "reoffered_uac.xml", "replaced_uas.xml", true, 2},
                      // Only a call of the caller's own tenant may be taken over.
                      ReplacesCase{"anotherTenantFirstGets481", true, "replaced_uac.xml", "reinvite_uas.xml", false,
                                   1}),
    [](const auto& info) { return info.param.name; });

// --- refused calls ------------------------------------------------------------------------

struct RefusedCase {
    std::string name;
    std::string number;
    int hops;
    int status;
    bool recorded;   // a cdr_detail row with the status as fail code
    std::string caller = "101";
    enum class Tenant { AsIs, Disabled, NoCallsAllowed } tenant = Tenant::AsIs;
    std::string blacklisted;   // a number of the tenant's blacklist
    std::string header;        // an extra header line of the INVITE
};
RefusedCase refused(std::string name, std::string number, int hops, int status, bool recorded,
                    std::string caller = "101", RefusedCase::Tenant tenant = RefusedCase::Tenant::AsIs,
                    std::string blacklisted = {}, std::string header = {})
{
    return RefusedCase{std::move(name),     std::move(number),       hops,   status, recorded, std::move(caller),
                       tenant,              std::move(blacklisted), std::move(header)};
}
std::ostream& operator<<(std::ostream& os, const RefusedCase& c)
{
    return os << c.name << " (" << c.caller << " -> " << c.number << ", Max-Forwards " << c.hops << ") -> "
              << c.status;
}

class PbxRefusedCall : public PbxCallTest, public ::testing::WithParamInterface<RefusedCase> {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override
    {
        tenant.enabled = GetParam().tenant != RefusedCase::Tenant::Disabled;
        // 0 refuses every call; the others keep 4294967295, stored -1: no limit.
        if (GetParam().tenant == RefusedCase::Tenant::NoCallsAllowed)
            tenant.max_concurrent_calls = 0;
    }
};

TEST_P(PbxRefusedCall, answeredWithoutAForkOrAnAllocation)
{
    const auto& c = GetParam();
    if (!c.blacklisted.empty()) {
        ASSERT_EQ(mDao->createBlacklist(mCallTenant, Vantrel::BlacklistRecord{c.blacklisted, "test"}), DaoResult::Ok);
    }
    std::string scenario = readFile(dataFile("call_refused.xml"));
    scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8, std::to_string(c.status));
    if (!c.header.empty())
        scenario.replace(scenario.find("Max-Forwards: [hops]"), 0, c.header + "\n");
    const fs::path file = mFolder.path() / "refused.xml";
    std::ofstream(file) << scenario;
    // 102 has a binding nobody answers at: a fork sent to it would hang the call.
    bind("102", Vantrel::test::freeTcpAndUdpPort());
    Sipp caller(mFolder.path(), "refused", callerArgs(file.string(), c.number, c.hops, c.caller));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    const std::string callId = capture(caller.log(), "REFUSED CALLID ([^ \n]+)");
    ASSERT_FALSE(callId.empty()) << caller.log();
    if (c.recorded) {
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] { return rows("call_id = '" + callId + "' AND fail_code = " + std::to_string(c.status)) == 1; }, 30s));
    } else {
        // Records are written in order on one thread: a later call's row shows this one wrote none.
        EXPECT_EQ(rows("call_id = '" + callId + "'"), 0);
    }
    EXPECT_EQ(relay()->inUseCount(), 0u);
    // A refused call leaves nothing counted against the tenant's limit.
    EXPECT_EQ(mRunner->statsCache()->getTenantCallCount(mDomain), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Routing, PbxRefusedCall,
    ::testing::Values(refused("noHopsLeft", "102", 0, 483, false),
                      refused("unknownNumber", "109", 70, 404, true),
                      refused("knownButUnregistered", "103", 70, 480, true),
                      refused("disabledExtension", "104", 70, 403, true),
                      refused("disabledCaller", "102", 70, 403, true, "104"),
                      refused("disabledTenant", "102", 70, 403, true, "101", RefusedCase::Tenant::Disabled),
                      refused("tenantAtItsCallLimit", "102", 70, 403, true, "101",
                                  RefusedCase::Tenant::NoCallsAllowed),
                      refused("blacklistedNumber", "102", 70, 403, true, "101", RefusedCase::Tenant::AsIs,
                                  "102"),
                      // RFC 3891 section 3: a dialog that does not exist cannot be replaced.
                      refused("replacesNoDialog", "102", 70, 481, false, "101", RefusedCase::Tenant::AsIs, "",
                              "Replaces: no-such-call@127.0.0.1;to-tag=a1;from-tag=b2")),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace VantPBX
