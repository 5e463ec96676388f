// Call features end to end: the runner in this process on the call tests' world (the
// real relay, SIPp phones, PostgreSQL and Redis): the tenant's call records pushed to an
// HTTP receiver of the test's own that demands digest credentials, the forwards of an
// unregistered extension, and those of a registered one that is busy (its phones refuse
// the call, or it is on a call already) or not answered.
#include "tests/pbx/CallWorld.hpp"
#include "tests/pbx/RingMembers.hpp"

#include "pbx/cdr/tests/PushReceiver.hpp"

int Vantrel::test::DaoTest::sRedisDatabase = 0;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;

class PbxPushedCall : public CallWorld {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override
    {
        mReceiver.requireAuth(test::PushReceiver::Auth::Digest, "collector", "push-Secret");
        tenant.cdr.cdr_enabled = true;
        tenant.cdr.cdr_url = mReceiver.url("/records/in");
        tenant.cdr.cdr_auth_method = "Digest";
        tenant.cdr.cdr_username = "collector";
        tenant.cdr.cdr_password = "push-Secret";   // clear text is taken as it stands
    }

    test::PushReceiver mReceiver;
};

TEST_F(PbxPushedCall, answeredCallsRecordReachesTheTenantsReceiver)
{
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("call_uas.xml"), "102"));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "102", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    const std::string callId = capture(caller.log(), "CALLID ([^ ]+)");
    ASSERT_FALSE(callId.empty());

    ASSERT_TRUE(Vantrel::test::waitFor([&] { return !mReceiver.requests().empty(); }, 30s));
    const auto seen = mReceiver.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/records/in");
    EXPECT_EQ(seen[0].contentType, "text/json");
    EXPECT_EQ(seen[0].authorization.rfind("Digest ", 0), 0u);
    EXPECT_GE(mReceiver.challenges(), 1u);
    const auto& body = seen[0].body;
    for (const std::string& member : std::vector<std::string>{
             "\"call_id\": \"" + callId + "\"", "\"tenant_id\": \"" + mCallTenant + "\"", "\"caller_number\": \"101\"",
          "\"callee_number\": \"102\"", "\"callee_domain\": \"" + mDomain + "\"", "\"call_status\": \"ANSWERED\"",
          "\"call_ended_reason\": \"CALLER_HANGUP\"", "\"call_direction\": \"internal\"",
          "\"call_final_destination_number\": \"102\"", "\"target_status\": \"ANSWERED\""})
        EXPECT_NE(body.find(member), std::string::npos) << member << " in " << body;
    // The record is also stored, as before.
    EXPECT_TRUE(Vantrel::test::waitFor([&] { return rows("call_id = '" + callId + "'") == 1; }, 30s));
}

// --- forwards of an unregistered extension ------------------------------------------------

struct OfflineCase {
    const char* name;
    std::uint16_t action;
    const char* value;
    const char* boundNumber;   // who answers the forwarded call; empty: nobody is called
    int refusal;               // the caller's final answer when nobody is called
    const char* mailbox;       // the voicemail-receiver header the answerer sees ("" none)
    const char* blacklisted = "";   // on the tenant's blacklist, with a phone that would answer
};
std::ostream& operator<<(std::ostream& os, const OfflineCase& c) { return os << c.name; }

/// The worlds of the forward cases.
class ForwardWorld : public CallWorld {
protected:
    /// Puts `number` on the tenant's blacklist and gives it a phone that would answer, so
    /// that only the blacklist keeps a forwarded call from it; null for an empty number.
    std::unique_ptr<Sipp> blacklistedWithPhone(const std::string& number)
    {
        if (number.empty())
            return nullptr;
        EXPECT_EQ(mDao->createBlacklist(mCallTenant, Vantrel::BlacklistRecord{number, "test"}),
                  Vantrel::DaoResult::Ok);
        return std::make_unique<Sipp>(mFolder.path(), "listed", boundCalleeArgs(dataFile("forward_uas.xml"), number));
    }
};

class PbxOfflineForward : public ForwardWorld, public ::testing::WithParamInterface<OfflineCase> {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override { tenant.voicemail.vm_ext_id = "800"; }

    /// The same rule within and outside office hours, so the day of the run does not matter.
    void forward(const std::string& number, std::uint16_t action, const std::string& value)
    {
        Vantrel::ExtensionRecord e;
        ASSERT_EQ(mDao->getExtension(mCallTenant, number, e), Vantrel::DaoResult::Ok);
        e.forwardsChanged = true;
        e.voicemailChanged = true;
        e.voicemail.enabled = true;
        e.forwardRules.entries[Vantrel::ExtensionForwardRules::OfflineOfficeHours] = {action, value};
        e.forwardRules.entries[Vantrel::ExtensionForwardRules::OfflineOutsideHours] = {action, value};
        ASSERT_EQ(mDao->updateExtension(mCallTenant, number, e), Vantrel::DaoResult::Ok);
    }
};

