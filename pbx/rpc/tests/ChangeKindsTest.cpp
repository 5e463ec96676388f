// The kinds that hand a change to the running PBX: what each posts, in order, what it
// answers, and that a refused caller or a refused post changes nothing and is no success.
#include "pbx/rpc/tests/ProcessorFixture.hpp"

#include <functional>
#include <stdexcept>
#include <tuple>

namespace VantPBX {
namespace {

using namespace rpctest;
namespace pbx = Vantrel::pbxserver;

// One row of the table: the request to send and what an allowed caller gets back from a PBX that
// takes its posts. The last two members have defaults, so a plain success row ends after `posted`.
struct KindCase {
    const char* name;
    // The request type is hidden behind this signature, which lets rows for different kinds share
    // one table; sending() builds the function.
    std::function<grpc::Status(PbxGatewayProcessor&, ServerRep&)> send;
    std::uint32_t code;
    // The commands as the recording runner writes them down, in posting order. An empty list says
    // that the kind posts nothing, and it also changes what aChangeThePbxDidNotTakeIsNoSuccess
    // expects of the row.
    std::vector<std::string> posted;
    const char* description = "";
    // Sets up the runner before the request goes out. It is empty in most rows, and calling an
    // empty std::function throws, which is why send() tests it first.
    std::function<void(RecordingRunner&)> prepare = {};
};
// GoogleTest prints a failing parameter through this operator; without it the message would show
// the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const KindCase& c) { return os << c.name; }

// The using-declaration makes call() public here, because the lambdas that sending() returns call
// it from outside the class.
class PbxChangeKind : public PbxGatewayProcessor, public ::testing::WithParamInterface<KindCase> {
public:
    using PbxGatewayProcessor::call;
    // Runs one row and returns its reply. The status is checked with EXPECT because the ASSERT
    // macros return without a value and so cannot stand in a function that returns one.
    ServerRep send(const KindCase& c)
    {
        if (c.prepare)
            c.prepare(mRunner);
        ServerRep reply;
        const grpc::Status status = c.send(*this, reply);
        // A refusal by the handler travels in the reply's retcode. The gRPC status stays OK even
        // for the rows that expect an error code.
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    }
};

// Binds a stub method to a function that fills its request. `Req` has to be named by the caller:
// it turns the generic lambda of a row into a std::function<void(Req&)>, while `Method` is
// deduced.
template <typename Req, typename Method>
std::function<grpc::Status(PbxGatewayProcessor&, ServerRep&)> sending(Method method, std::function<void(Req&)> fill)
{
    // Captured by value, since the function lives on in the table long after the arguments of
    // sending() are gone.
    return [method, fill](PbxGatewayProcessor& test, ServerRep& reply) {
        Req request;
        fill(request);
        // The downcast holds only for an object that really is a PbxChangeKind, as the one send()
        // passes is. Handing in another fixture would be undefined behaviour.
        return static_cast<PbxChangeKind&>(test).call(method, request, reply);
    };
}

// Varies host, port and the register flag, the old value against the new one. Tenant, trunk and
// authentication id stay equal on both sides, so a re-registration can come from nothing but those
// three.
void providerUpdate(pbx::ProvidersUpdateReq& r, const char* host, const char* oldHost, std::uint32_t port,
                    std::uint32_t oldPort, bool reg, bool oldReg)
{
    r.set_tenantid("t1");
    r.set_providerid("p1");
    r.set_authid("trunkuser");
    r.set_oldauthid("trunkuser");
    r.set_hostname(host);
    r.set_oldhostname(oldHost);
    r.set_port(port);
    r.set_oldport(oldPort);
    r.set_request_register(reg);
    r.set_old_request_register(oldReg);
    // The passwords differ in each row built here. providerNewPasswordOnly has no other difference
    // and expects no post, which shows that a password alone does not tear the trunk down.
    r.set_password("new-secret");
    r.set_oldpassword("old-secret");
}

// A template because ring group and call queue requests are separate types that share these
// setters.
template <typename Req>
void group(Req& r, const char* number, std::vector<const char*> members)
{
    r.set_tenantid("t1");
    r.set_groupid(number);
    // No expected command holds this text, so a handler that passed the name on would fail the
    // comparison.
    r.set_groupname("never passed on");
    // These settings come back in the expected commands: ring time 20, strategy 1, action 2 and
    // its value 601, then "skip" for the busy member flag.
    r.set_enableskipbusymember(true);
    r.set_ringtime(20);
    r.set_ringstrategy(1);
    r.set_destaction(2);
    r.set_destactionvalue("601");
    // Members go in as given, empty ones too: 101, "" and 102 are expected as [101,,102], so the
    // gap is kept and not closed up.
    for (const char* m : members)
        r.add_members(m);
}

// Each rule is a field, a variable and a value, added in the given order with repeats. The handler
// collects them in a map keyed by field, so for sip_msg_from_user the later "b" replaces "a", and
// the fields are posted in sorted order.
void outbound(pbx::OutBoundParameterUpdateReq& r, std::vector<std::tuple<const char*, const char*, const char*>> rules)
{
    r.set_tenantid("t1");
    r.set_providername("trunkA");
    for (const auto& [field, variable, value] : rules) {
        auto* p = r.add_outboundparameters();
        p->set_sip_filed(field);
        p->set_variable(variable);
        p->set_custom_value(value);
    }
}

// An empty `to` leaves the request without a target, which is one of the faulty inputs the table
// tries.
void clickToCall(pbx::CallSessionCreateReq& r, const char* tenant, const char* from, std::vector<const char*> to)
{
    r.set_tenantid(tenant);
    r.set_callfrom(from);
    for (const char* t : to)
        r.add_callto(t);
}

// The plain run of a row: allowed caller, posts accepted. Even error rows must leave the session
// key empty.
TEST_P(PbxChangeKind, postsItsCommandsInOrderAndAnswers)
{
    const auto& c = GetParam();
    const ServerRep reply = send(c);
    EXPECT_EQ(reply.retcode(), c.code);
    EXPECT_EQ(reply.description(), c.description);
    EXPECT_EQ(reply.sessionkey(), "");
    // The lists are compared whole, so a missing, additional or swapped command fails the row. For
    // a changed trunk, "reload" before "unregister" would be an error.
    EXPECT_EQ(mRunner.takePosted(), c.posted);
}

// Runs over the same table, so a kind added there is checked for this too. The caller is judged
// before the request: clickToCallNoTarget gives 1040001 to an allowed caller but 1043006 here.
TEST_P(PbxChangeKind, aRefusedCallerChangesNothing)
{
    mRunner.allowed = false;
    const ServerRep reply = send(GetParam());
    EXPECT_EQ(reply.retcode(), 1043006u);
    EXPECT_EQ(reply.description(), "Permission Denied");
    EXPECT_TRUE(mRunner.takePosted().empty());
}

// Refuses posts at the runner and expects that to outweigh a prepared result: clickToCallForbidden
// is set up for 1043001, yet here it has to answer 1050002.
TEST_P(PbxChangeKind, aChangeThePbxDidNotTakeIsNoSuccess)
{
    const auto& c = GetParam();
    mRunner.posting = false;
    const ServerRep reply = send(c);
    // A kind that posts nothing answers as before.
    EXPECT_EQ(reply.retcode(), c.posted.empty() ? c.code : 1050002u);
    EXPECT_EQ(reply.description(), c.posted.empty() ? c.description : "Service Unavailable");
}

// Each row runs in all three tests above, and its name becomes part of the test name, so it must
// be unique and made of letters and digits. Port 5060 against 0 posts nothing because
// trunkAddress() leaves the port out for both, while 5080 against 5060 differs.
// clickToCallNoTarget names the unreadable tenant "gone" and still gets 1040001, so the numbers
// are checked before the tenant is read. In callQueueUpdated the id 700 leads to commands for
// number 7001: a queue's id is not its number.
INSTANTIATE_TEST_SUITE_P(
    Table, PbxChangeKind,
    ::testing::Values(
        // Trunks.
        KindCase{"providerCreated", sending<pbx::ProvidersCreateReq>(&Stub::ProvidersCreate, [](auto& r) { r.set_tenantid("t1"); r.set_providerid("p1"); }), 0, {"reload t1 p1"}},
        KindCase{"providerDestroyed", sending<pbx::ProvidersDestroyReq>(&Stub::ProvidersDestroy, [](auto& r) { r.set_tenantid("t1"); r.set_providerid("p1"); }), 0, {"unregister t1 p1"}},
        KindCase{"providersImported", sending<pbx::ProvidersImportReq>(&Stub::ProvidersImport, [](auto& r) { r.set_tenantid("t1"); }), 0, {"reload-all t1"}},
        KindCase{"providerNewPasswordOnly", sending<pbx::ProvidersUpdateReq>(&Stub::ProvidersUpdate, [](auto& r) { providerUpdate(r, "sip.x.test", "sip.x.test", 5070, 5070, true, true); }), 0, {}},
        KindCase{"providerPort5060IsNoPort", sending<pbx::ProvidersUpdateReq>(&Stub::ProvidersUpdate, [](auto& r) { providerUpdate(r, "sip.x.test", "sip.x.test", 5060, 0, true, true); }), 0, {}},
        KindCase{"providerHostInOtherCase", sending<pbx::ProvidersUpdateReq>(&Stub::ProvidersUpdate, [](auto& r) { providerUpdate(r, "SIP.X.test", "sip.x.test", 0, 0, true, true); }), 0, {}},
        KindCase{"providerNewHost", sending<pbx::ProvidersUpdateReq>(&Stub::ProvidersUpdate, [](auto& r) { providerUpdate(r, "sip.y.test", "sip.x.test", 0, 0, true, true); }), 0, {"unregister t1 p1", "reload t1 p1"}},
        KindCase{"providerNewPort", sending<pbx::ProvidersUpdateReq>(&Stub::ProvidersUpdate, [](auto& r) { providerUpdate(r, "sip.x.test", "sip.x.test", 5080, 5060, true, true); }), 0, {"unregister t1 p1", "reload t1 p1"}},
        KindCase{"providerStartsRegistering", sending<pbx::ProvidersUpdateReq>(&Stub::ProvidersUpdate, [](auto& r) { providerUpdate(r, "sip.x.test", "sip.x.test", 0, 0, true, false); }), 0, {"unregister t1 p1", "reload t1 p1"}},
        KindCase{"outboundRulesLaterWins", sending<pbx::OutBoundParameterUpdateReq>(&Stub::OutBoundParameterUpdate, [](auto& r) { outbound(r, {{"sip_msg_from_user", "custom_field", "a"}, {"sip_msg_to_user", "callee_number", ""}, {"sip_msg_from_user", "custom_field", "b"}}); }), 0, {"outbound t1 trunkA sip_msg_from_user=custom_field/b sip_msg_to_user=callee_number/"}},
        KindCase{"outboundRulesNone", sending<pbx::OutBoundParameterUpdateReq>(&Stub::OutBoundParameterUpdate, [](auto& r) { outbound(r, {}); }), 0, {}},
        // Ring groups and call queues.
        KindCase{"ringGroupCreated", sending<pbx::RingGroupsCreateReq>(&Stub::RingGroupsCreate, [](auto& r) { group(r, "600", {"101", "", "102"}); }), 0, {"group+ t1 600 20 1 2 601 skip [101,,102]"}},
        KindCase{"ringGroupCreatedEmpty", sending<pbx::RingGroupsCreateReq>(&Stub::RingGroupsCreate, [](auto& r) { group(r, "600", {}); }), 0, {"group+ t1 600 20 1 2 601 skip []"}},
        KindCase{"callQueueCreated", sending<pbx::CallQueueCreateReq>(&Stub::CallQueueCreate, [](auto& r) { group(r, "7001", {"103"}); }), 0, {"queue+ t1 7001 20 1 2 601 skip [103]"}},
        KindCase{"ringGroupDestroyed", sending<pbx::RingGroupsDestroyReq>(&Stub::RingGroupsDestroy, [](auto& r) { r.set_tenantid("t1"); r.set_groupid("600"); }), 0, {"group- t1 600"}},
        KindCase{"callQueueDestroyed", sending<pbx::CallQueueDestroyReq>(&Stub::CallQueueDestroy, [](auto& r) { r.set_tenantid("t1"); r.set_groupid("600"); }), 0, {"group- t1 600"}},
        KindCase{"ringGroupsImported", sending<pbx::RingGroupsImportReq>(&Stub::RingGroupsImport, [](auto& r) { r.set_tenantid("t1"); }), 0, {"groups reloaded"}},
        KindCase{"ringGroupUpdated", sending<pbx::RingGroupsUpdateReq>(&Stub::RingGroupsUpdate, [](auto& r) { r.set_tenantid("t1"); r.set_groupid("600"); }), 0, {"group- t1 600", "group+ t1 600 25 2 3 8000 skip [101,102]"}},
        KindCase{"ringGroupUpdateUnreadable", sending<pbx::RingGroupsUpdateReq>(&Stub::RingGroupsUpdate, [](auto& r) { r.set_tenantid("t1"); r.set_groupid("666"); }), 1050002, {}, "Service Unavailable"},
        KindCase{"callQueueUpdated", sending<pbx::CallQueueUpdateReq>(&Stub::CallQueueUpdate, [](auto& r) { r.set_tenantid("t1"); r.set_queueid("700"); }), 0, {"group- t1 7001", "queue+ t1 7001 30 1 1  all [103]"}},
        KindCase{"callQueueUpdateUnreadable", sending<pbx::CallQueueUpdateReq>(&Stub::CallQueueUpdate, [](auto& r) { r.set_tenantid("t2"); r.set_queueid("700"); }), 1050002, {}, "Service Unavailable"},
        // Billing: the number is not the command's.
        KindCase{"billingCreated", sending<pbx::BillingCreateReq>(&Stub::BillingCreate, [](auto& r) { r.set_tenantid("t1"); r.set_prefix("0049"); r.set_number("0049301234"); }), 0, {"billing 1 t1 0049"}},
        KindCase{"billingDestroyed", sending<pbx::BillingDestroyReq>(&Stub::BillingDestroy, [](auto& r) { r.set_tenantid("t1"); r.set_prefix("0049"); }), 0, {"billing 2 t1 0049"}},
        KindCase{"billingUpdated", sending<pbx::BillingUpdateReq>(&Stub::BillingUpdate, [](auto& r) { r.set_tenantid("t1"); r.set_prefix("0049"); r.set_number("x"); }), 0, {"billing 3 t1 0049"}},
        KindCase{"billingImported", sending<pbx::BillingImportReq>(&Stub::BillingImport, [](auto& r) { r.set_tenantid("t1"); }), 0, {"billing 4 t1 "}},
        // Calls in progress: only a call of the caller's tenant is ended.
        KindCase{"sessionEnded", sending<pbx::CallSessionDestroyReq>(&Stub::CallSessionDestroy, [](auto& r) { r.set_tenantid("t1"); r.set_session_id(2); }), 0, {"end t1.test 2"}},
        KindCase{"sessionOfAnotherTenant", sending<pbx::CallSessionDestroyReq>(&Stub::CallSessionDestroy, [](auto& r) { r.set_tenantid("t1"); r.set_session_id(9); }), 1040001, {}, "Parameter Incorrect"},
        KindCase{"sessionTenantWithoutDomain", sending<pbx::CallSessionDestroyReq>(&Stub::CallSessionDestroy, [](auto& r) { r.set_tenantid("nodomain"); r.set_session_id(2); }), 1040001, {}, "Parameter Incorrect"},
        KindCase{"sessionTenantUnreadable", sending<pbx::CallSessionDestroyReq>(&Stub::CallSessionDestroy, [](auto& r) { r.set_tenantid("gone"); r.set_session_id(2); }), 1050002, {}, "Service Unavailable"},
        KindCase{"clickToCall", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "t1", "101", {"102", "103"}); }), 0, {"call sip:101@t1.test -> sip:102@t1.test sip:103@t1.test"}},
        KindCase{"clickToCallNoTarget", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "gone", "101", {}); }), 1040001, {}, "Parameter Incorrect"},
        KindCase{"clickToCallNoSource", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "t1", "", {"102"}); }), 1040001, {}, "Parameter Incorrect"},
        KindCase{"clickToCallNoNumber", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "t1", "101", {"102", "1@evil.test"}); }), 1040001, {}, "Parameter Incorrect"},
        KindCase{"clickToCallTenantUnreadable", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "gone", "101", {"102"}); }), 1050002, {}, "Service Unavailable"},
        KindCase{"clickToCallNoDomain", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "nodomain", "101", {"102"}); }), 1043005, {}, "No SIP Domain"},
        KindCase{"clickToCallNotAvailable", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "t1", "101", {"102"}); }), 1050002, {"call sip:101@t1.test -> sip:102@t1.test"}, "Click-to-call is not available", [](RecordingRunner& runner) { runner.createResult.store(CallCreateResult::NotAvailable); }},
        // Refused as any call would be, or no source to ring: the gateway passes the answer on.
        KindCase{"clickToCallForbidden", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "t1", "101", {"102"}); }), 1043001, {"call sip:101@t1.test -> sip:102@t1.test"}, "Permission denied", [](RecordingRunner& runner) { runner.createResult.store(CallCreateResult::Forbidden); }},
        KindCase{"clickToCallNotPlaced", sending<pbx::CallSessionCreateReq>(&Stub::CallSessionCreate, [](auto& r) { clickToCall(r, "t1", "101", {"102"}); }), 1050002, {"call sip:101@t1.test -> sip:102@t1.test"}, "The calling extension cannot be called", [](RecordingRunner& runner) { runner.createResult.store(CallCreateResult::NotPlaced); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