TEST_P(PbxOfflineForward, callToUnregisteredExtensionFollowsItsOfflineRule)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(forward("103", c.action, c.value));
    // 101 sends the loop back to 103: only the forward limit ends it.
    ASSERT_NO_FATAL_FAILURE(forward("101", 2, "103"));
    const auto listed = blacklistedWithPhone(c.blacklisted);
    if (*c.boundNumber == '\0') {
        std::string scenario = readFile(dataFile("call_refused.xml"));
        scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8,
                         std::to_string(c.refusal));
        const fs::path file = mFolder.path() / "refused.xml";
        std::ofstream(file) << scenario;
        Sipp caller(mFolder.path(), "refused", callerArgs(file.string(), "103", 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
        const std::string callId = capture(caller.log(), "REFUSED CALLID ([^ \n]+)");
        EXPECT_TRUE(Vantrel::test::waitFor(
            [&] { return rows("call_id = '" + callId + "' AND fail_code = " + std::to_string(c.refusal)) == 1; },
            30s));
        return;
    }
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("forward_uas.xml"), c.boundNumber));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "103", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log() << callee.screen() << callee.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    const std::string mailbox = *c.mailbox == '\0' ? "" : std::string(c.mailbox) + mDomain;
    EXPECT_NE(callee.log().find("FORWARDED TO " + std::string(c.boundNumber) + " MAILBOX " + mailbox + "."),
              std::string::npos)
        << callee.log();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PbxOfflineForward,
    ::testing::Values(OfflineCase{"toExtension", 2, "102", "102", 0, ""},
                      OfflineCase{"toVoicemail", 1, "", "800", 0, "sip:103@"},
                      OfflineCase{"endCall", 6, "", "", 480, ""},
                      OfflineCase{"forwardLoopEndsAtTheLimit", 2, "101", "", 480, ""},
                      OfflineCase{"emptyValueIsNoForward", 2, "", "", 480, ""},
                      // The forward's target faces the blacklist as the dialled number does.
                      OfflineCase{"toBlacklistedNumberIsRefused", 2, "102", "", 403, "", "102"}),
    [](const auto& info) { return info.param.name; });

// --- busy and no-answer forwards of a registered extension -----------------------------

enum class Unanswered {
    Busy,       // 103's phone refuses the call busy
    NoAnswer,   // it rings past its ring time
    InCall,     // 103 is talking on a call of its own: the call must not ring it
};

struct AvailableCase {
    const char* name;
    Unanswered how;
    std::uint16_t action;
    const char* value;
    const char* answeredBy;    // who answers the forwarded call; empty: nobody
    int refusal;               // the caller's final answer when nobody answers
    const char* mailbox;       // the voicemail-receiver header the answerer sees ("" none)
    const char* blacklisted = "";   // on the tenant's blacklist, with a phone that would answer
};
std::ostream& operator<<(std::ostream& os, const AvailableCase& c) { return os << c.name; }

class PbxAvailableForward : public ForwardWorld, public ::testing::WithParamInterface<AvailableCase> {
protected:
    void prepareTenant(Vantrel::TenantInfo& tenant) override { tenant.voicemail.vm_ext_id = "800"; }

    void rule(const std::string& number, Vantrel::ExtensionForwardRules::Type which, std::uint16_t action,
              const std::string& value)
    {
        Vantrel::ExtensionRecord e;
        ASSERT_EQ(mDao->getExtension(mCallTenant, number, e), Vantrel::DaoResult::Ok);
        e.forwardsChanged = true;
        e.voicemailChanged = true;
        e.voicemail.enabled = true;
        e.forwardRules.entries[which] = {action, value};
        ASSERT_EQ(mDao->updateExtension(mCallTenant, number, e), Vantrel::DaoResult::Ok);
    }

    /// The caller's scenario expecting `status` as the final answer, ringing first or not.
    fs::path refusedScenario(int status)
    {
        std::string scenario = readFile(dataFile("call_refused.xml"));
        scenario.replace(scenario.find("@STATUS@", scenario.find("<recv response=\"100\"")), 8,
                         std::to_string(status));
        // A forwarded call may ring somewhere before it is refused.
        scenario.replace(scenario.find("<recv response=\"100\" optional=\"true\"/>"),
                         std::string("<recv response=\"100\" optional=\"true\"/>").size(),
                         "<recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>");
        const fs::path file = mFolder.path() / ("refused-" + std::to_string(status) + ".xml");
        std::ofstream(file) << scenario;
        return file;
    }
};

TEST_P(PbxAvailableForward, registeredExtensionFollowsItsBusyOrNoAnswerRule)
{
    const auto& c = GetParam();
    using Rules = Vantrel::ExtensionForwardRules;
    ASSERT_NO_FATAL_FAILURE(
        rule("103", c.how == Unanswered::NoAnswer ? Rules::NoAnswer : Rules::Busy, c.action, c.value));
    const auto listed = blacklistedWithPhone(c.blacklisted);
    // 103's phone: busy, ringing until its 2 s ring time is over, or answering a first
    // call that lasts the case.
    const std::uint16_t phonePort = Vantrel::test::freeTcpPort();
    const fs::path phoneTrace = mFolder.path() / "phone103-msg.txt";
    const char* phoneScenario = c.how == Unanswered::Busy       ? "busy_uas.xml"
                                : c.how == Unanswered::NoAnswer ? "member_ring_uas.xml"
                                                                : "member_uas.xml";
    Sipp phone(mFolder.path(), "phone103",
               {"-sf", dataFile(phoneScenario), "-i", "127.0.0.1", "-p", std::to_string(phonePort), "-m", "1",
                "-trace_msg", "-message_file", phoneTrace.string()});
    bind("103", phonePort);
    std::unique_ptr<Sipp> firstCall;
    if (c.how == Unanswered::InCall) {
        firstCall = std::make_unique<Sipp>(mFolder.path(), "first", callerArgs(longCallScenario(), "103", 70));
        ASSERT_TRUE(Vantrel::test::waitFor([&] { return invitesIn(phoneTrace).size() == 1; }, 60s))
            << phone.screen();
    }
    // The phone ended its scenario, or (on a call) got no second INVITE.
    auto phoneDone = [&] {
        if (c.how == Unanswered::InCall)
            EXPECT_EQ(invitesIn(phoneTrace).size(), 1U) << readFile(phoneTrace);
        else
            EXPECT_EQ(phone.wait(30s), 0) << phone.screen();
    };
    if (*c.answeredBy == '\0') {
        const fs::path scenario = c.how != Unanswered::NoAnswer ? refusedScenario(c.refusal)
                                                                 : fs::path(dataFile("noanswer_uac.xml"));
        Sipp caller(mFolder.path(), "refused", callerArgs(scenario.string(), "103", 70));
        ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log() << phone.log();
        phoneDone();
        return;
    }
    Sipp callee(mFolder.path(), "callee", boundCalleeArgs(dataFile("forward_uas.xml"), c.answeredBy));
    Sipp caller(mFolder.path(), "caller", callerArgs(dataFile("call_uac.xml"), "103", 70));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log() << callee.screen() << callee.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log();
    phoneDone();
    const std::string mailbox = *c.mailbox == '\0' ? "" : std::string(c.mailbox) + mDomain;
    EXPECT_NE(callee.log().find("FORWARDED TO " + std::string(c.answeredBy) + " MAILBOX " + mailbox + "."),
              std::string::npos)
        << callee.log();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PbxAvailableForward,
    ::testing::Values(AvailableCase{"busyToExtension", Unanswered::Busy, 2, "102", "102", 0, ""},
                      AvailableCase{"busyToVoicemail", Unanswered::Busy, 1, "", "800", 0, "sip:103@"},
                      AvailableCase{"busyEndCall", Unanswered::Busy, 6, "", "", 480, ""},
                      AvailableCase{"busyRingAnywayKeepsBusy", Unanswered::Busy, 7, "", "", 486, ""},
                      // On a call already: the busy rule applies when the call is routed.
                      AvailableCase{"inCallToExtension", Unanswered::InCall, 2, "102", "102", 0, ""},
                      AvailableCase{"inCallToVoicemail", Unanswered::InCall, 1, "", "800", 0, "sip:103@"},
                      AvailableCase{"inCallEndCall", Unanswered::InCall, 6, "", "", 480, ""},
                      AvailableCase{"noAnswerToExtension", Unanswered::NoAnswer, 2, "102", "102", 0, ""},
                      AvailableCase{"noAnswerToVoicemail", Unanswered::NoAnswer, 1, "", "800", 0, "sip:103@"},
                      AvailableCase{"noAnswerEndCall", Unanswered::NoAnswer, 6, "", "", 480, ""},
                      // The forward's target faces the blacklist as the dialled number does.
                      AvailableCase{"busyToBlacklistedNumberIsRefused", Unanswered::Busy, 2, "102", "", 403, "", "102"},
                      AvailableCase{"inCallToBlacklistedNumberIsRefused", Unanswered::InCall, 2, "102", "", 403, "",
                                    "102"}),
    [](const auto& info) { return info.param.name; });

// Two busy extensions forwarding to each other: the call follows the hunt counter's
// 20 forwards (21 INVITEs) and the caller then hears 480.
TEST_F(PbxAvailableForward, busyForwardCycleEndsAtTheLimit)
{
    using Rules = Vantrel::ExtensionForwardRules;
    ASSERT_NO_FATAL_FAILURE(rule("103", Rules::Busy, 2, "101"));
    ASSERT_NO_FATAL_FAILURE(rule("101", Rules::Busy, 2, "103"));
    const std::uint16_t phonePort = Vantrel::test::freeTcpPort();
    Sipp phones(mFolder.path(), "busy",
                {"-sf", dataFile("busy_uas.xml"), "-i", "127.0.0.1", "-p", std::to_string(phonePort), "-m", "21"});
    bind("103", phonePort);
    bind("101", phonePort);
    Sipp caller(mFolder.path(), "refused", callerArgs(refusedScenario(480).string(), "103", 70, "102"));
    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log();
    // Exactly 21 calls reached the phones: SIPp ends after its 21st.
    EXPECT_EQ(phones.wait(30s), 0) << phones.screen();
}

} // namespace
} // namespace VantPBX
